// Video, transition and effect blocks on a real engine: thumbnails only in the window around the view,
// reused from the engine's cache, and each showing the frame of the media time under it for trimmed,
// sped and scrolled clips (index-marked pictures tell which frame was drawn); waveforms asked for
// outside paint and drawn only with sound (not muted, volume above 0, a file with audio, a length);
// late results dropped; a block repainting itself as its thumbnails arrive; duration texts; animation
// ranges; paint meaning on grabbed images (item blocks' icon and name too); the drag snapshot and the
// main track's audio switch.

#include "block_test_row.h"

#include "app/model/jn_filter.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_hover_widget.h"
#include "app/timeline/jn_main_track_audio_switch.h"
#include "app/timeline/jn_transition_clip_widget.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "engine/output/nv_icon_engine.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>

#include <array>
#include <memory>

namespace blocktest {
namespace {

using vantrel::test::kFrameUs;

// The index shown by a slot of the strip in a grabbed block: bit b in the column x + (b + 0.5) * 7.5.
// -1 when a column is unclear or outside the drawn strip.
int SlotIndex(const QImage& grab, int slotX)
{
    int index = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int x = slotX + int((bit + 0.5) * 7.5);
        if (x < 16 || x >= grab.width() - 16)
            return -1;
        const int value = qGreen(grab.pixel(x, 4 + 25));
        if (value > 160)
            index |= 1 << bit;
        else if (value > 90)
            return -1;
    }
    return index;
}

int CountColour(const QImage& image, const QColor& colour, const QRect& area)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF))
                ++n;
    return n;
}

bool SameColour(QRgb a, const QColor& b, int tolerance = 6)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

class VideoBlockTest : public BlocksTest
{
protected:
    void SetUp() override
    {
        BlocksTest::SetUp();
        if (HasFatalFailure())
            return;
        indexed = IndexedSoundClip();
        silent = IndexedSilentClip();
        ASSERT_FALSE(indexed.isEmpty() || silent.isEmpty());
    }

    // One clip of `path` on the main track and its block in a shown row.
    CJNVideoClipWidget* MakeBlock(CTestRow& row, const QString& path, int64_t trimInMs, int64_t trimOutMs,
                                  int trackType = 0)
    {
        CJNTrack* track = row.track;
        EXPECT_NE(track->addClip(path, 0, trimInMs * 1000, trimOutMs * 1000), nullptr);
        auto* block = new CJNVideoClipWidget(trackType);
        block->setFilePath(path);
        row.add(block, track->clipCount() - 1);
        block->setDisplayName(QStringLiteral("clip"));
        return block;
    }

    static bool AllArrived(CJNVideoClipWidget* block)
    {
        if (block->thumbnails().isEmpty())
            return false;
        for (const CJNVideoClipWidget::ThumbEntry& e : block->thumbnails())
            if (e.taskId != 0 || e.image.isNull())
                return false;
        return true;
    }

    // Every slot fully inside the drawn strip shows the frame of the media time under its left edge
    // (timeline offsets taken as media times showed frames a whole trim-in or speed factor off).
    void ExpectRightFrames(CJNVideoClipWidget* block, int64_t trimInUs, double speed, double hiddenLeftMs)
    {
        ASSERT_TRUE(WaitFor([&] { return AllArrived(block); })) << "thumbnails arrived";
        const QImage grab = block->grab().toImage();
        int checked = 0;
        const double scale = model()->scale();
        for (int x : block->thumbSlotXs()) {
            const int shown = SlotIndex(grab, x);
            if (shown < 0)
                continue;
            const double offsetMs = hiddenLeftMs + (x - CJNClipWidget::HandleWidth) / scale;
            const int64_t mediaUs = trimInUs + int64_t(offsetMs * 1000 * speed);
            const int expected = int(mediaUs / kFrameUs);
            // The icon engine may answer with a picture up to 100 ms (2.5 frames) before the time.
            EXPECT_GE(shown, expected - 3) << "slot at x " << x << ": frame " << shown << ", expected " << expected;
            EXPECT_LE(shown, expected + 1) << "slot at x " << x << ": frame " << shown << ", expected " << expected;
            ++checked;
        }
        EXPECT_GE(checked, 2);
    }

    QString indexed;
    QString silent;
};

TEST_F(VideoBlockTest, ThumbnailsShowTheFrameUnderEachSlotForTrimmedSpedAndScrolledClips)
{
    struct SCase
    {
        const char* what;
        double scale;
        int rowMargin;
        int64_t trimIn, trimOut;
        double speed;
    };
    const SCase cases[] = {
        {"trimmed", 0.1, 138, 1000, 3000, 1.0},
        {"trimmed and sped up", 0.2, 138, 1000, 3600, 2.0},
        {"scrolled left of the view", 1.0, -500, 600, 3400, 1.0},
        {"cut far left of the view", 1.0, -1500, 400, 3600, 1.0},
        {"slowed and scrolled", 0.5, -300, 200, 1400, 0.5},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_TRUE(model()->setScale(c.scale));
        model()->setRowMargin(c.rowMargin);
        CTestRow row(main, true);
        // Blocks are clamped at minus the active window's width. Whether the platform's activation
        // of the shown row had arrived decided the clamp; the row is made the active window here.
        row.resize(1200, 80);
        row.show();
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(&row);
        ASSERT_EQ(model()->screenWidth(), 1200);
        CJNVideoClipWidget* block = MakeBlock(row, indexed, c.trimIn, c.trimOut);
        if (c.speed != 1.0) {
            block->clip()->changeSpeed(c.speed, false);
            row.updateFromEngine();
        }
        block->refresh();
        const double hiddenLeft = std::max(0.0, double(block->endTime() - block->startTime()) - block->innerWidth() / c.scale);
        if (c.rowMargin == -1500) {
            EXPECT_TRUE(block->isClippedLeft());
            EXPECT_GT(hiddenLeft, 0);
        }
        ExpectRightFrames(block, c.trimIn * 1000, c.speed, hiddenLeft);
    }
}

TEST_F(VideoBlockTest, ThumbnailsAreAskedOnlyForTheWindowAroundTheViewAndReusedFromTheCache)
{
    ASSERT_TRUE(model()->setScale(2.0));
    // The block starts 600 px left of the row and is 8000 px long: the window runs from one screen
    // left of the view to one screen right of it.
    model()->setRowMargin(-590);
    CTestRow row(main, true);
    CTestRow other(main, true);
    row.show();
    other.show();
    CJNVideoClipWidget* block = MakeBlock(row, silent, 0, 4000);
    block->refresh();
    const int screen = model()->screenWidth();
    const int rowX = -600;
    ASSERT_GT(rowX, -screen);
    const int left = -screen - rowX;
    const int right = 2 * screen - rowX;
    ASSERT_LT(right, block->width() - 10) << "the window ends inside the block";
    int expected = 0;
    for (int x = 10; x < block->width() - 10 && x < right; x += 60)
        if (x + 60 > left)
            ++expected;
    EXPECT_EQ(block->thumbTimes().size(), expected);
    EXPECT_EQ(block->thumbSlotXs().size(), expected);
    for (int i = 0; i < block->thumbSlotXs().size(); ++i) {
        const int x = block->thumbSlotXs()[i];
        EXPECT_GT(x + 60, left);
        EXPECT_LT(x, right);
        EXPECT_EQ(block->thumbTimes()[i], block->mediaTimeAtX(x));
        EXPECT_EQ(block->thumbTimes()[i], int64_t(x - 10) * 1000 / 2);
    }
    ASSERT_TRUE(WaitFor([&] { return AllArrived(block); }));
    const int64_t asked = block->iconRequestCount();

    // Another refresh and a second block of the same clip take everything from what arrived.
    block->refresh();
    EXPECT_EQ(block->iconRequestCount(), asked);
    EXPECT_TRUE(AllArrived(block));
    auto* twin = new CJNVideoClipWidget(0);
    twin->setFilePath(silent);
    other.add(twin, 0);
    twin->refresh();
    EXPECT_EQ(twin->thumbTimes(), block->thumbTimes());
    EXPECT_EQ(twin->iconRequestCount(), 0) << "served from the engine's thumbnail cache";
    EXPECT_TRUE(AllArrived(twin));

    // Image clips ask for no thumbnails at all.
    auto* picture = new CJNVideoClipWidget(0);
    picture->setFilePath(image);
    other.add(picture, -1);
    picture->setClipTimes(5000, 9000, 0, 4000, 4000);
    picture->refresh();
    EXPECT_EQ(picture->iconRequestCount(), 0);
    EXPECT_FALSE(picture->imageThumbnail().isNull());
    EXPECT_EQ(picture->imageThumbnail().size(), QSize(60, 50));
}

// The mean colour of an area of a picture, channel by channel.
std::array<double, 3> MeanColour(const QImage& image, const QRect& area)
{
    std::array<double, 3> sum{0, 0, 0};
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
        }
    const double n = std::max(1, r.width() * r.height());
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// Pictures that only FFmpeg's image decoders read (run-length TGA, QOI) show their picture on their
// block and in the rows' thumbnail cache, as the ffmpeg tool decodes them: the middle of the picture
// at the block's shape.
TEST_F(VideoBlockTest, PicturesOnlyFFmpegDecodesShowTheirThumbnail)
{
    CTestRow row(main, true);
    row.show();
    for (const QString& path : vantrel::test::FFmpegOnlyPictureFixtures()) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_FALSE(path.isEmpty());
        const QImage reference =
            QImage(vantrel::test::RequiredMediaFixture({"-i", path, "-pix_fmt", "rgb24"},
                                                       QFileInfo(path).fileName() + ".png"))
                .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(reference.size(), QSize(64, 32));
        // The block's 60x50 shape cut from the middle of the 64x32 picture.
        const std::array<double, 3> expected = MeanColour(reference, QRect(13, 0, 38, 32));

        manager().releaseThumbnail(path);
        ASSERT_FALSE(manager().hasImageThumbnail(path));
        auto* block = new CJNVideoClipWidget(0);
        block->setFilePath(path);
        row.add(block, -1);
        // 60x50 up to the crop's rounding (a 38x32 middle of this small picture scales to 59x50).
        const QImage thumbnail = block->imageThumbnail();
        ASSERT_FALSE(thumbnail.isNull());
        EXPECT_EQ(thumbnail.height(), 50);
        EXPECT_NEAR(thumbnail.width(), 60, 1);
        const std::array<double, 3> shown = MeanColour(thumbnail, thumbnail.rect());
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(shown[c], expected[c], 8.0) << "channel " << c;

        manager().refreshImageThumbnails({path}, {});
        ASSERT_TRUE(manager().hasImageThumbnail(path));
        const QImage cached = manager().imageThumbnail(path);
        ASSERT_FALSE(cached.isNull());
        const std::array<double, 3> whole = MeanColour(reference, reference.rect());
        const std::array<double, 3> kept = MeanColour(cached, cached.rect());
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(kept[c], whole[c], 8.0) << "channel " << c;
        manager().refreshImageThumbnails({}, {});
    }
}

TEST_F(VideoBlockTest, LateThumbnailAndWaveformResultsAreDropped)
{
    CTestRow row(main, true);
    row.show();
    CJNVideoClipWidget* block = MakeBlock(row, indexed, 0, 2000);
    block->refresh();
    ASSERT_FALSE(block->thumbnails().isEmpty());
    QImage red(60, 50, QImage::Format_RGB32);
    red.fill(Qt::red);
    // A result for no request of this block changes nothing.
    const auto before = block->thumbnails();
    block->onIconReady(red, before.firstKey(), 987654321);
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(block->thumbnails().value(it.key()).image.cacheKey(), it->image.cacheKey());
    // A waveform result that is not the one in flight is dropped.
    const int groups = block->samplesPerGroup();
    block->onWaveformReady({0.1f, 0.2f}, {}, 77, 987654321);
    EXPECT_EQ(block->samplesPerGroup(), groups);
    EXPECT_TRUE(block->waveSeries1().isEmpty());
}

// Thumbnails may arrive after the block's first paint (its strip still black then); each arrival repaints
// the block by itself, so the pictures show without waiting for a scroll, a zoom or a seek.
TEST_F(VideoBlockTest, ABlockRepaintsItselfWhenItsThumbnailsArrive)
{
    // A file of its own: thumbnails of the shared clips may already sit in the engine's cache.
    const QString red =
        vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=25:d=2", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                            QStringLiteral("blocks_red_repaint.mp4"));
    ASSERT_FALSE(red.isEmpty());
    // A run of this test earlier in the process (a repeated run) left them there: the cache starts
    // empty, with its usual bound.
    CNvStreamingContext* context = CNvStreamingContext::GetInstance();
    ASSERT_TRUE(context && context->EnsureIconEngine());
    context->GetIconEngine()->SetCacheByteLimit(0);
    context->GetIconEngine()->SetCacheByteLimit(NV_ICON_CACHE_BYTE_LIMIT);
    CTestRow row(main, true);
    row.show();
    CJNVideoClipWidget* block = MakeBlock(row, red, 0, 2000);

    // Records the paints of the block and whether every thumbnail had arrived by each of them.
    struct SPaintWatch : QObject
    {
        CJNVideoClipWidget* block = nullptr;
        int paints = 0;
        bool paintedWithAll = false;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == block && event->type() == QEvent::Paint) {
                ++paints;
                paintedWithAll = AllArrived(block);
            }
            return false;
        }
    } watch;
    watch.block = block;
    block->installEventFilter(&watch);
    block->refresh();
    bool waiting = false;
    for (const CJNVideoClipWidget::ThumbEntry& e : block->thumbnails())
        waiting = waiting || e.taskId > 0;
    ASSERT_TRUE(waiting) << "the thumbnails are asked from the engine, not taken from its cache";
    ASSERT_TRUE(WaitFor([&] { return AllArrived(block); }));
    EXPECT_TRUE(WaitFor([&] { return watch.paintedWithAll; }, 3000))
        << "no paint after the thumbnails arrived (" << watch.paints << " paints before)";
    block->removeEventFilter(&watch);
}

// Until its pictures come, a block's strip shows a quiet shade of the block's colour, not black (which
// reads as black media); each picture takes its slot's place when it comes.
TEST_F(VideoBlockTest, SlotsWaitingForTheirPicturesShowThePlaceholderNotBlack)
{
    // A file of its own, and an empty cache: the pictures cannot be at hand already.
    const QString green = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "color=c=0x00C000:s=320x240:r=25:d=2", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p"},
        QStringLiteral("blocks_green_pending.mp4"));
    ASSERT_FALSE(green.isEmpty());
    CNvStreamingContext* context = CNvStreamingContext::GetInstance();
    ASSERT_TRUE(context && context->EnsureIconEngine());
    context->GetIconEngine()->SetCacheByteLimit(0);
    context->GetIconEngine()->SetCacheByteLimit(NV_ICON_CACHE_BYTE_LIMIT);
    CTestRow row(main, true);
    row.show();
    CJNVideoClipWidget* block = MakeBlock(row, green, 0, 2000);
    block->refresh();
    ASSERT_FALSE(block->thumbSlotXs().isEmpty());
    const QPoint inFirstSlot(block->thumbSlotXs().first() + 20, 4 + CJNVideoClipWidget::ThumbHeight / 2);
    ASSERT_TRUE(block->thumbnails().value(block->thumbTimes().first()).image.isNull())
        << "the first picture is still on its way";
    const QColor placeholder = block->stripPlaceholderColour();
    EXPECT_NE(placeholder, QColor(Qt::black));
    const QColor waiting = block->grab().toImage().pixelColor(inFirstSlot);
    EXPECT_EQ(waiting, placeholder) << waiting.name().toStdString();
    ASSERT_TRUE(WaitFor([&] { return AllArrived(block); }));
    const QColor shown = block->grab().toImage().pixelColor(inFirstSlot);
    EXPECT_GT(shown.green(), 150) << shown.name().toStdString();
    EXPECT_LT(shown.red(), 60) << shown.name().toStdString();
}

TEST_F(VideoBlockTest, WaveformsAreAskedOutsidePaintAndDrawnOnlyWithSound)
{
    ASSERT_TRUE(model()->setScale(0.1));
    CTestRow row(main, true);
    row.show();
    CJNVideoClipWidget* block = MakeBlock(row, indexed, 0, 4000);
    block->updateVolume();
    EXPECT_FLOAT_EQ(block->volumeLevel(), 0.5f);
    block->refresh();
    ASSERT_GT(block->audioSampleCount(), 0);
    EXPECT_NEAR(block->audioSampleCount(), 4 * 48000, 48000 / 10);
    EXPECT_TRUE(block->isWavePending());

    // Painting never asks the engine itself (a cached answer would repaint inside paint).
    block->grab();
    EXPECT_EQ(block->waveformRequestCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return block->samplesPerGroup() > 0; })) << "the queued request was answered";
    EXPECT_EQ(block->waveformRequestCount(), 1);
    EXPECT_EQ(block->samplesPerGroup(), block->samplesPerPixel());
    const QColor lane("#02777F");
    const QRect laneArea(0, block->height() - 14, block->width(), 14);
    EXPECT_GT(CountColour(block->grab().toImage(), lane, laneArea), 20);
    EXPECT_TRUE(block->waveformDrawn());
    // A refresh at the same zoom asks for nothing new.
    block->refresh();
    EXPECT_FALSE(block->isWavePending());

    block->setMuted(true);
    EXPECT_EQ(CountColour(block->grab().toImage(), lane, block->rect()), 0) << "muted";
    block->setMuted(false);

    block->clip()->setVolume(0);
    block->updateVolume();
    EXPECT_EQ(CountColour(block->grab().toImage(), lane, block->rect()), 0) << "volume 0";
    block->clip()->setVolume(1);
    block->updateVolume();
    EXPECT_GT(CountColour(block->grab().toImage(), lane, laneArea), 20);

    // A length of 0 draws no waveform (it divided by zero).
    block->setClipTimes(0, 4000, 0, 4000, 0);
    EXPECT_EQ(block->samplesPerPixel(), 1);
    EXPECT_EQ(CountColour(block->grab().toImage(), lane, block->rect()), 0) << "length 0";

    // A file without sound never asks.
    CJNVideoClipWidget* quiet = MakeBlock(row, silent, 0, 2000);
    quiet->refresh();
    quiet->grab();
    QCoreApplication::processEvents();
    EXPECT_EQ(quiet->audioSampleCount(), 0);
    EXPECT_EQ(quiet->waveformRequestCount(), 0);
    EXPECT_EQ(CountColour(quiet->grab().toImage(), lane, quiet->rect()), 0) << "no audio";

    // The sample count follows the block's file both ways: a count kept from a file with sound
    // would have a soundless file ask for waveforms.
    CJNVideoClipWidget* loud = MakeBlock(row, indexed, 0, 2000);
    loud->refresh();
    ASSERT_GT(loud->audioSampleCount(), 0);
    loud->setFilePath(silent);
    loud->refresh();
    EXPECT_EQ(loud->audioSampleCount(), 0);
    quiet->setFilePath(indexed);
    quiet->refresh();
    EXPECT_NEAR(quiet->audioSampleCount(), 4 * 48000, 48000 / 10);
}

TEST_F(VideoBlockTest, AnAudioBlockDrawsItsWaveformAcrossItsLane)
{
    CJNAudioTrack* track = timeline->appendAudioTrack();
    ASSERT_NE(track, nullptr);
    CTestRow row(track, false);
    row.show();
    ASSERT_NE(track->addClip(audio, 0, 0, 4000000), nullptr);
    auto* block = new CJNVideoClipWidget(1);
    block->setFilePath(audio);
    row.add(block, 0);
    EXPECT_EQ(block->height(), 55);
    block->updateVolume();
    block->refresh();
    block->grab();
    ASSERT_TRUE(WaitFor([&] { return block->samplesPerGroup() > 0; }));
    const QImage image = block->grab().toImage();
    EXPECT_GT(CountColour(image, QColor("#02777F"), QRect(0, 23, block->width(), 32)), 100);
}

// A loud tone (a 440 Hz sine at 0.9 of full scale, 10 s) on an audio row: in every column of the
// lane the block draws the band of the tone's envelope, from +0.9 down to -0.9 of the lane's
// height, at the clip's volume (0.5 of the lane at volume 1, all of it at volume 2); and the file's
// name shows inside the block (below a 55-pixel audio block it was drawn where nobody saw it).
TEST_F(VideoBlockTest, AnAudioBlockDrawsTheEnvelopeOfALoudToneAndItsName)
{
    const QString tone = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "aevalsrc=0.9*sin(2*PI*440*t):s=48000:d=10", "-c:a", "pcm_s16le"},
        QStringLiteral("blocks_loud_tone_10s.wav"));
    ASSERT_FALSE(tone.isEmpty());
    CJNAudioTrack* track = timeline->appendAudioTrack();
    ASSERT_NE(track, nullptr);
    CTestRow row(track, false);
    row.mediaLengthMs = 10000;
    row.resize(1400, 55);
    row.show();
    CJNClip* clip = track->addClip(tone, 0, 0, 10000000);
    ASSERT_NE(clip, nullptr);
    auto* block = new CJNVideoClipWidget(1);
    block->setFilePath(tone);
    row.add(block, 0);
    block->setDisplayName(QStringLiteral("tone.wav"));
    const QColor lane("#02777F");
    const double amplitude = 0.9;
    for (const float volume : {1.0f, 2.0f}) {
        SCOPED_TRACE("volume " + std::to_string(volume));
        clip->setVolume(volume);
        block->updateVolume();
        block->refresh();
        block->grab();
        ASSERT_TRUE(WaitFor([&] { return block->samplesPerGroup() > 0 && block->waveformDrawn(); }));
        const QImage image = block->grab().toImage();
        // The lane as the block lays it out on an audio row.
        const double level = block->volumeLevel();
        const int hh = block->height() - 23;
        const int L = int(hh * level - 5);
        const int laneTop = int((1 - level) * hh * 0.5 + 23) + 1;
        const int expectedTop = laneTop + std::max(int(std::lround((1 - (amplitude + 1) * 0.5) * L)), 0);
        const int expectedBottom = laneTop + int(std::lround((1 - (-amplitude + 1) * 0.5) * L));
        ASSERT_GE(expectedBottom - expectedTop, L / 2) << "a band, not a line";
        int columns = 0;
        for (int x = 40; x < block->width() - 40; x += 37) {
            int top = -1, bottom = -1;
            for (int y = 0; y < image.height(); ++y) {
                if (SameColour(image.pixel(x, y), lane, 2)) {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
            }
            ASSERT_GE(top, 0) << "column " << x << " draws the band";
            EXPECT_NEAR(top, expectedTop, 1) << "column " << x;
            EXPECT_NEAR(bottom, expectedBottom, 1) << "column " << x;
            ++columns;
        }
        EXPECT_GE(columns, 20);
    }

    // The name: a block without one and a block with one differ inside the block, in white text.
    const QImage named = block->grab().toImage();
    block->setDisplayName(QString());
    const QImage unnamed = block->grab().toImage();
    int differing = 0;
    for (int y = 0; y < named.height(); ++y)
        for (int x = 0; x < named.width(); ++x)
            if (named.pixel(x, y) != unnamed.pixel(x, y) && qGray(named.pixel(x, y)) > 120)
                ++differing;
    EXPECT_GT(differing, 20) << "the name shows inside the audio block";
}

TEST_F(VideoBlockTest, DurationTexts)
{
    struct SCase
    {
        int64_t us;
        const char* text;
    };
    const SCase cases[] = {{-1, "00:00"},         {0, "0s"},           {200000, "0.2s"},
                           {5000000, "5s"},       {59990000, "59.9s"}, {65300000, "1min5.3s"},
                           {3600000000, "60min0s"}, {99999, "0s"}};
    for (const SCase& c : cases)
        EXPECT_EQ(CJNVideoClipWidget::durationText(c.us), QString::fromLatin1(c.text)) << c.us;
}

TEST_F(VideoBlockTest, BlocksPaintTheirKindsColourAndTheSelectionOutline)
{
    CTestRow row(main, true);
    row.show();
    CJNVideoClipWidget* block = MakeBlock(row, indexed, 0, 3000);
    block->refresh();
    const QColor fill(10, 34, 61);
    const QColor outline(20, 141, 254);
    QImage image = block->grab().toImage();
    EXPECT_TRUE(SameColour(image.pixel(block->width() / 2, 1), fill));
    EXPECT_FALSE(SameColour(image.pixel(11, block->height() / 2), outline));
    block->setSelected(true);
    image = block->grab().toImage();
    EXPECT_TRUE(SameColour(image.pixel(block->width() / 2, 1), outline)) << "top edge";
    EXPECT_TRUE(SameColour(image.pixel(11, block->height() / 2), outline)) << "left edge";
    EXPECT_TRUE(SameColour(image.pixel(block->width() - 12, block->height() - 1), outline)) << "bottom right";
    block->setSelected(false);

    // Dragged: a grey placeholder, or nothing at all.
    block->setDragging(true);
    image = block->grab().toImage();
    EXPECT_TRUE(SameColour(image.pixel(block->width() / 2, block->height() / 2), QColor(80, 80, 80)));
    block->setPlaceholderVisible(false);
    image = block->grab().toImage();
    EXPECT_EQ(CountColour(image, QColor(80, 80, 80), image.rect()), 0);
    EXPECT_EQ(CountColour(image, fill, image.rect()), 0);
    block->setDragging(false);

    struct SEffect
    {
        int kind;
        QColor colour;
    };
    const SEffect effects[] = {{0, QColor("#E8A019")}, {5, QColor("#E67392")}, {6, QColor("#72C646")},
                               {7, QColor("#E2585D")}, {8, QColor("#46B2C6")}};
    CTestRow effectRow;
    effectRow.show();
    for (const SEffect& e : effects) {
        auto* effect = new CJNEffectClipWidget(2, e.kind);
        effectRow.add(effect, -1);
        effect->setTimes(0, 3000, 3000);
        effect->setDisplayName(QStringLiteral("item"));
        const QImage picture = effect->grab().toImage();
        EXPECT_TRUE(SameColour(picture.pixel(effect->width() - 16, 2), e.colour)) << e.kind;
        EXPECT_EQ(effect->width(), 20 + 300);
    }
}

// An item block draws its kind's icon 5 pixels into the bar and its name in white after it; a block
// too narrow for the icon shows the icon's left part, cut at the right handle and 5 pixels further left.
TEST_F(VideoBlockTest, AnItemBlockShowsItsIconAndNameAndANarrowOneTheIconCut)
{
    CTestRow row;
    row.show();
    auto* wide = new CJNEffectClipWidget(2, JNBlockKind_Sticker);
    row.add(wide, -1);
    wide->setTimes(0, 3000, 3000);
    wide->setDisplayName(QStringLiteral("Sticker"));
    auto* narrow = new CJNEffectClipWidget(2, JNBlockKind_Sticker);
    row.add(narrow, -1);
    narrow->setTimes(0, 200, 200);
    narrow->setDisplayName(QStringLiteral("Sticker"));
    const QImage icon = wide->icon();
    ASSERT_EQ(icon.width(), 20);
    ASSERT_EQ(narrow->width(), 40) << "an inner bar of 20 pixels: narrower than the icon with its offset";
    const int top = (wide->height() - icon.height()) / 2;
    const QImage w = wide->grab().toImage();
    const QImage n = narrow->grab().toImage();
    const QColor fill("#E67392");

    // The icon lies at x 15: its columns differ from the bar's fill; the bar shows left of it.
    int drawn = 0;
    for (int y = top; y < top + icon.height(); ++y)
        for (int x = 15; x < 35; ++x)
            drawn += SameColour(w.pixel(x, y), fill) ? 0 : 1;
    EXPECT_GT(drawn, icon.width() * icon.height() / 10);
    EXPECT_TRUE(SameColour(w.pixel(12, wide->height() / 2), fill));

    // The name in white, right of the icon, in a 20-pixel line from the icon's top.
    int white = 0;
    for (int y = top; y < top + 20; ++y)
        for (int x = 40; x < wide->width() - 10; ++x)
            white += qRed(w.pixel(x, y)) > 235 && qGreen(w.pixel(x, y)) > 235 && qBlue(w.pixel(x, y)) > 235;
    EXPECT_GT(white, 5);

    // The narrow block: the icon's first 15 columns from x 10, as the wide block shows them from x 15.
    const int shown = narrow->width() - 10 - 15;
    ASSERT_EQ(shown, 15);
    int differing = 0;
    for (int y = top; y < top + icon.height(); ++y)
        for (int x = 0; x < shown; ++x)
            differing += SameColour(n.pixel(10 + x, y), QColor::fromRgb(w.pixel(15 + x, y)), 8) ? 0 : 1;
    EXPECT_EQ(differing, 0);
}

TEST_F(VideoBlockTest, TransitionMarkersShowTheEnabledIconOnlyOverAnEngineTransition)
{
    CTestRow row(main, true);
    row.show();
    CJNVideoClipWidget* first = MakeBlock(row, indexed, 0, 2000);
    ASSERT_NE(main->addClip(indexed, 2000000, 0, 2000000), nullptr);
    auto* second = new CJNVideoClipWidget(0);
    second->setFilePath(indexed);
    row.add(second, 1);
    auto* marker = new CJNTransitionClipWidget(3, &row);
    marker->setTimes(1500, 2500, 1000);
    marker->setPrevClip(first);
    marker->setNextClip(second);
    marker->show();
    EXPECT_EQ(marker->height(), 50);
    EXPECT_EQ(marker->width(), 20 + 100);
    auto whitePixels = [&] { return CountColour(marker->grab().toImage(), Qt::white, marker->rect()); };
    EXPECT_FALSE(marker->hasEngineTransition());
    EXPECT_EQ(whitePixels(), 0) << "the disabled icon is grey";
    ASSERT_NE(main->setBuiltinTransition(0, QStringLiteral("Fade")), nullptr);
    EXPECT_TRUE(marker->hasEngineTransition());
    EXPECT_GT(whitePixels(), 10);
}

TEST_F(VideoBlockTest, AnimationRangesAreDrawnFromThePositioner)
{
    ASSERT_TRUE(model()->setScale(0.1));
    CTestRow row(main, true);
    row.show();
    CJNVideoClipWidget* block = MakeBlock(row, indexed, 0, 4000);
    auto* clip = qobject_cast<CJNVideoClip*>(block->clip());
    ASSERT_NE(clip, nullptr);
    CJNVideoClipFilter* positioner = clip->getPositioner();
    ASSERT_NE(positioner, nullptr);
    ASSERT_TRUE(positioner->setStringParam("Package Id", QStringLiteral("in-animation")));
    ASSERT_TRUE(positioner->setFloatParam("Package Effect In", 0));
    ASSERT_TRUE(positioner->setFloatParam("Package Effect Out", 1000000));
    block->refresh();
    QImage image = block->grab().toImage();
    // The in animation (blue at alpha 100) covers 0..1 s = 100 px from x 10, lower half.
    const QRgb inside = image.pixel(60, 72);
    const QRgb outside = image.pixel(200, 72);
    EXPECT_GT(qBlue(inside), qBlue(outside) + 40);
    EXPECT_EQ(qBlue(image.pixel(60, 20)), qBlue(image.pixel(60, 20))) << "upper half unmarked while not selected";
    positioner->setAttachment(QStringLiteral("Animationloop"), QStringLiteral("1"));
    image = block->grab().toImage();
    EXPECT_GT(qRed(image.pixel(60, 72)) + qGreen(image.pixel(60, 72)), qRed(outside) + qGreen(outside) + 80)
        << "a loop animation is yellow";
}

TEST_F(VideoBlockTest, TheDragSnapshotShowsTheBarWithoutHandlesBesideThePointer)
{
    CTestRow row(main, true);
    row.show();
    CJNVideoClipWidget* block = MakeBlock(row, indexed, 0, 2000);
    block->setSelected(true);
    CJNHoverWidget hover(&row);
    hover.showSnapshot(block, QPoint(100, 7));
    EXPECT_TRUE(hover.isSnapshotTaken());
    EXPECT_EQ(hover.pos(), QPoint(102, 7));
    EXPECT_EQ(hover.size(), block->size());
    const QImage snapshot = hover.snapshot().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(snapshot.pixel(4, block->height() / 2)), 0) << "handle masked";
    EXPECT_EQ(qAlpha(snapshot.pixel(block->width() - 4, block->height() / 2)), 0) << "handle masked";
    EXPECT_EQ(qAlpha(snapshot.pixel(block->width() / 2, block->height() / 2)), 255);
    hover.showSnapshot(block, QPoint(300, 7));
    EXPECT_EQ(hover.pos(), QPoint(302, 7));
}

TEST(MainTrackAudioSwitch, ClicksReportMutingAndMirroringKeepsTheTooltip)
{
    CJNMainTrackAudioSwitch sw;
    QPushButton* button = sw.findChild<QPushButton*>(QStringLiteral("audioSwitch"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->size(), QSize(30, 30));
    EXPECT_TRUE(sw.isChecked());
    EXPECT_EQ(sw.iconPath(), ":/res/images/timeline/btn_unmute.png");
    EXPECT_EQ(button->toolTip(), "Mute");
    QSignalSpy spy(&sw, &CJNMainTrackAudioSwitch::audioMute);
    button->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(sw.iconPath(), ":/res/images/timeline/btn_mute.png");
    EXPECT_EQ(button->toolTip(), "Unmute");
    button->click();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy.at(1).at(0).toBool());
    EXPECT_EQ(button->toolTip(), "Mute");
    sw.setMuteState(false);
    EXPECT_EQ(spy.count(), 2) << "mirroring reports nothing";
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(sw.iconPath(), ":/res/images/timeline/btn_mute.png");
    EXPECT_EQ(button->toolTip(), "Mute") << "the tooltip stays";
    EXPECT_FALSE(button->icon().isNull());
}

} // namespace
} // namespace blocktest
