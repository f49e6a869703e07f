// The block and paste menus reached with the real pointer on the X server: a right click on the
// selected block opens the block menu through the row and the list, a right click on free space the
// paste menu, and a click on an entry runs its command as one step.

#include "tests/app/timeline/cmd_fixture.h"
#include "tests/support/xtest_input.h"

#include <QAction>
#include <QTest>

using namespace cmdtest;

namespace {

class CommandMenuXcbTest : public CommandsTest
{
protected:
    void SetUp() override
    {
        CommandsTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        widget->move(20, 20);
        widget->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        // No hover preview: the pointer crossing the rows would seek the engine on every move.
        Button("btn_hoverLineSwitch")->setChecked(false);
    }
    void TearDown() override
    {
        input.release(1);
        input.release(3);
        vantrel::test::XTestInput::settle(30);
        CommandsTest::TearDown();
    }

    // Clicks the entry `id` of the next popup menu with the real pointer once it shows.
    std::unique_ptr<QTimer> ClickEntryOfNextMenu(const QString& id, bool* clicked)
    {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(30);
        QTimer* raw = timer.get();
        QObject::connect(raw, &QTimer::timeout, [this, raw, id, clicked] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            raw->stop();
            for (QAction* action : menu->actions()) {
                if (action->data().toString() != id)
                    continue;
                input.moveTo(menu->mapToGlobal(menu->actionGeometry(action).center()));
                input.press(1);
                input.release(1);
                *clicked = true;
                return;
            }
            menu->close();
        });
        timer->start();
        return timer;
    }
    void Click(const QPoint& global, unsigned button)
    {
        input.moveTo(global);
        input.press(button);
        input.release(button);
        Pump(60);
    }
    QPoint Middle(CJNClipWidget* block) const { return block->mapToGlobal(block->rect().center()); }

    vantrel::test::XTestInput input;
};

} // namespace

TEST_F(CommandMenuXcbTest, CutFromTheBlockMenuThenPasteFromThePasteMenu)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(main->appendClipWithTrim(image, 0, kSecond), nullptr);
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    sound->uiIndex = 2;
    LoadRows();
    CJNTrackWidget* audioRow = List()->trackRowAt(2);
    ASSERT_NE(audioRow, nullptr);
    ASSERT_EQ(audioRow->clipWidgets().size(), 1);

    // Select the sound with a click, then cut it through the block menu; the needle stands aside.
    SetNeedle(2900);
    Pump(30);
    Click(Middle(audioRow->clipWidgets().first()), 1);
    ASSERT_EQ(Model()->selectedClipWidget(), audioRow->clipWidgets().first());
    bool clicked = false;
    ExpectStep("cut Clip", [&] {
        auto clicker = ClickEntryOfNextMenu(QStringLiteral("Cut"), &clicked);
        Click(Middle(Model()->selectedClipWidget()), 3);
        ASSERT_TRUE(clicked) << "the block menu opened";
    });
    EXPECT_EQ(timeline->audioTrackCount(), 0);
    ASSERT_TRUE(Manager().hasClipboardItem());

    // A right click on the main row's free space after its blocks, with nothing selected: the paste
    // menu, and the paste lands at the clicked time.
    Select(nullptr);
    widget->findMenuAction(QStringLiteral("Paste"))->setEnabled(true);
    SetNeedle(0);
    Pump(30);
    const int64_t at = 3100;
    const QPoint target = MainRow()->mapToGlobal(QPoint(Model()->timeToRowX(at), MainRow()->height() / 2));
    ASSERT_LT(widget->mapFromGlobal(target).x(), widget->width());
    clicked = false;
    ExpectStep("paste clip", [&] {
        auto clicker = ClickEntryOfNextMenu(QStringLiteral("Paste"), &clicked);
        Click(target, 3);
        ASSERT_TRUE(clicked) << "the paste menu opened";
    });
    ASSERT_EQ(timeline->audioTrackCount(), 1);
    ASSERT_EQ(Sound()->clipCount(), 1);
    const int64_t expected = Model()->viewXToTime(widget->mapFromGlobal(target).x());
    EXPECT_EQ(Sound()->getClipByIndex(0)->getInPoint(), expected * 1000);
}
