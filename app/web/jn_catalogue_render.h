#pragma once
// Renders a built-in catalogue material on the catalogue's sample pictures through the engine
// manager, as the editor would show it: a transition at its middle between two scenes, a filter or
// an effect on the first scene (a keyer on the studio backdrop, a noise remover on the first scene
// with grain), a sticker over it, a clip animation part-way on the first scene, a sticker animation
// part-way on a sticker over it, a caption style (or word art, a bubble, a caption animation
// part-way) as a caption on a plain backdrop. Packaged
// materials are installed from the
// embedded packages first. The covers tool
// (res/catalogue/make_covers.sh) and the catalogue's tests use it. GUI thread; needs the engine.

#include "app/web/jn_local_catalogue.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

// A sample scene drawn here (0: a sunny landscape, 1: a night city, 2: a plain grey backdrop, 3: a
// figure before a green and blue studio backdrop, for keyers, 4: the landscape with grain, for
// noise removers).
QImage JNCatalogueSampleScene(int which, const QSize& size);

struct SJNCatalogueRender
{
    QImage withMaterial; // the frame with the material
    QImage plain;        // the same frame without it
    // A clip or sticker animation: the frames at three times across the span it is laid for.
    QList<QImage> along;
    // With `spanFrames`: that many frames at equal steps over what the material lasts (a transition's
    // second, an animation's window, a sticker's or a caption's two seconds, an effect's first two
    // seconds from its first picture), the last one frame before its end.
    QList<QImage> span;
    // With `times`: the frames at those times after the start of what the material lasts.
    QList<QImage> timed;
    QString error;       // why nothing was rendered (empty on success)
};

// Renders the entry at `size`; sample files are written under `workFolder`.
SJNCatalogueRender JNRenderCatalogueEntry(const SJNCatalogueEntry& entry, const QSize& size,
                                          const QString& workFolder, int spanFrames = 0,
                                          const QList<int64_t>& times = {});
