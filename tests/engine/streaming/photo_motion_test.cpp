// A photo on a timeline without a placement of its own moves through its image motion when that is
// switched on: grabbed at two times it shows, for a zoom, the photo scaled by the zoom of each time
// about its centre, and for a region-to-region motion the start and end regions blended by the clip's
// progress. A photo whose motion is off, or that was never given motion, is fitted and stands still.

#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/test_environment.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int64_t kClipLength = 5000000;
constexpr int64_t kEarly = 100000;
constexpr int64_t kLate = kClipLength - 100000;

using Rgb = std::array<double, 3>;

// A photo whose every column and row tells where it is: red runs along x, green along y, steeply
// enough that a shift of a pixel or two shows.
struct SPhoto
{
    int width = kWidth;
    int redStep = 4;

    Rgb At(double x, double y) const // pixel centres at .5, sampled bilinearly, edges clamped
    {
        const double px = std::clamp(x - 0.5, 0.0, width - 1.0);
        const double py = std::clamp(y - 0.5, 0.0, kHeight - 1.0);
        return {px * redStep, 20 + py * 4, 128};
    }
    QString Write(const QString& folder) const
    {
        QImage photo(width, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < width; ++x)
                photo.setPixel(x, y, qRgb(x * redStep, 20 + y * 4, 128));
        const QString path = folder + QStringLiteral("/photo_%1.png").arg(width);
        return photo.save(path) ? path : QString();
    }
};

// Twice as wide as the output: each half of it has the output's shape.
constexpr SPhoto kWidePhoto{2 * kWidth, 2};
// Exactly the output's size: only its motion can make it need drawing.
constexpr SPhoto kOutputSizedPhoto{kWidth, 4};

double ProgressAt(int64_t time)
{
    return double(time) / double(kClipLength);
}

class PhotoMotion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvSetStreamingComponentFactory(nullptr); // the engine's real components
        context = CNvStreamingContext::Init(nullptr, 0);
        ASSERT_NE(context, nullptr);
        folder = MakeTempDir("photo-motion");
    }
    void TearDown() override
    {
        DropTimeline();
        CNvStreamingContext::Close();
    }
    void DropTimeline()
    {
        clip.Reset();
        if (context && timeline) {
            context->RemoveTimeline(timeline);
            timeline->Release();
        }
        timeline = nullptr;
    }

    // The photo as a 5 s clip alone on a new timeline, without a placement.
    CNvProjVideoClip* AddPhoto(const SPhoto& photo)
    {
        DropTimeline();
        if (!context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                     SNvAudioResolution{48000, 0, 2}, &timeline, 0))
            return nullptr;
        const QString path = photo.Write(folder);
        EXPECT_FALSE(path.isEmpty());
        CNvProjVideoTrack* track = nullptr;
        timeline->AppendVideoTrack(&track);
        if (!track)
            return nullptr;
        CNvProjClip* added = nullptr;
        EXPECT_EQ(track->AppendClipTrimmed(path, 0, kClipLength, &added), 0);
        track->Release();
        clip = CNvComPtr<CNvProjClip>::Adopt(added);
        auto* video = dynamic_cast<CNvProjVideoClip*>(clip.Get());
        if (!video || !video->IsImage() || video->IsPositionerEnabled() || clip->GetOutPoint() != kClipLength)
            return nullptr;
        return video;
    }

    QImage Grab(int64_t time)
    {
        return context->GrabImageFromTimeline(timeline, time, 1, 1, 0).convertToFormat(QImage::Format_RGB32);
    }

    // The largest difference of a channel between the grab and the picture `want` gives for each
    // pixel (each pixel's centre in output coordinates, top left at 0, 0).
    static int LargestDifference(const QImage& grab, const std::function<Rgb(double, double)>& want)
    {
        int largest = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const QRgb got = grab.pixel(x, y);
                const Rgb expected = want(x + 0.5, y + 0.5);
                const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
                for (int c = 0; c < 3; ++c)
                    largest =
                        std::max(largest, int(std::lround(std::fabs(channels[c] - expected[size_t(c)]))));
            }
        return largest;
    }

    CNvStreamingContext* context = nullptr;
    QString folder;
    CNvProjTimeline* timeline = nullptr;
    CNvComPtr<CNvProjClip> clip;
};

// The photo magnified by `scale` about the output's centre.
std::function<Rgb(double, double)> Zoomed(const SPhoto& photo, double scale)
{
    return [photo, scale](double x, double y) {
        return photo.At(kWidth / 2.0 + (x - kWidth / 2.0) / scale,
                        kHeight / 2.0 + (y - kHeight / 2.0) / scale);
    };
}

struct SMotionCase
{
    const char* name;
    SPhoto photo;
    int32_t mode;
    CNvRectF start, end;
    // The picture the output shows at a progress through the clip.
    std::function<std::function<Rgb(double, double)>(double)> shown;
};

TEST_F(PhotoMotion, APhotoWithMotionMovesTheWayItsMotionSays)
{
    const SMotionCase cases[] = {
        {"region to region: a pan over the photo from its left half to its right half", kWidePhoto,
         NV_IMAGE_MOTION_ROI, CNvRectF(-1, 1, 0, -1), CNvRectF(0, 1, 1, -1),
         [](double p) { return [p](double x, double y) { return kWidePhoto.At(p * kWidth + x, y); }; }},
        {"zoom in: from the fitted photo to a tenth larger", kOutputSizedPhoto, NV_IMAGE_MOTION_ZOOM_IN,
         CNvRectF(-1, 1, 1, -1), CNvRectF(-1, 1, 1, -1),
         [](double p) { return Zoomed(kOutputSizedPhoto, 1.0 + 0.1 * p); }},
        {"zoom out: from a tenth larger to the fitted photo", kOutputSizedPhoto, NV_IMAGE_MOTION_ZOOM_OUT,
         CNvRectF(-1, 1, 1, -1), CNvRectF(-1, 1, 1, -1),
         [](double p) { return Zoomed(kOutputSizedPhoto, 1.1 - 0.1 * p); }},
    };
    for (const SMotionCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNvProjVideoClip* photo = AddPhoto(c.photo);
        ASSERT_NE(photo, nullptr);
        photo->SetImageMotionAnimationEnabled(true);
        photo->SetImageMotionMode(c.mode);
        photo->SetImageMotionROI(c.start, c.end);
        const QImage first = Grab(kEarly);
        const QImage last = Grab(kLate);
        ASSERT_EQ(first.size(), QSize(kWidth, kHeight));
        ASSERT_EQ(last.size(), QSize(kWidth, kHeight));
        EXPECT_NE(first, last) << "the photo moves";
        // Each time shows its own stage of the motion, and not the other time's: the direction counts.
        EXPECT_LE(LargestDifference(first, c.shown(ProgressAt(kEarly))), 4) << "at the start";
        EXPECT_LE(LargestDifference(last, c.shown(ProgressAt(kLate))), 4) << "at the end";
        EXPECT_GT(LargestDifference(last, c.shown(ProgressAt(kEarly))), 8) << "the end is not the start";
    }
}

TEST_F(PhotoMotion, APhotoWithoutMotionIsFittedAndStandsStill)
{
    const struct
    {
        const char* name;
        std::function<void(CNvProjVideoClip*)> setUp;
    } cases[] = {
        {"never given motion", [](CNvProjVideoClip*) {}},
        {"motion switched off over regions that would pan",
         [](CNvProjVideoClip* photo) {
             photo->SetImageMotionMode(NV_IMAGE_MOTION_ROI);
             photo->SetImageMotionROI(CNvRectF(-1, 1, 0, -1), CNvRectF(0, 1, 1, -1));
             photo->SetImageMotionAnimationEnabled(false);
         }},
        {"zoom with motion switched off",
         [](CNvProjVideoClip* photo) {
             photo->SetImageMotionAnimationEnabled(false);
             photo->SetImageMotionMode(NV_IMAGE_MOTION_ZOOM_IN);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNvProjVideoClip* photo = AddPhoto(kWidePhoto);
        ASSERT_NE(photo, nullptr);
        c.setUp(photo);
        const QImage first = Grab(kEarly);
        const QImage last = Grab(kLate);
        ASSERT_EQ(first.size(), QSize(kWidth, kHeight));
        EXPECT_EQ(first, last);
        // Fitted: half its size, centred, over black above and below.
        EXPECT_LE(LargestDifference(first,
                                    [](double x, double y) -> Rgb {
                                        const double top = kHeight / 4.0;
                                        if (y < top || y > top + kHeight / 2.0)
                                            return {0, 0, 0};
                                        return kWidePhoto.At(x * 2, (y - top) * 2);
                                    }),
                  6);
    }
}

} // namespace
