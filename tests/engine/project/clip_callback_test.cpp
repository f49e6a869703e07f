// What the engine reads of a clip through SNvClipCallback: the gain with fades at a time, the
// speed-curve position after and before the clip, the regions of interest of images, the effect
// ids (the positioner only through its own slot), the property table, and the video-only slots on
// an audio clip. Also the clip's own path and picture-setting edits.

#include "tests/engine/project/test_track_support.h"
#include "tests/support/capture_stderr.h"

#include <cmath>

using namespace vantrel::test;

namespace {

// Qt's InOutQuad, written out for the expectation.
float InOutQuad(float t)
{
    return t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

class ClipCallbackTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        catalogue.video.append({"Positioner", 0xE3, 0, false});
        media.table["wide.png"] = SyntheticMediaInfo(NV_MEDIA_KIND_IMAGE, 0, 1920, 1080);
        SNvAVFileInfo turned = SyntheticMediaInfo(NV_MEDIA_KIND_IMAGE, 0, 480, 640);
        turned.videoStream.displayRotation = 1;
        media.table["turned.png"] = turned;
    }
};

void ExpectRect(const CNvRectF& r, float left, float top, float right, float bottom)
{
    EXPECT_NEAR(r.left, left, 1e-4);
    EXPECT_NEAR(r.top, top, 1e-4);
    EXPECT_NEAR(r.right, right, 1e-4);
    EXPECT_NEAR(r.bottom, bottom, 1e-4);
}

TEST_F(ClipCallbackTest, VolumeWithFadesAndTrackGain)
{
    MakeTracks();
    Lay(A(), {{1, 4}}); // [1 s, 5 s)
    CNvProjClip* clip = A()->GetClipByIndex(0);
    clip->SetAudioFadeInDuration(S);
    clip->SetAudioFadeOutDuration(2 * S);
    ASSERT_TRUE(clip->SetVolumeGain(0.5f, 2.0f));
    ASSERT_TRUE(A()->SetVolumeGain(2.0f, 1.0f));
    struct
    {
        int64_t t;
        float fade;
    } cases[] = {
        {1 * S, 0.0f},
        {1 * S + S / 4, InOutQuad(0.25f)},
        {1 * S + S / 2, 0.5f},
        {2 * S, 1.0f}, // the fade-in has ended, the fade-out not begun
        {3 * S, 1.0f}, // the fade-out starts after 3 s
        {4 * S, 1.0f - InOutQuad(0.5f)},
        {5 * S, 0.0f},
        {6 * S, 1.0f}, // after the clip nothing fades
    };
    for (const auto& c : cases) {
        float left = -1;
        float right = -1;
        clip->GetVolume(&left, &right, c.t);
        EXPECT_NEAR(left, 2.0f * 0.5f * c.fade, 1e-6) << c.t;
        EXPECT_NEAR(right, 1.0f * 2.0f * c.fade, 1e-6) << c.t;
    }
    clip->GetVolume(nullptr, nullptr, 0); // either out may be null
    // A fade-out longer than the clip starts before it (from max(out − fade, 0)); the fade-in wins
    // where both apply.
    clip->SetAudioFadeOutDuration(10 * S);
    float left = 0;
    clip->GetVolume(&left, nullptr, 1 * S + S / 2);
    EXPECT_NEAR(left, 2.0f * 0.5f * 0.5f, 1e-6);
    clip->GetVolume(&left, nullptr, 3 * S);
    EXPECT_NEAR(left, 2.0f * 0.5f * (1.0f - InOutQuad(3.0f / 5.0f)), 1e-6);
    clip->SetAudioFadeInDuration(-4);
    EXPECT_EQ(clip->GetAudioFadeInDuration(), 0);
}

TEST_F(ClipCallbackTest, CurvePositionsOutsideTheClip)
{
    MakeTracks();
    Lay(V(), {{2, 4}});
    CNvProjClip* clip = V()->GetClipByIndex(0);
    CapturedStderr err;
    EXPECT_EQ(clip->GetClipPosByTimelinePosCurvesVariableSpeed(3 * S), 0);
    EXPECT_TRUE(err.Take().contains("CurvesInfo is empty !"));
    ASSERT_TRUE(clip->ChangeCurvesVariableSpeed("(0,1)(0,1)(0.2,1)(1,3)(0.8,3)(1,3)", false));
    EXPECT_EQ(clip->GetStartSpeed(), 1.0);
    EXPECT_EQ(clip->GetEndSpeed(), 3.0);
    const int64_t in = clip->GetInPoint();
    const int64_t out = clip->GetOutPoint();
    // After the clip the file runs on at the end speed, before it at the start speed.
    EXPECT_EQ(clip->GetClipPosByTimelinePosCurvesVariableSpeed(out + S), clip->GetTrimOut() + 3 * S);
    EXPECT_EQ(clip->GetClipPosByTimelinePosCurvesVariableSpeed(in - S), clip->GetTrimIn() - S);
    EXPECT_EQ(clip->GetClipPosByTimelinePosCurvesVariableSpeed(in), clip->GetTrimIn());
    EXPECT_EQ(clip->GetClipPosByTimelinePosCurvesVariableSpeed(out), clip->GetTrimOut());
    // Inside, the mapping rises and its inverse returns close to the time asked.
    const int64_t mid = (in + out) / 2;
    const int64_t p = clip->GetClipPosByTimelinePos(mid);
    EXPECT_GT(p, clip->GetTrimIn());
    EXPECT_LT(p, clip->GetTrimOut());
    EXPECT_NEAR(double(clip->GetTimelinePosByClipPos(p)), double(mid), 2.0);
    CNvVariant property;
    EXPECT_TRUE(clip->GetProperty(&property, "enable-curves-variable-speed").ToBool());
    EXPECT_EQ(clip->GetProperty(nullptr, "clip-end-speed").ToDouble(), 3.0);
}

TEST_F(ClipCallbackTest, RegionsOfInterestOfImages)
{
    struct
    {
        const char* path;
        SNvVideoResolution timeline;
        CNvRectF start;
        CNvRectF end;
    } cases[] = {
        {"img.png", Resolution(1920, 1080), {-1, 0.75f, 1, -0.75f}, {-0.8f, 0.9333f, 0.8f, -0.2667f}},
        {"wide.png", Resolution(1080, 1920), {-0.3164f, 1, 0.3164f, -1}, {-0.2531f, 1, 0.2531f, -0.6f}},
        // Turned a quarter: 480 × 640 becomes 640 × 480.
        {"turned.png", Resolution(1920, 1080), {-1, 0.75f, 1, -0.75f}, {-0.8f, 0.9333f, 0.8f, -0.2667f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        MakeTimeline(0, c.timeline);
        timeline->AppendVideoTrack(nullptr);
        ASSERT_EQ(V()->AppendClip(c.path, nullptr), 0);
        auto* clip = static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(0));
        CNvRectF start;
        CNvRectF end;
        clip->GetImageMotionROI(&start, &end);
        ExpectRect(start, c.start.left, c.start.top, c.start.right, c.start.bottom);
        ExpectRect(end, c.end.left, c.end.top, c.end.right, c.end.bottom);
        EXPECT_EQ(clip->GetImageMotionMode(), NV_IMAGE_MOTION_ROI);
        CNvRectF source;
        clip->GetImageSourceRect(&source);
        ExpectRect(source, -1, 1, 1, -1);
        // Original render: never in region-of-interest mode, but in the zoom modes.
        clip->SetOriginalRender(true);
        EXPECT_FALSE(clip->IsOriginalRender());
        clip->SetImageMotionMode(NV_IMAGE_MOTION_ZOOM_IN);
        EXPECT_TRUE(clip->IsOriginalRender());
        EXPECT_TRUE(clip->GetProperty(nullptr, "videoclip-original-render").ToBool());
        context->RemoveTimeline(timeline.Get());
        timeline.Reset();
    }
}

TEST_F(ClipCallbackTest, EffectIdsAndThePositioner)
{
    MakeTracks();
    Lay(V(), {{0, 2}});
    auto* clip = static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(0));
    int64_t id = 7;
    EXPECT_FALSE(clip->GetPositionerFxId(&id));
    EXPECT_EQ(id, -1);
    ASSERT_TRUE(clip->AppendBuiltinFx("Test Fx", nullptr, 0, -1));
    ASSERT_TRUE(clip->AppendRawBuiltinFx("Test Fx", nullptr, 0, S));
    CNvProjVideoFx* positioner = clip->GetPositionerFx();
    ASSERT_NE(positioner, nullptr);
    EXPECT_EQ(clip->GetPositionerFx(), positioner);
    EXPECT_EQ(positioner->GetInstance()->GetEffectId(), 2); // after the two effects' ids
    // Listed: raw first, then video; the positioner never.
    CNvVector<int64_t> ids;
    clip->GetFxIds(&ids, true);
    EXPECT_EQ(ids, (CNvVector<int64_t>{1, 0}));
    EXPECT_FALSE(clip->GetPositionerFxId(&id)); // switched off
    clip->EnablePositioner(true);
    EXPECT_TRUE(clip->GetPositionerFxId(&id));
    EXPECT_EQ(id, 2);
    SNvClipFxDescription description;
    ASSERT_TRUE(clip->GetFxDescription(1, &description, true));
    EXPECT_TRUE(description.raw);
    EXPECT_EQ(description.outPoint, S);
    EXPECT_EQ(description.effectName, "Test Fx");
    ASSERT_TRUE(clip->GetFxDescription(2, &description, true));
    EXPECT_EQ(description.instance.Get(), positioner->GetInstance());
    EXPECT_FALSE(clip->GetFxDescription(9, &description, true));
    EXPECT_FALSE(clip->GetFxDescription(0, &description, false)); // not on the audio side
    EXPECT_TRUE(clip->GetProperty(nullptr, "videoclip-has-raw-filter").ToBool());
    EXPECT_TRUE(clip->RemoveFx(0));
    EXPECT_FALSE(clip->RemoveFx(0));
    ExpectConsistent();
}

TEST_F(ClipCallbackTest, PropertiesOfVideoAndAudioClips)
{
    MakeTracks();
    Lay(V(), {{0, 2}});
    Lay(A(), {{0, 2}});
    CNvProjClip* video = V()->GetClipByIndex(0);
    CNvProjClip* audio = A()->GetClipByIndex(0);
    struct
    {
        const char* name;
        int32_t type;
    } table[] = {
        {"enable-curves-variable-speed", NV_VARIANT_BOOL},
        {"decode-Temporal-Layer", NV_VARIANT_INT},
        {"videoclip-decode-software-used", NV_VARIANT_BOOL},
        {"videoclip-disable-ambiguous-crop", NV_VARIANT_BOOL},
        {"clip-start-speed", NV_VARIANT_DOUBLE},
        {"clip-end-speed", NV_VARIANT_DOUBLE},
        {"videoclip-enable-roi", NV_VARIANT_BOOL},
        {"videoclip-enable-blend-slow-motion", NV_VARIANT_BOOL},
        {"videoclip-blending-mode", NV_VARIANT_INT},
        {"videoclip-opacity", NV_VARIANT_FLOAT},
        {"videoclip-original-render", NV_VARIANT_BOOL},
        {"enable-video-freeze-frame", NV_VARIANT_BOOL},
        {"video-freeze-frame-pos", NV_VARIANT_INT64},
        {"videoclip-proxy-scale", NV_VARIANT_UINT64},
        {"videoclip-has-raw-filter", NV_VARIANT_BOOL},
        {"Clip-Start-Speed", NV_VARIANT_INVALID},
    };
    for (const auto& row : table) {
        EXPECT_EQ(video->GetProperty(nullptr, row.name).Type(), row.type) << row.name;
        const int32_t audioType =
            QByteArray(row.name) == "enable-curves-variable-speed" ? NV_VARIANT_BOOL : NV_VARIANT_INVALID;
        EXPECT_EQ(audio->GetProperty(nullptr, row.name).Type(), audioType) << row.name;
    }
    EXPECT_EQ(video->GetProperty(nullptr, "decode-Temporal-Layer").ToInt64(), -1);
    EXPECT_EQ(video->GetProperty(nullptr, "videoclip-proxy-scale").ToUInt64(), 1u);
    // The video-only slots answer neutrally on an audio clip and say so.
    CapturedStderr err;
    EXPECT_EQ(audio->GetImageMotionMode(), 0);
    EXPECT_FALSE(audio->IsImageMotionDisabled());
    float pan = 5;
    float scan = 5;
    EXPECT_FALSE(audio->GetPanAndScan(&pan, &scan));
    EXPECT_EQ(pan, 5.0f);
    EXPECT_EQ(audio->GetSourceBackground(nullptr), 0);
    EXPECT_TRUE(err.Take().contains("Shouldn't reach here!"));
    EXPECT_EQ(audio->GetExtraVideoRotation(), 0);
    EXPECT_TRUE(audio->IsImageMotionROIRotated());
    int64_t id = 3;
    EXPECT_FALSE(audio->GetPositionerFxId(&id));
    EXPECT_EQ(id, -1);
    CNvVector<int64_t> ids;
    audio->GetFxIds(&ids, true);
    EXPECT_TRUE(ids.isEmpty());
    // A video clip answers pan and scan with zeros and no background.
    EXPECT_FALSE(video->GetPanAndScan(&pan, &scan));
    EXPECT_EQ(pan, 0.0f);
    float rgba[4] = {1, 1, 1, 1};
    EXPECT_EQ(video->GetSourceBackground(rgba), 0);
    EXPECT_EQ(rgba[3], 0.0f);
}

TEST_F(ClipCallbackTest, FilePathChanges)
{
    MakeTracks();
    V()->AppendClipTrimmed("v10.mp4", 5 * S, 7 * S, nullptr);
    CNvProjClip* clip = V()->GetClipByIndex(0);
    const int64_t before = media.invalidations;
    EXPECT_TRUE(clip->ChangeFilePath("v10.mp4"));
    EXPECT_EQ(media.invalidations, before);
    CapturedStderr err;
    EXPECT_FALSE(clip->ChangeFilePath("a2.m4a"));
    EXPECT_TRUE(err.Take().contains("clip type is mismatched"));
    EXPECT_FALSE(clip->ChangeFilePath("missing.mp4"));
    EXPECT_TRUE(err.Take().contains("failed to get av file info: missing.mp4"));
    // A file shorter than the trim in: the window moves to the start, same length.
    EXPECT_TRUE(clip->ChangeFilePath("v3.mp4"));
    EXPECT_EQ(clip->GetTrimIn(), 0);
    EXPECT_EQ(clip->GetTrimOut(), 2 * S);
    EXPECT_TRUE(clip->ChangeFilePath("img.png"));
    EXPECT_TRUE(static_cast<CNvProjVideoClip*>(clip)->IsImage());
    ExpectConsistent();
}

} // namespace

namespace {

TEST_F(ClipCallbackTest, ImageRegionsFollowTheTimelineSize)
{
    MakeTimeline(0, Resolution(1920, 1080));
    timeline->AppendVideoTrack(nullptr);
    ASSERT_EQ(V()->AppendClip("wide.png", nullptr), 0);
    auto* clip = static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(0));
    CNvRectF start;
    clip->GetImageMotionROI(&start, nullptr);
    ExpectRect(start, -1, 1, 1, -1);
    ASSERT_TRUE(timeline->ChangeVideoSize(1080, 1920, false));
    clip->GetImageMotionROI(&start, nullptr);
    ExpectRect(start, -0.3164f, 1, 0.3164f, -1);
}

} // namespace
