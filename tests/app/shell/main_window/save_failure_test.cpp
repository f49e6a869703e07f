// A draft the disk refuses, as a user meets it: the drafts folder is read-only. The failure is
// said at once in a bar that names the folder and the reason and stays until dismissed; closing
// asks instead of losing the draft, and the user keeps editing, discards it, or chooses another
// folder where the draft is then written.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/model/jn_app_settings.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_start_window.h"
#include "app/widgets/common/jn_file_dialogs.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "tests/support/limited_folders.h"
#include "tests/support/test_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;
using vantrel::test::CLimitedFolder;

namespace {

// Runs answer on the next modal dialog of the given object name, once it is shown.
void AnswerModal(const QString& name, const std::function<void(QWidget*)>& answer)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, name, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != name || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answer(modal);
    });
    poll->start();
}

void Click(QWidget* dialog, const char* button)
{
    auto* found = dialog->findChild<QAbstractButton*>(QLatin1String(button));
    ASSERT_NE(found, nullptr) << button;
    found->click();
}

class SaveFailureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        readOnly = std::make_unique<CLimitedFolder>(vantrel::test::MakeTempDir(QStringLiteral("ro")),
                                                    CLimitedFolder::Kind::ReadOnly);
        if (!readOnly->ok())
            GTEST_SKIP() << readOnly->reason().toStdString();
        setSettingsValue(QStringLiteral("autoSaveInterval"), 150);
        setSettingsValue(QStringLiteral("draftsFolder"), readOnly->path());
        window = new CJNMainEditWindow();
        window->show();
        Pump(250);
        // A press in the window: from now on the window saves its draft.
        const QPoint inside = window->timelineWidget()->mapToGlobal(QPoint(5, 5));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(inside), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        window->on_globalMousePressed(&press);
    }
    void TearDown() override
    {
        folderAnswer.reset();
        if (window) {
            AnswerModal(QStringLiteral("unsavedDraftBox"), [](QWidget* box) { Click(box, "btnDiscardDraft"); });
            window->close();
            Pump(50);
        }
        setSettingsValue(QStringLiteral("autoSaveInterval"), 15000);
        setSettingsValue(QStringLiteral("draftsFolder"), QString());
        readOnly.reset();
    }
    QString BarText() const
    {
        auto* text = window->saveFailureBar()->findChild<QLabel*>(QStringLiteral("saveFailureText"));
        return text ? text->text() : QString();
    }

    // The drafts folder dialog is answered as it is handed over to run, with the folder chosen: nothing
    // waits for it to show, and the name field's focus cannot keep the choice out.
    void ChooseFolderWhenAsked(const QString& folder)
    {
        folderAnswer.reset();
        folderAnswer.emplace([folder](QFileDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), QStringLiteral("draftFolderDialog"));
            dialog.setDirectory(folder);
            dialog.selectFile(folder);
            return int(QDialog::Accepted);
        });
    }

    std::unique_ptr<CLimitedFolder> readOnly;
    QPointer<CJNMainEditWindow> window;
    std::optional<CJNScopedFileDialogRunner> folderAnswer;
};

} // namespace

TEST_F(SaveFailureTest, AFailedSaveIsSaidAtOnceAndStaysUntilDismissed)
{
    ASSERT_NE(window->saveFailureBar(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return window->saveFailureBar()->isVisible(); }))
        << "the interval save failed without a word";
    EXPECT_TRUE(BarText().contains(QDir::toNativeSeparators(readOnly->path()))) << BarText().toStdString();
    EXPECT_TRUE(BarText().contains(QStringLiteral("read-only"))) << BarText().toStdString();
    EXPECT_TRUE(window->autoSaveTip()->text().isEmpty()) << "no success is claimed";
    // Several more intervals: the bar stays.
    Pump(500);
    EXPECT_TRUE(window->saveFailureBar()->isVisible());
    Click(window->saveFailureBar(), "btnDismissSaveFailure");
    EXPECT_FALSE(window->saveFailureBar()->isVisible());
    Pump(400);
    EXPECT_FALSE(window->saveFailureBar()->isVisible()) << "dismissed, it stays away while nothing changes";
}

TEST_F(SaveFailureTest, ClosingAsksAndKeepEditingKeepsTheWindowOpen)
{
    ASSERT_TRUE(PumpUntil([&] { return window->saveFailureBar()->isVisible(); }));
    bool asked = false;
    AnswerModal(QStringLiteral("unsavedDraftBox"), [&](QWidget* box) {
        asked = true;
        Click(box, "btnKeepEditing");
    });
    window->close();
    Pump(100);
    EXPECT_TRUE(asked);
    ASSERT_FALSE(window.isNull()) << "the draft was closed and lost";
    EXPECT_TRUE(window->isVisible());

    // Discard: the window goes, nothing was written anywhere.
    AnswerModal(QStringLiteral("unsavedDraftBox"), [](QWidget* box) { Click(box, "btnDiscardDraft"); });
    window->close();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(QDir(readOnly->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(SaveFailureTest, AnotherFolderChosenOnCloseTakesTheDraft)
{
    ASSERT_TRUE(PumpUntil([&] { return window->saveFailureBar()->isVisible(); }));
    const QString other = vantrel::test::MakeTempDir(QStringLiteral("other-drafts"));
    ChooseFolderWhenAsked(other);
    AnswerModal(QStringLiteral("unsavedDraftBox"), [&](QWidget* box) { Click(box, "btnChooseDraftFolder"); });
    window->close();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); })) << "the window stayed after the draft was saved";
    EXPECT_EQ(draftRootPath(), other);
    const QStringList drafts = QDir(other).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_TRUE(JNIsDraftId(drafts.first()));
    EXPECT_TRUE(QFile::exists(other + QLatin1Char('/') + drafts.first() + QStringLiteral("/project.xml")));
}

// Back on the start window, its notice says "Saved to drafts" only when the draft was written: not
// after the user discarded a draft the disk refused.
TEST_F(SaveFailureTest, TheStartWindowSaysSavedOnlyWhenTheDraftWasWritten)
{
    // The editor is made by the start window, as a user opens it.
    AnswerModal(QStringLiteral("unsavedDraftBox"), [](QWidget* box) { Click(box, "btnDiscardDraft"); });
    window->close();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
    JNRegisterMainEditWindow();
    CJNStartWindow start;
    start.show();
    Pump(100);

    struct Case
    {
        const char* button;
        bool saved;
    };
    for (const Case& row : {Case{"btnDiscardDraft", false}, Case{"btnChooseDraftFolder", true}}) {
        SCOPED_TRACE(row.button);
        setSettingsValue(QStringLiteral("draftsFolder"), readOnly->path());
        start.on_btnVideoNew_clicked();
        window = CJNMainEditWindow::current();
        ASSERT_FALSE(window.isNull());
        Pump(250);
        const QPoint inside = window->timelineWidget()->mapToGlobal(QPoint(5, 5));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(inside), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        window->on_globalMousePressed(&press);
        ASSERT_TRUE(PumpUntil([&] { return window->saveFailureBar()->isVisible(); }));

        const QString other = vantrel::test::MakeTempDir(QStringLiteral("other-drafts"));
        const QString button = QLatin1String(row.button);
        ChooseFolderWhenAsked(other);
        AnswerModal(QStringLiteral("unsavedDraftBox"),
                    [button](QWidget* box) { Click(box, button.toLatin1().constData()); });
        window->close();
        ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
        EXPECT_TRUE(start.isVisible());
        QStringList said;
        for (CJNReminderWidget* toast : start.findChildren<CJNReminderWidget*>())
            if (toast->isVisible())
                if (auto* label = toast->findChild<QLabel*>())
                    said << label->text();
        EXPECT_EQ(said.contains(QStringLiteral("Saved to drafts")), row.saved) << said.join('|').toStdString();
        for (CJNReminderWidget* toast : start.findChildren<CJNReminderWidget*>())
            delete toast;
    }
    CJNStartWindow::setEditorWindowFactory(SJNEditorWindowFactory());
}
