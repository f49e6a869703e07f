// Package metadata files arrive inside downloaded archives. Feeds arbitrary bytes as info.json,
// info.xml and theme.xml to the metadata reader of every package type, checking that each answers
// one of its result codes and that a package that reads leaves sane values behind.

#include "engine/assets/nv_asset_packages.h"
#include "fuzz/qt_json_leak_unwind.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QUuid uuid = QUuid::fromString(QStringLiteral("{4f2c1b7a-0c3d-4e5f-8a9b-1c2d3e4f5a6b}"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    for (const char* name : {"/info.json", "/info.xml", "/theme.xml"}) {
        QFile file(dir.path() + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes);
    }
    for (int32_t type = 0; type < 20; ++type) {
        std::unique_ptr<CNvAssetPackage> package(NvCreateAssetPackageByType(type, 2, uuid, QStringLiteral("X")));
        const int32_t result = package->LoadMetadata(dir.path());
        if (result != 0 && result != 7 && result != 8 && result != 10 && result != 11)
            std::abort();
        if (result == 0 && (package->GetSupportedAspectRatios() & ~2047) != 0)
            std::abort();
    }
    return 0;
}
