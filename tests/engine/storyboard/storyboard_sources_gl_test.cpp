// Frames of the "storyboard" effect on GL for the sources beyond package pictures and the input:
// the effect's external pictures (":$n", still or frame sequence), frame-sequence tracks at the
// layer's time, confined to the package folder, and the sticker and caption placements of the
// whole scene.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/storyboard/storyboard_test_support.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

using namespace vantrel::test;

namespace {

// A manager that can also upload decoded pictures (through its host-to-GPU copier).
CNvComPtr<CFakeResourceManager> PictureManager()
{
    auto manager = GpuEffectManager();
    EXPECT_EQ(NvCreateHostGPUCopier("host_gpu_copier", manager.Get(), 1, manager->hostGpuCopier.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return manager;
}

// Frame i (0 to 12) of the test sequences is one colour: (i × 20, 240 − i × 20, 90) of 255, opaque.
SRgba SequenceColour(int i)
{
    return {i * 20 / 255.0, (240 - i * 20) / 255.0, 90 / 255.0, 1};
}

QString WriteSequence(const QString& dir, const QString& name, int frames)
{
    CafFileSpec spec;
    spec.width = 8;
    spec.height = 8;
    spec.rateNum = 25;
    for (int i = 0; i < frames; ++i) {
        QImage image(8, 8, QImage::Format_RGBA8888);
        const SRgba c = SequenceColour(i);
        image.fill(QColor::fromRgbF(c.r, c.g, c.b, c.a));
        spec.items.append(EncodeImage(image, "PNG"));
    }
    const QString path = QDir(dir).filePath(name);
    EXPECT_TRUE(WriteCafFile(path, spec));
    return path;
}

QString WriteSolidPng(const QString& dir, const QString& name, const SRgba& c)
{
    QImage image(8, 8, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgbF(c.r, c.g, c.b, c.a));
    const QString path = QDir(dir).filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

struct SRun
{
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;

    ~SRun()
    {
        if (context)
            context->ReleaseResourcesOnce();
        if (effect)
            effect->CleanupRenderer();
    }
};

// An effect over a transparent start ("No Background"), a 32 × 32 scene on a 32 × 32 output.
std::unique_ptr<SRun> MakeRun(CFakeResourceManager* manager, const QString& tracks, const QString& folder,
                              const QString& rootAttributes = QString())
{
    auto run = std::make_unique<SRun>();
    EXPECT_EQ(NvCreateStoryboardEffect("storyboard", manager, 1, run->effect.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(run->effect->CreateEffectContext(1, run->context.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(run->effect->CreateEffectSettings(run->settings.ReleaseAndGetAddressOf()), NV_NOERROR);
    run->settings->SetTimes(0, 0, 2000000);
    run->settings->SetStringParam(110, Scene(tracks, "sceneWidth=\"32\" sceneHeight=\"32\" " + rootAttributes));
    run->settings->SetStringParam(120, folder);
    run->settings->SetBoolParam(300, true);
    return run;
}

SPicture RenderAt(CZebContext* c, CFakeResourceManager* manager, SRun* run, int64_t timeUs, int64_t endUs = 2000000)
{
    run->settings->SetTimes(timeUs, 0, endUs);
    auto input = UploadedGpuFrame(manager, c, Solid(32, 32, {0.2, 0.4, 0.6, 1}), NV_PIXFMT_GPU_RGBA8, false);
    auto output = GpuFrame(manager, NV_PIXFMT_GPU_RGBA8, SizedGeometry(32, 32));
    FillSentinel(c, output.Get());
    INvVideoFrame* inputs[1] = {input.Get()};
    EXPECT_EQ(run->effect->Render(inputs, 1, output.Get(), run->settings.Get(), run->context.Get(), 0), NV_NOERROR);
    return ReadBack(c, output.Get());
}

// The picture a layer of one colour gives when it covers the output pixels [x0, x1) × [y0, y1)
// (rows top down) on a transparent frame; `margin` pixels either side of its edges are not
// compared (anti-aliased rims).
int CompareBox(const SPicture& got, const SRgba& colour, int x0, int y0, int x1, int y1, const char* what)
{
    int bad = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            const bool in = x > x0 && x < x1 - 1 && y > y0 && y < y1 - 1;
            const bool out = x < x0 - 1 || x > x1 || y < y0 - 1 || y > y1;
            if (!in && !out)
                continue;
            const SRgba want = in ? colour : SRgba{0, 0, 0, 0};
            for (int ch = 0; ch < 4; ++ch)
                if (!(std::abs(got.at(x, y)[ch] - want[ch]) <= 2.0 / 255) && bad++ < 6)
                    ADD_FAILURE() << what << " " << x << "," << y << " ch " << ch << " got " << got.at(x, y)[ch]
                                  << " want " << want[ch];
        }
    return bad;
}

const char* const kFullTrack = "<track source=\"%1\" width=\"32\" height=\"32\" clipDuration=\"2000\"%2/>";

TEST(StoryboardSourcesGl, FrameSequenceTracksAndExternalPicturesShowTheirFrames)
{
    VANTREL_REQUIRE_GL();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteSequence(dir.path(), "seq.caf", 13);
    QTemporaryDir elsewhere; // the external pictures live outside the package folder
    const QString externalSequence = WriteSequence(elsewhere.path(), "outside.caf", 10);
    const SRgba teal = {0.1, 0.6, 0.5, 1};
    const QString externalPicture = WriteSolidPng(elsewhere.path(), "teal.png", teal);
    OnRenderThread([&](CZebContext* c) {
        auto manager = PictureManager();
        const struct
        {
            const char* what;
            QString tracks;
            std::function<void(INvEffectSettings*)> set;
            int64_t time;
            SRgba want;
            int64_t end = 2000000; // the effect's span ends here (µs)
            const char* root = "";  // more attributes of the description's root
        } rows[] = {
            // 25 frames a second: 130 ms is frame 3, 390 ms frame 9, 600 ms frame 15 (2 when repeating).
            {"sequence track", QString(kFullTrack).arg("seq.caf", ""), nullptr, 130000, SequenceColour(3)},
            {"sequence track later", QString(kFullTrack).arg("seq.caf", ""), nullptr, 390000, SequenceColour(9)},
            // Past its end a sequence that plays once shows nothing; one told to hold keeps its last frame.
            {"sequence track past its end", QString(kFullTrack).arg("seq.caf", ""), nullptr, 900000, {0, 0, 0, 0}},
            {"sequence track holding", QString(kFullTrack).arg("seq.caf", " cafLoopMode=\"repeatLastFrame\""),
             nullptr, 900000, SequenceColour(12)},
            {"sequence track repeating", QString(kFullTrack).arg("seq.caf", " cafLoopMode=\"repeat\""), nullptr,
             600000, SequenceColour(2)},
            // Stretch Time: the 2000 ms description over a 1000 ms span runs twice as fast, so 250 ms
            // shows its 500 ms (frame 12); without it 250 ms is frame 6.
            {"sequence track stretched", QString(kFullTrack).arg("seq.caf", ""),
             [](INvEffectSettings* s) { s->SetBoolParam(400, true); }, 250000, SequenceColour(12), 1000000},
            {"sequence track not stretched", QString(kFullTrack).arg("seq.caf", ""), nullptr, 250000,
             SequenceColour(6), 1000000},
            // A sticker shown at its poster time stands still there (200 ms: frame 5).
            {"sticker poster",
             QString(kFullTrack).arg("seq.caf", ""),
             [](INvEffectSettings* s) {
                 s->SetBoolParam(1000, true);
                 s->SetBoolParam(1100, true);
             },
             600000, SequenceColour(5), 2000000, "stickerCenterX=\"0\" stickerPosterTimeHint=\"200\""},
            {"sticker without its poster", QString(kFullTrack).arg("seq.caf", ""),
             [](INvEffectSettings* s) { s->SetBoolParam(1000, true); }, 120000, SequenceColour(3), 2000000,
             "stickerCenterX=\"0\" stickerPosterTimeHint=\"200\""},
            {"external picture 2", QString(kFullTrack).arg(":$2", ""),
             [&](INvEffectSettings* s) { s->SetStringParam(2100, externalPicture); }, 0, teal},
            {"external sequence 1", QString(kFullTrack).arg(":$1", ""),
             [&](INvEffectSettings* s) { s->SetStringParam(2000, externalSequence); }, 210000, SequenceColour(5)},
            {"external picture 3", QString(kFullTrack).arg(":$3", ""),
             [&](INvEffectSettings* s) { s->SetStringParam(2200, externalPicture); }, 0, teal},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            auto run = MakeRun(manager.Get(), row.tracks, dir.path(), QString::fromLatin1(row.root));
            if (row.set)
                row.set(run->settings.Get());
            const SPicture got = RenderAt(c, manager.Get(), run.get(), row.time, row.end);
            EXPECT_EQ(CompareBox(got, row.want, 0, 0, 32, 32, row.what), 0);
        }
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

TEST(StoryboardSourcesGl, SourcesOutsideThePackageUnsetOrWithoutACaptionShowNothing)
{
    VANTREL_REQUIRE_GL();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath("package"));
    const QString package = QDir(root.path()).filePath("package");
    WriteSequence(root.path(), "escape.caf", 4);
    WriteSequence(QDir(root.path()).filePath("package"), "seq.caf", 4);
    OnRenderThread([&](CZebContext* c) {
        auto manager = PictureManager();
        const struct
        {
            const char* what;
            QString source;
            const char* log;
        } rows[] = {
            {"sequence above the package", "../escape.caf", "Storyboard source refused: ../escape.caf"},
            {"absolute sequence", QDir(root.path()).filePath("escape.caf"), "Storyboard source refused: /"},
            {"external picture without its parameter", ":$2", nullptr},
            {"external number without a parameter", ":$4", nullptr},
            // A sprite that follows caption glyphs has nothing to follow in a frame without text.
            {"glyph-following sequence without a caption", "seq.caf\" hasGlyphMotion=\"true", nullptr},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            auto run = MakeRun(manager.Get(), QString(kFullTrack).arg(row.source, ""), package);
            CapturedStderr err;
            const SPicture got = RenderAt(c, manager.Get(), run.get(), 40000);
            EXPECT_EQ(ComparePictureValues(got, Solid(32, 32, {0, 0, 0, 0}), 0, row.what), 0);
            if (row.log) {
                EXPECT_TRUE(err.Take().contains(row.log));
            }
        }
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

// An 8 × 8 layer at the scene's centre on a 32 × 32 output, one output pixel per scene unit: its box
// in output pixels (rows top down) after the sticker or caption placement of the parameters.
TEST(StoryboardSourcesGl, StickerAndCaptionPlacementsMoveEveryLayer)
{
    VANTREL_REQUIRE_GL();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SRgba red = {1, 0, 0, 1};
    WriteSolidPng(dir.path(), "red.png", red);
    OnRenderThread([&](CZebContext* c) {
        auto manager = PictureManager();
        const struct
        {
            const char* what;
            std::function<void(INvEffectSettings*)> set;
            int x0, y0, x1, y1;
            const char* root = "";
        } rows[] = {
            {"plain", [](INvEffectSettings*) {}, 12, 12, 20, 20},
            // Sticker parameters without sticker mode do nothing.
            {"sticker values alone", [](INvEffectSettings* s) { s->SetFloatParam(1600, 8); }, 12, 12, 20, 20},
            {"sticker moved right and up",
             [](INvEffectSettings* s) {
                 s->SetBoolParam(1000, true);
                 s->SetFloatParam(1600, 6);
                 s->SetFloatParam(1800, 2);
                 s->SetFloatParam(1700, 4);
             },
             20, 8, 28, 16},
            {"sticker about the description's centre",
             [](INvEffectSettings* s) { s->SetBoolParam(1000, true); }, 16, 16, 24, 24,
             "stickerCenterX=\"4\" stickerCenterY=\"-4\""},
            {"sticker scaled",
             [](INvEffectSettings* s) {
                 s->SetBoolParam(1000, true);
                 s->SetFloatParam(1200, 2);
             },
             8, 8, 24, 24},
            {"sticker flipped stays in place",
             [](INvEffectSettings* s) {
                 s->SetBoolParam(1000, true);
                 s->SetBoolParam(1300, true);
                 s->SetBoolParam(1400, true);
             },
             12, 12, 20, 20},
            {"caption moved left and up",
             [](INvEffectSettings* s) {
                 s->SetBoolParam(500, true);
                 s->SetFloatParam(800, -8);
                 s->SetFloatParam(900, 8);
             },
             4, 4, 12, 12},
            // Scaled about its anchor (8, 0): the centre moves from 0 to 8 − 2·8 = −8.
            {"caption scaled about an anchor",
             [](INvEffectSettings* s) {
                 s->SetBoolParam(500, true);
                 s->SetFloatParam(710, 8);
                 s->SetFloatParam(730, 2);
                 s->SetFloatParam(740, 2);
             },
             0, 8, 16, 24},
            {"caption turned a quarter",
             [](INvEffectSettings* s) {
                 s->SetBoolParam(500, true);
                 s->SetFloatParam(750, 90);
                 s->SetFloatParam(800, 4);
             },
             16, 12, 24, 20},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            auto run = MakeRun(manager.Get(),
                               "<track source=\"red.png\" width=\"8\" height=\"8\" clipDuration=\"2000\"/>", dir.path(),
                               QString::fromLatin1(row.root));
            row.set(run->settings.Get());
            const SPicture got = RenderAt(c, manager.Get(), run.get(), 0);
            EXPECT_EQ(CompareBox(got, red, row.x0, row.y0, row.x1, row.y1, row.what), 0);
        }
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

// Fills its output with grey and counts its renders: a filter whose every run shows.
class CountingGreyFilter : public CNvStoryboardBaseFilter
{
public:
    using CNvStoryboardBaseFilter::CNvStoryboardBaseFilter;
    static inline std::atomic<int> renders{0};

    bool Render(CNvStoryboardEffectInstanceContext*, INvVideoFrame*, const SNvStoryboardFilterRenderInfo&,
                INvVideoFrame* output) override
    {
        ++renders;
        SZebClearValue grey{};
        grey.color[0] = grey.color[1] = grey.color[2] = 0.5f;
        grey.color[3] = 1;
        const SZebSize size = output->GetTexture()->Size();
        CZebContext::GetCurrent()->ClearTexture(output->GetTexture(), grey, 0, 0, size.width, size.height, 0, 0);
        return true;
    }
};

// Two input layers (left and right halves) with one filter each: layers naming the same source group
// share the first one's filtered picture, and the filter runs once a frame; unnamed ones run it each.
TEST(StoryboardSourcesGl, InputLayersOfOneSourceGroupShareOneFilteredImage)
{
    VANTREL_REQUIRE_GL();
    NvRegisterStoryboardFilterClass("fastBlur", [](const CNvStoryboardEffectType* type,
                                                   INvVideoEffectResourceManager* host) {
        return new CountingGreyFilter(type, host);
    });
    const auto half = [](int x, const char* group) {
        return QString("<track source=\":1\" sourceGroupName=\"%1\" width=\"16\" height=\"32\" "
                       "clipDuration=\"2000\"><effect name=\"transform\"><param name=\"transX\" value=\"%2\"/>"
                       "</effect><effect name=\"fastBlur\"><param name=\"radius\" value=\"3\"/></effect></track>")
            .arg(group)
            .arg(x);
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = PictureManager();
        const struct
        {
            const char* what;
            const char* first;
            const char* second;
            int renders;
        } rows[] = {{"one group", "clip", "clip", 1}, {"two groups", "clip", "other", 2}, {"no group", "", "", 2}};
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            auto run = MakeRun(manager.Get(), half(-8, row.first) + half(8, row.second), QString());
            // The two layers stretch the 32 × 32 input to 16 × 32 each; the filter's grey covers both.
            CountingGreyFilter::renders = 0;
            const SPicture got = RenderAt(c, manager.Get(), run.get(), 40000);
            EXPECT_EQ(CountingGreyFilter::renders, row.renders);
            // Away from the frame's rim and the seam of the two layers' smoothed edges.
            int bad = 0;
            for (int y = 1; y < 31; ++y)
                for (int x = 1; x < 31; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        if ((x < 14 || x > 17) && !(std::abs(got.at(x, y)[ch] - (ch == 3 ? 1 : 0.5)) <= 2.0 / 255) &&
                            bad++ < 6)
                            ADD_FAILURE() << x << "," << y << " ch " << ch << " got " << got.at(x, y)[ch];
            EXPECT_EQ(bad, 0);
        }
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
    });
    NvUnregisterStoryboardFilterClass("fastBlur");
}

// An input track with neither side given fills the scene as the fill mode says: a 2:1 input on the
// square scene fits inside it in mode 0 and covers the whole scene in mode 2.
TEST(StoryboardSourcesGl, InputTrackWithoutASizeFillsTheSceneByTheFillMode)
{
    VANTREL_REQUIRE_GL();
    const SRgba colour = {0.2, 0.4, 0.6, 1};
    OnRenderThread([&](CZebContext* c) {
        auto manager = PictureManager();
        const struct
        {
            uint32_t fillMode;
            int y0, y1;
        } rows[] = {{0, 8, 24}, {2, 0, 32}};
        for (const auto& row : rows) {
            SCOPED_TRACE(row.fillMode);
            auto run = MakeRun(manager.Get(), "<track source=\":1\" clipDuration=\"2000\"/>", QString());
            run->settings->SetMenuParam(200, row.fillMode);
            auto input = UploadedGpuFrame(manager.Get(), c, Solid(32, 16, colour), NV_PIXFMT_GPU_RGBA8, false);
            auto output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(32, 32));
            FillSentinel(c, output.Get());
            INvVideoFrame* inputs[1] = {input.Get()};
            ASSERT_EQ(run->effect->Render(inputs, 1, output.Get(), run->settings.Get(), run->context.Get(), 0),
                      NV_NOERROR);
            const SPicture got = ReadBack(c, output.Get());
            EXPECT_EQ(CompareBox(got, Quantised(Solid(1, 1, colour)).at(0, 0), 0, row.y0, 32, row.y1, "input"), 0);
        }
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace
