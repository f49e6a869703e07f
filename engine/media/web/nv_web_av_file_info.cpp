/*
 * Turns M3U playlist text into a CNvWebAVFileInfo and answers time lookups on it. LoadFromDevice
 * reads line by line: a tag goes through TagTable to its handler, any other line goes to AddSlice,
 * and both share one ParseContext, where "#EXTINF" leaves the duration that the next slice line
 * uses up. ApplyCompletionRules has to run before IsComplete, because it fills in stream counts
 * that IsComplete tests. The asset id and host are checked last, and a playlist that fails there
 * gives null like any other bad one.
 */
#include "engine/media/web/nv_web_av_file_info.h"

#include "engine/foundation/nv_log.h"

#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using ParseContext = CNvWebAVFileInfo::ParseContext;
using TagHandler = void (*)(ParseContext&, const QByteArray&);

// No real slice lasts anywhere near this long; anything above it is a forged value that would
// overflow the running slice start.
constexpr double kMaxSliceDurationUs = 1e15;

// Text that is not a whole decimal number, or a number beyond 32 bits, gives 0, which the handlers
// treat as no usable value: " 12 " gives 12, "12px" gives 0.
int32_t ToInt32(const QByteArray& value)
{
    bool ok = false;
    const int32_t parsed = value.trimmed().toInt(&ok, 10);
    return ok ? parsed : 0;
}

// Two integers separated by a slash; anything else is 0/0.
CNvWebAVFileInfo::SRational ToRational(const QByteArray& value)
{
    const QList<QByteArray> parts = value.split('/');
    if (parts.size() != 2)
        return {0, 0};
    // Each half is parsed on its own, so "30000/1001" gives {30000, 1001} but "30/x" gives {30,
    // 0}; callers have to test both halves.
    return {ToInt32(parts[0]), ToInt32(parts[1])};
}

CNvString ToText(const QByteArray& value)
{
    return QString::fromUtf8(value).trimmed();
}

// Most tags keep the first usable value they get; the stream counts take the last positive one.
template <int32_t CNvWebAVFileInfo::*Field> void KeepFirstPositive(ParseContext& c, const QByteArray& value)
{
    // A stored value of 0 or less counts as unset, so "0" followed by "1920" leaves 1920, and a
    // later "1280" changes nothing.
    if (c.info->*Field <= 0)
        c.info->*Field = ToInt32(value);
}

template <CNvString CNvWebAVFileInfo::*Field> void KeepFirstText(ParseContext& c, const QByteArray& value)
{
    if ((c.info->*Field).isEmpty())
        c.info->*Field = ToText(value);
}

template <int32_t CNvWebAVFileInfo::*Field> void TakeLastPositive(ParseContext& c, const QByteArray& value)
{
    const int32_t parsed = ToInt32(value);
    // An unreadable or non-positive value leaves the earlier count alone: 2, then 0, then 3 ends
    // as 3.
    if (parsed > 0)
        c.info->*Field = parsed;
}

void HandleLive(ParseContext& c, const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    const QByteArray lower = text.toLower();
    // The last tag wins, and a value that is not recognised sets live back to false.
    c.info->live = (ok && number != 0) || lower == "true" || lower == "yes";
}

void HandleMediaType(ParseContext& c, const QByteArray& value)
{
    if (c.info->mediaType != CNvWebAVFileInfo::MediaTypeUnknown)
        return;
    const QByteArray word = value.trimmed();
    // The words are case-sensitive, unlike those of the live tag. An unknown word leaves the type
    // unset, so a later tag can still supply it.
    if (word == "video")
        c.info->mediaType = CNvWebAVFileInfo::MediaTypeVideo;
    else if (word == "audio")
        c.info->mediaType = CNvWebAVFileInfo::MediaTypeAudio;
    else if (word == "image")
        c.info->mediaType = CNvWebAVFileInfo::MediaTypeImage;
}

void HandleDuration(ParseContext& c, const QByteArray& value)
{
    if (c.info->duration > 0)
        return;
    const int32_t milliseconds = ToInt32(value);
    // Widened before the multiplication, because from 2,147,484 milliseconds on the product no
    // longer fits in 32 bits.
    if (milliseconds > 0)
        c.info->duration = int64_t(milliseconds) * 1000;
}

void HandleFrameRate(ParseContext& c, const QByteArray& value)
{
    // The pair is replaced as a whole until both halves are positive, so "30/0" followed by "25/1"
    // ends as 25/1.
    if (c.info->frameRate.num <= 0 || c.info->frameRate.den <= 0)
        c.info->frameRate = ToRational(value);
}

void HandleDisplayRotation(ParseContext& c, const QByteArray& value)
{
    // Stored as quarter turns, so 270 becomes 3. Other values, 0 and -90 included, keep what an
    // earlier tag set.
    switch (ToInt32(value)) {
    case 90:
        c.info->displayRotation = 1;
        break;
    case 180:
        c.info->displayRotation = 2;
        break;
    case 270:
        c.info->displayRotation = 3;
        break;
    default:
        break;
    }
}

void HandlePixelAspectRatio(ParseContext& c, const QByteArray& value)
{
    CNvWebAVFileInfo::SRational ratio = ToRational(value);
    // An unusable ratio becomes square pixels, even when an earlier tag gave a good one.
    if (ratio.num <= 0 || ratio.den <= 0)
        ratio = {1, 1};
    c.info->pixelAspectRatio = ratio;
}

// "#EXTINF:<seconds>[,<title>]"
void HandleExtInf(ParseContext& c, const QByteArray& value)
{
    const int comma = value.indexOf(',');
    bool ok = false;
    // Only the text before the first comma is the number: "2.5,intro" gives 2.5 seconds, stored as
    // 2,500,000 microseconds.
    const double seconds = (comma < 0 ? value : value.left(comma)).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0)
        return;
    const double microseconds = seconds * 1000000.0;
    // Tested before the cast, since converting a double outside the range of int64_t is undefined
    // behaviour.
    if (microseconds > kMaxSliceDurationUs)
        return;
    const int64_t duration = int64_t(microseconds); // truncated toward zero
    if (duration > 0)
        c.pendingSliceDuration = duration;
}

// Built once per process on first use; the initialisation of a function-local static is safe
// between threads.
const QHash<QByteArray, TagHandler>& TagTable()
{
    // Keys are matched exactly, letter case included, and hold no colon because LoadFromDevice
    // cuts the line there. Handlers with a template argument write straight to the field named in
    // the row.
    static const QHash<QByteArray, TagHandler> table = {
        {"#EXT-X-KORVEL-LIVE", &HandleLive},
        {"#EXT-X-KORVEL-MEDIA-TYPE", &HandleMediaType},
        {"#EXT-X-KORVEL-DURATION", &HandleDuration},
        {"#EXT-X-KORVEL-WIDTH", &KeepFirstPositive<&CNvWebAVFileInfo::width>},
        {"#EXT-X-KORVEL-HEIGHT", &KeepFirstPositive<&CNvWebAVFileInfo::height>},
        {"#EXT-X-KORVEL-FRAMERATE", &HandleFrameRate},
        {"#EXT-X-KORVEL-GOPSIZE", &KeepFirstPositive<&CNvWebAVFileInfo::gopSize>},
        {"#EXT-X-KORVEL-DISPLAYROTATION", &HandleDisplayRotation},
        {"#EXT-X-KORVEL-PIXELASPECTRATIO", &HandlePixelAspectRatio},
        {"#EXT-X-KORVEL-SAMPLERATE", &KeepFirstPositive<&CNvWebAVFileInfo::sampleRate>},
        {"#EXT-X-KORVEL-CHANNELCOUNT", &KeepFirstPositive<&CNvWebAVFileInfo::channelCount>},
        {"#EXT-X-KORVEL-HOST", &KeepFirstText<&CNvWebAVFileInfo::host>},
        {"#EXT-X-KORVEL-ASSETUUID", &KeepFirstText<&CNvWebAVFileInfo::assetUuid>},
        {"#EXT-X-KORVEL-AUDIO-STREAM-COUNT", &TakeLastPositive<&CNvWebAVFileInfo::audioStreamCount>},
        {"#EXT-X-KORVEL-VIDEO-STREAM-COUNT", &TakeLastPositive<&CNvWebAVFileInfo::videoStreamCount>},
        {"#EXTINF", &HandleExtInf},
    };
    return table;
}

// One line without its line feed and without carriage returns; false at the end of the device.
bool ReadLine(QIODevice& device, QByteArray* line)
{
    if (device.atEnd())
        return false;
    *line = device.readLine();
    // A read that yields nothing at the end means no more lines. A blank line still holds its line
    // feed at this point, so it passes and comes back as an empty line.
    if (line->isEmpty() && device.atEnd())
        return false;
    if (line->endsWith('\n'))
        line->chop(1);
    // Lets files with CR LF line ends match "#EXTM3U" and keeps the carriage return out of slice
    // URLs.
    line->replace('\r', QByteArray());
    return true;
}

// False when the slice cannot be placed: a slice line before the host would make a URL without a
// host (a bare path), which no download may follow.
bool AddSlice(ParseContext& c, const QByteArray& line)
{
    const int64_t duration = c.pendingSliceDuration;
    // Cleared before any test, so one "#EXTINF" serves at most one slice line, and a slice line
    // without a duration of its own is skipped.
    c.pendingSliceDuration = 0;
    if (line.isEmpty() || duration <= 0)
        return true;
    if (c.info->host.isEmpty())
        return false;
    // Written as a subtraction because nextSliceStart + duration could itself overflow.
    if (c.nextSliceStart > std::numeric_limits<int64_t>::max() - duration)
        return true; // dropped: the running start would overflow: no real playlist gets here
    CNvWebAVFileInfo::SSlice slice;
    slice.start = c.nextSliceStart;
    slice.duration = duration;
    slice.url = c.info->host + QLatin1Char('/') + QString::fromUtf8(line);
    c.info->slices.push_back(std::move(slice));
    // Durations of 4,000,000 and 3,500,000 put slices at 0 and 4,000,000 and leave 7,500,000 here.
    // Starts therefore rise strictly and without gaps, which the binary search in FindSliceIndex
    // relies on.
    c.nextSliceStart += duration;
    return true;
}

void ApplyCompletionRules(CNvWebAVFileInfo& info)
{
    const bool audioComplete = info.sampleRate > 0 && info.channelCount > 0;
    switch (info.mediaType) {
    case CNvWebAVFileInfo::MediaTypeVideo:
        // A full set of video values proves one stream even without a count tag; std::max keeps a
        // larger count that a tag has given.
        if (info.width > 0 && info.height > 0 && info.frameRate.num > 0 && info.frameRate.den > 0 &&
            info.gopSize > 0)
            info.videoStreamCount = std::max(info.videoStreamCount, 1);
        if (audioComplete)
            info.audioStreamCount = std::max(info.audioStreamCount, 1);
        break;
    case CNvWebAVFileInfo::MediaTypeAudio:
        if (audioComplete)
            info.audioStreamCount = std::max(info.audioStreamCount, 1);
        break;
    case CNvWebAVFileInfo::MediaTypeImage:
        if (info.width > 0 && info.height > 0)
            info.videoStreamCount = std::max(info.videoStreamCount, 1);
        break;
    default:
        break;
    }
}

// Judges the header values alone: a playlist with no slices passes, so code that needs slices has
// to check for them. A video asset passes with only an audio stream.
bool IsComplete(const CNvWebAVFileInfo& info)
{
    if (info.host.isEmpty() || info.assetUuid.isEmpty())
        return false;
    switch (info.mediaType) {
    case CNvWebAVFileInfo::MediaTypeVideo:
        return info.duration > 0 && (info.videoStreamCount > 0 || info.audioStreamCount > 0);
    case CNvWebAVFileInfo::MediaTypeAudio:
        return info.duration > 0 && info.audioStreamCount > 0;
    case CNvWebAVFileInfo::MediaTypeImage:
        return info.videoStreamCount > 0;
    default:
        return false;
    }
}

bool IsPlainNameChar(QChar ch)
{
    // Compares plain ASCII ranges, because QChar's own letter test would also admit letters of
    // other scripts.
    const ushort u = ch.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

} // namespace

bool NvIsWebAVFilePath(const CNvString& path)
{
    return path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive);
}

bool NvIsSafeWebAssetId(const CNvString& assetId)
{
    if (assetId.isEmpty() || assetId.size() > 128)
        return false;
    // Dots and slashes fail this test, so neither ".." nor a nested path gets through as a folder
    // name.
    return std::all_of(assetId.begin(), assetId.end(), IsPlainNameChar);
}

bool NvIsSafeWebSliceHost(const CNvString& host)
{
    // Strict parsing reports a malformed URL as invalid instead of repairing it. The host is
    // tested separately because a URL can be valid without one.
    const QUrl url(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

CNvString NvGetWebSliceSuffix(const CNvString& url)
{
    // "media/seg1.ts?x=1" gives ".ts". When the last dot lies in a folder name, as in "a.b/clip",
    // the cut gives ".b/clip" and the slash makes the loop below return an empty suffix.
    const int dot = url.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return CNvString();
    CNvString suffix = url.mid(dot);
    const int query = suffix.indexOf(QLatin1Char('?'));
    if (query >= 0)
        suffix.truncate(query);
    // The size includes the dot, so 2 to 9 means 1 to 8 characters after it.
    if (suffix.size() < 2 || suffix.size() > 9)
        return CNvString();
    for (int i = 1; i < suffix.size(); ++i) {
        const QChar ch = suffix.at(i);
        if (!IsPlainNameChar(ch) || ch == QLatin1Char('-') || ch == QLatin1Char('_'))
            return CNvString();
    }
    return suffix;
}

std::unique_ptr<CNvWebAVFileInfo> CNvWebAVFileInfo::Load(const CNvString& path, bool headerOnly)
{
    QFile file(path);
    const bool packaged = path.startsWith(QLatin1String(":/")) ||
                          path.startsWith(QLatin1String("assets:/")) ||
                          path.startsWith(QLatin1String("content://"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (packaged) {
            NvWarning() << "Failed to open web AV file: " << path;
            return nullptr;
        }
        // A local file that cannot be read has no header line to show.
        NvWarning() << "Invalid m3u8 header of file: " << path;
        return nullptr;
    }
    return LoadFromDevice(file, path, headerOnly);
}

std::unique_ptr<CNvWebAVFileInfo> CNvWebAVFileInfo::LoadFromDevice(QIODevice& device, const CNvString& path,
                                                                   bool headerOnly)
{
    QByteArray line;
    if (!ReadLine(device, &line) || line != "#EXTM3U") {
        NvWarning() << "Invalid m3u8 header of file: " << path;
        return nullptr;
    }

    auto info = std::make_unique<CNvWebAVFileInfo>();
    ParseContext context;
    context.info = info.get();
    const QHash<QByteArray, TagHandler>& table = TagTable();
    while (ReadLine(device, &line)) {
        if (line.isEmpty())
            break; // an empty line ends the playlist
        if (line.startsWith('#')) {
            const int colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray tag = line.left(colon);
            // Header tags placed after the first "#EXTINF" are seen by a full load but not by a
            // header-only one.
            if (headerOnly && tag == "#EXTINF")
                break;
            const auto handler = table.constFind(tag);
            // Unknown tags are ignored. The value is everything after the first colon, so a host
            // may contain colons itself.
            if (handler != table.constEnd())
                (*handler)(context, line.mid(colon + 1));
            continue;
        }
        if (!headerOnly && !AddSlice(context, line)) {
            NvWarning() << "Slice before the host in m3u8 file: " << path;
            return nullptr;
        }
    }

    ApplyCompletionRules(*info);
    if (!IsComplete(*info)) {
        NvWarning() << "Incomplete m3u8 header of file: " << path;
        return nullptr;
    }
    // The asset id names a folder of the slice cache and the host receives the slice requests:
    // a playlist must not be able to steer either outside its own asset.
    if (!NvIsSafeWebAssetId(info->assetUuid)) {
        NvWarning() << "Unsafe asset uuid in m3u8 file: " << path;
        return nullptr;
    }
    if (!NvIsSafeWebSliceHost(info->host)) {
        NvWarning() << "Unsupported slice host in m3u8 file: " << path;
        return nullptr;
    }
    return info;
}

int32_t CNvWebAVFileInfo::FindSliceIndex(int64_t time) const
{
    if (slices.empty())
        return -1;
    // Finds the first slice that starts at or after the time. With starts 0, 4,000,000 and
    // 8,000,000, the time 5,000,000 lands on index 2, and the slice that holds it is the one
    // before, index 1.
    const auto it = std::lower_bound(slices.begin(), slices.end(), time,
                                     [](const SSlice& slice, int64_t t) { return slice.start < t; });
    if (it == slices.end()) {
        const SSlice& last = slices.back();
        // Past the last start only the last slice can hold the time, and its end is exclusive:
        // start 8,000,000 with duration 4,000,000 covers 11,999,999 but not 12,000,000.
        return time - last.start < last.duration ? int32_t(slices.size() - 1) : -1;
    }
    if (it->start == time)
        return int32_t(it - slices.begin());
    // Reached only for a time before the first slice, such as a negative one.
    if (it == slices.begin())
        return -1;
    return int32_t(it - slices.begin() - 1);
}
