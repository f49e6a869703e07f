// A photo on a timeline without a placement moves through its image motion: grabbed at two times
// it shows the region of interest of each time, the start and end regions blended by the clip's
// progress, stretched over the picture. A photo whose motion is off is fitted and stands still.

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
// The photo is twice as wide as the timeline's picture: each half of it has the picture's shape.
constexpr int kPhotoWidth = 2 * kWidth;

// A photo whose every column and row tells where it is: red runs along x, green along y.
QString WritePhoto(const QString& folder)
{
    QImage photo(kPhotoWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kPhotoWidth; ++x)
            photo.setPixel(x, y, qRgb(x * 2, 20 + y * 4, 128));
    const QString path = folder + QStringLiteral("/photo.png");
    return photo.save(path) ? path : QString();
}

// The photo's colour at a fractional position (pixel centres at .5), sampled bilinearly.
std::array<double, 3> PhotoAt(double x, double y)
{
    const auto red = [](double px) { return std::clamp(px - 0.5, 0.0, kPhotoWidth - 1.0) * 2; };
    const auto green = [](double py) { return 20 + std::clamp(py - 0.5, 0.0, kHeight - 1.0) * 4; };
    return {red(x), green(y), 128};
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
        photoPath = WritePhoto(MakeTempDir("photo-motion"));
        ASSERT_FALSE(photoPath.isEmpty());
        ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0},
                                            SNvRational{25, 1}, SNvAudioResolution{48000, 0, 2}, &timeline,
                                            0));
        CNvProjVideoTrack* track = nullptr;
        timeline->AppendVideoTrack(&track);
        ASSERT_NE(track, nullptr);
        CNvProjClip* added = nullptr;
        EXPECT_EQ(track->AppendClip(photoPath, &added), 0);
        track->Release();
        ASSERT_NE(added, nullptr);
        clip = CNvComPtr<CNvProjClip>::Adopt(added);
        photo = dynamic_cast<CNvProjVideoClip*>(clip.Get());
        ASSERT_NE(photo, nullptr);
        ASSERT_TRUE(photo->IsImage());
        ASSERT_FALSE(photo->IsPositionerEnabled());
    }
    void TearDown() override
    {
        clip.Reset();
        if (context && timeline) {
            context->RemoveTimeline(timeline);
            timeline->Release();
        }
        CNvStreamingContext::Close();
    }

    QImage Grab(int64_t time)
    {
        return context->GrabImageFromTimeline(timeline, time, 1, 1, 0).convertToFormat(QImage::Format_RGB32);
    }
    double Progress(int64_t time) const
    {
        return double(time - clip->GetInPoint()) / double(clip->GetOutPoint() - clip->GetInPoint());
    }
    // The largest difference of a channel between the grab and the picture `want` gives for each pixel
    // (each pixel's centre in the picture's coordinates, top left at 0, 0).
    static int LargestDifference(const QImage& grab,
                                 const std::function<std::array<double, 3>(double, double)>& want)
    {
        int largest = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const QRgb got = grab.pixel(x, y);
                const std::array<double, 3> expected = want(x + 0.5, y + 0.5);
                const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
                for (int c = 0; c < 3; ++c)
                    largest =
                        std::max(largest, int(std::lround(std::fabs(channels[c] - expected[size_t(c)]))));
            }
        return largest;
    }

    CNvStreamingContext* context = nullptr;
    QString photoPath;
    CNvProjTimeline* timeline = nullptr;
    CNvComPtr<CNvProjClip> clip;
    CNvProjVideoClip* photo = nullptr;
};

TEST_F(PhotoMotion, APhotoPansFromItsStartRegionToItsEndRegion)
{
    // From the photo's left half to its right half: a pan of one picture's width over the clip.
    photo->SetImageMotionAnimationEnabled(true);
    photo->SetImageMotionMode(NV_IMAGE_MOTION_ROI);
    photo->SetImageMotionROI(CNvRectF(-1, 1, 0, -1), CNvRectF(0, 1, 1, -1));
    const int64_t early = 100000;
    const int64_t late = clip->GetOutPoint() - 100000;
    const QImage first = Grab(early);
    const QImage last = Grab(late);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(last.isNull());
    ASSERT_EQ(first.size(), QSize(kWidth, kHeight));
    EXPECT_NE(first, last) << "the photo moves";
    for (const auto& [grab, time] : {std::make_pair(first, early), std::make_pair(last, late)}) {
        // The region of the time: a picture-sized window whose left edge is p photo-halves along.
        const double left = Progress(time) * kWidth;
        EXPECT_LE(LargestDifference(grab, [&](double x, double y) { return PhotoAt(left + x, y); }), 4)
            << "at " << time << " µs";
    }
}

TEST_F(PhotoMotion, APhotoWithoutMotionIsFittedAndStandsStill)
{
    // The preview's choice for a photo: zoom mode, motion off.
    photo->SetImageMotionAnimationEnabled(false);
    photo->SetImageMotionMode(NV_IMAGE_MOTION_ZOOM_IN);
    const QImage first = Grab(100000);
    const QImage last = Grab(clip->GetOutPoint() - 100000);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first, last);
    // Fitted: half its size, centred, over black above and below.
    EXPECT_LE(LargestDifference(first,
                                [](double x, double y) -> std::array<double, 3> {
                                    const double top = (kHeight - kHeight / 2.0) / 2;
                                    if (y < top || y > top + kHeight / 2.0)
                                        return {0, 0, 0};
                                    return PhotoAt(x * 2, (y - top) * 2);
                                }),
              6);
}

} // namespace
