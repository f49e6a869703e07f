#pragma once
// What the edit page tests share: the manager's main timeline with the real project XML service
// (undo snapshots are real), the panel host's part in a gesture (a page's snapshot request becomes
// CJNEngineManager::saveCurrentOperation; a speed change is applied and recorded as "speed
// change"), a record of the model before a step, the debug log of a step, and mouse helpers.

#include "tests/app/persistence/main_timeline_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace pagestest {

using undotest::Manager;

// The debug lines written while it lives.
class LogRecorder
{
public:
    LogRecorder()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&LogRecorder::handle);
    }
    ~LogRecorder()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }
    void clear() { m_lines.clear(); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (s_lines)
            s_lines->append(message);
    }
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// The model dump with long decimals cut to six places: a curve speed text comes back from an undo
// snapshot recomputed, a unit off in its tenth decimal.
inline QString StableDump(CJNTimeline* timeline)
{
    QString dump = vantrel::test::DumpModel(*timeline);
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

// The undo history and the model at one moment, to compare a step against.
struct ModelState
{
    QString dump;
    int32_t undoCount = 0;
    int32_t undoIndex = 0;

    static ModelState of(CJNTimeline* timeline)
    {
        return {StableDump(timeline), Manager().undoCount(), Manager().undoIndex()};
    }
};

inline void ExpectUnchanged(const ModelState& before, CJNTimeline* timeline, const char* what)
{
    const ModelState now = ModelState::of(timeline);
    EXPECT_EQ(now.dump, before.dump) << what << ": the model changed";
    EXPECT_EQ(now.undoCount, before.undoCount) << what << ": the undo history changed";
    EXPECT_EQ(now.undoIndex, before.undoIndex) << what;
}

// The host's side of a page's snapshot requests: each is recorded under its name.
class SnapshotRecorder : public QObject
{
public:
    QStringList names;

    template <class Page> void watch(Page* page)
    {
        QObject::connect(page, &Page::signalSaveCurrentOperator, this, [this](const QString& name) {
            names << name;
            Manager().saveCurrentOperation(name);
        });
    }
    void speedChanged()
    {
        names << QStringLiteral("speed change");
        Manager().saveCurrentOperation(QStringLiteral("speed change"));
    }
};

// The main timeline with its history recorded from the page's first snapshot on.
class PagesTest : public undotest::MainTimelineTest
{
public:
    void SetUp() override
    {
        undotest::MainTimelineTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The state every gesture starts from is itself a step, so undo has somewhere to go.
        Manager().saveCurrentOperation(QStringLiteral("start"));
    }

    // The tracks are rebuilt by undo and redo: always ask the timeline.
    CJNVideoTrack* MainTrack() const { return timeline->getVideoTrackByIndex(1); }
    CJNClip* MainClip(int index = 0) const
    {
        CJNVideoTrack* track = MainTrack();
        return track ? track->getClipByIndex(index) : nullptr;
    }

    // One gesture: exactly one new step, named as given, and a model that differs.
    void ExpectOneStep(const ModelState& before, const QString& name, const QStringList& names)
    {
        EXPECT_EQ(Manager().undoCount(), before.undoCount + 1) << name.toStdString();
        EXPECT_EQ(Manager().undoIndex(), before.undoIndex + 1) << name.toStdString();
        ASSERT_FALSE(names.isEmpty());
        EXPECT_EQ(names.last(), name);
        EXPECT_NE(StableDump(timeline), before.dump) << name.toStdString();
    }

    // Undo gives back the earlier model, redo the later one.
    void ExpectUndoRedo(const ModelState& before, const QString& afterDump)
    {
        EXPECT_FALSE(Manager().undo().isEmpty());
        EXPECT_EQ(StableDump(timeline), before.dump) << "after undo";
        EXPECT_FALSE(Manager().redo().isEmpty());
        EXPECT_EQ(StableDump(timeline), afterDump) << "after redo";
    }
};

// Lets queued work run for a moment.
inline void Pump(int ms = 20)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <typename Condition> bool PumpUntil(Condition condition, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Mouse events as the offscreen platform delivers them: straight to the widget.
inline void Press(QWidget* widget, const QPoint& at)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
}

inline void Move(QWidget* widget, const QPoint& to)
{
    QMouseEvent event(QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void Release(QWidget* widget, const QPoint& at)
{
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

inline void Drag(QWidget* widget, const QPoint& from, const QPoint& to, int steps = 4)
{
    Press(widget, from);
    for (int i = 1; i <= steps; ++i)
        Move(widget, from + (to - from) * i / steps);
    Release(widget, to);
}

} // namespace pagestest
