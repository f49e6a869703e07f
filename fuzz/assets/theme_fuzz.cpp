// Theme files arrive inside downloaded packages. Feeds arbitrary bytes as theme.xml to the theme
// package's metadata reader and to the description reader (with a project context that knows no
// effect, so every entry is dropped), checking the answers and that named files stay inside the
// theme folder.

#include "engine/assets/nv_asset_packages.h"
#include "engine/assets/nv_theme_desc.h"
#include "engine/project/nv_proj_context.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static CNvProjContext context(nullptr);
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    {
        QFile file(dir.path() + QStringLiteral("/theme.xml"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes);
    }
    CNvThemeAssetPackageImpl package(2, QUuid::createUuid(), QStringLiteral("X"), nullptr);
    const int32_t result = package.ReadThemeMetadata(bytes);
    if (result != 0 && result != 7 && result != 10 && result != 11)
        std::abort();
    auto* desc = new CNvThemeDescImpl();
    if (desc->Load(dir.path(), 1, &context, package.Translations())) {
        for (const QString& music : desc->GetMusicFiles())
            if (!music.startsWith(dir.path() + QLatin1Char('/')))
                std::abort();
        const QString title = desc->GetTitleFilePath();
        if (!title.isEmpty() && !title.startsWith(dir.path() + QLatin1Char('/')))
            std::abort();
    }
    desc->Release();
    return 0;
}
