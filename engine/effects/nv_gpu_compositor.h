#pragma once
// "gpu_compositor": stacks 1 to 32 GPU frames into one output frame, input 0 at the bottom and
// each later input drawn over the composite so far with its blend mode (array parameter -100) and
// opacity (array parameter -200). Each input is placed at its own image position in the output's
// canvas. Modes the fixed blending of the GPU can express are drawn straight into the target; the
// others read the composite so far as a texture and are drawn by a blend program into a second
// texture, the two textures swapping roles. A deferred YUV picture (nothing drawn for it yet) in a
// mode of the fixed blending, placed pixel for pixel, is converted in its own layer's draw: its
// planes go up into a ring of plane textures and the layer program samples them, so the picture
// needs no RGBA texture of its own.
//
// Blend modes: 0 normal, 1 multiply, 2 subtract, 3 screen, 4 add, 5 exclusion, 6 darken, 7 burn,
// 8 linear burn, 9 lighten, 10 dodge, 11 overlay, 12 soft light, 13 hard light, 14 vivid light,
// 15 pin light, 16 linear light, 17 hard mix, 18 difference. Any other mode draws as normal.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_plane_texture_ring.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/foundation/nv_rect.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"

#include <unordered_map>
#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_GPU_COMPOSITOR_PARAM_MODES = -100,
    NV_GPU_COMPOSITOR_PARAM_OPACITIES = -200,
    NV_GPU_COMPOSITOR_MODE_COUNT = 19,
};

class CNvGpuCompositorDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvGpuCompositorDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES; }
    int32_t GetMaxInputCount() override { return 32; }
    void DefineParams() override;
};

// How one blend mode is drawn for one output format.
struct SNvCompositorModeProgram
{
    const char* vertexShader = nullptr;
    CNvByteArray fragmentShader;
    bool readsBackdrop = false;
    SZebBlendState blend;
};

class CNvGpuCompositor : public CNvBaseGPUVideoEffect
{
public:
    CNvGpuCompositor() = default;

    // Observers for tests and benchmarks.
    bool HasIntermediateTexture() const { return m_intermediate != nullptr; }
    int32_t PassCount() const { return m_passCount; }
    // Layers drawn straight from their YUV planes.
    int32_t DirectYuvLayerCount() const { return m_directYuvLayers; }
    // Layers drawn only over the part their frame says holds content (or not at all when it is
    // empty), since the effect was made.
    int32_t ContentOnlyLayerCount() const { return m_contentOnlyLayers; }
    // Observer for tests: layers a positioner left placed but undrawn that were drawn straight into
    // the composite.
    int32_t PlacedOverLayerCount() const { return m_placedOverLayers; }
    // Composites that said the one colour outside what their layers drew (tests).
    int32_t SurroundsStatedCount() const { return m_surroundsStated; }
    // The mode description of (mode, half-float output), made on first use; null outside 0..18.
    const SNvCompositorModeProgram* ModeDescription(int32_t mode, bool halfFloat);

protected:
    ~CNvGpuCompositor() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    void OnTrimCachedResources() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* BlendProgram(int32_t formatIndex, int32_t mode);
    bool EnsureIntermediate(int32_t width, int32_t height, int32_t formatIndex);
    // Copies the whole of source into destination (the composite so far, kept outside a layer).
    NvResult CopyComposite(CZebTexture* source, CZebTexture* destination, int32_t formatIndex);
    // The program of YUV layers of that plane kind (0 8-bit planar, 1 NV12, 2 10-bit planar): one
    // layer in a fixed mode, or without blending for mode -1 (the lowest layer); a pair of layers
    // (the upper one in the normal mode over the lower), written without blending.
    CZebGraphicsPipelineState* YuvProgram(int32_t kind, int32_t mode, bool pair);
    // Uploads a host picture's planes into the next plane set; false when it cannot.
    bool UploadYuvPlanes(INvVideoFrame* host, int32_t kind, CZebTexture* planes[3]);
    // Uploads two 8-bit pictures of one size packed: both lumas into an RG plane, both chromas into
    // an RGBA plane.
    bool UploadPackedPair(INvVideoFrame* const* hosts, CZebTexture* planes[2]);
    // Draws one host picture, or two of one plane kind or both 8-bit (the second in the normal mode
    // over the first), over the canvas rect at their opacities; false when it cannot (nothing drawn: the
    // caller draws the frames' textures instead).
    bool DrawYuvLayers(INvVideoFrame* const* hosts, const float* opacities, int32_t layerCount,
                       const CNvRectF& rect, const float mvp[16], int32_t mode, CZebTexture* target,
                       int32_t loadAction);
    // The next plane set of the ring for a plane kind (the three above, or 3: a packed 8-bit pair)
    // and a w × h picture; null when its textures cannot be made. The caller moves the ring on once
    // its upload succeeded.
    CZebTexture* const* PreparePlaneSet(int32_t kind, int32_t w, int32_t h);

    std::unordered_map<int32_t, SNvCompositorModeProgram> m_modes;
    CZebGraphicsPipelineState* m_blendPrograms[2][NV_GPU_COMPOSITOR_MODE_COUNT] = {};
    CZebSampler* m_layerNearest = nullptr;
    CZebSampler* m_layerLinear = nullptr;
    CZebSampler* m_backdropLinear = nullptr;
    CZebBuffer* m_backdropUniforms = nullptr;
    CZebBuffer* m_uniforms = nullptr; // shared with the common textured-quad pipeline
    CZebBuffer* m_quad = nullptr;     // likewise
    CZebBuffer* m_backdropQuad = nullptr;
    CZebTexture* m_intermediate = nullptr;
    int32_t m_intermediateIndex = -1;
    int32_t m_passCount = 0;

    // Plane textures and per-pass buffers of the YUV layers, used in turn: an upload or a buffer
    // write never touches what a draw still queued reads (that would wait for the queued work).
    static constexpr int32_t kPlaneSetCount = 8;
    CNvPlaneTextureRing m_planeSets{kPlaneSetCount};
    CZebBuffer* m_yuvUniforms[kPlaneSetCount] = {};
    CZebBuffer* m_yuvQuads[kPlaneSetCount] = {};
    int32_t m_nextPass = 0;
    std::vector<uint8_t> m_packScratch;
    std::unordered_map<int32_t, CZebGraphicsPipelineState*> m_yuvPrograms;
    int32_t m_directYuvLayers = 0;
    int32_t m_contentOnlyLayers = 0;
    int32_t m_placedOverLayers = 0;
    int32_t m_surroundsStated = 0;
};

// Whether a layer above input 0 drawn in that mode and opacity hides everything under it: it is
// known opaque (the "opaque-pixels" frame property), drawn in the normal mode (any mode outside the
// table draws as normal) at full opacity, and fills the output pixel for pixel (same geometry). The
// composite of such a layer and what lies under it is the layer's own pixels.
bool NvGpuCompositorLayerHides(INvVideoFrame* layer, int32_t mode, float opacity,
                               const SNvFrameGeometry& output);
// The lowest of the count layers the composite shows: the highest layer above input 0 that hides
// everything under it, else 0. Modes and opacities are read from settings as the compositor reads
// them (null: every layer normal at full opacity).
uint32_t NvGpuCompositorLowestVisibleLayer(INvVideoFrame* const* inputs, uint32_t count,
                                           INvEffectSettings* settings, const SNvFrameGeometry& output);
// Whether the composite rendered into a new output of that geometry would be one input's pixels as
// they are, and which: a lone layer at full opacity filling the output, or a top layer hiding all
// under it. The output takes input 0's format, so that layer must have it too.
bool NvGpuCompositorPassesLayerThrough(INvVideoFrame* const* inputs, uint32_t count,
                                       INvEffectSettings* settings, const SNvFrameGeometry& output,
                                       uint32_t* index);

NvResult NvCreateGpuCompositorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGpuCompositor(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect);
