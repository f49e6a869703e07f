// The editor's own materials on every frame shape a project has (16:9, 9:16, 1:1, 4:3, 3:4, 18:9
// and 9:18): each
// package carries a document per shape, and what it promises must hold on each, checked on the
// pictures the engine makes of a timeline of that shape:
// - a slide travels the frame's own width or height: the share of the frame the clip covers
//   follows the slide's curve (so it is never all black once it has started, and it has not left
//   before its window ends), and an in-animation ends, an out-animation starts, on the plain clip;
// - a turned, zoomed or shaken loop leaves no corner or edge of the frame uncovered (black);
// - a compound caption template's text stays inside the frame (no ink on the border rows and
//   columns), also with lines much longer than its placeholders and with many lines;
// - a sticker that sits in the frame stays inside it for its whole animation;
// - a caption in a bubble stays inside the frame, its text inside the bubble with a margin.
// VANTREL_MATERIAL_FRAMES names a folder where the pictures are written for looking at.

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/res/materials/material_manifest.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRectF>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {
namespace frame_shapes {

using vantrel::test::ListMaterials;
using vantrel::test::SMaterial;

constexpr int64_t kMs = 1000;
constexpr int64_t kClipLength = 3000 * kMs;
// A pixel whose every channel is below this is the black the frame shows where no clip covers it
// (the clips' own colours are far from it).
constexpr int kBlackBelow = 40;

struct SShape
{
    int width;
    int height;
    const char* name;
};

const SShape kShapes[] = {{640, 360, "16x9"}, {360, 640, "9x16"}, {480, 480, "1x1"}, {480, 360, "4x3"},
                          {360, 480, "3x4"},  {720, 360, "18x9"}, {360, 720, "9x18"}};

int ChannelDistance(QRgb a, QRgb b)
{
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

bool IsBlack(QRgb p)
{
    return qRed(p) < kBlackBelow && qGreen(p) < kBlackBelow && qBlue(p) < kBlackBelow;
}

int64_t CountBlack(const QImage& image)
{
    int64_t n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += IsBlack(image.pixel(x, y));
    return n;
}

// The share of the frame the clip covers: what is not black.
double CoveredShare(const QImage& image)
{
    return 1.0 - double(CountBlack(image)) / (double(image.width()) * image.height());
}

double ShareChanged(const QImage& a, const QImage& b, int tolerance = 24)
{
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    int64_t changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            changed += ChannelDistance(a.pixel(x, y), b.pixel(x, y)) > tolerance;
    return double(changed) / (double(a.width()) * a.height());
}

// The bounding box of the pixels that differ from the plain picture (the ink a caption lays down).
QRect InkBox(const QImage& withInk, const QImage& plain, int tolerance = 24)
{
    int left = withInk.width(), right = -1, top = withInk.height(), bottom = -1;
    for (int y = 0; y < withInk.height(); ++y)
        for (int x = 0; x < withInk.width(); ++x)
            if (ChannelDistance(withInk.pixel(x, y), plain.pixel(x, y)) > tolerance) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Whether the ink lies off the frame's two outermost rows and columns on every side (a picture cut
// by the frame's edge reaches them).
bool InsideFrame(const QRect& ink, const QSize& frame)
{
    return ink.left() >= 2 && ink.top() >= 2 && ink.right() <= frame.width() - 3 && ink.bottom() <= frame.height() - 3;
}

std::string Describe(const QRect& r)
{
    return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

double OutCubic(double u)
{
    return 1.0 - std::pow(1.0 - u, 3);
}

double InCubic(double u)
{
    return u * u * u;
}

class MaterialFrameShapesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvSetStreamingComponentFactory(nullptr);
        m_context = CNvStreamingContext::Init(nullptr, 0);
        ASSERT_NE(m_context, nullptr);
    }

    void TearDown() override
    {
        if (m_context)
            CNvStreamingContext::Close();
    }

    // A clip of the shape: an orange picture under a blue grid (neither colour near black), so that
    // a moved, turned or zoomed clip shows in its pixels; or a plain grey one under captions.
    static QString ShapeClip(const SShape& shape, bool grid)
    {
        const QString source =
            grid ? QStringLiteral("color=c=0xd08020:size=%1x%2:rate=25,drawgrid=w=iw/8:h=ih/8:t=3:c=0x2060c0")
                 : QStringLiteral("color=c=0x4a5560:size=%1x%2:rate=25");
        return vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i",
                                                    source.arg(shape.width).arg(shape.height), "-t", "3",
                                                    "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                   QStringLiteral("frame_shape_%1_%2x%3_3s.mp4")
                                                       .arg(QLatin1String(grid ? "grid" : "grey"))
                                                       .arg(shape.width)
                                                       .arg(shape.height));
    }

    struct STimeline
    {
        CNvProjTimeline* timeline = nullptr;
        CNvProjVideoTrack* track = nullptr;
        CNvProjClip* clip = nullptr;
    };

    bool MakeTimeline(const SShape& shape, const QString& media, STimeline* out)
    {
        if (!m_context->CreateTimeline(SNvVideoResolution{shape.width, shape.height, 1, 1, 1, 1, 0},
                                       SNvRational{25, 1}, SNvAudioResolution{48000, 0, 2}, &out->timeline,
                                       0))
            return false;
        out->timeline->AppendVideoTrack(&out->track);
        return out->track && out->track->AppendClipTrimmed(media, 0, kClipLength, &out->clip) == 0 &&
               out->clip;
    }

    void DropTimeline(STimeline* t)
    {
        if (t->clip)
            t->clip->Release();
        if (t->track)
            t->track->Release();
        if (t->timeline) {
            m_context->RemoveTimeline(t->timeline);
            t->timeline->Release();
        }
        *t = STimeline();
    }

    // The picture as shown and exported: what is left transparent shows black.
    QImage Grab(CNvProjTimeline* timeline, int64_t time)
    {
        const QImage grabbed = m_context->GrabImageFromTimeline(timeline, time, 1, 1, 0);
        QImage shown(grabbed.size(), QImage::Format_RGB32);
        shown.fill(Qt::black);
        QPainter painter(&shown);
        painter.drawImage(0, 0, grabbed);
        return shown;
    }

    // Grabs with only the engine's error lines let through; returns what it wrote.
    QByteArray GrabQuietly(CNvProjTimeline* timeline, const std::vector<int64_t>& times,
                           std::vector<QImage>* frames)
    {
        const int32_t level = NvLogLevel();
        NvSetLogLevel(1);
        vantrel::test::CapturedStderr err;
        for (int64_t t : times)
            frames->push_back(Grab(timeline, t));
        const QByteArray text = err.Take();
        NvSetLogLevel(level);
        return text;
    }

    QString Install(const SMaterial& p)
    {
        CNvString id;
        const int32_t result =
            m_context->GetAssetPackageManager()->InstallAssetPackage(p.file, p.assetType, true, &id);
        EXPECT_TRUE(result == 0 || result == 2) << p.id.toStdString() << " install result " << result;
        return (result == 0 || result == 2) ? QString(id) : QString();
    }

    static void SaveForLooking(const QString& name, const SShape& shape, const std::vector<QImage>& frames)
    {
        const QByteArray folder = qgetenv("VANTREL_MATERIAL_FRAMES");
        if (folder.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i].save(QStringLiteral("%1/%2-%3-%4.png")
                               .arg(QString::fromLocal8Bit(folder), name, QLatin1String(shape.name))
                               .arg(i));
    }

    CNvStreamingContext* m_context = nullptr;
};

// What a clip animation promises at times u (shares of its window): the share of the frame the
// clip covers, or none to check; and whether every sampled frame must be fully covered.
struct SAnimationCase
{
    const char* id;
    double (*covered)(double u); // null: not checked
    bool fullyCoveredThroughout;
};

double SlideInCovered(double u)
{
    return OutCubic(u);
}

double SlideOutCovered(double u)
{
    return 1.0 - InCubic(u);
}

const SAnimationCase kAnimationCases[] = {
    {"anim-slide-in-left", SlideInCovered, false},
    {"anim-slide-in-up", SlideInCovered, false},
    {"anim-slide-out-right", SlideOutCovered, false},
    {"anim-swing", nullptr, true},
    {"anim-shake", nullptr, true},
    {"anim-pulse", nullptr, true},
};

// Every clip animation on every frame shape: an in-animation (laid over the clip's first two
// seconds) ends on the plain clip and an out-animation (over its last two) starts on it; a slide's
// clip covers the share of the frame its curve gives over the frame's own width or height; the
// loops that turn, shake or zoom the clip leave no black anywhere in the frame, at Swing's peaks too.
TEST_F(MaterialFrameShapesTest, ClipAnimationsKeepTheirPromiseOnEveryFrameShape)
{
    const std::vector<SMaterial> animations = ListMaterials({QStringLiteral("animations")});
    ASSERT_GE(animations.size(), 12u);
    for (const SShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const QString media = ShapeClip(shape, true);
        ASSERT_FALSE(media.isEmpty());
        STimeline t;
        ASSERT_TRUE(MakeTimeline(shape, media, &t));
        auto* clip = dynamic_cast<CNvProjVideoClip*>(t.clip);
        ASSERT_NE(clip, nullptr);
        clip->EnablePositioner(true);
        ASSERT_NE(clip->GetPositionerFx(), nullptr);
        CNvAppFxInstance* placement = clip->GetPositionerFx()->GetInstance();
        ASSERT_NE(placement, nullptr);
        const QImage plainStart = Grab(t.timeline, 1000 * kMs);
        const QImage plainEnd = Grab(t.timeline, 1960 * kMs);
        ASSERT_EQ(plainStart.size(), QSize(shape.width, shape.height));
        ASSERT_EQ(CountBlack(plainStart), 0) << "the clip itself shows black";
        for (const SMaterial& p : animations) {
            SCOPED_TRACE(p.id.toStdString());
            const bool in = p.category == QLatin1String("In");
            const bool out = p.category == QLatin1String("Out");
            const SAnimationCase* expected = nullptr;
            for (const SAnimationCase& c : kAnimationCases)
                if (p.id == QLatin1String(c.id))
                    expected = &c;
            if (!in && !out && !expected)
                continue;
            const QString id = Install(p);
            ASSERT_FALSE(id.isEmpty());
            const int64_t from = out ? 1000 * kMs : 0;
            const int64_t length = (in || out) ? 2000 * kMs : kClipLength;
            const char* slot = out ? "Package2 Id" : "Package Id";
            const QByteArray window = out ? "Package2 Effect" : "Package Effect";
            ASSERT_TRUE(placement->SetParamFloat(window + " In", double(from)));
            ASSERT_TRUE(placement->SetParamFloat(window + " Out", double(from + length)));
            ASSERT_TRUE(placement->SetParamString(slot, id));

            // Times on frame boundaries: shares 0.1 ... 0.9 of an in or out window; for a loop,
            // every 40 ms of its first second and a half (Swing's peaks at 250, 750 and 1250 ms
            // among them).
            std::vector<double> shares;
            std::vector<int64_t> times;
            if (in || out) {
                shares = {0.1, 0.3, 0.5, 0.7, 0.9};
                for (double u : shares)
                    times.push_back(from + int64_t(std::llround(u * double(length))));
            } else {
                for (int64_t ms = 0; ms < 1500; ms += 40)
                    times.push_back(ms * kMs);
            }
            std::vector<QImage> frames;
            const QByteArray errors = GrabQuietly(t.timeline, times, &frames);
            SaveForLooking(p.id, shape, frames);
            EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
            if (in)
                EXPECT_LT(ShareChanged(Grab(t.timeline, from + length - 40 * kMs), plainEnd), 0.01)
                    << "the in-animation does not end on the plain clip";
            if (out)
                EXPECT_LT(ShareChanged(Grab(t.timeline, from), plainStart), 0.01)
                    << "the out-animation does not start on the plain clip";
            if (expected && expected->covered) {
                for (size_t i = 0; i < shares.size(); ++i)
                    EXPECT_NEAR(CoveredShare(frames[i]), expected->covered(shares[i]), 0.06)
                        << "at " << shares[i] << " of the window the clip covers another share of the frame";
            }
            if (expected && expected->fullyCoveredThroughout) {
                for (size_t i = 0; i < frames.size(); ++i)
                    EXPECT_EQ(CountBlack(frames[i]), 0)
                        << "black in the frame at " << times[i] / kMs << " ms";
            }
            ASSERT_TRUE(placement->SetParamString(slot, QString()));
            ASSERT_TRUE(placement->SetParamFloat(window + " In", 0));
            ASSERT_TRUE(placement->SetParamFloat(window + " Out", 0));
        }
        DropTimeline(&t);
    }
}

// The box of a compound caption's item (index -1: the whole template) in the picture's pixels.
QRectF ItemBox(const CNvProjTrackCompoundCaption* compound, int32_t index, const SShape& shape)
{
    CNvVector<QPointF> quad;
    if (!compound->GetLayout() || !compound->GetLayout()->GetBoundingVertices(index, 0, nullptr, &quad) ||
        quad.size() != 4)
        return QRectF();
    // Timeline pixels about the centre, y up.
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (const QPointF& corner : quad) {
        left = std::min(left, shape.width / 2.0 + corner.x());
        right = std::max(right, shape.width / 2.0 + corner.x());
        top = std::min(top, shape.height / 2.0 - corner.y());
        bottom = std::max(bottom, shape.height / 2.0 - corner.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Every compound caption template on every frame shape, with its placeholders and with a line
// longer than them in each item: the ink it lays down is there and stays off the frame's border rows and
// columns (a line cut by the frame's edge would reach them).
TEST_F(MaterialFrameShapesTest, CompoundCaptionTextStaysInsideEveryFrameShape)
{
    const std::vector<SMaterial> templates =
        ListMaterials({QStringLiteral("captions")}, QStringLiteral("compound-caption"));
    ASSERT_GE(templates.size(), 4u);
    // Longer than every placeholder, and wider than a narrow frame at the template's size: it
    // breaks into lines.
    const QString longLine = QStringLiteral("Our holiday by the sea in June");
    for (const SShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const QString media = ShapeClip(shape, false);
        ASSERT_FALSE(media.isEmpty());
        STimeline t;
        ASSERT_TRUE(MakeTimeline(shape, media, &t));
        const QImage plain = Grab(t.timeline, 1000 * kMs);
        for (const SMaterial& p : templates) {
            SCOPED_TRACE(p.id.toStdString());
            const QString id = Install(p);
            ASSERT_FALSE(id.isEmpty());
            CNvProjTrackCompoundCaption* compound = nullptr;
            ASSERT_TRUE(t.track->AddCompoundCaption(0, kClipLength, id, &compound));
            ASSERT_NE(compound, nullptr);
            std::vector<QImage> frames;
            QByteArray errors = GrabQuietly(t.timeline, {1000 * kMs}, &frames);
            for (int32_t i = 0; i < compound->GetCaptionCount(); ++i)
                ASSERT_TRUE(compound->SetText(i, longLine));
            errors += GrabQuietly(t.timeline, {1000 * kMs}, &frames);
            SaveForLooking(p.id, shape, frames);
            EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
            // Where the editor draws the template's frame for the user to grab: it must lie round the
            // text as drawn.
            const QRectF frame = ItemBox(compound, -1, shape);
            ASSERT_FALSE(frame.isNull());
            for (size_t i = 0; i < frames.size(); ++i) {
                SCOPED_TRACE(i == 0 ? "placeholders" : "long lines");
                const QRect ink = InkBox(frames[i], plain);
                if (i == 1) {
                    // Outlines and boxes reach a little past the text.
                    const QRectF room = frame.adjusted(-8, -8, 8, 8);
                    EXPECT_TRUE(room.contains(QRectF(ink)))
                        << "the frame " << frame.left() << "," << frame.top() << " " << frame.width() << "x"
                        << frame.height() << " does not hold the ink " << ink.left() << "," << ink.top()
                        << " " << ink.width() << "x" << ink.height();
                }
                ASSERT_FALSE(ink.isNull()) << "no text shows";
                EXPECT_GE(ink.left(), 2);
                EXPECT_GE(ink.top(), 2);
                EXPECT_LE(ink.right(), shape.width - 3);
                EXPECT_LE(ink.bottom(), shape.height - 3);
            }
            t.track->RemoveCompoundCaption(compound);
            compound->Release();
        }
        DropTimeline(&t);
    }
}

// Every compound caption template with each of its texts typed as one, four and eight lines, on a
// wide, a tall and a square frame: what it draws stays off the frame's border rows and columns
// (an upper item grows upwards and a lower one downwards, so many lines reach the frame's edge
// unless the template is fitted in), and its items do not run into each other.
TEST_F(MaterialFrameShapesTest, CompoundCaptionsOfManyLinesStayInsideTheFrame)
{
    const std::vector<SMaterial> templates =
        ListMaterials({QStringLiteral("captions")}, QStringLiteral("compound-caption"));
    ASSERT_GE(templates.size(), 4u);
    const SShape shapes[] = {kShapes[0], kShapes[1], kShapes[2]}; // 16:9, 9:16, 1:1
    for (const SShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QString media = ShapeClip(shape, false);
        ASSERT_FALSE(media.isEmpty());
        STimeline t;
        ASSERT_TRUE(MakeTimeline(shape, media, &t));
        const QImage plain = Grab(t.timeline, 1000 * kMs);
        for (const SMaterial& p : templates) {
            SCOPED_TRACE(p.id.toStdString());
            const QString id = Install(p);
            ASSERT_FALSE(id.isEmpty());
            CNvProjTrackCompoundCaption* compound = nullptr;
            ASSERT_TRUE(t.track->AddCompoundCaption(0, kClipLength, id, &compound));
            ASSERT_NE(compound, nullptr);
            ASSERT_GE(compound->GetCaptionCount(), 2);
            for (int lines : {1, 4, 8}) {
                SCOPED_TRACE(std::to_string(lines) + " lines");
                QStringList text;
                for (int k = 1; k <= lines; ++k)
                    text << QStringLiteral("Line %1").arg(k);
                for (int32_t i = 0; i < compound->GetCaptionCount(); ++i)
                    ASSERT_TRUE(compound->SetText(i, text.join(QLatin1Char('\n'))));
                std::vector<QImage> frames;
                const QByteArray errors = GrabQuietly(t.timeline, {1000 * kMs}, &frames);
                SaveForLooking(p.id + QStringLiteral("-%1-lines").arg(lines), shape, frames);
                EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
                const QRect ink = InkBox(frames[0], plain);
                ASSERT_FALSE(ink.isNull()) << "no text shows";
                EXPECT_TRUE(InsideFrame(ink, plain.size()))
                    << "the template's " << Describe(ink) << " leaves the frame";
                // The frame the editor draws for the user to grab lies round the text as drawn.
                const QRectF frame = ItemBox(compound, -1, shape);
                EXPECT_TRUE(frame.adjusted(-8, -8, 8, 8).contains(QRectF(ink)))
                    << "the template's frame does not hold its ink " << Describe(ink);
                for (int32_t i = 0; i + 1 < compound->GetCaptionCount(); ++i) {
                    const QRectF a = ItemBox(compound, i, shape);
                    for (int32_t j = i + 1; j < compound->GetCaptionCount(); ++j) {
                        const QRectF both = a.intersected(ItemBox(compound, j, shape));
                        EXPECT_TRUE(both.width() <= 1 || both.height() <= 1)
                            << "items " << i << " and " << j << " run into each other";
                    }
                }
            }
            t.track->RemoveCompoundCaption(compound);
            compound->Release();
        }
        DropTimeline(&t);
    }
}

// The stickers that fill the whole frame with a field of particles: they run off every edge on
// purpose.
const char* const kFieldStickers[] = {"confetti", "snow", "rain", "bubbles"};

// Every sticker that sits in the frame, on every frame shape, placed as it comes: over its whole
// animation (every 80 ms of its two-second period) what it draws stays off the frame's border.
TEST_F(MaterialFrameShapesTest, StickersStayInsideEveryFrameShapeThroughTheirAnimation)
{
    std::vector<SMaterial> stickers;
    for (const SMaterial& p : ListMaterials({QStringLiteral("stickers")}, QStringLiteral("sticker")))
        if (std::none_of(std::begin(kFieldStickers), std::end(kFieldStickers),
                         [&p](const char* id) { return p.id == QLatin1String(id); }))
            stickers.push_back(p);
    ASSERT_GE(stickers.size(), 10u);
    std::vector<int64_t> times;
    for (int64_t ms = 0; ms < 2000; ms += 80)
        times.push_back(ms * kMs);
    for (const SShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const QString media = ShapeClip(shape, false);
        ASSERT_FALSE(media.isEmpty());
        STimeline t;
        ASSERT_TRUE(MakeTimeline(shape, media, &t));
        const QImage plain = Grab(t.timeline, 1000 * kMs);
        for (const SMaterial& p : stickers) {
            SCOPED_TRACE(p.id.toStdString());
            const QString id = Install(p);
            ASSERT_FALSE(id.isEmpty());
            CNvProjTrackAnimatedSticker* sticker = nullptr;
            ASSERT_TRUE(t.track->AddAnimatedSticker(0, kClipLength, id, false, false, QString(), &sticker));
            ASSERT_NE(sticker, nullptr);
            std::vector<QImage> frames;
            const QByteArray errors = GrabQuietly(t.timeline, times, &frames);
            SaveForLooking(p.id, shape, frames);
            EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
            QRect all;
            for (size_t i = 0; i < frames.size(); ++i) {
                const QRect ink = InkBox(frames[i], plain);
                EXPECT_TRUE(InsideFrame(ink, plain.size()))
                    << "at " << times[i] / kMs << " ms the sticker's " << Describe(ink) << " leaves the frame";
                all |= ink;
            }
            EXPECT_FALSE(all.isNull()) << "the sticker does not show";
            t.track->RemoveAnimatedSticker(sticker);
            sticker->Release();
        }
        DropTimeline(&t);
    }
}

// Every bubble on every frame shape round its own name and round a line that breaks into lines in
// a narrow frame: the bubble stays off the frame's border, and the bubble lies round the text with a margin
// (just outside each corner of the text's bounds the picture shows the bubble, not the clip).
TEST_F(MaterialFrameShapesTest, BubblesHoldTheirTextInsideEveryFrameShape)
{
    const std::vector<SMaterial> bubbles =
        ListMaterials({QStringLiteral("captions")}, QStringLiteral("bubble"));
    ASSERT_GE(bubbles.size(), 6u);
    constexpr int kMargin = 3; // pixels past the text's corner, diagonally outwards
    for (const SShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const QString media = ShapeClip(shape, false);
        ASSERT_FALSE(media.isEmpty());
        STimeline t;
        ASSERT_TRUE(MakeTimeline(shape, media, &t));
        const QImage plain = Grab(t.timeline, 1000 * kMs);
        for (const SMaterial& p : bubbles) {
            SCOPED_TRACE(p.id.toStdString());
            const QString id = Install(p);
            ASSERT_FALSE(id.isEmpty());
            for (const QString& text : {QStringLiteral("Thought Bubble"), QStringLiteral("See you at the beach")}) {
                SCOPED_TRACE(text.toStdString());
                CNvProjTrackCaption* caption = nullptr;
                ASSERT_TRUE(t.track->AddModularCaption(text, 0, kClipLength, &caption));
                ASSERT_NE(caption, nullptr);
                ASSERT_TRUE(caption->GetCaption()->ApplyCaptionContext(id));
                std::vector<QImage> frames;
                const QByteArray errors = GrabQuietly(t.timeline, {1000 * kMs}, &frames);
                SaveForLooking(p.id + (text.startsWith(QLatin1String("See")) ? "-longer" : ""), shape, frames);
                EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
                const QRect ink = InkBox(frames[0], plain);
                ASSERT_FALSE(ink.isNull()) << "no bubble shows";
                EXPECT_TRUE(InsideFrame(ink, plain.size())) << "the bubble's " << Describe(ink) << " leaves the frame";
                // Timeline pixels about the centre, y up, to the picture's.
                const CNvRectF r = caption->GetCaption()->GetTextBoundingRect();
                const QRectF box(QPointF(shape.width / 2.0 + r.left, shape.height / 2.0 - r.top),
                                 QPointF(shape.width / 2.0 + r.right, shape.height / 2.0 - r.bottom));
                ASSERT_GT(box.width(), 10) << "the text has no bounds";
                const QPoint corners[4] = {
                    QPoint(int(std::floor(box.left())) - kMargin, int(std::floor(box.top())) - kMargin),
                    QPoint(int(std::ceil(box.right())) + kMargin, int(std::floor(box.top())) - kMargin),
                    QPoint(int(std::floor(box.left())) - kMargin, int(std::ceil(box.bottom())) + kMargin),
                    QPoint(int(std::ceil(box.right())) + kMargin, int(std::ceil(box.bottom())) + kMargin)};
                for (const QPoint& c : corners) {
                    ASSERT_TRUE(QRect(QPoint(0, 0), plain.size()).contains(c)) << c.x() << "," << c.y();
                    EXPECT_GT(ChannelDistance(frames[0].pixel(c), plain.pixel(c)), 24)
                        << "the bubble does not cover " << c.x() << "," << c.y() << " beside the text's corner";
                }
                t.track->RemoveCaption(caption);
                caption->Release();
            }
        }
        DropTimeline(&t);
    }
}

} // namespace frame_shapes
} // namespace
