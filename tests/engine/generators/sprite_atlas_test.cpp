// Sprite atlases packed from a record's sources: PNG images and CAF frame sequences in one grid of
// square cells with a pixel of gap, the frame lists with their rates and loop modes, the cache by
// resource folder and sources, and sources that leave the resource folder.

#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_render_record.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/test_environment.h"

#include <QFileInfo>
#include <QImage>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>

using namespace vantrel::test;

namespace {

std::unique_ptr<CNvParticleSystemDescription> Parse(const QString& sources)
{
    QXmlStreamReader reader(QStringLiteral("<particleSystem sceneWidth=\"10\" sceneHeight=\"10\">"
                                           "<emitter source=\"%1\"/></particleSystem>")
                                .arg(sources));
    return std::unique_ptr<CNvParticleSystemDescription>(NvParseParticleDocument(nullptr, &reader));
}

TEST(SpriteAtlasTest, TwoImagesShareOneRowOfSquareCells)
{
    const QString dir = MakeTempDir(QStringLiteral("atlas")) + "/";
    QImage a(32, 32, QImage::Format_ARGB32), b(16, 64, QImage::Format_ARGB32);
    a.fill(Qt::red);
    b.fill(Qt::green);
    ASSERT_TRUE(a.save(dir + "a.png"));
    ASSERT_TRUE(b.save(dir + "b.png"));
    auto d = Parse("a.png,b.png");
    ASSERT_EQ(d->emitters.size(), 1u);
    CNvParticleAtlasCache cache;
    auto atlas = NvGetSpriteAtlas(d->emitters[0].get(), &cache, nullptr, 4096, dir);
    ASSERT_TRUE(atlas);
    ASSERT_EQ(atlas->lists.size(), 2u);
    ASSERT_EQ(atlas->lists[0].frames.size(), 1u);
    // Cells of 64 with one pixel of gap: a 130 × 65 atlas; the second cell starts at 65.
    const auto& second = atlas->lists[1].frames[0];
    EXPECT_FLOAT_EQ(second[0], 65.0f / 130.0f);
    EXPECT_FLOAT_EQ(second[2], 129.0f / 130.0f);
    EXPECT_FLOAT_EQ(second[3], 64.0f / 65.0f);
    EXPECT_EQ(atlas->lists[0].rate, 0.0f);
    // The same folder and sources come from the cache; another folder packs anew.
    EXPECT_EQ(NvGetSpriteAtlas(d->emitters[0].get(), &cache, nullptr, 4096, dir), atlas);
    EXPECT_EQ(cache.Count(), 1u);
    // A smaller maximum texture size shrinks the cells until they fit it: two cells of 49 in 100.
    CNvParticleAtlasCache small;
    auto shrunk = NvGetSpriteAtlas(d->emitters[0].get(), &small, nullptr, 100, dir);
    ASSERT_TRUE(shrunk);
    EXPECT_FLOAT_EQ(shrunk->lists[1].frames[0][0], 0.5f);
    EXPECT_FLOAT_EQ(shrunk->lists[1].frames[0][2], 99.0f / 100.0f);
}

TEST(SpriteAtlasTest, FrameSequencesBringTheirRateAndLoopMode)
{
    const QString dir = MakeTempDir(QStringLiteral("atlas")) + "/";
    CafFileSpec spec;
    spec.rateNum = 10;
    spec.rateDen = 1;
    spec.loopMode = 2;
    for (int i = 0; i < 10; ++i)
        spec.items.append(EncodeImage(IndexedFrameImage(i, 16, 16), "PNG"));
    ASSERT_TRUE(WriteCafFile(dir + "seq.caf", spec));
    QImage still(8, 8, QImage::Format_ARGB32);
    still.fill(Qt::white);
    ASSERT_TRUE(still.save(dir + "still.png"));
    auto d = Parse("seq.caf,still.png,missing.png");
    CNvParticleAtlasCache cache;
    auto atlas = NvGetSpriteAtlas(d->emitters[0].get(), &cache, nullptr, 4096, dir);
    ASSERT_TRUE(atlas);
    ASSERT_EQ(atlas->lists.size(), 3u);
    EXPECT_EQ(atlas->lists[0].frames.size(), 10u);
    EXPECT_EQ(atlas->lists[0].rate, 10.0f);
    EXPECT_EQ(atlas->lists[0].loopMode, 2);
    // A particle aged 1.25 s shows frame 7 of the mirrored sequence.
    EXPECT_EQ(NvSelectSpriteFrame(atlas->lists[0], 11.25f, 10.0f), 7);
    // An unreadable image keeps its place with an empty rectangle.
    ASSERT_EQ(atlas->lists[2].frames.size(), 1u);
    EXPECT_EQ(atlas->lists[2].frames[0][2], 0.0f);
}

TEST(SpriteAtlasTest, SourcesOutsideTheResourceFolderAreNotRead)
{
    const QString outside = MakeTempDir(QStringLiteral("outside"));
    QImage secret(8, 8, QImage::Format_ARGB32);
    secret.fill(Qt::white);
    ASSERT_TRUE(secret.save(outside + "/secret.png"));
    const QString dir = MakeTempDir(QStringLiteral("atlas")) + "/";
    auto d = Parse("../" + QFileInfo(outside).fileName() + "/secret.png,x.png");
    CNvParticleAtlasCache cache;
    auto atlas = NvGetSpriteAtlas(d->emitters[0].get(), &cache, nullptr, 4096, dir);
    ASSERT_TRUE(atlas);
    ASSERT_EQ(atlas->lists.size(), 2u);
    EXPECT_EQ(atlas->lists[0].frames[0][2], 0.0f); // not read
}

} // namespace
