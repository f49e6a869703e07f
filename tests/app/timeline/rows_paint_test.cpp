// What the rows show, read from grabbed images: each block in its kind's colour where its times put
// it, the selection outline, and the waveform lane of the main row's clips, gone while the main
// track is muted.

#include "tests/app/timeline/rows_fixture.h"

#include "app/timeline/jn_main_track_audio_switch.h"

#include <QImage>
#include <QPushButton>

using namespace rowstest;

namespace {

// Pixels of the image close to the colour (antialiasing and blending aside).
int CountNear(const QImage& image, const QColor& colour, const QRect& area, int tolerance = 6)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    return n;
}

QImage Grab(QWidget* widget)
{
    Pump(10);
    return widget->grab().toImage();
}

} // namespace

TEST_F(RowsTest, BlocksShowTheirKindsColourWhereTheirTimesPutThem)
{
    CJNTrackWidget* effects = AddEffectRow();
    CJNTrackWidget* adjust = AddEffectRow();
    ASSERT_TRUE(AddFilter(0, kSecond, list->rowIndexOf(effects), 0));
    ASSERT_TRUE(AddFilter(2 * kSecond, kSecond, list->rowIndexOf(effects), 1));
    ASSERT_TRUE(AddFilter(kSecond, kSecond, list->rowIndexOf(adjust), 0, "A"));
    model->setScale(0.2);
    RebuildAll();
    ASSERT_TRUE(Matches());
    struct Case
    {
        CJNTrackWidget* row;
        int64_t start, end;
        const char* colour;
    };
    const Case cases[] = {
        {effects, 0, 1000, "#72C646"},
        {effects, 2000, 3000, "#E2585D"},
        {adjust, 1000, 2000, "#46B2C6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        const QImage image = Grab(c.row);
        const int left = model->timeToRowX(c.start);
        const int right = model->timeToRowX(c.end);
        const QRect inside(left + 2, 0, right - left - 4, image.height());
        const QRect before(0, 0, model->timeToRowX(0) - 12, image.height());
        EXPECT_GT(CountNear(image, QColor(c.colour), inside), inside.width() * 4) << "inside";
        EXPECT_EQ(CountNear(image, QColor(c.colour), before), 0) << "left of time 0";
        // Just outside the span, clear of the 10-px handles, nothing of it.
        EXPECT_EQ(CountNear(image, QColor(c.colour), QRect(right + 12, 0, 30, image.height())), 0) << "after";
    }
    // The selected adjustment is outlined in the selection blue; the effects are not.
    ASSERT_EQ(model->selectedClipWidget(), adjust->clipWidgets().first());
    EXPECT_GT(CountNear(Grab(adjust), QColor(20, 141, 254), adjust->rect(), 20), 20);
    EXPECT_EQ(CountNear(Grab(effects), QColor(20, 141, 254), effects->rect(), 20), 0);
}

TEST_F(RowsTest, TheMainRowsWaveformLaneShowsUnlessTheTrackIsMuted)
{
    const QString withSound = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", vantrel::test::IndexedSource(), "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=4", "-shortest", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "aac"},
        QStringLiteral("rows_indexed_tone.mp4"));
    ASSERT_TRUE(main->appendClipWithTrim(withSound, 0, 3 * kSecond));
    model->setScale(0.2);
    RebuildAll();
    ASSERT_TRUE(Matches());
    ASSERT_EQ(MainRow()->clipWidgets().size(), 1);
    auto* block = qobject_cast<CJNVideoClipWidget*>(MainRow()->clipWidgets().first());
    ASSERT_TRUE(block);
    const QColor lane("#02777F");
    ASSERT_TRUE(WaitFor([&] { return CountNear(Grab(block), lane, block->rect(), 8) > 20; }, 10000))
        << "no waveform lane on the clip";

    list->mainAudioSwitch()->button()->click();
    EXPECT_TRUE(block->isMuted());
    EXPECT_EQ(CountNear(Grab(block), lane, block->rect(), 8), 0);
    // The rebuilt rows keep it muted: the switch follows the track.
    RebuildAll();
    block = qobject_cast<CJNVideoClipWidget*>(MainRow()->clipWidgets().first());
    EXPECT_EQ(CountNear(Grab(block), lane, block->rect(), 8), 0);
    list->frozenAudioSwitch()->button()->click();
    EXPECT_FALSE(block->isMuted());
    EXPECT_TRUE(WaitFor([&] { return CountNear(Grab(block), lane, block->rect(), 8) > 20; }, 10000));
}

namespace {

// Largest difference of any channel between two images of one size, and how many pixels differ.
int MaxDifference(const QImage& a, const QImage& b, int* differing = nullptr)
{
    int most = 0;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            most = std::max(most, d);
            n += d > 0;
        }
    if (differing)
        *differing = n;
    return most;
}

} // namespace

// A block shown again in the same state is drawn from a kept picture of it: the picture matches a
// straight paint, and a change of name, selection or size shows at once.
TEST_F(RowsTest, AKeptPictureOfABlockFollowsItsNameSelectionAndSize)
{
    CJNTrackWidget* effects = AddEffectRow();
    ASSERT_TRUE(AddFilter(0, 2 * kSecond, list->rowIndexOf(effects), 0));
    model->setScale(0.2);
    RebuildAll();
    ASSERT_TRUE(Matches());
    ASSERT_EQ(effects->clipWidgets().size(), 1);
    CJNClipWidget* block = effects->clipWidgets().first();
    block->setSelected(false);
    const QColor blue(20, 141, 254);

    const QImage first = Grab(block);
    const QImage again = Grab(block);
    const QImage kept = Grab(block);
    ASSERT_EQ(first.size(), block->size());
    EXPECT_LE(MaxDifference(first, again), 1);
    EXPECT_LE(MaxDifference(first, kept), 1);
    EXPECT_EQ(CountNear(kept, blue, block->rect(), 20), 0);

    block->setSelected(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(CountNear(Grab(block), blue, block->rect(), 20), 20) << "selected, paint " << i;
    block->setSelected(false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CountNear(Grab(block), blue, block->rect(), 20), 0) << "deselected, paint " << i;

    const QString name = block->displayName();
    block->setDisplayName(QStringLiteral("WWWWWWWW"));
    for (int i = 0; i < 3; ++i) {
        int differing = 0;
        MaxDifference(kept, Grab(block), &differing);
        EXPECT_GT(differing, 10) << "renamed, paint " << i;
    }
    block->setDisplayName(name);
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(MaxDifference(kept, Grab(block)), 1) << "named back, paint " << i;

    // Wider: the bar's colour reaches the new right end.
    const int oldWidth = block->width();
    block->resize(oldWidth + 60, block->height());
    const QColor colour("#72C646");
    for (int i = 0; i < 3; ++i) {
        const QImage wider = Grab(block);
        ASSERT_EQ(wider.width(), oldWidth + 60);
        EXPECT_GT(CountNear(wider, colour, QRect(oldWidth, 0, 40, wider.height()), 8), 40 * 10) << "paint " << i;
    }
}
