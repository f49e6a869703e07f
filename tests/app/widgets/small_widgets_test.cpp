// The small shared widgets: the progress slider's divisor, 64-bit microsecond ranges and its
// click-to-seek reports, the toast's size and self-deletion, the combo box's icons while open,
// the pickers' cancel, and the plain forms.

#include "app/widgets/common/jn_base_item.h"
#include "app/widgets/common/jn_base_panel.h"
#include "app/widgets/common/jn_custom_list_wgt.h"
#include "app/widgets/common/jn_custome_combo_box.h"
#include "app/widgets/common/jn_file_dialogs.h"
#include "app/widgets/common/jn_path_line_edit.h"
#include "app/widgets/common/jn_prograss_slider.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "tests/app/widgets/widgets_test_support.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

using widgets_test::whenUp;

namespace {

// -------------------------------------------------------------------------------------------
// Progress slider

struct DivisorCase
{
    // Also becomes the end of the test's name, where GoogleTest allows no spaces or punctuation,
    // so it is written as one word.
    const char* name;
    int divisor;
    // Differs from the divisor passed in when that is zero or negative: such a divisor is refused
    // and the slider keeps the 1 it starts with.
    int expectedDivisor;
    int64_t min;
    int64_t max;
    int64_t value;
    int sliderMin;
    int sliderMax;
    int sliderValue;
    // What listeners get: the slider's whole value times the divisor, so the remainder lost in the
    // division does not come back.
    int64_t reported;
};

// GoogleTest finds this by its name and argument type and prints the case's name in messages
// instead of the struct's raw bytes.
void PrintTo(const DivisorCase& c, std::ostream* os)
{
    *os << c.name;
}

class PrograssSliderUnits : public ::testing::TestWithParam<DivisorCase>
{
};

// Lets a test state both halves of a mouse event: the button that caused it and the buttons held
// afterwards. A release names the left button but holds none; a move is caused by none but holds
// the left one. The point may lie outside the widget, which QTest's own helpers warn about.
void sendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_P(PrograssSliderUnits, DividesRangeAndValueAndReportsTimesTheDivisor)
{
    const DivisorCase c = GetParam();
    CJNPrograssSlider slider;
    // Comes before the range and the value, since both are divided by it on their way into the
    // slider.
    slider.setValueDivisor(c.divisor);
    EXPECT_EQ(slider.valueDivisor(), c.expectedDivisor);
    slider.setRange(c.min, c.max);
    slider.setValue(c.value);
    EXPECT_EQ(slider.minimum(), c.sliderMin);
    EXPECT_EQ(slider.maximum(), c.sliderMax);
    EXPECT_EQ(slider.value(), c.sliderValue);

    QSignalSpy reported(&slider, &CJNPrograssSlider::sliderValueChanged);
    slider.resize(400, 20);
    // A release with no press before it reports the value as it stands: the point near the left
    // end does not move the slider.
    sendMouse(&slider, QEvent::MouseButtonRelease, QPoint(5, 10), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(reported.count(), 1);
    EXPECT_EQ(reported.first().at(0).value<int64_t>(), c.reported);
}

// 7,200,000,000, more than 32 bits hold. The cast stands on the first factor so that the whole
// product is calculated in 64 bits.
constexpr int64_t kTwoHoursUs = int64_t(2) * 3600 * 1000 * 1000;

// In the first row 2,499,999 / 1000 is cut to 2499 and reported as 2,499,000. In the last one the
// range starts at two hours, and 7,201,500,000 becomes 7,201,500: the slider holds the position
// itself, not the distance from its minimum.
INSTANTIATE_TEST_SUITE_P(
    Divisors, PrograssSliderUnits,
    ::testing::Values(DivisorCase{"Milliseconds", 1000, 1000, 0, 5000000, 2499999, 0, 5000, 2499, 2499000},
                      DivisorCase{"Unit", 1, 1, 0, 5000, 2499, 0, 5000, 2499, 2499},
                      DivisorCase{"ZeroRefused", 0, 1, 0, 5000, 2499, 0, 5000, 2499, 2499},
                      DivisorCase{"NegativeRefused", -1000, 1, 0, 5000, 2499, 0, 5000, 2499, 2499},
                      // Past 35.8 minutes a microsecond count no longer fits 32 bits.
                      DivisorCase{"TwoHoursOfMicroseconds", 1000, 1000, 0, kTwoHoursUs, kTwoHoursUs - 1, 0,
                                  7200000, 7199999, int64_t(7199999) * 1000},
                      DivisorCase{"TwoHoursFromAnOffset", 1000, 1000, kTwoHoursUs, 2 * kTwoHoursUs,
                                  kTwoHoursUs + 1500000, 7200000, 14400000, 7201500,
                                  int64_t(7201500) * 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// The table shows refusal on a fresh slider, which stays at 1; here a divisor was set before, and
// the refused 0 must leave that one in place and not reset it.
TEST(PrograssSlider, RefusedDivisorKeepsThePreviousOne)
{
    CJNPrograssSlider slider;
    slider.setValueDivisor(1000);
    slider.setValueDivisor(0);
    EXPECT_EQ(slider.valueDivisor(), 1000);
    EXPECT_EQ(slider.objectName(), "slider_prograss");
    EXPECT_EQ(slider.orientation(), Qt::Horizontal);
}

TEST(PrograssSlider, GrooveClickJumpsOnPressAndReportsOnceOnRelease)
{
    CJNPrograssSlider slider;
    slider.setValueDivisor(1000);
    slider.setRange(0, 5000000);
    slider.setValue(4000000);
    // With a fixed width of 400 the click at 100 is a quarter of the way: 5000 / 4 = 1250 on the
    // slider and 1,250,000 in the caller's unit.
    slider.setFixedSize(400, 20);
    slider.show();
    QSignalSpy values(&slider, &QSlider::valueChanged);
    QSignalSpy pressed(&slider, &QSlider::sliderPressed);
    QSignalSpy reported(&slider, &CJNPrograssSlider::sliderValueChanged);

    sendMouse(&slider, QEvent::MouseButtonPress, QPoint(100, 10), Qt::LeftButton, Qt::LeftButton);
    ASSERT_GE(values.count(), 1);
    EXPECT_EQ(values.first().at(0).toInt(), 1250) << "the jump comes before the base press handling";
    EXPECT_EQ(slider.value(), 1250);
    EXPECT_GE(pressed.count(), 1);
    // The slider has already jumped, but nothing is reported until the button comes up, so one
    // click gives one report.
    EXPECT_EQ(reported.count(), 0);

    sendMouse(&slider, QEvent::MouseButtonRelease, QPoint(100, 10), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(reported.count(), 1);
    EXPECT_EQ(reported.first().at(0).value<int64_t>(), int64_t(1250000));
}

TEST(PrograssSlider, HandleDragReportsEveryMoveAndTheRelease)
{
    CJNPrograssSlider slider;
    slider.setValueDivisor(1000);
    slider.setRange(0, kTwoHoursUs);
    slider.setValue(0);
    slider.setFixedSize(400, 20);
    slider.show();
    // Filled in by hand because QSlider's own initStyleOption is protected. The style needs the
    // range and the position to tell where the handle is.
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.value();
    option.sliderValue = slider.value();
    const QPoint handle =
        slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider).center();
    QSignalSpy reported(&slider, &CJNPrograssSlider::sliderValueChanged);

    // Pressing on the handle itself only takes hold of it: no report yet, unlike the moves that
    // follow.
    sendMouse(&slider, QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(reported.count(), 0);
    sendMouse(&slider, QEvent::MouseMove, QPoint(200, 10), Qt::NoButton, Qt::LeftButton);
    sendMouse(&slider, QEvent::MouseMove, QPoint(300, 10), Qt::NoButton, Qt::LeftButton);
    // Beyond the right end the value pins to the maximum.
    sendMouse(&slider, QEvent::MouseMove, QPoint(900, 10), Qt::NoButton, Qt::LeftButton);
    sendMouse(&slider, QEvent::MouseButtonRelease, QPoint(900, 10), Qt::LeftButton, Qt::NoButton);
    // Three moves and the release make four reports. The release repeats the value of the last
    // move.
    ASSERT_EQ(reported.count(), 4);
    // 200 of 400 pixels is half of 7,200,000, and 300 is three quarters, 5,400,000; times 1000
    // both are microseconds again.
    EXPECT_EQ(reported.at(0).at(0).value<int64_t>(), int64_t(3600000) * 1000);
    EXPECT_EQ(reported.at(1).at(0).value<int64_t>(), int64_t(5400000) * 1000);
    EXPECT_EQ(reported.at(2).at(0).value<int64_t>(), kTwoHoursUs);
    EXPECT_EQ(reported.at(3).at(0).value<int64_t>(), kTwoHoursUs);
}

// -------------------------------------------------------------------------------------------
// Toast

TEST(ReminderWidget, SizeFollowsTheTextAndItGoesAfterTwoSeconds)
{
    for (const QString& text : {QString(), QString("Saved to draft!")}) {
        // The toast deletes itself, and a QPointer turns null when that happens, so the test can
        // watch it go without touching freed memory.
        QPointer<CJNReminderWidget> toast = new CJNReminderWidget(text);
        auto* label = toast->findChild<QLabel*>("ptextlabel");
        ASSERT_TRUE(label);
        // The label is as wide as its text plus 20 pixels, so with no text just the 20 remain,
        // which is the width expected of the whole toast below.
        EXPECT_EQ(label->width(), QFontMetrics(toast->font()).horizontalAdvance(text) + 20);
        toast->popup();
        EXPECT_TRUE(toast->isVisible());
        if (text.isEmpty())
            EXPECT_EQ(toast->size(), QSize(20, 33));
        else
            EXPECT_EQ(toast->height(), 33);
        QTimer* timer = toast->findChild<QTimer*>();
        ASSERT_TRUE(timer);
        EXPECT_TRUE(timer->isActive());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), 2000);
        EXPECT_TRUE(widgets_test::waitForDeletion(toast.data()));
    }
}

// A notice appears over the widget that raised it, centred, near its bottom; not in a corner of the
// screen.
TEST(ReminderWidget, ItAppearsOverTheWidgetThatRaisedIt)
{
    QWidget window;
    window.setGeometry(120, 90, 520, 380);
    auto* area = new QWidget(&window);
    // The area is off the window's centre: its middle is at 350 across, the window's at 260. A
    // toast centred on the window instead of on the widget that raised it would fail here.
    area->setGeometry(200, 40, 300, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPointer<CJNReminderWidget> toast = new CJNReminderWidget(QStringLiteral("Saved"), area);
    toast->popup();
    // Brought to screen coordinates, because the toast's frame geometry is compared in them.
    const QRect over(area->mapToGlobal(QPoint(0, 0)), area->size());
    const QRect shown = toast->frameGeometry();
    EXPECT_TRUE(over.contains(shown)) << shown.x() << "," << shown.y() << " not over " << over.x() << "," << over.y();
    // One pixel of play, since halving an odd width rounds.
    EXPECT_LE(std::abs(shown.center().x() - over.center().x()), 1) << "centred";
    EXPECT_GT(shown.center().y(), over.center().y()) << "in the lower half";
    // Ends the toast now instead of waiting for its two seconds; should it have gone already, the
    // pointer is null and the delete does nothing.
    delete toast.data();
}

TEST(ReminderWidget, HidingDeletesIt)
{
    QPointer<CJNReminderWidget> toast = new CJNReminderWidget("hidden early");
    toast->popup();
    toast->hide();
    // The limit of one second is shorter than the toast's two second timer, so it has to be the
    // hiding that deletes it.
    EXPECT_TRUE(widgets_test::waitForDeletion(toast.data(), 1000));
}

// -------------------------------------------------------------------------------------------
// Combo box with icons while open

TEST(CustomeComboBox, IconsOnlyWhileOpen)
{
    ensureShellResources();
    CJNCustomeComboBox box;
    box.QComboBox::addItems({"Ratio", "16:9", "9:16", "1:1"});
    // The class's own addItems takes icon names, not texts, and they start at the second item: the
    // first name belongs to item 1, the empty one to item 2. The texts therefore go in through the
    // base class.
    box.addItems({":/res/images/common/key_left.png", "", ":/res/images/common/key_right.png"});
    // The base class's setter is named outright because the class's own one changes the restore
    // index and not the item shown.
    box.QComboBox::setCurrentIndex(3);
    box.show();
    QSignalSpy changed(&box, QOverload<int>::of(&QComboBox::currentIndexChanged));

    box.showPopup();
    // Opening moves the box to its first item and keeps the real choice, 3, as the restore index;
    // closing brings it back.
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_EQ(box.restoreIndex(), 3);
    EXPECT_FALSE(box.itemIcon(1).isNull());
    EXPECT_TRUE(box.itemIcon(2).isNull()) << "an empty icon name is skipped";
    EXPECT_FALSE(box.itemIcon(3).isNull());

    box.hidePopup();
    EXPECT_EQ(box.currentIndex(), 3);
    EXPECT_TRUE(box.itemIcon(3).isNull()) << "the shown item has no icon once closed";
    // The trip to item 0 and back is internal and must not reach listeners, who would take it for
    // a choice of the user.
    EXPECT_EQ(changed.count(), 0);

    // The owner's setter moves only the restore index.
    box.setCurrentIndex(1);
    EXPECT_EQ(box.currentIndex(), 3);
    EXPECT_EQ(box.restoreIndex(), 1);
    // Opening again remembers the item shown at that moment.
    box.showPopup();
    // The 1 set before is overwritten: opening stores the item on show, so an index set while the
    // box is closed does not outlast the next opening.
    EXPECT_EQ(box.restoreIndex(), 3);
    box.hidePopup();
    EXPECT_EQ(box.currentIndex(), 3);
}

// With no icon names given, opening does not move the box to its first item, so there is nothing
// to restore either.
TEST(CustomeComboBox, WithoutIconsBehavesLikeAPlainBox)
{
    CJNCustomeComboBox box;
    box.QComboBox::addItems({"a", "b", "c"});
    box.QComboBox::setCurrentIndex(2);
    box.show();
    box.showPopup();
    EXPECT_EQ(box.currentIndex(), 2);
    box.hidePopup();
    EXPECT_EQ(box.currentIndex(), 2);
    for (int i = 0; i < box.count(); ++i)
        EXPECT_TRUE(box.itemIcon(i).isNull());
}

// -------------------------------------------------------------------------------------------
// Pickers

void rejectFileDialog(QWidget* up)
{
    // Whatever window came up has to be closed, file dialog or not, or the picker's own loop would
    // go on waiting and the test would hang.
    if (auto* dialog = qobject_cast<QFileDialog*>(up))
        dialog->reject();
    else
        up->close();
}

TEST(Pickers, CancelledPickersAnswerEmpty)
{
    // Arranged before the picker is called, because that call does not return until its dialog has
    // closed.
    auto pending1 = whenUp(rejectFileDialog);
    EXPECT_EQ(getOpenMediaFile("Media (*.mp4)", QDir::tempPath()), QString());
    auto pending2 = whenUp(rejectFileDialog);
    EXPECT_TRUE(getOpenMediaFiles("Media (*.mp4)", QDir::tempPath()).isEmpty());
    auto pending3 = whenUp(rejectFileDialog);
    EXPECT_EQ(getExportFolder(QDir::tempPath()), QString());
}

TEST(Pickers, CancelledFolderPickerKeepsThePathText)
{
    CJNPathLineEdit edit;
    edit.setText("/keep/this/path");
    edit.show();
    QString title;
    // The title can be captured by reference because the click below returns only after the dialog
    // is gone, while the variable is still alive.
    auto pending4 = whenUp([&title](QWidget* up) {
        title = up->windowTitle();
        rejectFileDialog(up);
    });
    QTest::mouseClick(edit.button(), Qt::LeftButton);
    EXPECT_EQ(title, "Select export folder");
    EXPECT_EQ(edit.text(), "/keep/this/path");
}

TEST(Pickers, ChosenFolderReplacesThePathText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CJNPathLineEdit edit;
    edit.setText("/");
    edit.show();
    // Resolves symbolic links, so that the folder and the text in the edit are compared as places
    // on disk and not as spellings.
    const QString chosen = QDir(dir.path()).canonicalPath();
    auto pending5 = whenUp([chosen](QWidget* up) {
        if (auto* dialog = qobject_cast<QFileDialog*>(up)) {
            dialog->setDirectory(chosen);
            // QFileDialog makes accept protected, but it is public in QDialog. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        } else {
            up->close();
        }
    });
    QTest::mouseClick(edit.button(), Qt::LeftButton);
    EXPECT_EQ(QDir(edit.text()).canonicalPath(), chosen);
}

// -------------------------------------------------------------------------------------------
// Plain forms

class TestItem : public CJNBaseItem
{
public:
    // Keeps what it is told so that the override has an effect; the item type below is not
    // overridden and comes from the base class.
    void setSelected(bool selected) override { selectedState = selected; }
    SJNAssetItemInfo assetItemInfo() override { return {}; }
    bool selectedState = false;
};

TEST(PlainForms, NamesSizesAndIgnoredMoves)
{
    CJNBasePanel panel;
    EXPECT_EQ(panel.objectName(), "base_panel");

    TestItem item;
    EXPECT_EQ(item.itemType(), JNItemType_None);

    // The using line makes the protected handler public, so the test can call it directly and see
    // what it does to the event, without Qt's delivery in between.
    struct Probe : CJNCustomListWgt
    {
        using CJNCustomListWgt::mouseMoveEvent;
    } list;
    EXPECT_EQ(list.objectName(), "CJNCustomListWgt");
    EXPECT_EQ(list.size(), QSize(400, 300));
    EXPECT_EQ(list.windowTitle(), "Form");
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // Marked as accepted first, so that the false below can come only from the handler ignoring
    // the move.
    move.accept();
    list.mouseMoveEvent(&move);
    EXPECT_FALSE(move.isAccepted());
}

} // namespace
