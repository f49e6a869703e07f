// The colour button: the palette pop-up built on the first press with white highlighted, swatch
// choices and their highlight, dialog colours (alpha kept, both grey swatches), live dialog
// changes, the silent setter, and a colour set before the first press kept through it.

#include "app/widgets/color/jn_color_tool_button.h"
#include "app/widgets/dialogs/jn_color_dialog.h"
#include "tests/app/widgets/widgets_test_support.h"

#include <QColorDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using widgets_test::whenUp;

namespace {

// Style sheet of a chosen swatch after a click, with a space before "border-radius". The sheets
// set at build time lack that space, so a freshly built swatch can't be compared with this text.
QString highlighted(const QString& name)
{
    return QString("background: %1; border: 1px solid #007AFF; border-radius: 2px;").arg(name);
}

// Same text as highlighted() except for the transparent border, which keeps its one pixel of
// width, so moving the highlight does not change a swatch's border size.
QString plain(const QString& name)
{
    return QString("background: %1; border: 1px solid transparent; border-radius: 2px;").arg(name);
}

// Each arg() call fills the lowest place still open, so the order here is red, green, blue, alpha:
// (20, 126, 158, 255) gives "background-color:rgba(20,126,158,255);border-radius: 2px;".
QString labelStyle(int r, int g, int b, int a)
{
    return QString("background-color:rgba(%1,%2,%3,%4);border-radius: 2px;").arg(r).arg(g).arg(b).arg(a);
}

// Finds the highlight by its border colour alone, so it works on both the build-time sheets and
// the ones set by a click. A set is returned because one colour can highlight two swatches, or
// none.
std::set<int> highlightedSwatches(CJNColorToolButton& button)
{
    std::set<int> indices;
    const QList<QToolButton*> swatches = button.swatchButtons();
    for (int i = 0; i < swatches.size(); ++i)
        if (swatches.at(i)->styleSheet().contains("#007AFF"))
            indices.insert(i);
    return indices;
}

// Builds the pop-up as the first press does; the menu it opens is closed once it is up.
bool buildAndClose(CJNColorToolButton& button)
{
    // Stays false if nothing came up or if another widget did. It is read as soon as
    // buildPalettePopup() returns, so the callback must have run by then for the helper to report
    // success.
    bool opened = false;
    auto pending1 = whenUp(
        [&opened, &button](QWidget* up) {
            // The menu is asked for inside the callback, after the build has begun, since the
            // first press is what builds it.
            opened = up == button.popupMenu();
            up->close();
        },
        true);
    button.buildPalettePopup();
    return opened;
}

TEST(ColorToolButton, FirstPressOpensThePaletteWithWhiteHighlighted)
{
    CJNColorToolButton button;
    button.show();
    EXPECT_EQ(button.objectName(), "ColorButton");
    EXPECT_EQ(button.popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(button.swatchLabel()->styleSheet(), "background:#FFFFFF;border-radius: 2px;");
    EXPECT_EQ(button.color(), QColor("#FFFFFF"));
    // Attached before the first press, so a signal sent while the palette is being built would be
    // counted too.
    QSignalSpy changed(&button, &CJNColorToolButton::signalColorChange);

    EXPECT_TRUE(buildAndClose(button));
    const QList<QToolButton*> swatches = button.swatchButtons();
    // An assertion that stops the test, since the lines below index into the list.
    ASSERT_EQ(swatches.size(), 65);
    // Compared with literal text and not highlighted(): at this point there is no space before
    // "border-radius".
    EXPECT_EQ(swatches.at(0)->styleSheet(),
              "background: #FFFFFF; border: 1px solid #007AFF;border-radius: 2px;");
    EXPECT_EQ(swatches.at(1)->styleSheet(),
              "background: #CDCDCD; border: 1px solid transparent;border-radius: 2px;");
    EXPECT_EQ(highlightedSwatches(button), std::set<int>{0});
    // The label changes from the "#FFFFFF" form to the rgba form during the build, though the
    // colour is still white.
    EXPECT_EQ(button.swatchLabel()->styleSheet(), labelStyle(255, 255, 255, 255));
    EXPECT_EQ(button.moreButton()->text(), "More...");
    // Highlighting white on the first press sets up the display and is not a colour change, so
    // owners must hear nothing.
    EXPECT_EQ(changed.count(), 0);

    // Later presses build nothing more and open nothing themselves.
    QSignalSpy shown(button.popupMenu(), &QMenu::aboutToShow);
    // Closes whatever might still come up, so an unexpected pop-up does not stay open over the
    // checks.
    auto pending2 = whenUp([](QWidget* up) { up->close(); }, true);
    button.buildPalettePopup();
    EXPECT_EQ(shown.count(), 0);
    // A palette built twice would show here as more than 65 buttons.
    EXPECT_EQ(button.swatchButtons().size(), 65);
    // An open pop-up takes the mouse and keyboard input, so none may be left for the tests that
    // follow.
    if (QWidget* stray = QApplication::activePopupWidget())
        stray->close();
}

TEST(ColorToolButton, SwatchChoiceHighlightsItAndReportsTheOpaqueColour)
{
    // Index 0 and index 64 are the two ends of the 65 swatches. Indices 2 and 3 hold the same
    // grey, so a click has to highlight by position: choosing 2 must leave 3 plain.
    struct
    {
        int index;
        const char* name;
        int r, g, b;
    } cases[] = {
        {38, "#147E9E", 20, 126, 158},  {2, "#989898", 152, 152, 152}, {3, "#989898", 152, 152, 152},
        {64, "#8E9778", 142, 151, 120}, {0, "#FFFFFF", 255, 255, 255},
    };
    // One button serves all cases, so each click must also take the highlight away from the swatch
    // chosen before it.
    CJNColorToolButton button;
    button.show();
    ASSERT_TRUE(buildAndClose(button));
    QSignalSpy changed(&button, &CJNColorToolButton::signalColorChange);
    for (const auto& c : cases) {
        // Emptied for each case, so the count of one below belongs to this click alone.
        changed.clear();
        button.swatchButtons().at(c.index)->click();
        ASSERT_EQ(changed.count(), 1) << c.name;
        const QColor reported = changed.first().at(0).value<QColor>();
        EXPECT_EQ(reported, QColor(c.r, c.g, c.b, 255)) << c.name;
        EXPECT_EQ(button.swatchLabel()->styleSheet(), labelStyle(c.r, c.g, c.b, 255)) << c.name;
        EXPECT_EQ(highlightedSwatches(button), std::set<int>{c.index}) << "only the clicked swatch";
        EXPECT_EQ(button.swatchButtons().at(c.index)->styleSheet(), highlighted(c.name));
    }
    // Swatch 1 is never clicked, yet its sheet now has the spaced form from plain(). A click
    // therefore rewrites the other swatches too, not just the old and new choice.
    EXPECT_EQ(button.swatchButtons().at(1)->styleSheet(), plain("#CDCDCD"));
}

TEST(ColorToolButton, DialogColourHighlightsEqualSwatchesIgnoringAlpha)
{
    // The last field holds the expected swatch indices. Colours are matched by value: #989898
    // finds both 2 and 3, #147e9e finds 38 in spite of its lower-case letters, and an empty set
    // means that the earlier highlight is cleared.
    struct
    {
        const char* name;
        QColor color;
        std::set<int> highlighted;
    } cases[] = {
        {"both greys", QColor("#989898"), {2, 3}},
        {"palette red", QColor("#E46459"), {7}},
        {"lower-case name", QColor("#147e9e"), {38}},
        {"not in the palette", QColor("#123456"), {}},
        {"half-transparent red", QColor(0xE4, 0x64, 0x59, 128), {7}},
    };
    CJNColorToolButton button;
    button.show();
    ASSERT_TRUE(buildAndClose(button));
    QSignalSpy changed(&button, &CJNColorToolButton::signalColorChange);
    for (const auto& c : cases) {
        changed.clear();
        // The slot is called directly, as if the dialog had reported a choice, so no dialog has to
        // be opened here.
        button.on_colorSelected(c.color);
        ASSERT_EQ(changed.count(), 1) << c.name;
        EXPECT_EQ(changed.first().at(0).value<QColor>(), c.color) << c.name;
        // Alpha is left out only when looking for equal swatches. Half-transparent red highlights
        // 7 but is still reported and shown with alpha 128.
        EXPECT_EQ(changed.first().at(0).value<QColor>().alpha(), c.color.alpha()) << c.name;
        EXPECT_EQ(button.swatchLabel()->styleSheet(),
                  labelStyle(c.color.red(), c.color.green(), c.color.blue(), c.color.alpha()))
            << c.name;
        EXPECT_EQ(highlightedSwatches(button), c.highlighted) << c.name;
    }
}

TEST(ColorToolButton, MoreOpensTheDialogWhichAppliesLive)
{
    CJNColorToolButton button;
    button.show();
    ASSERT_TRUE(buildAndClose(button));
    QSignalSpy changed(&button, &CJNColorToolButton::signalColorChange);
    // Turns null when the dialog is destroyed, which lets the end of the test see the deletion
    // without touching a dead object.
    QPointer<CJNColorDialog> seen;
    // Counted inside the callback, before the dialog closes. A button that reported only on
    // closing would leave this at 0.
    int reportedWhileOpen = 0;
    auto pending3 = whenUp([&](QWidget* up) {
        seen = qobject_cast<CJNColorDialog*>(up);
        if (seen) {
            // Two different colours, so that each call is a real change. The second must win: the
            // final colour is #147E9E, at index 38.
            seen->colorDialog()->setCurrentColor(QColor("#E46459"));
            seen->colorDialog()->setCurrentColor(QColor("#147E9E"));
            reportedWhileOpen = changed.count();
        }
        up->close();
    });
    button.moreButton()->click();
    // At least two, one for each colour set; additional reports are accepted.
    EXPECT_GE(reportedWhileOpen, 2);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).value<QColor>(), QColor("#147E9E"));
    EXPECT_EQ(button.color(), QColor("#147E9E"));
    EXPECT_EQ(highlightedSwatches(button), std::set<int>{38});
    EXPECT_TRUE(widgets_test::waitForDeletion(seen.data(), 1000)) << "the dialog deletes itself";
}

// After setColor() the label shows teal while the highlight stays on white at index 0, so the two
// can differ until a swatch or dialog choice is made.
TEST(ColorToolButton, SetColorIsSilentAndKeepsTheHighlight)
{
    CJNColorToolButton button;
    button.show();
    ASSERT_TRUE(buildAndClose(button));
    QSignalSpy changed(&button, &CJNColorToolButton::signalColorChange);
    button.setColor(QColor("#147E9E"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(button.swatchLabel()->styleSheet(), labelStyle(20, 126, 158, 255));
    EXPECT_EQ(highlightedSwatches(button), std::set<int>{0});
}

// Building the palette must not put the colour back to its white start. The second case checks
// that alpha 128 survives the build as well.
TEST(ColorToolButton, ColourSetBeforeTheFirstPressIsKept)
{
    struct
    {
        const char* name;
        QColor color;
    } cases[] = {{"opaque red", QColor(255, 0, 0)}, {"half-transparent blue", QColor(0, 0, 255, 128)}};
    for (const auto& c : cases) {
        // A new button for each case, because only the first press builds the palette.
        CJNColorToolButton button;
        button.show();
        button.setColor(c.color);
        ASSERT_TRUE(buildAndClose(button)) << c.name;
        EXPECT_EQ(button.color(), c.color) << c.name;
        EXPECT_EQ(button.swatchLabel()->styleSheet(),
                  labelStyle(c.color.red(), c.color.green(), c.color.blue(), c.color.alpha()))
            << c.name;
    }
}

} // namespace

namespace {

TEST(ColorToolButton, SwatchPaintsTheCurrentColour)
{
    struct
    {
        const char* name;
        QColor color;
    } cases[] = {
        {"palette teal", QColor("#147E9E")}, {"red", QColor(255, 0, 0)}, {"white at start", QColor()}};
    for (const auto& c : cases) {
        CJNColorToolButton button;
        button.resize(60, 24);
        // An invalid QColor stands for "set nothing", which leaves the button at its starting
        // white.
        if (c.color.isValid())
            button.setColor(c.color);
        button.show();
        const QColor expected = c.color.isValid() ? c.color : QColor("#FFFFFF");
        const QImage image = button.grab().toImage();
        // The label's centre is in the label's own coordinates and must be moved into the
        // button's, since the picture is of the whole button.
        const QPoint centre = button.swatchLabel()->mapTo(&button, button.swatchLabel()->rect().center());
        // Widget coordinates are logical and the picture has device pixels: at a ratio of 2, point
        // (30, 12) is pixel (60, 24) of a 120 by 48 image. The bounds are checked before the pixel
        // is read.
        ASSERT_TRUE(QRect(QPoint(), image.size()).contains(centre * image.devicePixelRatio())) << c.name;
        EXPECT_EQ(QColor(image.pixel(centre * image.devicePixelRatio())), expected) << c.name;
    }
}

} // namespace

namespace {

// Owners build the pop-up from the button's pressed() signal, as the caption panel does: a real
// press on a new button then opens the palette at once.
TEST(ColorToolButton, OwnersPressedSlotOpensThePaletteOnTheFirstPress)
{
    CJNColorToolButton button;
    button.resize(60, 24);
    button.show();
    QObject::connect(&button, &QToolButton::pressed, &button, [&button]() { button.buildPalettePopup(); });
    bool opened = false;
    auto pending = whenUp(
        [&opened, &button](QWidget* up) {
            // Evaluated while the menu is up, so it shows that all 65 swatches are already there
            // when the user first sees the palette.
            opened = up == button.popupMenu() && button.swatchButtons().size() == 65;
            up->close();
        },
        true);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(opened);
    EXPECT_EQ(highlightedSwatches(button), std::set<int>{0});
}

} // namespace
