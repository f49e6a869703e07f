// Every material of the built-in catalogue, as a table: its embedded cover is there and small, the
// engine makes it through the model's packaged road, and it changes the sample picture (a
// transition at its middle, against the plain cut; an effect or filter on the first scene; a
// sticker over it; a clip animation part-way, quietly, moving across its span; a caption style, word art, bubble or caption animation as a caption on the grey
// backdrop). Packaged materials are installed from the embedded packages as the pages install them.

#include "app/web/jn_catalogue_render.h"
#include "app/web/jn_local_catalogue.h"
#include "engine/foundation/nv_log.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

[[maybe_unused]] const bool kEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

// The share of pixels (in thousandths) whose largest channel difference passes 12.
int ChangedPerMille(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            changed += d > 12 ? 1 : 0;
        }
    }
    return int(int64_t(changed) * 1000 / (int64_t(a.width()) * a.height()));
}

TEST(CatalogueTable, EveryMaterialHasItsCoverAndChangesTheSamplePicture)
{
    VANTREL_REQUIRE_GL();
    const QList<SJNCatalogueEntry>& entries = CJNLocalCatalogue::instance().entries();
    ASSERT_FALSE(entries.isEmpty());
    const QString work = vantrel::test::MakeTempDir(QStringLiteral("catalogue-render"));
    int clipAnimations = 0;
    for (const SJNCatalogueEntry& entry : entries) {
        SCOPED_TRACE(entry.id.toStdString());
        const QString cover = CJNLocalCatalogue::coverPathOf(entry.id);
        QFile coverFile(cover);
        ASSERT_TRUE(coverFile.open(QIODevice::ReadOnly)) << cover.toStdString();
        EXPECT_LT(coverFile.size(), 20 * 1024);
        EXPECT_EQ(QImageReader(cover).size(), QSize(160, 90));

        const bool clipAnimation = entry.kind.startsWith(QLatin1String("clip-"));
        // A clip animation is rendered with only the engine's error lines let through: none may come.
        const int32_t level = NvLogLevel();
        if (clipAnimation)
            NvSetLogLevel(1);
        std::unique_ptr<vantrel::test::CapturedStderr> err(clipAnimation ? new vantrel::test::CapturedStderr : nullptr);
        const SJNCatalogueRender render = JNRenderCatalogueEntry(entry, QSize(320, 180), work);
        const QByteArray errors = err ? err->Take() : QByteArray();
        err.reset();
        NvSetLogLevel(level);
        ASSERT_TRUE(render.error.isEmpty()) << render.error.toStdString();
        EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
        if (clipAnimation) {
            ++clipAnimations;
            // Three frames across its span: the clip moves (or fades) between the first and the last.
            ASSERT_EQ(render.along.size(), 3);
            for (const QImage& frame : render.along)
                ASSERT_EQ(frame.size(), QSize(320, 180));
            EXPECT_GE(ChangedPerMille(render.along[0], render.along[2]), 15) << "the clip does not move";
        }
        ASSERT_EQ(render.withMaterial.size(), QSize(320, 180));
        // A caption covers little of the frame; a ripple or a wave moves only parts of the picture.
        // A sticker covers part of the frame too.
        const bool small = entry.kind == QLatin1String("caption-style") || entry.kind == QLatin1String("word-art") ||
                           entry.kind == QLatin1String("bubble") || entry.kind.startsWith(QLatin1String("caption-")) ||
                           entry.kind == QLatin1String("sticker");
        // A particle field (snow, sparks, fireflies) is specks: a thousandth of the frame at least.
        const int least = entry.category == QLatin1String("Particles") ? 1 : small ? 5 : 15;
        EXPECT_GE(ChangedPerMille(render.withMaterial, render.plain), least) << entry.source.toStdString();
    }
    EXPECT_EQ(clipAnimations, 12);
}

} // namespace
