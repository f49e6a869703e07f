// Feeds arbitrary text to the web AV playlist loader, in full and header-only, and checks the
// invariants every accepted playlist keeps.
#include "engine/media/web/nv_web_av_file_info.h"

#include "engine/foundation/nv_log.h"

#include <QBuffer>
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NvSetLogLevel(0); // refusals are expected here: keep the output quiet
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray text(reinterpret_cast<const char*>(data), int(size));
    for (const bool headerOnly : {false, true}) {
        QBuffer buffer(&text);
        if (!buffer.open(QIODevice::ReadOnly | QIODevice::Text))
            return 0;
        const auto info = CNvWebAVFileInfo::LoadFromDevice(buffer, QStringLiteral("fuzz.m3u8"), headerOnly);
        if (!info)
            continue;
        if (!NvIsSafeWebAssetId(info->assetUuid) || !NvIsSafeWebSliceHost(info->host))
            std::abort();
        if (headerOnly && !info->slices.empty())
            std::abort();
        int64_t expectedStart = 0;
        for (size_t i = 0; i < info->slices.size(); ++i) {
            const CNvWebAVFileInfo::SSlice& slice = info->slices[i];
            if (slice.duration <= 0 || slice.start != expectedStart || !slice.url.startsWith(info->host))
                std::abort();
            // A suffix, when there is one, is a plain short extension.
            const CNvString suffix = NvGetWebSliceSuffix(slice.url);
            if (!suffix.isEmpty() && (suffix.size() > 9 || suffix.contains(QLatin1Char('/')) ||
                                      suffix.contains(QLatin1Char('\\'))))
                std::abort();
            if (info->FindSliceIndex(slice.start) != int32_t(i) ||
                info->FindSliceIndex(slice.start + slice.duration - 1) != int32_t(i))
                std::abort();
            expectedStart += slice.duration;
        }
        if (!info->slices.empty() && info->FindSliceIndex(expectedStart) != -1)
            std::abort();
    }
    return 0;
}
