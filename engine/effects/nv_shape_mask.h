#pragma once
// "shape mask": draws the regions of a CNvMaskGeneratorRegionInfo as a soft-edged mask (each region a
// smoothstep of its interpolated intensity, regions united by their maximum), optionally inverted and
// optionally applied to the input picture.
//
// Mesh building turns the regions into one triangle mesh per region (a feathered ring plus a convex
// fill), in NDC, with a per-vertex intensity. Those functions are pure: they run on the video
// processor thread at each render and touch no GPU object.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/foundation/nv_types.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"

#include <cstdint>
#include <vector>

class CNvMaskGeneratorRegionInfo;
struct SNvMaskRegion;

struct SNvMaskPoint
{
    float x = 0;
    float y = 0;
};

struct SNvMaskPolygon
{
    int32_t concave = -1;     // 1 concave, 0 convex, -1 unknown
    int32_t orientation = -1; // 1 counter-clockwise, 0 clockwise, -1 degenerate or unknown
    float intensity = 1;
    std::vector<SNvMaskPoint> points; // closed implicitly
};

struct SNvMaskMesh
{
    std::vector<float> vertices;  // x, y, intensity per vertex, x and y in NDC
    std::vector<uint16_t> indices; // three per triangle
};

struct SNvShapeMaskRenderInfo
{
    int32_t width = 0;  // output image position
    int32_t height = 0;
    uint32_t proxyNum = 1;
    uint32_t proxyDen = 1;
    float featherWidth = 0;    // 0-1000
    float maskIntensity = 1;   // 0-1
    bool keepRgb = false;
    bool inverse = false;
    bool featherCompensation = true;
    bool timelineCoordinates = false;
    const CNvFxArbitraryData* regionInfo = nullptr; // its MaskRegions() are drawn
    std::vector<SNvMaskMesh> meshes;
};

enum : int32_t
{
    NV_SHAPE_MASK_PARAM_FEATHER_WIDTH = 100,
    NV_SHAPE_MASK_PARAM_INTENSITY = 150,
    NV_SHAPE_MASK_PARAM_REGION_INFO = 200,
    NV_SHAPE_MASK_PARAM_KEEP_RGB = 300,
    NV_SHAPE_MASK_PARAM_INVERSE_REGION = 400,
    NV_SHAPE_MASK_PARAM_COORDINATE_SYSTEM = 500,
    NV_SHAPE_MASK_PARAM_FEATHER_COMPENSATION = 600,
};

class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

class CNvShapeMaskDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvShapeMaskDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // GPU frames with settings; the output keeps only the pixel aspect.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT;
    }
    void DefineParams() override;
};

class CNvShapeMask : public CNvBaseGPUVideoEffect
{
public:
    CNvShapeMask() = default;

    // One mesh per region, in region order; a region that gives nothing gets an empty mesh.
    static void BuildMeshes(SNvShapeMaskRenderInfo& info);
    static SNvMaskMesh BuildRegionMesh(const SNvMaskRegion& region, const SNvShapeMaskRenderInfo& info);

    static SNvMaskPolygon FlattenCubicRegion(const std::vector<SNvMaskPoint>& points);
    static SNvMaskPolygon RemoveRepeatedPoints(const SNvMaskPolygon& polygon);
    static SNvMaskPolygon RemoveStraightVertices(const SNvMaskPolygon& polygon);
    static int32_t ComputeOrientation(const std::vector<SNvMaskPoint>& points);
    // Sets orientation and concave flag; false for an empty or degenerate outline.
    static bool ClassifyPolygon(SNvMaskPolygon& polygon);
    static SNvMaskPolygon TransformOutline(const SNvMaskPolygon& polygon, const SNvMaskRegion& region,
                                           int32_t width, int32_t height, bool timeline);
    static void OutlineToNdc(SNvMaskPolygon& polygon, int32_t width, int32_t height, uint32_t proxyNum,
                             uint32_t proxyDen);
    static std::vector<SNvMaskPolygon> SplitConcavePolygon(const SNvMaskPolygon& polygon);
    static std::vector<SNvMaskPolygon> DecomposeConvex(const std::vector<SNvMaskPolygon>& polygons);

    static constexpr size_t kMaxMeshVertices = 65536;
    // Indexed draws are split into calls of at most this many indices.
    static constexpr int32_t kIndicesPerDraw = 600;

protected:
    ~CNvShapeMask() override;

    // A region object in parameter 200 is needed for anything to be drawn.
    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsurePrograms(int variant);
    CZebGraphicsPipelineState* CopyProgram(int variant, int copyVariant);
    CZebGraphicsPipelineState* BlendProgram(int variant);
    CZebGraphicsPipelineState* MaskProgram(int variant, int blendVariant);
    // Scratch drawing; each returns false when nothing could be drawn.
    bool DrawMesh(int variant, int blendVariant, CZebTexture* target, const SNvMaskMesh& mesh, bool clear);
    bool DrawCopyPass(int variant, int copyVariant, CZebTexture* source, CZebTexture* target,
                      bool clearToWhite);
    bool DrawMaxBlendPass(int variant, CZebTexture* first, CZebTexture* second, CZebTexture* target);
    // 0 when drawn; a failure when a scratch frame or a pass could not be had.
    NvResult DrawMasks(int variant, INvVideoFrame* input, INvVideoFrame* output,
                       const SNvShapeMaskRenderInfo& info);

    bool m_maxBlend = false;
    CZebSampler* m_samplers[2] = {};
    CZebGraphicsPipelineState* m_copy[2][2] = {};
    CZebGraphicsPipelineState* m_blend[2] = {};
    CZebGraphicsPipelineState* m_mask[2][2] = {};
    SNvZebBufferHolder m_indices;
    SNvZebBufferHolder m_vertices;
    CZebBuffer* m_quad[2] = {}; // plain (top at v = 1) and mirrored quads of the copy passes
};

NvResult NvCreateShapeMaskDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateShapeMask(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect);
