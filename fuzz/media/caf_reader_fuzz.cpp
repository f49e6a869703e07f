// Feeds arbitrary bytes to the frame-sequence (CAF) reader as a file and its ".json" companion:
// header, frame table, items and companion must each be accepted or refused cleanly, and every frame
// request must answer or fail without reading outside the file. The first two bytes give the
// companion's length (little-endian), the companion follows, the rest is the CAF file. Seed it with
// small generated sequences (a header, a table and PNG or JPEG items; "MP4 " with a short video).
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "engine/media/frames/nv_video_frame.h"
#include "fuzz/qt_json_leak_unwind.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// The toolkit's image plug-ins report every broken item on Qt's warning channel.
void IgnoreQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

const QString& InputPath()
{
    static const QString path = QStringLiteral("/tmp/vantrel_caf_reader_fuzz_%1.caf").arg(::getpid());
    return path;
}

bool WriteFile(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet =
        (av_log_set_level(AV_LOG_QUIET), NvSetLogLevel(0), qInstallMessageHandler(IgnoreQtMessages), true);
    (void)quiet;
    if (size < 2)
        return 0;
    const size_t companionSize = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    const QString companionPath = InputPath() + QStringLiteral(".json");
    QFile::remove(companionPath);
    if (companionSize > 0 && !WriteFile(companionPath, data + 2, companionSize))
        return 0;
    if (!WriteFile(InputPath(), data + 2 + companionSize, size - 2 - companionSize))
        return 0;

    {
        CNvCafReader reader(InputPath());
        const uint32_t count = reader.GetFrameCount();
        const SNvCafRepeatPattern* pattern = reader.GetRepeatPattern();
        if (pattern && !NvIsCafRepeatPatternUsable(*pattern))
            std::abort(); // a pattern handed out can always be played
        const SNvRational rate = reader.GetFrameRate();
        if (reader.IsOpen() &&
            (rate.num <= 0 || rate.den <= 0 || reader.GetWidth() == 0 || reader.GetHeight() == 0))
            std::abort();
        for (int32_t mode = -1; mode <= 4; ++mode) {
            for (int64_t time : {int64_t(0), int64_t(39801), int64_t(1000000), int64_t(123456789)}) {
                const uint32_t index = NvGetCafFrameIndex(rate, count, time, mode, pattern);
                if (index != NV_CAF_NO_FRAME && index >= count)
                    std::abort(); // an index is always inside the sequence
            }
        }
        const uint32_t indices[] = {0, 1, count > 0 ? count - 1 : 0, 0, 2, 0xFFFFFFFFu};
        for (uint32_t index : indices) {
            const QImage image = reader.ReadFrameImage(index);
            (void)image;
            CNvComPtr<INvVideoFrame> colour;
            CNvComPtr<INvVideoFrame> alpha;
            reader.ReadFrame(index, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
            if (colour) {
                SNvVideoFramePlanes planes = {};
                colour->GetPlanes(&planes);
            }
            if (colour && alpha)
                (void)CNvCafReader::ComposeFrameImage(colour.Get(), alpha.Get());
        }
    }
    QFile::remove(InputPath());
    QFile::remove(companionPath);
    return 0;
}
