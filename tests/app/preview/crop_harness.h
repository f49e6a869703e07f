#pragma once
// What the crop dialog tests share: the manager's main timeline with one clip on its main track
// carrying the raw effects the timeline editor gives every new clip, generated media (a 16:9 video,
// a 16:9 smooth-pattern picture, a long 1 fps video), and a dialog opened on the clip and waited for
// until its crop rectangle is placed. Wait loops pump events; no timed assertions.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_crop_label.h"
#include "app/preview/jn_crop_widget.h"
#include "app/widgets/jn_slider_pair.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QThread>
#include <QVector>
#include <QWindow>

#include <cmath>
#include <memory>

namespace croptest {

constexpr int64_t kSecond = 1000000;

template <typename Condition> bool PumpUntil(Condition condition, int timeoutMs = 30000)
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

inline CJNEngineManager* Manager()
{
    return CJNEngineManager::getInstance();
}

// 8 s of 320 × 180 test pattern at 25 fps.
inline QString VideoPath()
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "8", "-pix_fmt", "yuv420p"}, "crop_video.mp4");
}

// 36 min 40 s at 1 fps, 64 × 36: past the 32-bit µs range.
inline QString LongVideoPath()
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "color=c=gray:size=64x36:rate=1", "-t", "2200", "-pix_fmt", "yuv420p", "-g", "600"},
        "crop_long_video.mp4");
}

// The picture of the smooth pattern: slow waves in each channel, so that resampling twice changes a
// pixel by far less than one level.
inline QRgb PatternPixel(int x, int y)
{
    const double pi = 3.14159265358979323846;
    const int r = int(std::lround(128 + 90 * std::sin(2 * pi * x / 640.0 * 1.5)));
    const int g = int(std::lround(128 + 90 * std::cos(2 * pi * y / 360.0)));
    const int b = int(std::lround(128 + 60 * std::sin(2 * pi * (x + 2 * y) / 700.0)));
    return qRgb(r, g, b);
}

inline QImage PatternImage()
{
    QImage image(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, PatternPixel(x, y));
    return image;
}

inline QString PatternImagePath()
{
    const QString path = QDir(vantrel::test::MediaFixtureCacheDir()).filePath("crop_pattern.png");
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        PatternImage().save(path + ".tmp.png");
        QFile::rename(path + ".tmp.png", path);
    }
    return path;
}

// The raw effects the timeline editor gives a new video clip (or those of them named), then the
// mirror's "Transform 2D".
inline void AddDefaultRawEffects(CJNVideoClip* clip, std::initializer_list<const char*> names = {
                                                         "BasicImageAdjust", "Sharpen", "Tint", "Transform 2D",
                                                         "Mask Generator"})
{
    for (const char* name : names) {
        CJNVideoClipFilter* fx = clip->appendRawBuiltinFx(QLatin1String(name));
        ASSERT_NE(fx, nullptr) << name;
        fx->setAttachment("default", "true");
        if (QLatin1String(name) == QLatin1String("Sharpen"))
            fx->setFloatParam("Amount", 0);
    }
    CJNVideoClipFilter* mirror = clip->appendRawBuiltinFx("Transform 2D");
    ASSERT_NE(mirror, nullptr);
    mirror->setAttachment("forMirror", "true");
}

// A region info of one polygon region with these eight numbers.
inline CNvComPtr<CNvMaskGeneratorRegionInfo> RegionOf(const QVector<float>& values)
{
    SNvMaskRegion region;
    for (float v : values)
        region.vertices.append(v);
    // Counted from one at birth: adopted, not referenced again.
    const auto info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo());
    info->AddRegion(region);
    return info;
}

// The vertices of the first region of an effect's "Region Info"; empty when there is none.
inline QVector<float> RegionVertices(CJNFilter* fx)
{
    QVector<float> out;
    if (!fx)
        return out;
    CNvMaskGeneratorRegionInfo* raw = nullptr;
    fx->getRegionInfo("Region Info", &raw);
    CNvComPtr<CNvMaskGeneratorRegionInfo> info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(raw);
    if (info && !info->Regions().isEmpty())
        for (float v : info->Regions().first().vertices)
            out << v;
    return out;
}

class CropTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        vantrel::test::RegisterManagerEnvironment();
        JNSetProjectXmlService(JNRegisterProjectXml());
    }

    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        ASSERT_NE(Manager()->streamingContext(), nullptr);
        timeline = Manager()->getMainTimeline(true);
        ASSERT_NE(timeline, nullptr);
        EmptyTimeline();
        main = timeline->appendVideoTrack();
        ASSERT_NE(main, nullptr);
    }

    void TearDown() override
    {
        CloseDialog();
        if (mainWindow) {
            Manager()->disconnectLiveWindow(mainWindow.get());
            mainWindow->ReleaseRenderTarget();
            mainWindow.reset();
        }
        if (timeline)
            EmptyTimeline();
    }

    void EmptyTimeline()
    {
        for (int64_t i = timeline->videoTrackCount() - 1; i >= 1; --i)
            timeline->removeVideoTrack(uint32_t(i));
        for (int64_t i = timeline->audioTrackCount() - 1; i >= 0; --i)
            timeline->removeAudioTrack(uint32_t(i));
        // Filters over the whole timeline too: a test's colour look must not reach the next test.
        QVector<CJNTimelineFilter*> filters;
        timeline->getTimelineFilters(filters);
        for (CJNTimelineFilter* filter : filters)
            timeline->removeTimelineFilter(filter);
    }

    // A clip of the path on the main track with the default raw effects.
    CJNVideoClip* AddClip(const QString& path, int64_t trimIn = -1, int64_t trimOut = -1)
    {
        CJNClip* clip = trimIn >= 0 ? main->appendClipWithTrim(path, trimIn, trimOut) : main->appendClip(path);
        auto* video = qobject_cast<CJNVideoClip*>(clip);
        if (video)
            AddDefaultRawEffects(video);
        return video;
    }
    CJNVideoClip* MainClip(int index = 0) const
    {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(1);
        return track ? qobject_cast<CJNVideoClip*>(track->getClipByIndex(index)) : nullptr;
    }

    // The dialog on the clip, shown, once its crop rectangle is placed.
    void OpenDialog(CJNVideoClip* clip, bool waitForRect = true)
    {
        CloseDialog();
        dialog = std::make_unique<CJNCropWidget>();
        dialog->show();
        PumpUntil([this] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }, 10000);
        dialog->setClip(clip);
        if (waitForRect) {
            ASSERT_TRUE(PumpUntil([this] { return dialog->displaySize().isValid(); }, 10000));
        }
    }
    void CloseDialog()
    {
        if (!dialog)
            return;
        dialog->releasePreviewTimeline();
        dialog.reset();
    }

    // The main timeline's cursor at t, shown in a window of its own as the player panel shows it.
    bool SeekMain(int64_t t)
    {
        if (!mainWindow) {
            mainWindow = std::make_unique<CNvLiveWindowWidget>();
            mainWindow->resize(320, 180);
            mainWindow->show();
            PumpUntil([this] { return mainWindow->windowHandle() && mainWindow->windowHandle()->isExposed(); },
                      10000);
        }
        if (!Manager()->connectTimelineWithLiveWindow(timeline, mainWindow.get()))
            return false;
        if (!Manager()->seekTimeline(timeline, t))
            return false;
        return PumpUntil([&] { return Manager()->getTimelineCurrentPosition(timeline) == t; }, 10000);
    }

    CJNTimeline* timeline = nullptr;
    CJNVideoTrack* main = nullptr;
    std::unique_ptr<CNvLiveWindowWidget> mainWindow;
    std::unique_ptr<CJNCropWidget> dialog;
};

} // namespace croptest
