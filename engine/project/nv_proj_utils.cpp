/*
 * Numeric and text helpers that keep no state between calls. The geometry half computes fill
 * scales and moves a point from one anchor-based transform to another by undoing the first and
 * applying the second. The text half finds an element's opening tag by plain character scanning,
 * which works on fragments, and reads attributes with a real XML reader. A tag cut out by the
 * first text helper can be fed to the second, which stops before a missing end tag would matter.
 */
#include "engine/project/nv_proj_utils.h"

#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_xml_markup_scan.h"

#include <QXmlStreamReader>

#include <algorithm>

void NvFitSizeByFillMode(int32_t contentWidth, int32_t contentHeight, int32_t fillMode, int32_t sceneWidth,
                         int32_t sceneHeight, int32_t pixelAspectNum, int32_t pixelAspectDen, float* scaleX,
                         float* scaleY)
{
    float sx = 1.0f;
    float sy = 1.0f;
    // Any side of 0 or below would make a scale infinite, zero or NaN.
    if (contentWidth > 0 && contentHeight > 0 && sceneWidth > 0 && sceneHeight > 0 && pixelAspectNum > 0 &&
        pixelAspectDen > 0) {
        const float sceneW = (float(pixelAspectNum) / float(pixelAspectDen)) * float(sceneWidth);
        const float sceneH = float(sceneHeight);
        const float byHeight = sceneH / float(contentHeight);
        const float byWidth = sceneW / float(contentWidth);
        switch (fillMode) {
        case NV_FILL_MODE_LETTER_BOX:
            // For 1920x1080 content in a 1080x1920 scene with square pixels, byHeight is 1.778 and
            // byWidth 0.5625. Letter box takes 0.5625, giving 1080x607.5 inside the scene, while
            // the default case takes 1.778 and overflows the width.
            sx = sy = std::min(byHeight, byWidth);
            break;
        case NV_FILL_MODE_STRETCH:
            sx = byWidth;
            sy = byHeight;
            break;
        default:
            sx = sy = std::max(byHeight, byWidth);
            break;
        }
    }
    if (scaleX)
        *scaleX = sx;
    if (scaleY)
        *scaleY = sy;
}

namespace {

// The calls apply to a point in reverse order: the anchor moves to the origin, then scale,
// rotation, and the move back plus translation. Reordering them would make the content turn or
// grow about some other point.
CNvTransform TransformAround(float anchorX, float anchorY, float scaleX, float scaleY, float translationX,
                             float translationY, float rotation)
{
    CNvTransform t;
    t.translate(anchorX + translationX, anchorY + translationY);
    t.rotate(rotation, CNvTransform::ZAxis);
    t.scale(scaleX, scaleY);
    t.translate(-anchorX, -anchorY);
    return t;
}

} // namespace

float* NvComputeTransformAroundPoint(float out[2], float anchorX, float anchorY, float scaleX, float scaleY,
                                     float translationX, float translationY, float rotation, const float point[2],
                                     float scaleFactor, float rotationDelta)
{
    const CNvTransform before = TransformAround(anchorX, anchorY, scaleX, scaleY, translationX, translationY, rotation);
    float qx = 0, qy = 0;
    // Recovers the point's untransformed position. With anchor 0, scale 1 and translation 10, a
    // point at x = 14 gives 4; a scaleFactor of 2 then lands it at 4 * 2 + 10 = 18.
    before.inverted().map(point[0], point[1], &qx, &qy);
    const CNvTransform after = TransformAround(anchorX, anchorY, scaleX * scaleFactor, scaleY * scaleFactor,
                                               translationX, translationY, rotation + rotationDelta);
    after.map(qx, qy, &out[0], &out[1]);
    return out;
}

namespace {

bool EndsName(QChar c)
{
    return c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('>');
}

} // namespace

bool NvFindXmlElementRange(const CNvString& text, const CNvString& name, int* start, int* end)
{
    if (name.isEmpty())
        return false;
    const CNvString opening = QLatin1Char('<') + name;
    int at = text.indexOf(opening);
    while (at >= 0) {
        const int after = at + opening.size();
        // In `<textStyle/><text a="x>y">` a search for "text" rejects the hit at 0 because 'S'
        // follows, and accepts the one at 12. The '>' within the quotes is passed over, so the
        // range is 12 to 26.
        if (after < text.size() && EndsName(text.at(after)))
            break;
        at = text.indexOf(opening, at + 1);
    }
    if (at < 0)
        return false;
    // A null quote means the scan is outside an attribute value. Only the character that opened a
    // value closes it, so an apostrophe within double quotes changes nothing.
    QChar quote;
    for (int i = at + opening.size(); i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            if (start)
                *start = at;
            if (end)
                *end = i + 1;
            return true;
        }
    }
    return false; // cut inside the tag
}

CNvString& NvFindXmlElement(CNvString& out, const CNvString& text, const CNvString& name)
{
    out.clear();
    int start = 0;
    int end = 0;
    if (NvFindXmlElementRange(text, name, &start, &end))
        out = text.mid(start, end - start);
    return out;
}

CNvHash<CNvString, CNvString>& NvParseXmlElementAttributes(CNvHash<CNvString, CNvString>& out, const CNvString& text,
                                                          const QSet<CNvString>& names)
{
    out.clear();
    if (!NvXmlMarkupWithinLimits(text, "XML element"))
        return out;
    QXmlStreamReader reader(text);
    // The text is often one tag cut out of a document: prefixes declared around it are not there.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The map is filled only at the first start element, so an error before it returns an
        // empty result.
        if (token == QXmlStreamReader::Invalid)
            return out;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        for (const QXmlStreamAttribute& attribute : attributes) {
            const CNvString qualified = attribute.qualifiedName().toString();
            if (names.contains(qualified) && !out.contains(qualified))
                out.insert(qualified, attribute.value().toString());
        }
        // Stopping here lets a lone opening tag work: reading on would run into the missing end
        // tag.
        return out;
    }
    return out;
}
