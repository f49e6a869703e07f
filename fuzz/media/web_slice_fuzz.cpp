// Feeds arbitrary bytes, as a downloaded slice of a web AV playlist, to the web video and audio
// readers (through their slice demuxer): opening, probing against the announced format, seeking and
// decoding must answer or fail cleanly. Seed it with small TS or Matroska slices cut by the ffmpeg
// tool (`ffmpeg -i clip.mp4 -c copy -f segment -segment_time 1 seg-%d.ts`).
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/web/nv_web_audio_reader.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_video_reader.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {

// Builds, once per process, a temporary directory with a video and an audio playlist of one slice
// each, and registers a local file for each slice with the reader manager. Every run then
// overwrites those two files in place and opens the playlists through the web readers. The
// playlists stay fixed while the slice bytes vary, so the announced format and the data are free
// to disagree. The setup and the owner outlive the runs; factories, readers, frames and samples
// are released within each run.
class COwner : public CNvRefCountedObjBase
{
};

// Members are destroyed in reverse order: the manager goes before the directory that holds its
// cache, and the application goes last. Keep that order when adding fields.
struct SSetup
{
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CNvWebReaderManager> manager;
    QString videoPlaylist;
    QString audioPlaylist;
    QString videoSlice;
    QString audioSlice;
};

// The first letter of the name becomes the asset id, so "v.m3u8" gets "v" and "a.m3u8" gets "a",
// and the two playlists count as different assets. The file is closed on return, before anyone
// reads it.
QString WritePlaylist(const QString& dir, const QString& name, const QByteArray& header)
{
    const QString path = dir + "/" + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#EXTM3U\n" + header + "#EXT-X-KORVEL-HOST:http://127.0.0.1:9/s\n#EXT-X-KORVEL-ASSETUUID:" +
               name.left(1).toUtf8() + "\n#EXTINF:2.0,\nseg-0.ts\n");
    return path;
}

// The slice of a playlist made local without a download: the fuzz bytes are written to its file.
QString MarkLocal(CNvWebReaderManager* manager, const QString& playlist, const QString& dir)
{
    CNvComPtr<CNvSliceFilesWebReader> reader = manager->GetSliceFilesReader(playlist);
    const QString path = dir + "/" + QFileInfo(playlist).baseName() + "-slice.ts";
    // Creates the file empty, so that the path exists when it is registered; the temporary QFile
    // closes it again at the end of the statement.
    QFile(path).open(QIODevice::WriteOnly);
    // Index 0 is the only slice a playlist has here. For "v.m3u8" the registered file is
    // "v-slice.ts".
    reader->SetSliceFile(0, path, CNvWebReaderManager::NextWriteStamp());
    return path;
}

SSetup& Setup()
{
    static SSetup setup = [] {
        SSetup s;
        // QCoreApplication keeps referring to argc and argv for as long as it lives, so they must
        // be static rather than locals of this lambda.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        s.app = std::make_unique<QCoreApplication>(argc, argv);
        s.dir = std::make_unique<QTemporaryDir>();
        CNvWebReaderManager::SSettings settings;
        // The cache sits inside the temporary directory and is removed along with it.
        settings.cacheRoot = s.dir->path() + "/webasset";
        s.manager = std::make_unique<CNvWebReaderManager>(settings);
        // The numbers agree with each other: 50 frames at 25/1 last 2 seconds, the length of the
        // single slice.
        s.videoPlaylist = WritePlaylist(s.dir->path(), "v.m3u8",
                                        "#EXT-X-KORVEL-MEDIA-TYPE:video\n#EXT-X-KORVEL-DURATION:2000\n"
                                        "#EXT-X-KORVEL-WIDTH:320\n#EXT-X-KORVEL-HEIGHT:240\n"
                                        "#EXT-X-KORVEL-FRAMERATE:25/1\n#EXT-X-KORVEL-GOPSIZE:50\n");
        s.audioPlaylist = WritePlaylist(s.dir->path(), "a.m3u8",
                                        "#EXT-X-KORVEL-MEDIA-TYPE:audio\n#EXT-X-KORVEL-DURATION:2000\n"
                                        "#EXT-X-KORVEL-SAMPLERATE:44100\n#EXT-X-KORVEL-CHANNELCOUNT:2\n");
        // Registration looks the playlist up by its path, so both playlists are written first.
        s.videoSlice = MarkLocal(s.manager.get(), s.videoPlaylist, s.dir->path());
        s.audioSlice = MarkLocal(s.manager.get(), s.audioPlaylist, s.dir->path());
        av_log_set_level(AV_LOG_QUIET);
        return s;
    }();
    return setup;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SSetup& s = Setup();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    // Both slices get the same bytes, so one input exercises both readers. The paths must stay
    // those registered in Setup; each file is closed before the next step.
    for (const QString& slice : {s.videoSlice, s.audioSlice}) {
        QFile file(slice);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes);
    }

    // One owner serves all runs and is never released; the static pointer keeps it reachable, so a
    // leak checker does not report it.
    static COwner* owner = new COwner();
    INvVideoFileReaderFactory* videoFactory = nullptr;
    NvCreateWebVideoReaderFactory(s.manager.get(), owner, true, &videoFactory);
    INvVideoFileReader* video = nullptr;
    if (videoFactory && videoFactory->CreateReader(s.videoPlaylist, {}, nullptr, nullptr, &video) == NV_NOERROR) {
        INvVideoFrame* frame = nullptr;
        if (video->GetFrameAtTime(1000000, 0, nullptr, 0, nullptr, &frame) == NV_NOERROR && frame)
            frame->Release();
        if (video->Seek(0, 0) == NV_NOERROR) {
            for (int i = 0; i < 8; ++i) {
                // The variable is reused, so it must be cleared: if a call left it untouched, the
                // release below would hit a frame already released.
                frame = nullptr;
                const NvResult result = video->GetNextFrame(nullptr, 0, nullptr, &frame);
                // The frame is released before the status is tested, so one handed out along with
                // an error does not leak.
                if (frame)
                    frame->Release();
                // Only negative results stop the loop; a non-negative status without a frame goes
                // on to the next request, up to eight in all.
                if (result < 0)
                    break;
            }
        }
        video->Release();
    }
    if (videoFactory)
        videoFactory->Release();

    INvAudioFileReaderFactory* audioFactory = nullptr;
    NvCreateWebAudioReaderFactory(s.manager.get(), &audioFactory);
    INvAudioFileReader* audio = nullptr;
    if (audioFactory && audioFactory->CreateReader(s.audioPlaylist, nullptr, -1, &audio) == NV_NOERROR) {
        if (audio->Seek(500000, 0) == NV_NOERROR) {
            for (int i = 0; i < 8; ++i) {
                INvAudioSamples* samples = nullptr;
                const NvResult result = audio->ReadSamples(&samples, 1);
                // Same order as for video: release whatever came back, then look at the status.
                if (samples)
                    samples->Release();
                if (result < 0)
                    break;
            }
        }
        audio->Release();
    }
    if (audioFactory)
        audioFactory->Release();
    return 0;
}
