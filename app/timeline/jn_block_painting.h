#pragma once
// Drawing helpers of the timeline blocks that give the very pixels of QPainter's antialiased rounded
// shapes and of QPainter::drawText at a fraction of their cost. A zoom step draws every block in
// view at a new size, so no picture of a whole block can be kept across it: what is kept here is what
// does not depend on the size (the antialiased corner pieces of a colour and radius, the shaped text
// of a string in a font).
//
// The pieces hold only where the painter is not transformed beyond a whole-pixel translation, paints
// opaque with source-over on the raster engine, and the shape is large enough for its corners and has
// a whole-pixel radius: JNCanUseCornerPieces says so, and the callers keep the plain QPainter calls
// for every other case.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QTextLayout>

#include <memory>

class QPainter;

bool JNCanUseCornerPieces(const QPainter& painter, const QRect& rect, qreal radius);

// As painter.fillRect(rect, colour). An antialiased painter sends even a rectangle lying on whole
// pixels through its rasteriser, coverage pixel by pixel: about 9 us for a block-sized fill against
// half a microsecond for a plain one. Where the painter maps the rectangle onto whole pixels the fill
// is done with antialiasing off, which gives the same pixels.
void JNFillPixelRect(QPainter& painter, const QRect& rect, const QColor& colour);

// As painter.drawRoundedRect(QRectF(rect), radius, radius) with no pen and a solid brush of `colour`
// on an antialiased painter; leaves the pen off and the brush `colour`, as that call's set-up does.
void JNFillRoundedRect(QPainter& painter, const QRect& rect, const QColor& colour, qreal radius);

// For content drawn opaque over all of `rect` (clipped to it) on an opaque `under` colour: draws the
// four corners of `under` back with the coverage an antialiased clip to the rounded rect of `radius`
// would have left, so the whole looks as the content drawn through that clip. Only where
// JNCanUseCornerPieces holds and `under` is opaque.
void JNDrawRoundedCornersOver(QPainter& painter, const QRect& rect, qreal radius, const QColor& under);

// A string shaped once in a font: drawn as painter.drawText(rect, flags, text) draws it (single line,
// left aligned, top or vertically centred, clipped to the rect), and measured as QFontMetrics does.
// It is shaped again only when the text, the font or the device's resolution changed.
class CJNShapedText
{
public:
    // Brings the shaped text up to date with `text` in the painter's current font.
    void prepare(QPainter& painter, const QString& text);
    // QFontMetrics::horizontalAdvance of the text.
    int advance() const { return m_advance; }
    // QFontMetrics::boundingRect of the text.
    QRect boundingRect() const { return m_bounds; }
    // As painter.drawText(rect, flags, text) with flags Qt::AlignLeft | Qt::TextSingleLine and
    // Qt::AlignTop or Qt::AlignVCenter, in the painter's pen.
    void draw(QPainter& painter, const QRect& rect, int flags) const;
    // As painter.drawText(baseline, text), in the painter's pen.
    void drawAt(QPainter& painter, const QPointF& baseline) const;

private:
    // Draws the line through a kept picture of it where that gives the same pixels (clipped to
    // `clip` when given); false where the caller draws it itself.
    bool drawPicture(QPainter& painter, const QPointF& at, const QRect* clip) const;

    QString m_text;
    QFont m_font;
    int m_dpi = 0;
    bool m_ready = false;
    bool m_plain = false; // a text the shaped path does not reproduce: drawn with drawText
    bool m_oneFont = false; // all glyphs from one font: a kept picture of the line reproduces it
    QString m_pictureKey;   // the text, font and resolution, naming its kept pictures
    uint m_pictureKeyHash = 0;
    int m_advance = 0;
    QRect m_bounds;
    qreal m_lineHeight = 0;
    qreal m_width = 0;
    qreal m_ascent = 0;
    std::unique_ptr<QTextLayout> m_layout;
};
