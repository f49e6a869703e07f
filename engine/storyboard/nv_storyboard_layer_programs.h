#pragma once
// The programs that draw storyboard image layers: one anti-aliased quad of 12 vertices and 42
// indices per layer in scene units, optionally revealed through an alpha pattern and optionally
// taking its alpha from another texture, blended with the fixed-function blend kind of its mode.
// Programs are built once per blend kind and target precision; uniform and vertex buffers come from
// pools recycled per frame, so a frame makes no GPU object once its programs exist. Used on the
// thread of the render context it was initialised on.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_types.h"
#include "engine/storyboard/nv_storyboard_render_math.h"

#include <QMatrix4x4>

#include <memory>

class CNvZebBufferPool;
class CZebBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum ENvStoryboardLayerProgram : int32_t
{
    NV_SB_PROGRAM_IMAGE = 0,
    NV_SB_PROGRAM_MASKED_IMAGE = 1,
    NV_SB_PROGRAM_ALPHA_IMAGE = 2,
    NV_SB_PROGRAM_MASKED_ALPHA_IMAGE = 3,
    NV_SB_PROGRAM_COUNT = 4,
};

struct SNvStoryboardQuadDraw
{
    CZebTexture* target = nullptr;
    bool halfFloat = false;
    int32_t loadAction = 1; // ZEB_LOAD_*: load keeps the target, clear starts it transparent
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    QMatrix4x4 mvp;         // projection · layer transform
    CNvRectF rect;          // the layer rectangle, scene units, y up
    int32_t blendMode = 0;
    int32_t forcedKind = -1; // a blend kind to use instead of the mode's (the background copy)
    bool antiAlias = true;
    float opacity = 1;
    float rgbGain = 1;
    CZebTexture* image = nullptr;
    CZebTexture* mask = nullptr;  // the alpha pattern, or none
    SNvStoryboardPatternWindow window;
    float borderColor[4] = {0, 0, 0, 0};
    float maskCorners[8] = {0, 1, 0, 0, 1, 1, 1, 0}; // left-top, left-bottom, right-top, right-bottom
    CZebTexture* alpha = nullptr; // the alpha channel texture, or none
};

// projection (clip-space correction · orthographic over the view) · the layer transform.
QMatrix4x4 NvStoryboardLayerMvp(const QMatrix4x4& clipCorrection, const CNvRectF& view, const CNvTransform& transform);

class CNvStoryboardLayerPrograms
{
public:
    CNvStoryboardLayerPrograms();
    ~CNvStoryboardLayerPrograms();
    CNvStoryboardLayerPrograms(const CNvStoryboardLayerPrograms&) = delete;
    CNvStoryboardLayerPrograms& operator=(const CNvStoryboardLayerPrograms&) = delete;

    // The quad index buffer, the pools and the samplers on the current render context.
    bool Init();
    void Cleanup();
    // The variant of a program for a blend kind and precision, built on first use.
    CZebGraphicsPipelineState* Program(int32_t program, int32_t kind, bool halfFloat);
    // Builds the two common kinds (replace and over) of every program for 8-bit targets.
    void Precompile();
    // Draws one layer; false (nothing drawn) when a texture, a program or a buffer is missing.
    bool DrawQuad(const SNvStoryboardQuadDraw& draw);
    // Gives every pooled buffer back; called at the end of a frame.
    void Recycle();
    // Frees the pooled buffers beyond the pools' standing size.
    void TrimPools();
    // How many GPU objects the instance has made so far (programs and buffers).
    int32_t ObjectsMade() const { return m_objectsMade; }

private:
    CZebGraphicsPipelineState* m_programs[NV_SB_PROGRAM_COUNT][14] = {};
    CZebBuffer* m_quadIndices = nullptr;
    CZebSampler* m_linear[3] = {};
    std::unique_ptr<CNvZebBufferPool> m_uniforms;
    std::unique_ptr<CNvZebBufferPool> m_vertices;
    int32_t m_objectsMade = 0;
    size_t m_pooledSeen = 0;
};
