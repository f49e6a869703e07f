#pragma once
// Test support of the block tests: a minimal track row (IJNBlockRow) that holds blocks made from the
// engine clips of one track, each block told its clip index as the real rows record it, with the
// neighbour lookup of the rows and the times taken back from the engine after a trim; plus mouse
// gestures sent straight to a block with explicit global positions, media fixtures (index-marked
// pictures at the thumbnails' shape, with and without sound) and the manager's main timeline emptied
// between tests.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "tests/app/persistence/main_timeline_fixture.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace blocktest {

class CTestRow : public QWidget, public IJNBlockRow
{
public:
    explicit CTestRow(CJNTrack* track = nullptr, bool main = false, QWidget* parent = nullptr)
        : QWidget(parent), track(track), main(main)
    {
        resize(1920, 80);
    }

    QPointer<CJNTrack> track;
    bool main = false;
    QList<QPointer<CJNClipWidget>> blocks;
    int takeCount = 0;
    int splitCount = 0;
    int64_t splitTime = -1;
    int rebuildCount = 0;
    int twinCount = 0;

    CJNTrack* rowTrack() const override { return track.data(); }
    bool isMainTrackRow() const override { return main; }
    int indexOfClipWidget(CJNClipWidget* block) const override
    {
        for (int i = 0; i < blocks.size(); ++i)
            if (blocks[i].data() == block)
                return i;
        return -1;
    }
    CJNClipWidget* neighbourClipWidget(int index, int64_t t, bool forward) const override
    {
        if (forward) {
            for (int i = index + 1; i < blocks.size(); ++i)
                if (blocks[i] && blocks[i]->startTime() <= t)
                    return blocks[i];
            return nullptr;
        }
        for (int i = index - 1; i >= 0; --i)
            if (blocks[i] && blocks[i]->endTime() >= t)
                return blocks[i];
        return nullptr;
    }
    void takeClipWidget(CJNClipWidget* block) override
    {
        ++takeCount;
        block->hide();
        for (int i = blocks.size() - 1; i >= 0; --i)
            if (blocks[i].data() == block)
                blocks.removeAt(i);
    }
    bool splitClipAt(int64_t timeMs) override
    {
        ++splitCount;
        splitTime = timeMs;
        return true;
    }
    void rebuildClipWidgets() override { ++rebuildCount; }
    void syncMainRowTwin() override { ++twinCount; }

    // Adds a block standing for the engine clip `clipIndex` (-1: none), times from the engine.
    void add(CJNClipWidget* block, int clipIndex)
    {
        block->setParent(this);
        blocks.append(block);
        block->setTrackWidget(this);
        block->setClipIndex(clipIndex);
        QObject::connect(block, &CJNClipWidget::posChanged, this, [this] { updateFromEngine(); });
        block->show();
        takeTimes(block);
    }
    void takeTimes(CJNClipWidget* block)
    {
        CJNClip* clip = track && block->clipIndex() >= 0 ? track->getClipByIndex(block->clipIndex()) : nullptr;
        if (!clip)
            return;
        block->setClipTimes(clip->getInPoint() / 1000, clip->getOutPoint() / 1000, clip->getTrimIn() / 1000,
                            clip->getTrimOut() / 1000, block->length() > 0 ? block->length() : mediaLengthMs);
        block->updatePosition();
    }
    void updateFromEngine()
    {
        for (const QPointer<CJNClipWidget>& b : blocks)
            if (b)
                takeTimes(b);
    }
    int64_t mediaLengthMs = 4000;
};

// Gestures with explicit global x, as a real drag reports them.
inline void Press(QWidget* w, QPoint local, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(w, &e);
}
inline void MoveBy(QWidget* w, QPoint local, int dx)
{
    const QPoint to = local + QPoint(dx, 0);
    QMouseEvent e(QEvent::MouseMove, to, w->mapToGlobal(local) + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
inline void ReleaseAt(QWidget* w, QPoint local, int dx)
{
    const QPoint to = local + QPoint(dx, 0);
    QMouseEvent e(QEvent::MouseButtonRelease, to, w->mapToGlobal(local) + QPoint(dx, 0), Qt::LeftButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
// Press a handle (or the body) at block-local x, move by dx (global), release there.
inline void Drag(QWidget* w, int x, int dx)
{
    const QPoint at(x, w->height() / 2);
    Press(w, at);
    if (dx != 0)
        MoveBy(w, at, dx);
    ReleaseAt(w, at, dx);
}

inline bool WaitFor(const std::function<bool()>& done, int boundMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Index-marked pictures at 480 x 400, the thumbnails' own shape (60 x 50): nothing is cropped, so a
// thumbnail shows all eight index blocks. 25 fps, 4 s, with a 440 Hz tone.
inline QString IndexedSoundClip()
{
    using namespace vantrel::test;
    const QStringList args = {"-f", "lavfi", "-i", IndexedSource(kIndexedFrames, "480x400", kIndexedFps),
                              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
                              "-c:v", "libx264", "-bf", "0", "-g", "5", "-preset", "veryfast", "-crf", "18",
                              "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
    return RequiredMediaFixture(args, QStringLiteral("blocks_index_480x400_tone_nob.mp4"));
}

// The same pictures without sound.
inline QString IndexedSilentClip()
{
    using namespace vantrel::test;
    const QStringList args = {"-f", "lavfi", "-i", IndexedSource(kIndexedFrames, "480x400", kIndexedFps),
                              "-c:v", "libx264", "-bf", "0", "-g", "5", "-preset", "veryfast", "-crf", "18",
                              "-pix_fmt", "yuv420p"};
    return RequiredMediaFixture(args, QStringLiteral("blocks_index_480x400_silent_nob.mp4"));
}

// The manager's main timeline emptied to its background and main tracks, the time model fresh at
// 0.1 px/ms (1 px = 10 ms), text scale 1.
class BlocksTest : public undotest::MainTimelineTest
{
protected:
    void SetUp() override
    {
        CJNTimelineWidgetManager::destroyInstance();
        undotest::MainTimelineTest::SetUp();
        if (HasFatalFailure())
            return;
        model()->setScale(0.1);
        model()->setUiScale(1.0f);
    }
    void TearDown() override
    {
        undotest::MainTimelineTest::TearDown();
        CJNTimelineWidgetManager::destroyInstance();
    }
    // The timeline emptied again, with a fresh main track.
    void Reset()
    {
        Empty();
        main = timeline->appendVideoTrack();
        ASSERT_NE(main, nullptr);
        main->uiIndex = 0;
    }
    static CJNTimelineWidgetManager* model() { return CJNTimelineWidgetManager::instance(); }
    static CJNEngineManager& manager() { return *CJNEngineManager::getInstance(); }
};

} // namespace blocktest
