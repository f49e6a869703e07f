// Feeds arbitrary bytes to the decoder of the video files embedded in "MP4 " frame sequences: it must
// open or refuse the bytes cleanly (and never open anything else they name), and answer every frame
// request, in playing order, repeated, backwards and far ahead, or fail without crashing. The first
// byte chooses the colour or the alpha decoder. Seed it with small generated MP4 files (H.264 4:2:0,
// a gray FFV1 MOV, an MKV).
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/caf/nv_caf_video_decoder.h"
#include "engine/media/frames/nv_video_frame.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (av_log_set_level(AV_LOG_QUIET), NvSetLogLevel(0), true);
    (void)quiet;
    if (size < 2)
        return 0;
    static const QString path = QStringLiteral("/tmp/vantrel_caf_payload_fuzz_%1.mp4").arg(::getpid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        // A region that starts inside the file, as in a sequence file.
        file.write("padding!", 8);
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    const auto kind =
        (data[0] & 1) ? CNvCafVideoDecoder::NV_CAF_STREAM_ALPHA : CNvCafVideoDecoder::NV_CAF_STREAM_COLOUR;
    const int64_t end = 8 + int64_t(size - 1);
    (void)NvGetCafVideoFrameCount(path, 8, end);
    std::unique_ptr<CNvCafVideoDecoder> decoder = CNvCafVideoDecoder::Create(path, kind, {25, 1}, 8, end);
    if (decoder) {
        for (int32_t index : {0, 1, 2, 2, 1, 7, 3, 40, 0, -1, 1000000}) {
            CNvComPtr<INvVideoFrame> frame;
            decoder->ReadFrame(index, frame.ReleaseAndGetAddressOf());
            if (!frame)
                continue;
            SNvVideoFramePlanes planes = {};
            if (frame->GetPlanes(&planes) != NV_NOERROR || !planes.planes[0])
                std::abort(); // a frame handed out has pixels
            if (kind == CNvCafVideoDecoder::NV_CAF_STREAM_ALPHA && frame->GetPixelFormat() != NV_PIXFMT_GRAY8)
                std::abort();
        }
    }
    QFile::remove(path);
    return 0;
}
