// A local media file may make the readers read that file only. Files that are really lists of other
// files (a concat script, an HLS playlist) are refused by every local opener, and the files they
// name are never opened: an inotify watch on the folder sees every open that really happens.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_audio_reader.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <utility>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

using namespace vantrel::test;

namespace {

// Names of the files opened in a folder, as the kernel reports them.
class COpenWatch
{
public:
    explicit COpenWatch(const QString& folder)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN) < 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~COpenWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    COpenWatch(const COpenWatch&) = delete;
    COpenWatch& operator=(const COpenWatch&) = delete;

    bool IsValid() const { return m_fd >= 0; }

    // The files opened since the last call (events are queued when open() runs, so nothing is late).
    QStringList Take()
    {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = read(m_fd, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    names << QFile::decodeName(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_fd = -1;
};

class CTestContext : public CNvRefCountedObjBase
{
};

// The four local openers, each answering whether it accepted the file.
bool ProbeAccepts(const QString& path)
{
    SNvAVFileInfo info = {};
    return NvGetAVFileInfo(path, &info, 0, 0, nullptr);
}

bool VideoReaderAccepts(const QString& path)
{
    CTestContext* context = new CTestContext();
    auto* interruption = new CNvInterruptionRefObject();
    INvVideoFileReaderFactory* factory = nullptr;
    bool accepted = false;
    if (NvCreateFFmpegVideoReaderFactory(context, 0, interruption, nullptr, &factory) == NV_NOERROR) {
        INvVideoFileReader* reader = nullptr;
        accepted = factory->CreateReader(path, {}, nullptr, nullptr, &reader) == NV_NOERROR && reader;
        if (reader)
            reader->Release();
        factory->Release();
    }
    interruption->Release();
    context->Release();
    return accepted;
}

bool AudioReaderAccepts(const QString& path)
{
    INvAudioFileReaderFactory* factory = nullptr;
    if (NvCreateFFmpegAudioReaderFactory(nullptr, &factory) != NV_NOERROR)
        return false;
    INvAudioFileReader* reader = nullptr;
    const bool accepted = factory->CreateReader(path, nullptr, -1, &reader) == NV_NOERROR && reader;
    if (reader)
        reader->Release();
    factory->Release();
    return accepted;
}

bool KeyframeInfoAccepts(const QString& path)
{
    INvAVFileExtraInfo* info = nullptr;
    const bool accepted = NvGetAVFileExtraInfo(path, true, &info);
    NvReleaseAVFileExtraInfo(&info);
    return accepted;
}

struct SOpener
{
    const char* name;
    std::function<bool(const QString&)> accepts;
};

const SOpener kOpeners[] = {{"probe", ProbeAccepts},
                            {"video reader", VideoReaderAccepts},
                            {"audio reader", AudioReaderAccepts},
                            {"key-frame information", KeyframeInfoAccepts}};

// H.264 with key frames every 10 pictures and AAC sound: every opener accepts it on its own.
QString SoundAndPictureClip(const QString& container)
{
    QString error;
    const QString path = MediaFixture({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-f", "lavfi", "-i",
                                       "sine=d=1", "-c:v", "libx264", "-g", "10", "-c:a", "aac"},
                                      "nested_open_clip." + container, &error);
    if (path.isEmpty())
        qWarning("fixture failed: %s", qPrintable(error));
    return path;
}

bool CopyInto(const QString& source, const QString& folder, const QString& name)
{
    const QByteArray bytes = ReadFileBytes(source);
    return !bytes.isEmpty() && WriteFileBytes(folder + '/' + name, bytes);
}

} // namespace

TEST(ReaderNestedOpen, TheWatchSeesOpens)
{
    // The watch must really see an open, or the refusals below would prove nothing.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(WriteFileBytes(folder.filePath("a.bin"), "x"));
    COpenWatch watch(folder.path());
    ASSERT_TRUE(watch.IsValid());
    EXPECT_TRUE(watch.Take().isEmpty());
    QFile file(folder.filePath("a.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(watch.Take(), QStringList{"a.bin"});
}

TEST(ReaderNestedOpen, ListsOfOtherFilesAreRefusedWithoutOpeningThem)
{
    const QString mp4 = SoundAndPictureClip("mp4");
    const QString ts = SoundAndPictureClip("ts");
    ASSERT_FALSE(mp4.isEmpty());
    ASSERT_FALSE(ts.isEmpty());
    // FFmpeg's own DASH output: a manifest and, next to it, the segments it names.
    QString error;
    const QString manifest = MediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-c:v", "libx264", "-g", "10", "-f", "dash"},
        "nested_open_manifest.mpd", &error);
    ASSERT_FALSE(manifest.isEmpty()) << error.toStdString();
    const QDir dashFolder = QFileInfo(manifest).dir();
    std::vector<std::pair<QString, QString>> segments;
    for (const QString& name : dashFolder.entryList({"*.m4s"}, QDir::Files))
        segments.emplace_back(dashFolder.filePath(name), name);
    ASSERT_EQ(segments.size(), 2u);

    // Each crafted file carries a media extension, as a file chosen by a user would; the files it
    // names sit next to it and are real media, so only the refusal keeps them closed. (FFmpeg cannot
    // write a movie with external data references, and its MOV demuxer leaves them alone unless told
    // otherwise, so there is no such row.)
    const struct
    {
        const char* name;
        const char* craftedName;
        QByteArray crafted;
        std::vector<std::pair<QString, QString>> siblings; // source, name next to the crafted file
        bool byOpenCallback; // refused by the demuxer's io_open, else by its empty protocol list
    } rows[] = {
        {"concat list", "list.mp4", "ffconcat version 1.0\nfile clip.mp4\n", {{mp4, "clip.mp4"}}, false},
        {"HLS playlist",
         "playlist.mp4",
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
         "#EXTINF:1.0,\nseg0.ts\n#EXT-X-ENDLIST\n",
         {{ts, "seg0.ts"}},
         true},
        {"DASH manifest", "manifest.mp4", ReadFileBytes(manifest), segments, false},
    };
    for (const auto& row : rows) {
        for (const SOpener& opener : kOpeners) {
            SCOPED_TRACE(std::string(row.name) + " through the " + opener.name);
            QTemporaryDir folder;
            ASSERT_TRUE(folder.isValid());
            const QString crafted = folder.filePath(row.craftedName);
            ASSERT_TRUE(WriteFileBytes(crafted, row.crafted));
            for (const auto& sibling : row.siblings)
                ASSERT_TRUE(CopyInto(sibling.first, folder.path(), sibling.second));
            COpenWatch watch(folder.path());
            ASSERT_TRUE(watch.IsValid());

            CapturedStderr captured;
            EXPECT_FALSE(opener.accepts(crafted));
            const QByteArray log = captured.Take();
            QStringList opened = watch.Take();
            opened.removeAll(row.craftedName);
            EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
            EXPECT_TRUE(log.contains(crafted.toUtf8())) << log.toStdString();
            const QByteArray refusal = row.byOpenCallback
                                           ? "Media file " + crafted.toUtf8() + " may not open "
                                           : QByteArray("Protocol 'file' not on whitelist 'none'!");
            EXPECT_TRUE(log.contains(refusal)) << log.toStdString();
        }
    }
}

TEST(ReaderNestedOpen, OrdinaryMediaOpensOnlyItself)
{
    const QString mp4 = SoundAndPictureClip("mp4");
    const QString ts = SoundAndPictureClip("ts");
    ASSERT_FALSE(mp4.isEmpty());
    ASSERT_FALSE(ts.isEmpty());
    for (const QString& source : {mp4, ts}) {
        const QString name = QFileInfo(source).fileName();
        for (const SOpener& opener : kOpeners) {
            SCOPED_TRACE(name.toStdString() + " through the " + opener.name);
            QTemporaryDir folder;
            ASSERT_TRUE(folder.isValid());
            ASSERT_TRUE(CopyInto(source, folder.path(), name));
            ASSERT_TRUE(WriteFileBytes(folder.filePath("other.mp4"), ReadFileBytes(source)));
            COpenWatch watch(folder.path());
            ASSERT_TRUE(watch.IsValid());
            EXPECT_TRUE(opener.accepts(folder.filePath(name)));
            QStringList opened = watch.Take();
            EXPECT_TRUE(opened.contains(name));
            opened.removeAll(name);
            EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
        }
    }
}
