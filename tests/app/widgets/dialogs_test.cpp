// The small dialogs on their frameless base: answers of the message box, the base's buttons,
// title and self-deletion, dragging by the cursor delta, the reverse progress texts, the
// shortcut columns and key caps, the waiting dialog's shared dots and its fill, the update
// notice's address, the policy page and the loading overlay's animation.

#include "app/widgets/dialogs/jn_base_dialog.h"
#include "app/widgets/dialogs/jn_color_dialog.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/widgets/dialogs/jn_policy_dialog.h"
#include "app/widgets/dialogs/jn_reverse_dialog.h"
#include "app/widgets/dialogs/jn_shor_cut_dialog.h"
#include "app/widgets/dialogs/jn_update_dialog.h"
#include "app/widgets/dialogs/jn_waiting_dialog.h"
#include "app/widgets/dialogs/loading_form.h"
#include "tests/app/widgets/widgets_test_support.h"

#include <QAction>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using widgets_test::whenUp;

namespace {

// Searches all levels below root and gives null when there is no such button; callers use that to
// check that a button is absent.
QPushButton* buttonNamed(QWidget* root, const QString& name)
{
    return root->findChild<QPushButton*>(name);
}

// -------------------------------------------------------------------------------------------
// Message box and base dialog answers

struct AnswerCase
{
    // Shared by the message box and base dialog suites. The name becomes part of the test's name,
    // so it may hold only letters, digits and underscores and must be unique within its suite.
    const char* name;
    bool showCancel;
    const char* press; // an object name to click, or "Escape"
    // What exec() returns: 1 is QDialog::Accepted and 0 is QDialog::Rejected.
    int expected;
};

// GoogleTest finds this through the type's namespace, so it must stay next to AnswerCase; without
// it a failure would print the raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds nothing to the base; it only ties the suite to its parameter type.
class MsgDialogAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(MsgDialogAnswer, ExecAnswersOkOneElseZeroAndDeletesItself)
{
    const AnswerCase c = GetParam();
    // Made with new and without an owner because the dialog deletes itself. The QPointer turns
    // null when that happens.
    QPointer<CJNMsgDialog> dialog = new CJNMsgDialog("Title", "Message", nullptr, c.showCancel);
    // The cancel button is not merely hidden when it isn't wanted: it must not exist at all.
    EXPECT_EQ(buttonNamed(dialog, "btn_msg_cancel") != nullptr, c.showCancel);
    // Set up before exec(), which does not return until the dialog is answered. The case is
    // captured by value, so the callback holds its own copy.
    auto pending1 = whenUp([c](QWidget* up) {
        // Wrapped in a QString so that the text is compared and not the two pointers.
        if (QString(c.press) == "Escape")
            QTest::keyClick(up, Qt::Key_Escape);
        else if (QPushButton* button = buttonNamed(up, c.press))
            QTest::mouseClick(button, Qt::LeftButton);
    });
    EXPECT_EQ(dialog->exec(), c.expected);
    // Deletion may come a little after exec() returns, so it is waited for here, while the base
    // dialog test expects it at once.
    EXPECT_TRUE(widgets_test::waitForDeletion(dialog.data()));
}

// Escape must answer 0 even when no cancel button is shown, so a box with OK alone can still be
// refused.
INSTANTIATE_TEST_SUITE_P(Answers, MsgDialogAnswer,
                         ::testing::Values(AnswerCase{"Ok", false, "btn_msg_ok", 1},
                                           AnswerCase{"OkWithCancelShown", true, "btn_msg_ok", 1},
                                           AnswerCase{"Cancel", true, "btn_msg_cancel", 0},
                                           AnswerCase{"EscapeWithCancel", true, "Escape", 0},
                                           AnswerCase{"EscapeWithoutCancel", false, "Escape", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The dialogs' buttons read as plain words, each found by its object name.
TEST(Dialogs, ButtonsReadPlainWords)
{
    // These dialogs are never shown or closed, so their deletion on closing does not come into
    // play and the unique_ptr can own them.
    auto base = std::make_unique<CJNBaseDialog>();
    // A plain base dialog has to be given its title and buttons by this call; the other two are
    // used as their constructors leave them.
    base->setupTitleAndButtons(false);
    auto message = std::make_unique<CJNMsgDialog>("Title", "Message", nullptr, true);
    auto update = std::make_unique<CJNUpdateDialog>(QString(), QString());
    // The update notice uses the message box's object names but a different word: its "btn_msg_ok"
    // reads "Update". Code that looks up a button must go by the name and not the text.
    const struct
    {
        QWidget* dialog;
        const char* button;
        const char* text;
    } cases[] = {{base.get(), "btn_ok", "OK"},           {base.get(), "btn_cancel", "Cancel"},
                 {message.get(), "btn_msg_ok", "OK"},    {message.get(), "btn_msg_cancel", "Cancel"},
                 {update.get(), "btn_msg_ok", "Update"}, {update.get(), "btn_msg_cancel", "Cancel"}};
    for (const auto& c : cases) {
        QPushButton* button = buttonNamed(c.dialog, c.button);
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_EQ(button->text(), c.text) << c.button;
    }
}

TEST(MsgDialog, EmptyTitleShowsOnlyMessageAndButtons)
{
    struct
    {
        QString title;
        bool titleShown;
    } cases[] = {{"", false}, {"Notice", true}};
    for (const auto& c : cases) {
        auto dialog = std::make_unique<CJNMsgDialog>(c.title, "Body", nullptr, false);
        // The unique_ptr owns the dialog, so deletion on closing is turned off to leave a single
        // owner.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        // A child of a window that is not shown counts as invisible, so the checks on isVisible()
        // need this first.
        dialog->show();
        auto* title = dialog->findChild<QLabel*>("label_16px");
        auto* message = dialog->findChild<QLabel*>("label_12px");
        // The title label exists even when the title is empty; only its visibility differs between
        // the cases.
        ASSERT_TRUE(title && message);
        EXPECT_EQ(title->isVisible(), c.titleShown) << c.title.toStdString();
        EXPECT_TRUE(message->isVisible());
        EXPECT_EQ(message->text(), "Body");
        dialog->setMessage("Other");
        EXPECT_EQ(message->text(), "Other");
        // The width is the same with and without a title.
        EXPECT_EQ(dialog->width(), 296);
    }
}

// Uses the same case type as the message box suite but gives its own list of buttons to press.
class BaseDialogButton : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(BaseDialogButton, OkAcceptsCancelAndCloseReject)
{
    const AnswerCase c = GetParam();
    QPointer<CJNBaseDialog> dialog = new CJNBaseDialog;
    dialog->setupTitleAndButtons(false);
    auto pending2 = whenUp([c](QWidget* up) {
        if (QPushButton* button = buttonNamed(up, c.press))
            QTest::mouseClick(button, Qt::LeftButton);
    });
    EXPECT_EQ(dialog->exec(), c.expected);
    // No waiting here: QDialog::exec() deletes a dialog marked for deletion on close before it
    // returns. The answer therefore has to come from the return value and not from a later
    // result() call.
    EXPECT_TRUE(dialog.isNull()) << "a base dialog deletes itself when closed";
}

INSTANTIATE_TEST_SUITE_P(Buttons, BaseDialogButton,
                         ::testing::Values(AnswerCase{"Ok", false, "btn_ok", 1},
                                           AnswerCase{"Cancel", false, "btn_cancel", 0},
                                           AnswerCase{"Close", false, "btn_close", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BaseDialog, TitleBarContentAndButtonBarStackTopToBottom)
{
    auto dialog = std::make_unique<CJNBaseDialog>();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* content = new QLabel("content");
    // The content is added before the title bar exists, yet must end up below it, so the stacking
    // does not depend on the order of the calls.
    dialog->addContentWidget(content, 10);
    // Passing true adds the extra "Default" button counted below.
    dialog->setupTitleAndButtons(true);
    // Has to follow setupTitleAndButtons(), since without a title bar the text is dropped.
    dialog->setTitle("Hello");
    dialog->resize(400, 300);
    dialog->show();
    QWidget* titleBar = dialog->findChild<QWidget*>("dialog_title");
    ASSERT_TRUE(titleBar);
    // Looked for inside the title bar, because the object name "label_white" is a style name that
    // other labels may carry too.
    auto* title = titleBar->findChild<QLabel*>("label_white");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Hello");
    QPushButton* ok = buttonNamed(dialog.get(), "btn_ok");
    ASSERT_TRUE(ok);
    // All three positions are converted to the dialog's coordinates; each widget's own y is
    // relative to its parent and could not be compared.
    const int titleY = titleBar->mapTo(dialog.get(), QPoint()).y();
    const int contentY = content->mapTo(dialog.get(), QPoint()).y();
    const int okY = ok->mapTo(dialog.get(), QPoint()).y();
    EXPECT_LT(titleY, contentY);
    EXPECT_LT(contentY, okY);
    // Each match adds 1, so the check below demands exactly one such button, not just some.
    int defaults = 0;
    for (auto* button : dialog->findChildren<QPushButton*>())
        defaults += button->text() == "Default";
    EXPECT_EQ(defaults, 1);

    dialog->setButtonsVisible(false);
    EXPECT_FALSE(ok->isVisible());
}

// Both setters must cope with a dialog that never had setupTitleAndButtons() called: they neither
// create the bar nor fail on its absence.
TEST(BaseDialog, SetTitleAndButtonsWithoutTitleBarDoNothing)
{
    auto dialog = std::make_unique<CJNBaseDialog>();
    dialog->setTitle("Ignored");
    dialog->setButtonsVisible(false);
    EXPECT_EQ(dialog->findChild<QWidget*>("dialog_title"), nullptr);
    // Looks through all labels, so the text can't have landed in some other place either.
    for (auto* label : dialog->findChildren<QLabel*>())
        EXPECT_NE(label->text(), "Ignored");
}

TEST(BaseDialog, ClosingDeletesAllButTheReverseDialog)
{
    QPointer<QObject> base = new CJNBaseDialog;
    QPointer<QObject> message = new CJNMsgDialog("t", "m");
    QPointer<QObject> reverse = new CJNReverseDialog;
    for (QObject* object : {base.data(), message.data(), reverse.data()}) {
        static_cast<QWidget*>(object)->show();
        static_cast<QWidget*>(object)->close();
    }
    EXPECT_TRUE(widgets_test::waitForDeletion(base));
    EXPECT_TRUE(widgets_test::waitForDeletion(message));
    // Carries out any deletion still queued. Without it, a reverse dialog wrongly queued for
    // deletion would look alive in the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(reverse.isNull());
    // Closing leaves this dialog alive, so whoever made it must delete it.
    delete reverse.data();
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // Worked out anew for each event, because the dialog moves during a drag and the same screen
    // point then has another local position. The local point also serves as the window position,
    // as the target is itself the window.
    const QPoint local = target->mapFromGlobal(global);
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    // Delivered before the call returns, so the event may live on the stack and the new position
    // can be read at once.
    QApplication::sendEvent(target, &event);
}

TEST(BaseDialog, DraggingMovesTheDialogByTheCursorDelta)
{
    struct
    {
        const char* name;
        QPoint delta;
        Qt::MouseButton button;
        QPoint expectedMove;
    } cases[] = {
        {"left drag", {40, 25}, Qt::LeftButton, {40, 25}},
        {"left drag back", {-30, -10}, Qt::LeftButton, {-30, -10}},
        {"right button does not drag", {40, 25}, Qt::RightButton, {0, 0}},
    };
    for (const auto& c : cases) {
        auto dialog = std::make_unique<CJNBaseDialog>();
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->resize(300, 200);
        dialog->show();
        dialog->move(200, 150);
        // Read back and not taken as (200, 150), because the platform may place the window
        // elsewhere; the checks use only the difference.
        const QPoint start = dialog->pos();
        const QPoint grip = dialog->mapToGlobal(QPoint(30, 30));
        sendMouse(dialog.get(), QEvent::MouseButtonPress, grip, c.button, c.button);
        // A stop about halfway, (20, 13) for a delta of (40, 25). Each move must be measured so
        // that the total comes to (40, 25); adding both offsets would give (60, 38). A move event
        // names no button of its own and carries the held one in its buttons.
        sendMouse(dialog.get(), QEvent::MouseMove, grip + c.delta / 2, Qt::NoButton, c.button);
        sendMouse(dialog.get(), QEvent::MouseMove, grip + c.delta, Qt::NoButton, c.button);
        sendMouse(dialog.get(), QEvent::MouseButtonRelease, grip + c.delta, c.button, Qt::NoButton);
        EXPECT_EQ(dialog->pos() - start, c.expectedMove) << c.name;
        // After the release, moves no longer drag.
        sendMouse(dialog.get(), QEvent::MouseMove, grip + c.delta + QPoint(50, 50), Qt::NoButton,
                  Qt::NoButton);
        EXPECT_EQ(dialog->pos() - start, c.expectedMove) << c.name;
    }
}

// -------------------------------------------------------------------------------------------
// Reverse progress

TEST(ReverseDialog, ProgressTextsAndFrozenAfterCancel)
{
    auto dialog = std::make_unique<CJNReverseDialog>();
    QLabel* label = dialog->findChild<QLabel*>("label_reverseProgress");
    ASSERT_TRUE(label);
    // The text is complete before the first setProgress() call.
    EXPECT_EQ(label->text(), "Reversing the clip... 0%");
    EXPECT_EQ(dialog->size(), QSize(200, 180));
    struct
    {
        int percent;
        const char* text;
    } steps[] = {{42, "Reversing the clip... 42%"},
                 {7, "Reversing the clip... 7%"},
                 {100, "Reversing the clip... 100%"}};
    // The steps go from 42 down to 7, so the label shows the value given and does not hold on to
    // the highest one.
    for (const auto& step : steps) {
        dialog->setProgress(step.percent);
        EXPECT_EQ(label->text(), step.text);
    }
    // Puts a known value in the label before cancelling, so that the later 80 can be seen to have
    // no effect.
    dialog->setProgress(42);
    QPushButton* cancel = dialog->findChild<QPushButton*>("btn_reverseCancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    dialog->show();
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(dialog->isCancelled());
    // Can be read after closing because this dialog does not delete itself.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // Progress may still arrive from work that has not stopped yet; once cancelled, it must not
    // change the text.
    dialog->setProgress(80);
    EXPECT_EQ(label->text(), "Reversing the clip... 42%");

    // A label already destroyed is left alone.
    auto fresh = std::make_unique<CJNReverseDialog>();
    // findChildren() returns a list of its own, so labels can be deleted while it is walked.
    for (auto* candidate : fresh->findChildren<QLabel*>())
        delete candidate;
    // There is nothing to compare: the check is that this call returns without using a destroyed
    // label.
    fresh->setProgress(10);
}

// -------------------------------------------------------------------------------------------
// Shortcut list

std::unique_ptr<QWidget> actionSource(int count)
{
    // The widget is the parent of its actions and deletes them. Being a child is not enough to be
    // listed, so each one is also passed to addAction().
    auto source = std::make_unique<QWidget>();
    for (int i = 0; i < count; ++i) {
        auto* action = new QAction(QString("Action %1").arg(i), source.get());
        // Key codes of the letters follow one another: with ten actions the shortcuts run from
        // Ctrl+A to Ctrl+J.
        action->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_A + i));
        source->addAction(action);
    }
    return source;
}

struct Columns
{
    QStringList left;
    QStringList right;
};

// Reads the columns from the screen positions: rows are sorted from top to bottom, then put left
// or right by which side of the divider they start on. The dialog must have been shown, so that
// its layout has placed them.
Columns columnsOf(CJNShorCutDialog* dialog)
{
    Columns columns;
    QWidget* divider = dialog->findChild<QWidget*>("label_line");
    // A stopping assertion can't be used in a function that returns a value, so the failure is
    // recorded here and the empty columns are returned.
    EXPECT_TRUE(divider);
    if (!divider)
        return columns;
    const int dividerX = divider->mapTo(dialog, QPoint()).x();
    QList<QWidget*> rows = dialog->findChildren<QWidget*>("action_container");
    // Rows at the same height in both columns may come in either order; that is harmless, as the
    // order within each column is still by height.
    std::sort(rows.begin(), rows.end(), [dialog](QWidget* a, QWidget* b) {
        return a->mapTo(dialog, QPoint()).y() < b->mapTo(dialog, QPoint()).y();
    });
    for (QWidget* row : rows) {
        const QString name = row->findChild<QLabel*>("label_white", Qt::FindDirectChildrenOnly)->text();
        (row->mapTo(dialog, QPoint()).x() < dividerX ? columns.left : columns.right) << name;
    }
    return columns;
}

// The left column gets half the count rounded down and the right one the rest: 5 actions give 2
// and 3, and a single action goes to the right. With none, the divider is still expected.
TEST(ShorCutDialog, FirstHalfLeftRestRight)
{
    struct
    {
        int count;
        int left;
        int right;
    } cases[] = {{10, 5, 5}, {5, 2, 3}, {3, 1, 2}, {1, 0, 1}, {0, 0, 0}};
    for (const auto& c : cases) {
        auto source = actionSource(c.count);
        auto dialog = std::make_unique<CJNShorCutDialog>(source.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->show();
        const Columns columns = columnsOf(dialog.get());
        ASSERT_EQ(columns.left.size(), c.left) << c.count;
        ASSERT_EQ(columns.right.size(), c.right) << c.count;
        for (int i = 0; i < c.left; ++i)
            EXPECT_EQ(columns.left.at(i), QString("Action %1").arg(i));
        // The right column carries on where the left one ended: with 5 actions it holds Action 2,
        // 3 and 4.
        for (int i = 0; i < c.right; ++i)
            EXPECT_EQ(columns.right.at(i), QString("Action %1").arg(c.left + i));
    }
}

TEST(ShorCutDialog, KeyCapsPerShortcut)
{
    // An empty image or an invalid size means that the case does not check it. Plus is listed
    // because the same sign joins the keys in "Ctrl+Z": splitting on it blindly would lose the key
    // itself.
    struct
    {
        const char* name;
        QKeySequence shortcut;
        QStringList caps; // texts; "@image" for a drawn cap
        QString image;
        QSize size;
    } cases[] = {
        {"plus alone is one cap", QKeySequence(Qt::Key_Plus), {"+"}, "", QSize()},
        {"ctrl z is two caps", QKeySequence(Qt::CTRL + Qt::Key_Z), {"Ctrl", "Z"}, "", QSize()},
        {"ctrl shift z", QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_Z), {"Ctrl", "Shift", "Z"}, "", QSize()},
        {"space", QKeySequence(Qt::Key_Space), {"Space"}, "", QSize(56, 22)},
        {"left arrow", QKeySequence(Qt::Key_Left), {""}, "key_left.png", QSize(15, 15)},
        {"right arrow", QKeySequence(Qt::Key_Right), {""}, "key_right.png", QSize(15, 15)},
        {"up arrow", QKeySequence(Qt::Key_Up), {""}, "key_up.png", QSize(15, 15)},
        {"down arrow", QKeySequence(Qt::Key_Down), {""}, "key_down.png", QSize(15, 15)},
    };
    for (const auto& c : cases) {
        // Declared before the dialog, so it is destroyed after it and the action outlives the
        // dialog that lists it.
        QWidget source;
        auto* action = new QAction("Only", &source);
        action->setShortcut(c.shortcut);
        source.addAction(action);
        CJNShorCutDialog dialog(&source);
        QWidget* row = dialog.findChild<QWidget*>("action_container");
        ASSERT_TRUE(row) << c.name;
        // The action's name and its key caps share one object name. The name comes first, and
        // taking it out below makes the remaining labels line up with the expected caps.
        QList<QLabel*> labels = row->findChildren<QLabel*>("label_white", Qt::FindDirectChildrenOnly);
        ASSERT_FALSE(labels.isEmpty());
        EXPECT_EQ(labels.takeFirst()->text(), "Only");
        ASSERT_EQ(labels.size(), c.caps.size()) << c.name;
        for (int i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels.at(i)->text(), c.caps.at(i)) << c.name;
            if (!c.image.isEmpty()) {
                // A drawn cap has no text; its picture comes from the style sheet, so the file
                // name is looked for there.
                EXPECT_TRUE(labels.at(i)->styleSheet().contains("url(:/res/images/common/" + c.image + ")"))
                    << c.name;
            }
            if (c.size.isValid()) {
                EXPECT_EQ(labels.at(i)->size(), c.size) << c.name;
            }
        }
    }
}

// -------------------------------------------------------------------------------------------
// Waiting dialog

TEST(WaitingDialog, DotsCycleThroughTheSharedCount)
{
    const QString text = "Caption identify...";
    // In the order of the cycle: three dots, one, two, then three again.
    const QStringList variants = {text, "Caption identify.", "Caption identify.."};
    auto first = std::make_unique<CJNWaitingDialog>(text);
    EXPECT_EQ(first->textLabel()->text(), text);
    EXPECT_EQ(first->loadingTimer()->interval(), 1000);
    EXPECT_TRUE(first->loadingTimer()->isActive());
    EXPECT_EQ(first->size(), QSize(400, 200));

    // Called directly, so the test does not have to wait for the one-second timer.
    first->onLoading();
    // The dot count is shared by all waiting dialogs and outlives them, so the starting point
    // depends on what ran before. It is found here, not assumed, and the later steps are counted
    // from it.
    const int start = variants.indexOf(first->textLabel()->text());
    ASSERT_GE(start, 0);
    first->onLoading();
    EXPECT_EQ(first->textLabel()->text(), variants.at((start + 1) % 3));
    // A later dialog continues the cycle where the first one stopped.
    auto second = std::make_unique<CJNWaitingDialog>(text);
    // If the start was 1, the first dialog went on to 2 and this one shows 0.
    second->onLoading();
    EXPECT_EQ(second->textLabel()->text(), variants.at((start + 2) % 3));
    // The step taken by the second dialog counts here as well: with a start of 1, the first dialog
    // goes from 2 straight to 1 and never shows 0.
    first->onLoading();
    EXPECT_EQ(first->textLabel()->text(), variants.at(start % 3));
}

TEST(WaitingDialog, CancelEmitsOnceAndStopsTheCycle)
{
    CJNWaitingDialog dialog("Caption identify...");
    QSignalSpy cancelled(&dialog, &CJNWaitingDialog::signalbtnCancelclicked);
    dialog.show();
    QPushButton* cancel = dialog.findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    // One click must give one signal, even though it also closes the dialog.
    EXPECT_EQ(cancelled.count(), 1);
    // The timer has to stop with the dialog, or it would go on advancing the dot count that other
    // waiting dialogs share.
    EXPECT_FALSE(dialog.loadingTimer()->isActive());
    EXPECT_FALSE(dialog.isVisible());
}

TEST(WaitingDialog, PaintsTheWholeAreaBlackAtAlpha200)
{
    CJNWaitingDialog dialog("Caption identify...");
    dialog.show();
    // A format with an alpha channel is needed, as the check is about alpha 200. The image starts
    // out with undefined contents, hence the fill that follows.
    QImage image(dialog.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The flags leave out the window background, so the dark fill found below comes from the
    // dialog's own painting and not from the palette.
    dialog.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The dialog is 400 by 200, so these points lie just inside its four corners, with one more
    // near the left edge.
    for (QPoint p : {QPoint(2, 2), QPoint(397, 2), QPoint(2, 197), QPoint(397, 197), QPoint(30, 100)})
        EXPECT_EQ(image.pixel(p), qRgba(0, 0, 0, 200)) << p.x() << "," << p.y();
}

// -------------------------------------------------------------------------------------------
// Update notice, policy page, colour dialog, loading overlay

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its name as text, so it must be a slot of a class with
    // Q_OBJECT. Renaming it means changing the "handle" strings below as well.
    void handle(const QUrl& url) { urls << url; }
};

TEST(UpdateDialog, OkOpensTheAddressAndStaysCancelCloses)
{
    struct
    {
        QString address;
        int opened;
    } cases[] = {{"https://example.invalid/download", 1}, {"", 0}};
    for (const auto& c : cases) {
        UrlCatcher catcher;
        // Both schemes are caught, so no browser or file manager is started, and an empty address
        // that was opened as a local file would be counted.
        QDesktopServices::setUrlHandler("https", &catcher, "handle");
        QDesktopServices::setUrlHandler("file", &catcher, "handle");
        QPointer<CJNUpdateDialog> dialog = new CJNUpdateDialog(c.address, "ignored");
        bool stayedOpen = false;
        // OK must leave the notice open, so Cancel is pressed afterwards; otherwise exec() would
        // not return.
        auto pending3 = whenUp([&stayedOpen](QWidget* up) {
            QTest::mouseClick(buttonNamed(up, "btn_msg_ok"), Qt::LeftButton);
            stayedOpen = up->isVisible();
            QTest::mouseClick(buttonNamed(up, "btn_msg_cancel"), Qt::LeftButton);
        });
        // The answer is 0 even though OK was pressed first, since OK here opens the address and
        // does not accept the dialog.
        EXPECT_EQ(dialog->exec(), 0);
        EXPECT_TRUE(stayedOpen);
        ASSERT_EQ(catcher.urls.size(), c.opened) << c.address.toStdString();
        if (c.opened) {
            EXPECT_EQ(catcher.urls.first(), QUrl(c.address));
        }
        EXPECT_TRUE(dialog.isNull());
        // Handlers are registered for the whole process, so they are removed before this case's
        // catcher is destroyed.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
    }
}

TEST(PolicyDialog, ShowsTheHtmlFileOrAnEmptyPage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString page = dir.filePath("policy.html");
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The accented letters are written as UTF-8, so a page read in another encoding would give
    // different text. The tags must vanish in the plain text, which shows that the file is read as
    // HTML.
    file.write(QString("<p>Terms <b>\u00e9t\u00e9</b></p>").toUtf8());
    // Closed before the dialog opens it, so that the text has left the buffer and is in the file.
    file.close();
    struct
    {
        QString path;
        // A missing file gives an empty page, not an error.
        QString text;
    } cases[] = {{page, QString("Terms \u00e9t\u00e9")}, {dir.filePath("missing.html"), ""}};
    for (const auto& c : cases) {
        auto dialog = std::make_unique<CJNPolicyDialog>("Policy", c.path);
        EXPECT_EQ(dialog->textView()->toPlainText(), c.text);
        EXPECT_TRUE(dialog->textView()->isReadOnly());
        EXPECT_EQ(dialog->textView()->objectName(), "textedit_bk_white");
    }
}

TEST(ColorDialog, ReportsEveryColourLive)
{
    auto dialog = std::make_unique<CJNColorDialog>();
    QSignalSpy changed(dialog.get(), &CJNColorDialog::currentColorChanged);
    for (const char* name : {"#147E9E", "#E46459"}) {
        dialog->colorDialog()->setCurrentColor(QColor(name));
        ASSERT_FALSE(changed.isEmpty());
        // Only the latest report is compared, so more than one signal for a single change is
        // accepted.
        EXPECT_EQ(changed.last().at(0).value<QColor>(), QColor(name));
    }
    // The dialog is not shown, so isVisible() would be false for any child. isVisibleTo() asks
    // whether the button would appear with the dialog, and so shows that it was hidden on purpose.
    EXPECT_EQ(dialog->findChild<QPushButton*>("btn_ok")->isVisibleTo(dialog.get()), false);
}

TEST(LoadingForm, AnimationRunsOnlyWhileShown)
{
    auto overlay = std::make_unique<CLoadingForm>();
    overlay->setAttribute(Qt::WA_DeleteOnClose, false);
    // Checked first, because an animation that failed to load could never reach the running state
    // expected below.
    ASSERT_TRUE(overlay->movie()->isValid());
    EXPECT_NE(overlay->movie()->state(), QMovie::Running);
    overlay->show();
    EXPECT_EQ(overlay->movie()->state(), QMovie::Running);
    overlay->hide();
    // Only "not running" is demanded, so both a stopped and a paused animation pass.
    EXPECT_NE(overlay->movie()->state(), QMovie::Running);
    // Shown a second time to check that hiding does not end the animation for good.
    overlay->show();
    EXPECT_EQ(overlay->movie()->state(), QMovie::Running);
}

} // namespace

#include "dialogs_test.moc"
