/*
 * Turns storyboard XML into an owned description, and nested layer lists into indented text that a
 * test can compare as one string. Parsing moves a stream reader to the root element, hands it to
 * the engine's parser and wraps the result in a pointer that also tears the description down.
 * Dumping walks the list depth first in its own order, one line per entry, and passes numbers
 * through one rounding helper so that float noise does not change the text.
 */
#pragma once
// Shared by the storyboard description and layer tests: reading generated description text, and a
// text dump of layer lists so that golden lists read as what the renderer will draw.

#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_layer.h"

#include <QXmlStreamReader>

#include <cmath>
#include <memory>
#include <ostream>

// Exact comparison and printing of rectangles for the tests' expectations.
inline bool operator==(const CNvRectF& a, const CNvRectF& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// GoogleTest finds this by argument-dependent lookup, so it stays outside vantrel::test.
inline void PrintTo(const CNvRectF& r, std::ostream* os)
{
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace vantrel::test {

struct SDescriptionDeleter
{
    void operator()(CNvStoryboardDescription* d) const
    {
        // Destroy() works on the live object, so it has to come before delete.
        if (d) {
            d->Destroy();
            delete d;
        }
    }
};
using DescriptionPtr = std::unique_ptr<CNvStoryboardDescription, SDescriptionDeleter>;

inline DescriptionPtr ParseDescriptionText(CNvStoryboardParseContext* context, const QString& xml,
                                           int32_t flags = 0)
{
    QXmlStreamReader reader(xml);
    // The parser receives the reader already on the root's start tag. atEnd() also turns true on
    // an XML error, so malformed text ends the loop too.
    while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("storyboard")))
        reader.readNext();
    return DescriptionPtr(ParseStoryboardDescription(context, &reader, flags));
}

// A root of the usual scene size around the given children.
inline QString Scene(const QString& children,
                     const QString& rootAttrs = "sceneWidth=\"1920\" sceneHeight=\"1080\"")
{
    // One arg() call with both strings substitutes in a single pass, so a "%1" inside the
    // attributes or children stays as written.
    return QString("<storyboard %1>%2</storyboard>").arg(rootAttrs, children);
}

inline QString DumpNumber(double v)
{
    // Also removes the minus sign of tiny negatives: -0.00001 prints as "0", while 0.00006 stays
    // "6e-05".
    if (std::fabs(v) < 5e-5)
        v = 0;
    // Five significant digits, not decimals: 1234.56 gives "1234.6".
    return QString::number(v, 'g', 5);
}

inline QString DumpTransform(const CNvTransform& t)
{
    return QString("[%1 %2 %3 %4 %5 %6]")
        .arg(DumpNumber(t.m11()), DumpNumber(t.m12()), DumpNumber(t.m21()), DumpNumber(t.m22()),
             DumpNumber(t.dx()), DumpNumber(t.dy()));
}

inline void DumpLayers(const CNvList<SNvStoryboardLayerEntry>& list, int depth, QStringList* lines)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    for (const SNvStoryboardLayerEntry& entry : list) {
        if (entry.IsGroup()) {
            const SNvStoryboardLayerGroup* g = entry.group;
            QString line =
                indent + QString("group t=%1 opacity=%2 %3")
                             .arg(DumpNumber(g->time), DumpNumber(g->opacity), DumpTransform(g->transform));
            // Optional parts are printed only when set, so a line without them also asserts their
            // absence. Filters show their count, not their kind.
            if (!g->filterEffects.isEmpty())
                line += QString(" filters=%1").arg(g->filterEffects.size());
            if (g->alphaPatternEffect)
                line += " alpha=" + g->alphaPatternSource;
            if (g->disableAntiAliasing)
                line += " noAA";
            lines->append(line);
            DumpLayers(g->children, depth + 1, lines);
        } else {
            const SNvStoryboardLayer* l = entry.layer;
            QString line = indent + QString("%1 local=%2 opacity=%3 %4")
                                        .arg(l->source, DumpNumber(l->localTime), DumpNumber(l->opacity),
                                             DumpTransform(l->transform));
            if (l->blendingMode)
                line += QString(" blend=%1").arg(l->blendingMode);
            if (!l->filterEffects.isEmpty())
                line += QString(" filters=%1").arg(l->filterEffects.size());
            if (l->alphaPatternEffect)
                line += " alpha=" + l->alphaPatternSource;
            lines->append(line);
        }
    }
}

// An empty list gives an empty string, and the last line has no newline after it.
inline QString DumpLayerList(const CNvList<SNvStoryboardLayerEntry>& list)
{
    QStringList lines;
    DumpLayers(list, 0, &lines);
    return lines.join(QLatin1Char('\n'));
}

} // namespace vantrel::test
