// Feeds arbitrary bytes, as a media file, to the FFmpeg video and audio readers and to the key-frame
// index reader: every request must answer or fail cleanly, whatever the container and the streams
// hold. Seed it with small generated clips (any MP4, MKV or WAV made by the ffmpeg tool).
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/media/readers/nv_ffmpeg_audio_reader.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// Writes the input to one file per process, then reads that file through a video factory, an audio
// factory and the key-frame index call, in that order, and deletes it at the end. The file must be
// closed before the first reader opens it and must stay until the last has finished. A refusal
// just moves on to the next step; only a contradictory answer aborts.
class CFuzzContext : public CNvRefCountedObjBase
{
};

const QString& InputPath()
{
    // The process id keeps fuzzing processes that run side by side from overwriting each other's
    // input.
    static const QString path = QStringLiteral("/tmp/vantrel_reader_fuzz_%1.mp4").arg(::getpid());
    return path;
}

void ReadVideo(INvVideoFileReaderFactory* factory)
{
    INvVideoFileReader* reader = nullptr;
    if (factory->CreateReader(InputPath(), {}, nullptr, nullptr, &reader) != NV_NOERROR)
        return;
    SNvVideoReaderRequestOptions reverse;
    reverse.flags = NV_VIDEO_READER_REQUEST_REVERSE;
    // The order matters because one reader serves the whole list: a jump forward, two reverse
    // requests stepping down from 400000 to 360000, then a plain request further back, so state
    // kept for one direction meets the other.
    const struct
    {
        int64_t time;
        const SNvVideoReaderRequestOptions* options;
    } requests[] = {
        {0, nullptr}, {1000000, nullptr}, {400000, &reverse}, {360000, &reverse}, {200000, nullptr}};
    for (const auto& request : requests) {
        INvVideoFrame* frame = nullptr;
        const NvResult result = reader->GetFrameAtTime(request.time, 0, nullptr, 0, request.options, &frame);
        if ((result == NV_NOERROR) != (frame != nullptr))
            std::abort(); // a frame exactly when the request succeeds
        if (frame) {
            SNvVideoFramePlanes planes = {};
            frame->GetPlanes(&planes);
            frame->Release();
        }
    }
    if (reader->Seek(0, 0) == NV_NOERROR) {
        // At most eight frames, which bounds the run; any status but NV_NOERROR ends the loop, the
        // end of the stream included.
        for (int i = 0; i < 8; ++i) {
            INvVideoFrame* frame = nullptr;
            if (reader->GetNextFrame(nullptr, 0, nullptr, &frame) != NV_NOERROR)
                break;
            frame->Release();
        }
    }
    reader->Release();
}

void ReadAudio(INvAudioFileReaderFactory* factory)
{
    INvAudioFileReader* reader = nullptr;
    if (factory->CreateReader(InputPath(), nullptr, -1, &reader) != NV_NOERROR)
        return;
    for (int i = 0; i < 16; ++i) {
        INvAudioSamples* samples = nullptr;
        if (reader->ReadSamples(&samples, 0) != NV_NOERROR)
            break;
        if (samples->GetStreamTime() < 0)
            std::abort();
        samples->Release();
    }
    // The loop above may have stopped at the end or on an error, so this seeks from whatever state
    // is left. The result is ignored since either answer is acceptable.
    reader->Seek(100000, 0);
    reader->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    {
        // The inner scope closes the file, which flushes Qt's write buffer before a reader opens
        // the path.
        QFile file(InputPath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CFuzzContext* context = new CFuzzContext();
    INvVideoFileReaderFactory* videoFactory = nullptr;
    NvCreateFFmpegVideoReaderFactory(context, 0, nullptr, nullptr, &videoFactory);
    // Drops this function's own reference; from here the context lives only as long as something
    // else holds it.
    context->Release();
    if (videoFactory) {
        ReadVideo(videoFactory);
        videoFactory->Release();
    }
    INvAudioFileReaderFactory* audioFactory = nullptr;
    if (NvCreateFFmpegAudioReaderFactory(nullptr, &audioFactory) == NV_NOERROR) {
        ReadAudio(audioFactory);
        audioFactory->Release();
    }
    INvAVFileExtraInfo* info = nullptr;
    // The info is released only after a successful call, through its own release function rather
    // than a Release method.
    if (NvGetAVFileExtraInfo(InputPath(), true, &info)) {
        int64_t previous = 0, next = 0;
        info->GetKeyframesAround(500000, &previous, &next);
        NvReleaseAVFileExtraInfo(&info);
    }
    QFile::remove(InputPath());
    return 0;
}
