// The caption page's Text and Arrange controls: each control's change with its operation and one
// snapshot per gesture, typed text one step per character, showing a caption writing nothing (the
// Border and Background boxes and the animation duration included), the zoom on the real scale, the
// exact rotation, a caption without a bounding polygon, the canvas operations, apply-to-all with
// recognised captions and the reset's end state.

#include "tests/app/panels/captions/caption_page_fixture.h"

#include <QApplication>

#include "app/model/jn_app_utils.h"
#include "app/widgets/jn_slider_pair.h"

#include <QImage>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>

#include <cmath>
#include <functional>

using namespace captiontest;

namespace {

TEST_F(CaptionPageTest, EachControlChangesTheCaptionWithItsOperationInOneStep)
{
    caption->setBold(false);
    caption->setDrawOutline(true);
    Manager().saveCurrentOperation(QStringLiteral("set up"));
    Select();
    struct Case
    {
        const char* what;
        std::function<void(CaptionPageTest*)> gesture;
        std::function<bool(CJNTrackCaption*)> holds;
        int operation;
    };
    const auto near = [](double a, double b) { return std::fabs(a - b) < 1e-3; };
    const Case cases[] = {
        {"opacity", [](CaptionPageTest* t) { MovePair(t->Pair("slider_opacity"), 5000); },
         [&](CJNTrackCaption* c) { return near(c->getOpacity(), 0.5); }, 0},
        {"rotation", [](CaptionPageTest* t) { MovePair(t->Pair("slider_rotate"), 4500); },
         [&](CJNTrackCaption* c) { return near(c->getRotation(), 45); }, 1},
        {"zoom", [](CaptionPageTest* t) { MovePair(t->Pair("slider_zoom"), 20000); },
         [&](CJNTrackCaption* c) { return near(c->getScaleX(), 2) && near(c->getScaleY(), 2); }, 3},
        {"outline width", [](CaptionPageTest* t) { MovePair(t->Pair("slider_borderWidth"), 800); },
         [&](CJNTrackCaption* c) { return near(c->getOutlineWidth(), 8); }, 0},
        {"outline opacity", [](CaptionPageTest* t) { MovePair(t->Pair("slider_borderOpacity"), 5000); },
         [&](CJNTrackCaption* c) { return near(c->getOutlineColor().a, 127.0 / 255.0); }, 0},
        {"background radius", [](CaptionPageTest* t) { MovePair(t->Pair("slider_bgRadius"), 1200); },
         [&](CJNTrackCaption* c) { return near(c->getBackgroundRadius(), 12); }, 0},
        {"background opacity", [](CaptionPageTest* t) { MovePair(t->Pair("slider_bgOpacity"), 5000); },
         [&](CJNTrackCaption* c) { return near(c->getBackgroundColor().a, 127.0 / 255.0); }, 0},
        {"x", [](CaptionPageTest* t) { SetBox(t->Box("spinbox_X"), 150.7); },
         [&](CJNTrackCaption* c) { return std::fabs(c->getTranslation().x() - 150) < 1; }, 2},
        {"y", [](CaptionPageTest* t) { SetBox(t->Box("spinbox_Y"), -40.2); },
         [&](CJNTrackCaption* c) { return std::fabs(c->getTranslation().y() + 40) < 1; }, 2},
        {"letter spacing", [](CaptionPageTest* t) { SetBox(t->Box("spinbox_letterSpacing"), 150); },
         [&](CJNTrackCaption* c) { return near(c->getLetterSpacing(), 150); }, 13},
        {"line spacing", [](CaptionPageTest* t) { SetBox(t->Box("spinbox_lineSpacing"), 20); },
         [&](CJNTrackCaption* c) { return near(c->getLineSpacing(), 20); }, 13},
        {"text colour",
         [](CaptionPageTest* t) { t->Child<CJNColorToolButton>("btn_TextColor")->on_colorSelected(QColor(255, 0, 0)); },
         [&](CJNTrackCaption* c) { return near(c->getTextColor().r, 1) && near(c->getTextColor().g, 0); }, 12},
        {"outline colour",
         [](CaptionPageTest* t) { t->Child<CJNColorToolButton>("btn_borderColor")->on_colorSelected(QColor(0, 0, 255)); },
         [&](CJNTrackCaption* c) { return near(c->getOutlineColor().b, 1) && near(c->getOutlineColor().r, 0); }, 12},
        {"bold", [](CaptionPageTest* t) { QTest::mouseClick(t->Child<QPushButton>("btnBold"), Qt::LeftButton); },
         [](CJNTrackCaption* c) { return c->isBold(); }, 0},
        {"italic", [](CaptionPageTest* t) { QTest::mouseClick(t->Child<QPushButton>("btnItalic"), Qt::LeftButton); },
         [](CJNTrackCaption* c) { return c->isItalic(); }, 0},
        {"underline",
         [](CaptionPageTest* t) { QTest::mouseClick(t->Child<QPushButton>("btnUnderline"), Qt::LeftButton); },
         [](CJNTrackCaption* c) { return c->isUnderline(); }, 0},
        {"alignment right",
         [](CaptionPageTest* t) { QTest::mouseClick(t->Child<QToolButton>("btn_sortRight"), Qt::LeftButton); },
         [](CJNTrackCaption* c) { return c->getTextAlignment() == 2; }, 9},
        {"outline off", [](CaptionPageTest* t) { t->Child<QCheckBox>("checkBox_Border")->setChecked(false); },
         [](CJNTrackCaption* c) { return !c->isDrawOutline(); }, 0},
        {"background off",
         [](CaptionPageTest* t) { t->Child<QCheckBox>("checkBox_Backgound")->setChecked(false); },
         [](CJNTrackCaption* c) { return c->getBackgroundColor().a == 0.0f; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The page reads each caption anew after an undo rebuild; here the caption stays.
        const ModelState before = ModelState::of(timeline);
        changes.clear();
        c.gesture(this);
        EXPECT_TRUE(c.holds(caption));
        ExpectOneStep(before, QStringLiteral("caption change"), snapshots.names);
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().operation, c.operation);
        EXPECT_EQ(changes.back().caption, caption);
    }
}

// A slider dragged over several values is one step, asked for at the release.
TEST_F(CaptionPageTest, ADragIsOneStepAtTheRelease)
{
    Select();
    CJNIntSlider* opacity = Pair("slider_opacity");
    const ModelState before = ModelState::of(timeline);
    for (int v : {9000, 8000, 7000})
        opacity->slider()->setValue(v);
    EXPECT_TRUE(snapshots.names.isEmpty());
    EXPECT_EQ(changes.size(), 3u);
    Release(opacity->slider(), opacity->slider()->rect().center());
    ExpectOneStep(before, QStringLiteral("caption change"), snapshots.names);
    EXPECT_EQ(snapshots.names.size(), 1);
    // A release that changed nothing records nothing.
    Release(opacity->slider(), opacity->slider()->rect().center());
    EXPECT_EQ(snapshots.names.size(), 1);
}

TEST_F(CaptionPageTest, ThreeTypedCharactersAreThreeSteps)
{
    Select();
    // Showing a caption runs no event loop of its own (the font catalogue is asked in the
    // background): the page's window is made active here before the field can take the focus.
    QApplication::setActiveWindow(page->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    auto* edit = Child<QTextEdit>("textEdit");
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    const int32_t steps = Manager().undoCount();
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(caption->getText(), QStringLiteral("Helloabc"));
    EXPECT_EQ(Manager().undoCount(), steps + 3);
    EXPECT_EQ(snapshots.names, Repeated(3, QStringLiteral("caption change")));
    ASSERT_EQ(changes.size(), 3u);
    for (const SChange& change : changes)
        EXPECT_EQ(change.operation, 10);
    EXPECT_TRUE(page->textEditHasFocus());
    // Undo gives back the text one character at a time; showing the rebuilt caption shows it.
    EXPECT_FALSE(Manager().undo().isEmpty());
    CJNTrackCaption* rebuilt = MainTrack()->getCaptions().value(0).data();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->getText(), QStringLiteral("Helloab"));
    changes.clear();
    snapshots.names.clear();
    Select(rebuilt);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("Helloab"));
}

// A caption whose outline is off and whose background is transparent, with a 3.5 s in-animation
// duration and a recognised caption's flag: showing it on any tab writes nothing and takes no step.
TEST_F(CaptionPageTest, ShowingACaptionWritesNothingOnAnyTab)
{
    caption->setDrawOutline(false);
    caption->setBackgroundColor(SNvColor{0.2f, 0.3f, 0.4f, 0.0f});
    caption->setVoiceIdentified(true);
    caption->related = true;
    CJNTrackCaption* other = main->addModularCaption(QStringLiteral("Other"), 0, 4 * kSecond);
    ASSERT_NE(other, nullptr);
    other->setVoiceIdentified(true);
    page->setIdentifiedCaptions({caption, other});
    caption->setInAnimationDuration(3500);
    ASSERT_EQ(caption->getInAnimationDuration(), 3500);
    Manager().saveCurrentOperation(QStringLiteral("set up"));
    Select();
    EXPECT_FALSE(Child<QCheckBox>("checkBox_Border")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>("checkBox_Backgound")->isChecked());
    EXPECT_EQ(Pair("slider_bgOpacity")->spinBox()->value(), 0);
    EXPECT_TRUE(Child<QCheckBox>("checkBox_apply_all")->isChecked());
    EXPECT_FALSE(other->related) << "showing copied the flag into another caption";
    for (const char* tab : {"btn_Animation", "btn_Arrange", "btn_Wordart", "btn_Bubble", "btn_Text"}) {
        SCOPED_TRACE(tab);
        QTest::mouseClick(Child<QPushButton>(tab), Qt::LeftButton);
        EXPECT_EQ(Child<QWidget>("widget_bottonBtns")->isVisibleTo(page), QLatin1String(tab) != QLatin1String("btn_Animation"));
        Select();
    }
    for (const char* slot : {"btnAnimation_In", "btnAnimation_Out", "btnAnimation_Loop"}) {
        SCOPED_TRACE(slot);
        QTest::mouseClick(Child<QPushButton>("btn_Animation"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(slot), Qt::LeftButton);
        Select();
    }
    EXPECT_EQ(caption->getInAnimationDuration(), 3500);
}

// Each alignment button, chosen and then shown again after another caption, is the one checked:
// the vertical row writes the same alignment values as the horizontal row, with the layout flag.
TEST_F(CaptionPageTest, ShowingACaptionChecksTheAlignmentButtonItWasGiven)
{
    CJNTrackCaption* other = main->addModularCaption(QStringLiteral("Other"), 0, 4 * kSecond);
    ASSERT_NE(other, nullptr);
    Manager().saveCurrentOperation(QStringLiteral("other added"));
    QTest::mouseClick(Child<QPushButton>("btn_Arrange"), Qt::LeftButton);
    for (const char* name :
         {"btn_sortUp", "btn_sortVCenter", "btn_sortDown", "btn_sortleft", "btn_sortHCenter", "btn_sortRight"}) {
        SCOPED_TRACE(name);
        Select();
        QTest::mouseClick(Child<QToolButton>(name), Qt::LeftButton);
        ASSERT_FALSE(snapshots.names.isEmpty());
        changes.clear();
        snapshots.names.clear();
        Select(other);
        EXPECT_TRUE(Child<QToolButton>("btn_sortleft")->isChecked());
        Select();
        EXPECT_TRUE(Child<QToolButton>(name)->isChecked());
    }
}

// Without a caption, the Border and Background boxes only show or hide their rows.
TEST_F(CaptionPageTest, BoxesWithoutACaptionSendNothing)
{
    Select();
    page->clearCaption();
    const ModelState before = ModelState::of(timeline);
    Child<QCheckBox>("checkBox_Border")->setChecked(false);
    Child<QCheckBox>("checkBox_Backgound")->setChecked(false);
    EXPECT_FALSE(Child<QWidget>("widget_Border")->isVisibleTo(page));
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(snapshots.names.isEmpty());
    ExpectUnchanged(before, timeline, "boxes without a caption");
}

// The zoom divides by the caption's real scale, and the rotation moves by the exact difference.
TEST_F(CaptionPageTest, ZoomAndRotationLandOnTheShownValue)
{
    QVector<QPointF> corners;
    caption->getBoundingVertices(corners);
    ASSERT_EQ(corners.size(), 4);
    const QPointF centre = (corners[0] + corners[2]) / 2.0;
    caption->scale(6.0f, centre);
    caption->rotate(10.7f, centre);
    ASSERT_NEAR(caption->getScaleX(), 6.0, 1e-4);
    Manager().saveCurrentOperation(QStringLiteral("set up"));
    Select();
    MovePair(Pair("slider_zoom"), 10000);
    EXPECT_NEAR(caption->getScaleX(), 1.0, 1e-4);
    EXPECT_NEAR(caption->getScaleY(), 1.0, 1e-4);
    MovePair(Pair("slider_rotate"), 0);
    EXPECT_NEAR(caption->getRotation(), 0.0, 1e-3);
}

// A caption without its engine object has no bounding polygon: rotation and zoom do nothing.
TEST_F(CaptionPageTest, NoPolygonNoRotationOrZoom)
{
    CJNTrackCaption detached(QStringLiteral("alone"), 0, kSecond);
    page->setCaption(&detached);
    LogRecorder log;
    MovePair(Pair("slider_rotate"), 4500);
    MovePair(Pair("slider_zoom"), 20000);
    page->setRotationFromCanvas(30.0f);
    page->setScaleFromCanvas(2.0f, 2.0f);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(snapshots.names.isEmpty());
    EXPECT_TRUE(log.text().contains(QStringLiteral("no bounding polygon"))) << log.text().toStdString();
}

TEST_F(CaptionPageTest, CanvasChangesShowWithoutSignals)
{
    Select();
    const QPointF start = caption->getTranslation();
    page->setTranslationFromCanvas(QPointF(10.5, -5));
    EXPECT_NEAR(caption->getTranslation().x(), start.x() + 10.5, 1e-4);
    EXPECT_DOUBLE_EQ(Box("spinbox_X")->value(), std::round(caption->getTranslation().x() * 100) / 100);
    EXPECT_TRUE(Box("spinbox_X")->text().endsWith(QStringLiteral(" px"))) << "the position shows its unit";
    page->setScaleFromCanvas(1.005f, 1.005f);
    EXPECT_NEAR(caption->getScaleX(), 1.0, 1e-5) << "below the threshold nothing happens";
    EXPECT_EQ(Pair("slider_zoom")->spinBox()->value(), 100);
    page->setScaleFromCanvas(1.5f, 1.6f);
    EXPECT_NEAR(caption->getScaleX(), 1.5, 1e-4);
    EXPECT_EQ(Pair("slider_zoom")->spinBox()->value(), 160);
    page->setRotationFromCanvas(30.0f);
    EXPECT_NEAR(caption->getRotation(), 30.0, 1e-3);
    EXPECT_EQ(Pair("slider_rotate")->spinBox()->value(), 30);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(snapshots.names.isEmpty());
    // A typed X after a canvas move still moves the caption.
    SetBox(Box("spinbox_X"), 200);
    EXPECT_NEAR(caption->getTranslation().x(), 200, 1.0);
    EXPECT_EQ(snapshots.names, QStringList{QStringLiteral("caption change")});
}

class CaptionApplyAllTest : public CaptionPageTest
{
public:
    void SetUp() override
    {
        CaptionPageTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        for (int i = 0; i < 2; ++i) {
            CJNTrackCaption* voice = main->addModularCaption(QStringLiteral("voice"), i * kSecond, kSecond);
            ASSERT_NE(voice, nullptr);
            voice->setVoiceIdentified(true);
            voices << voice;
        }
        caption->setVoiceIdentified(true);
        plain = main->addModularCaption(QStringLiteral("plain"), 0, kSecond);
        ASSERT_NE(plain, nullptr);
        plain->related = true;
        page->setIdentifiedCaptions({caption, voices[0], voices[1]});
        Manager().saveCurrentOperation(QStringLiteral("voices"));
    }
    QList<CJNTrackCaption*> voices;
    CJNTrackCaption* plain = nullptr;
};

TEST_F(CaptionApplyAllTest, ApplyToAllReachesEveryRecognisedCaption)
{
    Select();
    EXPECT_TRUE(Child<QWidget>("widget_applyall")->isVisibleTo(page));
    Child<QCheckBox>("checkBox_apply_all")->setChecked(true);
    EXPECT_TRUE(caption->related && voices[0]->related && voices[1]->related);
    EXPECT_TRUE(page->isApplyAllActive());
    MovePair(Pair("slider_opacity"), 4000);
    for (CJNTrackCaption* c : {caption, voices[0], voices[1]})
        EXPECT_NEAR(c->getOpacity(), 0.4, 1e-4);
    EXPECT_NEAR(plain->getOpacity(), 1.0, 1e-4);
    ASSERT_EQ(changes.size(), 1u) << "one signal, for the shown caption";
    EXPECT_EQ(changes[0].caption, caption);
    changes.clear();
    Child<CJNColorToolButton>("btn_TextColor")->on_colorSelected(QColor(0, 255, 0));
    EXPECT_EQ(changes.size(), 4u) << "the shown caption, then each recognised one";
    for (CJNTrackCaption* c : {caption, voices[0], voices[1]})
        EXPECT_NEAR(c->getTextColor().g, 1.0, 1e-4);
    // The text stays the shown caption's own.
    auto* edit = Child<QTextEdit>("textEdit");
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, QStringLiteral("!"));
    EXPECT_EQ(caption->getText(), QStringLiteral("Hello!"));
    EXPECT_EQ(voices[0]->getText(), QStringLiteral("voice"));
}

TEST_F(CaptionApplyAllTest, ACaptionNotRecognisedHidesTheStripAndEditsItselfOnly)
{
    Select(plain);
    EXPECT_FALSE(Child<QWidget>("widget_applyall")->isVisibleTo(page));
    MovePair(Pair("slider_opacity"), 3000);
    EXPECT_NEAR(plain->getOpacity(), 0.3, 1e-4);
    for (CJNTrackCaption* c : {caption, voices[0], voices[1]})
        EXPECT_NEAR(c->getOpacity(), 1.0, 1e-4);
}

// The reset's end state, reached in one "caption reset change" step; text and style switches
// stay.
TEST_F(CaptionPageTest, ResetEndState)
{
    caption->setBackgroundRadius(7);
    caption->setBold(true);
    caption->setLetterSpacing(200);
    caption->setLineSpacing(30);
    caption->setOpacity(0.5f);
    caption->setTextColor(SNvColor{1, 0, 0, 0.8f});
    Manager().saveCurrentOperation(QStringLiteral("set up"));
    Select();
    const ModelState before = ModelState::of(timeline);
    QTest::mouseClick(Child<QPushButton>("btn_captionEditReset"), Qt::LeftButton);
    ExpectOneStep(before, QStringLiteral("caption reset change"), snapshots.names);
    EXPECT_EQ(snapshots.names.size(), 1);
    const SNvColor text = caption->getTextColor();
    EXPECT_NEAR(text.r, 1, 1e-3);
    EXPECT_NEAR(text.g, 1, 1e-3);
    EXPECT_NEAR(text.b, 1, 1e-3);
    EXPECT_NEAR(text.a, 0.8, 1e-2) << "the text keeps its opacity";
    EXPECT_NEAR(caption->getLetterSpacing(), 90, 1e-3);
    EXPECT_NEAR(caption->getLineSpacing(), 0, 1e-3);
    EXPECT_NEAR(caption->getOpacity(), 1, 1e-3);
    EXPECT_FALSE(caption->isDrawOutline());
    EXPECT_NEAR(caption->getOutlineColor().a, 0, 1e-3);
    EXPECT_NEAR(caption->getOutlineColor().r, 1, 1e-3);
    const SNvColor background = caption->getBackgroundColor();
    EXPECT_NEAR(background.r + background.g + background.b + background.a, 0, 1e-3);
    EXPECT_NEAR(caption->getBackgroundRadius(), 7, 1e-3);
    EXPECT_EQ(caption->getTextAlignment(), 0);
    EXPECT_TRUE(caption->isBold());
    EXPECT_EQ(caption->getText(), QStringLiteral("Hello"));
}

} // namespace

// The page speaks plain English (object names stay), and the alignment buttons show pictures: each
// of the six is drawn, and no two alike.
TEST_F(CaptionPageTest, LabelsAreWordsAndTheAlignmentButtonsArePictures)
{
    const struct
    {
        const char* name;
        const char* text;
    } labels[] = {{"label_19", "Border colour"}, {"label_20", "Background colour"}, {"label_15", "Letter spacing"},
                  {"label_16", "Line spacing"}};
    for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        QLabel* shown = Child<QLabel>(l.name);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text(), QLatin1String(l.text));
    }
    QList<QImage> pictures;
    for (const char* name : {"btn_sortleft", "btn_sortHCenter", "btn_sortRight", "btn_sortUp", "btn_sortVCenter",
                             "btn_sortDown"}) {
        SCOPED_TRACE(name);
        auto* button = Child<QToolButton>(name);
        ASSERT_NE(button, nullptr);
        ASSERT_FALSE(button->icon().isNull());
        const QImage picture = button->icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32);
        int drawn = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                drawn += qAlpha(picture.pixel(x, y)) > 128 ? 1 : 0;
        EXPECT_GT(drawn, 20) << "an empty square";
        EXPECT_FALSE(button->toolTip().isEmpty());
        for (const QImage& other : pictures)
            EXPECT_NE(picture, other);
        pictures.append(picture);
    }
}

// The panel as narrow as the editor's right column (on a 1920 x 1080 screen the five words and a
// little room around each just fit): each tab is still at least as wide as its word, which a plain
// push button's 80-pixel least width had squeezed away ("Animation" cut at both ends).
TEST_F(CaptionPageTest, EveryTabShowsItsWordWholeInANarrowPanel)
{
    Select();
    const std::vector<const char*> names{"btn_Text", "btn_Animation", "btn_Wordart", "btn_Bubble", "btn_Arrange"};
    int words = 0;
    for (const char* name : names) {
        auto* tab = Child<QPushButton>(name);
        ASSERT_NE(tab, nullptr);
        words += tab->fontMetrics().horizontalAdvance(tab->text()) + 10;
    }
    page->resize(words, 900);
    QApplication::processEvents();
    ASSERT_EQ(page->width(), words);
    for (const char* name : names) {
        auto* tab = Child<QPushButton>(name);
        SCOPED_TRACE(name);
        EXPECT_GE(tab->width(), tab->fontMetrics().horizontalAdvance(tab->text()) + 8) << tab->width();
        const QRect shown(tab->mapTo(page, QPoint(0, 0)), tab->size());
        EXPECT_LE(shown.right(), page->width() - 1);
    }
}
