#pragma once
// Descriptions a pipeline state is built from: the render-target formats it draws into, its shader
// stages, vertex layout and fixed-function state. Effects fill one on the stack, hand it to
// CZebContext::CreateGraphicsPipelineState and let it go; the description holds counted references
// on its stage shaders.

#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <vector>

class CZebContext;
class CZebShader;
struct SZebShaderVariable;

// Formats a pipeline renders into; compared with the render target when the pipeline is bound.
struct SZebRenderTargetFormat
{
    std::vector<int32_t> colorFormats;
    int32_t depthFormat = -1;
    int32_t stencilFormat = -1;
    int32_t option = 0;

    void InitSingle(int32_t format, int32_t depthFormat, int32_t stencilFormat, int32_t option);
    void Init(const std::vector<int32_t>& formats, int32_t depthFormat, int32_t stencilFormat,
              int32_t option);
};

enum : int32_t
{
    ZEB_STAGE_VERTEX = 0,
    ZEB_STAGE_FRAGMENT = 1,
    ZEB_STAGE_COMPUTE = 2,
};

// One shader stage: the stage index, a counted reference on the compiled shader and the option
// passed to the backend's compiler. Released explicitly (stack records hold references).
struct SZebShaderStage
{
    int32_t stage = 0;
    CZebShader* shader = nullptr;
    int32_t option = 0;

    void Release();
};

// Reads a compiled shader collection file (usually ":/shaders/<Name>.vert.kvc") into a stage record.
SZebShaderStage* LoadZebShaderStage(SZebShaderStage* out, const CNvString& path, int32_t stage,
                                    int32_t option);

enum : int32_t
{
    ZEB_BLEND_ZERO = 0,
    ZEB_BLEND_ONE = 1,
    ZEB_BLEND_ONE_MINUS_SRC_COLOR = 3,
    ZEB_BLEND_DST_COLOR = 4,
    ZEB_BLEND_ONE_MINUS_DST_COLOR = 5,
    ZEB_BLEND_SRC_ALPHA = 6,
    ZEB_BLEND_ONE_MINUS_SRC_ALPHA = 7,
    ZEB_BLEND_DST_ALPHA = 8,
    ZEB_BLEND_OP_ADD = 0,
    ZEB_BLEND_OP_REVERSE_SUBTRACT = 2,
    ZEB_BLEND_OP_MIN = 3,
    ZEB_BLEND_OP_MAX = 4,
};

struct SZebBlendState
{
    bool enabled = false;
    int32_t srcColor = ZEB_BLEND_ONE;
    int32_t dstColor = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
    int32_t colorOp = ZEB_BLEND_OP_ADD;
    int32_t srcAlpha = ZEB_BLEND_ONE;
    int32_t dstAlpha = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
    int32_t alphaOp = ZEB_BLEND_OP_ADD;
};

struct SZebStencilFace
{
    int32_t compare = 7; // Always
    int32_t failOp = 1;  // Keep
    int32_t depthFailOp = 1;
    int32_t passOp = 1;
};

struct SZebVertexBufferLayout
{
    int32_t stride = 0;
    int32_t inputRate = 0; // 0 per vertex, 1 per instance
    int32_t stepRate = 1;
};

// Vertex attribute formats: 0..3 float x1..x4, 4..7 normalised unsigned bytes, 8..11 unsigned
// shorts, 12..15 unsigned ints, 16..19 ints (8..19 stay integers in the shader).
struct SZebVertexAttribute
{
    int32_t format = 3;
    int32_t offset = 0;
    int32_t bufferIndex = 0;
    int32_t location = 0;
    int32_t reserved = -1;
};

struct SZebVertexLayout
{
    std::vector<SZebVertexBufferLayout> bufferLayouts;
    std::vector<SZebVertexAttribute> attributes;

    void SetBuffers(const SZebVertexBufferLayout* begin, const SZebVertexBufferLayout* end);
    void SetAttributes(const SZebVertexAttribute* begin, const SZebVertexAttribute* end);
    void SetBuffersFrom(const std::vector<SZebVertexBufferLayout>& layouts);
    void SetAttributesFrom(const std::vector<SZebVertexAttribute>& attributes);
    void Destroy();
};

// The shader input type an attribute format must meet (1 float .. 4 vec4, 14..17 int types,
// 18..21 uint types).
int32_t ZebShaderInputTypeOfAttributeFormat(int32_t format);

struct SZebGraphicsPipelineDesc
{
    int32_t reserved = 0;
    SZebRenderTargetFormat renderTargetFormat;
    std::vector<int32_t> colorWriteMasks;
    std::vector<SZebBlendState> blendStates;
    int32_t sampleCount = 1;
    bool reservedFlag = false;
    bool scissorTest = false;
    bool depthTest = false;
    bool depthWrite = true;
    int32_t depthCompare = 1;
    bool stencilTest = false;
    uint32_t stencilWriteMask = 0xFFFFFFFFu;
    uint32_t stencilReadMask = 0xFFFFFFFFu;
    int32_t stencilReference = 0;
    SZebStencilFace stencilFront;
    SZebStencilFace stencilBack;
    SZebShaderStage stages[3] = {{0, nullptr, 0}, {1, nullptr, 0}, {2, nullptr, 0}};
    SZebVertexLayout vertexLayout;
    int32_t topology = 1; // triangle strip
    int32_t cullMode = 0;
    int32_t frontFace = 0;
    int32_t depthBiasUnits = 0;
    float depthBiasSlope = 0;

    SZebGraphicsPipelineDesc() = default;
    SZebGraphicsPipelineDesc(const SZebGraphicsPipelineDesc& other);
    SZebGraphicsPipelineDesc& operator=(const SZebGraphicsPipelineDesc& other);
    ~SZebGraphicsPipelineDesc();

    void Init(const SZebRenderTargetFormat& format);
    void SetShaderStage(const SZebShaderStage& stage);
    // Loads a vertex and a fragment shader collection (paths as LoadZebShaderStage takes them) into
    // the two stages; false unless both loaded (a stage that did not load is left empty).
    bool LoadVertexAndFragment(const CNvString& vertexPath, const CNvString& fragmentPath);
    void SetBlendState(int32_t index, const SZebBlendState& state);
    void SetColorWriteMask(int32_t index, int32_t mask);
    void SetVertexLayout(const SZebVertexLayout& layout);
    // Drops the stage shader references (the backend does so once it has built its program).
    void ReleaseShaders();
};

bool ValidateZebPipelineShaders(CZebContext* context, const SZebGraphicsPipelineDesc& desc);
// Removes attributes whose buffer index, location or format does not fit the vertex shader's inputs.
void FilterZebVertexAttributes(CZebContext* context, SZebVertexLayout& layout, int32_t bufferLayoutCount,
                               const std::vector<SZebShaderVariable>& shaderInputs);
