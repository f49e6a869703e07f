/*
 * Picks the video bit rate from the export options, or else in proportion to the picture area, and
 * gives the matching buffer size.
 */
#include "engine/output/nv_export_bitrate.h"

int64_t NvComputeExportVideoBitrate(uint32_t width, uint32_t height, const CNvFileWriterOptions& options)
{
    const auto explicitRate = options.constFind(QStringLiteral("video-bitrate"));
    if (explicitRate != options.constEnd()) {
        // An explicit 0 counts as not set and falls through to the size-based rate.
        const uint32_t rate = explicitRate->ToUInt();
        if (rate != 0)
            return rate;
    }

    const auto gradeIt = options.constFind(QStringLiteral("video-bitrate-grade"));
    const int32_t grade = gradeIt != options.constEnd() ? gradeIt->ToInt() : 2;
    const auto multiplierIt = options.constFind(QStringLiteral("video-bitrate-multiplier"));
    const float multiplier = multiplierIt != options.constEnd() ? multiplierIt->ToFloat() : 1.0f;

    double basis = 921600.0;
    double rate = 6000000.0;
    if (grade == 0) {
        basis = 414720.0;
        rate = 1000000.0;
    } else if (grade == 1) {
        basis = 414720.0;
        rate = 1500000.0;
    }
    // The pixel count is formed in 32 bits, where every export size fits.
    const uint32_t pixels = width * height;
    // For example 1920×1080 with default options: 2073600 / 921600 × 6000000 = 13500000 bits per
    // second.
    return int64_t(double(pixels) / basis * rate * double(multiplier));
}

int64_t NvExportVideoBufferBits(int64_t rate)
{
    return rate;
}
