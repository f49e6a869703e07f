/*
 * Turns shape descriptions and simple geometry into paths made of two parallel lists, one of
 * commands and one of points. The text parsers check a part's shape before reading its numbers,
 * and path text then goes through the same append methods that the rectangle and ellipse builders
 * use. There is no close command, so both builders end on their starting point. Apart from the
 * path code, one process-wide factory pointer decides whether a drawer can be made.
 */
#include "engine/effects/nv_shape_path.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Atomic, so registering the factory and making a drawer may happen on different threads.
std::atomic<NvShapePathDrawerFactory> g_drawerFactory{nullptr};

// The control-point distance of a quarter circle drawn with one cubic curve.
constexpr float kKappa = 0.5522847f;

float ReadFloat(const QString& text)
{
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok);
    return ok ? v : 0.0f;
}

// "(inside)" → inside; false when the text is not enclosed in parentheses.
bool Inside(const QString& text, QString* inside)
{
    // The length test rejects a lone parenthesis, while "()" passes and yields empty text. Nothing
    // is trimmed here, so callers must remove outer spaces first.
    if (text.size() < 2 || !text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')')))
        return false;
    *inside = text.mid(1, text.size() - 2);
    return true;
}

} // namespace

// Each append method must push exactly as many points as its command consumes, because a reader
// can only find a command's points by counting through the ones before it.
void SNvShapePath::MoveTo(float x, float y)
{
    commands.push_back(Move);
    points.push_back({x, y});
}

void SNvShapePath::LineTo(float x, float y)
{
    commands.push_back(Line);
    points.push_back({x, y});
}

void SNvShapePath::QuadTo(float cx, float cy, float x, float y)
{
    commands.push_back(Quad);
    points.push_back({cx, cy});
    points.push_back({x, y});
}

void SNvShapePath::CubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    commands.push_back(Cubic);
    points.push_back({c1x, c1y});
    points.push_back({c2x, c2y});
    points.push_back({x, y});
}

bool SNvShapePath::IsEmpty() const
{
    return commands.empty() || (commands.size() == 1 && commands[0] == Move);
}

bool NvParseShapePathNumbers(const QString& text, int expected, std::vector<float>* numbers)
{
    QString inside;
    if (!numbers || !Inside(text, &inside))
        return false;
    const QStringList parts = inside.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() != expected)
        return false;
    // Cleared only once the count is right, so a rejected part leaves the caller's previous
    // numbers in place.
    numbers->clear();
    for (const QString& part : parts)
        numbers->push_back(ReadFloat(part));
    return true;
}

bool NvParseShapeGradient(const QString& text, CNvPointF* start, CNvPointF* end,
                          std::vector<SNvShapeGradientStop>* stops)
{
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return false;
    QString inside[3];
    for (int i = 0; i < 3; ++i)
        if (!Inside(parts[i].trimmed(), &inside[i]))
            return false;
    // With a null target or fewer than two coordinates the point keeps its old value, and parsing
    // goes on.
    auto point = [](const QString& xy, CNvPointF* p) {
        const QStringList c = xy.split(QLatin1Char(','));
        if (p && c.size() >= 2)
            *p = {ReadFloat(c[0]), ReadFloat(c[1])};
    };
    point(inside[0], start);
    point(inside[1], end);
    const QStringList items = inside[2].split(QLatin1Char('|'));
    int read = 0;
    // Colours and positions alternate: "1,0,0,1|0|0,0,1,1|1" splits into four items and gives two
    // stops. A last colour without a position is dropped.
    for (int i = 0; i + 1 < items.size(); i += 2) {
        SNvShapeGradientStop stop;
        const QStringList c = items[i].split(QLatin1Char(','));
        // Channels missing from a short colour stay 0, alpha included, and extra ones are ignored.
        for (int k = 0; k < 4 && k < c.size(); ++k)
            stop.color[k] = ReadFloat(c[k]);
        stop.position = ReadFloat(items[i + 1]);
        // Stops are appended without clearing the list, so a caller reusing a vector must empty it
        // first. With a null list they are still counted for the result.
        if (stops)
            stops->push_back(stop);
        ++read;
    }
    return read > 0;
}

SNvShapePath NvBuildShapePathFromDescription(const QString& text)
{
    SNvShapePath path;
    std::vector<float> q;
    for (const QString& raw : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        const QString numbers = part.mid(1);
        // Case makes no difference: unlike in SVG, a lower-case letter does not mean relative
        // coordinates.
        switch (part.at(0).toUpper().unicode()) {
        case 'M':
            if (NvParseShapePathNumbers(numbers, 2, &q))
                path.MoveTo(q[0], q[1]);
            break;
        case 'L':
            if (NvParseShapePathNumbers(numbers, 2, &q))
                path.LineTo(q[0], q[1]);
            break;
        case 'Q':
            if (NvParseShapePathNumbers(numbers, 4, &q))
                path.QuadTo(q[0], q[1], q[2], q[3]);
            break;
        case 'C':
            if (NvParseShapePathNumbers(numbers, 6, &q))
                path.CubicTo(q[0], q[1], q[2], q[3], q[4], q[5]);
            break;
        default:
            break;
        }
    }
    return path;
}

SNvShapePath NvBuildShapeRectangle(float cx, float cy, float w, float h, float radius)
{
    const float rx = w / 2, ry = h / 2;
    const float left = cx - rx, right = cx + rx, top = cy + ry, bottom = cy - ry;
    // For w = 100, h = 40 and radius 30 this gives 20, so the left and right sides shrink to zero
    // length and the corners meet without overlapping.
    const float r = std::min(radius, std::min(w, h) / 2);
    SNvShapePath p;
    if (std::abs(r) <= 1e-5f) {
        p.MoveTo(left, top);
        p.LineTo(right, top);
        p.LineTo(right, bottom);
        p.LineTo(left, bottom);
        p.LineTo(left, top);
        return p;
    }
    const float c = kKappa * r;
    // Runs clockwise with y up, starting after the top left corner. Each curve's control points
    // lie on the two edges it joins, kKappa * r from its ends, which keeps the joins smooth. With
    // r = 20 that distance is about 11.05.
    p.MoveTo(left + r, top);
    p.LineTo(right - r, top);
    p.CubicTo(right - r + c, top, right, top - r + c, right, top - r);
    p.LineTo(right, bottom + r);
    p.CubicTo(right, bottom + r - c, right - r + c, bottom, right - r, bottom);
    p.LineTo(left + r, bottom);
    p.CubicTo(left + r - c, bottom, left, bottom + r - c, left, bottom + r);
    p.LineTo(left, top - r);
    p.CubicTo(left, top - r + c, left + r - c, top, left + r, top);
    return p;
}

SNvShapePath NvBuildShapeEllipse(float cx, float cy, float w, float h)
{
    const float rx = w / 2, ry = h / 2;
    const float left = cx - rx, right = cx + rx, top = cy + ry, bottom = cy - ry;
    const float k = kKappa;
    SNvShapePath p;
    // Four quarter curves, clockwise from the top. The control distance scales with each axis on
    // its own: w = 200 and h = 100 give about 55.2 across and 27.6 up.
    p.MoveTo(cx, top);
    p.CubicTo(cx + k * rx, top, right, cy + k * ry, right, cy);
    p.CubicTo(right, cy - k * ry, cx + k * rx, bottom, cx, bottom);
    p.CubicTo(cx - k * rx, bottom, left, cy - k * ry, left, cy);
    p.CubicTo(left, cy + k * ry, cx - k * rx, top, cx, top);
    return p;
}

void NvSetShapePathDrawerFactory(NvShapePathDrawerFactory factory)
{
    g_drawerFactory.store(factory);
}

std::unique_ptr<INvShapePathDrawer> NvMakeShapePathDrawer()
{
    // Loaded once into a local, so the null test and the call use the same pointer even if the
    // factory is replaced in between.
    const NvShapePathDrawerFactory factory = g_drawerFactory.load();
    return factory ? factory() : nullptr;
}
