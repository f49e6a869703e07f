// Package files arrive from downloads. Feeds arbitrary bytes, as a package file, to the reader that
// restores its archive, checking that it answers one of its codes, never writes more than the file
// holds and, on success, hands the archive to the archive check the installer runs next.

#include "engine/assets/nv_asset_package_file.h"
#include "engine/assets/nv_asset_package_manager_worker.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/input.videofx");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const int32_t type = size > 12 ? int32_t(data[12] % 21) : 0;
    QBuffer zip;
    zip.open(QIODevice::WriteOnly);
    const int32_t result = NvCopyAssetPackagePayload(path, type, &zip);
    if (result != 0 && result != 7 && result != 8 && result != 13 && result != 14)
        std::abort();
    if (zip.size() > qint64(size))
        std::abort();
    if (result == 0) {
        const QString zipPath = dir.path() + QStringLiteral("/restored.zip");
        QFile out(zipPath);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.write(zip.data());
            out.close();
            const int32_t checked = NvCheckPackageArchive(zipPath, 1 << 20, dir.path());
            if (checked != 0 && checked != 6 && checked != 7)
                std::abort();
        }
    }
    return 0;
}
