// Shape path and gradient descriptions come from storyboard descriptions and presets: any text must
// give an outline whose commands and points agree, and a gradient of finite-or-as-written numbers,
// without reading beyond what was given.

#include "engine/effects/nv_shape_path.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const SNvShapePath path = NvBuildShapePathFromDescription(text);
    size_t points = 0;
    for (uint8_t command : path.commands) {
        if (command > SNvShapePath::Cubic)
            std::abort();
        points += command == SNvShapePath::Cubic ? 3 : command == SNvShapePath::Quad ? 2 : 1;
    }
    if (points != path.points.size())
        std::abort();
    if (path.IsEmpty() != (path.commands.empty() || (path.commands.size() == 1 && path.commands[0] == 0)))
        std::abort();
    for (int expected = 0; expected <= 6; ++expected) {
        std::vector<float> numbers;
        if (NvParseShapePathNumbers(text, expected, &numbers) && int(numbers.size()) != expected)
            std::abort();
    }
    CNvPointF start, end;
    std::vector<SNvShapeGradientStop> stops;
    const bool read = NvParseShapeGradient(text, &start, &end, &stops);
    if (read != !stops.empty())
        std::abort();
    return 0;
}
