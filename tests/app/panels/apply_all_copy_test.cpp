// Apply to all through the edit panel host on a generated four-clip main track: the clip copy
// (transform, tagged filter and effect, packages resolved once and refusals leaving the targets'
// fx alone, targets without positioner skipped), the audio copy by the source's kind, and the
// transition copy clamped to each cut's own limit. Each makes one snapshot that undo takes back
// whole, and none changes its source.

#include "tests/app/panels/apply_all_fake_packages.h"
#include "tests/app/panels/panel_host_fixture.h"
#include "tests/app/persistence/draft_test_support.h"

#include "app/model/jn_engine_manager_drafts.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_transition.h"
#include "app/panels/jn_apply_to_all.h"
#include "tests/app/panels/pages_test_support.h"
#include "tests/support/capture_stderr.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace paneltest;
using namespace applyalltest;
using undotest::DumpClipSettings;

namespace {

using vantrel::test::kSecond;

// A clip's video fx as "name|TagFilter|TagFilterSrc|TagFilterUUid|TagEffect|TagEffectSrc|TagEffectUUid|
// intensity".
QStringList FxSummary(CJNVideoClip* clip)
{
    QStringList out;
    for (int32_t i = 0; i < clip->getFxCount(); ++i) {
        CJNFilter* fx = clip->getFxByIndex(i);
        QStringList parts{fx->getName()};
        for (const char* key : {"TagFilter", "TagFilterSrc", "TagFilterUUid", "TagEffect", "TagEffectSrc",
                                "TagEffectUUid"})
            parts << fx->getAttachment(QLatin1String(key));
        parts << QString::number(fx->getFilterIntensity(), 'f', 3);
        out << parts.join(QLatin1Char('|'));
    }
    return out;
}

CJNFilter* AddTagged(CJNVideoClip* clip, const QString& package, bool effect, const QString& name,
                     const QString& source, const QString& recordedId = QString())
{
    CJNFilter* fx = clip->appendPackagedFx(package);
    if (!fx)
        return nullptr;
    fx->setAttachment(QLatin1String(effect ? "TagEffect" : "TagFilter"), name);
    fx->setAttachment(QLatin1String(effect ? "TagEffectSrc" : "TagFilterSrc"), source);
    fx->setAttachment(QLatin1String(effect ? "TagEffectUUid" : "TagFilterUUid"),
                      recordedId.isEmpty() ? package : recordedId);
    return fx;
}

// The lines of `a` missing from `b` and the other way round, for readable failures.
std::string LineDiff(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('\n'));
    const QStringList right = b.split(QLatin1Char('\n'));
    QStringList out;
    for (const QString& line : left)
        if (!right.contains(line))
            out << QStringLiteral("- ") + line;
    for (const QString& line : right)
        if (!left.contains(line))
            out << QStringLiteral("+ ") + line;
    return out.join(QLatin1Char('\n')).toStdString();
}

// The dump with long decimals cut to six places: the project XML of an undo step gives floats back
// a unit off in their eighth place.
QString Stable(const QString& dump)
{
    static const QRegularExpression longDecimal(QStringLiteral("(-?\\d+\\.\\d{6})\\d{2,}"));
    QString out;
    int last = 0;
    QRegularExpressionMatchIterator it = longDecimal.globalMatch(dump);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += dump.midRef(last, match.capturedStart() - last);
        out += QString::number(match.captured(0).toDouble(), 'f', 6);
        last = match.capturedEnd();
    }
    out += dump.midRef(last);
    return out;
}

class ApplyAll : public PanelHostTest
{
public:
    void SetUp() override
    {
        PanelHostTest::SetUp();
        if (HasFatalFailure())
            return;
        ExpectPackagesWithFxInstalled();
        if (HasFatalFailure())
            return;
        QObject::connect(&Manager(), &CJNEngineManager::signal_saveCurrentOperation, host.get(),
                         [this] { names << Manager().undoCount(); });
    }

    // Four clips on the main track, of the given lengths (ms), from the picture.
    void FourClips(std::initializer_list<int64_t> lengthsMs = {3000, 3000, 3000, 3000})
    {
        for (int64_t ms : lengthsMs)
            ASSERT_NE(main->appendClipWithTrim(image, 0, ms * 1000), nullptr);
        ASSERT_EQ(main->clipCount(), 4);
    }

    // Selects the source clip (which gives the host its timeline) and records the state after.
    SModelState Select(int index)
    {
        Baseline();
        Show(main, index);
        return State();
    }

    // One snapshot, named as given; undo restores the state before, redo the state after.
    void ExpectOneStepUndoable(const SModelState& before, const QString& name)
    {
        EXPECT_EQ(snapshots, 1) << name.toStdString();
        EXPECT_EQ(Manager().undoCount(), before.undoCount + 1);
        const SModelState after = State();
        EXPECT_EQ(NewestSnapshotName(), name);
        ASSERT_FALSE(Manager().undo().isEmpty());
        main = timeline->getVideoTrackByIndex(1);
        const QString undone = Stable(vantrel::test::DumpModel(*timeline));
        EXPECT_TRUE(undone == Stable(before.dump)) << "undo did not restore every clip\n"
                                                   << LineDiff(Stable(before.dump), undone);
        ASSERT_FALSE(Manager().redo().isEmpty());
        main = timeline->getVideoTrackByIndex(1);
        const QString redone = Stable(vantrel::test::DumpModel(*timeline));
        EXPECT_TRUE(redone == Stable(after.dump)) << "redo\n" << LineDiff(Stable(after.dump), redone);
    }

    QList<int> names;
};

// --- Clip transform, filter and effect ---------------------------------------------------------------

TEST_F(ApplyAll, ClipCopyGivesEveryTargetTheSourceTransformAndTaggedFx)
{
    FourClips();
    CJNVideoClip* source = Clip(1);
    CJNFilter* positioner = Positioner(source);
    ASSERT_NE(positioner, nullptr);
    positioner->setFloatParam("Scale X", 1.25);
    positioner->setFloatParam("Scale Y", 0.75);
    positioner->setFloatParam("Opacity", 0.5);
    positioner->setFloatParam("Rotation", 30);
    positioner->setFloatParam("Trans X", 10);
    positioner->setFloatParam("Trans Y", -20);
    CJNFilter* filter = AddTagged(source, kFilterPackage, false, QStringLiteral("Warm"), QStringLiteral("/x/warm.videofx"));
    ASSERT_NE(filter, nullptr);
    filter->setFilterIntensity(0.625f);
    ASSERT_NE(AddTagged(source, kEffectPackage, true, QStringLiteral("Shake"), QStringLiteral("/x/shake.videofx")),
              nullptr);
    // Target 3 holds a filter and an effect of its own, and an untagged fx that must stay.
    ASSERT_NE(Clip(3)->appendBuiltinFx(QStringLiteral("Mosaic")), nullptr);
    ASSERT_NE(AddTagged(Clip(3), kOtherFilterPackage, false, QStringLiteral("Cold"), QStringLiteral("/x/cold")), nullptr);
    ASSERT_NE(AddTagged(Clip(3), kFilterPackage, true, QStringLiteral("Zoom"), QStringLiteral("/x/zoom")), nullptr);
    const QString background = DumpClipSettings(timeline->getVideoTrackByIndex(0)->getClipByIndex(0));
    const SModelState before = Select(1);
    const QString sourceBefore = DumpClipSettings(source);

    host->onClipBaseApplyall(source);

    EXPECT_EQ(DumpClipSettings(Clip(1)), sourceBefore) << "the source changed";
    const QStringList expectedFx{
        QStringLiteral("fx-filter-a|Warm|/x/warm.videofx|fx-filter-a||||0.625"),
        QStringLiteral("fx-effect-a||||Shake|/x/shake.videofx|fx-effect-a|1.000")};
    for (int i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        CJNFilter* p = Clip(i)->getPositioner();
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p->getFloatParam("Scale X"), 1.25, 1e-6);
        EXPECT_NEAR(p->getFloatParam("Scale Y"), 1.25, 1e-6);
        EXPECT_NEAR(p->getFloatParam("Opacity"), 0.5, 1e-6);
        EXPECT_NEAR(p->getFloatParam("Rotation"), 30, 1e-6);
        EXPECT_NEAR(p->getFloatParam("Trans X"), 10, 1e-6);
        EXPECT_NEAR(p->getFloatParam("Trans Y"), -20, 1e-6);
        QStringList fx = FxSummary(Clip(i));
        if (i == 3) {
            ASSERT_FALSE(fx.isEmpty());
            EXPECT_TRUE(fx.first().startsWith(QStringLiteral("Mosaic|"))) << fx.first().toStdString();
            fx.removeFirst();
        }
        EXPECT_EQ(fx, expectedFx);
    }
    EXPECT_EQ(DumpClipSettings(timeline->getVideoTrackByIndex(0)->getClipByIndex(0)), background);
    ExpectOneStepUndoable(before, QStringLiteral("clip applyall change"));
}

// A source without tagged fx takes the targets' filter and effect away; untagged fx stay.
TEST_F(ApplyAll, ClipCopyWithoutTaggedFxClearsTheTargets)
{
    FourClips();
    ASSERT_NE(Clip(2)->appendBuiltinFx(QStringLiteral("Mosaic")), nullptr);
    ASSERT_NE(AddTagged(Clip(2), kOtherFilterPackage, false, QStringLiteral("Cold"), QStringLiteral("/x/cold")), nullptr);
    ASSERT_NE(AddTagged(Clip(3), kEffectPackage, true, QStringLiteral("Shake"), QStringLiteral("/x/shake")), nullptr);
    const SModelState before = Select(0);
    host->onClipBaseApplyall(Clip(0));
    ASSERT_EQ(FxSummary(Clip(2)).size(), 1);
    EXPECT_TRUE(FxSummary(Clip(2)).first().startsWith(QStringLiteral("Mosaic|")));
    EXPECT_TRUE(FxSummary(Clip(3)).isEmpty());
    ExpectOneStepUndoable(before, QStringLiteral("clip applyall change"));
}

// Packages the source names that are neither installed nor installable from the download folder:
// the transform is still copied, every target keeps its fx of that kind, and the refusal is logged
// once, before any target.
TEST_F(ApplyAll, UnresolvablePackageLeavesTargetsFxAlone)
{
    QTemporaryDir downloads;
    ASSERT_TRUE(downloads.isValid());
    const QString inside = downloads.filePath(QStringLiteral("warm.videofx"));
    {
        QFile file(inside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a package");
    }
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("warm.videofx"));
    QFile::copy(inside, outside);
    struct Case
    {
        const char* what;
        QString recordedId;
        QString file;
    };
    const Case cases[] = {
        {"an unknown id and a file outside the download folder", QStringLiteral("fx-gone"), outside},
        {"an unusable id and a file the manager cannot install", kUnusableFxPackage, inside},
        {"no id and no file", QStringLiteral(" "), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        FourClips();
        CJNVideoClip* source = Clip(0);
        Positioner(source)->setFloatParam("Rotation", 45);
        ASSERT_NE(AddTagged(source, kFilterPackage, false, QStringLiteral("Warm"), c.file, c.recordedId), nullptr);
        ASSERT_NE(AddTagged(Clip(2), kOtherFilterPackage, false, QStringLiteral("Cold"), QStringLiteral("/x/cold")),
                  nullptr);
        ASSERT_NE(AddTagged(Clip(3), kEffectPackage, true, QStringLiteral("Shake"), QStringLiteral("/x/shake")), nullptr);
        const QStringList kept2 = FxSummary(Clip(2));
        const SModelState before = Select(0);
        vantrel::test::CapturedStderr log;
        const EJNClipApplyAll result = JNApplyClipBaseToAll(timeline, source, downloads.path());
        EXPECT_EQ(result, EJNClipApplyAll::Copied);
        const QByteArray logged = log.Take();
        EXPECT_EQ(logged.count("neither installed nor installable"), 1) << logged.toStdString();
        EXPECT_EQ(FxSummary(Clip(2)), kept2);
        // The source has no effect: the targets' effects go.
        EXPECT_TRUE(FxSummary(Clip(3)).isEmpty());
        EXPECT_TRUE(FxSummary(Clip(1)).isEmpty());
        EXPECT_NEAR(Clip(3)->getPositioner()->getFloatParam("Rotation"), 45, 1e-6);
        EXPECT_NE(State().dump, before.dump);
    }
}

// Built-in materials (the engine's own effects, as the browser's catalogue offers them with no
// service) reach every clip as packaged ones do: the look with the source's strength, the effect
// with the settings the source holds now. One undo step takes the copy back, redo brings it again,
// and a draft saved and opened again still has it on every clip.
TEST_F(ApplyAll, BuiltinLookAndEffectReachEveryClipAndSurviveTheDraft)
{
    const QString look = QStringLiteral("builtin:Sage");
    const QString effect = QStringLiteral("builtin:Vignette?Degree=0.7");
    FourClips();
    CJNVideoClip* source = Clip(1);
    // As the browser adds them: the material's path is its id.
    CJNFilter* filter = AddTagged(source, look, false, QStringLiteral("Sage"), look);
    ASSERT_NE(filter, nullptr);
    ASSERT_TRUE(filter->setFilterIntensity(0.625f));
    CJNFilter* vignette = AddTagged(source, effect, true, QStringLiteral("Vignette"), effect);
    ASSERT_NE(vignette, nullptr);
    ASSERT_NEAR(vignette->getFloatParam("Degree"), 0.7, 1e-6);
    // The user then changes the effect's setting on the clip page.
    ASSERT_TRUE(vignette->setFloatParam("Degree", 0.35));
    // The targets' own: a packaged filter, a built-in effect and an untagged fx that stays.
    ASSERT_NE(
        AddTagged(Clip(3), kOtherFilterPackage, false, QStringLiteral("Cold"), QStringLiteral("/x/cold")),
        nullptr);
    ASSERT_NE(AddTagged(Clip(2), QStringLiteral("builtin:Mosaic"), true, QStringLiteral("Mosaic"),
                        QStringLiteral("builtin:Mosaic")),
              nullptr);
    ASSERT_NE(Clip(0)->appendBuiltinFx(QStringLiteral("Sharpen")), nullptr);
    const SModelState before = Select(1);
    const QString sourceBefore = DumpClipSettings(source);

    host->onClipBaseApplyall(source);
    EXPECT_EQ(DumpClipSettings(Clip(1)), sourceBefore) << "the source changed";

    // Every clip of the main track holds exactly the source's look and effect (clip 0 keeps its
    // untagged fx too).
    const auto expectCopied = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(timeline->getVideoTrackByIndex(1)->clipCount(), 4);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            CJNVideoClip* clip = Clip(i);
            ASSERT_NE(clip, nullptr);
            QStringList untagged;
            CJNVideoClipFilter* copiedLook = nullptr;
            CJNVideoClipFilter* copiedEffect = nullptr;
            for (int32_t f = 0; f < clip->getFxCount(); ++f) {
                CJNVideoClipFilter* fx = clip->getFxByIndex(f);
                ASSERT_NE(fx, nullptr);
                if (!fx->getAttachment(QStringLiteral("TagFilter")).isEmpty()) {
                    EXPECT_EQ(copiedLook, nullptr) << "two filters";
                    copiedLook = fx;
                } else if (!fx->getAttachment(QStringLiteral("TagEffect")).isEmpty()) {
                    EXPECT_EQ(copiedEffect, nullptr) << "two effects";
                    copiedEffect = fx;
                } else {
                    untagged << fx->getName();
                }
            }
            EXPECT_EQ(untagged, i == 0 ? QStringList{QStringLiteral("Sharpen")} : QStringList{});
            ASSERT_NE(copiedLook, nullptr) << "no look";
            ASSERT_NE(copiedEffect, nullptr) << "no effect";
            EXPECT_EQ(copiedLook->getName(), QStringLiteral("Sage"));
            EXPECT_EQ(copiedLook->getEffectKind(), 0) << "built in";
            EXPECT_EQ(copiedLook->getAttachment(QStringLiteral("TagFilter")), QStringLiteral("Sage"));
            EXPECT_EQ(copiedLook->getAttachment(QStringLiteral("TagFilterSrc")), look);
            EXPECT_EQ(JNBuiltinMaterialName(copiedLook->getAttachment(QStringLiteral("TagFilterUUid"))),
                      QStringLiteral("Sage"));
            EXPECT_NEAR(copiedLook->getFilterIntensity(), 0.625, 1e-6);
            EXPECT_EQ(copiedEffect->getName(), QStringLiteral("Vignette"));
            EXPECT_EQ(copiedEffect->getEffectKind(), 0) << "built in";
            EXPECT_EQ(copiedEffect->getAttachment(QStringLiteral("TagEffect")), QStringLiteral("Vignette"));
            EXPECT_EQ(copiedEffect->getAttachment(QStringLiteral("TagEffectSrc")), effect);
            EXPECT_EQ(JNBuiltinMaterialName(copiedEffect->getAttachment(QStringLiteral("TagEffectUUid"))),
                      QStringLiteral("Vignette"));
            EXPECT_NEAR(copiedEffect->getFloatParam("Degree"), 0.35, 1e-5);
        }
    };
    expectCopied("applied");
    ExpectOneStepUndoable(before, QStringLiteral("clip applyall change"));
    expectCopied("undone and redone");

    // Saved as a draft and opened again into the emptied main timeline.
    IJNDraftStore* const previousStore = JNDraftStore();
    JNSetDraftStore(JNRegisterDraftStore());
    struct SRestore
    {
        IJNDraftStore* store;
        ~SRestore()
        {
            Manager().projectId.clear();
            JNSetDraftStore(store);
        }
    } restore{previousStore};
    drafttest::ResetRoot();
    Manager().projectId.clear();
    ASSERT_TRUE(
        Manager().saveProject(QStringLiteral("apply to all"), Manager().mainTimelinePointer(), 0, {}, {}));
    const QString project =
        drafttest::Root() + QLatin1Char('/') + Manager().projectId + QStringLiteral("/project.xml");
    Empty();
    ASSERT_EQ(timeline->videoTrackCount(), 1);
    ASSERT_TRUE(Manager().openProject(project, nullptr, nullptr));
    timeline = Manager().getMainTimeline(false);
    ASSERT_NE(timeline, nullptr);
    expectCopied("reopened");
}

// A target whose positioner cannot be had is skipped; the later targets are written and the copy
// ends with its snapshot.
TEST_F(ApplyAll, TargetWithoutPositionerIsSkipped)
{
    FourClips();
    CJNVideoClip* source = Clip(0);
    Positioner(source)->setFloatParam("Rotation", 90);
    const SModelState before = Select(0);
    // A wrapper without its engine clip has no positioner.
    CNvProjClip* engine = nullptr;
    Clip(1)->getEngineObject(&engine);
    ASSERT_NE(engine, nullptr);
    Clip(1)->setEngineObject(nullptr);
    ASSERT_EQ(Clip(1)->getPositioner(), nullptr);
    vantrel::test::CapturedStderr log;
    host->onClipBaseApplyall(source);
    Clip(1)->setEngineObject(engine);
    engine->Release();
    const QByteArray logged = log.Take();
    EXPECT_TRUE(logged.contains("has no positioner")) << logged.toStdString();
    for (int i : {2, 3})
        EXPECT_NEAR(Positioner(Clip(i))->getFloatParam("Rotation"), 90, 1e-6) << i;
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(Manager().undoCount(), before.undoCount + 1);
}

TEST_F(ApplyAll, ClipCopyFromAudioClipChangesNothing)
{
    FourClips();
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    const SModelState before = Select(0);
    host->onClipBaseApplyall(sound->getClipByIndex(0));
    EXPECT_EQ(snapshots, 0);
    EXPECT_TRUE(State() == before);
}

// --- Audio -------------------------------------------------------------------------------------------

TEST_F(ApplyAll, AudioCopyFollowsTheSourcesKind)
{
    FourClips();
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    auto* first = qobject_cast<CJNAudioClip*>(sound->getClipByIndex(0));
    auto* second = qobject_cast<CJNAudioClip*>(sound->getClipByIndex(1));
    ASSERT_TRUE(first && second);

    // From a video clip: video clips get volume and fades, audio clips and speeds stay.
    Clip(0)->setVolume(0.5f);
    Clip(0)->setFadeInDuration(200000);
    Clip(0)->setFadeOutDuration(300000);
    Clip(0)->changeSpeed(2.0, true);
    const QString audioBefore = DumpClipSettings(first);
    SModelState before = Select(0);
    const QString sourceBefore = DumpClipSettings(Clip(0));
    host->onAudioApplyAllClip(Clip(0));
    EXPECT_EQ(DumpClipSettings(Clip(0)), sourceBefore);
    for (int i : {1, 2, 3}) {
        EXPECT_FLOAT_EQ(Clip(i)->getVolume(), 0.5f) << i;
        EXPECT_EQ(Clip(i)->getFadeInDuration(), 200000) << i;
        EXPECT_EQ(Clip(i)->getFadeOutDuration(), 300000) << i;
        EXPECT_FLOAT_EQ(Clip(i)->getSpeed(), 1.0f) << i;
    }
    EXPECT_EQ(DumpClipSettings(first), audioBefore);
    ExpectOneStepUndoable(before, QStringLiteral("audio applyall change"));

    // From an audio clip: audio clips get levels, speed with pitch and the voice; video clips stay.
    TearDown();
    SetUp();
    FourClips();
    sound = timeline->appendAudioTrack();
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    first = qobject_cast<CJNAudioClip*>(sound->getClipByIndex(0));
    second = qobject_cast<CJNAudioClip*>(sound->getClipByIndex(1));
    first->setVolume(0.25f);
    first->changeSpeed(1.5, true);
    ASSERT_NE(first->appendFx(QStringLiteral("Audio Echo")), nullptr);
    ASSERT_NE(second->appendFx(QStringLiteral("Monster Voice")), nullptr);
    const QString videoBefore = DumpClipSettings(Clip(2));
    before = Select(0);
    host->onAudioApplyAllClip(first);
    second = qobject_cast<CJNAudioClip*>(sound->getClipByIndex(1));
    EXPECT_FLOAT_EQ(second->getVolume(), 0.25f);
    EXPECT_FLOAT_EQ(second->getSpeed(), 1.5f);
    EXPECT_TRUE(second->isKeepAudioPitch());
    ASSERT_NE(second->getFxByIndex(0), nullptr);
    EXPECT_EQ(second->getFxByIndex(0)->getName(), QStringLiteral("Audio Echo"));
    EXPECT_EQ(second->getFxCount(), 1);
    EXPECT_EQ(DumpClipSettings(Clip(2)), videoBefore);
    ExpectOneStepUndoable(before, QStringLiteral("audio applyall change"));
}

// --- Transitions -------------------------------------------------------------------------------------

// Every existing transition but the source's takes the source's kind, name and duration clamped to
// its own cut's limit (0.1 s at least) with its own match mode; cuts without one stay without.
TEST_F(ApplyAll, TransitionCopyClampsToEachCutsLimit)
{
    struct Case
    {
        const char* what;
        std::initializer_list<int64_t> lengthsMs;
        std::vector<int32_t> cuts;
        int64_t sourceDuration;
        std::vector<int64_t> expected; // per cut; -1 none
    };
    const Case cases[] = {
        {"transitions at cuts 0 and 2", {3000, 8000, 7000, 12000}, {0, 2}, 2500000, {2500000, -1, 2500000}},
        {"limit 0 next to a 0.8 s clip", {3000, 8000, 800, 10000}, {0, 1, 2}, 2500000, {2500000, 100000, 100000}},
        {"limit 5 between 7 s and 12 s", {7000, 12000, 7000, 12000}, {0, 1, 2}, 3000000, {3000000, 3000000, 3000000}},
        {"longer than the limit", {12000, 12000, 3000, 12000}, {0, 1, 2}, 5000000, {5000000, 3000000, 3000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        FourClips(c.lengthsMs);
        for (int32_t cut : c.cuts) {
            CJNVideoTransition* t = main->setBuiltinTransition(cut, QLatin1String(cut == 0 ? "Fade" : "Sharpen"));
            ASSERT_NE(t, nullptr);
            t->setDuration(cut == 0 ? c.sourceDuration : 1000000, cut == 0 ? 0 : 1);
            t->setDisplayName(QLatin1String(cut == 0 ? "Fade shown" : "Other"));
        }
        const SModelState before = Select(0);
        QSignalSpy spy(host.get(), &CJNEditPanel::signalTransitionApplyAll);
        host->onTransitionApplyAll(0);
        EXPECT_EQ(spy.count(), 1);
        for (int32_t cut = 0; cut < 3; ++cut) {
            SCOPED_TRACE(cut);
            auto* t = qobject_cast<CJNVideoTransition*>(main->getTransitionByIndex(cut));
            if (c.expected[size_t(cut)] < 0) {
                EXPECT_EQ(t, nullptr);
                continue;
            }
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->getDuration(), c.expected[size_t(cut)]);
            EXPECT_EQ(t->getName(), QStringLiteral("Fade"));
            EXPECT_EQ(t->getDisplayName(), QStringLiteral("Fade shown"));
            EXPECT_EQ(t->getMatchMode(), cut == 0 ? 0 : 1);
        }
        ExpectOneStepUndoable(before, QStringLiteral("transition applyall change"));
    }
}

TEST_F(ApplyAll, TransitionCopyWithoutSourceDoesNothing)
{
    FourClips();
    const SModelState before = Select(0);
    QSignalSpy spy(host.get(), &CJNEditPanel::signalTransitionApplyAll);
    host->onTransitionApplyAll(1);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(snapshots, 0);
    EXPECT_TRUE(State() == before);
}

} // namespace
