// Vector paths arrive from caption and shape descriptions. Builds a path from arbitrary bytes
// (commands with raw float coordinates, NaN and infinities included), strokes it with each join
// at a width from the input, and walks the results: a stroke outline must be finite and made of
// closed contours, or empty; the iterator must end.

#include "engine/foundation/nv_log.h"
#include "engine/text/nv_graphics_path.h"

#include <QPainterPath>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct SReader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    // Callers pass only 1 or 4, so the sum cannot wrap.
    bool Has(size_t n) const { return at + n <= size; }
    uint8_t Byte() { return Has(1) ? data[at++] : 0; }
    // With fewer than four bytes left this gives 0 and consumes nothing. If three bytes remain, a
    // point reads as (0, 0) and the command loop then takes those three bytes as commands.
    float Float()
    {
        float v = 0;
        if (Has(4)) {
            std::memcpy(&v, data + at, 4);
            at += 4;
        }
        return v;
    }
    // Braced initialisers run left to right, so x is read before y.
    CNvPointF Point() { return {Float(), Float()}; }
};

bool Close(float a, float b)
{
    // The tolerance is absolute below magnitude 1 and relative above it: 0.001 near the origin, 1
    // at coordinate 1000.
    const float scale = std::max(1.f, std::max(std::fabs(a), std::fabs(b)));
    return std::fabs(a - b) <= 1e-3f * scale;
}

void CheckClosedAndFinite(const CNvGraphicsPath& path)
{
    Check(path.HasOnlyFinitePoints());
    SNvGraphicsPathIterator it;
    it.Init(&path, false);
    SNvGraphicsPathIterator::SElement e;
    CNvPointF first, last;
    bool open = false;
    int guard = 0;
    for (int kind = it.Next(&e); kind != SNvGraphicsPathIterator::EndElement; kind = it.Next(&e)) {
        Check(++guard < 10000000);
        if (kind == SNvGraphicsPathIterator::MoveElement) {
            // A contour is judged only when the next move arrives; a move straight after another
            // has drawn nothing and passes.
            Check(!open || (Close(first.x, last.x) && Close(first.y, last.y)));
            first = last = e.points[1];
            open = false;
        } else {
            // The element kind doubles as the index of its end point.
            last = e.points[kind];
            open = true;
        }
    }
    // No move follows the last contour, so it is checked here. An empty outline never sets open
    // and passes.
    Check(!open || (Close(first.x, last.x) && Close(first.y, last.y)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NvSetLogLevel(0);
    SReader in{data, size};
    const float width = in.Float();
    auto* path = new CNvGraphicsPath();
    int commands = 0;
    while (in.Has(1) && commands++ < 256) {
        switch (in.Byte() % 4) {
        case 0:
            path->MoveTo(in.Point());
            break;
        case 1:
            path->LineTo(in.Point());
            break;
        case 2: {
            // Argument evaluation order is unspecified in C++, so earlier points are read into
            // locals to keep the byte order fixed.
            const CNvPointF c = in.Point();
            path->QuadTo(c, in.Point());
            break;
        }
        default: {
            const CNvPointF c1 = in.Point();
            const CNvPointF c2 = in.Point();
            path->CubicTo(c1, c2, in.Point());
            break;
        }
        }
    }
    // Walks the path with the iterator's second argument off and on, allowing two elements per
    // command plus two.
    for (bool close : {false, true}) {
        SNvGraphicsPathIterator it;
        it.Init(path, close);
        SNvGraphicsPathIterator::SElement e;
        size_t guard = 0;
        while (it.Next(&e) != SNvGraphicsPathIterator::EndElement)
            Check(++guard <= 2 * path->Commands().size() + 2);
    }
    (void)path->ToQPainterPath();
    for (int join = 0; join < 3; ++join) {
        CNvGraphicsPath* stroke = path->StrokeOutline(width, join);
        CheckClosedAndFinite(*stroke);
        // The outline must also stay finite after a round trip through QPainterPath.
        CNvGraphicsPath* again = CNvGraphicsPath::FromQPainterPath(stroke->ToQPainterPath());
        Check(again->HasOnlyFinitePoints());
        again->Release();
        stroke->Release();
    }
    path->Release();
    return 0;
}
