// The undo history and the clip clipboard of the engine manager.
//
// Each snapshot is the whole main timeline as project XML. Reading a whole 2,000-clip project back
// takes tens of milliseconds, so undo and redo restore only what differs: every snapshot is indexed
// once when it is taken (the byte ranges of its tracks and of its timeline effects), and a step
// compares the ranges of the snapshot the timeline stands at with those of the one it goes to. In a
// differing track only the run of differing clips is replaced when the rest of the track is equal
// (one edit in a 1,400-clip track); otherwise the track is replaced by a new one read from its range,
// exactly as a full read makes it. Equal ranges leave their tracks alone. A snapshot is checked to be well formed when it is stored
// (tracks byte-equal to the snapshot before it are not parsed again) and its values are checked
// before the first change, so a snapshot that does not read leaves the timeline and the position in
// the history as they were.

#include "app/model/jn_engine_manager.h"

#include "app/model/jn_carrier_clips.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_project_xml_names.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_xml_fragment.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_track.h"

#include <QDebug>
#include <QFileInfo>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// A byte range of a snapshot: one element from its start tag up to and including its end tag.
struct SSpan
{
    int start = -1;
    int end = -1;
    bool isSet() const { return start >= 0; }
};

QByteArray SpanBytes(const QByteArray& document, const SSpan& span)
{
    // No copy: the snapshot outlives every reader of its ranges.
    return span.isSet() ? QByteArray::fromRawData(document.constData() + span.start, span.end - span.start)
                        : QByteArray();
}

bool SameBytes(const QByteArray& a, const SSpan& sa, const QByteArray& b, const SSpan& sb)
{
    if (sa.isSet() != sb.isSet())
        return false;
    if (!sa.isSet())
        return true;
    const int length = sa.end - sa.start;
    return length == sb.end - sb.start &&
           std::memcmp(a.constData() + sa.start, b.constData() + sb.start, size_t(length)) == 0;
}

// The clip element of an engine clip; empty when the kinds of clip and track do not agree.
QByteArray WriteClipFragment(CJNClip* clip, CJNTrack* track, bool video)
{
    CNvProjClip* plain = nullptr;
    clip->getEngineObject(&plain);
    const CNvComPtr<CNvProjClip> engine = CNvComPtr<CNvProjClip>::Adopt(plain);
    if (!engine || track->getTrackKind() != (video ? 0 : 1) || clip->getClipKind() != track->getTrackKind())
        return QByteArray();
    IJNProjectXmlService* service = JNProjectXmlService();
    return JNWriteXmlFragment([&](QXmlStreamWriter& writer) {
        if (video)
            service->writeVideoClip(writer, engine.Get(), static_cast<CJNVideoTrack*>(track));
        else
            service->writeAudioClip(writer, engine.Get(), static_cast<CJNAudioTrack*>(track));
    });
}

// ---- Snapshot index ----

// Where the parts of a snapshot lie. `plain` is false when the document holds something the
// partial restore does not place (a second timeline, anything but tracks in the track lists):
// such a snapshot is restored by a full read.
struct SSnapshotIndex
{
    bool indexed = false;
    bool plain = true;
    QString problem;
    SSpan rootTag;     // the start tag of "JNProject"
    SSpan timelineTag; // the start tag of "timeline"
    SSpan timelineFxs; // "timelineVideoFxs", when present
    QVector<SSpan> videoTracks;
    QVector<SSpan> audioTracks;
    // What the timeline held when the snapshot was taken, to notice cheaply a timeline changed
    // since without a snapshot (then only a whole read gives the snapshot back).
    QVector<int> videoClipCounts;
    QVector<int> audioClipCounts;
    // Each track's clip elements ("video" in "videos", "audio" in "audios"), for restoring only the
    // run of clips that differs in a long track.
    QVector<QVector<SSpan>> videoClipSpans;
    QVector<QVector<SSpan>> audioClipSpans;
    int timelineFxCount = 0;
    // Whether the bytes declare a namespace anywhere: then a part of them is well formed only in
    // its own context, and no later snapshot may take its check over.
    bool namespaces = false;
};

// A snapshot already checked, whose well-formed parts a newer one may take over unparsed.
struct SCheckedSnapshot
{
    const QByteArray* bytes = nullptr;
    const SSnapshotIndex* index = nullptr;
};

int Find(const QByteArray& bytes, const char* what, int from)
{
    return bytes.indexOf(what, from);
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the tag going on at `from` closes: the position of its '>' or of a '<' that cannot stand
// in a tag (quoted attribute values stepped over), or `size` when neither comes.
int TagClose(const char* data, int from, int size)
{
    char quote = 0;
    for (int i = from; i < size; ++i) {
        const char c = data[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>' || c == '<') {
            return i;
        }
    }
    return size;
}

bool PartParses(const QByteArray& part, QString* why);
bool ParsesAgainst(const QByteArray& bytes, const SSnapshotIndex& index, const SCheckedSnapshot& checked,
                   QString* why);

// One pass over the bytes: tags are matched by name and nesting, quoted attribute values, comments,
// processing instructions and CDATA sections are stepped over, and a document type declaration is
// refused (the project writer never writes one). The values themselves are parsed later, only for
// the parts that are applied.
SSnapshotIndex IndexSnapshot(const QByteArray& bytes, const SCheckedSnapshot& checked)
{
    SSnapshotIndex index;
    const auto fail = [&index](const QString& why, int at) {
        index.indexed = false;
        index.problem = at < 0 ? why : QStringLiteral("%1 at byte %2").arg(why).arg(at);
        return index;
    };
    const char* data = bytes.constData();
    const int size = bytes.size();
    QVector<QByteArray> names;
    QVector<int> starts;
    bool rootSeen = false;
    bool timelineSeen = false;
    int trackClips = 0;
    QVector<SSpan> trackClipSpans;
    int pos = 0;
    while (pos < size) {
        const void* found = std::memchr(data + pos, '<', size_t(size - pos));
        const int lt = found ? int(static_cast<const char*>(found) - data) : size;
        if (names.isEmpty()) {
            for (int i = pos; i < lt; ++i)
                if (!IsSpace(data[i]))
                    return fail(QStringLiteral("text outside the root element"), i);
        }
        if (!found)
            break;
        pos = lt;
        if (std::strncmp(data + pos, "<?", 2) == 0) {
            const int end = Find(bytes, "?>", pos + 2);
            if (end < 0)
                return fail(QStringLiteral("unterminated processing instruction"), pos);
            pos = end + 2;
            continue;
        }
        if (std::strncmp(data + pos, "<!--", 4) == 0) {
            const int end = Find(bytes, "-->", pos + 4);
            if (end < 0)
                return fail(QStringLiteral("unterminated comment"), pos);
            pos = end + 3;
            continue;
        }
        if (std::strncmp(data + pos, "<![CDATA[", 9) == 0) {
            const int end = Find(bytes, "]]>", pos + 9);
            if (names.isEmpty() || end < 0)
                return fail(QStringLiteral("misplaced or unterminated CDATA section"), pos);
            pos = end + 3;
            continue;
        }
        if (pos + 1 < size && data[pos + 1] == '!')
            return fail(QStringLiteral("declarations are not read"), pos);
        if (pos + 1 < size && data[pos + 1] == '/') {
            const int gt = Find(bytes, ">", pos + 2);
            if (gt < 0)
                return fail(QStringLiteral("unterminated end tag"), pos);
            int nameEnd = gt;
            while (nameEnd > pos + 2 && IsSpace(data[nameEnd - 1]))
                --nameEnd;
            const QByteArray name(data + pos + 2, nameEnd - pos - 2);
            if (names.isEmpty() || names.last() != name)
                return fail(QStringLiteral("mismatched end tag"), pos);
            const int depth = names.size() - 1;
            const SSpan span{starts.last(), gt + 1};
            names.removeLast();
            starts.removeLast();
            if (depth == 2 && name == JNXmlTag::kTimelineVideoFxs && names.value(1) == JNXmlTag::kTimeline)
                index.timelineFxs = span;
            else if (depth == 3 && name == JNXmlTag::kVideoTrack && names.value(1) == JNXmlTag::kTimeline &&
                     names.value(2) == JNXmlTag::kVideoTracks) {
                index.videoTracks.append(span);
                index.videoClipCounts.append(trackClips);
                index.videoClipSpans.append(trackClipSpans);
            } else if (depth == 3 && name == JNXmlTag::kAudioTrack && names.value(1) == JNXmlTag::kTimeline &&
                       names.value(2) == JNXmlTag::kAudioTracks) {
                index.audioTracks.append(span);
                index.audioClipCounts.append(trackClips);
                index.audioClipSpans.append(trackClipSpans);
            } else if (depth == 5 && names.value(1) == JNXmlTag::kTimeline &&
                       ((name == JNXmlTag::kVideo && names.value(4) == JNXmlTag::kVideos) ||
                        (name == JNXmlTag::kAudio && names.value(4) == JNXmlTag::kAudios))) {
                trackClipSpans.append(span);
            }
            pos = gt + 1;
            continue;
        }
        // A start tag: its name, then attributes up to the closing '>' outside quotes.
        int i = pos + 1;
        while (i < size && !IsSpace(data[i]) && data[i] != '/' && data[i] != '>' && data[i] != '<')
            ++i;
        const QByteArray name(data + pos + 1, i - pos - 1);
        if (name.isEmpty())
            return fail(QStringLiteral("a tag without name"), pos);
        i = TagClose(data, i, size);
        if (i < size && data[i] == '<')
            return fail(QStringLiteral("'<' inside a tag"), i);
        if (i >= size)
            return fail(QStringLiteral("unterminated start tag"), pos);
        const bool empty = data[i - 1] == '/';
        const SSpan tag{pos, i + 1};
        const int depth = names.size();
        const QByteArray parent = names.isEmpty() ? QByteArray() : names.last();
        if (depth == 0) {
            if (rootSeen || name != JNXmlTag::kJNProject)
                return fail(QStringLiteral("the root is not one \"JNProject\""), pos);
            rootSeen = true;
            index.rootTag = tag;
        } else if (depth == 1 && name == JNXmlTag::kTimeline) {
            if (timelineSeen)
                index.plain = false;
            timelineSeen = true;
            index.timelineTag = tag;
        } else if (depth == 2 && parent == JNXmlTag::kTimeline) {
            if (name == JNXmlTag::kTimelineVideoFxs && index.timelineFxs.isSet())
                index.plain = false;
            if (name == JNXmlTag::kTimelineVideoFxs && empty)
                index.timelineFxs = tag;
        } else if (depth == 3 && names.value(1) == JNXmlTag::kTimeline &&
                   (parent == JNXmlTag::kVideoTracks || parent == JNXmlTag::kAudioTracks)) {
            const bool track = (parent == JNXmlTag::kVideoTracks && name == JNXmlTag::kVideoTrack) ||
                               (parent == JNXmlTag::kAudioTracks && name == JNXmlTag::kAudioTrack);
            trackClips = 0;
            trackClipSpans.clear();
            if (!track) {
                index.plain = false;
            } else if (empty) {
                (name == JNXmlTag::kVideoTrack ? index.videoTracks : index.audioTracks).append(tag);
                (name == JNXmlTag::kVideoTrack ? index.videoClipCounts : index.audioClipCounts).append(0);
                (name == JNXmlTag::kVideoTrack ? index.videoClipSpans : index.audioClipSpans)
                    .append(QVector<SSpan>());
            }
        } else if (depth == 3 && parent == JNXmlTag::kTimelineVideoFxs &&
                   names.value(1) == JNXmlTag::kTimeline) {
            if (name == JNXmlTag::kTimelineVideoFx)
                ++index.timelineFxCount;
        } else if (depth == 5 && ((parent == JNXmlTag::kVideos && name == JNXmlTag::kVideo) ||
                                  (parent == JNXmlTag::kAudios && name == JNXmlTag::kAudio))) {
            ++trackClips;
            if (empty)
                trackClipSpans.append(tag);
        }
        if (!empty) {
            names.append(name);
            starts.append(pos);
        }
        pos = i + 1;
    }
    if (!names.isEmpty())
        return fail(QStringLiteral("unclosed element \"%1\"").arg(QString::fromUtf8(names.last())), size);
    if (!rootSeen)
        return fail(QStringLiteral("no root element"), size);
    if (!timelineSeen)
        index.plain = false;
    // The whole document is checked once here, when it is stored, so that no step has to parse what
    // it applies twice: a snapshot is never changed after this.
    index.namespaces = bytes.contains("xmlns");
    QString why;
    if (!ParsesAgainst(bytes, index, checked, &why))
        return fail(why, -1);
    index.indexed = true;
    return index;
}

// Checks a document, parsing only what differs from an already checked one. One edit changes one
// or two tracks; the tracks whose bytes equal the checked snapshot's were well formed there, and a
// track element without namespaces is well formed wherever it stands, under the same prologue. So
// the document is parsed with each such track cut down to an empty element, which gives the answer
// of parsing it whole in a fraction of the time.
bool ParsesAgainst(const QByteArray& bytes, const SSnapshotIndex& index, const SCheckedSnapshot& checked,
                   QString* why)
{
    const SSnapshotIndex* old = checked.index;
    const bool usable = checked.bytes && old && old->indexed && !old->namespaces && index.rootTag.isSet() &&
                        old->rootTag.isSet() && index.rootTag.start == old->rootTag.start &&
                        std::memcmp(bytes.constData(), checked.bytes->constData(), size_t(index.rootTag.start)) == 0;
    if (!usable)
        return PartParses(bytes, why);
    QVector<SSpan> cut;
    const auto collect = [&](const QVector<SSpan>& now, const QVector<SSpan>& before) {
        for (int i = 0; i < now.size() && i < before.size(); ++i)
            if (now.at(i).end - now.at(i).start > 64 && SameBytes(bytes, now.at(i), *checked.bytes, before.at(i)))
                cut.append(now.at(i));
    };
    collect(index.videoTracks, old->videoTracks);
    collect(index.audioTracks, old->audioTracks);
    if (cut.isEmpty())
        return PartParses(bytes, why);
    std::sort(cut.begin(), cut.end(), [](const SSpan& x, const SSpan& y) { return x.start < y.start; });
    QByteArray skeleton;
    skeleton.reserve(bytes.size());
    int from = 0;
    for (const SSpan& span : qAsConst(cut)) {
        skeleton.append(bytes.constData() + from, span.start - from);
        skeleton.append("<t/>");
        from = span.end;
    }
    skeleton.append(bytes.constData() + from, bytes.size() - from);
    if (PartParses(skeleton, why))
        return true;
    // Rare: the whole document once more, for the reason with its true line.
    return PartParses(bytes, why);
}

// Parses a document (or one element of it) completely; false (with the reason) when it is not well formed.
bool PartParses(const QByteArray& part, QString* why)
{
    QXmlStreamReader reader(part);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::DTD) {
            *why = QStringLiteral("a document type declaration");
            return false;
        }
    }
    if (reader.hasError()) {
        *why = QStringLiteral("%1 (line %2)").arg(reader.errorString()).arg(reader.lineNumber());
        return false;
    }
    return true;
}

// The attributes of a lone start tag.
bool StartTagAttributes(const QByteArray& tag, QXmlStreamAttributes* attributes)
{
    QXmlStreamReader reader(tag);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            *attributes = reader.attributes();
            return true;
        }
    }
    return false;
}

std::optional<qint64> IntAttribute(const QXmlStreamAttributes& attributes, const char* name)
{
    if (!attributes.hasAttribute(QLatin1String(name)))
        return std::nullopt;
    bool ok = false;
    const qint64 value = attributes.value(QLatin1String(name)).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// "fps" as written: "num/den", both positive.
std::optional<SNvRational> FrameRateAttribute(const QXmlStreamAttributes& attributes)
{
    const QStringView text = attributes.value(QLatin1String(JNXmlAttr::kFps));
    const int slash = int(text.indexOf(QLatin1Char('/')));
    if (slash <= 0)
        return std::nullopt;
    bool numOk = false;
    bool denOk = false;
    const int num = text.left(slash).toString().toInt(&numOk);
    const int den = text.mid(slash + 1).toString().toInt(&denOk);
    if (!numOk || !denOk || num <= 0 || den <= 0)
        return std::nullopt;
    return SNvRational{num, den};
}

std::optional<float> FloatAttribute(const QXmlStreamAttributes& attributes, const char* name)
{
    if (!attributes.hasAttribute(QLatin1String(name)))
        return std::nullopt;
    bool ok = false;
    const float value = attributes.value(QLatin1String(name)).trimmed().toFloat(&ok);
    return ok ? std::optional<float>(value) : std::nullopt;
}

// Reads one "videoTrack" or "audioTrack" element into a new, empty track, as a whole-project read
// reads it. `first` marks video track 0, whose clips are the background's black image.
void ReadTrackPart(const QByteArray& part, CJNTrack* track, bool first)
{
    IJNProjectXmlService* service = JNProjectXmlService();
    const bool video = track->getTrackKind() == 0;
    auto* videoTrack = video ? static_cast<CJNVideoTrack*>(track) : nullptr;
    auto* audioTrack = video ? nullptr : static_cast<CJNAudioTrack*>(track);
    QXmlStreamReader reader(part);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    if (!reader.isStartElement())
        return;
    bool background = false;
    {
        const QXmlStreamAttributes attributes = reader.attributes();
        if (const auto volume = FloatAttribute(attributes, JNXmlAttr::kVolume))
            track->setVolume(*volume);
        const std::optional<qint64> uiIndex = IntAttribute(attributes, JNXmlAttr::kUiIndex);
        if (uiIndex)
            track->uiIndex = int32_t(*uiIndex);
        background = video && first && (!uiIndex || *uiIndex == -1);
    }
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (video && name == QLatin1String(JNXmlTag::kVideos))
            service->readVideoClips(reader, videoTrack, background, nullptr);
        else if (!video && name == QLatin1String(JNXmlTag::kAudios))
            service->readAudioClips(reader, audioTrack, nullptr);
        else if (name == QLatin1String(JNXmlTag::kTransitions) && video)
            service->readVideoTransitions(reader, videoTrack, nullptr);
        else if (name == QLatin1String(JNXmlTag::kTransitions))
            service->readAudioTransitions(reader, audioTrack, nullptr);
        else if (video && name == QLatin1String(JNXmlTag::kTrackCaptions))
            service->readCaptions(reader, videoTrack);
        else if (video && name == QLatin1String(JNXmlTag::kTrackCompoundCaptions))
            service->readCompoundCaptions(reader, videoTrack);
        else if (video && name == QLatin1String(JNXmlTag::kTrackStickers))
            service->readStickers(reader, videoTrack);
        else if (name == QLatin1String(JNXmlTag::kAttachments))
            service->readClipAttachments(reader, track);
        else {
            if (name == QLatin1String(JNXmlTag::kTrackVideoFxs))
                qDebug() << "undo: track effects cannot be added; the track's effects are not restored";
            reader.skipCurrentElement();
        }
    }
}

// Whether the timeline still has the tracks, clips and timeline effects the snapshot counted; when
// it has not, it was changed after its last snapshot and restoring only differing parts would keep
// that change.
bool TimelineMatches(CJNTimeline& timeline, const SSnapshotIndex& index)
{
    if (timeline.videoTrackCount() != index.videoTracks.size() ||
        timeline.audioTrackCount() != index.audioTracks.size())
        return false;
    for (int i = 0; i < index.videoTracks.size(); ++i) {
        CJNVideoTrack* track = timeline.getVideoTrackByIndex(uint32_t(i));
        if (!track || track->clipCount() != index.videoClipCounts.value(i))
            return false;
    }
    for (int i = 0; i < index.audioTracks.size(); ++i) {
        CJNAudioTrack* track = timeline.getAudioTrackByIndex(uint32_t(i));
        if (!track || track->clipCount() != index.audioClipCounts.value(i))
            return false;
    }
    QVector<CJNTimelineFilter*> filters;
    timeline.getTimelineFilters(filters);
    return filters.size() == index.timelineFxCount;
}

// ---- Restoring one run of clips ----

// The end of a start tag: one past its '>', or `size` when it has none.
int StartTagEnd(const char* data, int size)
{
    const int close = TagClose(data, 0, size);
    return close < size && data[close] == '>' ? close + 1 : size;
}

// What a ripple changes in the clips after an edit: their index and their place on the timeline.
constexpr const char* kPlaceAttributes[] = {" index=\"", " inPoint=\"", " outPoint=\""};

// Whether two clip elements are equal but for their place attributes. Attribute values hold no raw
// '"' (the writer escapes it), so a value ends at the next one.
bool SameClipButPlace(const QByteArray& a, const SSpan& sa, const QByteArray& b, const SSpan& sb)
{
    const char* x = a.constData() + sa.start;
    const char* y = b.constData() + sb.start;
    const int xSize = sa.end - sa.start;
    const int ySize = sb.end - sb.start;
    const int xTag = StartTagEnd(x, xSize);
    const int yTag = StartTagEnd(y, ySize);
    if (xSize - xTag != ySize - yTag || std::memcmp(x + xTag, y + yTag, size_t(xSize - xTag)) != 0)
        return false;
    int i = 0;
    int j = 0;
    while (i < xTag && j < yTag) {
        if (x[i] != y[j])
            return false;
        bool skipped = false;
        if (x[i] == ' ') {
            for (const char* name : kPlaceAttributes) {
                const int n = int(std::strlen(name));
                if (i + n > xTag || j + n > yTag || std::memcmp(x + i, name, size_t(n)) != 0 ||
                    std::memcmp(y + j, name, size_t(n)) != 0)
                    continue;
                const void* xEnd = std::memchr(x + i + n, '"', size_t(xTag - i - n));
                const void* yEnd = std::memchr(y + j + n, '"', size_t(yTag - j - n));
                if (!xEnd || !yEnd)
                    return false;
                i = int(static_cast<const char*>(xEnd) - x) + 1;
                j = int(static_cast<const char*>(yEnd) - y) + 1;
                skipped = true;
                break;
            }
        }
        if (!skipped) {
            ++i;
            ++j;
        }
    }
    return i == xTag && j == yTag;
}

// A whole-number attribute of an element's start tag, found without parsing the element.
std::optional<qint64> TagNumber(const QByteArray& bytes, const SSpan& span, const char* attribute)
{
    const char* data = bytes.constData() + span.start;
    const int tag = StartTagEnd(data, span.end - span.start);
    const QByteArray tagBytes = QByteArray::fromRawData(data, tag);
    const int at = tagBytes.indexOf(attribute);
    if (at < 0)
        return std::nullopt;
    const int from = at + int(std::strlen(attribute));
    const int end = tagBytes.indexOf('"', from);
    if (end < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 value = QByteArray::fromRawData(data + from, end - from).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// One differing track restored by replacing only the run of clips that differs, when everything
// else of the track is equal in both snapshots: an edit of one clip in a 1,400-clip track then
// costs the clips it touches, not a read of the whole track. The clips before the run are
// byte-equal; the clips after it may have moved (a trim or removal on a gapless track moves every
// later clip), so they are compared without their place, and the engine moves them as it removes
// and inserts the run. Anything this does not place itself (carriers, stand-ins for missing media,
// whole-file clips, captions, stickers, track effects, transitions whose cuts would be renumbered)
// answers false before the first change; a result that does not match the target snapshot answers
// false after it. Either way the caller reads the track whole, which replaces it entirely.
bool RestoreClipRun(CJNTrack* track, bool background, const QByteArray& a, const SSpan& partA,
                    const QVector<SSpan>& clipsA, const QByteArray& b, const SSpan& partB,
                    const QVector<SSpan>& clipsB)
{
    const bool video = track->getTrackKind() == 0;
    const int na = clipsA.size();
    const int nb = clipsB.size();
    if (background || na == 0 || nb == 0 || track->clipCount() != na || track->clipList().size() != na)
        return false;
    const SSpan headA{partA.start, clipsA.first().start};
    const SSpan headB{partB.start, clipsB.first().start};
    const SSpan tailA{clipsA.last().end, partA.end};
    const SSpan tailB{clipsB.last().end, partB.end};
    if (!SameBytes(a, headA, b, headB) || !SameBytes(a, tailA, b, tailB))
        return false;
    const QByteArray tail = SpanBytes(b, tailB);
    for (const char* kept : {"<trackCaptions>", "<trackCompoundCaptions>", "<trackStickers>", "<trackVideoFxs>"})
        if (tail.contains(kept))
            return false;

    int k = 0;
    while (k < na && k < nb && SameBytes(a, clipsA.at(k), b, clipsB.at(k)))
        ++k;
    int m = 0;
    while (m < na - k && m < nb - k && SameClipButPlace(a, clipsA.at(na - 1 - m), b, clipsB.at(nb - 1 - m)))
        ++m;
    const int runA = na - m - k;
    const int runB = nb - m - k;
    if (runA == 0 && runB == 0)
        return false; // only places differ: not a run of clips
    const int transitions = tail.count("<transition ");
    if (transitions > 0 && runA != runB)
        return false;

    QVector<CJNTrack::SPlacement> placements;
    for (int j = k; j < k + runB; ++j) {
        QXmlStreamAttributes attributes;
        if (!StartTagAttributes(SpanBytes(b, clipsB.at(j)), &attributes))
            return false;
        CJNTrack::SPlacement place;
        place.path = attributes.value(QLatin1String(JNXmlAttr::kPath)).toString();
        const auto trimIn = IntAttribute(attributes, JNXmlAttr::kTrimIn);
        const auto trimOut = IntAttribute(attributes, JNXmlAttr::kTrimOut);
        const auto inPoint = IntAttribute(attributes, JNXmlAttr::kInPoint);
        const auto clipType = IntAttribute(attributes, JNXmlAttr::kClipType);
        if (!trimIn || !trimOut || !inPoint || *trimIn < 0 || *trimOut <= *trimIn || *inPoint < 0 ||
            (video && clipType.value_or(0) != 0) || !QFileInfo(place.path).isFile())
            return false;
        place.trimIn = *trimIn;
        place.trimOut = *trimOut;
        place.inPoint = *inPoint;
        placements.append(place);
    }

    // A gapless track closes up over removed clips and opens for inserted ones; on any other the
    // clips keep their places.
    bool gapless = true;
    int64_t end = 0;
    for (int i = 0; i < na && gapless; ++i) {
        CJNClip* clip = track->getClipByIndex(i);
        gapless = clip && clip->getInPoint() == end;
        end = clip ? clip->getOutPoint() : end;
    }

    if (track->replaceClipRun(k, runA, placements, gapless).size() != runB)
        return false;
    IJNProjectXmlService* service = JNProjectXmlService();
    for (int j = k; j < k + runB; ++j) {
        // Fetched by index each time: applying properties may rebuild the track's wrappers.
        CJNClip* clip = track->getClipByIndex(j);
        QXmlStreamReader reader(SpanBytes(b, clipsB.at(j)));
        while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
        }
        if (!clip || !reader.isStartElement())
            return false;
        if (video)
            service->readVideoClipProperties(reader, reader.attributes(), static_cast<CJNVideoClip*>(clip), false,
                                             false);
        else
            service->readAudioClipProperties(reader, reader.attributes(), static_cast<CJNAudioClip*>(clip), false);
    }

    if (transitions > 0) {
        // The cuts at and inside the run lost their transitions with the removed clips (the engine
        // may have laid default ones): emptied, then the target's transitions there made again.
        const int firstCut = std::max(0, k - 1);
        const int lastCut = std::min(nb - 2, k + runB - 1);
        for (int cut = firstCut; cut <= lastCut; ++cut) {
            if (video)
                static_cast<CJNVideoTrack*>(track)->setBuiltinTransition(cut, QString());
            else
                static_cast<CJNAudioTrack*>(track)->setBuiltinTransition(cut, QString());
            track->transitionMap().remove(cut);
        }
        QByteArray wanted("<transitions>");
        for (int at = tail.indexOf("<transition "); at >= 0; at = tail.indexOf("<transition ", at + 1)) {
            const int close = tail.indexOf('>', at);
            if (close < 0)
                return false;
            const SSpan element{tailB.start + at, tailB.start + close + 1};
            const std::optional<qint64> cut = TagNumber(b, element, " index=\"");
            if (cut && *cut >= firstCut && *cut <= lastCut)
                wanted.append(SpanBytes(b, element));
        }
        wanted.append("</transitions>");
        QXmlStreamReader reader(wanted);
        reader.readNextStartElement();
        if (video)
            service->readVideoTransitions(reader, static_cast<CJNVideoTrack*>(track), nullptr);
        else
            service->readAudioTransitions(reader, static_cast<CJNAudioTrack*>(track), nullptr);
    }

    // The result must be the target's track: clip count, places, and as many transitions.
    if (track->clipCount() != nb || track->clipList().size() != nb || track->transitionMap().size() != transitions)
        return false;
    CNvProjTrack* plain = nullptr;
    track->getEngineObject(&plain);
    const CNvComPtr<CNvProjTrack> engineTrack = CNvComPtr<CNvProjTrack>::Adopt(plain);
    if (!engineTrack || int(engineTrack->Transitions().size()) != transitions)
        return false;
    for (int j = k; j < nb; ++j) {
        CJNClip* clip = track->getClipByIndex(j);
        if (!clip || TagNumber(b, clipsB.at(j), " inPoint=\"") != std::optional<qint64>(clip->getInPoint()) ||
            TagNumber(b, clipsB.at(j), " outPoint=\"") != std::optional<qint64>(clip->getOutPoint()))
            return false;
    }
    return true;
}

} // namespace

struct CJNEngineManager::SUndoRecord
{
    QString description;
    QByteArray project;
    SSnapshotIndex index;
};

// ---- Undo history ----

void CJNEngineManager::appendSnapshot(const QString& description, const QByteArray& project)
{
    auto record = QSharedPointer<SUndoRecord>::create();
    record->description = description;
    record->project = project;
    SCheckedSnapshot checked;
    if (m_undoIndex >= 0 && m_undoIndex < m_history.size()) {
        checked.bytes = &m_history.at(m_undoIndex)->project;
        checked.index = &m_history.at(m_undoIndex)->index;
    }
    record->index = IndexSnapshot(record->project, checked);
    if (!record->index.indexed)
        qWarning().noquote() << QStringLiteral("undo: the snapshot \"%1\" cannot be read back: %2")
                                    .arg(description, record->index.problem);
    const int32_t keep = m_undoIndex + 1;
    if (keep <= 0)
        m_history.clear();
    else if (keep < m_history.size())
        m_history.resize(keep);
    m_history.append(record);
    m_undoIndex = int32_t(m_history.size()) - 1;
}

void CJNEngineManager::saveCurrentOperation(const QString& description)
{
    if (!m_mainTimeline)
        return;
    const QByteArray project = serializeProject(m_mainTimeline, 0, QStringList(), QStringList());
    if (project.isEmpty())
        return;
    appendSnapshot(description, project);
    emit signal_saveCurrentOperation();
}

bool CJNEngineManager::canUndo() const
{
    return !m_history.isEmpty() && m_undoIndex >= 1;
}

bool CJNEngineManager::canRedo() const
{
    return !m_history.isEmpty() && m_undoIndex < int32_t(m_history.size()) - 1;
}

QString CJNEngineManager::undo()
{
    if (m_history.isEmpty() || m_undoIndex <= 0)
        return QString();
    if (!restoreSnapshot(m_undoIndex, m_undoIndex - 1))
        return QString();
    --m_undoIndex;
    return m_history.at(m_undoIndex)->description;
}

QString CJNEngineManager::redo()
{
    if (m_history.isEmpty() || m_undoIndex >= int32_t(m_history.size()) - 1)
        return QString();
    if (!restoreSnapshot(m_undoIndex, m_undoIndex + 1))
        return QString();
    ++m_undoIndex;
    return m_history.at(m_undoIndex)->description;
}

bool CJNEngineManager::restoreSnapshot(int32_t from, int32_t to)
{
    const SUndoRecord& target = *m_history.at(to);
    const QSharedPointer<CJNTimeline> timeline = m_mainTimeline;
    if (!timeline) {
        qWarning("undo: there is no main timeline to restore into");
        return false;
    }
    const auto refuse = [&](const QString& why) {
        qWarning().noquote() << QStringLiteral(
                                    "undo: the snapshot \"%1\" cannot be read (%2); nothing changed")
                                    .arg(target.description, why);
        return false;
    };
    if (!target.index.indexed)
        return refuse(target.index.problem);

    const SUndoRecord* current = from >= 0 && from < m_history.size() ? m_history.at(from).data() : nullptr;
    const SSnapshotIndex* now = current && current->index.indexed ? &current->index : nullptr;
    const SSnapshotIndex& next = target.index;
    const bool partial = now && now->plain && next.plain && TimelineMatches(*timeline, *now);
    if (!partial) {
        // The reader refuses a broken document with everything it applied of it undone.
        if (!readProject(target.project, timeline, nullptr, nullptr))
            return refuse(QStringLiteral("the project reader refused it"));
        return true;
    }

    // The target was parsed whole when it was stored; what follows checks its values before the
    // first change.
    const QByteArray& a = current->project;
    const QByteArray& b = target.project;
    QXmlStreamAttributes root;
    if (!StartTagAttributes(SpanBytes(b, next.rootTag), &root))
        return refuse(QStringLiteral("unreadable root element"));
    QVector<int> videoParts;
    QVector<int> audioParts;
    for (int i = 0; i < next.videoTracks.size(); ++i)
        if (i >= now->videoTracks.size() || !SameBytes(a, now->videoTracks.at(i), b, next.videoTracks.at(i)))
            videoParts.append(i);
    for (int i = 0; i < next.audioTracks.size(); ++i)
        if (i >= now->audioTracks.size() || !SameBytes(a, now->audioTracks.at(i), b, next.audioTracks.at(i)))
            audioParts.append(i);
    const bool effectsDiffer = !SameBytes(a, now->timelineFxs, b, next.timelineFxs);

    // The video size first: a size the engine refuses leaves the timeline whole.
    if (!SameBytes(a, now->timelineTag, b, next.timelineTag)) {
        QXmlStreamAttributes attributes;
        if (!StartTagAttributes(SpanBytes(b, next.timelineTag), &attributes))
            return refuse(QStringLiteral("unreadable timeline element"));
        const std::optional<qint64> width = IntAttribute(attributes, JNXmlAttr::kResWidth);
        const std::optional<qint64> height = IntAttribute(attributes, JNXmlAttr::kResHeight);
        if (!width || !height || *width <= 0 || *height <= 0 || *width > 65536 || *height > 65536)
            return refuse(QStringLiteral("no usable resWidth and resHeight"));
        const int32_t targetWidth = int32_t((*width + 3) / 4 * 4);
        const int32_t targetHeight = int32_t(*height + (*height % 2));
        const SNvVideoResolution& size = timeline->getVideoResolution();
        if ((size.width != targetWidth || size.height != targetHeight) &&
            !timeline->changeVideoSize(targetWidth, targetHeight, 0))
            return refuse(
                QStringLiteral("the engine refuses the size %1x%2").arg(targetWidth).arg(targetHeight));
        // The rate the step was taken at: the first video of a project sets it, and undo takes it back.
        if (const std::optional<SNvRational> fps = FrameRateAttribute(attributes)) {
            const SNvRational& own = timeline->getFps();
            if (int64_t(fps->num) * own.den != int64_t(own.num) * fps->den && !timeline->changeFrameRate(*fps))
                return refuse(QStringLiteral("the engine refuses the frame rate %1/%2").arg(fps->num).arg(fps->den));
        }
    }

    const QString transparent = transparentImagePath();
    for (int64_t i = timeline->videoTrackCount() - 1; i >= next.videoTracks.size(); --i)
        timeline->removeVideoTrack(uint32_t(i));
    for (int i : qAsConst(videoParts)) {
        CJNVideoTrack* live = i < timeline->videoTrackCount() ? timeline->getVideoTrackByIndex(uint32_t(i)) : nullptr;
        if (live && i < now->videoTracks.size() &&
            RestoreClipRun(live, i == 0, a, now->videoTracks.at(i), now->videoClipSpans.value(i), b,
                           next.videoTracks.at(i), next.videoClipSpans.value(i)))
            continue;
        if (i < timeline->videoTrackCount())
            timeline->removeVideoTrack(uint32_t(i));
        CJNVideoTrack* track = i < timeline->videoTrackCount() ? timeline->insertVideoTrack(uint32_t(i))
                                                               : timeline->appendVideoTrack();
        if (!track) {
            qWarning() << "undo: video track" << i << "could not be made again";
            continue;
        }
        ReadTrackPart(SpanBytes(b, next.videoTracks.at(i)), track, i == 0);
        JNPlaceCarrierClips(track, transparent);
    }
    for (int64_t i = timeline->audioTrackCount() - 1; i >= next.audioTracks.size(); --i)
        timeline->removeAudioTrack(uint32_t(i));
    for (int i : qAsConst(audioParts)) {
        CJNAudioTrack* live = i < timeline->audioTrackCount() ? timeline->getAudioTrackByIndex(uint32_t(i)) : nullptr;
        if (live && i < now->audioTracks.size() &&
            RestoreClipRun(live, false, a, now->audioTracks.at(i), now->audioClipSpans.value(i), b,
                           next.audioTracks.at(i), next.audioClipSpans.value(i)))
            continue;
        if (i < timeline->audioTrackCount())
            timeline->removeAudioTrack(uint32_t(i));
        CJNAudioTrack* track = i < timeline->audioTrackCount() ? timeline->insertAudioTrack(uint32_t(i))
                                                               : timeline->appendAudioTrack();
        if (!track) {
            qWarning() << "undo: audio track" << i << "could not be made again";
            continue;
        }
        ReadTrackPart(SpanBytes(b, next.audioTracks.at(i)), track, false);
    }
    if (effectsDiffer) {
        QVector<CJNTimelineFilter*> filters;
        timeline->getTimelineFilters(filters);
        for (CJNTimelineFilter* filter : qAsConst(filters))
            timeline->removeTimelineFilter(filter);
        if (next.timelineFxs.isSet()) {
            QXmlStreamReader reader(SpanBytes(b, next.timelineFxs));
            while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
            }
            if (reader.isStartElement())
                JNProjectXmlService()->readTimelineVideoFxs(reader, timeline.data());
        }
    }

    // The recognised captions, in track and caption order, as a whole read lists them.
    voiceCaptions.clear();
    voiceCaptionsRelated = false;
    for (int64_t t = 0; t < timeline->videoTrackCount(); ++t) {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(t));
        if (!track)
            continue;
        const QList<QSharedPointer<CJNTrackCaption>> captions = track->getCaptions();
        for (CJNTrackCaption* caption = track->firstCaption(); caption;
             caption = track->nextCaption(caption)) {
            for (const QSharedPointer<CJNTrackCaption>& held : captions) {
                if (held.data() != caption)
                    continue;
                if (caption->isVoiceIdentified())
                    voiceCaptions.append(held.toWeakRef());
                if (caption->related)
                    voiceCaptionsRelated = true;
            }
        }
    }

    rulerDuration = IntAttribute(root, JNXmlAttr::kRulerDuration).value_or(0);
    if (const auto v = IntAttribute(root, JNXmlAttr::kRulerSliderValue)) {
        rulerSliderValue = *v;
        setNeedsRulerFit(false);
    }
    if (const auto v = IntAttribute(root, JNXmlAttr::kLastSeekPos))
        lastSeekPos = *v;
    if (const auto v = IntAttribute(root, JNXmlAttr::kLastScrollBarValue))
        lastScrollBarValue = int32_t(*v);
    return true;
}

// ---- Clipboard ----

bool CJNEngineManager::copyClip(SJNClipboardItem item, CJNTrack* track, int32_t clipIndex, bool video)
{
    if (item.isEffectBlock()) {
        item.clipProject.clear();
        m_clipboard.clear();
        m_clipboard.append(item);
        return true;
    }
    if (!track || clipIndex < 0 || clipIndex >= track->clipCount() || !track->getClipByIndex(clipIndex)) {
        qDebug() << "copyClip: no clip at index" << clipIndex << "; the clipboard keeps its item";
        return false;
    }
    const QByteArray project = WriteClipFragment(track->getClipByIndex(clipIndex), track, video);
    if (project.isEmpty()) {
        qDebug() << "copyClip: the clip at index" << clipIndex
                 << "could not be written; the clipboard keeps its item";
        return false;
    }
    m_clipboard.clear();
    item.clipProject = project;
    m_clipboard.append(item);
    return true;
}

void CJNEngineManager::pasteClip(const SJNClipboardItem& item, CJNClip* target)
{
    if (!target || item.clipProject.isEmpty())
        return;
    // Checked whole first: a fragment that breaks off half way would leave the clip half pasted.
    QString why;
    if (!PartParses(item.clipProject, &why)) {
        qWarning().noquote() << "pasteClip: the clipboard item cannot be read (" + why + "); nothing pasted";
        return;
    }
    JNApplyClipFragment(item.clipProject, target);
}

bool CJNEngineManager::copyClipProperties(CJNClip* source, CJNTrack* sourceTrack, CJNClip* target, bool video)
{
    if (!source || !sourceTrack || !target)
        return false;
    const QByteArray project = WriteClipFragment(source, sourceTrack, video);
    if (project.isEmpty()) {
        qDebug("copyClipProperties: the source clip could not be written; the target is unchanged");
        return false;
    }
    JNApplyClipFragment(project, target);
    return true;
}
