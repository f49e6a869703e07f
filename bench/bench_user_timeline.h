#pragma once
// The user's timeline for the export and playback benchmarks: two marked clips put on the main track
// of the engine manager's main timeline as the timeline widget fills it, exported through the engine
// manager; with the plain side's decoding and timing beside it.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_timeline_widget.h"
#include "bench/bench_stream_decoder.h"
#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_thread.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/support/indexed_clips.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdio>
#include <vector>

struct SBenchClipPair
{
    QString a, b;
};

// Marked clips 0 and 1 (H.264+AAC) of the given size, rate and length.
inline SBenchClipPair BenchMarkedClipPair(int width, int height, int fps, int frames)
{
    SBenchClipPair pair;
    vantrel::test::SMarkedClip a, b;
    a.clip = 0;
    b.clip = 1;
    for (vantrel::test::SMarkedClip* m : {&a, &b}) {
        m->width = width;
        m->height = height;
        m->fps = fps;
        m->frames = frames;
    }
    pair.a = vantrel::test::MarkedClip(a);
    pair.b = vantrel::test::MarkedClip(b);
    return pair;
}

// ---------------------------------------------------------------------------------------------------
// The editor's side: the engine manager's main timeline, as the timeline widget fills it.

class CBenchCompileListener : public CNvDummyStreamingContextCallback
{
public:
    void OnCompileProgress(CNvProjTimeline*, int32_t percent) override
    {
        // Past the export's first second: what it makes from here on counts against reuse.
        if (percent >= firstSecondPercent && !pastFirstSecond) {
            pastFirstSecond = true;
            hostBuffers = NvBuffersMade(NV_BUFFER_KIND_HOST);
            textures = NvBuffersMade(NV_BUFFER_KIND_TEXTURE);
        }
    }
    void OnCompileFinished(CNvProjTimeline*, bool, int32_t result, const CNvString&, int32_t) override
    {
        this->result = result;
        if (pastFirstSecond) {
            hostBuffers = NvBuffersMade(NV_BUFFER_KIND_HOST) - hostBuffers;
            textures = NvBuffersMade(NV_BUFFER_KIND_TEXTURE) - textures;
        }
        finished = true;
    }
    int32_t firstSecondPercent = 15;
    bool pastFirstSecond = false;
    uint64_t hostBuffers = 0, textures = 0; // made after the first second
    std::atomic<bool> finished{false};
    std::atomic<int32_t> result{-1};
};

// The shape of the user's timeline: clips of `clipUs` each, A up to half a fade before its end and B
// from half a fade in, so the dissolve has pictures of both on either side of the cut.
struct SBenchUserTimelineShape
{
    int width = 1920, height = 1080, fps = 30;
    int64_t clipUs = 0, fadeUs = 1000000;
    int frames = 0; // pictures of the whole timeline
};

struct SBenchUserTimeline
{
    static constexpr int32_t kDialogCompileFlags = 2048; // what the export dialog asks for

    bool Build(const SBenchClipPair& clips, const SBenchUserTimelineShape& timelineShape)
    {
        shape = timelineShape;
        manager = CJNEngineManager::getInstance();
        if (!manager || !manager->streamingContext())
            return false;
        manager->setStreamingContextCallback(&listener);
        timeline = manager->getMainTimeline(true);
        if (!timeline || !timeline->changeVideoSize(shape.width, shape.height, 0)) {
            std::fprintf(stderr, "no %dx%d main timeline\n", shape.width, shape.height);
            return false;
        }
        CJNVideoTrack* main = timeline->appendVideoTrack();
        if (!main)
            return false;
        const struct
        {
            QString path;
            int64_t trimIn, trimOut;
        } placed[] = {{clips.a, 0, shape.clipUs - shape.fadeUs / 2}, {clips.b, shape.fadeUs / 2, shape.clipUs}};
        for (const auto& p : placed) {
            CJNClip* clip = main->appendClipWithTrim(p.path, p.trimIn, p.trimOut);
            auto* video = qobject_cast<CJNVideoClip*>(clip);
            if (!video) {
                std::fprintf(stderr, "the main track did not take %s\n", qPrintable(p.path));
                return false;
            }
            video->setClipType(0);
            placedClips.push_back(video);
            video->setPositionerEnabled(true);
            CJNTimeLineWidget::addDefaultRawEffects(clip);
        }
        CJNVideoTransition* fade = main->setBuiltinTransition(0, QStringLiteral("Fade"));
        if (!fade) {
            std::fprintf(stderr, "no fade at the cut\n");
            return false;
        }
        fade->setDuration(shape.fadeUs, 0);
        const int64_t expected = int64_t(shape.frames) * 1000000 / shape.fps;
        if (timeline->getDuration() != expected) {
            std::fprintf(stderr, "the timeline lasts %lld us, not %lld\n", (long long)timeline->getDuration(),
                         (long long)expected);
            return false;
        }
        return true;
    }

    // Exports [0, end) with x264 "medium", crf 23 (or `crf`), GOP 30 and AAC 128 kb/s, as the export dialog
    // asks, and waits for the engine to finish; `firstSecondPercent` is the progress past the first
    // second, from which the listener counts what the export makes.
    bool Export(const QString& path, int64_t end, int32_t firstSecondPercent, int32_t crf = 23)
    {
        CNvMap<CNvString, CNvVariant> settings;
        settings.insert(QStringLiteral("fps-num"), CNvVariant(int32_t(shape.fps)));
        settings.insert(QStringLiteral("fps-den"), CNvVariant(int32_t(1)));
        settings.insert(QStringLiteral("software-encoder-preset"), CNvVariant(QStringLiteral("medium")));
        settings.insert(QStringLiteral("software-encoder-crf"), CNvVariant(crf));
        settings.insert(QStringLiteral("video-gop-size"), CNvVariant(int32_t(30)));
        settings.insert(QStringLiteral("audio-bitrate"), CNvVariant(int32_t(128000)));
        listener.finished = false;
        listener.pastFirstSecond = false;
        listener.firstSecondPercent = firstSecondPercent;
        listener.hostBuffers = listener.textures = 0;
        if (!manager->compileTimeline(timeline, 0, end, path, shape.height, settings, kDialogCompileFlags))
            return false;
        while (!listener.finished || manager->getStreamingEngineState() != 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return listener.result == 0;
    }

    CBenchCompileListener listener;
    SBenchUserTimelineShape shape;
    CJNEngineManager* manager = nullptr;
    CJNTimeline* timeline = nullptr;
    std::vector<CJNVideoClip*> placedClips; // A and B, as placed on the main track
};
