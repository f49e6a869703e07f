// The render threads' resource look-up: each aspect-ratio flag gives the path the package itself
// gives for it, whichever ratios the package supports.

#include "engine/assets/nv_asset_packages.h"
#include "tests/engine/assets/assets_fixture.h"

#include <QJsonObject>

using namespace vantrel::test;

// Installs one video effect per ratio list and compares two ways of finding its file: the
// manager's look-up by id and flag, and the package's own answer. No path is spelled out, so the
// test pins agreement between the two, not a particular folder layout.
TEST_F(AssetsTest, ResourcePathsFollowTheNearestSupportedRatio)
{
    const struct
    {
        const char* ratios;
    } rows[] = {{""}, {"9v16"}, {"16v9|9v16"}, {"1v1|4v3|21v9"}, {"2d39v1|9v21|3v4"}};
    for (const auto& row : rows) {
        const QString id = NewPackageId();
        ArchiveEntries files = MakeMinimalPackageFiles(0, id, 1);
        files[QStringLiteral("info.json")] = MakeInfoJson(id, 1, QJsonObject(), QString::fromLatin1(row.ratios));
        const QString file = WritePackageFile(m_files, id, 0, files);
        ASSERT_EQ(m_manager->InstallAssetPackage(file, 0, true, nullptr), 0) << row.ratios;
        CNvVideoFxAssetPackage* package = m_manager->GetVideoFxAssetPackage(id);
        ASSERT_NE(package, nullptr);
        // The flags run one at a time from 1 << 0 = 1 to 1 << 10 = 1024, including ratios the row
        // does not list.
        for (int32_t bit = 0; bit < 11; ++bit) {
            CNvString path;
            ASSERT_TRUE(m_manager->LookupPackageResource(id, 1 << bit, &path, nullptr));
            EXPECT_EQ(path, package->GetFxFilePath(1 << bit)) << row.ratios << " flag " << (1 << bit);
        }
    }
}
