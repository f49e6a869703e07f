// Feeds arbitrary bytes, saved as a local ".mp4" (and as a region inside a larger file), to the
// media probe and checks the invariants of every accepted file. The probe is where every imported
// clip first meets the engine, so whatever FFmpeg's demuxers make of hostile input must end in a
// clean refusal or a sane record.
#include "engine/foundation/nv_log.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_custom_ffmpeg_io.h"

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

QString g_path;

void CheckRecord(const SNvAVFileInfo& info)
{
    if (info.videoStreamCount < 0 || info.videoStreamCount > 1 || info.audioStreamCount < 0 ||
        info.audioStreamCount > 8 || info.audioStreamsInFile < info.audioStreamCount ||
        info.audioStreamsInFile > 8 || info.duration <= 0)
        std::abort();
    if (info.videoStreamCount == 1) {
        const SNvVideoStreamInfo& v = info.videoStream;
        if (v.width <= 0 || v.height <= 0 || v.frameRate.num == 0 || v.frameRate.den == 0 ||
            v.displayRotation < 0 || v.displayRotation > 3 ||
            (v.bitDepth != 8 && v.bitDepth != 9 && v.bitDepth != 10) || v.hdrTransfer < 0 ||
            v.hdrTransfer > 2 || v.pixelAspectRatio.num <= 0 || v.pixelAspectRatio.den <= 0)
            std::abort();
    }
    for (int i = 0; i < info.audioStreamCount; ++i)
        if (info.audioStreams[i].sampleRate <= 0 || info.audioStreams[i].channelCount <= 0)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NvSetLogLevel(0); // refusals are expected: keep the output quiet
    av_log_set_level(AV_LOG_QUIET);
    g_path = QStringLiteral("/tmp/vantrel-probe-fuzz-%1.mp4").arg(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(g_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        // Twice, so that the second copy can be read as a region of the file.
        file.write(reinterpret_cast<const char*>(data), qint64(size));
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    SNvAVFileInfo info;
    CNvString error;
    if (NvGetAVFileInfo(g_path, &info, 0, size > 0 && (data[0] & 1) ? NV_PROBE_ALWAYS_FIND_STREAM_INFO : 0,
                        &error))
        CheckRecord(info);
    else if (error.isEmpty())
        std::abort(); // a refusal always says why

    if (size > 0) {
        auto io = NvCreateFileRegionFFMpegIO(g_path, int64_t(size), int64_t(2 * size), 4096);
        if (!io || io->Seek(0, AVSEEK_SIZE) != int64_t(size))
            std::abort();
        AVFormatContext* demuxer = avformat_alloc_context();
        if (io->AttachToFormatContext(demuxer)) {
            if (avformat_open_input(&demuxer, "", nullptr, nullptr) == 0) {
                SNvAVFileInfo region;
                if (NvGetAVFileInfoFFMpeg(demuxer, false, g_path, 0, true, true, &region, nullptr) == 0)
                    CheckRecord(region);
                avformat_close_input(&demuxer);
            }
        } else {
            avformat_free_context(demuxer);
        }
    }
    return 0;
}
