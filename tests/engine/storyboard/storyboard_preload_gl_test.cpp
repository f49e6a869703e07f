// What the "storyboard" effect keeps between frames, on GL: the context update loads a
// description's pictures and its external pictures into the image cache; the preload step measures
// its frame sequences (bytes of all their frames) and, unless asked for the estimate alone, decodes
// them; the cache budget switches the sequence cache between a frame count and a byte limit; a trim
// empties both caches. Sources outside the package are neither loaded nor counted.

#include "engine/effects/nv_caf_texture_cache.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_renderer.h"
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

using namespace vantrel::test;

namespace {

// A manager that can also upload decoded pictures (through its host-to-GPU copier).
CNvComPtr<CFakeResourceManager> PictureManager()
{
    auto manager = GpuEffectManager();
    // Whoever uses this manager resets the copier before shutting down the allocator, as the test
    // does at its end.
    EXPECT_EQ(NvCreateHostGPUCopier("host_gpu_copier", manager.Get(), 1, manager->hostGpuCopier.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return manager;
}

// Writes a CAF file of square PNG frames, each drawn from its index. Side and frame count fix the
// decoded size the test expects: side · side · frames · 4 bytes.
void WriteSequence(const QString& path, int side, int frames)
{
    CafFileSpec spec;
    spec.width = uint32_t(side);
    spec.height = uint32_t(side);
    for (int i = 0; i < frames; ++i)
        spec.items.append(EncodeImage(IndexedFrameImage(i, side, side), "PNG"));
    ASSERT_TRUE(WriteCafFile(path, spec));
}

// The content is irrelevant, since the test only counts how many pictures are loaded.
void WritePng(const QString& path)
{
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path));
}

// Lays out a package folder with sources at its top and in a subfolder, and puts further sources
// one level above it, where a description can reach them only through "..".
class StoryboardPreloadGl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        ASSERT_TRUE(root.isValid());
        // Creates the package folder and its img subfolder in one call, before the files are
        // written into them.
        ASSERT_TRUE(QDir(root.path()).mkpath("package/img"));
        package = QDir(root.path()).filePath("package");
        WriteSequence(QDir(package).filePath("small.caf"), 8, 10);
        WriteSequence(QDir(package).filePath("img/big.caf"), 16, 4);
        // Would add 32 · 32 · 2 · 4 = 8192 bytes and two frames, so counting it by mistake shows
        // in both totals.
        WriteSequence(QDir(root.path()).filePath("outside.caf"), 32, 2);
        WritePng(QDir(package).filePath("a.png"));
        WritePng(QDir(package).filePath("img/b.png"));
        WritePng(QDir(root.path()).filePath("outside.png"));
        // Also lies above the package, but the settings name it instead of a path in the
        // description, so it is loaded and not refused.
        WritePng(QDir(root.path()).filePath("external.png"));
    }

    // Two sequences and two pictures of the package, one of each outside it, and external picture 2.
    QString Description() const
    {
        // %1 takes the source. ":$2" is no file name: it stands for the external picture whose
        // path the test puts in string 2100.
        const char* const track = "<track source=\"%1\" width=\"8\" height=\"8\" clipDuration=\"1000\"/>";
        return Scene(QString(track).arg("small.caf") + QString(track).arg("img/big.caf") +
                         QString(track).arg("../outside.caf") + QString(track).arg("a.png") +
                         QString(track).arg("img/b.png") + QString(track).arg("../outside.png") +
                         QString(track).arg(":$2"),
                     "sceneWidth=\"32\" sceneHeight=\"32\"");
    }

    QTemporaryDir root;
    QString package;
};

// The steps build on each other: estimate, decode, estimate again, load the pictures, change the
// limit, trim, and last run with no description on the emptied caches.
TEST_F(StoryboardPreloadGl, PreloadMeasuresThenDecodesTheSequencesAndTheUpdateLoadsThePictures)
{
    OnRenderThread([&](CZebContext*) {
        auto manager = PictureManager();
        {
            // This block ends before the copier and the allocator go, so the effect, context and
            // settings are released first.
            CNvComPtr<INvVideoEffect> effect;
            CNvComPtr<INvEffectContext> context;
            CNvComPtr<INvEffectSettings> settings;
            ASSERT_EQ(NvCreateStoryboardEffect("storyboard", manager.Get(), 1, effect.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_EQ(effect->CreateEffectContext(1, context.ReleaseAndGetAddressOf()), NV_NOERROR);
            ASSERT_EQ(effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf()), NV_NOERROR);
            settings->SetStringParam(110, Description());
            settings->SetStringParam(120, package);
            settings->SetStringParam(2100, QDir(root.path()).filePath("external.png"));
            // Comes before the caches are fetched and checked below.
            effect->PrepareRenderer();
            // The cache accessors belong to the concrete class, not to the effect interface. The
            // pointers obtained are borrowed and are used only while the effect lives.
            auto* storyboard = dynamic_cast<CNvStoryboard*>(effect.Get());
            ASSERT_NE(storyboard, nullptr);
            const CNvCafTextureCache* sequences = storyboard->SequenceCache();
            const CNvImageTextureCache* images = storyboard->ImageCache();
            ASSERT_NE(sequences, nullptr);
            ASSERT_NE(images, nullptr);

            // 8 × 8 × 10 × 4 + 16 × 16 × 4 × 4 bytes; the sequence above the package counts nothing.
            const int64_t bytes = 2560 + 4096;
            // Spans all three preloads and the context update, so the count of one below shows
            // that the refusal isn't repeated with each call.
            CapturedStderr err;
            // The last argument 1 asks for the estimate alone; 0 also decodes.
            EXPECT_EQ(effect->PreloadResources(context.Get(), settings.Get(), 1), bytes);
            EXPECT_EQ(sequences->CachedTextureCount(), 0u) << "an estimate decodes nothing";
            EXPECT_EQ(effect->PreloadResources(context.Get(), settings.Get(), 0), bytes);
            // 10 frames of small.caf and 4 of big.caf; the refused sequence would have made it 16.
            EXPECT_EQ(sequences->CachedTextureCount(), 14u);
            EXPECT_TRUE(sequences->IsCached(QDir(package).filePath("small.caf")));
            EXPECT_TRUE(sequences->IsCached(QDir(package).filePath("img/big.caf")));
            // Frames already in the cache are still measured, so the total doesn't fall to zero
            // after decoding.
            EXPECT_EQ(effect->PreloadResources(context.Get(), settings.Get(), 1), bytes) << "the estimate is the same";

            SNvVideoResolution resolution{32, 32, 1, 1, 1, 1, 0};
            effect->UpdateContext(context.Get(), settings.Get(), &resolution, 0);
            // The refused picture would make it four. Sequences don't count here, as they have a
            // cache of their own.
            EXPECT_EQ(images->Count(), 3u) << "the two package pictures and external picture 2";
            const QString log = err.Take();
            EXPECT_TRUE(log.contains("Storyboard source refused: ../outside.caf"));
            EXPECT_TRUE(log.contains("Storyboard source refused: ../outside.png"));
            EXPECT_EQ(log.count("Storyboard source refused: ../outside.caf"), 1) << "said once";

            // The budget: up to 10,000,000 is no byte limit.
            effect->SetResourceCacheLimit(10000001);
            EXPECT_EQ(sequences->LimitMode(), CNvCafTextureCache::LIMIT_MEMORY);
            // Exactly 10,000,000 still counts as no byte limit, and setting it takes the cache
            // back from the byte limit set just before.
            effect->SetResourceCacheLimit(10000000);
            EXPECT_EQ(sequences->LimitMode(), CNvCafTextureCache::LIMIT_FRAME_COUNT);
            // Sets a byte limit first, so that the return to a frame count seen below is the work
            // of the trim.
            effect->SetResourceCacheLimit(20000000);
            effect->TrimCachedResources();
            EXPECT_EQ(sequences->CachedTextureCount(), 0u);
            EXPECT_EQ(sequences->LimitMode(), CNvCafTextureCache::LIMIT_FRAME_COUNT);
            EXPECT_EQ(images->Count(), 0u);

            // Without a description nothing is measured or loaded.
            settings->SetStringParam(110, QString());
            // Asks for the full preload, not the estimate, and still gets 0 bytes. The trim has
            // emptied the picture cache, so the count of 0 after the next update shows that
            // nothing was loaded.
            EXPECT_EQ(effect->PreloadResources(context.Get(), settings.Get(), 0), 0);
            effect->UpdateContext(context.Get(), settings.Get(), &resolution, 0);
            EXPECT_EQ(images->Count(), 0u);
            // The context's resources go first, then the renderer, both while the objects are
            // still referenced.
            context->ReleaseResourcesOnce();
            effect->CleanupRenderer();
        }
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace
