#pragma once
// What the player tests share: the manager's main timeline made of two marked clips on the main
// track (every picture shows clip * 512 + its index in a band along the bottom), a stand-in for the
// timeline editor's selection, a stand-in edit panel host that applies the frame's rotate, translate
// and scale to the selected clip's positioner through the wrappers and reports 23, 25 and 24 back,
// and the engine-notice forwarding the main edit window does. Wait loops pump events; no timed
// assertions.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_graphics_rect_item.h"
#include "app/preview/jn_graphics_scene.h"
#include "app/preview/jn_player_panel.h"
#include "app/preview/jn_preview_types.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/indexed_clips.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWindow>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <vector>

namespace playertest {

using vantrel::test::kSecond;

template <typename Condition> bool PumpUntil(Condition condition, int timeoutMs = 30000)
{
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    while (!condition()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline void PumpFor(int ms)
{
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + ms;
    while (QDateTime::currentMSecsSinceEpoch() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// The application's debug lines while it lives (they are passed on as well).
class CLogCapture
{
public:
    CLogCapture() : m_previous(qInstallMessageHandler(&CLogCapture::handle)) { current() = this; }
    ~CLogCapture()
    {
        current() = nullptr;
        qInstallMessageHandler(m_previous);
    }
    QString text() const { return m_text; }

private:
    static CLogCapture*& current()
    {
        static CLogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (CLogCapture* capture = current()) {
            capture->m_text += message + QLatin1Char('\n');
            if (capture->m_previous)
                capture->m_previous(type, context, message);
        }
    }

    QtMessageHandler m_previous;
    QString m_text;
};

inline CJNEngineManager* Manager()
{
    return CJNEngineManager::getInstance();
}

// The marked clips: 2 s each at 30 fps, 320 × 180 (16:9).
constexpr int kClipFrames = 60;
constexpr int kClipFps = 30;
constexpr int64_t kClipUs = int64_t(kClipFrames) * kSecond / kClipFps;

inline QString MarkedClipPath(int clip)
{
    vantrel::test::SMarkedClip c;
    c.clip = clip;
    c.frames = kClipFrames;
    c.fps = kClipFps;
    c.flashFrame = kClipFrames / 2;
    return vantrel::test::MarkedClip(c);
}

// The mark a timeline time shows: clip * 512 + the picture index within the clip.
inline int ExpectedMark(int64_t t)
{
    const int clip = int(t / kClipUs);
    const int64_t inClip = t - clip * kClipUs;
    return clip * vantrel::test::kMarkClipStride + int(inClip * kClipFps / kSecond);
}

// The mark of a picture (RGB) of a marked clip: the band's blocks read through the green channel.
inline int ImageMark(const QImage& image)
{
    if (image.isNull() || image.width() < vantrel::test::kMarkBits)
        return -1;
    const int band = (image.height() / 6) & ~1;
    const int y = image.height() - band / 2 - 1;
    const int block = image.width() / vantrel::test::kMarkBits;
    int mark = 0;
    for (int bit = 0; bit < vantrel::test::kMarkBits; ++bit) {
        const int value = qGreen(image.pixel(bit * block + block / 2, y));
        if (value > 150)
            mark |= 1 << bit;
        else if (value > 100)
            return -1;
    }
    return mark;
}

// The timeline editor's selection as the panel reads it.
class CStandInSelection : public IJNSelectedBlockSource
{
public:
    bool selectedBlock(SJNSelectedBlock* block) const override
    {
        if (!has)
            return false;
        *block = value;
        return true;
    }
    void selectClip(int track, int index)
    {
        has = true;
        value = {0, 0, track, index};
    }
    void select(int family, int kind, int track, int index)
    {
        has = true;
        value = {family, kind, track, index};
    }
    void clear() { has = false; }

    bool has = false;
    SJNSelectedBlock value;
};

// The edit panel host as far as the frame needs it: applies the frame's changes to the selected
// clip's positioner through the wrappers and reports each change back with its operation.
class CStandInEditHost
{
public:
    explicit CStandInEditHost(CStandInSelection* selection) : m_selection(selection) {}

    CJNVideoClip* selectedClip() const
    {
        CJNTimeline* timeline = Manager()->mainTimelinePointer().data();
        SJNSelectedBlock block;
        if (!timeline || !m_selection->selectedBlock(&block) || block.videoTrackIndex < 0 ||
            block.videoTrackIndex >= timeline->videoTrackCount())
            return nullptr;
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(block.videoTrackIndex));
        return track ? qobject_cast<CJNVideoClip*>(track->getClipByIndex(block.indexInTrack)) : nullptr;
    }
    CJNVideoClipFilter* positioner() const
    {
        CJNVideoClip* clip = selectedClip();
        if (!clip)
            return nullptr;
        clip->setPositionerEnabled(true);
        return clip->getPositioner();
    }

    std::vector<int> operations;
    // Where the host reports its changes (the panel's clip bound-change slot).
    std::function<void(CJNVideoClip*, EDITOPERATION)> signalClipBoundChange;

    void onGraphisRectRotateChangebyPlayPanel(int angle, RECTTYPE type)
    {
        if (type != RECT_CLIP || !positioner())
            return;
        positioner()->setFloatParam("Rotation", angle);
        report(EDIT_CLIP_ROTATION);
    }
    void onGraphisRectTranslationChangebyPlayPanel(CNvPointF offset, RECTTYPE type)
    {
        CJNVideoClipFilter* p = positioner();
        if (type != RECT_CLIP || !p)
            return;
        p->setFloatParam("Trans X", p->getFloatParam("Trans X") + offset.x());
        p->setFloatParam("Trans Y", p->getFloatParam("Trans Y") + offset.y());
        report(EDIT_CLIP_POSITION);
    }
    void onGraphisRectScaleChangebyPlayPanel(float sx, float sy, RECTTYPE type)
    {
        CJNVideoClipFilter* p = positioner();
        if (type != RECT_CLIP || !p)
            return;
        p->setFloatParam("Scale X", sx);
        p->setFloatParam("Scale Y", sy);
        report(EDIT_CLIP_SCALE);
    }

private:
    void report(EDITOPERATION op)
    {
        operations.push_back(int(op));
        // The host shows the change at once: the preview is sought again where it stands.
        if (CJNTimeline* timeline = Manager()->mainTimelinePointer().data())
            Manager()->seekTimeline(timeline, Manager()->getTimelineCurrentPosition(timeline));
        if (signalClipBoundChange)
            signalClipBoundChange(selectedClip(), op);
    }

    CStandInSelection* m_selection;
};

// The engine notices of the panel's timeline, handed to the panel the way the main edit window does.
class CNoticeForwarder : public CNvDummyStreamingContextCallback
{
public:
    void OnPlaybackPosition(CNvProjTimeline* timeline, int64_t t) override
    {
        ++positions;
        positionTimes.push_back(t);
        for (CJNPlayerPanel* p : mine(timeline))
            p->onPlaybackPosition(t);
    }
    void OnPlaybackStopped(CNvProjTimeline* timeline) override
    {
        ++stopped;
        for (CJNPlayerPanel* p : mine(timeline))
            p->onPlaybackStopped();
    }
    void OnPlaybackReachedEnd(CNvProjTimeline* timeline) override
    {
        ++ended;
        for (CJNPlayerPanel* p : mine(timeline))
            p->onPlaybackEnd();
    }
    void OnSeekCompleted(CNvProjTimeline*, int64_t) override { ++seeks; }
    void OnCompileFinished(CNvProjTimeline*, bool, int32_t result, const CNvString&, int32_t) override
    {
        ++compiled;
        compileResult = result;
    }

    QPointer<CJNPlayerPanel> panel;
    // The full-screen panel while it exists: it hears the same notices.
    QPointer<CJNPlayerPanel> fullPanel;
    int positions = 0;
    std::vector<int64_t> positionTimes; // the times of the position notices, in order
    int stopped = 0;
    int ended = 0;
    int seeks = 0;
    int compiled = 0;
    int32_t compileResult = -1;

private:
    std::vector<CJNPlayerPanel*> mine(CNvProjTimeline* timeline) const
    {
        std::vector<CJNPlayerPanel*> out;
        for (CJNPlayerPanel* p : {panel.data(), fullPanel.data()}) {
            if (p && p->timeline() && vantrel::test::EngineOf<CNvProjTimeline>(p->timeline()) == timeline)
                out.push_back(p);
        }
        return out;
    }
};

// The main timeline with two marked clips on its main track, a panel showing it, the stand-ins wired
// as the main edit window wires them.
class PlayerTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        vantrel::test::RegisterManagerEnvironment();
        JNSetProjectXmlService(JNRegisterProjectXml());
    }

    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        ASSERT_NE(Manager()->streamingContext(), nullptr);
        timeline = Manager()->getMainTimeline(true);
        ASSERT_NE(timeline, nullptr);
        EmptyTimeline();
        main = timeline->appendVideoTrack();
        ASSERT_NE(main, nullptr);
        clips[0] = MarkedClipPath(0);
        clips[1] = MarkedClipPath(1);
        ASSERT_FALSE(clips[0].isEmpty() || clips[1].isEmpty());
        ASSERT_NE(main->appendClip(clips[0]), nullptr);
        ASSERT_NE(main->appendClip(clips[1]), nullptr);
        ASSERT_EQ(timeline->getDuration(), 2 * kClipUs);
        ASSERT_EQ(Manager()->setStreamingContextCallback(&notices), 0u);
        host = std::make_unique<CStandInEditHost>(&selection);
    }

    void TearDown() override
    {
        if (Manager()->streamingContext()) {
            Manager()->stop(0);
            PumpUntil([] { return Manager()->getStreamingEngineState() == 0; }, 10000);
            Manager()->streamingContext()->SetCallback(nullptr);
        }
        panel.reset();
        host.reset();
        if (timeline)
            EmptyTimeline();
    }

    void EmptyTimeline()
    {
        for (int64_t i = timeline->videoTrackCount() - 1; i >= 1; --i)
            timeline->removeVideoTrack(uint32_t(i));
        for (int64_t i = timeline->audioTrackCount() - 1; i >= 0; --i)
            timeline->removeAudioTrack(uint32_t(i));
        const SNvVideoResolution defaults = JNDefaultVideoResolution();
        if (timeline->getVideoResolution().width != defaults.width ||
            timeline->getVideoResolution().height != defaults.height)
            timeline->changeVideoSize(defaults.width, defaults.height, 0);
        timeline->setPreviewMode(false);
    }

    // A panel of the given size showing the main timeline at t, wired to the stand-ins.
    void MakePanel(int width = 1000, int height = 500, int64_t t = 0, bool show = true)
    {
        panel = std::make_unique<CJNPlayerPanel>();
        panel->resize(width, height);
        panel->setSelectedBlockSource(&selection);
        panel->setPlayEnabled(true);
        CStandInEditHost* h = host.get();
        CJNPlayerPanel* p = panel.get();
        QObject::connect(p, &CJNPlayerPanel::signalGraphisRectRotateChange, p, [h](int angle, RECTTYPE type) {
            h->onGraphisRectRotateChangebyPlayPanel(angle, type);
        });
        QObject::connect(p, &CJNPlayerPanel::signalGraphisRectTranslationChange, p,
                         [h](CNvPointF offset, RECTTYPE type) {
                             h->onGraphisRectTranslationChangebyPlayPanel(offset, type);
                         });
        QObject::connect(
            p, &CJNPlayerPanel::signalGraphisRectScaleChange, p,
            [h](float sx, float sy, RECTTYPE type) { h->onGraphisRectScaleChangebyPlayPanel(sx, sy, type); });
        h->signalClipBoundChange = [p](CJNVideoClip* clip, EDITOPERATION op) {
            p->onClipBoundChangebyEditPanel(clip, op);
        };
        notices.panel = panel.get();
        if (show) {
            panel->show();
            PumpUntil([this] { return panel->windowHandle() && panel->windowHandle()->isExposed(); }, 10000);
        }
        panel->setCurrentTimeline(timeline, t);
        panel->syncRatioBox();
    }

    bool WaitStopped(int timeoutMs = 30000)
    {
        return PumpUntil([] { return Manager()->getStreamingEngineState() == 0; }, timeoutMs);
    }

    CJNTimeline* timeline = nullptr;
    CJNVideoTrack* main = nullptr;
    QString clips[2];
    CStandInSelection selection;
    std::unique_ptr<CStandInEditHost> host;
    CNoticeForwarder notices;
    std::unique_ptr<CJNPlayerPanel> panel;
};

} // namespace playertest
