// The clip clipboard and the property copy of the engine manager with the real project XML writer
// and reader: what a copy stores, what a paste takes (everything but media and trims, no effect
// twice), and the refusals that keep the old clipboard item.

#include "tests/app/persistence/m-undo_support.h"

#include <functional>

using namespace undotest;

namespace {

// Everything the model says about a clip except where it stands (index, place, trims).
QString Settings(CJNClip* clip)
{
    // A wrapper with no engine clip behind it gives a fixed text, so the reads below never go
    // through a null pointer.
    CNvProjClip* engine = EngineOf<CNvProjClip>(clip);
    if (!engine)
        return QStringLiteral("detached");
    float left = 0;
    float right = 0;
    engine->GetVolumeGain(&left, &right);
    // The speed, curve, pitch, gain and fade values come from the engine clip rather than from the
    // wrapper's getters, so a comparison notices a paste that reached only the wrapper. Leaving
    // out place and trims is what lets clips on different tracks compare equal.
    return QStringLiteral("speed %1 curve \"%2\" pitch %3 gain %4/%5 fades %6/%7\n")
               .arg(engine->GetSpeed())
               .arg(engine->GetCurvesVariableSpeedString())
               .arg(engine->IsKeepAudioPitch())
               .arg(left)
               .arg(right)
               .arg(engine->GetAudioFadeInDuration())
               .arg(engine->GetAudioFadeOutDuration()) +
           DumpClipSettings(clip);
}

// Supplies the two inputs of the clipboard tests: a clip with many settings to copy from, and a
// clipboard item whose mark shows later which copy is stored.
class Clipboard : public MainTimelineTest
{
public:
    // A clip with everything a user can give it.
    CJNVideoClip* RichClip(CJNVideoTrack* track)
    {
        CJNVideoClip* clip = AddVideo(track, 0, 3 * kSecond);
        // The ASSERT macros work only in functions returning void, so a failed step comes back as
        // null and each caller has to assert on the result.
        if (!clip)
            return nullptr;
        // One effect goes in through each of the two append calls. The paste test relies on this
        // when it expects exactly 1 from getFxCount and 1 from getRawFxCount, so another effect
        // here means changing those numbers too.
        CJNVideoClipFilter* sharpen = clip->appendBuiltinFx(QStringLiteral("Sharpen"));
        CJNVideoClipFilter* mosaic = clip->appendRawBuiltinFx(QStringLiteral("Mosaic"));
        CJNVideoClipFilter* positioner = clip->getPositioner();
        if (!sharpen || !mosaic || !positioner)
            return nullptr;
        EXPECT_TRUE(sharpen->setFloatParam("Amount", 2.5));
        EXPECT_TRUE(positioner->setFloatParam("Scale X", 1.5));
        clip->changeSpeed(2.0, true);
        clip->setVolume(0.5f);
        clip->setFadeInDuration(200000);
        clip->setAttachment(QStringLiteral("oriPath"), video);
        clip->setAttachment(QStringLiteral("note"), QStringLiteral("kept"));
        clip->setClipType(0);
        clip->setCropParameters(QPointF(0.25, -0.5), 1.25f);
        clip->setExtraVideoRotation(1);
        return clip;
    }

    SJNClipboardItem Marked(const QString& mark)
    {
        // The kind and subKind keep their defaults, and clipProject is not set here; a successful
        // copyClip stores an item that has it filled in.
        SJNClipboardItem item;
        item.mediaPath = video;
        item.extraText = mark;
        return item;
    }
};

TEST_F(Clipboard, PastingOneCopyTwiceOnAnotherTrackGivesIdenticalClips)
{
    CJNVideoClip* source = RichClip(main);
    ASSERT_NE(source, nullptr);
    // Passes for an empty clipboard as well as for one that already holds a single item; it fails
    // only when an item is reported and the count is not 1.
    EXPECT_FALSE(Manager().hasClipboardItem() && Manager().clipboardItems().size() != 1);
    ASSERT_TRUE(Manager().copyClip(Marked(QStringLiteral("rich")), main, 0, true));
    ASSERT_TRUE(Manager().hasClipboardItem());
    ASSERT_EQ(Manager().clipboardItems().size(), 1);
    // Taken by value, so all the pastes below use the same stored project, whatever the clipboard
    // holds by then.
    const SJNClipboardItem item = Manager().clipboardItems().first();
    EXPECT_TRUE(item.clipProject.contains("<video"));

    CJNVideoTrack* other = timeline->appendVideoTrack();
    ASSERT_NE(other, nullptr);
    // The caller makes the clips from the item's media with trims of its own.
    auto* first = qobject_cast<CJNVideoClip*>(other->addClip(item.mediaPath, 0, kSecond, 3 * kSecond));
    // Both targets are 2 s long but are cut differently, 1 s to 3 s and 0 s to 2 s, while the
    // source runs from 0 s to 3 s. A paste that took over the source's trims would therefore show
    // in either clip.
    auto* second = qobject_cast<CJNVideoClip*>(other->addClip(item.mediaPath, 5 * kSecond, 0, 2 * kSecond));
    ASSERT_TRUE(first && second);
    Manager().pasteClip(item, first);
    Manager().pasteClip(item, second);
    ExpectWrappersMatchEngine(*timeline);

    // Read from the source only after both pastes, so the expected text describes the source as it
    // stands now. The std::string conversions let a failed comparison print readable text.
    const QString expected = Settings(source);
    EXPECT_EQ(Settings(first).toStdString(), expected.toStdString());
    EXPECT_EQ(Settings(second).toStdString(), expected.toStdString());
    // Media and trims stay the target's own.
    EXPECT_EQ(first->getPath(), video);
    EXPECT_EQ(first->getTrimIn(), kSecond);
    EXPECT_EQ(first->getTrimOut(), 3 * kSecond);
    EXPECT_EQ(second->getTrimIn(), 0);
    EXPECT_EQ(second->getTrimOut(), 2 * kSecond);

    // Pasting again onto a clip that has the effects already replaces them.
    Manager().pasteClip(item, first);
    // This is the second paste onto the first clip: if effects were appended instead of replaced,
    // each count would be 2.
    EXPECT_EQ(first->getFxCount(), 1);
    EXPECT_EQ(first->getRawFxCount(), 1);
    EXPECT_EQ(Settings(first).toStdString(), expected.toStdString());
    EXPECT_TRUE(Manager().hasClipboardItem()) << "pasting keeps the item";
}

TEST_F(Clipboard, EffectBlocksAreCopiedWithoutTrack)
{
    for (int subKind : {6, 7, 8}) {
        SCOPED_TRACE(subKind);
        SJNClipboardItem item;
        // Kind 2 with these subKinds is what makes the null track acceptable: the same call with a
        // Marked item, which leaves the kind at its default, is refused in the next test. The
        // stored item then carries its pathList and has no clip project.
        item.kind = 2;
        item.subKind = subKind;
        item.extraText = QStringLiteral("adjust");
        item.pathList = QStringList{QStringLiteral("Sharpen")};
        ASSERT_TRUE(Manager().copyClip(item, nullptr, 0, true));
        ASSERT_EQ(Manager().clipboardItems().size(), 1);
        EXPECT_TRUE(Manager().clipboardItems().first().clipProject.isEmpty());
        EXPECT_EQ(Manager().clipboardItems().first().pathList, item.pathList);
    }
}

TEST_F(Clipboard, RefusedCopiesKeepTheOldItem)
{
    // Exactly one clip on the main track makes index 1 the first invalid one, so the case table
    // below depends on this count.
    ASSERT_NE(AddVideo(main, 0, kSecond), nullptr);
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    ASSERT_TRUE(Manager().copyClip(Marked(QStringLiteral("old")), main, 0, true));
    struct SCase
    {
        const char* label;
        CJNTrack* track;
        int32_t index;
        bool video;
    };
    // Each case has a single thing wrong. The two track type cases use index 0, which exists on
    // both tracks, so only the mismatch between the track and the video flag can cause the
    // refusal.
    const std::vector<SCase> cases = {
        {"index equal to the clip count", main, 1, true},
        {"negative index", main, -1, true},
        {"no track", nullptr, 0, true},
        {"an audio track as video", sound, 0, true},
        {"a video track as audio", main, 0, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(Manager().copyClip(Marked(QStringLiteral("new")), c.track, c.index, c.video));
        ASSERT_EQ(Manager().clipboardItems().size(), 1);
        // The refused copy was marked "new", so finding "old" shows that the stored item was
        // neither replaced nor cleared; the size check above rules out an added one.
        EXPECT_EQ(Manager().clipboardItems().first().extraText, "old");
    }
    // An audio clip is copied as audio and pasted onto audio clips only.
    ASSERT_TRUE(Manager().copyClip(Marked(QStringLiteral("sound")), sound, 0, false));
    EXPECT_TRUE(Manager().clipboardItems().first().clipProject.contains("<audio"));
    // The clipboard now holds an audio project and the target is a video clip, so the whole model
    // must read the same before and after.
    const QString before = DumpModel(*timeline);
    Manager().pasteClip(Manager().clipboardItems().first(), main->getClipByIndex(0));
    EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
}

TEST_F(Clipboard, PasteWithoutClipProjectAppliesNothing)
{
    CJNVideoClip* clip = RichClip(main);
    ASSERT_NE(clip, nullptr);
    const QString before = DumpModel(*timeline);
    // An effect block item has no clip project, so there is nothing to apply even to a valid
    // target. The second call below adds a null target.
    SJNClipboardItem item;
    item.kind = 2;
    item.subKind = 7;
    Manager().pasteClip(item, clip);
    Manager().pasteClip(Marked(QStringLiteral("x")), nullptr);
    EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
}

// Clipboard items can come from elsewhere than a copy: a broken clip project pastes nothing, a
// broken value inside a readable one is passed over and the rest applies.
TEST_F(Clipboard, BrokenClipProjectsPasteNothing)
{
    CJNVideoClip* source = RichClip(main);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(Manager().copyClip(Marked(QStringLiteral("rich")), main, 0, true));
    const QByteArray good = Manager().clipboardItems().first().clipProject;
    // The numbers are trims, not a position: the clip is appended behind the source on the same
    // track. It has none of the source's settings, so even a partly applied project would change
    // the dump.
    CJNVideoClip* target = AddVideo(main, 0, kSecond);
    ASSERT_NE(target, nullptr);
    const QString before = DumpModel(*timeline);
    // The forms are a project with its last 40 bytes cut off, an undeclared entity inside a tag,
    // an entity declared in a DOCTYPE, and a UTF-16 byte order mark in front of single-byte text.
    // The second is broken only while the copied project contains "<videoFxs", which needs a
    // source with effects.
    for (const QByteArray& broken :
         {good.left(good.size() - 40), QByteArray(good).replace("<videoFxs", "<videoFxs&nope;"),
          QByteArray("<!DOCTYPE v [<!ENTITY e \"x\">]><video volume=\"&e;\"/>"),
          QByteArray("\xff\xfe<video")}) {
        SCOPED_TRACE(broken.right(60).toStdString());
        SJNClipboardItem item = Marked(QStringLiteral("broken"));
        item.clipProject = broken;
        Manager().pasteClip(item, target);
        // The dump was taken once before the loop, so a change made by one form would also fail
        // the rounds after it.
        EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
    }

    // A curve text that is no curve: the clip keeps its speed, everything else is pasted.
    SJNClipboardItem item = Marked(QStringLiteral("curve"));
    // The volume of 0.25 shows that the remaining attributes were applied, while the unreadable
    // curve must leave the clip at speed 1 and not in curve mode.
    item.clipProject = QByteArray("<video volume=\"0.25\" speed=\"1\" curvesSpeedString=\"(0,1)(broken\"/>");
    Manager().pasteClip(item, target);
    EXPECT_FLOAT_EQ(target->getVolume(), 0.25f);
    EXPECT_FLOAT_EQ(target->getSpeed(), 1.0f);
    EXPECT_FALSE(target->isCurveSpeed());
}

TEST_F(Clipboard, DetachedWrappersRefuse)
{
    CJNVideoClip* clip = RichClip(main);
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(Manager().copyClip(Marked(QStringLiteral("old")), main, 0, true));
    const SJNClipboardItem item = Manager().clipboardItems().first();
    const QString before = DumpModel(*timeline);
    // Neither object was added to the timeline. The clip is declared after the track it points to,
    // so it is destroyed first and its track pointer stays valid for its whole life.
    CJNVideoTrack detachedTrack;
    CJNVideoClip detachedClip(video, &detachedTrack);
    EXPECT_FALSE(Manager().copyClip(Marked(QStringLiteral("new")), &detachedTrack, 0, true));
    EXPECT_EQ(Manager().clipboardItems().first().extraText, "old");
    Manager().pasteClip(item, &detachedClip);
    // Splitting and inserting a freeze frame must also report failure on such a track, and the
    // dump below confirms that the real timeline was not touched.
    EXPECT_FALSE(detachedTrack.splitClip(0, 1));
    EXPECT_FALSE(detachedTrack.insertFreezeFrame(0, 1));
    EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
}

TEST_F(Clipboard, PropertyCopyGivesSpeedAndFilters)
{
    CJNVideoClip* source = AddVideo(main, 0, 2 * kSecond);
    ASSERT_NE(source, nullptr);
    source->changeSpeed(2.0, false);
    ASSERT_NE(source->appendBuiltinFx(QStringLiteral("Sharpen")), nullptr);
    ASSERT_NE(source->appendBuiltinFx(QStringLiteral("Mosaic")), nullptr);
    // Its trims of 1 s to 3 s differ from the source's 0 s to 2 s, so the trim check below can
    // tell whether the property copy left them alone.
    CJNVideoClip* target = AddVideo(main, kSecond, 3 * kSecond);
    ASSERT_NE(target, nullptr);
    // The wrapper is fetched again by index after the second clip was added, so the copy does not
    // depend on the earlier pointer still being the current one.
    source = static_cast<CJNVideoClip*>(main->getClipByIndex(0));

    ASSERT_TRUE(Manager().copyClipProperties(source, main, target, true));
    EXPECT_FLOAT_EQ(target->getSpeed(), 2.0f);
    ASSERT_EQ(target->getFxCount(), 2);
    // The order counts as well as the number: Sharpen was appended before Mosaic, and the target
    // must list them the same way.
    EXPECT_EQ(target->getFxByIndex(0)->getName(), "Sharpen");
    EXPECT_EQ(target->getFxByIndex(1)->getName(), "Mosaic");
    EXPECT_EQ(target->getTrimIn(), kSecond);
    ExpectWrappersMatchEngine(*timeline);

    // Null or detached arguments: false, nothing changed.
    const QString before = DumpModel(*timeline);
    EXPECT_FALSE(Manager().copyClipProperties(nullptr, main, target, true));
    EXPECT_FALSE(Manager().copyClipProperties(source, nullptr, target, true));
    EXPECT_FALSE(Manager().copyClipProperties(source, main, nullptr, true));
    // It names the real track but was never added to it, so this case differs from the null ones
    // above: the pointer is valid and only the engine clip is absent.
    CJNVideoClip detached(video, main);
    EXPECT_FALSE(Manager().copyClipProperties(&detached, main, target, true));
    EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
}

} // namespace
