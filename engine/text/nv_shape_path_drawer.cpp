/*
 * Draws a vector shape through the text layer's path renderer. A draw turns the shape's flat
 * command and point lists into a temporary graphics path, converts the fill into the renderer's
 * style and passes both on with the viewport, projection and transform. Drawers are made by a
 * factory function, which NvRegisterShapePathRenderer has to hand over before the effects can use
 * it.
 */
#include "engine/text/nv_shape_path_drawer.h"

#include "engine/effects/nv_shape_path.h"
#include "engine/text/nv_graphics_path.h"
#include "engine/text/nv_path_renderer.h"

namespace {

// Source-over onto what the target holds (the copied input).
constexpr int32_t kNormalBlend = 1;

class CNvShapePathDrawer : public INvShapePathDrawer
{
public:
    void PrecompilePrograms() override { m_renderer.PrecompilePrograms(); }
    void TrimBuffers() override { m_renderer.TrimBuffers(); }
    void ReleaseResources() override { m_renderer.ReleaseResources(); }

    void Draw(CZebTexture* target, const int32_t viewport[4], const QMatrix4x4& projection, uint32_t flags,
              const SNvShapePath& path, const CNvTransform& transform, const SNvShapeFill& fill) override
    {
        auto* graphics = new CNvGraphicsPath();
        size_t p = 0;
        const auto& pt = path.points;
        for (uint8_t command : path.commands) {
            const size_t need = command == SNvShapePath::Cubic ? 3 : command == SNvShapePath::Quad ? 2 : 1;
            // A command short of points ends the path and keeps what came before: a Move and a
            // Cubic with three points stop at the Cubic, as 1 + 3 > 3.
            if (p + need > pt.size())
                break;
            switch (command) {
            case SNvShapePath::Move:
                graphics->MoveTo(pt[p]);
                break;
            case SNvShapePath::Line:
                graphics->LineTo(pt[p]);
                break;
            case SNvShapePath::Quad:
                graphics->QuadTo(pt[p], pt[p + 1]);
                break;
            default:
                graphics->CubicTo(pt[p], pt[p + 1], pt[p + 2]);
                break;
            }
            p += need;
        }
        SNvPathFillStyle style;
        style.fillType = fill.fillType;
        style.red = fill.color[0];
        style.green = fill.color[1];
        style.blue = fill.color[2];
        // Opacity goes into the solid alpha here and into each stop's alpha below, so either kind
        // of fill fades: alpha 0.8 at opacity 0.5 gives 0.4.
        style.alpha = fill.color[3] * fill.opacity;
        style.startX = fill.start.x;
        style.startY = fill.start.y;
        style.endX = fill.end.x;
        style.endY = fill.end.y;
        for (const SNvShapeGradientStop& s : fill.stops) {
            SNvGradientStop stop;
            stop.red = s.color[0];
            stop.green = s.color[1];
            stop.blue = s.color[2];
            stop.alpha = s.color[3] * fill.opacity;
            stop.position = s.position;
            style.stops.push_back(stop);
        }
        const SNvPathViewport port{viewport[0], viewport[1], viewport[2], viewport[3]};
        const uint32_t drawFlags = (flags & kNvShapeAntialias) ? kNvPathMultisample : 0;
        m_renderer.DrawPath(target, port, projection, kNormalBlend, drawFlags, graphics, transform, style);
        // Drops this method's own reference, which must last until DrawPath has returned.
        graphics->Release();
    }

private:
    CNvPathRenderer m_renderer;
};

std::unique_ptr<INvShapePathDrawer> MakeDrawer()
{
    return std::make_unique<CNvShapePathDrawer>();
}

} // namespace

void NvRegisterShapePathRenderer()
{
    // Passes only the function's address; no drawer or renderer is built until the factory is
    // called.
    NvSetShapePathDrawerFactory(&MakeDrawer);
}
