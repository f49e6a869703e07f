#pragma once
// A real engine project for the filter-wrapper tests: the streaming context as the application
// starts it, a 1280×720 timeline whose video track holds a generated 10 s clip and whose audio track
// holds a generated 10 s tone, and helpers that add engine effects the way the clip and timeline
// wrappers do, each handed out with the caller's reference.

#include "app/model/jn_filter.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

namespace vantrel::test {

class EngineProjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        videoPath = RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "10",
                                          "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                         QStringLiteral("filter_wrapper_10s.mp4"));
        audioPath =
            RequiredMediaFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10"},
                                 QStringLiteral("filter_wrapper_10s.wav"));
        ASSERT_FALSE(videoPath.isEmpty());
        ASSERT_FALSE(audioPath.isEmpty());
        // The application's own start flags: no playback engine is needed to edit the model. A
        // context another test left open (the engine manager keeps one per process) is used as it is.
        openedContext = CNvStreamingContext::GetInstance() == nullptr;
        context = CNvStreamingContext::Init(nullptr, 0x20004);
        ASSERT_NE(context, nullptr);
        CNvProjTimeline* made = nullptr;
        ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                            SNvAudioResolution{48000, 1, 2}, &made, 0));
        timeline = CNvComPtr<CNvProjTimeline>::Adopt(made);

        CNvProjVideoTrack* vt = nullptr;
        ASSERT_GE(timeline->AppendVideoTrack(&vt), 0);
        videoTrack = CNvComPtr<CNvProjVideoTrack>::Adopt(vt);
        CNvProjClip* clip = nullptr;
        ASSERT_EQ(videoTrack->AppendClip(videoPath, &clip), 0);
        videoClip = CNvComPtr<CNvProjVideoClip>::Adopt(static_cast<CNvProjVideoClip*>(clip));

        CNvProjAudioTrack* at = nullptr;
        ASSERT_GE(timeline->AppendAudioTrack(&at), 0);
        audioTrack = CNvComPtr<CNvProjAudioTrack>::Adopt(at);
        clip = nullptr;
        ASSERT_EQ(audioTrack->AppendClip(audioPath, &clip), 0);
        audioClip = CNvComPtr<CNvProjAudioClip>::Adopt(static_cast<CNvProjAudioClip*>(clip));
    }

    void TearDown() override
    {
        videoClip.Reset();
        audioClip.Reset();
        videoTrack.Reset();
        audioTrack.Reset();
        if (context && timeline)
            context->RemoveTimeline(timeline.Get());
        timeline.Reset();
        if (openedContext)
            CNvStreamingContext::Close();
        context = nullptr;
    }

    CNvComPtr<CNvProjVideoFx> AddClipFx(const char* name, bool raw = false)
    {
        CNvProjVideoFx* fx = nullptr;
        const bool ok = raw ? videoClip->AppendRawBuiltinFx(name, &fx, 0, -1)
                            : videoClip->AppendBuiltinFx(name, &fx, 0, -1);
        EXPECT_TRUE(ok) << name;
        return CNvComPtr<CNvProjVideoFx>::Adopt(fx);
    }

    CNvComPtr<CNvProjAudioFx> AddAudioFx(const char* name)
    {
        CNvProjAudioFx* fx = nullptr;
        EXPECT_TRUE(audioClip->AppendAudioFx(name, &fx)) << name;
        return CNvComPtr<CNvProjAudioFx>::Adopt(fx);
    }

    // The clip's positioner, with a reference for the caller.
    CNvComPtr<CNvProjVideoFx> Positioner() { return CNvComPtr<CNvProjVideoFx>(videoClip->GetPositionerFx()); }

    CNvComPtr<CNvProjTimelineVideoFx> AddTimelineFx(int64_t in, int64_t duration, const char* name)
    {
        CNvProjTimelineVideoFx* fx = nullptr;
        EXPECT_TRUE(timeline->AddBuiltinTimelineVideoFx(in, duration, name, &fx)) << name;
        return CNvComPtr<CNvProjTimelineVideoFx>::Adopt(fx);
    }

    QString videoPath;
    QString audioPath;
    CNvStreamingContext* context = nullptr;
    bool openedContext = false;
    CNvComPtr<CNvProjTimeline> timeline;
    CNvComPtr<CNvProjVideoTrack> videoTrack;
    CNvComPtr<CNvProjAudioTrack> audioTrack;
    CNvComPtr<CNvProjVideoClip> videoClip;
    CNvComPtr<CNvProjAudioClip> audioClip;
};

// Attaches an engine effect through the wrapper's own typed operation.
inline void AttachEffect(CJNFilter* wrapper, CNvProjAppFx* fx)
{
    if (auto* video = qobject_cast<CJNVideoClipFilter*>(wrapper))
        video->setEngineObject(static_cast<CNvProjVideoFx*>(fx));
    else if (auto* audio = qobject_cast<CJNAudioClipFilter*>(wrapper))
        audio->setEngineObject(static_cast<CNvProjAudioFx*>(fx));
    else if (auto* onTimeline = qobject_cast<CJNTimelineFilter*>(wrapper))
        onTimeline->setEngineObject(static_cast<CNvProjTimelineVideoFx*>(fx));
}

inline void DetachEffect(CJNFilter* wrapper)
{
    AttachEffect(wrapper, nullptr);
}

} // namespace vantrel::test
