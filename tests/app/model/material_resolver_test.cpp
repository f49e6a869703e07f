// What a material's path or id makes, seen from every operation that takes one: a clip's effect (and
// its raw effect), a timeline effect, a transition at a cut, and the package install's answer. One
// table of ids (catalogue built-ins, with and without settings, installed package ids, package files,
// unknown and malformed ids, empty) against what each operation then puts in the project.

#include "app/model/jn_material_path.h"
#include "tests/app/model/model_invariants.h"
#include "tests/app/model/model_test_fixture.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/test_environment.h"

#include <optional>

namespace vantrel::test {
namespace {

[[maybe_unused]] const bool kEnvironment = (RegisterManagerEnvironment(), true);

constexpr int32_t kVideoFxType = 0;
constexpr int32_t kTransitionType = 1;
const QString kStanding = QStringLiteral("Dip To Black");

// What the transition operation leaves at the cut, which holds kStanding before it.
enum class ECut
{
    Kept,    // refused: the cut's transition is untouched
    Made,    // the cut's transition is replaced
    Cleared, // the cut is left without a transition, and nothing is answered
};

struct SEffect
{
    QString name; // the name or package id the effect is made with
    int kind;     // 0 built in, 1 packaged
    QList<QPair<const char*, double>> settings;
};

struct STransition
{
    ECut cut;
    QString name = {};
    int32_t packaged = 0;
};

struct SCase
{
    const char* what;
    QString id;
    // Clip, raw clip and timeline effects: made as this, or refused (nullopt). Not tried when the
    // row is a transition's alone.
    std::optional<SEffect> effect;
    bool triesEffects;
    // The transition operation at cut 0: not tried when the row is an effect's alone.
    std::optional<STransition> transition;
    int32_t assetType;
    QString installed; // the package install's answer for the path
};

class MaterialResolverTest : public ModelTest
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        // The engine manager's context is the one the model runs on (packages are installed in it).
        manager = CJNEngineManager::getInstance();
        ASSERT_NE(manager->streamingContext(), nullptr);
        ModelTest::SetUp();
        ASSERT_EQ(context, manager->streamingContext());
    }

    QString InstalledPackage(int32_t type, const char* suffix, QString* file)
    {
        const QString id = NewPackageId();
        *file = WritePackageFile(MakeTempDir(QStringLiteral("resolver-pkg")), id, type,
                                 MakeMinimalPackageFiles(type, id), 2, QString::fromLatin1(suffix));
        return id;
    }

    void CheckEffects(const SCase& c, CJNVideoClip* clip)
    {
        const int32_t fxBefore = clip->getFxCount();
        const int32_t rawBefore = clip->getRawFxCount();
        QVector<CJNTimelineFilter*> filters;
        timeline->getTimelineFilters(filters);
        const int filtersBefore = filters.size();

        CJNVideoClipFilter* fx = clip->appendPackagedFx(c.id);
        CJNVideoClipFilter* raw = clip->appendRawPackagedFx(c.id);
        CJNTimelineFilter* onTimeline = timeline->addPackagedTimelineVideoFx(0, kSecond, c.id);
        timeline->getTimelineFilters(filters);
        const int made = c.effect ? 1 : 0;
        EXPECT_EQ(clip->getFxCount(), fxBefore + made);
        EXPECT_EQ(clip->getRawFxCount(), rawBefore + made);
        EXPECT_EQ(filters.size(), filtersBefore + made);
        if (!c.effect) {
            EXPECT_EQ(fx, nullptr);
            EXPECT_EQ(raw, nullptr);
            EXPECT_EQ(onTimeline, nullptr);
            return;
        }
        ASSERT_TRUE(fx && raw && onTimeline);
        EXPECT_EQ(clip->getFxByIndex(fxBefore), fx);
        EXPECT_EQ(clip->getRawFxByIndex(rawBefore), raw);
        EXPECT_EQ(filters.last(), onTimeline);
        for (CJNFilter* f : {static_cast<CJNFilter*>(fx), static_cast<CJNFilter*>(raw),
                             static_cast<CJNFilter*>(onTimeline)}) {
            EXPECT_EQ(f->getName(), c.effect->name);
            for (const auto& setting : c.effect->settings)
                EXPECT_DOUBLE_EQ(f->getFloatParam(setting.first), setting.second) << setting.first;
        }
        EXPECT_EQ(fx->getEffectKind(), c.effect->kind);
        EXPECT_EQ(raw->getEffectKind(), c.effect->kind);
        EXPECT_EQ(onTimeline->getEffectKind(), c.effect->kind);
    }

    void CheckTransition(const STransition& expected, const QString& id)
    {
        ASSERT_NE(Main()->setBuiltinTransition(0, kStanding), nullptr);
        CJNVideoTransition* made = Main()->setPackagedTransition(0, id);
        CJNTransition* atCut = Main()->getTransitionByIndex(0);
        switch (expected.cut) {
        case ECut::Kept:
            EXPECT_EQ(made, nullptr);
            ASSERT_NE(atCut, nullptr);
            EXPECT_EQ(atCut->getName(), kStanding);
            break;
        case ECut::Cleared:
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(atCut, nullptr);
            break;
        case ECut::Made:
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(atCut, made);
            EXPECT_EQ(made->getName(), expected.name);
            EXPECT_EQ(made->getCreationName(), expected.name);
            EXPECT_EQ(made->getPackaged(), expected.packaged);
            break;
        }
    }

    CJNEngineManager* manager = nullptr;
};

TEST_F(MaterialResolverTest, EveryOperationMakesWhatTheMaterialNames)
{
    AppendVideoClips(Main(), 2);
    auto* clip = qobject_cast<CJNVideoClip*>(Main()->getClipByIndex(0));
    ASSERT_NE(clip, nullptr);

    QString fxFile, transitionFile;
    const QString fxId = InstalledPackage(kVideoFxType, ".videofx", &fxFile);
    const QString transitionId = InstalledPackage(kTransitionType, ".videotransition", &transitionFile);
    ASSERT_EQ(manager->installAssetPackage(fxFile, kVideoFxType), fxId);
    ASSERT_EQ(manager->installAssetPackage(transitionFile, kTransitionType), transitionId);
    // Files of packages not installed yet: only the install takes a file.
    QString newFxFile, newTransitionFile;
    const QString newFxId = InstalledPackage(kVideoFxType, ".videofx", &newFxFile);
    const QString newTransitionId = InstalledPackage(kTransitionType, ".videotransition", &newTransitionFile);

    const QString keyer = JNBuiltinMaterialPath("Master Keyer", {{"Aperture", "45.5"}});
    const QString fadeWithSettings = JNBuiltinMaterialPath("Fade", {{"Aperture", "45.5"}});
    const STransition kept{ECut::Kept};
    const STransition cleared{ECut::Cleared};

    const SCase cases[] = {
        {"catalogue built-in effect", "builtin:Sage", SEffect{"Sage", 0, {}}, true, std::nullopt,
         kVideoFxType, "builtin:Sage"},
        // Settings are written into each new effect; the install answers the path whole.
        {"built-in effect with settings", keyer, SEffect{"Master Keyer", 0, {{"Aperture", 45.5}}}, true,
         std::nullopt, kVideoFxType, keyer},
        {"catalogue built-in transition", "builtin:Fade", std::nullopt, false,
         STransition{ECut::Made, "Fade", 0}, kTransitionType, "builtin:Fade"},
        // A transition has no settings: it is made by its name alone.
        {"built-in transition with settings", fadeWithSettings, std::nullopt, false,
         STransition{ECut::Made, "Fade", 0}, kTransitionType, fadeWithSettings},
        {"installed effect package id", fxId, SEffect{fxId, 1, {}}, true, kept, kVideoFxType, QString()},
        {"installed transition package id", transitionId, std::nullopt, true,
         STransition{ECut::Made, transitionId, 1}, kTransitionType, QString()},
        {"effect package file", newFxFile, std::nullopt, true, kept, kVideoFxType, newFxId},
        {"transition package file", newTransitionFile, std::nullopt, true, kept, kTransitionType,
         newTransitionId},
        {"unknown package id", "NOT-INSTALLED", std::nullopt, true, kept, kVideoFxType, QString()},
        // Built in needs no install, so the install answers it; the engine then refuses the name.
        {"unknown built-in name", "builtin:No Such Effect", std::nullopt, true, kept, kVideoFxType,
         "builtin:No Such Effect"},
        {"built-in prefix alone", "builtin:", std::nullopt, true, kept, kVideoFxType, QString()},
        // Settings without a name name nothing: refused everywhere, the cut's transition kept.
        {"built-in settings without a name", "builtin:?Aperture=45.5", std::nullopt, true, kept, kVideoFxType,
         QString()},
        // Only a transition reads an empty id: the cut is left without one.
        {"empty id", QString(), std::nullopt, true, cleared, kVideoFxType, QString()},
        // Only a transition reads "theme" (the applied theme's, none here): effects refuse it.
        {"theme transition without a theme", "theme", std::nullopt, true, cleared, kTransitionType,
         QString()},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ": " << c.id.toStdString());
        if (c.triesEffects)
            CheckEffects(c, clip);
        if (c.transition)
            CheckTransition(*c.transition, c.id);
        EXPECT_EQ(manager->installAssetPackage(c.id, c.assetType), c.installed);
        ExpectWrappersMatchEngine(*timeline);
    }
}

} // namespace
} // namespace vantrel::test
