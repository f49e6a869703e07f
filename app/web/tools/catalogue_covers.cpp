// vantrel_catalogue_covers: draws the built-in catalogue's covers. Each material is rendered by the
// engine on the catalogue's sample scenes (a transition at its middle) and written as a small JPEG
// named after its id. Run by res/catalogue/make_covers.sh, under an X server for OpenGL.
//
// Usage: vantrel_catalogue_covers <manifest> <output folder>

#include "app/model/jn_engine_manager.h"
#include "app/web/jn_catalogue_render.h"
#include "app/web/jn_local_catalogue.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <manifest> <output folder>\n", argv[0]);
        return 2;
    }
    QFile manifest(QString::fromLocal8Bit(argv[1]));
    if (!manifest.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QList<SJNCatalogueEntry> entries;
    QString error;
    if (!CJNLocalCatalogue::parse(manifest.readAll(), &entries, &error)) {
        std::fprintf(stderr, "manifest refused: %s\n", qPrintable(error));
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    QDir().mkpath(out.absolutePath());
    QTemporaryDir work;
    int failures = 0;
    // Rendered at twice the cover's size and scaled down, so thin lines stay smooth.
    const QSize cover(160, 90);
    for (const SJNCatalogueEntry& entry : entries) {
        // Music and sounds show nothing to render: their covers come with them (res/materials/sounds).
        if (CJNLocalCatalogue::isAudioKind(entry.kind))
            continue;
        const SJNCatalogueRender render = JNRenderCatalogueEntry(entry, cover * 2, work.path());
        if (!render.error.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(entry.id), qPrintable(render.error));
            ++failures;
            continue;
        }
        const QImage small =
            render.withMaterial.scaled(cover, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString path = out.filePath(entry.id + QStringLiteral(".jpg"));
        if (!small.save(path, "JPG", 70)) {
            std::fprintf(stderr, "%s: cannot write %s\n", qPrintable(entry.id), qPrintable(path));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(path));
    }
    delete CJNEngineManager::getInstance();
    return failures == 0 ? 0 : 1;
}
