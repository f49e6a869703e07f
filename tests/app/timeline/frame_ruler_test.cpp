// The ruler's ticks and labels, the needle and the preview line, on their own with the time/pixel
// model. Paint checks read grabbed images for what they mean (a tick line, ink under a label, the
// needle's colour), never for font pixels.

#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_needle.h"
#include "app/timeline/jn_timeline_preview_line.h"
#include "app/timeline/jn_timeline_ruler.h"
#include "app/timeline/jn_timeline_widget_manager.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Fixture for the tests that paint or send events to the ruler, the needle and the preview line.
// All three work from one time/pixel model, a singleton, which is destroyed around each test so
// that no zoom, scroll or empty state carries over. A test that sets nothing relies on the fresh
// model's layout, 300 pixels per 900 frames with time 0 at x = 140. Tests that need another state
// set it through model() and then rebuild, or simply grab the widget again.
class FrameRulerTest : public ::testing::Test
{
protected:
    // Dropped before the test body too, since a model made by an earlier test would bring its own
    // scroll offset or unit and shift the expected pixels.
    void SetUp() override { CJNTimelineWidgetManager::destroyInstance(); }
    // Widgets local to a test body are already gone here, so none of them outlives the model it
    // reads.
    void TearDown() override { CJNTimelineWidgetManager::destroyInstance(); }
    CJNTimelineWidgetManager* model() { return CJNTimelineWidgetManager::instance(); }
};

// Keeps the layout's left-to-right order, so index n of the result is the n-th labelled tick and
// can be compared with its expected position.
QVector<RulerTick> Majors(const QVector<RulerTick>& ticks)
{
    QVector<RulerTick> out;
    for (const RulerTick& tick : ticks) {
        if (tick.major)
            out.append(tick);
    }
    return out;
}

// Grey level of a pixel (the ruler draws white at alpha 102 on black).
int Grey(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

// Whether any pixel of the rectangle is lighter than black.
bool HasInk(const QImage& image, const QRect& area)
{
    // Clipped to the image so that the loops never read a pixel outside it; an area wholly outside
    // becomes empty and counts as having no ink. QRect's right() and bottom() are inclusive, hence
    // the <= in both loops.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            // White at alpha 102 over black comes to a grey of about 102, so 40 accepts solid
            // strokes and ignores the faintest edge pixels of the glyphs.
            if (Grey(image, x, y) > 40)
                return true;
        }
    }
    return false;
}

} // namespace

TEST(FrameRulerLabels, SecondsFormat)
{
    EXPECT_EQ(formatRulerSecondsHMS(0), "00:00:00");
    EXPECT_EQ(formatRulerSecondsHMS(59), "00:00:59");
    EXPECT_EQ(formatRulerSecondsHMS(61), "00:01:01");
    EXPECT_EQ(formatRulerSecondsHMS(3600), "01:00:00");
    EXPECT_EQ(formatRulerSecondsHMS(3661 + 7200), "03:01:01");
    // A negative time is clamped to zero instead of giving negative fields.
    EXPECT_EQ(formatRulerSecondsHMS(-5), "00:00:00");
}

TEST(FrameRulerLabels, LabelPerUnitTable)
{
    struct Case
    {
        // Frames between two labelled ticks.
        int unit;
        // Number of the labelled tick, counted from 0 at time 0; the tick stands for k * unit
        // frames.
        double k;
        const char* label;
        int subdivisions;
    };
    // The expected labels count 30 frames to a second: a whole second shows as a time, anything
    // else as the frames left over. Unit 5 with k 7 is 35 frames, one second and five frames, so
    // "5f"; with k 6 it is exactly 30 frames, so "00:00:01". Unit 36000 with k 4 is 144000 frames,
    // 4800 s, so "01:20:00". Unit 7 stands for a unit outside the table, which gets the plain
    // "00:00" and ten subdivisions.
    const Case cases[] = {
        {2, 0, "00:00:00", 2},   {2, 1, "2f", 2},           {2, 3, "6f", 2},          {2, 14, "28f", 2},
        {2, 15, "00:00:01", 2},  {5, 7, "5f", 5},           {5, 6, "00:00:01", 5},    {10, 4, "10f", 10},
        {15, 2, "00:00:01", 10}, {15, 1, "15f", 10},        {30, 3, "00:00:03", 10},  {60, 3, "00:00:06", 10},
        {150, 2, "00:00:10", 10}, {300, 7, "00:01:10", 10}, {600, 3, "00:01:00", 10}, {900, 1, "00:00:30", 10},
        {900, 2, "00:01:00", 10}, {1800, 2, "00:02:00", 10}, {3600, 3, "00:06:00", 10},
        {9000, 2, "00:10:00", 10}, {18000, 6, "01:00:00", 10}, {36000, 4, "01:20:00", 10},
        {54000, 2, "01:00:00", 10}, {108000, 2, "02:00:00", 10}, {216000, 2, "04:00:00", 10},
        {7, 3, "00:00", 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CJNTimeLineRuler::tickLabel(c.k, c.unit), QString::fromLatin1(c.label))
            << "unit " << c.unit << " k " << c.k;
        EXPECT_EQ(CJNTimeLineRuler::subdivisions(c.unit), c.subdivisions) << "unit " << c.unit;
    }
}

TEST(FrameRulerLayout, LabelledTicksEvery300PixelsFromTheMargin)
{
    // Tick k stands at 140 + 300 * k while nothing is scrolled. With a last argument of 1000 the
    // ticks at 140, 440 and 740 fit and the next one, at 1040, is left out. Each step is 900
    // frames, or 30 s.
    const QVector<RulerTick> ticks = CJNTimeLineRuler::layoutTicks(0, 300, 900, 1920, 1000);
    const QVector<RulerTick> majors = Majors(ticks);
    ASSERT_EQ(majors.size(), 3);
    EXPECT_EQ(majors[0].tickX, 140);
    EXPECT_EQ(majors[0].label, "00:00:00");
    EXPECT_EQ(majors[1].tickX, 440);
    EXPECT_EQ(majors[1].label, "00:00:30");
    EXPECT_EQ(majors[2].tickX, 740);
    EXPECT_EQ(majors[2].label, "00:01:00");
    // Nine minor ticks 30 pixels apart between two labels.
    QVector<int> between;
    for (const RulerTick& tick : ticks) {
        if (!tick.major && tick.tickX > 440 && tick.tickX < 740)
            between.append(tick.tickX);
    }
    EXPECT_EQ(between, (QVector<int>{470, 500, 530, 560, 590, 620, 650, 680, 710}));
    // The gap before the first label is filled: the lead tick one spacing before it, then the
    // subdivisions that fall inside the ruler.
    ASSERT_GE(ticks.size(), 5);
    // The lead tick is 140 - 300 = -160 and is not marked major, or it would have been the first
    // entry of majors. Its subdivisions step by 30 pixels; those up to -10 are dropped, which
    // leaves 20, 50, 80 and 110 at indexes 1 to 4 and the label of time 0 at index 5.
    EXPECT_EQ(ticks[0].tickX, -160);
    EXPECT_EQ(ticks[1].tickX, 20);
    EXPECT_EQ(ticks[4].tickX, 110);
    EXPECT_TRUE(ticks[5].major);
    // Only the lead tick may lie outside the ruler, so the check starts after it.
    for (const RulerTick& tick : ticks.mid(1))
        EXPECT_TRUE(tick.tickX >= 0 && tick.tickX <= 1000) << tick.tickX;
}

TEST(FrameRulerLayout, ScrollingMovesTicksLeft)
{
    const QVector<RulerTick> majors = Majors(CJNTimeLineRuler::layoutTicks(50, 300, 900, 1920, 1000));
    ASSERT_GE(majors.size(), 3);
    EXPECT_EQ(majors[0].tickX, 90);
    EXPECT_EQ(majors[0].label, "00:00:00");
    EXPECT_EQ(majors[1].tickX, 390);
    // Scrolled past time 0: the first label is the one at 300 pixels.
    const QVector<RulerTick> later = Majors(CJNTimeLineRuler::layoutTicks(600, 300, 900, 1920, 1000));
    ASSERT_FALSE(later.isEmpty());
    // Margin minus scroll plus 2 * 300: the labelled tick k = 2 now stands where time 0 was, and 2
    // * 30 s gives its label. Tick k = 1 would be at -160, off the ruler, so it is not among the
    // labelled ones.
    EXPECT_EQ(later[0].tickX, 140 - 600 + 600);
    EXPECT_EQ(later[0].label, "00:01:00");
}

TEST(FrameRulerLayout, TwoFrameUnitAlternatesSecondsAndFrames)
{
    // The closest zoom: 120 pixels per 2 frames.
    const QVector<RulerTick> ticks = CJNTimeLineRuler::layoutTicks(0, 120, 2, 1920, 2200);
    // Labelled ticks from time 0 on (the one before it is never drawn).
    QVector<RulerTick> majors;
    for (const RulerTick& tick : Majors(ticks)) {
        if (tick.tickX >= 140)
            majors.append(tick);
    }
    // Seventeen labels reach k = 16 at 140 + 16 * 120 = 2060, which is why this layout is given
    // 2200 rather than 1000. That is enough to see the frame count start again after the full
    // second at k = 15.
    ASSERT_GE(majors.size(), 17);
    EXPECT_EQ(majors[0].label, "00:00:00");
    EXPECT_EQ(majors[1].label, "2f");
    EXPECT_EQ(majors[3].label, "6f");
    EXPECT_EQ(majors[14].label, "28f");
    EXPECT_EQ(majors[15].label, "00:00:01");
    EXPECT_EQ(majors[15].tickX, 140 + 15 * 120);
    EXPECT_EQ(majors[16].label, "2f");
    // One subdivision between labels (one frame).
    int minorsBetween = 0;
    for (const RulerTick& tick : ticks) {
        if (!tick.major && tick.tickX > majors[1].tickX && tick.tickX < majors[2].tickX) {
            ++minorsBetween;
            // Half of the 120 pixel spacing, because unit 2 has two subdivisions.
            EXPECT_EQ(tick.tickX, majors[1].tickX + 60);
        }
    }
    EXPECT_EQ(minorsBetween, 1);
}

TEST(FrameRulerLayout, DegenerateSpacingGivesNoTicks)
{
    // Ticks cannot advance to the right by a spacing of zero or less, so the result is an empty
    // list.
    EXPECT_TRUE(CJNTimeLineRuler::layoutTicks(0, 0, 900, 1920, 1000).isEmpty());
    EXPECT_TRUE(CJNTimeLineRuler::layoutTicks(0, -3, 900, 1920, 1000).isEmpty());
}

TEST_F(FrameRulerTest, PaintsTicksAndLabelsFromTheModel)
{
    CJNTimeLineRuler ruler;
    ruler.resize(1000, 20);
    // Lays the ticks out for the width just set, so it has to come after resize().
    ruler.rebuildTicks();
    const QImage image = ruler.grab().toImage();
    ASSERT_EQ(image.width(), 1000);
    // A labelled tick reaches half the height, a minor one a third; between ticks is black.
    EXPECT_GT(Grey(image, 440, 2), 30);
    EXPECT_GT(Grey(image, 440, 8), 30);
    EXPECT_GT(Grey(image, 470, 2), 30);
    // Row 9 lies below the end of a minor tick, 20 / 3 pixels, but still within a labelled one, 10
    // pixels; this is what tells the two kinds apart.
    EXPECT_LT(Grey(image, 470, 9), 20);
    EXPECT_LT(Grey(image, 455, 2), 20);
    // Ticks before time 0 (x < 140) are not drawn (the first label reaches left of its tick).
    EXPECT_FALSE(HasInk(image, QRect(0, 0, 139, 7)));
    // Ink of a label under each labelled tick, none under a minor tick's column between labels.
    EXPECT_TRUE(HasInk(image, QRect(425, 11, 30, 9)));
    // Centred on the tick at 740 and starting at row 11, under the tick's last row, so only the
    // label can supply the ink.
    EXPECT_TRUE(HasInk(image, QRect(725, 11, 30, 9)));
    EXPECT_FALSE(HasInk(image, QRect(560, 11, 60, 9)));
}

// The ticks are lines of a half-pixel white pen at alpha 102: filled as pixel columns on a painter
// moved by whole pixels, stroked on a scaled one or one moved by a fraction; either way the pixels
// are the lines' own.
TEST_F(FrameRulerTest, TicksHaveThePixelsOfTheirLines)
{
    CJNTimeLineRuler ruler;
    ruler.resize(1000, 20);
    ruler.rebuildTicks();
    struct SCase
    {
        qreal scale;
        QPointF offset;
    };
    const SCase cases[] = {
        {1.0, QPointF(0, 0)}, {1.0, QPointF(7, 3)}, {1.0, QPointF(7.5, 3)}, {2.0, QPointF(0, 0)}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "scale " << c.scale << ", offset " << c.offset.x() << "," << c.offset.y());
        // Room for the 1000 by 20 ruler moved by the largest offset, 7.5 and 3, before scaling.
        const QSize size = QSize(1010, 24) * c.scale;
        // Both pictures go through the same background, scale and offset, so a differing pixel can
        // only come from how the ticks were drawn. The scale is set before the translation, so the
        // offset is in ruler units and is scaled as well.
        const auto paint = [&](const std::function<void(QPainter&)>& draw) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter painter(&image);
            painter.scale(c.scale, c.scale);
            painter.translate(c.offset);
            draw(painter);
            return image;
        };
        const QImage painted = paint([&](QPainter& painter) { ruler.render(&painter); });
        const QImage lines = paint([&](QPainter& painter) {
            QColor colour(Qt::white);
            colour.setAlpha(102);
            painter.setPen(QPen(colour, 0.5));
            for (const RulerTick& tick : CJNTimeLineRuler::layoutTicks(0, 300, 900, 1920, 1000)) {
                // The ruler does not draw the ticks before time 0, though the layout holds them,
                // so the reference leaves them out too.
                if (tick.tickX >= 140)
                    painter.drawLine(QPointF(tick.tickX, 0), QPointF(tick.tickX, tick.major ? 10 : 20 / 3.0));
            }
        });
        // Above the labels (rows 0 to 7 of the ruler: all of a minor tick), the ruler is its lines.
        const int rows = int((8 + c.offset.y()) * c.scale);
        int differing = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < painted.width(); ++x) {
                // The counter goes up only for a differing pixel, and the first one found is kept
                // for the message.
                if (painted.pixel(x, y) != lines.pixel(x, y) && differing++ == 0)
                    first = QPoint(x, y);
            }
        }
        // The message is built only when the check fails, so pixel() is never asked for the (-1,
        // -1) that stands for no difference.
        EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y() << ": " << std::hex
                                << painted.pixel(first) << " instead of " << lines.pixel(first);
    }
}

TEST_F(FrameRulerTest, ScrollMovesThePaintedTicks)
{
    CJNTimeLineRuler ruler;
    ruler.resize(1000, 20);
    model()->setScrollOffset(50);
    // Scrolling by 50 moves time 0 from 140 to 90. Offset and margin are set separately here, and
    // onScrolled() then makes the ruler take them up.
    model()->setViewMargin(90);
    ruler.onScrolled();
    const QImage image = ruler.grab().toImage();
    EXPECT_GT(Grey(image, 390, 8), 30);
    EXPECT_LT(Grey(image, 440, 8), 20);
    EXPECT_FALSE(HasInk(image, QRect(0, 0, 89, 7)));
}

TEST_F(FrameRulerTest, TwoFrameUnitPaintsOneSubdivision)
{
    model()->setMajorTickPx(120);
    model()->setUnitFrames(2);
    CJNTimeLineRuler ruler;
    ruler.resize(1000, 20);
    ruler.rebuildTicks();
    const QImage image = ruler.grab().toImage();
    // 140 + 120 is the first label after time 0; its one subdivision is 60 pixels on, at 320, and
    // 290 lies between them.
    EXPECT_GT(Grey(image, 260, 8), 30); // 2f
    EXPECT_GT(Grey(image, 320, 3), 30); // one frame
    EXPECT_LT(Grey(image, 290, 3), 20);
    EXPECT_TRUE(HasInk(image, QRect(245, 11, 30, 9)));
}

TEST_F(FrameRulerTest, LeftDragReportsGlobalXAndReleaseStops)
{
    CJNTimeLineRuler ruler;
    ruler.resize(1000, 20);
    QSignalSpy moved(&ruler, &CJNTimeLineRuler::changeNeedlePos);
    QSignalSpy stopped(&ruler, &CJNTimeLineRuler::needleMoveStop);
    // Local and global positions are 1000 apart, so a ruler that reported its local x would fail
    // the check.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(300, 5), QPointF(1300, 405), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&ruler, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(320, 5), QPointF(1320, 405), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&ruler, &move);
    // A move without a button held must not move the needle.
    QMouseEvent hover(QEvent::MouseMove, QPointF(330, 5), QPointF(1330, 405), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&ruler, &hover);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(320, 5), QPointF(1320, 405), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&ruler, &release);
    // One report for the press and one for the drag; neither the hover nor the release adds
    // another.
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved[0][0].toInt(), 1300);
    EXPECT_EQ(moved[1][0].toInt(), 1320);
    EXPECT_EQ(stopped.size(), 1);
}

TEST_F(FrameRulerTest, SetLengthKeepsTheLength)
{
    CJNTimeLineRuler ruler;
    EXPECT_EQ(ruler.length(), 12600000);
    ruler.setLength(35000);
    EXPECT_EQ(ruler.length(), 35000);
}

// --- Needle and preview line ---------------------------------------------------------------------

TEST_F(FrameRulerTest, NeedleGeometryFollowsTheFrameHeight)
{
    QWidget frame;
    frame.resize(1000, 456);
    CJNTimelineNeedle needle(&frame);
    EXPECT_EQ(needle.width(), 10);
    // The line runs at x = 5 inside the 10 pixel widget, so a left edge at 135 puts it on 140, the
    // place of time 0.
    EXPECT_EQ(needle.pos(), QPoint(135, 32));
    EXPECT_EQ(needle.headHeight(), 12);
    needle.setNeedleHeight(456);
    // The frame's height less 30; the line starts below the 12 pixel head and ends 12 pixels above
    // the widget's bottom.
    EXPECT_EQ(needle.height(), 426);
    EXPECT_EQ(needle.line(), QLine(5, 12, 5, 426 - 12));

    CJNTimelinePreviewLine line(&frame);
    EXPECT_EQ(line.width(), 10);
    EXPECT_EQ(line.pos(), QPoint(135, 30));
    EXPECT_TRUE(line.isHidden());
    EXPECT_TRUE(line.testAttribute(Qt::WA_TransparentForMouseEvents));
    line.setLineHeight(456);
    // The frame's height less 42. Without a head, the line starts at the top of the widget.
    EXPECT_EQ(line.height(), 414);
    EXPECT_EQ(line.line(), QLine(5, 0, 5, 414));
}

TEST_F(FrameRulerTest, NeedleColourTellsWhetherItCanMove)
{
    QWidget frame;
    frame.resize(400, 300);
    CJNTimelineNeedle needle(&frame);
    needle.setNeedleHeight(300);
    model()->setAllTrackEmpty(false);
    QImage image = needle.grab().toImage();
    // Row 100 is on the line and row 3 inside the 12 pixel head, so the two parts are checked
    // separately.
    QColor line = image.pixelColor(5, 100);
    EXPECT_GT(line.blue(), 200);
    EXPECT_LT(line.red(), 80);
    QColor head = image.pixelColor(5, 3);
    EXPECT_GT(head.blue(), 200);

    // No repaint is asked for: the needle reads this state when it paints, and the next grab
    // paints it.
    model()->setAllTrackEmpty(true);
    image = needle.grab().toImage();
    line = image.pixelColor(5, 100);
    EXPECT_NEAR(line.red(), 50, 10);
    EXPECT_NEAR(line.blue(), 50, 10);
    head = image.pixelColor(5, 3);
    EXPECT_LT(head.blue(), 100);
}

// The needle repaints at every zoom and scroll step: its head picture is read once per look and
// drawn from then on, not decoded from the resources at each paint.
TEST_F(FrameRulerTest, NeedleReadsEachHeadPictureOnce)
{
    QWidget frame;
    frame.resize(400, 300);
    CJNTimelineNeedle needle(&frame);
    needle.setNeedleHeight(300);
    model()->setAllTrackEmpty(false);
    const QImage first = needle.grab().toImage();
    // Qt gives each newly decoded image its own cache key, so an unchanged key shows that the same
    // picture is still in use.
    const qint64 enabledHead = needle.headImage().cacheKey();
    ASSERT_FALSE(needle.headImage().isNull());
    EXPECT_EQ(needle.grab().toImage(), first);
    EXPECT_EQ(needle.headImage().cacheKey(), enabledHead);

    model()->setAllTrackEmpty(true);
    needle.grab();
    const qint64 disabledHead = needle.headImage().cacheKey();
    EXPECT_NE(disabledHead, enabledHead);
    needle.grab();
    EXPECT_EQ(needle.headImage().cacheKey(), disabledHead);

    // Both looks stay stored: going back to the first one finds its old picture, with its old key.
    model()->setAllTrackEmpty(false);
    EXPECT_EQ(needle.grab().toImage(), first);
    EXPECT_EQ(needle.headImage().cacheKey(), enabledHead);
}

TEST_F(FrameRulerTest, PreviewLineIsOrange)
{
    QWidget frame;
    frame.resize(400, 300);
    CJNTimelinePreviewLine line(&frame);
    line.setLineHeight(300);
    line.show();
    const QColor colour = line.grab().toImage().pixelColor(5, 50);
    EXPECT_EQ(colour.red(), 255);
    EXPECT_NEAR(colour.green(), 128, 2);
    EXPECT_EQ(colour.blue(), 0);
}

TEST_F(FrameRulerTest, EmptyTimelineNeedleIgnoresTheMouse)
{
    QWidget frame;
    frame.resize(1000, 300);
    CJNTimelineNeedle needle(&frame);
    model()->setAllTrackEmpty(true);
    QSignalSpy pressed(&needle, &CJNTimelineNeedle::signalNeedleMouseisPressed);
    QSignalSpy moved(&needle, &CJNTimelineNeedle::needlePosChanged);
    QSignalSpy stopped(&needle, &CJNTimelineNeedle::needleMoveStop);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // A full press, drag of 100 pixels and release: with all tracks empty none of them may emit a
    // signal or move the needle.
    QApplication::sendEvent(&needle, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(105, 5), QPointF(105, 5), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&needle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(105, 5), QPointF(105, 5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&needle, &release);
    EXPECT_EQ(pressed.size(), 0);
    EXPECT_EQ(moved.size(), 0);
    EXPECT_EQ(stopped.size(), 0);
    EXPECT_EQ(needle.pos(), QPoint(135, 32));
}

TEST_F(FrameRulerTest, DragEnteringTheNeedlePassesThrough)
{
    QWidget frame;
    frame.resize(400, 300);
    CJNTimelineNeedle needle(&frame);
    EXPECT_TRUE(needle.acceptDrops());
    EXPECT_FALSE(needle.testAttribute(Qt::WA_TransparentForMouseEvents));
    QMimeData mime;
    mime.setData(QStringLiteral("clipvideomimedata"), "1");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Accepted beforehand, so that finding it not accepted afterwards proves that the needle
    // refused it.
    enter.acceptProposedAction();
    QApplication::sendEvent(&needle, &enter);
    EXPECT_FALSE(enter.isAccepted());
    // From here on the pointer finds the widget underneath, which can then take the drag. The
    // needle has to accept drops in the first place, or it would never receive the enter event
    // that switches this on.
    EXPECT_TRUE(needle.testAttribute(Qt::WA_TransparentForMouseEvents));
}
