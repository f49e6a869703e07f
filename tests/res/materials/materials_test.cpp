// The editor's own materials, each package of res/materials installed through the engine's package
// manager and used on a timeline the way the editor uses it: every transition between two plain
// clips, every sticker, caption style, word art, bubble, caption animation and compound caption over
// the first clip, every look and particle effect on a still test pattern, every clip animation in
// the still pattern's placement slots. Each is
// grabbed at three times of its length, where it must render without an engine error line and change
// the picture; transitions must end nearer the incoming clip than they began (and the directional
// ones show each clip on its side half-way), stickers and animations must move between two times,
// and a sticker's loop animation must repeat over the sticker's whole length.

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/res/materials/material_manifest.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int64_t kSecond = 1000000;
// The two clips' colours (what the encoder's round trip leaves of them is compared loosely).
constexpr QRgb kFirst = 0xffd08020;
constexpr QRgb kSecondClip = 0xff2060c0;

int Distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The share of the picture's pixels within `tolerance` of the colour.
double ShareNear(const QImage& image, QRgb colour, int tolerance = 24)
{
    int64_t near = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            near += Distance(image.pixel(x, y), colour) <= tolerance;
    return double(near) / (double(image.width()) * image.height());
}

// The share of pixels that differ by more than `tolerance` between two pictures of one size.
double ShareChanged(const QImage& a, const QImage& b, int tolerance = 24)
{
    int64_t changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            changed += Distance(a.pixel(x, y), b.pixel(x, y)) > tolerance;
    return double(changed) / (double(a.width()) * a.height());
}

// Mean distance of the picture's pixels to a colour.
double MeanDistance(const QImage& image, QRgb colour)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += Distance(image.pixel(x, y), colour);
    return sum / (double(image.width()) * image.height());
}

class MaterialsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        m_first = ColourClip("first", kFirst);
        m_second = ColourClip("second", kSecondClip);
        ASSERT_FALSE(m_first.isEmpty() || m_second.isEmpty());
        NvSetStreamingComponentFactory(nullptr);
        m_context = CNvStreamingContext::Init(nullptr, 0);
        ASSERT_NE(m_context, nullptr);
        m_materials = ListMaterials();
        ASSERT_FALSE(m_materials.empty()) << "no material manifest under res/materials";
    }

    void TearDown() override
    {
        if (m_context)
            CNvStreamingContext::Close();
    }

    static QString ColourClip(const char* name, QRgb colour)
    {
        const QString c = QStringLiteral("color=c=0x%1:size=%2x%3:rate=25")
                              .arg(colour & 0xffffff, 6, 16, QLatin1Char('0'))
                              .arg(kWidth)
                              .arg(kHeight);
        return RequiredMediaFixture({"-f", "lavfi", "-i", c, "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                    QStringLiteral("materials_%1_3s.mp4").arg(QLatin1String(name)));
    }

    // A timeline of the first clip (3 s) followed by the second one (3 s) on one track.
    bool MakeTimeline(CNvProjTimeline** timeline, CNvProjVideoTrack** track, CNvProjClip** first)
    {
        if (!m_context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                       SNvAudioResolution{48000, 0, 2}, timeline, 0))
            return false;
        (*timeline)->AppendVideoTrack(track);
        if (!*track)
            return false;
        CNvProjClip* second = nullptr;
        const int32_t a = (*track)->AppendClip(m_first, first);
        // The answer is the new clip's index on the track, negative on failure.
        const int32_t b = a == 0 ? (*track)->AppendClip(m_second, &second) : -1;
        if (a != 0 || b != 1) {
            ADD_FAILURE() << "appending the clips gave " << a << " and " << b << " for " << m_first.toStdString();
            return false;
        }
        if (second)
            second->Release();
        return true;
    }

    void DropTimeline(CNvProjTimeline* timeline, CNvProjVideoTrack* track, CNvProjClip* first)
    {
        if (first)
            first->Release();
        if (track)
            track->Release();
        if (timeline) {
            m_context->RemoveTimeline(timeline);
            timeline->Release();
        }
    }

    // The picture as shown and exported: what is left transparent shows black (a plain conversion
    // would undo the premultiplied alpha and show a fading clip at full strength).
    QImage Grab(CNvProjTimeline* timeline, int64_t time)
    {
        const QImage grabbed = m_context->GrabImageFromTimeline(timeline, time, 1, 1, 0);
        QImage shown(grabbed.size(), QImage::Format_RGB32);
        shown.fill(Qt::black);
        QPainter painter(&shown);
        painter.drawImage(0, 0, grabbed);
        return shown;
    }

    // Installs the package synchronously; the package id, empty on failure.
    QString Install(const SMaterial& m)
    {
        CNvString id;
        const int32_t result = m_context->GetAssetPackageManager()->InstallAssetPackage(m.file, m.assetType, true, &id);
        EXPECT_TRUE(result == 0 || result == 2) << m.id.toStdString() << " install result " << result;
        return (result == 0 || result == 2) ? QString(id) : QString();
    }

    // Grabs the times with only error lines let through, and returns what the engine wrote.
    QByteArray GrabQuietly(CNvProjTimeline* timeline, const std::vector<int64_t>& times, std::vector<QImage>* frames)
    {
        const int32_t level = NvLogLevel();
        NvSetLogLevel(1);
        CapturedStderr err;
        for (int64_t t : times)
            frames->push_back(Grab(timeline, t));
        const QByteArray text = err.Take();
        NvSetLogLevel(level);
        return text;
    }

    void SaveForLooking(const SMaterial& m, const std::vector<QImage>& frames)
    {
        const QByteArray folder = qgetenv("VANTREL_MATERIAL_FRAMES");
        if (folder.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i].save(QStringLiteral("%1/%2-%3.png").arg(QString::fromLocal8Bit(folder), m.id).arg(i));
    }

    void CheckClipAnimations(const QString& media);

    CNvStreamingContext* m_context = nullptr;
    QString m_first, m_second;
    std::vector<SMaterial> m_materials;
};

// Where the incoming clip must show, and where the outgoing one still shows, half-way through the
// transitions whose direction can be told by two points (as shares of the width and height, from the
// top left).
struct SHalfWay
{
    QPointF incoming;
    QPointF outgoing;
};
const std::map<QString, SHalfWay>& HalfWayPoints()
{
    static const std::map<QString, SHalfWay> points = {
        {"wipe-right", {{0.1, 0.5}, {0.9, 0.5}}},       {"wipe-left", {{0.9, 0.5}, {0.1, 0.5}}},
        {"wipe-up", {{0.5, 0.9}, {0.5, 0.1}}},          {"wipe-down", {{0.5, 0.1}, {0.5, 0.9}}},
        {"wipe-up-right", {{0.05, 0.95}, {0.95, 0.05}}}, {"wipe-up-left", {{0.95, 0.95}, {0.05, 0.05}}},
        {"wipe-down-right", {{0.05, 0.05}, {0.95, 0.95}}}, {"wipe-down-left", {{0.95, 0.05}, {0.05, 0.95}}},
        {"iris-circle", {{0.5, 0.5}, {0.02, 0.03}}},    {"iris-diamond", {{0.5, 0.5}, {0.02, 0.03}}},
        {"push-left", {{0.9, 0.5}, {0.1, 0.5}}},        {"push-down", {{0.5, 0.1}, {0.5, 0.9}}},
        {"slide-right", {{0.1, 0.5}, {0.9, 0.5}}},      {"slide-left", {{0.9, 0.5}, {0.1, 0.5}}},
        {"slide-up", {{0.5, 0.9}, {0.5, 0.1}}},         {"slide-down", {{0.5, 0.1}, {0.5, 0.9}}},
    };
    return points;
}

QRgb PixelAt(const QImage& image, const QPointF& share)
{
    return image.pixel(std::min(image.width() - 1, int(share.x() * image.width())),
                       std::min(image.height() - 1, int(share.y() * image.height())));
}

} // namespace

TEST_F(MaterialsTest, EveryTransitionInstallsAndTakesThePictureFromTheFirstClipToTheSecond)
{
    int tried = 0;
    for (const SMaterial& m : m_materials) {
        if (m.kind != QLatin1String("transition"))
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++tried;
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        CNvProjTimeline* timeline = nullptr;
        CNvProjVideoTrack* track = nullptr;
        CNvProjClip* first = nullptr;
        ASSERT_TRUE(MakeTimeline(&timeline, &track, &first));
        CNvProjVideoTransition* transition = nullptr;
        ASSERT_TRUE(track->SetPackagedTransition(0, id, &transition));
        ASSERT_NE(transition, nullptr);
        const int64_t length = transition->GetDuration();
        transition->Release();
        ASSERT_GT(length, 0);
        // The transition is centred on the cut at 3 s: a tenth, the half and nine tenths of it.
        const int64_t start = 3 * kSecond - length / 2;
        std::vector<QImage> frames;
        const QByteArray errors =
            GrabQuietly(timeline, {start + length / 10, start + length / 2, start + length * 9 / 10}, &frames);
        SaveForLooking(m, frames);
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        for (const QImage& f : frames)
            ASSERT_FALSE(f.isNull());
        const QImage& half = frames[1];
        EXPECT_LT(ShareNear(half, kFirst), 0.97) << "half-way still the first clip alone";
        EXPECT_LT(ShareNear(half, kSecondClip), 0.97) << "half-way already the second clip alone";
        EXPECT_LT(MeanDistance(frames[2], kSecondClip), MeanDistance(frames[0], kSecondClip))
            << "the end is not nearer the second clip than the beginning";
        const auto points = HalfWayPoints().find(m.id);
        if (points != HalfWayPoints().end()) {
            EXPECT_LE(Distance(PixelAt(half, points->second.incoming), kSecondClip), 24) << "incoming side";
            EXPECT_LE(Distance(PixelAt(half, points->second.outgoing), kFirst), 24) << "outgoing side";
        }
        DropTimeline(timeline, track, first);
    }
    EXPECT_GE(tried, 20);
}

TEST_F(MaterialsTest, EveryStickerInstallsShowsOverTheClipAndMoves)
{
    CNvProjTimeline* timeline = nullptr;
    CNvProjVideoTrack* track = nullptr;
    CNvProjClip* first = nullptr;
    ASSERT_TRUE(MakeTimeline(&timeline, &track, &first));
    const std::vector<int64_t> times = {400000, 1200000, 2000000};
    std::vector<QImage> plain;
    for (int64_t t : times)
        plain.push_back(Grab(timeline, t));
    int tried = 0;
    for (const SMaterial& m : m_materials) {
        if (m.kind != QLatin1String("sticker"))
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++tried;
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        CNvProjTrackAnimatedSticker* sticker = nullptr;
        ASSERT_TRUE(track->AddAnimatedSticker(0, 3 * kSecond, id, false, false, QString(), &sticker));
        ASSERT_NE(sticker, nullptr);
        std::vector<QImage> frames;
        const QByteArray errors = GrabQuietly(timeline, times, &frames);
        SaveForLooking(m, frames);
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].size(), plain[i].size());
            EXPECT_GT(ShareChanged(frames[i], plain[i]), 0.002) << "the sticker does not show at time " << i;
        }
        EXPECT_GT(ShareChanged(frames[0], frames[2]), 0.002) << "the sticker does not move";
        track->RemoveAnimatedSticker(sticker);
        EXPECT_TRUE(sticker->IsDetached());
        sticker->Release();
    }
    EXPECT_GE(tried, 16);
    DropTimeline(timeline, track, first);
}

// Every clip animation laid in the placement slots of a 3 s clip of `media`, as the clip panel
// lays it, at three times of its window.
void MaterialsTest::CheckClipAnimations(const QString& media)
{
    CNvProjTimeline* timeline = nullptr;
    ASSERT_TRUE(m_context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                          SNvAudioResolution{48000, 0, 2}, &timeline, 0));
    CNvProjVideoTrack* track = nullptr;
    timeline->AppendVideoTrack(&track);
    ASSERT_NE(track, nullptr);
    CNvProjClip* added = nullptr;
    ASSERT_EQ(track->AppendClipTrimmed(media, 0, 3 * kSecond, &added), 0);
    auto* clip = dynamic_cast<CNvProjVideoClip*>(added);
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->GetOutPoint() - clip->GetInPoint(), 3 * kSecond);
    // The clip panel lays an animation in the clip placement's package slots: in and loop
    // animations in the first, out animations in the second, each over a window of the clip.
    clip->EnablePositioner(true);
    ASSERT_NE(clip->GetPositionerFx(), nullptr);
    CNvAppFxInstance* placement = clip->GetPositionerFx()->GetInstance();
    ASSERT_NE(placement, nullptr);
    const std::vector<int64_t> allTimes = {200000, 450000, 700000, 1000000, 1200000, 1800000,
                                           2000000, 2500000, 2800000};
    std::map<int64_t, QImage> plain;
    for (int64_t t : allTimes)
        plain[t] = Grab(timeline, t);
    int tried = 0;
    for (const SMaterial& m : m_materials) {
        if (m.kind != QLatin1String("clip-animation"))
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++tried;
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        // In animations take the clip's first two seconds, out animations its last two, loops all of
        // it. Two seconds are twice a document's length: an in or out animation stretches over
        // them, so half-way it is still under way.
        const bool out = m.category == QLatin1String("Out");
        const bool in = m.category == QLatin1String("In");
        const int64_t from = out ? kSecond : 0;
        const int64_t length = (in || out) ? 2 * kSecond : 3 * kSecond;
        const std::vector<int64_t> times = in || out ? std::vector<int64_t>{from + 200000, from + 1000000, from + 1800000}
                                                     : std::vector<int64_t>{200000, 450000, 700000};
        const char* slot = out ? "Package2 Id" : "Package Id";
        const QByteArray window = out ? "Package2 Effect" : "Package Effect";
        ASSERT_TRUE(placement->SetParamFloat(window + " In", double(from)));
        ASSERT_TRUE(placement->SetParamFloat(window + " Out", double(from + length)));
        ASSERT_TRUE(placement->SetParamString(slot, id));
        std::vector<QImage> frames;
        const QByteArray errors = GrabQuietly(timeline, times, &frames);
        SaveForLooking(m, frames);
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        ASSERT_EQ(frames[1].size(), plain[times[1]].size());
        EXPECT_GT(ShareChanged(frames[1], plain[times[1]]), 0.02) << "the animation does not change the clip half-way";
        EXPECT_GT(ShareChanged(frames[0], frames[2]), 0.02) << "the animation does not move the clip";
        if (in) {
            // Once its window is over the clip shows as it is.
            const QImage after = Grab(timeline, 2500000);
            EXPECT_LT(ShareChanged(after, plain[2500000]), 0.001) << "the clip is still changed after its in-animation";
        }
        ASSERT_TRUE(placement->SetParamString(slot, QString()));
        ASSERT_TRUE(placement->SetParamFloat(window + " In", 0));
        ASSERT_TRUE(placement->SetParamFloat(window + " Out", 0));
    }
    EXPECT_GE(tried, 12);
    added->Release();
    track->Release();
    m_context->RemoveTimeline(timeline);
    timeline->Release();
}

TEST_F(MaterialsTest, EveryClipAnimationPlaysInTheClipPlacementsSlots)
{
    // A still test pattern, so that a zoom or a turn of the clip shows in its pixels.
    const QString bars = RequiredMediaFixture({"-f", "lavfi", "-i",
                                               QStringLiteral("smptebars=size=%1x%2:rate=25").arg(kWidth).arg(kHeight),
                                               "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                              QStringLiteral("materials_bars_3s.mp4"));
    ASSERT_FALSE(bars.isEmpty());
    CheckClipAnimations(bars);
}

TEST_F(MaterialsTest, EveryClipAnimationPlaysOnAPhoto)
{
    // A photo is placed by its clip's placement too (it was only fitted, and stood still).
    const QString photo = RequiredMediaFixture({"-f", "lavfi", "-i",
                                                QStringLiteral("smptebars=size=%1x%2").arg(kWidth).arg(kHeight),
                                                "-frames:v", "1"},
                                               QStringLiteral("materials_bars.png"));
    ASSERT_FALSE(photo.isEmpty());
    CheckClipAnimations(photo);
}

TEST_F(MaterialsTest, EveryCaptionMaterialInstallsAndShowsOnACaption)
{
    CNvProjTimeline* timeline = nullptr;
    CNvProjVideoTrack* track = nullptr;
    CNvProjClip* first = nullptr;
    ASSERT_TRUE(MakeTimeline(&timeline, &track, &first));
    const std::vector<int64_t> wholeTimes = {400000, 1200000, 2000000};
    std::vector<QImage> plain;
    for (int64_t t : wholeTimes)
        plain.push_back(Grab(timeline, t));
    // The same plain caption without any material, at the times of each kind.
    auto plainCaption = [&](const std::vector<int64_t>& times) {
        CNvProjTrackCaption* caption = nullptr;
        std::vector<QImage> frames;
        if (!track->AddModularCaption(QStringLiteral("Hello"), 0, 3 * kSecond, &caption) || !caption)
            return frames;
        for (int64_t t : times)
            frames.push_back(Grab(timeline, t));
        track->RemoveCaption(caption);
        caption->Release();
        return frames;
    };
    const std::vector<QImage> withCaption = plainCaption(wholeTimes);
    ASSERT_EQ(withCaption.size(), 3u);
    EXPECT_GT(ShareChanged(withCaption[1], plain[1]), 0.002) << "a plain caption does not show";
    std::map<QString, int> tried;
    for (const SMaterial& m : m_materials) {
        const bool style = m.kind == QLatin1String("caption-style");
        const bool art = m.kind == QLatin1String("word-art");
        const bool bubble = m.kind == QLatin1String("bubble");
        const bool animation = m.kind == QLatin1String("caption-animation");
        const bool compound = m.kind == QLatin1String("compound-caption");
        if (!style && !art && !bubble && !animation && !compound)
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++tried[m.kind];
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        std::vector<int64_t> times = wholeTimes;
        std::vector<QImage> reference = withCaption;
        CNvProjTrackCaption* caption = nullptr;
        CNvProjTrackCompoundCaption* compoundCaption = nullptr;
        if (compound) {
            ASSERT_TRUE(track->AddCompoundCaption(0, 3 * kSecond, id, &compoundCaption));
            ASSERT_NE(compoundCaption, nullptr);
            reference = plain;
        } else if (style) {
            ASSERT_TRUE(track->AddCaption(QStringLiteral("Hello"), 0, 3 * kSecond, false, id, &caption));
            ASSERT_NE(caption, nullptr);
            reference = plain;
        } else {
            ASSERT_TRUE(track->AddModularCaption(QStringLiteral("Hello"), 0, 3 * kSecond, &caption));
            ASSERT_NE(caption, nullptr);
            CNvProjCaption* c = caption->GetCaption();
            ASSERT_NE(c, nullptr);
            if (art) {
                ASSERT_TRUE(c->ApplyCaptionRenderer(id));
            } else if (bubble) {
                ASSERT_TRUE(c->ApplyCaptionContext(id));
            } else if (m.assetType == 11) {
                ASSERT_TRUE(c->SetCaptionInAnimationDuration(1000));
                ASSERT_TRUE(c->ApplyCaptionInAnimation(id));
                times = {100000, 500000, 900000};
            } else if (m.assetType == 12) {
                ASSERT_TRUE(c->SetCaptionOutAnimationDuration(1000));
                ASSERT_TRUE(c->ApplyCaptionOutAnimation(id));
                times = {2100000, 2500000, 2900000};
            } else {
                ASSERT_TRUE(c->SetCaptionAnimationPeriod(1000));
                ASSERT_TRUE(c->ApplyCaptionAnimation(id));
                times = {200000, 450000, 700000};
            }
            if (animation)
                reference = plainCaption(times);
        }
        std::vector<QImage> frames;
        const QByteArray errors = GrabQuietly(timeline, times, &frames);
        SaveForLooking(m, frames);
        if (caption && !qgetenv("VANTREL_MATERIAL_FRAMES").isEmpty()) {
            QFile text(QStringLiteral("%1/%2.xml").arg(QString::fromLocal8Bit(qgetenv("VANTREL_MATERIAL_FRAMES")), m.id));
            if (text.open(QIODevice::WriteOnly))
                text.write(caption->GetInstance()->GetParamString("Description String").toUtf8());
        }
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        ASSERT_EQ(reference.size(), frames.size());
        EXPECT_GT(ShareChanged(frames[1], reference[1], 16), 0.002) << "the material does not change the picture";
        // A bubble's picture lies round the text for as long as the caption lasts.
        if (bubble)
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_GT(ShareChanged(frames[i], reference[i], 16), 0.012) << "no bubble at time " << i;
        if (animation)
            EXPECT_GT(ShareChanged(frames[0], frames[2], 16), 0.002) << "the caption does not move";
        if (caption) {
            track->RemoveCaption(caption);
            caption->Release();
        }
        if (compoundCaption) {
            track->RemoveCompoundCaption(compoundCaption);
            compoundCaption->Release();
        }
    }
    EXPECT_GE(tried["caption-style"], 12);
    EXPECT_GE(tried["word-art"], 8);
    EXPECT_GE(tried["bubble"], 6);
    EXPECT_GE(tried["caption-animation"], 12);
    EXPECT_GE(tried["compound-caption"], 4);
    DropTimeline(timeline, track, first);
}

TEST_F(MaterialsTest, EveryLookAndParticleEffectInstallsAndChangesTheClip)
{
    const QString bars = RequiredMediaFixture({"-f", "lavfi", "-i",
                                               QStringLiteral("smptebars=size=%1x%2:rate=25").arg(kWidth).arg(kHeight),
                                               "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                              QStringLiteral("materials_bars_3s.mp4"));
    ASSERT_FALSE(bars.isEmpty());
    CNvProjTimeline* timeline = nullptr;
    ASSERT_TRUE(m_context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                          SNvAudioResolution{48000, 0, 2}, &timeline, 0));
    CNvProjVideoTrack* track = nullptr;
    timeline->AppendVideoTrack(&track);
    ASSERT_NE(track, nullptr);
    CNvProjClip* added = nullptr;
    ASSERT_EQ(track->AppendClip(bars, &added), 0);
    auto* clip = dynamic_cast<CNvProjVideoClip*>(added);
    ASSERT_NE(clip, nullptr);
    // The middle time is off the 1.5 s at which Water Ripple starts its next ring (a ring just
    // started is still flat).
    const std::vector<int64_t> times = {500000, 1400000, 2500000};
    std::vector<QImage> plain;
    for (int64_t t : times)
        plain.push_back(Grab(timeline, t));
    int looks = 0, effects = 0;
    for (const SMaterial& m : m_materials) {
        const bool look = m.kind == QLatin1String("filter");
        if (!look && m.kind != QLatin1String("effect"))
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++(look ? looks : effects);
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        CNvProjVideoFx* fx = nullptr;
        {
            // Adding it is quiet too.
            const int32_t level = NvLogLevel();
            NvSetLogLevel(1);
            CapturedStderr err;
            ASSERT_TRUE(clip->AppendPackagedFx(id, &fx, 0, 3 * kSecond));
            const QByteArray added = err.Take();
            NvSetLogLevel(level);
            EXPECT_TRUE(added.trimmed().isEmpty()) << added.toStdString();
        }
        fx->Release();
        std::vector<QImage> frames;
        const QByteArray errors = GrabQuietly(timeline, times, &frames);
        SaveForLooking(m, frames);
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        if (look) {
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_GT(ShareChanged(frames[i], plain[i], 8), 0.2) << "the look leaves the colours at time " << i;
        } else {
            // Particles gather from the start: by the later times they show, and they move.
            EXPECT_GT(ShareChanged(frames[1], plain[1]), 0.002) << "no particle shows";
            EXPECT_GT(ShareChanged(frames[2], plain[2]), 0.002) << "no particle shows";
            EXPECT_GT(ShareChanged(frames[1], frames[2]), 0.002) << "the particles do not move";
        }
        ASSERT_TRUE(clip->RemoveFx(clip->GetFxCount() - 1));
    }
    EXPECT_GE(looks, 10);
    EXPECT_GE(effects, 4);
    added->Release();
    track->Release();
    m_context->RemoveTimeline(timeline);
    timeline->Release();
}

// A transition package carries a document for each aspect ratio: on a portrait timeline the
// diagonal wipe still sweeps from one corner to the other, the iris still opens from the centre,
// and the 3D flip still turns the first clip's face away for the second's.
TEST_F(MaterialsTest, TransitionsUseTheirPortraitFormsOnAPortraitTimeline)
{
    const QString first = RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=0x%1:size=180x320:rate=25").arg(kFirst & 0xffffff, 6, 16, QLatin1Char('0')),
         "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
        QStringLiteral("materials_first_portrait_3s.mp4"));
    const QString second = RequiredMediaFixture(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=c=0x%1:size=180x320:rate=25").arg(kSecondClip & 0xffffff, 6, 16, QLatin1Char('0')), "-t",
         "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
        QStringLiteral("materials_second_portrait_3s.mp4"));
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    const std::map<QString, SHalfWay> cases = {
        {"wipe-up-right", {{0.05, 0.97}, {0.95, 0.03}}},
        {"iris-diamond", {{0.5, 0.5}, {0.03, 0.02}}},
        {"slide-up", {{0.5, 0.9}, {0.5, 0.1}}},
    };
    int tried = 0;
    for (const SMaterial& m : m_materials) {
        const auto expected = cases.find(m.id);
        if (expected == cases.end() && m.id != QLatin1String("flip"))
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++tried;
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        CNvProjTimeline* timeline = nullptr;
        ASSERT_TRUE(m_context->CreateTimeline(SNvVideoResolution{180, 320, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                              SNvAudioResolution{48000, 0, 2}, &timeline, 0));
        CNvProjVideoTrack* track = nullptr;
        timeline->AppendVideoTrack(&track);
        ASSERT_NE(track, nullptr);
        CNvProjClip* a = nullptr;
        CNvProjClip* b = nullptr;
        ASSERT_EQ(track->AppendClip(first, &a), 0);
        ASSERT_EQ(track->AppendClip(second, &b), 1);
        CNvProjVideoTransition* transition = nullptr;
        ASSERT_TRUE(track->SetPackagedTransition(0, id, &transition));
        const int64_t length = transition->GetDuration();
        transition->Release();
        const int64_t start = 3 * kSecond - length / 2;
        std::vector<QImage> frames;
        const QByteArray errors =
            GrabQuietly(timeline, {start + length / 10, start + length / 2, start + length * 9 / 10}, &frames);
        SMaterial portrait = m;
        portrait.id += QStringLiteral("-portrait");
        SaveForLooking(portrait, frames);
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        ASSERT_EQ(frames[1].size(), QSize(180, 320));
        if (expected != cases.end()) {
            EXPECT_LE(Distance(PixelAt(frames[1], expected->second.incoming), kSecondClip), 24) << "incoming side";
            EXPECT_LE(Distance(PixelAt(frames[1], expected->second.outgoing), kFirst), 24) << "outgoing side";
        } else {
            // The flip shows the first clip's face early and the second's late, each inside the
            // frame: the card's middle is that clip's colour.
            EXPECT_LE(Distance(PixelAt(frames[0], {0.5, 0.5}), kFirst), 24);
            EXPECT_LE(Distance(PixelAt(frames[2], {0.5, 0.5}), kSecondClip), 24);
        }
        a->Release();
        b->Release();
        track->Release();
        m_context->RemoveTimeline(timeline);
        timeline->Release();
    }
    EXPECT_EQ(tried, 4);
}

// The sticker animations on one of the editor's stickers: an in animation over the sticker's first
// second, an out animation over its last, a loop every second; each changes the sticker against the
// same sticker without it and moves it between two times.
TEST_F(MaterialsTest, EveryStickerAnimationInstallsAndMovesASticker)
{
    CNvProjTimeline* timeline = nullptr;
    CNvProjVideoTrack* track = nullptr;
    CNvProjClip* first = nullptr;
    ASSERT_TRUE(MakeTimeline(&timeline, &track, &first));
    QString stickerId;
    for (const SMaterial& m : m_materials)
        if (m.id == QLatin1String("subscribe-button"))
            stickerId = Install(m);
    ASSERT_FALSE(stickerId.isEmpty());
    auto grabWith = [&](const std::vector<int64_t>& times, CNvProjTrackAnimatedSticker** kept) {
        CNvProjTrackAnimatedSticker* sticker = nullptr;
        std::vector<QImage> frames;
        if (!track->AddAnimatedSticker(0, 3 * kSecond, stickerId, false, false, QString(), &sticker) || !sticker)
            return frames;
        if (kept) {
            *kept = sticker;
            return frames;
        }
        for (int64_t t : times)
            frames.push_back(Grab(timeline, t));
        track->RemoveAnimatedSticker(sticker);
        sticker->Release();
        return frames;
    };
    int tried = 0;
    for (const SMaterial& m : m_materials) {
        if (m.kind != QLatin1String("sticker-animation"))
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++tried;
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        const bool in = m.category == QLatin1String("In");
        const bool out = m.category == QLatin1String("Out");
        const std::vector<int64_t> times = in    ? std::vector<int64_t>{100000, 500000, 900000}
                                           : out ? std::vector<int64_t>{2100000, 2500000, 2900000}
                                                 : std::vector<int64_t>{200000, 450000, 700000};
        const std::vector<QImage> reference = grabWith(times, nullptr);
        ASSERT_EQ(reference.size(), times.size());
        CNvProjTrackAnimatedSticker* sticker = nullptr;
        grabWith(times, &sticker);
        ASSERT_NE(sticker, nullptr);
        if (in) {
            ASSERT_TRUE(sticker->SetInAnimationDuration(1000));
            ASSERT_TRUE(sticker->ApplyInAnimation(id));
        } else if (out) {
            ASSERT_TRUE(sticker->SetOutAnimationDuration(1000));
            ASSERT_TRUE(sticker->ApplyOutAnimation(id));
        } else {
            ASSERT_TRUE(sticker->SetAnimationPeriod(1000));
            ASSERT_TRUE(sticker->ApplyPeriodAnimation(id));
        }
        std::vector<QImage> frames;
        const QByteArray errors = GrabQuietly(timeline, times, &frames);
        SaveForLooking(m, frames);
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        EXPECT_GT(ShareChanged(frames[1], reference[1]), 0.002) << "the animation does not change the sticker";
        EXPECT_GT(ShareChanged(frames[0], frames[2]), 0.002) << "the animation does not move the sticker";
        track->RemoveAnimatedSticker(sticker);
        sticker->Release();
    }
    EXPECT_GE(tried, 10);
    DropTimeline(timeline, track, first);
}

// A loop animation repeats over the sticker's whole length: in its fifth period the sticker shows
// what it showed in its first one, at two phases where the loop turns, lifts or grows it (a quarter
// and three eighths of the period), and the loop still acts there (against the same sticker without
// it). The period is a quarter of the sticker's own two-second cycle, so four periods bring the
// sticker's own animation round to the same place too.
TEST_F(MaterialsTest, StickerLoopsRepeatOverTheStickersWholeLength)
{
    CNvProjTimeline* timeline = nullptr;
    CNvProjVideoTrack* track = nullptr;
    CNvProjClip* first = nullptr;
    ASSERT_TRUE(MakeTimeline(&timeline, &track, &first));
    QString stickerId;
    for (const SMaterial& m : m_materials)
        if (m.id == QLatin1String("arrow-right"))
            stickerId = Install(m);
    ASSERT_FALSE(stickerId.isEmpty());
    constexpr int32_t kPeriodMs = 500;
    constexpr int64_t kPeriod = kPeriodMs * 1000;
    // In the first period and the fifth, at a quarter and at three eighths of the period.
    const std::vector<int64_t> times = {kPeriod / 4, kPeriod * 3 / 8, 4 * kPeriod + kPeriod / 4,
                                        4 * kPeriod + kPeriod * 3 / 8};
    auto grab = [&](const QString& loopId, std::vector<QImage>* frames) {
        CNvProjTrackAnimatedSticker* sticker = nullptr;
        if (!track->AddAnimatedSticker(0, 3 * kSecond, stickerId, false, false, QString(), &sticker) ||
            !sticker)
            return QByteArray("the sticker was not made");
        QByteArray errors;
        if (!loopId.isEmpty() &&
            (!sticker->SetAnimationPeriod(kPeriodMs) || !sticker->ApplyPeriodAnimation(loopId)))
            errors = "the loop was not applied";
        else
            errors = GrabQuietly(timeline, times, frames);
        track->RemoveAnimatedSticker(sticker);
        sticker->Release();
        return errors;
    };
    std::vector<QImage> still;
    ASSERT_TRUE(grab(QString(), &still).trimmed().isEmpty());
    ASSERT_EQ(still.size(), times.size());
    int tried = 0;
    for (const SMaterial& m : m_materials) {
        if (m.kind != QLatin1String("sticker-animation") || m.category != QLatin1String("Loop"))
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++tried;
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        std::vector<QImage> frames;
        const QByteArray errors = grab(id, &frames);
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        ASSERT_EQ(frames.size(), times.size());
        SaveForLooking(m, frames);
        for (size_t phase = 0; phase < 2; ++phase) {
            SCOPED_TRACE(phase == 0 ? "a quarter of the period" : "three eighths of the period");
            const QImage& early = frames[phase];
            const QImage& late = frames[phase + 2];
            EXPECT_GT(ShareChanged(early, still[phase]), 0.002)
                << "the loop does not act in its first period";
            EXPECT_LT(ShareChanged(early, late), 0.002) << "the fifth period does not repeat the first";
            EXPECT_GT(ShareChanged(late, still[phase + 2]), 0.002)
                << "the loop has stopped by its fifth period";
        }
    }
    EXPECT_EQ(tried, 3);
    DropTimeline(timeline, track, first);
}

// A turned picture's edges are smooth in the exported frame: a quarter into Spin the outgoing clip
// is turned by 45 degrees and shrunk over black, and a quarter into Flip the card is turned about
// its upright axis; along their slanted outlines pixels lie between the clip's colour and what is
// behind it, where a hard-edged quad leaves a staircase of whole pixels.
TEST_F(MaterialsTest, TurnedPicturesHaveSoftEdges)
{
    int tried = 0;
    for (const SMaterial& m : m_materials) {
        if (m.id != QLatin1String("spin") && m.id != QLatin1String("flip"))
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++tried;
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        CNvProjTimeline* timeline = nullptr;
        CNvProjVideoTrack* track = nullptr;
        CNvProjClip* first = nullptr;
        ASSERT_TRUE(MakeTimeline(&timeline, &track, &first));
        CNvProjVideoTransition* transition = nullptr;
        ASSERT_TRUE(track->SetPackagedTransition(0, id, &transition));
        ASSERT_NE(transition, nullptr);
        const int64_t length = transition->GetDuration();
        transition->Release();
        std::vector<QImage> frames;
        const QByteArray errors = GrabQuietly(timeline, {3 * kSecond - length / 2 + length / 4}, &frames);
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        ASSERT_EQ(frames.size(), 1u);
        const QImage& turned = frames[0];
        EXPECT_GT(ShareNear(turned, kFirst), 0.1) << "the outgoing clip shows";
        int partial = 0;
        for (int y = 0; y < turned.height(); ++y)
            for (int x = 0; x < turned.width(); ++x) {
                const QRgb p = turned.pixel(x, y);
                partial += Distance(p, kFirst) > 24 && Distance(p, kSecondClip) > 24 && Distance(p, 0xff000000) > 24;
            }
        // The outlines are hundreds of pixels long; smoothed, a good share of them is partly covered.
        EXPECT_GE(partial, 60);
        DropTimeline(timeline, track, first);
    }
    EXPECT_EQ(tried, 2);
}

// A bubble is drawn at the size a 1080p frame shows it. Across its outline, a row of the exported
// 1080p frame steps from the clip to the bubble's colour within a few pixels; art drawn small and
// stretched round the caption smears that step over ten or more.
TEST_F(MaterialsTest, BubblesHaveSharpOutlinesAtFullHd)
{
    CNvProjTimeline* timeline = nullptr;
    ASSERT_TRUE(m_context->CreateTimeline(SNvVideoResolution{1920, 1080, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                          SNvAudioResolution{48000, 0, 2}, &timeline, 0));
    CNvProjVideoTrack* track = nullptr;
    timeline->AppendVideoTrack(&track);
    ASSERT_NE(track, nullptr);
    CNvProjClip* clip = nullptr;
    ASSERT_EQ(track->AppendClip(m_first, &clip), 0);
    int tried = 0;
    for (const SMaterial& m : m_materials) {
        if (m.kind != QLatin1String("bubble"))
            continue;
        SCOPED_TRACE(m.id.toStdString());
        ++tried;
        const QString id = Install(m);
        ASSERT_FALSE(id.isEmpty());
        CNvProjTrackCaption* caption = nullptr;
        ASSERT_TRUE(track->AddModularCaption(QStringLiteral("Hello there"), 0, 3 * kSecond, &caption));
        ASSERT_NE(caption, nullptr);
        EXPECT_TRUE(caption->GetCaption()->ApplyCaptionContext(id));
        std::vector<QImage> frames;
        const QByteArray errors = GrabQuietly(timeline, {kSecond}, &frames);
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        track->RemoveCaption(caption);
        caption->Release();
        ASSERT_EQ(frames.size(), 1u);
        const QImage& shot = frames[0];
        ASSERT_EQ(shot.size(), QSize(1920, 1080));
        const QRgb clipColour = shot.pixel(4, 4);
        int top = shot.height(), bottom = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); x += 2)
                if (Distance(shot.pixel(x, y), clipColour) > 8) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GT(bottom - top, 40) << "no bubble shows";
        // Each row of the bubble's middle half meets the outline at its first pixel off the clip's
        // colour; what lies between the clip's colour and the bubble's (twelve pixels on, inside
        // the pad round the text) is the outline's step.
        std::vector<int> steps;
        const int quarter = (bottom - top) / 4;
        for (int y = top + quarter; y <= bottom - quarter; ++y) {
            int x = 0;
            while (x < shot.width() - 12 && Distance(shot.pixel(x, y), clipColour) <= 8)
                ++x;
            if (x >= shot.width() - 12)
                continue;
            const QRgb inside = shot.pixel(x + 12, y);
            if (Distance(inside, clipColour) <= 48)
                continue; // a thin part of the outline, not a side
            int between = 0;
            for (int k = 0; k < 12; ++k) {
                const QRgb p = shot.pixel(x + k, y);
                between += Distance(p, clipColour) > 8 && Distance(p, inside) > 8;
            }
            steps.push_back(between);
        }
        ASSERT_FALSE(steps.empty());
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        EXPECT_LE(steps[steps.size() / 2], 3) << "the outline is smeared over many pixels";
    }
    EXPECT_GE(tried, 6);
    clip->Release();
    track->Release();
    m_context->RemoveTimeline(timeline);
    timeline->Release();
}
