// Contact sheets of the built-in catalogue for looking at: every material rendered through the
// engine on the catalogue's sample scenes at three frame shapes (16:9, 9:16 and 1:1), five frames
// across what it lasts, tiled into one PNG per kind and shape (a row per material, its name on the
// left). VANTREL_CONTACT_SHEETS names the folder the sheets go to (scripts/contact_sheets.sh sets
// it); without it the sheets are not made. Every material must render, quietly, on every shape.

#include "app/web/jn_catalogue_render.h"
#include "app/web/jn_local_catalogue.h"
#include "engine/foundation/nv_log.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <map>
#include <vector>

// The engine manager's test environment is registered once for the program (catalogue_render_test).
namespace {
namespace contact_sheets {

constexpr int kFrames = 5;
constexpr int kLabelWidth = 220;
constexpr int kGap = 4;
constexpr int kHeader = 28;

struct SSheetShape
{
    QSize size;
    const char* name;
};

const SSheetShape kSheetShapes[] = {{{640, 360}, "16x9"}, {{360, 640}, "9x16"}, {{480, 480}, "1x1"}};

struct SSheetRow
{
    QString label;
    QList<QImage> frames;
    QString error;
};

// The rows of one kind on one shape, under a title: names on the left, frames in time order.
QImage ComposeSheet(const QString& title, const QSize& cell, const std::vector<SSheetRow>& rows)
{
    const int width = kLabelWidth + kFrames * (cell.width() + kGap);
    const int height = kHeader + int(rows.size()) * (cell.height() + kGap);
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(QColor(40, 40, 44));
    QPainter p(&sheet);
    QFont font = p.font();
    font.setPixelSize(16);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(8, 0, width - 16, kHeader), Qt::AlignVCenter | Qt::AlignLeft, title);
    for (size_t r = 0; r < rows.size(); ++r) {
        const int top = kHeader + int(r) * (cell.height() + kGap);
        const SSheetRow& row = rows[r];
        p.setPen(row.error.isEmpty() ? Qt::white : QColor(255, 90, 90));
        p.drawText(QRect(8, top, kLabelWidth - 16, cell.height()),
                   Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
                   row.error.isEmpty() ? row.label : row.label + QStringLiteral("\n") + row.error);
        for (int i = 0; i < row.frames.size() && i < kFrames; ++i)
            p.drawImage(QPoint(kLabelWidth + i * (cell.width() + kGap), top), row.frames[i]);
    }
    return sheet;
}

TEST(CatalogueContactSheets, EveryMaterialOnEachFrameShape)
{
    const QString folder = qEnvironmentVariable("VANTREL_CONTACT_SHEETS");
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTREL_CONTACT_SHEETS names no folder for the sheets";
    VANTREL_REQUIRE_GL();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QList<SJNCatalogueEntry>& entries = CJNLocalCatalogue::instance().entries();
    ASSERT_FALSE(entries.isEmpty());
    const QString work = vantrel::test::MakeTempDir(QStringLiteral("contact-sheets"));
    for (const SSheetShape& shape : kSheetShapes) {
        SCOPED_TRACE(shape.name);
        // Kinds in the catalogue's order, each a sheet.
        std::vector<QString> kinds;
        std::map<QString, std::vector<SSheetRow>> rows;
        for (const SJNCatalogueEntry& entry : entries) {
            if (CJNLocalCatalogue::isAudioKind(entry.kind))
                continue; // heard, not seen
            SCOPED_TRACE(entry.id.toStdString());
            if (!rows.count(entry.kind))
                kinds.push_back(entry.kind);
            const int32_t level = NvLogLevel();
            NvSetLogLevel(1);
            vantrel::test::CapturedStderr err;
            const SJNCatalogueRender render = JNRenderCatalogueEntry(entry, shape.size, work, kFrames);
            const QByteArray errors = err.Take();
            NvSetLogLevel(level);
            EXPECT_TRUE(render.error.isEmpty()) << render.error.toStdString();
            EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
            EXPECT_EQ(render.span.size(), render.error.isEmpty() ? kFrames : 0);
            SSheetRow row;
            row.label = QStringLiteral("%1\n%2\n%3").arg(entry.name, entry.id, entry.category);
            row.frames = render.span;
            row.error = render.error;
            if (row.error.isEmpty() && !errors.trimmed().isEmpty())
                row.error = QString::fromUtf8(errors.trimmed().left(160));
            rows[entry.kind].push_back(row);
        }
        for (const QString& kind : kinds) {
            const QString title = QStringLiteral("%1 on a %2 timeline (%3x%4), five frames across each")
                                      .arg(kind, QLatin1String(shape.name))
                                      .arg(shape.size.width())
                                      .arg(shape.size.height());
            const QImage sheet = ComposeSheet(title, shape.size, rows[kind]);
            const QString file =
                QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(kind, QLatin1String(shape.name)));
            EXPECT_TRUE(sheet.save(file, "PNG")) << file.toStdString();
        }
    }
}

} // namespace contact_sheets
} // namespace
