#pragma once
// "shape" draws one filled vector shape over a copy of its input: a rectangle with optional round
// corners, an ellipse or a path given as text, filled with a colour or a linear gradient, placed
// by a pivot transform (anchor, scale, rotation, translation) and an optional outer matrix, in
// frame units (y up, centred on the frame). The vector path renderer of the text layer fills it.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_shape_path.h"

#include <memory>

enum : int32_t
{
    NV_SHAPE_PARAM_TYPE = 100,
    NV_SHAPE_PARAM_MATRIX = -100,
    NV_SHAPE_PARAM_ANCHOR_X = 200,
    NV_SHAPE_PARAM_ANCHOR_Y = 300,
    NV_SHAPE_PARAM_SCALE_X = 400,
    NV_SHAPE_PARAM_SCALE_Y = 500,
    NV_SHAPE_PARAM_ROTATION = 600,
    NV_SHAPE_PARAM_TRANS_X = 700,
    NV_SHAPE_PARAM_TRANS_Y = 800,
    NV_SHAPE_PARAM_CENTER_X = 900,
    NV_SHAPE_PARAM_CENTER_Y = 1000,
    NV_SHAPE_PARAM_WIDTH = 1100,
    NV_SHAPE_PARAM_HEIGHT = 1200,
    NV_SHAPE_PARAM_BORDER_RADIUS = 1300,
    NV_SHAPE_PARAM_PATH_DESC = 1400,
    NV_SHAPE_PARAM_FILL_MODE = 1500,
    NV_SHAPE_PARAM_COLOR = 1600,
    NV_SHAPE_PARAM_GRADIENT_DESC = 1700,
    NV_SHAPE_PARAM_ANTIALIASING = 1800,
};

class CNvShapeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvShapeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // As the plain GPU effects, with a context that keeps the built path across frames.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER | NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

// The last built outline and the values it was built from; rebuilt only when they change.
class CNvShapeContext : public CNvBaseEffectContext
{
public:
    explicit CNvShapeContext(INvEffectDescriptor* descriptor) : CNvBaseEffectContext(descriptor) {}

    void UpdatePath(INvEffectSettings* settings);
    const SNvShapePath* Path() const { return m_path.get(); }
    // How many outlines were built so far (a cached one is not counted again).
    int32_t BuildCount() const { return m_builds; }

protected:
    ~CNvShapeContext() override = default;
    void ResetState() override { Clear(); }
    void ReleaseResources() override { Clear(); }

private:
    void Clear();

    std::unique_ptr<SNvShapePath> m_path;
    int32_t m_kind = -1;
    float m_cx = 0, m_cy = 0, m_width = 0, m_height = 0, m_radius = 0;
    QString m_text;
    int32_t m_builds = 0;
};

class CNvShape : public CNvBaseGPUVideoEffect
{
public:
    CNvShape();

    // The pivot placement: a point p becomes R(S(p − anchor)) + anchor + translation, before what
    // the transform did so far.
    static void BuildPivotTransform(CNvTransform* transform, INvEffectSettings* settings);

protected:
    ~CNvShape() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;
    void OnTrimCachedResources() override;

private:
    std::unique_ptr<INvShapePathDrawer> m_drawer;
};

NvResult NvCreateShapeEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                             uint8_t managerFlag, INvVideoEffect** effect);
