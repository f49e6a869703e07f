/*
 * Draws a filled rectangle, ellipse or described path over a copy of the input picture. The
 * geometry is kept in the effect context, which rebuilds the path only when the parameters that
 * shape it change; transform and fill are read afresh on each render. RenderEffect copies the
 * picture, updates the path, works out projection, transform and fill, and hands them to a path
 * drawer created in InitRenderer. Shapes without any extent are caught earlier by IsPassThrough.
 */
#include "engine/effects/nv_shape.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cmath>

namespace {

constexpr double kPlace = 100000.0; // anchors, translations, centres and sizes
// Ten thousand full turns of 360 degrees in either direction.
constexpr double kTurns = 3600000.0;

// Each caller passes the default and range again, and they repeat those in DefineParams; change
// both together.
double Float(INvEffectSettings* s, int32_t id, double def, double lo, double hi)
{
    return NvReadFloatParam(s, id, def, lo, hi);
}

// Qt's fuzzy comparison of floats.
bool FuzzyEqual(float a, float b)
{
    // The tolerance grows with the values: 1000 and 1000.005 are equal (500 <= 1000), 1000 and
    // 1000.02 are not (2000 > 1000). Against zero the smaller magnitude is 0, so any real
    // difference counts.
    return std::abs(a - b) * 100000.f <= std::min(std::abs(a), std::abs(b));
}

// Equal, or both zero (which the relative comparison never calls equal).
bool Same(float a, float b)
{
    return a == b || FuzzyEqual(a, b);
}

int32_t Kind(INvEffectSettings* settings)
{
    // Gives 0 for a rectangle, 1 for an ellipse and 2 for a described path. Missing settings and
    // values above 2 fall back to the rectangle.
    const uint32_t kind = settings ? settings->GetMenuParam(NV_SHAPE_PARAM_TYPE) : 0;
    return kind <= 2 ? int32_t(kind) : 0;
}

} // namespace

NvResult CNvShapeDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    // RenderEffect accepts only this type of context, since the cached path lives in it.
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvShapeContext(this);
    return NV_NOERROR;
}

void CNvShapeDesc::DefineParams()
{
    DefineMenuParam(NV_SHAPE_PARAM_TYPE, 0, 3);
    DefineFloatArrayParam(NV_SHAPE_PARAM_MATRIX);
    DefineFloatParam(NV_SHAPE_PARAM_ANCHOR_X, 0, -kPlace, kPlace);
    DefineFloatParam(NV_SHAPE_PARAM_ANCHOR_Y, 0, -kPlace, kPlace);
    DefineFloatParam(NV_SHAPE_PARAM_SCALE_X, 1, -1000, 1000);
    DefineFloatParam(NV_SHAPE_PARAM_SCALE_Y, 1, -1000, 1000);
    DefineFloatParam(NV_SHAPE_PARAM_ROTATION, 0, -kTurns, kTurns);
    DefineFloatParam(NV_SHAPE_PARAM_TRANS_X, 0, -kPlace, kPlace);
    DefineFloatParam(NV_SHAPE_PARAM_TRANS_Y, 0, -kPlace, kPlace);
    DefineFloatParam(NV_SHAPE_PARAM_CENTER_X, 0, -kPlace, kPlace);
    DefineFloatParam(NV_SHAPE_PARAM_CENTER_Y, 0, -kPlace, kPlace);
    // Width and height start at 0, so an effect whose size was never set passes its input through.
    DefineFloatParam(NV_SHAPE_PARAM_WIDTH, 0, 0, kPlace);
    DefineFloatParam(NV_SHAPE_PARAM_HEIGHT, 0, 0, kPlace);
    DefineFloatParam(NV_SHAPE_PARAM_BORDER_RADIUS, 0, 0, kPlace);
    DefineStringParam(NV_SHAPE_PARAM_PATH_DESC, 0, CNvString());
    DefineMenuParam(NV_SHAPE_PARAM_FILL_MODE, 0, 2);
    DefineColorParam(NV_SHAPE_PARAM_COLOR, 1, 1, 1, 1);
    DefineStringParam(NV_SHAPE_PARAM_GRADIENT_DESC, 0, CNvString());
    DefineBoolParam(NV_SHAPE_PARAM_ANTIALIASING, true);
}

void CNvShapeContext::Clear()
{
    // Leaves a state that matches no request: the path is null and the kind is -1, so the next
    // update has to build. The build counter is not reset.
    m_path.reset();
    m_kind = -1;
    m_cx = m_cy = m_width = m_height = m_radius = 0;
    m_text.clear();
}

// Brings the cached path in line with the settings. The stored values are those the path was built
// from, not those of the last call, so small changes cannot add up unnoticed: a width creeping up
// from 1000 is rebuilt once it is more than about 0.01 away.
void CNvShapeContext::UpdatePath(INvEffectSettings* settings)
{
    const int32_t kind = Kind(settings);
    if (kind == 2) {
        const QString text = settings->GetStringParam(NV_SHAPE_PARAM_PATH_DESC);
        // A description is compared as exact text, so even an added space rebuilds the path.
        if (m_path && m_kind == 2 && m_text == text)
            return;
        // Also wipes the numbers of a former rectangle or ellipse, so the stored key describes
        // only the current path.
        Clear();
        m_path = std::make_unique<SNvShapePath>(NvBuildShapePathFromDescription(text));
        m_kind = 2;
        m_text = text;
        ++m_builds;
        return;
    }
    // Narrowed to float before the comparison, because the stored values and the builders use
    // floats.
    const float cx = float(Float(settings, NV_SHAPE_PARAM_CENTER_X, 0, -kPlace, kPlace));
    const float cy = float(Float(settings, NV_SHAPE_PARAM_CENTER_Y, 0, -kPlace, kPlace));
    const float w = float(Float(settings, NV_SHAPE_PARAM_WIDTH, 0, 0, kPlace));
    const float h = float(Float(settings, NV_SHAPE_PARAM_HEIGHT, 0, 0, kPlace));
    const float radius = float(Float(settings, NV_SHAPE_PARAM_BORDER_RADIUS, 0, 0, kPlace));
    // The corner radius counts only for a rectangle; changing it on an ellipse keeps the path.
    if (m_path && m_kind == kind && Same(cx, m_cx) && Same(cy, m_cy) && Same(w, m_width) &&
        Same(h, m_height) && (kind != 0 || Same(radius, m_radius)))
        return;
    Clear();
    m_path = std::make_unique<SNvShapePath>(kind == 1 ? NvBuildShapeEllipse(cx, cy, w, h)
                                                      : NvBuildShapeRectangle(cx, cy, w, h, radius));
    m_kind = kind;
    m_cx = cx;
    m_cy = cy;
    m_width = w;
    m_height = h;
    m_radius = radius;
    ++m_builds;
}

CNvShape::CNvShape() = default;

CNvShape::~CNvShape()
{
    // The override is called from here, as the base destructor can no longer reach it.
    DoCleanupRenderer();
}

// Scales and rotates about the anchor, then moves by the translation. In Qt's convention the last
// call acts on a point first, so the steps read from the bottom up. With anchor x 100, scale 2 and
// translation 10, the point 100 goes to 0, stays 0 and lands on 110, while 150 goes to 50, 100 and
// then 210.
void CNvShape::BuildPivotTransform(CNvTransform* transform, INvEffectSettings* settings)
{
    const float ax = float(Float(settings, NV_SHAPE_PARAM_ANCHOR_X, 0, -kPlace, kPlace));
    const float ay = float(Float(settings, NV_SHAPE_PARAM_ANCHOR_Y, 0, -kPlace, kPlace));
    const float tx = float(Float(settings, NV_SHAPE_PARAM_TRANS_X, 0, -kPlace, kPlace));
    const float ty = float(Float(settings, NV_SHAPE_PARAM_TRANS_Y, 0, -kPlace, kPlace));
    const float rotation = float(Float(settings, NV_SHAPE_PARAM_ROTATION, 0, -kTurns, kTurns));
    const float sx = float(Float(settings, NV_SHAPE_PARAM_SCALE_X, 1, -1000, 1000));
    const float sy = float(Float(settings, NV_SHAPE_PARAM_SCALE_Y, 1, -1000, 1000));
    transform->translate(tx + ax, ty + ay);
    if (std::abs(rotation) > 1e-5f)
        transform->rotate(rotation);
    // Scaling is skipped only when both factors are practically 1; 1.001 on one axis is enough to
    // apply it.
    if (!(FuzzyEqual(sx, 1.0f) && FuzzyEqual(sy, 1.0f)))
        transform->scale(sx, sy);
    transform->translate(-ax, -ay);
}

bool CNvShape::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                             int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    const int32_t kind = Kind(settings);
    // A path needs a description, the other kinds a width and a height above zero: 200 by 0 passes
    // through. The negated comparisons also count NaN as no size.
    const bool identity = kind == 2 ? settings->GetStringParam(NV_SHAPE_PARAM_PATH_DESC).isEmpty()
                                    : !(Float(settings, NV_SHAPE_PARAM_WIDTH, 0, 0, kPlace) > 0) ||
                                          !(Float(settings, NV_SHAPE_PARAM_HEIGHT, 0, 0, kPlace) > 0);
    if (identity && inputIndex)
        *inputIndex = 0;
    return identity;
}

NvResult CNvShape::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    m_drawer = NvMakeShapePathDrawer();
    // A missing drawer does not fail the setup. Renders with an empty path still succeed, and the
    // others report the error when they come to draw.
    if (!m_drawer)
        NvError() << "No path renderer is registered! video effect=" << EffectName();
    return NV_NOERROR;
}

void CNvShape::PreparePrograms()
{
    if (m_drawer)
        m_drawer->PrecompilePrograms();
}

void CNvShape::DoCleanupRenderer()
{
    // The drawer gives up its resources before it is destroyed. Since the pointer is null
    // afterwards, a second cleanup does nothing.
    if (m_drawer)
        m_drawer->ReleaseResources();
    m_drawer.reset();
}

void CNvShape::OnTrimCachedResources()
{
    // Only buffers are trimmed; the drawer stays usable for the next render.
    if (m_drawer)
        m_drawer->TrimBuffers();
}

NvResult CNvShape::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                INvEffectSettings* settings, INvEffectContext* context, int32_t)
{
    INvVideoFrame* input = inputs[0];
    auto* shapeContext = dynamic_cast<CNvShapeContext*>(context);
    // A null context also ends here, before anything is written to the output.
    if (!shapeContext) {
        NvError() << "The effect context is not a shape context! video effect=" << EffectName();
        return NV_E_INVALID_ARGUMENT;
    }
    // Comes first because the shape is drawn on top. The later returns, for an empty path or a
    // missing drawer, thus leave the picture in the output.
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    shapeContext->UpdatePath(settings);
    // The path belongs to the context and is replaced by a later rebuild, so the pointer is for
    // this render only.
    const SNvShapePath* path = shapeContext->Path();
    if (!path || path->IsEmpty())
        return NV_NOERROR;
    if (!m_drawer) {
        NvError() << "No path renderer to draw the shape! video effect=" << EffectName();
        return NV_E_FAIL;
    }

    const CNvRectF frame = NvFrameCanvasRect(output);
    const QMatrix4x4 projection = NvCanvasProjection(frame);

    CNvTransform transform;
    // The matrix is used only with exactly six elements; otherwise the transform starts as default
    // constructed.
    if (settings->GetFloatArrayCount(NV_SHAPE_PARAM_MATRIX) == 6) {
        float e[6];
        for (int i = 0; i < 6; ++i)
            e[i] = settings->GetFloatArrayElement(NV_SHAPE_PARAM_MATRIX, i);
        transform = CNvTransform(e[0], e[1], e[3], e[4], 0, 0, e[2], e[5], 1);
    }
    BuildPivotTransform(&transform, settings);

    SNvShapeFill fill;
    // Mode 1 fills with the gradient, every other value with the plain colour, white by default.
    if (settings->GetMenuParam(NV_SHAPE_PARAM_FILL_MODE) == 1) {
        fill.fillType = 1;
        NvParseShapeGradient(settings->GetStringParam(NV_SHAPE_PARAM_GRADIENT_DESC), &fill.start, &fill.end,
                             &fill.stops);
    } else {
        const float white[4] = {1, 1, 1, 1};
        NvReadColorParam(settings, NV_SHAPE_PARAM_COLOR, white, fill.color);
    }

    const SZebSize size = output->GetTexture()->Size();
    // The viewport counts the texture's pixels, while the projection is built from the output's
    // canvas rectangle, so the two sizes need not be equal.
    const int32_t viewport[4] = {0, 0, size.width, size.height};
    const uint32_t flags = settings->GetBoolParam(NV_SHAPE_PARAM_ANTIALIASING) ? kNvShapeAntialias : 0;
    m_drawer->Draw(output->GetTexture(), viewport, projection, flags, *path, transform, fill);
    return NV_NOERROR;
}

NvResult NvCreateShapeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvShapeDesc>(name, descriptor);
}

NvResult NvCreateShapeEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                             uint8_t managerFlag, INvVideoEffect** effect)
{
    // Names the same descriptor class as the factory above, which is also the one that creates the
    // context RenderEffect expects.
    return NvCreateBuiltinVideoEffect<CNvShape, CNvShapeDesc>(name, manager, managerFlag, effect);
}
