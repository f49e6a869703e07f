// Package metadata and resource files: the shared rules (versions, aspect ratios, translations,
// ids), each type's metadata reader with its checks, and the files a package names for a ratio,
// which must stay inside its folder and are read on the GUI thread only.

#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/assets/nv_asset_package_metadata.h"
#include "engine/assets/nv_asset_packages.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <functional>
#include <thread>

using namespace vantrel::test;

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// A package object of the type over a folder holding the given files, with its metadata read.
struct SLoaded
{
    std::unique_ptr<CNvAssetPackage> package;
    int32_t result = -1;
    QString folder;
};

SLoaded Load(int type, const QString& id, const ArchiveEntries& files)
{
    SLoaded out;
    out.folder = MakeTempDir(QStringLiteral("meta")) + QLatin1Char('/') + id;
    QDir().mkpath(out.folder);
    for (auto it = files.begin(); it != files.end(); ++it)
        WriteFile(out.folder + QLatin1Char('/') + it.key(), it.value());
    out.package.reset(NvCreateAssetPackageByType(type, 2, QUuid::fromString(id), id));
    out.result = out.package->LoadMetadata(out.folder);
    out.package->SetInstallFolder(out.folder);
    return out;
}

QByteArray Json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

} // namespace

TEST(PackageMetadataRules, SupportedAspectRatios)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"", 1}, {"16v9|9v16", 5}, {"16v9||9v16", 5}, {"16V9", 0}, {"bogus", 0}, {"2d39v1|9v21", 128 | 1024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvParseSupportedAspectRatios(QString::fromLatin1(c.first)), c.second) << c.first;
}

TEST(PackageMetadataRules, NearestSupportedAspectRatioAndSuffix)
{
    struct SCase
    {
        int32_t supported, requested, expected;
        const char* suffix;
    };
    const SCase cases[] = {
        {1, 4, 1, ""},          {1 | 2, 4, 2, "1v1"},  {32 | 128, 512, 128, "2d39v1"}, {1, 3, 3, ""},
        {0, 4, 1, ""},          {4, 1, 4, "9v16"},     {1 | 4, 4, 4, "9v16"},           {1024, 64, 1024, "9v21"},
    };
    for (const SCase& c : cases) {
        const int32_t flag = NvNearestSupportedAspectRatio(c.supported, c.requested);
        EXPECT_EQ(flag, c.expected) << c.supported << " asked " << c.requested;
        EXPECT_EQ(NvAspectRatioSuffix(flag), QString::fromLatin1(c.suffix));
    }
}

TEST(PackageMetadataRules, MinimumEngineVersion)
{
    const std::pair<const char*, bool> cases[] = {
        {"3.0.2", true}, {"2.9.30", true}, {"3.0.3", false}, {"3.1.0", false}, {"4.0.0", false},
        {"3.0", true},   {"", true},       {"1.x.0", true},  {"1.-2.0", true}, {"0.0.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvCheckMinSdkVersion(QString::fromLatin1(c.first)), c.second) << c.first;
}

TEST(PackageMetadataRules, PackageIdFromPath)
{
    const QString id = QStringLiteral("4F2C1B7A-0C3D-4E5F-8A9B-1C2D3E4F5A6B");
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/a/{4f2c1b7a-0c3d-4e5f-8a9b-1c2d3e4f5a6b}.videofx"), id},
        {QStringLiteral("/a/4F2C1B7A-0C3D-4E5F-8A9B-1C2D3E4F5A6B.1.lic"), id},
        {QStringLiteral("c:\\x\\4f2c1b7a-0c3d-4e5f-8a9b-1c2d3e4f5a6b.captionstyle"), id},
        {QStringLiteral("4F2C1B7A-0C3D-4E5F-8A9B-1C2D3E4F5A6B.videofx"), QString()},
        {QStringLiteral("/a/sticker.animatedsticker"), QString()},
        {QStringLiteral("/a/.videofx"), QString()},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CNvAssetPackageManagerImpl::GetPackageIdFromPath(c.first), c.second) << c.first.toStdString();
    EXPECT_EQ(NvAssetPackageTypeName(13), QStringLiteral("template"));
    EXPECT_EQ(NvAssetPackageTypeName(20), QStringLiteral("unknown"));
    EXPECT_EQ(NvAssetPackageTypeName(-1), QStringLiteral("unknown"));
}

TEST(PackageMetadataRules, FactoryCodes)
{
    for (int type = -2; type < 22; ++type) {
        std::unique_ptr<CNvAssetPackage> package(NvCreateAssetPackageByType(type, 1, QUuid::createUuid(), "x"));
        if (type < 0 || type > 19) {
            EXPECT_EQ(package, nullptr);
            continue;
        }
        ASSERT_NE(package, nullptr);
        EXPECT_EQ(package->GetType(), type);
        EXPECT_EQ(package->GetVersion(), 0);
        EXPECT_EQ(package->GetSupportedAspectRatios(), 0);
        EXPECT_TRUE(package->GetInstallFolder().isEmpty());
    }
    std::unique_ptr<CNvAssetPackage> in(NvCreateAssetPackageByType(11, 1, QUuid::createUuid(), "x"));
    std::unique_ptr<CNvAssetPackage> out(NvCreateAssetPackageByType(12, 1, QUuid::createUuid(), "x"));
    ASSERT_TRUE(in && out);
    const CNvAssetPackage& a = *in;
    const CNvAssetPackage& b = *out;
    EXPECT_EQ(typeid(a), typeid(b));
}

class Translations : public ::testing::TestWithParam<const char*>
{
};

TEST_P(Translations, FirstEntryOfTheLanguageWins)
{
    const QString language = QString::fromLatin1(GetParam());
    const QString other = language == QLatin1String("zh_CN") ? QStringLiteral("en_US") : QStringLiteral("zh_CN");
    auto entry = [](const QString& lang, const char* from, const char* to) {
        QJsonObject o;
        o.insert(QStringLiteral("targetLanguage"), lang);
        o.insert(QStringLiteral("originalText"), QString::fromUtf8(from));
        o.insert(QStringLiteral("targetText"), QString::fromUtf8(to));
        return o;
    };
    const QJsonArray array{entry(language, "Hello", "first"), entry(language, "Hello", "second"),
                           entry(language, "Empty", ""), entry(other, "Other", "x"),
                           entry(language, "字幕", "caption text")};
    CNvHash<CNvString, CNvString> table;
    table.insert(QStringLiteral("stale"), QStringLiteral("gone"));
    NvLoadJsonTranslations(array, &table, language);
    EXPECT_EQ(table.size(), 2);
    EXPECT_EQ(table.value(QStringLiteral("Hello")), QStringLiteral("first"));
    EXPECT_EQ(table.value(QString::fromUtf8("字幕")), QStringLiteral("caption text"));

    const QString xml = QStringLiteral("<translation><entry targetLanguage=\"%1\" originalText=\"A\" targetText=\"a1\"/>"
                                       "<skip><entry targetLanguage=\"%1\" originalText=\"B\" targetText=\"b\"/></skip>"
                                       "<entry targetLanguage=\"%1\" originalText=\"A\" targetText=\"a2\"/>"
                                       "<entry targetLanguage=\"%2\" originalText=\"C\" targetText=\"c\"/></translation>")
                            .arg(language, other);
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    NvLoadXmlTranslations(&reader, &table, language);
    EXPECT_EQ(table.size(), 1);
    EXPECT_EQ(table.value(QStringLiteral("A")), QStringLiteral("a1"));
}

INSTANTIATE_TEST_SUITE_P(Languages, Translations, ::testing::Values("zh_CN", "en_US"));

TEST(PackageMetadata, InfoJsonReaderCases)
{
    const QString id = NewPackageId();
    auto info = [&](QJsonObject extra) {
        if (!extra.contains(QStringLiteral("uuid")))
            extra.insert(QStringLiteral("uuid"), id);
        return ArchiveEntries{{QStringLiteral("info.json"), Json(extra)}};
    };
    auto captions = [](std::initializer_list<const char*> names) {
        QJsonArray array;
        for (const char* name : names) {
            QJsonObject o;
            o.insert(QStringLiteral("captionStyleFileBaseName"), QString::fromLatin1(name));
            o.insert(QStringLiteral("placeholderText"), QStringLiteral("Title"));
            o.insert(QStringLiteral("renderOrder"), 4);
            array.append(o);
        }
        return array;
    };
    using Check = std::function<void(CNvAssetPackage*)>;
    struct SCase
    {
        const char* name;
        int type;
        ArchiveEntries files;
        int32_t expected;
        Check check;
    };
    const QString braced = QStringLiteral("{") + id.toLower() + QStringLiteral("}");
    const SCase cases[] = {
        {"uuid braced lower case", 0, info({{"uuid", braced}}), 0, nullptr},
        {"uuid of another package", 0, info({{"uuid", NewPackageId()}}), 10, nullptr},
        {"uuid missing", 3, {{QStringLiteral("info.json"), "{}"}}, 7, nullptr},
        {"malformed file", 3, {{QStringLiteral("info.json"), "{ not json"}}, 7, nullptr},
        {"no metadata file", 0, {}, 8, nullptr},
        {"engine too old", 3, info({{"minSdkVersion", "3.0.3"}}), 11, nullptr},
        {"version as text", 3, info({{"version", "3"}}), 0, [](CNvAssetPackage* p) { EXPECT_EQ(p->GetVersion(), 0); }},
        {"version 2.5", 3, info({{"version", 2.5}}), 0, [](CNvAssetPackage* p) { EXPECT_EQ(p->GetVersion(), 0); }},
        {"version 3", 3, info({{"version", 3}}), 0, [](CNvAssetPackage* p) { EXPECT_EQ(p->GetVersion(), 3); }},
        {"no aspect ratios", 3, info({}), 0, [](CNvAssetPackage* p) { EXPECT_EQ(p->GetSupportedAspectRatios(), 1); }},
        {"isCustom as text", 3, info({{"isCustom", "true"}}), 0,
         [](CNvAssetPackage* p) { EXPECT_FALSE(static_cast<CNvAnimatedStickerAssetPackageImpl*>(p)->IsCustom()); }},
        {"isCustom null", 3, info({{"isCustom", QJsonValue::Null}}), 0,
         [](CNvAssetPackage* p) { EXPECT_FALSE(static_cast<CNvAnimatedStickerAssetPackageImpl*>(p)->IsCustom()); }},
        {"isCustom true", 3, info({{"isCustom", true}}), 0,
         [](CNvAssetPackage* p) { EXPECT_TRUE(static_cast<CNvAnimatedStickerAssetPackageImpl*>(p)->IsCustom()); }},
        {"refDuration 0", 10, info({{"refDuration", 0}}), 0,
         [](CNvAssetPackage* p) { EXPECT_EQ(static_cast<CNvCaptionAnimationAssetPackage*>(p)->GetRefDuration(), 1); }},
        {"refDuration -5", 17, info({{"refDuration", -5}}), 0,
         [](CNvAssetPackage* p) {
             EXPECT_EQ(static_cast<CNvAnimatedStickerInOutAnimationAssetPackage*>(p)->GetRefDuration(), 1);
         }},
        {"refDuration 0.4", 11, info({{"refDuration", 0.4}}), 0,
         [](CNvAssetPackage* p) {
             EXPECT_EQ(static_cast<CNvCaptionInOutAnimationAssetPackage*>(p)->GetRefDuration(), 1);
         }},
        {"refDuration 1500.7", 16, info({{"refDuration", 1500.7}}), 0,
         [](CNvAssetPackage* p) {
             EXPECT_EQ(static_cast<CNvAnimatedStickerAnimationAssetPackage*>(p)->GetRefDuration(), 1500);
         }},
        {"refDuration 1e12", 16, info({{"refDuration", 1e12}}), 0,
         [](CNvAssetPackage* p) {
             EXPECT_EQ(static_cast<CNvAnimatedStickerAnimationAssetPackage*>(p)->GetRefDuration(), 2147483647);
         }},
        {"refDuration missing", 12, info({}), 0,
         [](CNvAssetPackage* p) {
             EXPECT_EQ(static_cast<CNvCaptionInOutAnimationAssetPackage*>(p)->GetRefDuration(), 1000);
         }},
        {"font size", 9, info({{"fontSize", 40.5}}), 0,
         [](CNvAssetPackage* p) { EXPECT_FLOAT_EQ(static_cast<CNvCaptionRendererAssetPackage*>(p)->GetFontSize(), 40.5f); }},
        {"particle effect", 0, info({{"effectType", "PARTICLE"}, {"noBackground", true}}), 0,
         [](CNvAssetPackage* p) {
             auto* fx = static_cast<CNvVideoFxAssetPackageImpl*>(p);
             EXPECT_TRUE(fx->IsParticleSystem());
             EXPECT_EQ(fx->GetEffectKind(), QStringLiteral("Particle System"));
             EXPECT_TRUE(fx->HasNoBackground());
         }},
        {"plain effect", 0, info({{"effectDesc", QJsonObject{{"a", 1}}}}), 0,
         [](CNvAssetPackage* p) {
             auto* fx = static_cast<CNvVideoFxAssetPackageImpl*>(p);
             EXPECT_FALSE(fx->IsParticleSystem());
             EXPECT_FALSE(fx->HasNoBackground()) << "a missing key reads as false";
             EXPECT_EQ(fx->GetEffectKind(), QStringLiteral("Storyboard"));
             EXPECT_TRUE(fx->GetEffectDescription().contains(QStringLiteral("\"a\": 1")));
         }},
        {"3D effect", 0, info({{"effectType", "Storyboard3D"}}), 0,
         [](CNvAssetPackage* p) {
             EXPECT_EQ(static_cast<CNvVideoFxAssetPackage*>(p)->GetEffectKind(), QStringLiteral("Storyboard 3D"));
         }},
        {"transition filters", 1, info({{"is3D", true}, {"filters", QJsonArray{"a", 3, "", "b"}}}), 0,
         [](CNvAssetPackage* p) {
             auto* t = static_cast<CNvVideoTransitionAssetPackage*>(p);
             EXPECT_TRUE(t->Is3D());
             EXPECT_EQ(t->GetFilterCount(), 2);
         }},
        {"compound caption without captions", 7, info({}), 10, nullptr},
        {"compound caption with empty captions", 7, info({{"captions", QJsonArray()}}), 10, nullptr},
        {"compound caption second base name empty", 7, info({{"captions", captions({"one", ""})}}), 10,
         [](CNvAssetPackage* p) { EXPECT_EQ(static_cast<CNvCompoundCaptionAssetPackage*>(p)->GetCaptionCount(), 1); }},
        {"compound caption", 7, info({{"captions", captions({"one", "two"})}, {"frameBounding", "x"}}), 0,
         [](CNvAssetPackage* p) {
             auto* c = static_cast<CNvCompoundCaptionAssetPackage*>(p);
             EXPECT_EQ(c->GetCaptionCount(), 2);
             EXPECT_EQ(c->GetPlaceholderText(1), QStringLiteral("Title"));
             EXPECT_EQ(c->GetRenderOrder(0), 4);
         }},
        {"caption style", 2,
         {{QStringLiteral("info.xml"), QStringLiteral("<captionStyleInfo uuid=\"%1\" version=\"7\"/>").arg(id).toUtf8()}}, 0,
         [](CNvAssetPackage* p) { EXPECT_EQ(p->GetVersion(), 7); }},
        {"caption style root of another name", 2,
         {{QStringLiteral("info.xml"), QStringLiteral("<other><captionStyleInfo uuid=\"%1\"/></other>").arg(id).toUtf8()}}, 7,
         nullptr},
        {"caption style without file", 2, {}, 7, nullptr},
        {"theme", 4,
         {{QStringLiteral("theme.xml"),
           QStringLiteral("<theme uuid=\"%1\" version=\"5\" supportedAspectRatio=\"9v16\"/>").arg(id).toUtf8()}},
         0,
         [](CNvAssetPackage* p) {
             EXPECT_EQ(p->GetVersion(), 5);
             EXPECT_EQ(p->GetSupportedAspectRatios(), 4);
         }},
        {"theme file without a theme element", 4, {{QStringLiteral("theme.xml"), "<other/>"}}, 7, nullptr},
        {"empty theme file", 4, {{QStringLiteral("theme.xml"), ""}}, 7, nullptr},
        {"theme of another package", 4,
         {{QStringLiteral("theme.xml"), QStringLiteral("<theme uuid=\"%1\"/>").arg(NewPackageId()).toUtf8()}}, 10, nullptr},
        {"ar scene presets", 6,
         info({{"beautyPreset", QJsonObject{{"amplitude", 0.8}, {"enabled", "yes"}}},
               {"shapeBeautificationPreset", QJsonObject{{"faceSizeWarp", 0.25}}}}),
         0,
         [](CNvAssetPackage* p) {
             auto* ar = static_cast<CNvARSceneAssetPackageImpl*>(p);
             ASSERT_NE(ar->GetBeautyPreset(), nullptr);
             EXPECT_FLOAT_EQ(ar->GetBeautyPreset()->amplitude, 0.8f);
             EXPECT_FALSE(ar->GetBeautyPreset()->enabled) << "a value of the wrong type keeps the start value";
             EXPECT_TRUE(ar->GetBeautyPreset()->defaultBeautyEnabled);
             ASSERT_NE(ar->GetShapePreset(), nullptr);
             EXPECT_FLOAT_EQ(ar->GetShapePreset()->warps[16], 0.25f);
         }},
        {"template default ratio", 13, info({{"defaultAspectRatio", "9v16"}}), 0,
         [](CNvAssetPackage* p) { EXPECT_EQ(static_cast<CNvTemplateAssetPackage*>(p)->GetDefaultAspectRatios(), 4); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SLoaded loaded = Load(c.type, id, c.files);
        EXPECT_EQ(loaded.result, c.expected);
        if (c.check)
            c.check(loaded.package.get());
    }
}

TEST(PackageResources, PathsForTheNearestRatio)
{
    const QString id = NewPackageId();
    auto fx = [&](const char* ratios) {
        QJsonObject o{{"supportedAspectRatio", ratios}};
        return Load(0, id, {{QStringLiteral("info.json"), MakeInfoJson(id, 1, o)}});
    };
    SLoaded only169 = fx("16v9");
    SLoaded both = fx("16v9|9v16");
    SLoaded only916 = fx("9v16");
    auto* a = static_cast<CNvVideoFxAssetPackage*>(only169.package.get());
    auto* b = static_cast<CNvVideoFxAssetPackage*>(both.package.get());
    auto* c = static_cast<CNvVideoFxAssetPackage*>(only916.package.get());
    EXPECT_EQ(a->GetFxFilePath(4), only169.folder + QStringLiteral("/fx.xml"));
    EXPECT_EQ(b->GetFxFilePath(4), both.folder + QStringLiteral("/fx9v16.xml"));
    EXPECT_EQ(c->GetFxFilePath(1), only916.folder + QStringLiteral("/fx9v16.xml"));

    SLoaded transition = Load(1, id, {{QStringLiteral("info.json"),
                                       MakeInfoJson(id, 1, QJsonObject{{"filters", QJsonArray{"f0", "f1", "../../x"}}})},
                                      {QStringLiteral("wipeoverlay.xml"), "<x/>"}});
    auto* t = static_cast<CNvVideoTransitionAssetPackage*>(transition.package.get());
    EXPECT_EQ(t->GetWipeOverlayFilePath(1), transition.folder + QStringLiteral("/wipeoverlay.xml"));
    EXPECT_TRUE(t->GetWipeOverlayFilePath(4).isEmpty() == false) << "16:9-only package answers with its 16:9 file";
    EXPECT_EQ(t->GetWipeMaskFilePath(1), transition.folder + QStringLiteral("/wipemask.xml"));
    EXPECT_EQ(t->GetFilterFilePath(0, 1), transition.folder + QStringLiteral("/f0.xml"));
    EXPECT_TRUE(t->GetFilterFilePath(3, 1).isEmpty());
    EXPECT_TRUE(t->GetFilterFilePath(-1, 1).isEmpty());
    EXPECT_TRUE(t->GetFilterFilePath(2, 1).isEmpty()) << "a filter name leading out of the folder is refused";
    SLoaded noOverlay = Load(1, id, {{QStringLiteral("info.json"), MakeInfoJson(id)}});
    EXPECT_TRUE(static_cast<CNvVideoTransitionAssetPackage*>(noOverlay.package.get())->GetWipeOverlayFilePath(1).isEmpty());

    QJsonArray items;
    items.append(QJsonObject{{"captionStyleFileBaseName", "item"}});
    items.append(QJsonObject{{"captionStyleFileBaseName", "/etc/passwd"}});
    SLoaded compound = Load(7, id, {{QStringLiteral("info.json"), MakeInfoJson(id, 1, QJsonObject{{"captions", items}})}});
    auto* cc = static_cast<CNvCompoundCaptionAssetPackage*>(compound.package.get());
    EXPECT_EQ(cc->GetCaptionStyleFilePath(0, 1), compound.folder + QStringLiteral("/item.xml"));
    EXPECT_TRUE(cc->GetCaptionStyleFilePath(1, 1).isEmpty());
    EXPECT_TRUE(cc->GetCaptionStyleFilePath(2, 1).isEmpty());
    EXPECT_TRUE(cc->GetPlaceholderText(-1).isEmpty());
    EXPECT_EQ(cc->GetRenderOrder(2), 0);

    for (const char* material : {"../outside.bin", "/abs/file.bin"}) {
        SLoaded avatar = Load(15, id, {{QStringLiteral("info.json"), MakeInfoJson(id, 1, QJsonObject{{"materialInfo", material}})}});
        EXPECT_TRUE(static_cast<CNvAvatarMaterialAssetPackage*>(avatar.package.get())->GetMaterialFilePath().isEmpty())
            << material;
    }
    SLoaded avatar = Load(15, id, {{QStringLiteral("info.json"), MakeInfoJson(id, 1, QJsonObject{{"materialInfo", "m/a.bin"}})}});
    EXPECT_EQ(static_cast<CNvAvatarMaterialAssetPackage*>(avatar.package.get())->GetMaterialFilePath(),
              avatar.folder + QStringLiteral("/m/a.bin"));
}

TEST(PackageResources, ReadersReturnTheFileTextOrNothing)
{
    const QString id = NewPackageId();
    const QByteArray chinese = QString::fromUtf8("<storyboard text=\"你好，世界\"/>").toUtf8();
    struct SCase
    {
        int type;
        const char* file;
        std::function<CNvString(CNvAssetPackage*)> read;
    };
    const SCase cases[] = {
        {2, "style.xml", [](CNvAssetPackage* p) { return static_cast<CNvCaptionStyleAssetPackage*>(p)->ReadStyleDescription(1); }},
        {3, "sticker.xml", [](CNvAssetPackage* p) { return static_cast<CNvAnimatedStickerAssetPackage*>(p)->ReadStickerDescription(1); }},
        {8, "context.xml", [](CNvAssetPackage* p) { return static_cast<CNvCaptionContextAssetPackage*>(p)->ReadContextDescription(1); }},
        {9, "renderer.xml", [](CNvAssetPackage* p) { return static_cast<CNvCaptionRendererAssetPackage*>(p)->ReadRendererDescription(1); }},
        {10, "animation.xml", [](CNvAssetPackage* p) { return static_cast<CNvCaptionAnimationAssetPackage*>(p)->ReadAnimationDescription(1); }},
        {11, "in-animation.xml", [](CNvAssetPackage* p) { return static_cast<CNvCaptionInOutAnimationAssetPackage*>(p)->ReadAnimationDescription(1); }},
        {12, "out-animation.xml", [](CNvAssetPackage* p) { return static_cast<CNvCaptionInOutAnimationAssetPackage*>(p)->ReadAnimationDescription(1); }},
        {16, "animation.xml", [](CNvAssetPackage* p) { return static_cast<CNvAnimatedStickerAnimationAssetPackage*>(p)->ReadAnimationDescription(1); }},
        {17, "in-animation.xml", [](CNvAssetPackage* p) { return static_cast<CNvAnimatedStickerInOutAnimationAssetPackage*>(p)->ReadAnimationDescription(1); }},
        {18, "out-animation.xml", [](CNvAssetPackage* p) { return static_cast<CNvAnimatedStickerInOutAnimationAssetPackage*>(p)->ReadAnimationDescription(1); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.file);
        ArchiveEntries files = MakeMinimalPackageFiles(c.type, id);
        files.remove(QStringLiteral("style.xml"));
        files.remove(QStringLiteral("sticker.xml"));
        files.remove(QStringLiteral("renderer.xml"));
        SLoaded missing = Load(c.type, id, files);
        ASSERT_EQ(missing.result, 0);
        EXPECT_TRUE(c.read(missing.package.get()).isEmpty());
        files.insert(QString::fromLatin1(c.file), chinese + QByteArray("\0tail", 5));
        SLoaded present = Load(c.type, id, files);
        EXPECT_EQ(c.read(present.package.get()), QString::fromUtf8(chinese));
        // Off the GUI thread the package answers nothing.
        CNvString offThread = QStringLiteral("unset");
        std::thread([&] { offThread = c.read(present.package.get()); }).join();
        EXPECT_TRUE(offThread.isEmpty());
    }
}
