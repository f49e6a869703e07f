// The custom-sticker template the editor ships: the package file packed at build time installs as
// an animated-sticker package, and its description reads as a sticker whose one picture track draws
// the sticker's own picture ("Ext Image1", the source ":$1") and takes the animations' splice.

#include "engine/assets/nv_asset_packages.h"
#include "engine/captions/nv_sticker_description.h"
#include "tests/engine/assets/assets_fixture.h"

#include <QXmlStreamReader>

using namespace vantrel::test;

namespace {

class StickerTemplateTest : public AssetsTest
{
};

TEST_F(StickerTemplateTest, TheShippedTemplateInstallsAndDrawsThePicture)
{
    const QString path = QStringLiteral(VANTREL_STICKER_TEMPLATE_FILE);
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    CNvString id;
    ASSERT_EQ(m_manager->InstallAssetPackage(path, 3, true, &id), 0);
    EXPECT_EQ(id, "4ED3175B-6DF6-476D-85BD-4CFB8AC32AAD");
    CNvAnimatedStickerAssetPackage* package = m_manager->GetAnimatedStickerAssetPackage(id);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->GetStatus(), 2);
    auto* impl = dynamic_cast<CNvAnimatedStickerAssetPackageImpl*>(package);
    ASSERT_NE(impl, nullptr);
    EXPECT_TRUE(impl->IsCustom());

    const CNvString description = package->ReadStickerDescription(1);
    SNvAnimatedStickerInfo info;
    ASSERT_TRUE(NvReadAnimatedStickerDescription(description, package->GetInstallFolder(), &info));
    EXPECT_FLOAT_EQ(info.sceneWidth, 1280.0f);
    EXPECT_FLOAT_EQ(info.width, 400.0f);
    EXPECT_GT(info.duration, 0);
    EXPECT_TRUE(info.audioFile.isEmpty());

    // Exactly one picture track, and it shows the sticker's own picture.
    QXmlStreamReader reader(description);
    QStringList sources;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("track"))
            sources << reader.attributes().value("source").toString();
    }
    ASSERT_FALSE(reader.hasError());
    EXPECT_EQ(sources, QStringList{":$1"});

    CNvString wrapped;
    EXPECT_TRUE(NvWrapStickerDescription(description, CNvString(), &wrapped));
}

} // namespace
