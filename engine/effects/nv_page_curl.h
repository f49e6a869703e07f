#pragma once
// "page curl" shows input 0 as a sheet of paper curling away along a straight fold line: a mesh
// built on the host every frame, bent round a cylinder, drawn in perspective with a lit, greyed
// back and an optional cast shadow over a background. With one input the page curls off opaque
// black and parameter 1400 is the progress; with two it is a transition revealing input 1, its
// progress in parameter 1300.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/foundation/nv_rect.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"

#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_PAGE_CURL_PARAM_MODE = 100,
    NV_PAGE_CURL_PARAM_ANGLE = 300,
    NV_PAGE_CURL_PARAM_RADIUS = 400,
    NV_PAGE_CURL_PARAM_LIGHT_RED = 500,
    NV_PAGE_CURL_PARAM_LIGHT_GREEN = 600,
    NV_PAGE_CURL_PARAM_LIGHT_BLUE = 700,
    NV_PAGE_CURL_PARAM_LIGHT_STRENGTH = 800,
    NV_PAGE_CURL_PARAM_LIGHT_ROTATION_X = 900,
    NV_PAGE_CURL_PARAM_LIGHT_ROTATION_Y = 1000,
    NV_PAGE_CURL_PARAM_LIGHT_ROTATION_Z = 1100,
    NV_PAGE_CURL_PARAM_SHADOW = 1200,
    NV_PAGE_CURL_PARAM_TRANSITION_PROGRESS = 1300,
    NV_PAGE_CURL_PARAM_PROGRESS = 1400,
};

class CNvPageCurlDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvPageCurlDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU inputs whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return NV_PAGE_CURL_PARAM_TRANSITION_PROGRESS; }
    void DefineParams() override;
};

// One mesh vertex: position, texture coordinate, normal (32 bytes).
struct SNvPageCurlVertex
{
    float x = 0, y = 0, z = 0;
    float s = 0, t = 0;
    float nx = 0, ny = 0, nz = 0;
};

// What shapes the curl of a frame.
struct SNvPageCurlShape
{
    double angle = 70;   // fold angle in degrees
    int32_t mode = 0;    // 0 turning, 1 rolling
    double radius = 0.5; // curl radius factor: r = page width × 0.3 × factor
    double progress = 0;
};

// Lines a·x + b·y + c = 0. False for parallel lines.
bool NvIntersectLines(double a1, double b1, double c1, double a2, double b2, double c2, double* x, double* y);
// The foot of the perpendicular from the point; false for a line without a direction.
bool NvProjectPointOnLine(double px, double py, double a, double b, double c, double* x, double* y);

class CNvPageCurl : public CNvBaseGPUVideoEffect
{
public:
    CNvPageCurl() = default;

    // The flat page cut by lines parallel to the fold: list 1 then list 2, equally long, z 0, no
    // normals. flip turns every t into 1 − t (an input stored top row first). Returns the count.
    static int32_t BuildFlatMesh(const CNvRectF& page, double angle, bool flip,
                                 std::vector<SNvPageCurlVertex>* out);
    // The flat mesh curled, lit by quad normals, and cut into quads sorted from the lowest to the
    // highest (there is no depth buffer); six 16-bit indices per quad.
    static void BuildCurledMesh(const SNvPageCurlShape& shape, bool flip, const CNvRectF& page,
                                std::vector<uint16_t>* indices, std::vector<SNvPageCurlVertex>* vertices);
    // The curl height 2r at or above the shadow light's 900 units puts the page at or beyond the
    // light, where the shadow projection has no meaning: no shadow is cast then.
    static bool ShadowCast(const SNvPageCurlShape& shape, const CNvRectF& page);
    // The vertex projected onto z = 0 from the point light at (0, 900, 900).
    static SNvPageCurlVertex ShadowOf(const SNvPageCurlVertex& v);

protected:
    ~CNvPageCurl() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool PrepareProgram(int variant, int facePass);
    NvResult DrawBackground(int variant, INvVideoFrame* background, INvVideoFrame* output);
    NvResult DrawPage(int variant, INvVideoFrame* input, INvVideoFrame* output, INvEffectSettings* settings,
                      bool twoInputs);
    NvResult DrawPagePass(int variant, int facePass, INvVideoFrame* input, INvVideoFrame* output,
                          int32_t indexCount);

    CZebSampler* m_nearest = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2][2] = {}; // [variant][face pass: 0 back, 1 front]
    SNvZebBufferHolder m_indices;
    SNvZebBufferHolder m_vertices;
};

NvResult NvCreatePageCurlEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect);
