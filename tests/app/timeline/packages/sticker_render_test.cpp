// Stickers and compound captions from test-made packages installed by the engine's own package
// manager, as the user sees them: an in-animation chosen on the sticker page fades the sticker in
// over its frames, and an export decoded back by FFmpeg shows a sticker and a compound caption inside
// the quads their wrappers report and carries the sticker's sound while the sticker lasts.

#include "tests/app/persistence/main_timeline_fixture.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/sticker_packages.h"
#include "tests/support/test_environment.h"
#include "tests/support/tone_analysis.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/panels/jn_sticker_edit_panel.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/web/jn_effect_info.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QPolygonF>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QtTest/QTest>

#include <cmath>
#include <iterator>
#include <vector>

using namespace vantrel::test;

namespace {

template <typename Condition> bool PumpUntil(Condition condition, int timeoutMs)
{
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    while (!condition()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

int ChannelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// A quad in timeline coordinates (origin at the picture's centre, y up) on a picture of the given
// size showing a `timelineWidth` wide timeline.
QPolygonF QuadOnPicture(const QVector<QPointF>& quad, const QSize& picture, int timelineWidth)
{
    const double scale = double(picture.width()) / timelineWidth;
    QPolygonF shown;
    for (const QPointF& p : quad)
        shown << QPointF(picture.width() / 2.0 + p.x() * scale, picture.height() / 2.0 - p.y() * scale);
    return shown;
}

// The quad shrunk towards its centre, away from its edges' blending.
QPolygonF Shrunk(const QPolygonF& quad, double factor)
{
    const QPointF centre = (quad[0] + quad[2]) / 2.0;
    QPolygonF inner;
    for (const QPointF& p : quad)
        inner << centre + (p - centre) * factor;
    return inner;
}

class CExportRecorder : public CNvDummyStreamingContextCallback
{
public:
    void OnCompileFinished(CNvProjTimeline*, bool, int32_t result, const CNvString&, int32_t) override
    {
        results.push_back(result);
    }
    std::vector<int32_t> results;
};

class StickerRenderTest : public undotest::MainTimelineTest
{
public:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        undotest::MainTimelineTest::SetUp();
        if (HasFatalFailure())
            return;
        files = MakeTempDir(QStringLiteral("sticker-packages"));
    }

    // A plain dark grey clip of that many seconds on the main track: what the sticker and the
    // captions change stands out from it.
    bool AddGreyClip(int seconds)
    {
        const QString grey = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x404040:s=320x240:r=25", "-t",
                                                   QString::number(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                  QStringLiteral("sticker_grey_%1s.mp4").arg(seconds));
        return !grey.isEmpty() && main->appendClipWithTrim(grey, 0, seconds * kSecond) != nullptr;
    }

    QImage Grab(int64_t time)
    {
        return undotest::Manager().grabImageFromTimeline(timeline, time, 1, 1, 0).convertToFormat(QImage::Format_RGB32);
    }

    QString files;
};

// How strongly the sticker shows: the summed change over the inner part of its quad, against the
// same frame without it.
int64_t Strength(const QImage& frame, const QImage& plain, const QPolygonF& inner)
{
    int64_t sum = 0;
    const QRect box = inner.boundingRect().toAlignedRect().intersected(frame.rect());
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (inner.containsPoint(QPointF(x + 0.5, y + 0.5), Qt::OddEvenFill))
                sum += ChannelDifference(frame.pixel(x, y), plain.pixel(x, y));
    return sum;
}

} // namespace

// The in-animation is chosen on the sticker page as the user does it: the Animation tab, the In
// kind, a click on the material's tile (the list showing the test-made package file as a downloaded
// material), then a 1 s duration on the page's slider. Over that second the sticker's opacity rises
// from nothing to full, and after it the sticker shows fully.
TEST_F(StickerRenderTest, InAnimationChosenOnThePageFadesTheStickerIn)
{
    ASSERT_TRUE(AddGreyClip(4));
    const QString stickerPackage = WriteStickerPackage(files, Qt::blue);
    const QString animationPackage = WriteStickerInAnimationPackage(files);
    ASSERT_FALSE(stickerPackage.isEmpty() || animationPackage.isEmpty());
    const int64_t times[] = {100000, 400000, 700000, 1500000};
    std::vector<QImage> plain;
    for (int64_t t : times) {
        plain.push_back(Grab(t));
        ASSERT_FALSE(plain.back().isNull());
    }
    const QString stickerId = undotest::Manager().installAssetPackage(stickerPackage, kStickerPackageType);
    ASSERT_FALSE(stickerId.isEmpty());
    CJNTrackSticker* sticker = main->addAnimatedSticker(0, 2 * kSecond, stickerId, false, QString(), false);
    ASSERT_NE(sticker, nullptr);
    undotest::Manager().saveCurrentOperation(QStringLiteral("sticker added"));

    QWidget window;
    window.resize(300, 400);
    auto* page = new CJNStickerEditPanel(&window);
    page->resize(300, 400);
    window.show();
    page->setSticker(sticker);
    ASSERT_TRUE(page->isBuilt());
    // The Animation tab (hidden in this build's page, so clicked as its button group sees it), then In.
    page->animationTabButton()->click();
    auto* in = page->findChild<QPushButton*>(QStringLiteral("btnAnimation_In"));
    ASSERT_NE(in, nullptr);
    QTest::mouseClick(in, Qt::LeftButton);
    CJNEffectListWidget* list = page->inAnimationList();
    ASSERT_NE(list, nullptr);
    SJNEffectInfo material;
    material.id = QStringLiteral("fade-in");
    material.displayNameZhCn = QStringLiteral("Fade in");
    material.bagPath = animationPackage;
    material.coverPath = QDir(files).filePath(QStringLiteral("cover.png"));
    QImage cover(8, 8, QImage::Format_RGB32);
    cover.fill(Qt::gray);
    ASSERT_TRUE(cover.save(material.coverPath));
    ASSERT_TRUE(list->loadPage(1, {material}));
    CJNIconItem* tile = list->tileById(material.id);
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(tile->isDownloaded());
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_FALSE(sticker->getInAnimationId().isEmpty()) << "the page applied the chosen in-animation";
    auto* duration = page->findChild<CJNDoubleSlider*>(QStringLiteral("slider_animationTime"));
    ASSERT_NE(duration, nullptr);
    duration->setValue(1.0);
    ASSERT_EQ(sticker->getInAnimationDuration(), 1000);

    QVector<QPointF> vertices;
    sticker->getBoundingVertices(vertices);
    ASSERT_EQ(vertices.size(), 4);
    std::vector<int64_t> strength;
    for (size_t i = 0; i < std::size(times); ++i) {
        const QImage frame = Grab(times[i]);
        ASSERT_EQ(frame.size(), plain[i].size());
        const QPolygonF inner = Shrunk(QuadOnPicture(vertices, frame.size(), timeline->getVideoResolution().width), 0.8);
        strength.push_back(Strength(frame, plain[i], inner));
    }
    const double full = double(strength.back());
    ASSERT_GT(full, 0) << "the sticker shows after its in-animation";
    // Linear keys: about 0.1, 0.4 and 0.7 of the full strength.
    EXPECT_LT(strength[0], full * 0.25) << strength[0] << " of " << full;
    EXPECT_GT(strength[1], strength[0] + full * 0.15);
    EXPECT_GT(strength[2], strength[1] + full * 0.15);
    EXPECT_LT(strength[2], full * 0.9);
}

// A 2 s export holding a sticker with a sound of its own over [0.5 s, 1.5 s) and a compound caption
// over the same range, decoded back by FFmpeg: at 1 s the sticker's colour and both caption texts
// lie inside the quads their wrappers report, the clip untouched elsewhere; the audio stream carries
// the sticker's 440 Hz tone while the sticker lasts and is silent before and after it.
TEST_F(StickerRenderTest, ExportShowsStickerAndCompoundCaptionAndCarriesTheSound)
{
    ASSERT_TRUE(AddGreyClip(2));
    const QImage plain = Grab(kSecond);
    ASSERT_FALSE(plain.isNull());
    const QString stickerPackage = WriteStickerPackage(files, Qt::blue, audio);
    const QString captionPackage = WriteCompoundCaptionPackage(files);
    ASSERT_FALSE(stickerPackage.isEmpty() || captionPackage.isEmpty());
    const QString stickerId = undotest::Manager().installAssetPackage(stickerPackage, kStickerPackageType);
    const QString captionId = undotest::Manager().installAssetPackage(captionPackage, kCompoundCaptionPackageType);
    ASSERT_FALSE(stickerId.isEmpty() || captionId.isEmpty());
    CJNTrackSticker* sticker = main->addAnimatedSticker(kSecond / 2, kSecond, stickerId, false, QString(), false);
    ASSERT_NE(sticker, nullptr);
    ASSERT_TRUE(sticker->hasAudio());
    // Left of the caption's texts.
    sticker->setTranslation(QPointF(-400, 0));
    CJNTrackCompoundCaption* compound = main->addCompoundCaption(kSecond / 2, kSecond, captionId);
    ASSERT_NE(compound, nullptr);
    QVector<QPointF> stickerQuad, captionQuad;
    sticker->getBoundingVertices(stickerQuad);
    compound->getBoundingVertices(2, nullptr, captionQuad);
    ASSERT_EQ(stickerQuad.size(), 4);
    ASSERT_EQ(captionQuad.size(), 4);

    static CExportRecorder recorder;
    recorder.results.clear();
    INvStreamingContextCallback* previous = undotest::Manager().streamingContext()->GetCallback();
    ASSERT_EQ(undotest::Manager().setStreamingContextCallback(&recorder), 0u);
    const QString output = QDir(MakeTempDir(QStringLiteral("sticker-export"))).filePath(QStringLiteral("out.mp4"));
    const bool started = undotest::Manager().compileTimeline(timeline, 0, 2 * kSecond, output, 360, {}, 0);
    const bool finished = started && PumpUntil([] { return !recorder.results.empty(); }, 180000);
    PumpUntil([] { return undotest::Manager().getStreamingEngineState() == 0; }, 10000);
    if (previous)
        undotest::Manager().setStreamingContextCallback(previous);
    ASSERT_TRUE(finished);
    ASSERT_EQ(recorder.results.front(), 0);

    // Pictures: at 1 s both are drawn inside their quads.
    const QImage frame = DecodeFrameRgb(output, 1.0, 60000).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(frame.isNull());
    ASSERT_EQ(frame.size(), QSize(640, 360));
    const QImage before = plain.scaled(frame.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int width = timeline->getVideoResolution().width;
    const QPolygonF stickerShown = QuadOnPicture(stickerQuad, frame.size(), width);
    const QPolygonF captionShown = QuadOnPicture(captionQuad, frame.size(), width);
    ASSERT_FALSE(stickerShown.boundingRect().intersects(captionShown.boundingRect()));
    const QPolygonF stickerInner = Shrunk(stickerShown, 0.8);
    int blue = 0, blueCount = 0, yellow = 0, cyan = 0, changedOutside = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QPointF p(x + 0.5, y + 0.5);
            const QColor c(frame.pixel(x, y));
            if (stickerInner.containsPoint(p, Qt::OddEvenFill)) {
                ++blueCount;
                blue += c.blue() > 180 && c.red() < 70 && c.green() < 70;
            }
            if (captionShown.containsPoint(p, Qt::OddEvenFill)) {
                yellow += IsCaptionYellow(c);
                cyan += IsCaptionCyan(c);
            }
            if (!stickerShown.containsPoint(p, Qt::OddEvenFill) && !captionShown.containsPoint(p, Qt::OddEvenFill) &&
                ChannelDifference(frame.pixel(x, y), before.pixel(x, y)) > 60)
                ++changedOutside;
        }
    EXPECT_GT(blueCount, 100);
    EXPECT_GT(blue, blueCount * 9 / 10) << "the sticker's picture";
    EXPECT_GT(yellow, 30) << "the first item's text";
    EXPECT_GT(cyan, 30) << "the second item's text";
    // The clip's own pictures are encoded: a few block edges may differ.
    EXPECT_LT(changedOutside, frame.width() * frame.height() / 100);

    // Sound: the sticker's tone over its range, silence around it.
    const QJsonObject stream = ProbedStreamOf(ProbeStreamsAndFormat(output, 60000), "audio");
    ASSERT_FALSE(stream.isEmpty()) << "the export has an audio stream";
    const int rate = stream.value(QStringLiteral("sample_rate")).toString().toInt();
    ASSERT_GT(rate, 0);
    const std::vector<float> samples = DecodeFileFirstAudioChannel(output, 60000);
    ASSERT_GE(samples.size(), size_t(rate) * 19 / 10);
    const auto rms = [&](double from, double to) {
        double sum = 0;
        const size_t a = size_t(from * rate), b = std::min(samples.size(), size_t(to * rate));
        for (size_t i = a; i < b; ++i)
            sum += double(samples[i]) * samples[i];
        return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
    };
    EXPECT_LT(rms(0.0, 0.4), 0.002) << "before the sticker";
    EXPECT_GT(rms(0.6, 1.4), 0.05) << "while the sticker lasts";
    EXPECT_LT(rms(1.6, 1.95), 0.002) << "after the sticker";
    std::vector<double> window(4096);
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = samples[size_t(0.7 * rate) + i];
    EXPECT_NEAR(DominantFrequency(window, rate), 440.0, 5.0);
}
