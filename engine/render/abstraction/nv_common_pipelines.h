#pragma once
// CNvCommonPipelines: the per-thread cache of the standard drawing passes most effects use (copy a
// texture, draw it with opacity, with a transform, with an RGB gain, with a smoothed edge, with an
// alpha picture), with the quad vertex buffers they share and the small draw-parameters uniform
// buffer of the frame copiers. Every record is built on first use through the calling thread's
// current render context and reused; all members belong to that thread.
//
// Variants: 0 and 1 render into RGBA8, 2 and 3 into RGBA16F; 1 and 3 blend premultiplied alpha.
// A variant of 4 or more means 0.

#include <cstdint>

class CZebBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

// Which quad a CopyTexture2D or DrawIdentityTexture2D draw uses.
enum ENvQuadOrientation : int32_t
{
    NV_QUAD_FLIPPED = 0,
    NV_QUAD_IDENTITY = 1,
    NV_QUAD_FLIPPED_MIRRORED = 2,
    NV_QUAD_MIRRORED = 3,
};

struct SNvCopyTexture2DPipeline
{
    CZebGraphicsPipelineState* pipeline = nullptr;
    CZebBuffer* quads[4] = {nullptr, nullptr, nullptr, nullptr}; // by ENvQuadOrientation
    CZebSampler* sampler = nullptr;
};

struct SNvDrawIdentityTexture2DPipeline
{
    CZebGraphicsPipelineState* pipeline = nullptr;
    CZebBuffer* uniforms = nullptr;            // 4 bytes: opacity
    CZebBuffer* quads[2] = {nullptr, nullptr}; // flipped, identity
};

struct SNvDrawTexture2DPipeline
{
    CZebGraphicsPipelineState* pipeline = nullptr;
    CZebBuffer* uniforms = nullptr; // 68 bytes (72 with the RGB gain)
    CZebBuffer* vertices = nullptr; // 64 bytes: four (position, texture coordinate) vertices
};

struct SNvDrawSmoothTexture2DPipeline
{
    CZebGraphicsPipelineState* pipeline = nullptr;
    CZebBuffer* uniforms = nullptr; // 128 bytes
    CZebBuffer* vertices = nullptr; // 288 bytes: twelve (position, texture coordinate, offset) vertices
    CZebBuffer* indices = nullptr;  // 42 unsigned shorts
};

struct SNvSetAlphaPipeline
{
    CZebGraphicsPipelineState* pipeline = nullptr;
    CZebBuffer* vertices = nullptr; // 96 bytes: four (position, texture coordinate, alpha coordinate)
    CZebSampler* samplers[2] = {nullptr, nullptr};
};

class CNvCommonPipelines
{
public:
    CNvCommonPipelines() = default;
    ~CNvCommonPipelines();
    CNvCommonPipelines(const CNvCommonPipelines&) = delete;
    CNvCommonPipelines& operator=(const CNvCommonPipelines&) = delete;

    // Each returns its record, built on first use; a member stays null when it cannot be made
    // (no current render context, missing shader).
    const SNvCopyTexture2DPipeline& GetCopyTexture2D(int32_t variant);
    const SNvDrawIdentityTexture2DPipeline& GetDrawIdentityTexture2D(int32_t variant);
    const SNvDrawTexture2DPipeline& GetDrawTexture2D(int32_t variant);
    const SNvDrawTexture2DPipeline& GetDrawTexture2DWithRGBGain(int32_t variant);
    const SNvDrawSmoothTexture2DPipeline& GetDrawSmoothTexture2D(int32_t variant, bool scissor);
    const SNvSetAlphaPipeline& GetSetAlpha(int32_t variant);

    // Writes {mode code, A, B, 100, flag} (20 bytes) into the draw-parameters uniform buffer and
    // returns it: the mode code is 1 or 2 as given, else 0; A is values[0] (1000 without values or
    // below 100); B is values[1] (0 without values), A when below 100.
    CZebBuffer* UpdateDrawParamsBuffer(int32_t mode, const float* values, bool flag);

    // Drops every record; the next get builds again.
    void Release();

    // The quad for drawing a texture upright, optionally flipped and mirrored on top.
    static ENvQuadOrientation QuadFor(const CZebTexture* source, bool flip, bool mirror);

private:
    SNvCopyTexture2DPipeline m_copy[4];
    SNvDrawIdentityTexture2DPipeline m_identity[4];
    SNvDrawTexture2DPipeline m_draw[4];
    SNvDrawTexture2DPipeline m_drawGain[4];
    SNvDrawSmoothTexture2DPipeline m_smooth[4][2];
    SNvSetAlphaPipeline m_setAlpha[4];
    CZebBuffer* m_drawParams = nullptr;
};
