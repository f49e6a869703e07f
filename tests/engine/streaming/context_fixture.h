/*
 * Sets up streaming contexts for tests in two ways and turns what the application is told into
 * lines of text. ContextTest installs a fake component factory whose log also receives the
 * application notices, so a test can check the order of both in one list. SEngineTimelineRig runs
 * on the real components instead and leaves the callback to the test. The component factory and
 * the context are process-wide, so both install the factory before Init, and both remove their
 * timelines before closing the context.
 */
#pragma once
// A streaming context over the recording factory, with project timelines of a generated 2 s clip
// and an application callback that records what reaches it.

#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "tests/engine/streaming/streaming_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/media_fixtures.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <sstream>

namespace vantrel::test {

// Records each application notice as "app <Name> <timeline> <args>", the timeline written as its
// name in `names` or "null".
class RecordingAppCallback : public INvStreamingContextCallback
{
public:
    // The log is borrowed and must outlive the recorder.
    explicit RecordingAppCallback(CallLog* log) : m_log(log) {}
    // Filled in by the test once a timeline exists. A timeline that is not in here is written as
    // "?".
    std::map<CNvProjTimeline*, std::string> names;

    void OnPlaybackPreloadCompleted(CNvProjTimeline* t) override { Add("OnPlaybackPreloadCompleted", t, {}); }
    void OnFirstVideoFramePresented(CNvProjTimeline* t) override { Add("OnFirstVideoFramePresented", t, {}); }
    void OnCaptureDeviceCapability(int32_t i) override
    {
        // The false leaves out the timeline column, since this notice carries no timeline; "null"
        // is kept for notices that should have one.
        Add("OnCaptureDeviceCapability", nullptr, {i}, false);
    }
    void OnCapturePreviewResolution(int32_t i) override
    {
        Add("OnCapturePreviewResolution", nullptr, {i}, false);
    }
    void OnCaptureDeviceStarted(int32_t i) override { Add("OnCaptureDeviceStarted", nullptr, {i}, false); }
    void OnCaptureDeviceError(int32_t i, int32_t r) override
    {
        Add("OnCaptureDeviceError", nullptr, {i, r}, false);
    }
    void OnCaptureDeviceStopped(int32_t i) override { Add("OnCaptureDeviceStopped", nullptr, {i}, false); }
    void OnCaptureDeviceNotice(int32_t v, bool f) override
    {
        Add("OnCaptureDeviceNotice", nullptr, {v, f}, false);
    }
    void OnCaptureDeviceReserved(int32_t i) override { Add("OnCaptureDeviceReserved", nullptr, {i}, false); }
    void OnCaptureRecordingDuration(int32_t i, int64_t d, int64_t s) override
    {
        Add("OnCaptureRecordingDuration", nullptr, {i, d, s}, false);
    }
    void OnCaptureRecordingFinished(int32_t i) override
    {
        Add("OnCaptureRecordingFinished", nullptr, {i}, false);
    }
    void OnCaptureRecordingFailed(int32_t i) override
    {
        Add("OnCaptureRecordingFailed", nullptr, {i}, false);
    }
    void OnCapturedVideoFrameGrabbed(INvVideoFrame*, int64_t t, int32_t i) override
    {
        // The frame itself is not recorded, only its time and the number that comes with it.
        Add("OnCapturedVideoFrameGrabbed", nullptr, {t, i}, false);
    }
    void OnPlaybackPosition(CNvProjTimeline* t, int64_t time) override
    {
        Add("OnPlaybackPosition", t, {time});
    }
    void OnPlaybackStopped(CNvProjTimeline* t) override { Add("OnPlaybackStopped", t, {}); }
    void OnPlaybackReachedEnd(CNvProjTimeline* t) override { Add("OnPlaybackReachedEnd", t, {}); }
    void OnCompileProgress(CNvProjTimeline* t, int32_t p) override { Add("OnCompileProgress", t, {p}); }
    void OnCompileProgressFine(CNvProjTimeline* t, float p) override
    {
        // Written as a whole number of hundredths, rounded to the nearest: 0.256 gives 26.
        Add("OnCompileProgressFine", t, {int64_t(p * 100 + 0.5f)});
    }
    void OnCompileFinished(CNvProjTimeline* t, bool custom, int32_t result, const CNvString& text,
                           int32_t r) override
    {
        // Four numbers follow the timeline: custom as 0 or 1, the result, the length of the text,
        // and the last argument. A timeline named "t" with zeros and an empty text gives "app
        // OnCompileFinished t 0 0 0 0".
        Add("OnCompileFinished", t, {custom, result, int64_t(text.size()), r});
    }
    void OnStreamingEngineStateChanged(int32_t state) override
    {
        Add("OnStreamingEngineStateChanged", nullptr, {state}, false);
    }
    void OnTimelineFileError(CNvProjTimeline* t, int32_t code, CNvString path) override
    {
        // Only the length of the path is recorded, so the expected line does not depend on its
        // spelling.
        Add("OnTimelineFileError", t, {code, int64_t(path.size())});
    }
    void OnFileError(int32_t kind, const CNvString& path) override
    {
        Add("OnFileError", nullptr, {kind, int64_t(path.size())}, false);
    }
    void OnOutputDelay(CNvProjTimeline* t, int64_t d, bool video) override
    {
        Add("OnOutputDelay", t, {d, video});
    }
    void OnSeekCompleted(CNvProjTimeline* t, int64_t time) override { Add("OnSeekCompleted", t, {time}); }
    void OnAudioPeakLevels(CNvProjTimeline* t, float a, float b, int64_t time) override
    {
        // Levels are written in tenths and cut, not rounded: 0.57 gives 5.
        Add("OnAudioPeakLevels", t, {int64_t(a * 10), int64_t(b * 10), time});
    }

private:
    // Builds the whole line before handing it to the log, as one entry. Tests compare these lines
    // literally, so a change to the spacing or argument order breaks their expectations.
    void Add(const char* name, CNvProjTimeline* t, std::initializer_list<int64_t> args,
             bool withTimeline = true)
    {
        std::ostringstream line;
        line << "app " << name;
        if (withTimeline) {
            // Uses find, not the index operator, which would add an empty name for an unknown
            // timeline.
            auto it = names.find(t);
            line << ' '
                 << (t == nullptr        ? std::string("null")
                     : it == names.end() ? std::string("?")
                                         : it->second);
        }
        for (int64_t arg : args)
            line << ' ' << arg;
        m_log->Add(line.str());
    }
    CallLog* m_log;
};

// Tests derived from this get a context over the fake factory. GoogleTest runs TearDown even when
// SetUp stops at a failed assertion, so TearDown has to cope with a null context and an empty
// timeline list.
class ContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        QString error;
        clipPath = MediaFixture({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "2", "-c:v",
                                 "libx264", "-pix_fmt", "yuv420p"},
                                QStringLiteral("streaming_context_2s.mp4"), &error);
        ASSERT_FALSE(clipPath.isEmpty()) << error.toStdString();
        NvSetStreamingComponentFactory(&factory);
        context = CNvStreamingContext::Init(nullptr, 0x20004);
        ASSERT_NE(context, nullptr);
        context->SetCallback(&app);
    }
    void TearDown() override
    {
        // The context lets go of all timelines before the fixture gives back its own references,
        // so none is released while still registered.
        for (CNvProjTimeline* t : timelines)
            if (context)
                context->RemoveTimeline(t);
        for (CNvProjTimeline* t : timelines)
            t->Release();
        timelines.clear();
        CNvStreamingContext::Close();
        context = nullptr;
        // The installed factory is a member of this fixture and dies with it, so the process-wide
        // pointer must not keep pointing at it. This comes after Close, while the factory still
        // exists.
        NvSetStreamingComponentFactory(nullptr);
    }

    // A 1280×720 timeline with one video track holding the 2 s clip, named for the recorder.
    CNvProjTimeline* NewTimeline(const std::string& name, bool withClip = true)
    {
        CNvProjTimeline* t = nullptr;
        EXPECT_TRUE(context->CreateTimeline(SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                            SNvAudioResolution{44100, 0, 2}, &t, 0));
        if (!t)
            return nullptr;
        timelines.push_back(t);
        app.names[t] = name;
        if (withClip) {
            CNvProjVideoTrack* track = nullptr;
            t->AppendVideoTrack(&track);
            EXPECT_NE(track, nullptr);
            if (track) {
                EXPECT_EQ(track->AppendClip(clipPath, nullptr), 0);
                track->Release();
            }
        }
        return t;
    }
    // Can be null: a context does not make its engine until something needs it.
    CNvStreamingEngine* Engine() { return context->GetStreamingEngine(); }

    QString clipPath;
    FakeFactory factory;
    // Refers into factory, so it must stay declared after it.
    CallLog& log = factory.log;
    // Writes to the factory's log, which puts component calls and application notices into one
    // sequence.
    RecordingAppCallback app{&factory.log};
    CNvStreamingContext* context = nullptr;
    std::vector<CNvProjTimeline*> timelines;
};

// A streaming context over the engine's own components, with one 25 fps, 48 kHz stereo project
// timeline whose video track holds the clip. Open under ASSERT_NO_FATAL_FAILURE; Close (or the
// destructor) gives the track back, removes the timeline and closes the context.
struct SEngineTimelineRig
{
    CNvStreamingContext* context = nullptr;
    CNvProjTimeline* timeline = nullptr;
    // Holds a reference from Open until Close, as timeline does.
    CNvProjVideoTrack* track = nullptr;
    CNvComPtr<CNvProjClip> clip;
    // Borrowed from clip, with no reference of its own.
    CNvProjVideoClip* video = nullptr; // the clip, as a video clip

    SEngineTimelineRig() = default;
    // A copy would give the same references back twice.
    SEngineTimelineRig(const SEngineTimelineRig&) = delete;
    SEngineTimelineRig& operator=(const SEngineTimelineRig&) = delete;
    ~SEngineTimelineRig() { Close(); }

    // Returns void so that ASSERT can be used. A failed step leaves the later members null, which
    // Close handles. Call it on a closed rig only, because it overwrites the pointers without
    // giving the old ones back.
    void Open(const QString& clipPath, int32_t width = 320, int32_t height = 240)
    {
        NvSetStreamingComponentFactory(nullptr); // the engine's real components
        context = CNvStreamingContext::Init(nullptr, 0);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{width, height, 1, 1, 1, 1, 0},
                                            SNvRational{25, 1}, SNvAudioResolution{48000, 0, 2}, &timeline,
                                            0));
        timeline->AppendVideoTrack(&track);
        ASSERT_NE(track, nullptr);
        CNvProjClip* added = nullptr;
        ASSERT_EQ(track->AppendClip(clipPath, &added), 0);
        clip = CNvComPtr<CNvProjClip>::Adopt(added);
        video = dynamic_cast<CNvProjVideoClip*>(added);
        ASSERT_NE(video, nullptr);
    }

    // Each pointer is checked and then cleared, so the destructor can follow an explicit Close, or
    // an Open that stopped halfway, without releasing anything twice.
    void Close()
    {
        if (track)
            track->Release();
        track = nullptr;
        if (context && timeline)
            context->RemoveTimeline(timeline);
        if (timeline)
            timeline->Release();
        timeline = nullptr;
        // Close is static and acts on the process-wide context, so it is called only if this rig
        // obtained one.
        if (context)
            CNvStreamingContext::Close();
        context = nullptr;
        video = nullptr;
        clip.Reset();
    }
};

} // namespace vantrel::test
