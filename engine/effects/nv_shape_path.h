#pragma once
// The host side of the "shape" effect: its outline as move, line and curve commands in frame
// units, the parsers of its path and gradient descriptions, and the drawing interface through
// which a vector path renderer fills it on the GPU. The renderer belongs to the text layer, which
// registers a factory at engine start; without one the effect draws no shape.

#include "engine/foundation/nv_point.h"
#include "engine/foundation/nv_transform.h"

#include <QMatrix4x4>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CZebTexture;

struct SNvShapePath
{
    enum ECommand : uint8_t
    {
        Move = 0,
        Line = 1,
        Quad = 2,
        Cubic = 3,
    };
    std::vector<uint8_t> commands;
    std::vector<CNvPointF> points; // one per move or line, two per quad, three per cubic

    void MoveTo(float x, float y);
    void LineTo(float x, float y);
    void QuadTo(float cx, float cy, float x, float y);
    void CubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
    // No command, or a single move: nothing to fill.
    bool IsEmpty() const;
};

struct SNvShapeGradientStop
{
    float color[4] = {0, 0, 0, 0};
    float position = 0;
};

struct SNvShapeFill
{
    int32_t fillType = 0; // 0 colour, 1 gradient
    float color[4] = {1, 1, 1, 1};
    CNvPointF start, end;
    std::vector<SNvShapeGradientStop> stops;
    float opacity = 1.0f;
};

// The numbers of a path part after its command letter: "(a,b,...)" with exactly `expected`
// comma-separated values (empty parts dropped; unreadable text reads 0). False otherwise.
bool NvParseShapePathNumbers(const QString& text, int expected, std::vector<float>* numbers);
// "(x,y);(x,y);(r,g,b,a|pos|r,g,b,a|pos...)": the start and end points and the stops. True when
// at least one stop was read; what was read is filled in either way.
bool NvParseShapeGradient(const QString& text, CNvPointF* start, CNvPointF* end,
                          std::vector<SNvShapeGradientStop>* stops);
// "M(x,y);L(x,y);Q(cx,cy,x,y);C(c1x,c1y,c2x,c2y,x,y)" in either case; malformed parts are skipped.
SNvShapePath NvBuildShapePathFromDescription(const QString& text);
// A rectangle centred on (cx, cy), y up, with corners rounded by the radius (clamped to half the
// shorter side; 0.00001 or less: square corners).
SNvShapePath NvBuildShapeRectangle(float cx, float cy, float w, float h, float radius);
SNvShapePath NvBuildShapeEllipse(float cx, float cy, float w, float h);

// Draw flags of the path drawer.
constexpr uint32_t kNvShapeAntialias = 1;

// Fills a path into a region of a render texture. Lives in the render thread whose context was
// current when it was made.
class INvShapePathDrawer
{
public:
    virtual ~INvShapePathDrawer() = default;
    virtual void PrecompilePrograms() = 0;
    virtual void TrimBuffers() = 0;
    virtual void ReleaseResources() = 0;
    // Fills the path, mapped by the transform and then the projection, over the target's contents
    // within the viewport (x, y, width, height).
    virtual void Draw(CZebTexture* target, const int32_t viewport[4], const QMatrix4x4& projection,
                      uint32_t flags, const SNvShapePath& path, const CNvTransform& transform,
                      const SNvShapeFill& fill) = 0;
};

using NvShapePathDrawerFactory = std::unique_ptr<INvShapePathDrawer> (*)();
// Set once at engine start (null unsets it).
void NvSetShapePathDrawerFactory(NvShapePathDrawerFactory factory);
// A new drawer from the registered factory; null without one.
std::unique_ptr<INvShapePathDrawer> NvMakeShapePathDrawer();
