#include "app/timeline/jn_block_painting.h"

#include <QCache>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The antialiased rounded rect of a radius, (2r + 2) pixels square: its corners are the pieces.
QImage RoundedSquare(const QColor& colour, int radius)
{
    const int side = 2 * radius + 2;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0, 0, side, side), radius, radius);
    return image;
}

quint64 PieceKey(const QColor& colour, int radius, bool outside)
{
    return (quint64(colour.rgba()) << 16) | (quint64(radius & 0x7fff) << 1) | quint64(outside);
}

// Inside pieces: the colour with the rounded rect's coverage. Outside pieces: the colour with the
// coverage the rounded rect leaves (what a clip to it keeps of what lay below).
const QImage& Pieces(const QColor& colour, int radius, bool outside)
{
    static QHash<quint64, QImage> cache;
    const quint64 key = PieceKey(colour, radius, outside);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QImage image;
    if (!outside) {
        image = RoundedSquare(colour, radius);
    } else {
        const QImage mask = RoundedSquare(Qt::white, radius);
        image = QImage(mask.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.drawImage(0, 0, mask);
    }
    if (cache.size() > 256)
        cache.clear(); // colours come from a short table; never let odd ones pile up
    return *cache.insert(key, image);
}

void DrawCorners(QPainter& painter, const QRect& rect, const QImage& pieces, int k)
{
    const int side = pieces.width();
    const int right = rect.left() + rect.width() - k;
    const int bottom = rect.top() + rect.height() - k;
    painter.drawImage(QPoint(rect.left(), rect.top()), pieces, QRect(0, 0, k, k));
    painter.drawImage(QPoint(right, rect.top()), pieces, QRect(side - k, 0, k, k));
    painter.drawImage(QPoint(rect.left(), bottom), pieces, QRect(0, side - k, k, k));
    painter.drawImage(QPoint(right, bottom), pieces, QRect(side - k, side - k, k, k));
}

constexpr qint64 kWholePictureArea = 64 * 64;

// The rounded rect of a size as drawRoundedRect draws it on a transparent picture: its own
// corner pieces and fills, which drawn again with source-over give what drawing it in place gives.
const QImage& WholeShape(const QColor& colour, int radius, const QSize& size)
{
    // Kept per size too: zooming in and out draws the same few sizes again.
    static QHash<QPair<quint64, quint64>, QImage> kept;
    const QPair<quint64, quint64> key(PieceKey(colour, radius, false),
                                      (quint64(quint32(size.width())) << 32) | quint32(size.height()));
    auto it = kept.find(key);
    if (it == kept.end()) {
        if (kept.size() >= 256)
            kept.clear();
        it = kept.insert(key, QImage());
    }
    QImage& image = it.value();
    if (image.isNull()) {
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    }
    return image;
}

bool WholePixel(qreal v)
{
    return v == std::floor(v);
}

} // namespace

bool JNCanUseCornerPieces(const QPainter& painter, const QRect& rect, qreal radius)
{
    if (!painter.isActive() || !painter.testRenderHint(QPainter::Antialiasing))
        return false;
    const QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return false;
    if (painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const QTransform& t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || !WholePixel(t.dx()) || !WholePixel(t.dy()))
        return false;
    if (!(radius >= 1) || radius > 64 || !WholePixel(radius))
        return false;
    const int k = int(radius);
    return rect.width() >= 2 * k + 2 && rect.height() >= 2 * k + 2;
}

void JNFillPixelRect(QPainter& painter, const QRect& rect, const QColor& colour)
{
    const QTransform& t = painter.deviceTransform();
    if (!painter.testRenderHint(QPainter::Antialiasing) || t.type() > QTransform::TxTranslate ||
        !WholePixel(t.dx()) || !WholePixel(t.dy())) {
        painter.fillRect(rect, colour);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, colour);
    painter.setRenderHint(QPainter::Antialiasing, true);
}

void JNFillRoundedRect(QPainter& painter, const QRect& rect, const QColor& colour, qreal radius)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    if (!JNCanUseCornerPieces(painter, rect, radius)) {
        painter.drawRoundedRect(QRectF(rect), radius, radius);
        return;
    }
    const int k = int(radius);
    if (qint64(rect.width()) * rect.height() <= kWholePictureArea) {
        // Small shapes (cut markers, duration labels) cost more in calls than in pixels: one
        // picture of the whole shape, kept for the last size drawn in each colour and radius.
        painter.drawImage(rect.topLeft(), WholeShape(colour, k, rect.size()));
        return;
    }
    // The straight edges lie on pixel boundaries: everything but the corners is covered whole.
    const int w = rect.width();
    const int h = rect.height();
    JNFillPixelRect(painter, QRect(rect.left(), rect.top() + k, w, h - 2 * k), colour);
    JNFillPixelRect(painter, QRect(rect.left() + k, rect.top(), w - 2 * k, k), colour);
    JNFillPixelRect(painter, QRect(rect.left() + k, rect.top() + h - k, w - 2 * k, k), colour);
    DrawCorners(painter, rect, Pieces(colour, k, false), k);
}

void JNDrawRoundedCornersOver(QPainter& painter, const QRect& rect, qreal radius, const QColor& under)
{
    if (!JNCanUseCornerPieces(painter, rect, radius) || under.alpha() != 255)
        return;
    const int k = int(radius);
    DrawCorners(painter, rect, Pieces(under, k, true), k);
}

void CJNShapedText::prepare(QPainter& painter, const QString& text)
{
    const QFont& font = painter.font();
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 0;
    if (m_ready && dpi == m_dpi && text == m_text && font == m_font)
        return;
    m_ready = true;
    m_text = text;
    m_font = font;
    m_dpi = dpi;
    const QFontMetrics metrics(font);
    m_advance = metrics.horizontalAdvance(text);
    m_bounds = metrics.boundingRect(text);
    m_layout.reset();
    // Characters drawText rewrites (line breaks, tabs, mnemonics, length variants) and right-to-left
    // painters keep the plain call.
    m_plain = painter.layoutDirection() != Qt::LeftToRight;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\r' || u == '\n' || u == '\t' || u == '&' || u == 0x9c || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            m_plain = true;
    }
    if (m_plain || text.isEmpty())
        return;
    // Laid out as drawText lays out a single line: left aligned, no wrapping, the first line at the
    // top of the rect, its height the ascent plus the descent.
    m_layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    m_layout->beginLayout();
    QTextLine line = m_layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
        m_lineHeight = line.ascent() + line.descent();
        m_ascent = line.ascent();
        m_width = line.naturalTextWidth();
    }
    const bool more = m_layout->createLine().isValid();
    m_layout->endLayout();
    // Glyphs of a fallback font are drawn another way than through the glyph cache's picture of
    // them; a kept picture of the string reproduces only strings of one font.
    m_oneFont = m_layout->glyphRuns().size() == 1;
    m_pictureKey = text + QLatin1Char('\x1f') + font.key() + QLatin1Char('\x1f') + QString::number(dpi);
    m_pictureKeyHash = qHash(m_pictureKey);
    if (!line.isValid() || more || m_layout->lineCount() != 1) {
        m_layout.reset();
        m_plain = true;
    }
}

namespace {

// Pictures of shaped strings as the raster engine draws them: a zoom step draws every block's name
// and duration anew, and the glyph-by-glyph path costs several times one picture's blend. Shared by
// every string (blocks of one file share their name).
struct SStringPictureKey
{
    QString string; // the text, its font and resolution (made once per shaped text)
    uint stringHash = 0;
    QRgb colour = 0;
    qreal fractionX = 0, fractionY = 0;

    bool operator==(const SStringPictureKey& o) const
    {
        return stringHash == o.stringHash && colour == o.colour && fractionX == o.fractionX &&
               fractionY == o.fractionY && string == o.string;
    }
};

uint qHash(const SStringPictureKey& key, uint seed = 0)
{
    return ::qHash(key.colour, seed) ^ key.stringHash ^ ::qHash(key.fractionX) ^
           (::qHash(key.fractionY) * 31u);
}

// A string's picture cut to its ink, and where the cut lies in the picture's box.
struct SStringPicture
{
    QImage ink;
    QPoint offset;
};

// The smallest rectangle holding every pixel of the picture that is not fully transparent.
QRect InkBounds(const QImage& picture)
{
    int left = picture.width(), right = -1, top = picture.height(), bottom = -1;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Bounded by bytes, the least recently drawn going first.
QCache<SStringPictureKey, SStringPicture>& StringPictures()
{
    static QCache<SStringPictureKey, SStringPicture> pictures(4 * 1024 * 1024);
    return pictures;
}

// Whether a picture drawn at a whole-pixel offset gives the very pixels of drawing the text: the
// raster engine at one device pixel per unit, moved by whole pixels only, blending source-over
// with a solid pen and full opacity.
bool CanUseStringPicture(const QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !painter.device() ||
        painter.device()->devicePixelRatioF() != 1.0)
        return false;
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return false;
    const QPen& pen = painter.pen();
    return painter.compositionMode() == QPainter::CompositionMode_SourceOver && painter.opacity() == 1.0 &&
           pen.brush().style() == Qt::SolidPattern && !pen.brush().gradient() &&
           pen.brush().texture().isNull();
}

} // namespace

bool CJNShapedText::drawPicture(QPainter& painter, const QPointF& at, const QRect* clip) const
{
    if (!m_oneFont || !CanUseStringPicture(painter))
        return false;
    // Glyphs land where their device position rounds to; a whole-pixel move keeps the fraction.
    // Positions are rounded alike on both sides of a whole-pixel move only where they are not
    // negative (the picture is drawn at positive positions).
    const QPointF device = painter.deviceTransform().map(at);
    if (device.x() < 0 || device.y() < 0)
        return false;
    const QPoint whole(int(std::floor(at.x())), int(std::floor(at.y())));
    const QPointF fraction = at - QPointF(whole);
    // Room for ink beyond the line box (overhangs, marks, fallback fonts).
    const QRect ink = m_bounds.translated(0, qRound(m_ascent)) |
                      QRect(0, 0, int(std::ceil(m_width)) + 1, int(std::ceil(m_lineHeight)) + 1);
    const QRect box = ink.adjusted(-4, -4, 4, 4);
    SStringPictureKey key;
    key.string = m_pictureKey;
    key.stringHash = m_pictureKeyHash;
    key.colour = painter.pen().color().rgba();
    key.fractionX = fraction.x();
    key.fractionY = fraction.y();
    QCache<SStringPictureKey, SStringPicture>& pictures = StringPictures();
    const SStringPicture* picture = pictures.object(key);
    if (!picture) {
        // A picture of more than an eighth of the store is not kept (nor drawn through).
        if (qint64(box.width()) * box.height() * 4 > pictures.maxCost() / 8)
            return false;
        QImage drawn(box.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        drawn.setDotsPerMeterX(painter.device()->logicalDpiX() * 10000 / 254);
        drawn.setDotsPerMeterY(painter.device()->logicalDpiY() * 10000 / 254);
        {
            QPainter p(&drawn);
            p.setRenderHints(painter.renderHints());
            p.setFont(painter.font());
            p.setPen(painter.pen());
            m_layout->lineAt(0).draw(&p, fraction - QPointF(box.topLeft()));
        }
        // Only the ink is kept and drawn: the box's margins are blended for nothing at every paint.
        auto* made = new SStringPicture;
        const QRect ink = InkBounds(drawn);
        made->ink = ink.isEmpty() ? QImage() : drawn.copy(ink);
        made->offset = ink.topLeft();
        pictures.insert(key, made, std::max(1, int(made->ink.sizeInBytes())));
        picture = made;
    }
    if (picture->ink.isNull())
        return true;
    const QPoint origin = whole + box.topLeft() + picture->offset;
    QRect target(origin, picture->ink.size());
    if (clip)
        target &= *clip;
    if (!target.isEmpty())
        painter.drawImage(target, picture->ink, target.translated(-origin));
    return true;
}

void CJNShapedText::draw(QPainter& painter, const QRect& rect, int flags) const
{
    if (m_plain || !m_layout) {
        if (m_ready)
            painter.drawText(rect, flags, m_text);
        return;
    }
    if (painter.pen().style() == Qt::NoPen)
        return;
    const QRectF r(rect);
    qreal yoff = 0;
    if (flags & Qt::AlignVCenter)
        yoff = (r.height() - m_lineHeight) / 2;
    else if (flags & Qt::AlignBottom)
        yoff = r.height() - m_lineHeight;
    const QPointF at(r.x(), r.y() + yoff);
    const bool clip = !(flags & Qt::TextDontClip) && !r.contains(QRectF(at.x(), at.y(), m_width, m_lineHeight));
    if (drawPicture(painter, at, clip ? &rect : nullptr))
        return;
    if (clip) {
        painter.save();
        painter.setClipRect(r, Qt::IntersectClip);
    }
    m_layout->lineAt(0).draw(&painter, at);
    if (clip)
        painter.restore();
}

void CJNShapedText::drawAt(QPainter& painter, const QPointF& baseline) const
{
    if (m_plain || !m_layout) {
        if (m_ready)
            painter.drawText(baseline, m_text);
        return;
    }
    if (painter.pen().style() == Qt::NoPen)
        return;
    const QPointF at(baseline.x(), baseline.y() - m_ascent);
    if (drawPicture(painter, at, nullptr))
        return;
    m_layout->lineAt(0).draw(&painter, at);
}
