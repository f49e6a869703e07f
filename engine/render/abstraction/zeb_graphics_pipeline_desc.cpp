/*
 * Fills in, copies and checks the description a graphics pipeline is built from, and keeps the
 * reference counts of its stage shaders balanced. Shader collections are read from files into
 * loose stage records, and SetShaderStage copies such a record into the slot of its stage index
 * with a reference of its own. Init belongs before the other setters: it resets the whole
 * description and sizes the blend states and write masks to the colour formats, and indexes beyond
 * those are ignored. The two free functions at the end check the shaders and prune vertex
 * attributes against the shader's inputs.
 */
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/opengl/zeb_shader.h"

#include <QFile>

#include <algorithm>

void SZebRenderTargetFormat::InitSingle(int32_t format, int32_t depth, int32_t stencil, int32_t opt)
{
    colorFormats.assign(1, format);
    depthFormat = depth;
    stencilFormat = stencil;
    option = opt;
}

void SZebRenderTargetFormat::Init(const std::vector<int32_t>& formats, int32_t depth, int32_t stencil,
                                  int32_t opt)
{
    colorFormats = formats;
    depthFormat = depth;
    stencilFormat = stencil;
    option = opt;
}

// Clears the pointer as well, so a second Release does nothing; stage and option keep their
// values.
void SZebShaderStage::Release()
{
    if (shader)
        shader->Release();
    shader = nullptr;
}

// Expects a record that holds no shader, because the pointer is overwritten without a release. On
// success the caller owns the shader reference and gives it back with Release.
SZebShaderStage* LoadZebShaderStage(SZebShaderStage* out, const CNvString& path, int32_t stage,
                                    int32_t option)
{
    if (!out)
        return out;
    // Set before the file is touched, so an early return still leaves a record with a valid stage
    // index, no shader and option 0.
    out->stage = stage;
    out->shader = nullptr;
    out->option = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        CNvLogContext(true).Error() << "Failed to open shader collection file: " << path;
        return out;
    }
    const CNvByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        CNvLogContext(true).Error() << "Empty shader collection file: " << path;
        return out;
    }
    out->option = option;
    out->shader = CZebShader::Deserialize(bytes);
    return out;
}

// Copies the half-open range [begin, end); equal pointers leave an empty list.
void SZebVertexLayout::SetBuffers(const SZebVertexBufferLayout* begin, const SZebVertexBufferLayout* end)
{
    bufferLayouts.assign(begin, end);
}

void SZebVertexLayout::SetAttributes(const SZebVertexAttribute* begin, const SZebVertexAttribute* end)
{
    attributes.assign(begin, end);
}

void SZebVertexLayout::SetBuffersFrom(const std::vector<SZebVertexBufferLayout>& layouts)
{
    bufferLayouts.clear();
    bufferLayouts.insert(bufferLayouts.end(), layouts.begin(), layouts.end());
}

void SZebVertexLayout::SetAttributesFrom(const std::vector<SZebVertexAttribute>& list)
{
    attributes.clear();
    attributes.insert(attributes.end(), list.begin(), list.end());
}

// Swapping with empty temporaries frees the storage too, which clear() would not promise.
void SZebVertexLayout::Destroy()
{
    std::vector<SZebVertexBufferLayout>().swap(bufferLayouts);
    std::vector<SZebVertexAttribute>().swap(attributes);
}

// The low two bits of the format give the component count and its group picks the base type.
// Format 2 gives 3 components and type 3; format 9 gives 2 components and 17 + 2 = 19; format 17
// gives 2 components and 13 + 2 = 15. Anything outside 0..19 gives -1.
int32_t ZebShaderInputTypeOfAttributeFormat(int32_t format)
{
    if (format < 0 || format > 19)
        return -1;
    const int32_t components = format % 4 + 1;
    // Normalised bytes (4..7) arrive in the shader as floats, so they share the float types with
    // formats 0..3.
    if (format < 8)
        return components; // float .. vec4
    if (format < 16)
        return 17 + components; // uint .. uvec4
    return 13 + components;     // int .. ivec4
}

SZebGraphicsPipelineDesc::SZebGraphicsPipelineDesc(const SZebGraphicsPipelineDesc& other)
{
    *this = other;
}

SZebGraphicsPipelineDesc& SZebGraphicsPipelineDesc::operator=(const SZebGraphicsPipelineDesc& other)
{
    if (this == &other)
        return *this;
    // The plain copy of the stage records further down moves pointers without counting, so the
    // references this description will own are taken here.
    for (int i = 0; i < 3; ++i)
        if (other.stages[i].shader)
            other.stages[i].shader->AddRef();
    ReleaseShaders();
    reserved = other.reserved;
    renderTargetFormat = other.renderTargetFormat;
    colorWriteMasks = other.colorWriteMasks;
    blendStates = other.blendStates;
    sampleCount = other.sampleCount;
    reservedFlag = other.reservedFlag;
    scissorTest = other.scissorTest;
    depthTest = other.depthTest;
    depthWrite = other.depthWrite;
    depthCompare = other.depthCompare;
    stencilTest = other.stencilTest;
    stencilWriteMask = other.stencilWriteMask;
    stencilReadMask = other.stencilReadMask;
    stencilReference = other.stencilReference;
    stencilFront = other.stencilFront;
    stencilBack = other.stencilBack;
    for (int i = 0; i < 3; ++i)
        stages[i] = other.stages[i];
    vertexLayout = other.vertexLayout;
    topology = other.topology;
    cullMode = other.cullMode;
    frontFace = other.frontFace;
    depthBiasUnits = other.depthBiasUnits;
    depthBiasSlope = other.depthBiasSlope;
    return *this;
}

SZebGraphicsPipelineDesc::~SZebGraphicsPipelineDesc()
{
    ReleaseShaders();
}

void SZebGraphicsPipelineDesc::ReleaseShaders()
{
    for (SZebShaderStage& stage : stages)
        stage.Release();
}

// The reset also drops shaders, vertex layout and fixed-function state set earlier. Two colour
// formats then give two write masks of 15 and two disabled blend states.
void SZebGraphicsPipelineDesc::Init(const SZebRenderTargetFormat& format)
{
    *this = SZebGraphicsPipelineDesc();
    renderTargetFormat = format;
    const size_t n = format.colorFormats.size();
    colorWriteMasks.assign(n, 15);
    blendStates.assign(n, SZebBlendState());
}

bool SZebGraphicsPipelineDesc::LoadVertexAndFragment(const CNvString& vertexPath,
                                                     const CNvString& fragmentPath)
{
    SZebShaderStage vs, fs;
    LoadZebShaderStage(&vs, vertexPath, ZEB_STAGE_VERTEX, 0);
    LoadZebShaderStage(&fs, fragmentPath, ZEB_STAGE_FRAGMENT, 0);
    const bool loaded = vs.shader && fs.shader;
    // Both slots are replaced even when a file failed to load, so no shader from an earlier setup
    // stays behind in them.
    SetShaderStage(vs);
    SetShaderStage(fs);
    // The slots hold their own references by now, and a stage record has no destructor that would
    // drop these two.
    vs.Release();
    fs.Release();
    return loaded;
}

void SZebGraphicsPipelineDesc::SetShaderStage(const SZebShaderStage& stage)
{
    if (stage.stage < 0 || stage.stage > 2)
        return;
    SZebShaderStage& slot = stages[stage.stage];
    // Counted before the slot is released: if the slot holds the last reference on this same
    // shader, the reverse order would destroy it.
    if (stage.shader)
        stage.shader->AddRef();
    slot.Release();
    slot.stage = stage.stage;
    slot.shader = stage.shader;
    slot.option = stage.option;
}

void SZebGraphicsPipelineDesc::SetBlendState(int32_t index, const SZebBlendState& state)
{
    // Both lists are public and can differ in length, so the index must fit each of them.
    if (index < 0 || size_t(index) >= renderTargetFormat.colorFormats.size() ||
        size_t(index) >= blendStates.size())
        return;
    blendStates[size_t(index)] = state;
}

void SZebGraphicsPipelineDesc::SetColorWriteMask(int32_t index, int32_t mask)
{
    if (index < 0 || size_t(index) >= renderTargetFormat.colorFormats.size() ||
        size_t(index) >= colorWriteMasks.size())
        return;
    colorWriteMasks[size_t(index)] = mask;
}

void SZebGraphicsPipelineDesc::SetVertexLayout(const SZebVertexLayout& layout)
{
    vertexLayout.bufferLayouts = layout.bufferLayouts;
    vertexLayout.attributes = layout.attributes;
}

// Only the vertex stage is mandatory; a missing fragment shader passes. Every shader that is set,
// the compute slot included, must have variants.
bool ValidateZebPipelineShaders(CZebContext*, const SZebGraphicsPipelineDesc& desc)
{
    for (const SZebShaderStage& stage : desc.stages) {
        if (stage.shader && !stage.shader->HasVariants()) {
            NvWarning() << "Invalid shader passed to graphics pipeline!";
            return false;
        }
    }
    if (!desc.stages[ZEB_STAGE_VERTEX].shader) {
        NvWarning() << "Cannot build a graphics pipeline without a vertex stage!";
        return false;
    }
    return true;
}

void FilterZebVertexAttributes(CZebContext*, SZebVertexLayout& layout, int32_t bufferLayoutCount,
                               const std::vector<SZebShaderVariable>& inputs)
{
    auto unusable = [&](const SZebVertexAttribute& a) {
        if (a.bufferIndex < 0 || a.bufferIndex >= bufferLayoutCount)
            return true;
        // The first input at the attribute's location decides. Format 3 needs type 4, so an input
        // of type 3 there removes the attribute, as does having no input at that location.
        for (const SZebShaderVariable& input : inputs)
            if (int32_t(input.location) == a.location)
                return ZebShaderInputTypeOfAttributeFormat(a.format) != int32_t(input.type);
        return true;
    };
    // The remaining attributes keep their order, and the buffer layouts are untouched, so their
    // buffer indexes stay valid.
    layout.attributes.erase(std::remove_if(layout.attributes.begin(), layout.attributes.end(), unusable),
                            layout.attributes.end());
}
