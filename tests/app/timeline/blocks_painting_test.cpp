// The blocks' drawing helpers give the very pixels of the QPainter calls they stand for: rounded bars
// from kept corner pieces against drawRoundedRect, fills of whole-pixel rectangles against fillRect,
// a strip with its corners drawn back against a rounded clip path, and texts shaped once against
// drawText, over backgrounds of random pixels and at offsets, with the same helper objects carried
// from case to case (a kept shape that did not follow a new text or font shows as a difference).

#include "app/timeline/jn_block_painting.h"
#include "app/timeline/jn_clip_widget.h"
#include "tests/app/timeline/image_difference.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Builds a picture of random premultiplied pixels. The same size, seed and opacity give the same
// picture again, so a failing case can be repeated from its seed. With opaque set, alpha stays at
// 255 and just the colours vary.
QImage Noise(const QSize& size, quint32 seed, bool opaque)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Opaque pixels draw no random number for alpha, so an opaque and a translucent
            // picture of one seed differ in their colours too, not just in alpha.
            const int a = opaque ? 255 : int(random.bounded(256));
            // A premultiplied colour channel may not exceed its alpha. The bound a + 1 yields 0 to
            // a: with alpha 100 a channel is at most 100, and with alpha 0 it is 0.
            const auto c = [&] { return int(random.bounded(a + 1)); };
            image.setPixel(x, y, qRgba(c(), c(), c(), a));
        }
    return image;
}

} // namespace

// Paints each combination of colour, radius, rectangle and background twice, once by
// drawRoundedRect and once by JNFillRoundedRect, and wants no differing pixel. The backgrounds are
// noise, so a wrong coverage at a rounded edge is not hidden by a flat colour.
TEST(BlockPaintingTest, RoundedBarsMatchDrawRoundedRect)
{
    const QColor colours[] = {QColor(10, 34, 61), QColor(QStringLiteral("#72C646")), QColor(0, 0, 0, 128),
                              QColor(80, 80, 80)};
    const qreal radii[] = {2, 5, 6};
    // Small bars are here on purpose: two radius 6 corners take 12 of the 14 pixels of the first,
    // two radius 5 corners need 10 where the 8-pixel bar has less, and the 3x3 one cannot hold
    // even two of radius 2. The helper must still match there.
    const QRect rects[] = {QRect(10, 0, 14, 14), QRect(13, 3, 21, 50), QRect(10, 0, 97, 76), QRect(31, 7, 300, 30),
                           QRect(5, 5, 8, 40), QRect(2, 2, 3, 3)};
    quint32 seed = 1;
    for (const QColor& colour : colours)
        for (qreal radius : radii)
            for (const QRect& rect : rects)
                for (bool opaqueBelow : {true, false}) {
                    SCOPED_TRACE(QStringLiteral("%1 r%2 %3x%4+%5+%6 %7")
                                     .arg(colour.name(QColor::HexArgb))
                                     .arg(radius)
                                     .arg(rect.width())
                                     .arg(rect.height())
                                     .arg(rect.x())
                                     .arg(rect.y())
                                     .arg(opaqueBelow)
                                     .toStdString());
                    const QImage below = Noise(QSize(340, 90), seed++, opaqueBelow);
                    // Both pictures start as copies of the same noise. QImage shares its data
                    // until one copy is painted on, so below keeps its pixels for the second copy.
                    QImage plain = below;
                    {
                        // The painter lives in its own block so that it has ended before the
                        // picture is read for the comparison.
                        QPainter p(&plain);
                        p.setRenderHint(QPainter::Antialiasing, true);
                        p.setPen(Qt::NoPen);
                        p.setBrush(colour);
                        p.drawRoundedRect(QRectF(rect), radius, radius);
                    }
                    QImage pieces = below;
                    {
                        QPainter p(&pieces);
                        p.setRenderHint(QPainter::Antialiasing, true);
                        JNFillRoundedRect(p, rect, colour, radius);
                        // The helper must leave the painter with the pen and brush the plain calls
                        // set, so that drawing after it on the same painter gives the same result
                        // in both cases.
                        EXPECT_EQ(p.pen().style(), Qt::NoPen);
                        EXPECT_EQ(p.brush().color(), colour);
                    }
                    EXPECT_EQ(Differing(plain, pieces), 0);
                }
}

// Runs JNFillPixelRect against fillRect under eight painter states. Some of them put the
// rectangle's edges between pixels or change how the colour is blended, so a shortcut that is
// right for a plain painter has to give way or still match.
TEST(BlockPaintingTest, PixelRectFillsMatchFillRect)
{
    // Painter states: antialiased or not, moved by whole or half pixels, scaled, translucent, a
    // composition mode other than source-over, clipped to a rounded path.
    enum State
    {
        Plain,
        Antialiased,
        WholeMove,
        HalfMove,
        Scaled,
        Translucent,
        SourceMode,
        RoundedClip
    };
    // The loop walks this list, not the enum: a state added above is tested once it is entered
    // here and handled in setUp.
    const State states[] = {Plain,  Antialiased, WholeMove,  HalfMove,
                            Scaled, Translucent, SourceMode, RoundedClip};
    const QColor colours[] = {QColor(10, 34, 61), Qt::black, QColor(0, 0, 0, 128), QColor(255, 0, 0, 100)};
    // The extremes are a single pixel and a rectangle starting at -5, -5, of which 25x25 pixels
    // lie inside an unmoved picture.
    const QRect rects[] = {QRect(15, 4, 70, 50), QRect(0, 0, 1, 1), QRect(3, 70, 200, 30),
                           QRect(-5, -5, 30, 30)};
    const auto setUp = [](QPainter& p, State state) {
        // Antialiasing stays on in the states other than Plain, so that a moved, scaled or clipped
        // fill is also checked with partly covered edge pixels.
        p.setRenderHint(QPainter::Antialiasing, state != Plain);
        if (state == WholeMove)
            p.translate(7, 3);
        // Half a pixel puts the edges inside pixels: a left edge at 15 lands on 22.5, so the
        // column there is half covered and a whole-pixel fill would differ.
        if (state == HalfMove)
            p.translate(7.5, 3.5);
        if (state == Scaled)
            p.scale(1.5, 1.5);
        if (state == Translucent)
            p.setOpacity(0.4);
        // In source mode the colour replaces what lies below, alpha included: black at alpha 128
        // must overwrite the noise, not darken it.
        if (state == SourceMode)
            p.setCompositionMode(QPainter::CompositionMode_Source);
        if (state == RoundedClip) {
            QPainterPath path;
            // The clip spans 10 to 110 across and 2 to 62 down. The rectangle at 3, 70 and the
            // single pixel at 0, 0 lie outside it, so filling them must leave the noise untouched.
            path.addRoundedRect(QRectF(10, 2, 100, 60), 6, 6);
            p.setClipPath(path);
        }
    };
    quint32 seed = 50;
    for (State state : states)
        for (const QColor& colour : colours)
            for (const QRect& rect : rects) {
                SCOPED_TRACE(QStringLiteral("state %1 %2 %3x%4+%5+%6")
                                 .arg(int(state))
                                 .arg(colour.name(QColor::HexArgb))
                                 .arg(rect.width())
                                 .arg(rect.height())
                                 .arg(rect.x())
                                 .arg(rect.y())
                                 .toStdString());
                // The seed's parity picks the background and has to be read before the next line
                // raises it. Starting at 50 with four rectangles to a colour, the first and third
                // rectangles lie over opaque noise, the other two over translucent noise.
                const bool opaqueBelow = seed % 2 == 0;
                const QImage below = Noise(QSize(240, 110), seed++, opaqueBelow);
                QImage plain = below;
                {
                    QPainter p(&plain);
                    setUp(p, state);
                    p.fillRect(rect, colour);
                }
                QImage helper = below;
                {
                    QPainter p(&helper);
                    setUp(p, state);
                    JNFillPixelRect(p, rect, colour);
                    EXPECT_EQ(p.testRenderHint(QPainter::Antialiasing), state != Plain)
                        << "the hint is put back";
                }
                EXPECT_EQ(Differing(plain, helper), 0);
            }
}

// Compares two ways to round a strip: drawing it through a rounded clip, and drawing it square and
// then laying the background's colour back over its corners. The second can match since the
// background here is one flat colour.
TEST(BlockPaintingTest, CornersDrawnBackMatchARoundedClip)
{
    const QColor unders[] = {QColor(10, 34, 61), QColor(QStringLiteral("#E2585D"))};
    // The 14-pixel strip leaves two pixels between its radius 6 corners, close to the narrowest
    // that still takes them.
    const QRect rects[] = {QRect(15, 4, 70, 50), QRect(15, 4, 14, 50), QRect(22, 9, 301, 50)};
    quint32 seed = 100;
    for (const QColor& under : unders)
        for (const QRect& rect : rects)
            for (bool opaqueContent : {true, false}) {
                SCOPED_TRACE(QStringLiteral("%1 %2x%3 %4").arg(under.name()).arg(rect.width()).arg(rect.x()).arg(opaqueContent)
                                 .toStdString());
                QImage below(QSize(340, 70), QImage::Format_ARGB32_Premultiplied);
                // JNDrawRoundedCornersOver is given a single colour, so the picture below must be
                // filled with that same colour. Over a patterned background the corners drawn back
                // would show.
                below.fill(under);
                // The content: black, then an image over it, as the thumbnail strip is.
                const QImage content = Noise(rect.size(), seed++, opaqueContent);
                // Black and content are merged before the clip so that edge coverage counts once.
                // Drawn one after the other through the clip, a half covered pixel would keep half
                // the background after the black and a quarter after an opaque content, not the
                // half wanted.
                QImage strip(rect.size(), QImage::Format_ARGB32_Premultiplied);
                strip.fill(Qt::black);
                {
                    QPainter p(&strip);
                    p.drawImage(0, 0, content);
                }
                QImage clipped = below;
                {
                    QPainter p(&clipped);
                    p.setRenderHint(QPainter::Antialiasing, true);
                    QPainterPath path;
                    path.addRoundedRect(QRectF(rect), 6, 6);
                    p.setClipPath(path);
                    p.drawImage(rect.topLeft(), strip);
                }
                QImage drawnBack = below;
                {
                    QPainter p(&drawnBack);
                    p.setRenderHint(QPainter::Antialiasing, true);
                    // The corners drawn back rely on this condition. A refusal ends the test here,
                    // so that it does not show up as a puzzling pixel difference further down.
                    ASSERT_TRUE(JNCanUseCornerPieces(p, rect, 6));
                    // Order matters: black first, so translucent content blends over it, then the
                    // content, and the corners last, since they have to cover both.
                    JNFillPixelRect(p, rect, Qt::black);
                    p.drawImage(rect.topLeft(), content);
                    JNDrawRoundedCornersOver(p, rect, 6, under);
                }
                EXPECT_EQ(Differing(clipped, drawnBack), 0);
            }
}

// The strip keeps its thumbnails opaque: each shows what the frame's cut shows over the strip's black,
// whatever the frame's format and transparency (an unpremultiplied or dropped alpha shows otherwise).
TEST(BlockPaintingTest, StripThumbnailsShowAsTheirFramesOverBlack)
{
    struct SCase
    {
        const char* what;
        QImage::Format format;
        // Tells whether the noise is made without transparency. RGB888 cannot hold alpha, so its
        // case starts from opaque pixels.
        bool opaque;
    };
    const SCase cases[] = {
        {"opaque premultiplied RGBA (video frames)", QImage::Format_RGBA8888_Premultiplied, true},
        {"translucent premultiplied RGBA", QImage::Format_RGBA8888_Premultiplied, false},
        {"translucent ARGB", QImage::Format_ARGB32, false},
        {"RGB888", QImage::Format_RGB888, true},
    };
    quint32 seed = 300;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The noise is made premultiplied and then converted, so the formats hold valid pixels. At
        // 160x120 the frame has another shape than the 60x50 thumbnail, so scaling both sides
        // alike cannot fill it exactly.
        const QImage frame = Noise(QSize(160, 120), seed++, c.opaque).convertToFormat(c.format);
        // Brings both sides to one format on black. An opaque thumbnail passes through unchanged,
        // while a translucent cut is blended: premultiplied red 128 at alpha 128 becomes opaque
        // red 128.
        const auto overBlack = [](const QImage& image) {
            QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::black);
            QPainter p(&out);
            p.drawImage(0, 0, image);
            return out;
        };
        const QImage thumbnail = stripThumbnail(frame, 60, 50);
        // Stops at a wrong size, as the comparison below needs two pictures of the same size.
        ASSERT_EQ(thumbnail.size(), QSize(60, 50));
        EXPECT_FALSE(thumbnail.hasAlphaChannel());
        EXPECT_EQ(Differing(overBlack(thumbnail), overBlack(cropScaled(frame, 60, 50))), 0);
    }
    // A null frame must give a null thumbnail, not a black one of the asked size.
    EXPECT_TRUE(stripThumbnail(QImage(), 60, 50).isNull());
}

// Starts from a painter and rectangle that are accepted, then spoils one condition at a time, so
// that a refusal can be put down to that condition.
TEST(BlockPaintingTest, PiecesAreRefusedWhereTheyWouldNotMatch)
{
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const QRect rect(10, 10, 60, 40);
    EXPECT_FALSE(JNCanUseCornerPieces(p, rect, 5)) << "no antialiasing";
    p.setRenderHint(QPainter::Antialiasing, true);
    EXPECT_TRUE(JNCanUseCornerPieces(p, rect, 5));
    EXPECT_FALSE(JNCanUseCornerPieces(p, rect, 5.5)) << "a radius between pixels";
    // Two radius 5 corners take 10 pixels, so 11 leaves one between them, and that is still
    // refused. The strip test above has 14 pixels for radius 6 accepted, with two to spare.
    EXPECT_FALSE(JNCanUseCornerPieces(p, QRect(10, 10, 11, 40), 5)) << "narrower than its corners";
    p.translate(0.5, 0);
    EXPECT_FALSE(JNCanUseCornerPieces(p, rect, 5)) << "half-pixel translation";
    // Clears the half-pixel move, so that the next refusal comes from the scale alone. The same is
    // done before the opacity check.
    p.resetTransform();
    p.scale(2, 2);
    EXPECT_FALSE(JNCanUseCornerPieces(p, rect, 5)) << "scaled (a high-resolution picture)";
    p.resetTransform();
    p.setOpacity(0.5);
    EXPECT_FALSE(JNCanUseCornerPieces(p, rect, 5)) << "translucent painter";
}

// Draws texts by drawText and by CJNShapedText and compares pixels, advance and bounds. One object
// serves a long run of changing texts, sizes, rectangles, moves and pens, and a second one draws
// labels at a baseline.
TEST(BlockPaintingTest, ShapedTextsDrawAsDrawTextAndFollowTextAndFont)
{
    struct Case
    {
        const char* text;
        qreal pointSize;
        QRect rect;
        int flags;
    };
    const int top = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    const int centre = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    // Order is part of the test, since the object carries over from row to row: neighbouring rows
    // often change one thing, such as the width from 200 to 57 or the size from 8 to 6.4, so a
    // stale shape shows up.
    const Case cases[] = {
        {"pwrite_320x240_4s.mp4", 8, QRect(20, 56, 200, 72), top},
        {"pwrite_320x240_4s.mp4", 8, QRect(20, 56, 57, 72), top}, // cut at the block's end
        {"2.8s", 8, QRect(23, 8, 17, 12), centre},
        {"1min5.3s", 8, QRect(23, 8, 40, 13), centre},
        {"1min5.3s", 6.4, QRect(23, 8, 40, 13), centre}, // another text scale
        {"Effect", 9, QRect(47, 4, 30, 72), Qt::AlignLeft | Qt::AlignTop},
        {"Effect", 9, QRect(47, 4, 0, 72), Qt::AlignLeft | Qt::AlignTop},
        {"A & B mute", 8, QRect(20, 56, 200, 72), top},   // kept on the plain call
        {"tab\there", 8, QRect(20, 56, 200, 72), top},    // kept on the plain call
        {"", 8, QRect(20, 56, 200, 72), top},
        {"Ünïcödé ñame — 片名.mov", 8, QRect(20, 56, 300, 72), top},
        {"Ünïcödé ñame — 片名.mov", 8, QRect(20, 56, 60, 72), top},
        {"AVAVAVAV Wo Ty fi fl office.mp4", 8, QRect(20, 56, 45, 72), top}, // kerning and ligatures cut
    };
    CJNShapedText shaped; // one object through all cases: it must follow every change
    quint32 seed = 500;
    for (const Case& c : cases) {
        // The second pass repeats text and font over new noise, so it checks drawing from what the
        // object has kept, where the first pass checks it after a change.
        for (bool again : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 %2pt %3 %4").arg(QString::fromUtf8(c.text)).arg(c.pointSize).arg(c.rect.width()).arg(again)
                             .toStdString());
            const QString text = QString::fromUtf8(c.text);
            const QImage below = Noise(QSize(340, 90), seed++, true);
            QFont font;
            font.setPointSizeF(c.pointSize);
            QImage plain = below;
            int plainAdvance = 0;
            QRect plainBounds;
            {
                QPainter p(&plain);
                p.setLayoutDirection(Qt::LeftToRight); // as on a widget
                p.setRenderHint(QPainter::Antialiasing, true);
                p.setFont(font);
                p.setPen(QColor(255, 255, 255, 200));
                // Measured on the painter after setFont, so the numbers belong to the font as this
                // painter uses it.
                plainAdvance = p.fontMetrics().horizontalAdvance(text);
                plainBounds = p.fontMetrics().boundingRect(text);
                p.drawText(c.rect, c.flags, text);
            }
            QImage kept = below;
            {
                QPainter p(&kept);
                p.setLayoutDirection(Qt::LeftToRight);
                p.setRenderHint(QPainter::Antialiasing, true);
                p.setFont(font);
                p.setPen(QColor(255, 255, 255, 200));
                // prepare is handed no font, so it must follow setFont and take the font from the
                // painter. It comes before draw, which is not given the text.
                shaped.prepare(p, text);
                shaped.draw(p, c.rect, c.flags);
            }
            EXPECT_EQ(shaped.advance(), plainAdvance);
            EXPECT_EQ(shaped.boundingRect(), plainBounds);
            EXPECT_EQ(Differing(plain, kept), 0);
        }
    }
    // Moved painters, pens and a clip of the caller's: a whole-pixel move draws through the kept
    // picture of the string, anything else draws the glyphs; the pixels are drawText's either way.
    struct Move
    {
        QPointF by;
        QColor pen;
        // Set when the caller has clipped the painter itself, a clip that drawing the text must
        // respect.
        bool callerClip;
    };
    const Move moves[] = {
        {QPointF(3, 5), QColor(255, 255, 255, 200), false},
        {QPointF(-7, 2), QColor(20, 200, 90), false},
        {QPointF(0.5, 0.25), QColor(255, 255, 255, 200), false},
        {QPointF(2, 1), QColor(255, 255, 255, 120), true},
    };
    for (const Move& m : moves)
        for (bool again : {false, true}) {
            SCOPED_TRACE(
                QStringLiteral("moved %1,%2 %3").arg(m.by.x()).arg(m.by.y()).arg(again).toStdString());
            const QString text = QStringLiteral("moved_clip 4s.mp4");
            const QRect rect(20, 30, 90, 20);
            const QImage below = Noise(QSize(200, 80), seed++, true);
            QFont font;
            font.setPointSizeF(8);
            // Both ways share the whole painter setup and part just at the text call, so a
            // difference can come from nothing else.
            const auto paint = [&](QImage& image, bool keptPath) {
                QPainter p(&image);
                p.setLayoutDirection(Qt::LeftToRight);
                p.setRenderHint(QPainter::Antialiasing, true);
                p.translate(m.by);
                // Set after the move, so the clip moves along: with a move of 2, 1 it starts at
                // 42, 26 in the picture. It shows 30 of the text rectangle's 90 columns, which
                // catches a draw that replaces the caller's clip.
                if (m.callerClip)
                    p.setClipRect(QRect(40, 25, 30, 30));
                p.setFont(font);
                p.setPen(m.pen);
                if (keptPath) {
                    shaped.prepare(p, text);
                    shaped.draw(p, rect, top);
                } else {
                    p.drawText(rect, top, text);
                }
            };
            QImage plain = below, kept = below;
            paint(plain, false);
            paint(kept, true);
            EXPECT_EQ(Differing(plain, kept), 0);
        }

    // Ruler labels: drawn at a baseline.
    CJNShapedText label;
    for (const char* text : {"00:00:04", "00:00:06", "00:01:30"})
        for (const QPointF at : {QPointF(84, 28), QPointF(221, 27.5)}) {
            SCOPED_TRACE(text);
            const QImage below = Noise(QSize(340, 40), seed++, true);
            QFont font;
            font.setPointSizeF(9);
            QColor pen(Qt::white);
            pen.setAlpha(102);
            QImage plain = below;
            {
                QPainter p(&plain);
                p.setLayoutDirection(Qt::LeftToRight); // as on a widget
                p.setFont(font);
                p.setPen(QPen(pen, 0.5));
                p.drawText(at, QString::fromLatin1(text));
            }
            QImage kept = below;
            {
                QPainter p(&kept);
                p.setLayoutDirection(Qt::LeftToRight);
                p.setFont(font);
                p.setPen(QPen(pen, 0.5));
                label.prepare(p, QString::fromLatin1(text));
                label.drawAt(p, at);
            }
            EXPECT_EQ(Differing(plain, kept), 0);
        }
}
