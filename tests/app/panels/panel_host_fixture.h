#pragma once
// The edit panel host on the engine manager's main timeline (real engine, real project XML, undo
// history), with the helpers every host and clip panel test uses: block records for clips, the
// model's state (dump, undo count and position) to compare around each step, and the names of the
// snapshots taken.

#include "tests/app/persistence/main_timeline_fixture.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_app_utils.h"
#include "app/panels/jn_blank_panel.h"
#include "app/panels/jn_clip_edit_panel.h"
#include "app/panels/jn_edit_panel.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context_callback.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QWindow>

#include <memory>

namespace paneltest {

using undotest::Manager;

// What must stay the same when a panel only shows something.
struct SModelState
{
    QString dump;
    int32_t undoCount = 0;
    int32_t undoIndex = 0;
    bool operator==(const SModelState& other) const
    {
        return dump == other.dump && undoCount == other.undoCount && undoIndex == other.undoIndex;
    }
};

class PanelHostTest : public undotest::MainTimelineTest
{
public:
    void SetUp() override
    {
        MainTimelineTest::SetUp();
        if (HasFatalFailure())
            return;
        connection = QObject::connect(&Manager(), &CJNEngineManager::signal_saveCurrentOperation,
                                      [this] { ++snapshots; });
        qRegisterMetaType<EDITOPERATION>("EDITOPERATION");
        qRegisterMetaType<ANIMATIONTYPE>("ANIMATIONTYPE");
        qRegisterMetaType<RECTTYPE>("RECTTYPE");
        host = std::make_unique<CJNEditPanel>();
        host->resize(360, 700);
        page = host->clipPage();
    }
    void TearDown() override
    {
        // A test's own callback dies with the test: the engine gets one that outlives it.
        static CNvDummyStreamingContextCallback quiet;
        Manager().setStreamingContextCallback(&quiet);
        if (liveWindow) {
            Manager().stop();
            Manager().disconnectLiveWindow(liveWindow.get());
            liveWindow.reset();
        }
        host.reset();
        QObject::disconnect(connection);
        MainTimelineTest::TearDown();
    }

    // Pumps events until `done` or a generous deadline; the result of `done`.
    static bool WaitFor(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // Seeks and playback of the main timeline need a live window.
    void ConnectLiveWindow()
    {
        liveWindow = std::make_unique<CNvLiveWindowWidget>();
        liveWindow->resize(160, 90);
        liveWindow->show();
        ASSERT_TRUE(
            WaitFor([&] { return liveWindow->windowHandle() && liveWindow->windowHandle()->isExposed(); }));
        ASSERT_TRUE(Manager().connectTimelineWithLiveWindow(timeline, liveWindow.get()));
    }

    SModelState State() const
    {
        return {vantrel::test::DumpModel(*timeline), Manager().undoCount(), Manager().undoIndex()};
    }

    // The record the timeline would hand in for the clip at `index` of `track`.
    static SJNEditBlock ClipBlock(CJNTrack* track, int index)
    {
        SJNEditBlock block;
        block.trackType = track ? track->getTrackKind() : 0;
        block.track = track;
        block.indexInRow = index;
        return block;
    }

    // Selects the clip as a click on its block would, and checks that this wrote nothing.
    void Show(CJNTrack* track, int index)
    {
        const SModelState before = State();
        const SJNEditBlock block = ClipBlock(track, index);
        host->onBlockClicked(&block);
        EXPECT_TRUE(State() == before) << "showing a clip changed the model or the history";
    }

    // The first snapshot, so that the first gesture can be undone.
    void Baseline()
    {
        Manager().saveCurrentOperation(QStringLiteral("baseline"));
        snapshots = 0;
    }

    // The name of the newest snapshot (undo then redo brings the model back to it).
    QString NewestSnapshotName()
    {
        const QString undone = Manager().undo();
        const QString name = undone.isEmpty() ? QString() : Manager().redo();
        // Undo and redo may rebuild the tracks.
        main = timeline->getVideoTrackByIndex(1);
        return name;
    }

    template <typename T> T* Child(const char* name) const
    {
        return page->findChild<T*>(QLatin1String(name));
    }
    CJNDoubleSlider* Slider(const char* name) const { return Child<CJNDoubleSlider>(name); }
    CJNDoubleSpinBox* Box(const char* name) const { return Child<CJNDoubleSpinBox>(name); }

    // The positioner of a clip, switched on.
    static CJNFilter* Positioner(CJNClip* clip)
    {
        auto* video = qobject_cast<CJNVideoClip*>(clip);
        if (!video)
            return nullptr;
        video->setPositionerEnabled(true);
        return video->getPositioner();
    }

    CJNVideoClip* Clip(int index) const
    {
        return qobject_cast<CJNVideoClip*>(timeline->getVideoTrackByIndex(1)->getClipByIndex(index));
    }

    std::unique_ptr<CNvLiveWindowWidget> liveWindow;
    std::unique_ptr<CJNEditPanel> host;
    CJNClipEditPanel* page = nullptr;
    int snapshots = 0;
    QMetaObject::Connection connection;
};

// Background pictures beside the test program, made for the test and removed after it.
class BackgroundFolder
{
public:
    explicit BackgroundFolder(int count)
    {
        m_dir = getAppDirPath() + QStringLiteral("/clipbackground");
        QDir(m_dir).removeRecursively();
        QDir().mkpath(m_dir);
        for (int i = 0; i < count; ++i) {
            QImage image(32, 18, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 60 % 360, 200, 200));
            image.save(m_dir + QStringLiteral("/bk%1.jpg").arg(i));
        }
    }
    ~BackgroundFolder() { QDir(m_dir).removeRecursively(); }
    QString path(int i) const { return m_dir + QStringLiteral("/bk%1.jpg").arg(i); }

private:
    QString m_dir;
};

} // namespace paneltest
