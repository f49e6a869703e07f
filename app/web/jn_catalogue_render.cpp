#include "app/web/jn_catalogue_render.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"

#include <QDir>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <memory>

namespace {

constexpr int64_t kSecond = 1000000;
// How much larger than its default size a caption style or word art is drawn on its cover.
constexpr float kStyleCoverCaptionScale = 1.8f;
// How much larger than its default size the sticker a sticker animation is shown on is drawn.
constexpr float kStickerAnimationCoverScale = 1.8f;
// The scale of the still picture a sticker loop is shown on.
constexpr float kStillStickerScale = 0.8f;

QString SceneFile(int which, const QSize& size, const QString& folder)
{
    const QString path = QDir(folder).filePath(
        QStringLiteral("catalogue_scene_%1_%2x%3.png").arg(which).arg(size.width()).arg(size.height()));
    if (!QFileInfo::exists(path))
        JNCatalogueSampleScene(which, size).save(path, "PNG");
    return path;
}

// A still arrow pointing up and right on a clear ground: a loop animation shown on it is the only
// thing that moves, so its period reads from the pictures (every sticker package moves on its own).
QString StillStickerFile(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("catalogue_still_sticker.png"));
    if (QFileInfo::exists(path))
        return path;
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPolygonF arrow({{40, 216}, {150, 106}, {120, 76}, {216, 40}, {180, 136}, {150, 106}, {40, 216}});
    painter.setPen(QPen(QColor(255, 214, 0), 28, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(255, 214, 0));
    painter.drawPolygon(arrow);
    painter.end();
    image.save(path, "PNG");
    return path;
}

// The least range of grey levels a cover's picture reads with: a dip to black a sixth of a second
// from its middle still spans more than one flat level, but shows as a dark smudge.
constexpr int kReadableRange = 64;

// Whether a frame's grey levels span less than `range`: (nearly) one colour.
bool IsFlat(const QImage& image, int range)
{
    if (image.isNull())
        return false;
    int low = 255, high = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const int v = qGray(image.pixel(x, y));
            low = std::min(low, v);
            high = std::max(high, v);
        }
    return high - low < range;
}

// A clip's or a sticker's animation window on a clip or sticker of `length`: an in-animation over
// the first second, an out-animation over the last, a loop over the whole length (a sticker's loop
// period is that first second); and the times (after the start) of its cover and of three frames
// across the window.
struct SAnimationWindow
{
    int64_t in = 0;
    int64_t out = 0;
    int64_t cover = 0;
    QList<int64_t> along;
};

SAnimationWindow AnimationWindow(const QString& kind, int64_t length)
{
    SAnimationWindow w;
    if (kind.endsWith(QLatin1String("-out-animation"))) {
        w.in = std::max<int64_t>(0, length - kSecond);
        w.out = length;
        w.cover = length - kSecond / 4;
        w.along = {length - kSecond * 8 / 10, length - kSecond / 2, length - kSecond * 2 / 10};
    } else if (kind.endsWith(QLatin1String("-in-animation"))) {
        w.out = std::min(length, kSecond);
        w.cover = kSecond * 4 / 10;
        w.along = {kSecond * 2 / 10, kSecond / 2, kSecond * 8 / 10};
    } else {
        w.out = length;
        w.cover = kSecond / 4;
        w.along = {kSecond * 2 / 10, kSecond * 45 / 100, kSecond * 7 / 10};
    }
    return w;
}

// Lays the animation package in the clip placement's slot, as the clip panel does: in and loop
// animations in the first slot, out animations in the second.
bool ApplyClipAnimation(CJNVideoClip* clip, const QString& kind, const QString& packageId,
                        const SAnimationWindow& window)
{
    clip->setPositionerEnabled(true);
    CJNFilter* placement = clip->getPositioner();
    if (!placement)
        return false;
    const bool out = kind == QLatin1String("clip-out-animation");
    return placement->setFloatParam(out ? "Package2 Effect In" : "Package Effect In", double(window.in)) &&
           placement->setFloatParam(out ? "Package2 Effect Out" : "Package Effect Out", double(window.out)) &&
           placement->setStringParam(out ? "Package2 Id" : "Package Id", packageId);
}

// The sticker a sticker animation is shown on: the catalogue's arrow, whose turn and place read on
// a small cover (any sticker of the catalogue when that one is gone).
QString SampleStickerSource()
{
    QString any;
    for (const SJNCatalogueEntry& entry : CJNLocalCatalogue::instance().entries()) {
        if (entry.kind != QLatin1String("sticker"))
            continue;
        if (entry.id == QLatin1String("arrow-right"))
            return CJNLocalCatalogue::materialPathOf(entry);
        if (any.isEmpty())
            any = CJNLocalCatalogue::materialPathOf(entry);
    }
    return any;
}

// Puts the animation package on the sticker as the sticker panel does, its length the window's.
bool ApplyStickerAnimation(CJNTrackSticker* sticker, const QString& kind, const QString& packageId,
                           const SAnimationWindow& window)
{
    const auto ms = int32_t(JNUsToMs(window.out - window.in));
    if (kind == QLatin1String("sticker-in-animation")) {
        sticker->setInAnimationDuration(ms);
        return sticker->applyStickerInAnimation(packageId);
    }
    if (kind == QLatin1String("sticker-out-animation")) {
        sticker->setOutAnimationDuration(ms);
        return sticker->applyStickerOutAnimation(packageId);
    }
    // A loop's period is the first second of its window.
    sticker->setAnimationPeriod(int32_t(std::min<int64_t>(ms, JNUsToMs(kSecond))));
    return sticker->applyStickerPeriodAnimation(packageId);
}

// The frame as it is shown and exported: what is left transparent (where an animated clip has
// moved away, or a fading one lets through) shows black.
QImage OverBlack(const QImage& grabbed)
{
    if (grabbed.isNull())
        return grabbed;
    QImage shown(grabbed.size(), QImage::Format_RGB32);
    shown.fill(Qt::black);
    QPainter painter(&shown);
    painter.drawImage(0, 0, grabbed);
    return shown;
}

} // namespace

QImage JNCatalogueSampleScene(int which, const QSize& size)
{
    if (which == 4) {
        // The landscape with a fixed grain (the same on every run, so covers come out the same).
        QImage image = JNCatalogueSampleScene(0, size);
        uint32_t state = 12345u;
        for (int y = 0; y < image.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                state = state * 1664525u + 1013904223u;
                // Fine enough that a noise remover's result reads as clean on its cover.
                const int grain = int((state >> 24) % 29) - 14;
                row[x] = qRgb(std::clamp(qRed(row[x]) + grain, 0, 255), std::clamp(qGreen(row[x]) + grain, 0, 255),
                              std::clamp(qBlue(row[x]) + grain, 0, 255));
            }
        }
        return image;
    }
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x4A, 0x55, 0x60));
    if (which == 2)
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    if (which == 3) {
        // A figure before a studio backdrop, green on the left and blue on the right: what a keyer
        // takes out is the backdrop, and the figure stays.
        p.fillRect(QRectF(0, 0, w / 2, h), QColor(0x00, 0xB1, 0x40));
        p.fillRect(QRectF(w / 2, 0, w - w / 2, h), QColor(0x00, 0x47, 0xBB));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xC0, 0x30, 0x28));
        p.drawRoundedRect(QRectF(w * 0.38, h * 0.5, w * 0.24, h * 0.5), w * 0.04, w * 0.04);
        p.setBrush(QColor(0xF0, 0xC0, 0x90));
        p.drawEllipse(QPointF(w * 0.5, h * 0.34), h * 0.15, h * 0.15);
        return image;
    }
    if (which == 0) {
        // Sky, sun, two hills and a lake: colours and edges every kind of effect changes visibly.
        QLinearGradient sky(0, 0, 0, h * 0.6);
        sky.setColorAt(0, QColor(0x2C, 0x7B, 0xD8));
        sky.setColorAt(1, QColor(0xA8, 0xD8, 0xF0));
        p.fillRect(QRectF(0, 0, w, h), sky);
        QRadialGradient sun(w * 0.75, h * 0.22, h * 0.16);
        sun.setColorAt(0, QColor(0xFF, 0xF4, 0xB0));
        sun.setColorAt(1, QColor(0xFF, 0xB8, 0x30));
        p.setBrush(sun);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(w * 0.75, h * 0.22), h * 0.13, h * 0.13);
        QPainterPath far;
        far.moveTo(0, h * 0.62);
        far.quadTo(w * 0.3, h * 0.25, w * 0.62, h * 0.6);
        far.lineTo(0, h * 0.7);
        p.setBrush(QColor(0x3E, 0x8E, 0x3A));
        p.drawPath(far);
        QPainterPath near;
        near.moveTo(w * 0.35, h * 0.7);
        near.quadTo(w * 0.7, h * 0.3, w, h * 0.58);
        near.lineTo(w, h * 0.75);
        p.setBrush(QColor(0x2A, 0x6A, 0x2C));
        p.drawPath(near);
        QLinearGradient lake(0, h * 0.68, 0, h);
        lake.setColorAt(0, QColor(0x1E, 0x5A, 0x9C));
        lake.setColorAt(1, QColor(0x0C, 0x2C, 0x5A));
        p.fillRect(QRectF(0, h * 0.68, w, h * 0.32), lake);
        p.setBrush(QColor(0xC0, 0x30, 0x28));
        p.drawRect(QRectF(w * 0.12, h * 0.52, w * 0.1, h * 0.16));
        p.setBrush(QColor(0x6A, 0x2A, 0x18));
        p.drawPolygon(QPolygonF(
            {QPointF(w * 0.1, h * 0.53), QPointF(w * 0.17, h * 0.42), QPointF(w * 0.24, h * 0.53)}));
        return image;
    }
    // A night city: dark sky, a moon and lit windows.
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x10, 0x0C, 0x30));
    sky.setColorAt(1, QColor(0x5A, 0x28, 0x60));
    p.fillRect(QRectF(0, 0, w, h), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF0, 0xF0, 0xE0));
    p.drawEllipse(QPointF(w * 0.2, h * 0.2), h * 0.09, h * 0.09);
    const int towers = 9;
    for (int i = 0; i < towers; ++i) {
        const qreal x = w * i / towers, tw = w / towers * 0.86,
                    th = h * (0.35 + 0.4 * ((i * 37) % 10) / 10.0);
        p.setBrush(QColor(0x18 + 6 * i, 0x18, 0x28));
        p.drawRect(QRectF(x, h - th, tw, th));
        p.setBrush(QColor(0xFF, 0xD0, 0x60));
        for (qreal y = h - th + h * 0.04; y < h - h * 0.04; y += h * 0.08)
            for (qreal wx = x + tw * 0.15; wx < x + tw * 0.8; wx += tw * 0.3)
                if ((int(wx + y) / 3) % 3)
                    p.drawRect(QRectF(wx, y, tw * 0.14, h * 0.035));
    }
    return image;
}

SJNCatalogueRender JNRenderCatalogueEntry(const SJNCatalogueEntry& entry, const QSize& size,
                                          const QString& workFolder, int spanFrames,
                                          const QList<int64_t>& times)
{
    SJNCatalogueRender result;
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    if (!manager || !manager->streamingContext()) {
        result.error = QStringLiteral("no engine");
        return result;
    }
    SNvVideoResolution resolution = JNDefaultVideoResolution();
    resolution.width = size.width();
    resolution.height = size.height();
    std::unique_ptr<CJNTimeline> timeline(
        manager->createTimeline(resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    CJNVideoTrack* track = timeline ? timeline->appendVideoTrack() : nullptr;
    if (!track) {
        result.error = QStringLiteral("no timeline");
        return result;
    }
    const bool transition = entry.kind == QLatin1String("transition");
    const bool sticker = entry.kind == QLatin1String("sticker");
    const bool styleCaption = entry.kind == QLatin1String("caption-style");
    const bool stylePackage = styleCaption && entry.source.startsWith(QLatin1String("package:"));
    const bool compound = entry.kind == QLatin1String("compound-caption");
    const bool clipAnimation = entry.kind.startsWith(QLatin1String("clip-")) &&
                               entry.kind.endsWith(QLatin1String("-animation"));
    const bool stickerAnimation =
        entry.kind.startsWith(QLatin1String("sticker-")) && entry.kind.endsWith(QLatin1String("-animation"));
    // Word art, bubbles and caption animations are shown on a caption, like a caption style.
    const bool caption = styleCaption || entry.kind == QLatin1String("word-art") ||
                         entry.kind == QLatin1String("bubble") || entry.kind.startsWith(QLatin1String("caption-"));
    // A packaged material is installed from its embedded package, as the pages do.
    QString id = CJNLocalCatalogue::materialPathOf(entry);
    if (entry.source.startsWith(QLatin1String("package:"))) {
        id = manager->installAssetPackage(CJNLocalCatalogue::materialPathOf(entry),
                                          CJNLocalCatalogue::assetTypeOf(entry.kind));
        if (id.isEmpty()) {
            manager->removeTimeline(timeline.get());
            result.error = QStringLiteral("the package was not installed: ") + entry.source;
            return result;
        }
    }
    // A keyer is shown on the studio backdrop it is made for, a noise remover on a grainy picture.
    const bool keying = entry.category == QLatin1String("Keying");
    const QString effectName = JNBuiltinMaterialName(id);
    const bool denoising = effectName == QLatin1String("Denoise") || effectName == QLatin1String("Bilateral Filter");
    CJNClip* first =
        track->appendClip(SceneFile(caption || compound ? 2 : keying ? 3 : denoising ? 4 : 0, size, workFolder));
    CJNClip* second = transition ? track->appendClip(SceneFile(1, size, workFolder)) : nullptr;
    // A caption animation is shown part-way: an in-animation near its start, an out-animation near
    // the caption's end (the caption lasts two seconds).
    int64_t at = transition && first ? first->getOutPoint() : kSecond;
    if (entry.kind == QLatin1String("caption-in-animation"))
        at = kSecond * 3 / 10;
    else if (entry.kind == QLatin1String("caption-out-animation"))
        at = kSecond * 17 / 10;
    SAnimationWindow window;
    if (clipAnimation && first) {
        window = AnimationWindow(entry.kind, first->getOutPoint() - first->getInPoint());
        at = window.cover;
    }
    // A sticker animation is shown on a sticker of two seconds over the first scene, against the
    // same sticker without it; a loop on a still picture's sticker of four, so that its own period
    // is all that moves and it repeats several times.
    CJNTrackSticker* animatedSticker = nullptr;
    const bool stickerLoop = entry.kind == QLatin1String("sticker-loop-animation");
    const int64_t stickerLength = stickerLoop ? 4 * kSecond : 2 * kSecond;
    if (stickerAnimation && first) {
        const QString stickerId =
            manager->installAssetPackage(stickerLoop ? JNCustomStickerTemplatePath() : SampleStickerSource(),
                                         CJNLocalCatalogue::assetTypeOf(QStringLiteral("sticker")));
        animatedSticker = stickerId.isEmpty() ? nullptr
                          : stickerLoop
                              ? track->addAnimatedSticker(0, stickerLength, stickerId, true,
                                                          StillStickerFile(workFolder), false)
                              : track->addAnimatedSticker(0, stickerLength, stickerId, false, QString(), false);
        // Drawn larger than it comes, so that its turn, lift or size reads on a tile; the still
        // picture comes filling the frame, and is brought down to a package sticker's size.
        if (animatedSticker)
            animatedSticker->setScale(stickerLoop ? kStillStickerScale : kStickerAnimationCoverScale);
        window = AnimationWindow(entry.kind, stickerLength);
        at = window.cover;
    }
    auto grab = [&] { return OverBlack(manager->grabImageFromTimeline(timeline.get(), at, 1, 1, 0)); };
    if (!first || (transition && !second)) {
        result.error = QStringLiteral("the sample scenes were not taken");
    } else if (stickerAnimation && !animatedSticker) {
        result.error = QStringLiteral("the sample sticker was not made");
    } else {
        result.plain = grab();
        // The plain cut a sixth and a third of a second before the middle, for a transition shown
        // earlier (below).
        QImage earlierPlain[2];
        if (transition) {
            for (int step = 1; step <= 2; ++step) {
                at -= kSecond / 6;
                earlierPlain[step - 1] = grab();
            }
            at += kSecond / 3;
        }
        bool made = false;
        if (transition) {
            if (CJNVideoTransition* t = track->setPackagedTransition(0, id)) {
                t->setDuration(kSecond, 1);
                made = true;
            }
        } else if (sticker) {
            made = track->addAnimatedSticker(0, 2 * kSecond, id, false, QString(), false) != nullptr;
        } else if (stickerAnimation) {
            made = ApplyStickerAnimation(animatedSticker, entry.kind, id, window);
        } else if (compound) {
            // A template as it comes, its placeholder texts showing its layout.
            made = track->addCompoundCaption(0, 2 * kSecond, id) != nullptr;
        } else if (caption) {
            // A caption style package is a styled caption's look; the rest dress a modular caption.
            CJNTrackCaption* c = stylePackage ? track->addCaption(entry.name, 0, 2 * kSecond, id, false)
                                              : track->addModularCaption(entry.name, 0, 2 * kSecond);
            if (c) {
                // On the caption page's list, a style's or word art's name at its default size
                // was a thin line on a cover a tile shows at 160x90: it is drawn large enough to
                // read there.
                if (styleCaption || entry.kind == QLatin1String("word-art")) {
                    c->setScaleX(kStyleCoverCaptionScale);
                    c->setScaleY(kStyleCoverCaptionScale);
                }
                if (stylePackage) {
                    made = c->getStyleId() == id;
                    // A widely spaced style drawn that large runs off the cover: it is brought
                    // within the frame's width.
                    QVector<QPointF> corners;
                    c->getBoundingVertices(corners);
                    if (corners.size() == 4) {
                        qreal left = corners[0].x(), right = left;
                        for (const QPointF& corner : corners) {
                            left = std::min(left, corner.x());
                            right = std::max(right, corner.x());
                        }
                        const qreal room = 0.92 * size.width();
                        if (right - left > room) {
                            c->setScaleX(float(kStyleCoverCaptionScale * room / (right - left)));
                            c->setScaleY(float(kStyleCoverCaptionScale * room / (right - left)));
                        }
                    }
                } else if (styleCaption) {
                    c->applyStyleInfo(entry.style);
                    made = true;
                } else if (entry.kind == QLatin1String("word-art")) {
                    made = c->applyCaptionRenderer(id);
                } else if (entry.kind == QLatin1String("bubble")) {
                    made = c->applyCaptionContext(id);
                } else if (entry.kind == QLatin1String("caption-in-animation")) {
                    made = c->applyCaptionInAnimation(id);
                } else if (entry.kind == QLatin1String("caption-out-animation")) {
                    made = c->applyCaptionOutAnimation(id);
                } else {
                    made = c->applyCaptionAnimation(id);
                }
            }
        } else if (auto* clip = qobject_cast<CJNVideoClip*>(first)) {
            if (clipAnimation) {
                made = ApplyClipAnimation(clip, entry.kind, id, window);
            } else {
                CJNVideoClipFilter* filter = clip->appendPackagedFx(id);
                // A setting the effect refuses would leave it at the defaults that show nothing.
                made = filter && filter->setParamsFromText(JNBuiltinMaterialParams(id));
            }
        }
        if (!made) {
            result.error = QStringLiteral("the engine did not make ") + entry.source;
        } else {
            result.withMaterial = grab();
            // A spin or a flip is edge-on at its middle, and a dip is one colour there or nearly:
            // such a transition is shown earlier, a sixth and then a third of a second before its
            // middle, until its picture reads (both grabs at that time).
            for (int step = 1; transition && step <= 2 && IsFlat(result.withMaterial, kReadableRange); ++step) {
                at -= kSecond / 6;
                result.withMaterial = grab();
                result.plain = earlierPlain[step - 1];
            }
            if (clipAnimation || stickerAnimation) {
                for (const int64_t time : window.along) {
                    at = time;
                    result.along.append(grab());
                }
            }
            if (spanFrames > 0 || !times.isEmpty()) {
                int64_t from = 0, to = 2 * kSecond;
                if (transition) {
                    from = first->getOutPoint() - kSecond / 2;
                    to = from + kSecond;
                } else if (clipAnimation || stickerAnimation) {
                    from = window.in;
                    to = window.out;
                }
                for (const int64_t time : times) {
                    at = from + time;
                    result.timed.append(grab());
                }
                // The last frame inside the span (a 25 fps frame before its end).
                to = std::max(from, to - kSecond / 25);
                for (int i = 0; i < spanFrames; ++i) {
                    at = spanFrames > 1 ? from + (to - from) * i / (spanFrames - 1) : from;
                    result.span.append(grab());
                }
            }
        }
        if (made && (result.withMaterial.isNull() || result.plain.isNull()))
            result.error = QStringLiteral("no frame was grabbed");
    }
    manager->removeTimeline(timeline.get());
    return result;
}
