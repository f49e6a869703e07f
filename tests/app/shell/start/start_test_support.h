#pragma once
// What the start window tests share: drafts made on disk under the test home's drafts root (with
// real JPEG covers), a start window with the stand-in editor factory, event pumping with a bound,
// and the toasts on screen.

#include "tests/app/model/model_test_support.h"
#include "tests/app/persistence/draft_test_support.h"
#include "tests/app/shell/start/stand_in_editor.h"

#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_list_widget_item_draft.h"
#include "app/shell/jn_start_window.h"
#include "app/widgets/common/jn_custom_list_wgt.h"
#include "app/widgets/common/jn_reminder_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QListWidgetItem>
#include <QPushButton>

#include <memory>

namespace starttest {

using namespace drafttest;

template <typename Condition> bool Pump(Condition condition, int timeoutMs = 10000)
{
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    while (!condition()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

inline void Settle(int ms = 50)
{
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + ms;
    Pump([until] { return QDateTime::currentMSecsSinceEpoch() >= until; }, ms + 1000);
}

inline bool WriteCover(const QString& path, QSize size, Qt::GlobalColor color = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path, "JPG");
}

// A whole draft: folder, project file, cover.
inline QString MakeDraft(const QString& id, QSize cover = QSize(1280, 720),
                         const QByteArray& project = WholeProject())
{
    const QString folder = MakeDraftFolder(id, project);
    WriteCover(folder + "/cover.jpg", cover);
    return folder;
}

inline QList<CJNReminderWidget*> Toasts()
{
    QList<CJNReminderWidget*> toasts;
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* toast = qobject_cast<CJNReminderWidget*>(w); toast && toast->isVisible())
            toasts << toast;
    }
    return toasts;
}

inline void CloseToasts()
{
    for (CJNReminderWidget* toast : Toasts())
        toast->close();
    Settle(10);
}

inline QStringList TileIds(const CJNStartWindow& window)
{
    QStringList ids;
    for (int row = 0; row < window.tileCount(); ++row)
        ids << window.ui().listWidget_draft->item(row)->data(Qt::UserRole + 3).toString();
    return ids;
}

inline QStringList TileNames(const CJNStartWindow& window)
{
    QStringList names;
    for (int row = 0; row < window.tileCount(); ++row)
        names << window.tileAt(row)->name();
    return names;
}

class StartWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A new project records its first undo step through the engine manager, which the
        // program then ends.
        vantrel::test::RegisterManagerEnvironment();
        JNRegisterProjectXml();
    }
    void SetUp() override
    {
        ResetRoot();
        CStandInEditor::registerFactory();
        CStandInEditor::duringConstruction = nullptr;
        CStandInEditor::made = 0;
        // Every release counts: each step of a test is a second after the last.
        m_clock = 0;
        CJNListWidgetItemDraft::setReleaseClock([this] { return m_clock += 5000; });
        MakeWindow();
    }

    // A new start window past its first list rebuild (800 ms after construction), so that the
    // tiles a test holds are not replaced under it.
    void MakeWindow()
    {
        window.reset();
        window = std::make_unique<CJNStartWindow>();
        Settle(900);
    }
    void TearDown() override
    {
        CloseToasts();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<CStandInEditor*>(w))
                w->close();
        }
        window.reset();
        Pump([] { return CStandInEditor::alive == 0; }, 5000);
        CJNListWidgetItemDraft::setReleaseClock(nullptr);
    }

    void ShowAndList()
    {
        window->show();
        window->refreshDraftList();
        Settle();
    }

    std::unique_ptr<CJNStartWindow> window;
    qint64 m_clock = 0;
};

} // namespace starttest
