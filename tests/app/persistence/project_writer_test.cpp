// The project writer: the document, root, footages, timeline, tracks, transitions, timeline effects,
// video and audio clips with their positioner, written from a timeline built through the wrappers.

#include "app/model/jn_transition.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_transition.h"
#include "tests/app/persistence/project_xml_test_support.h"
#include "tests/support/test_environment.h"

#include <QFile>

using namespace vantrel::test::projectxml;

namespace {

using ProjectWriter = WriterTest;

// Names and values in written order, for a compact comparison with a table.
QStringList Pairs(const SElement& e)
{
    // An attribute with an empty value still gives an entry ending in "=", such as
    // "curvesSpeedString=", while a missing one gives no entry. SElement::value returns an empty
    // string for both, so comparisons that must tell them apart go through this list.
    QStringList out;
    for (const auto& a : e.attributes)
        out << a.first + "=" + a.second;
    return out;
}

TEST_F(ProjectWriter, UndoSnapshotOfANewTimelineHoldsRootTimelineAndOneTrack)
{
    // The track stays empty and Serialize(0) passes no footage names. The exact name list below
    // therefore also shows that "footages", "audioFootages", "audioTracks" and "videos" are left
    // out when they would be empty.
    ASSERT_NE(AddVideoTrack(), nullptr);
    const QByteArray xml = Serialize(0);
    // The declaration and the white space are checked on the raw bytes, because Elements() keeps
    // only elements and their attributes and would not notice a change in either.
    ASSERT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JNProject ")) << xml.constData();

    const QVector<SElement> elements = Elements(xml);
    EXPECT_EQ(Names(elements), (QStringList{"JNProject", "timeline", "videoTracks", "videoTrack"}));
    // rulerDuration is the argument of Serialize; the other four values come from FixedViewState,
    // which SetUp hands to the writer before each test.
    EXPECT_EQ(Pairs(elements[0]), (QStringList{"version=1.2.3", "rulerDuration=0", "rulerSliderValue=7",
                                               "lastSeekPos=1500000", "lastScrollBarValue=42"}));
    EXPECT_EQ(Pairs(elements[1]),
              (QStringList{"resWidth=1280", "resHeight=720", "fps=25/1", "sampleRate=48000"}));
    EXPECT_EQ(Pairs(elements[3]), (QStringList{"volume=1", "uiIndex=-1"}));
    // One element per line, nested ones indented by four blanks, childless ones in the short form.
    EXPECT_TRUE(xml.contains("\n    <timeline ")) << xml.constData();
    // "videoTrack" sits at depth 3 (JNProject 0, timeline 1, videoTracks 2), so four blanks per
    // level make twelve.
    EXPECT_TRUE(xml.contains("\n            <videoTrack volume=\"1\" uiIndex=\"-1\"/>\n")) << xml.constData();
    // The same model gives the same bytes.
    EXPECT_EQ(Serialize(0), xml);
}

TEST_F(ProjectWriter, FootageListsCarryFileSizesAndZeroForMissingFiles)
{
    const QString video = VideoFile();
    const QString audio = AudioFile();
    ASSERT_FALSE(video.isEmpty());
    // Nothing creates this file, so its size cannot be read; the entry must still be written, with
    // size 0, rather than dropped.
    const QString gone = vantrel::test::MakeTempDir() + "/deleted.mp4";
    const QVector<SElement> elements = Elements(Serialize(123456789, {video, gone}, {audio}));
    EXPECT_EQ(elements[0].value("rulerDuration"), "123456789");
    // Named() flattens the video and the audio list into one in document order: two video entries,
    // then one audio entry. Only the parent name tells which list an entry came from.
    const QVector<SElement> footages = Named(elements, "footage");
    ASSERT_EQ(footages.size(), 3);
    EXPECT_EQ(footages[0].parent, "footages");
    // The size is read from the file at run time, since the fixture is encoded by a tool and its
    // byte count is not fixed here.
    EXPECT_EQ(Pairs(footages[0]),
              (QStringList{"name=" + video, "sizeInByte=" + QString::number(QFile(video).size())}));
    EXPECT_EQ(Pairs(footages[1]), (QStringList{"name=" + gone, "sizeInByte=0"}));
    EXPECT_EQ(footages[2].parent, "audioFootages");
    EXPECT_EQ(footages[2].value("name"), audio);
}

TEST_F(ProjectWriter, WithoutTimelineOnlyTheRootAndFootagesAreWritten)
{
    // The writer is called directly because Serialize() always passes the fixture's timeline. A
    // null weak pointer must still give a well-formed document: the root and the footage entry,
    // but no "timeline" element. The file need not exist, as only element names are compared.
    const QByteArray xml =
        writer.serializeProject(QWeakPointer<CJNTimeline>(), 5, {QStringLiteral("/a.mp4")}, {});
    EXPECT_EQ(Names(Elements(xml)), (QStringList{"JNProject", "footages", "footage"}));
}

TEST_F(ProjectWriter, TransitionsAreWrittenPerCutAndAudioTracksAlwaysHaveTheList)
{
    const QString video = VideoFile();
    const QString audio = AudioFile();
    CJNVideoTrack* track = AddVideoTrack();
    ASSERT_NE(track, nullptr);
    // Three one-second clips laid end to end at 0, 1 and 2 s give two cuts. The transition below
    // goes on index 1, the cut after the second clip. Cut 0 gets none and must not produce an
    // element, hence the count of one further down.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(AddVideoClip(track, video, i * kSecond, 0, kSecond), nullptr);
    CJNVideoTransition* transition = track->setBuiltinTransition(1, QStringLiteral("Fade"));
    ASSERT_NE(transition, nullptr);
    transition->setDisplayName(QStringLiteral("Soft fade"));
    track->uiIndex = 1;

    // A single clip has no cut, so this track is the counterpart to the first one: its
    // "transitions" list must be missing.
    CJNVideoTrack* single = AddVideoTrack();
    ASSERT_NE(AddVideoClip(single, video, 0, 0, kSecond), nullptr);
    CJNAudioTrack* audioTrack = AddAudioTrack();
    ASSERT_NE(audioTrack->addClip(audio, 0, 0, kSecond), nullptr);

    const QVector<SElement> elements = Elements(Serialize());
    const QVector<SElement> transitions = Named(elements, "transition");
    ASSERT_EQ(transitions.size(), 1);
    // Duration and match mode are never set by this test, so the expected text is taken from the
    // engine's transition instead of being fixed as numbers.
    CNvProjTransition* engine = EngineOf<CNvProjTransition>(static_cast<CJNTransition*>(transition));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(Pairs(transitions[0]),
              (QStringList{"index=1", "type=builtin", "defName=Fade",
                           "duration=" + QString::number(engine->GetDuration()),
                           "matchMode=" + QString::number(engine->GetMatchMode()), "displayName=Soft fade"}));
    // A one-clip video track has no "transitions"; an audio track always has the list, empty here.
    const QVector<SElement> lists = Named(elements, "transitions");
    ASSERT_EQ(lists.size(), 2);
    EXPECT_EQ(lists[0].parent, "videoTrack");
    EXPECT_EQ(lists[1].parent, "audioTrack");
    // Index 0 is the three-clip track, the one whose uiIndex was set to 1 above; the second video
    // track keeps its own value.
    EXPECT_EQ(Named(elements, "videoTrack")[0].value("uiIndex"), "1");
}

TEST_F(ProjectWriter, TrackFragmentOfARebuildLeavesOutAttachmentsButKeepsTransitions)
{
    const QString video = VideoFile();
    CJNVideoTrack* track = AddVideoTrack();
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(AddVideoClip(track, video, i * kSecond, 0, kSecond), nullptr);
    ASSERT_NE(track->setBuiltinTransition(0, QStringLiteral("Fade")), nullptr);
    track->setAttachment(QStringLiteral("note"), QStringLiteral("kept in projects"));

    // writeVideoTrack is called on its own, without a surrounding project, and its last argument
    // selects the reduced form. Both fragments come from the same unchanged track, so the flag
    // alone accounts for the difference between them.
    const QStringList reduced =
        Names(Elements(Fragment([&](QXmlStreamWriter& w) { writer.writeVideoTrack(w, track, true); })));
    EXPECT_EQ(reduced, (QStringList{"videoTrack", "videos", "video", "video", "transitions", "transition"}));
    const QStringList full =
        Names(Elements(Fragment([&](QXmlStreamWriter& w) { writer.writeVideoTrack(w, track, false); })));
    // In the full form the attachments close the track element, so the last two names are enough
    // to show that they are written and where they stand.
    EXPECT_EQ(full.mid(full.size() - 2), (QStringList{"attachments", "obj"}));
}

// A wrapper whose engine effect is gone must not hide the timeline effects after it.
TEST_F(ProjectWriter, TimelineEffectWithoutEngineEffectIsSkippedAndTheRestWritten)
{
    // The clip lasts 4 s so that the three effects below, at 0 to 2 s, 1 to 2 s and 2 to 3 s, all
    // lie within the timeline's content.
    ASSERT_NE(AddVideoClip(AddVideoTrack(), VideoFile(), 0, 0, 4 * kSecond), nullptr);
    CJNTimelineFilter* first = timeline->addBuiltinTimelineVideoFx(0, 2 * kSecond, QStringLiteral("Sharpen"));
    CJNTimelineFilter* second =
        timeline->addBuiltinTimelineVideoFx(kSecond, kSecond, QStringLiteral("Sharpen"));
    CJNTimelineFilter* third =
        timeline->addBuiltinTimelineVideoFx(2 * kSecond, kSecond, QStringLiteral("Grid"));
    ASSERT_TRUE(first && second && third);
    first->uiIndex = 2;
    first->uiType = 1;
    first->displayName = QStringLiteral("Crisp");
    third->displayName = QStringLiteral("Lines");
    // The z value is set on the engine effect, while uiIndex, uiType and displayName are set on
    // the wrapper; one written element combines both sources. 1.5 is exact as a float, so its text
    // has no rounding digits.
    EngineOf<CNvProjTimelineVideoFx>(third)->SetZValue(1.5f);
    // The wrapper is detached from its engine effect but not removed from the timeline. The middle
    // one is chosen on purpose: a writer that stopped at the gap would leave one element instead
    // of two, and "Lines" would be lost.
    second->setEngineObject(nullptr);

    const QVector<SElement> fxs = Named(Elements(Serialize()), "timelineVideoFx");
    ASSERT_EQ(fxs.size(), 2);
    EXPECT_EQ(fxs[0].attributeNames(),
              (QStringList{"uiIndex", "uiType", "displayName", "inPoint", "duration", "type", "defName",
                           "intensity", "isRegional", "isIgnoreBackground", "isInverseRegion",
                           "regionalFeatherWidth", "regionCoordinateSystemType", "zValue"}));
    // Only the first seven pairs have their values checked here. The remaining attributes are
    // covered by the name list above, apart from the two looked up singly below.
    EXPECT_EQ(Pairs(fxs[0]).mid(0, 7), (QStringList{"uiIndex=2", "uiType=1", "displayName=Crisp", "inPoint=0",
                                                    "duration=2000000", "type=builtin", "defName=Sharpen"}));
    EXPECT_EQ(fxs[0].value("regionCoordinateSystemType"), "NDC");
    EXPECT_EQ(fxs[1].value("displayName"), "Lines");
    EXPECT_EQ(fxs[1].value("zValue"), "1.5");
}

TEST_F(ProjectWriter, VideoClipAttributesInOrderAndWithoutWrapperInAFragment)
{
    const QString video = VideoFile();
    CJNVideoTrack* track = AddVideoTrack();
    // The arguments are in point, trim in and trim out, so the clip starts at 0 and plays its
    // source from 0.5 s to 3 s. The out point follows from the trim and the speed, and the
    // expected value is read from the engine.
    CJNVideoClip* clip = AddVideoClip(track, video, 0, kSecond / 2, 3 * kSecond);
    ASSERT_NE(clip, nullptr);
    clip->setClipType(4);
    clip->setCropParameters(QPointF(0.25, -0.5), 1.5f);
    clip->setVolume(0.5f);
    clip->setFadeInDuration(200000);
    // The rotation is given in quarter turns but written in degrees: 3 × 90 = 270.
    clip->setExtraVideoRotation(3);
    clip->setEnableClipFreezeFrame(true);
    clip->setFreezeFrameTrimPos(kSecond);

    const QVector<SElement> videos = Named(Elements(Serialize()), "video");
    ASSERT_EQ(videos.size(), 1);
    CNvProjVideoClip* engine = EngineOf<CNvProjVideoClip>(clip);
    // The whole list is compared, so a new, missing or moved attribute fails the test. Defaults
    // are written too, including "false" and the empty curve string. The six entries before
    // "index" belong to the wrapper, and the fragment below starts without them.
    EXPECT_EQ(Pairs(videos[0]), (QStringList{"clipType=4",
                                             "cropTransX=0.25",
                                             "cropTransY=-0.5",
                                             "cropScale=1.5",
                                             "blankClip=false",
                                             "splitAudio=false",
                                             "index=0",
                                             "path=" + video,
                                             "avfileType=0",
                                             "trimIn=500000",
                                             "trimOut=3000000",
                                             "inPoint=0",
                                             "outPoint=" + QString::number(engine->GetOutPoint()),
                                             "volume=0.5",
                                             "speed=1",
                                             "curvesSpeedString=",
                                             "keepAudioPitch=false",
                                             "fadeInDuration=200000",
                                             "fadeOutDuration=0",
                                             "extraRotation=270",
                                             "enableClipFreezeFrame=true",
                                             "freezeFrameTrimPos=1000000"}));

    // An engine clip the track's wrappers do not hold yet is written without the wrapper's fields.
    CNvProjTrack* engineTrack = EngineOf<CNvProjTrack>(static_cast<CJNTrack*>(track));
    CNvProjClip* loose = nullptr;
    // The clip is added to the engine track directly, past CJNVideoTrack::addClip, so the wrapper
    // track has no CJNVideoClip for it. It starts at 5 s, well after the first clip, and so
    // becomes the second clip of the engine track, which is the "index=1" expected below.
    ASSERT_GE(engineTrack->AddClipAt(video, 5 * kSecond, 0, kSecond, &loose), 0);
    // The out parameter comes back with a reference that belongs to the caller. Adopt takes it
    // over, and it is released when the test ends, after the fragment has been written.
    const CNvComPtr<CNvProjClip> held = CNvComPtr<CNvProjClip>::Adopt(loose);
    const QVector<SElement> fragment =
        Elements(Fragment([&](QXmlStreamWriter& w) { writer.writeVideoClip(w, loose, track); }));
    ASSERT_EQ(fragment.size(), 1);
    EXPECT_EQ(fragment[0].attributeNames().first(), "index");
    EXPECT_FALSE(fragment[0].has("clipType"));
    EXPECT_EQ(fragment[0].value("index"), "1");
}

// Empty effect lists are left out altogether, unlike the "transitions" list of an audio track,
// which is written even when empty.
TEST_F(ProjectWriter, ClipWithoutEffectsOrPositionerWritesNoEffectLists)
{
    CJNVideoTrack* track = AddVideoTrack();
    ASSERT_NE(AddVideoClip(track, VideoFile(), 0, 0, kSecond), nullptr);
    const QStringList names = Names(Elements(Serialize()));
    EXPECT_FALSE(names.contains("videoFxs"));
    EXPECT_FALSE(names.contains("rawVideoFxs"));
    EXPECT_FALSE(names.contains("positioner"));
}

// The positioner element, case by case: what is written follows the parameters and the clip kind.
TEST_F(ProjectWriter, PositionerAttributesFollowItsParameters)
{
    struct Case
    {
        const char* name;
        bool image;
        // Runs once the positioner exists. It gets both the engine instance and the wrapper,
        // because some cases set raw effect parameters while blending and motion are set through
        // the clip.
        std::function<void(CNvAppFxInstance*, CJNVideoClip*)> set;
        // "present" and "absent" name attributes of the positioner element itself, as
        // SElement::has looks at nothing else; "rawVideoFx" is thus meant here as an attribute and
        // not as a child element. "values" holds exact "key=value" texts in the form Pairs()
        // gives.
        QStringList present;
        QStringList absent;
        QStringList values;
    };
    const QStringList packageAttributes{"packageId", "postPackageId", "package2Id", "postPackage2Id"};
    // The effect points go with the advanced type and not with one particular package: the second
    // case sets only the second post package, yet expects all four points while the other three
    // ids stay out.
    const QStringList effectPoints{"packageEffectIn", "packageEffectOut", "package2EffectIn",
                                   "package2EffectOut"};
    // These depend on the clip kind: the first case uses a video clip and expects none of them,
    // the last an image clip and expects all four.
    const QStringList motion{"startROI", "endROI", "motionAnimationEnabled", "motionMode"};
    const std::vector<Case> cases = {
        {"basic video clip",
         false,
         [](CNvAppFxInstance* p, CJNVideoClip*) { p->SetParamMenuIndex("Fill Mode", 0); },
         {"pan", "scan", "scaleX", "tx", "anchorY", "bgMode", "bgColor", "blendingMode", "rawVideoFx"},
         packageAttributes + effectPoints + motion + QStringList{"bgBlurRadius", "bgImageName"},
         {"type=basic", "bgMode=color", "blendingMode=normal"}},
        {"advanced by the second post package alone",
         false,
         [](CNvAppFxInstance* p, CJNVideoClip*) { p->SetParamString("Post Package2 Id", "PKG-2"); },
         QStringList{"postPackage2Id"} + effectPoints,
         QStringList{"packageId", "postPackageId", "package2Id"},
         {"type=advanced", "postPackage2Id=PKG-2"}},
        {"fill mode other than pan and scan",
         false,
         [](CNvAppFxInstance* p, CJNVideoClip*) { p->SetParamMenuIndex("Fill Mode", 2); },
         {"scaleX"},
         {"pan", "scan"},
         {}},
        {"blurred background",
         false,
         [](CNvAppFxInstance* p, CJNVideoClip*) {
             // Each background mode brings its own attributes. Index 1 is written as "blur" with
             // the radius and without bgColor, which the first case, written as "color", does
             // have. Index 2 is "image" and adds the name and pan only when an image is set.
             p->SetParamMenuIndex("Background Mode", 1);
             p->SetParamFloat("Background Blur Radius", 12.5);
         },
         {"bgBlurRadius"},
         {"bgColor", "bgImageName"},
         {"bgMode=blur", "bgBlurRadius=12.5"}},
        {"image background without image",
         false,
         [](CNvAppFxInstance* p, CJNVideoClip*) { p->SetParamMenuIndex("Background Mode", 2); },
         {"bgMode"},
         {"bgColor", "bgBlurRadius", "bgImageName", "bgImagePan"},
         {"bgMode=image"}},
        {"image background keeps the bare file name",
         false,
         [](CNvAppFxInstance* p, CJNVideoClip*) {
             p->SetParamMenuIndex("Background Mode", 2);
             p->SetParamString("Background Image", "C:/media/bg/bk3.jpg");
         },
         {"bgImageName", "bgImagePan"},
         {},
         {"bgImageName=bk3.jpg"}},
        {"blending mode by name",
         false,
         [](CNvAppFxInstance*, CJNVideoClip* c) { c->setBlendingMode(4); },
         {},
         {},
         {"blendingMode=add"}},
        {"image clip writes its motion",
         true,
         [](CNvAppFxInstance*, CJNVideoClip* c) {
             // Mode 1 is written by name as "zoomOut". The rectangles are written as four
             // comma-separated numbers in the order given to the constructor; halves are exact as
             // floats, so the text can be compared directly.
             c->setMotionMode(1);
             c->setMotionROI(CNvRectF(-1, 1, 1, -1), CNvRectF(-0.5f, 0.5f, 0.5f, -0.5f));
         },
         motion,
         {},
         {"startROI=-1,1,1,-1", "endROI=-0.5,0.5,0.5,-0.5", "motionMode=zoomOut"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh timeline for each case keeps the document to one positioner and lets no setting
        // carry over. The assignment drops the last owner of the previous timeline, which removes
        // it from the engine and deletes it, so pointers from an earlier round must not be used.
        timeline = MakeTimeline();
        CJNVideoTrack* track = AddVideoTrack();
        CJNVideoClip* clip = AddVideoClip(track, c.image ? ImageFile() : VideoFile(), 0, 0, kSecond);
        ASSERT_NE(clip, nullptr);
        // The positioner must be enabled before its effect is fetched, since the case's setter
        // works on that effect's instance.
        clip->setPositionerEnabled(true);
        CNvProjVideoFx* positioner = EngineOf<CNvProjVideoClip>(clip)->GetPositionerFx();
        ASSERT_NE(positioner, nullptr);
        c.set(positioner->GetInstance(), clip);

        const QVector<SElement> elements = Elements(Serialize());
        const QVector<SElement> found = Named(elements, "positioner");
        // A failed ASSERT leaves the whole test, so the remaining cases are not run; the EXPECT
        // checks below report and carry on.
        ASSERT_EQ(found.size(), 1);
        const SElement& p = found[0];
        for (const QString& key : c.present)
            EXPECT_TRUE(p.has(key)) << key.toStdString();
        for (const QString& key : c.absent)
            EXPECT_FALSE(p.has(key)) << key.toStdString();
        const QStringList pairs = Pairs(p);
        for (const QString& pair : c.values)
            EXPECT_TRUE(pairs.contains(pair))
                << pair.toStdString() << " in " << pairs.join(' ').toStdString();
        // Only an advanced positioner carries its parameters.
        const bool advanced = p.value("type") == "advanced";
        bool paramsInside = false;
        // The parent is checked because other effects may have an "fxParams" element of their own.
        // The comparison after the loop works both ways: an advanced positioner must have the
        // element, and a basic one must not.
        for (const SElement& e : elements)
            paramsInside |= e.name == "fxParams" && e.parent == "positioner";
        EXPECT_EQ(paramsInside, advanced);
    }
}

TEST_F(ProjectWriter, DisabledPositionerIsNotWrittenAndNotCreated)
{
    CJNVideoTrack* track = AddVideoTrack();
    CJNVideoClip* clip = AddVideoClip(track, VideoFile(), 0, 0, kSecond);
    ASSERT_NE(clip, nullptr);
    EXPECT_FALSE(Names(Elements(Serialize())).contains("positioner"));
}

// Raw effects carry the picture size as displayed: a quarter-turned stream swaps width and height.
TEST_F(ProjectWriter, RawEffectsCarryThePictureSizeTurnedWithTheStream)
{
    const QString plain = VideoFile();
    const QString rotated = RotatedVideoFile();
    ASSERT_FALSE(rotated.isEmpty());
    CJNVideoTrack* track = AddVideoTrack();
    CJNVideoClip* a = AddVideoClip(track, plain, 0, 0, kSecond);
    CJNVideoClip* b = AddVideoClip(track, rotated, kSecond, 0, kSecond);
    ASSERT_TRUE(a && b);
    ASSERT_NE(a->appendRawBuiltinFx(QStringLiteral("Sharpen")), nullptr);
    ASSERT_NE(b->appendRawBuiltinFx(QStringLiteral("Sharpen")), nullptr);
    ASSERT_NE(b->appendRawBuiltinFx(QStringLiteral("Grid")), nullptr);
    // This ordinary effect is appended last but is expected first among the second clip's effects,
    // as the clip's ordinary effects are written ahead of its raw ones. It carries no picture
    // size.
    ASSERT_NE(b->appendBuiltinFx(QStringLiteral("Sharpen")), nullptr);

    const QVector<SElement> elements = Elements(Serialize());
    QStringList sizes;
    for (const SElement& e : Named(elements, "videoFx")) {
        // Ordinary and raw effects share the element name "videoFx", and "-" marks one without a
        // raw size. The expected list reads: the raw effect of the first clip, then the ordinary
        // effect and the two raw effects of the rotated clip, whose 320x240 picture is shown as
        // 240x320.
        sizes << (e.has("rawImgWidth") ? e.value("rawImgWidth") + "x" + e.value("rawImgHeight") : "-");
        if (e.has("rawImgWidth")) {
            EXPECT_EQ(e.attributeNames().mid(0, 4),
                      (QStringList{"rawImgWidth", "rawImgHeight", "type", "defName"}));
        }
    }
    EXPECT_EQ(sizes, (QStringList{"320x240", "-", "240x320", "240x320"}));
}

TEST_F(ProjectWriter, AudioClipAttributesEffectsAndAttachments)
{
    const QString audio = AudioFile();
    CJNAudioTrack* track = AddAudioTrack();
    CJNClip* clip = track->addClip(audio, kSecond, 0, 2 * kSecond);
    ASSERT_NE(clip, nullptr);
    // addClip on an audio track returns the common clip type, and appendFx is called on the audio
    // clip type, hence the checked cast.
    auto* audioClip = qobject_cast<CJNAudioClip*>(clip);
    ASSERT_NE(audioClip, nullptr);
    ASSERT_NE(audioClip->appendFx(QStringLiteral("Audio Basic Tuning")), nullptr);
    clip->setAttachment(QStringLiteral("source"), QStringLiteral("library"));

    const QVector<SElement> elements = Elements(Serialize());
    const QVector<SElement> audios = Named(elements, "audio");
    ASSERT_EQ(audios.size(), 1);
    EXPECT_EQ(
        audios[0].attributeNames(),
        (QStringList{"path", "trimIn", "trimOut", "inPoint", "outPoint", "canReplace", "volume", "speed",
                     "curvesSpeedString", "keepAudioPitch", "fadeInDuration", "fadeOutDuration"}));
    // value() also returns an empty string for a missing attribute; it is the name list above that
    // proves "canReplace" is written, with nothing in it.
    EXPECT_EQ(audios[0].value("canReplace"), "");
    const QVector<SElement> fxs = Named(elements, "audioFx");
    ASSERT_EQ(fxs.size(), 1);
    EXPECT_EQ(Pairs(fxs[0]), (QStringList{"type=builtin", "defName=Audio Basic Tuning"}));
    // Audio clips keep their attachments like video clips do (an undo must not drop them).
    const QVector<SElement> objs = Named(elements, "obj");
    ASSERT_EQ(objs.size(), 1);
    // The attachment's key becomes the attribute name and its value the attribute value.
    EXPECT_EQ(Pairs(objs[0]), QStringList{"source=library"});
}

// A clip showing the stand-in for a missing file is saved with the user's file, so the next load
// looks for it again; a clip playing a real file keeps its own path whatever "oriPath" says.
TEST_F(ProjectWriter, SubstituteClipIsSavedWithTheOriginalPath)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    const QString standIn = manager->missingVideoPath();
    const QString audioStandIn = manager->missingAudioPath();
    ASSERT_TRUE(QFile::exists(standIn));
    CJNVideoTrack* track = AddVideoTrack();
    CJNVideoClip* substitute = AddVideoClip(track, standIn, 0, 0, kSecond);
    CJNVideoClip* pasted = AddVideoClip(track, VideoFile(), kSecond, 0, kSecond);
    ASSERT_TRUE(substitute && pasted);
    substitute->setAttachment(QStringLiteral("oriPath"), QStringLiteral("/media/gone/holiday.mp4"));
    pasted->setAttachment(QStringLiteral("oriPath"), QStringLiteral("/media/library/source.mp4"));
    CJNAudioTrack* audioTrack = AddAudioTrack();
    CJNClip* audio = audioTrack->addClip(audioStandIn, 0, 0, kSecond);
    ASSERT_NE(audio, nullptr);
    audio->setAttachment(QStringLiteral("oriPath"), QStringLiteral("/media/gone/song.mp3"));

    const QVector<SElement> elements = Elements(Serialize());
    const QVector<SElement> videos = Named(elements, "video");
    ASSERT_EQ(videos.size(), 2);
    EXPECT_EQ(videos[0].value("path"), "/media/gone/holiday.mp4");
    EXPECT_EQ(videos[1].value("path"), VideoFile());
    EXPECT_EQ(Named(elements, "audio")[0].value("path"), "/media/gone/song.mp3");
    // The link itself stays with the clip's attachments.
    EXPECT_EQ(Named(elements, "obj")[0].value("oriPath"), "/media/gone/holiday.mp4");
}

TEST_F(ProjectWriter, AssetPreviewItemsAreClearedBeforeWriting)
{
    CJNVideoTrack* track = AddVideoTrack();
    ASSERT_NE(AddVideoClip(track, VideoFile(), 0, 0, kSecond), nullptr);
    // The first track is added before preview mode is switched on and is never flagged, so it must
    // survive. The second is flagged as preview and has a clip of its own; if it reached the
    // document, two "videoTrack" elements would be counted below.
    timeline->setPreviewMode(true);
    CJNVideoTrack* preview = AddVideoTrack();
    ASSERT_NE(preview, nullptr);
    preview->setPreview(true);
    ASSERT_NE(AddVideoClip(preview, VideoFile(), 0, 0, kSecond), nullptr);

    const QVector<SElement> elements = Elements(Serialize());
    EXPECT_EQ(Named(elements, "videoTrack").size(), 1);
}

} // namespace
