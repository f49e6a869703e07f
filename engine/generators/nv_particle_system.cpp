/*
 * Draws particle systems over a video frame: the input goes down as a background, then the
 * particles of each render record are blended on top as indexed quads. For one context,
 * RenderContext loads the description, simulates, prepares sprites, builds vertices, writes the
 * frame uniforms and then draws record by record; that order matters, as later steps read what
 * earlier ones left in the context. RenderEffect chains child contexts, feeding each the frame its
 * predecessor produced. Buffers, samplers, programs and image caches belong to the effect and are
 * shared by its contexts, so uniforms are rewritten between uses.
 */
#include "engine/generators/nv_particle_system.h"

#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_system_context.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_shared_object_cache.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Indexed by a record's program type, vertex shader first. A row has to agree with the stride and
// attribute count that Program picks for the same type.
const char* const kShaders[3][2] = {
    {":/shaders/ParticleSimple.vert.kvc", ":/shaders/ParticleSimple.frag.kvc"},
    {":/shaders/ParticleTable.vert.kvc", ":/shaders/ParticleTable.frag.kvc"},
    {":/shaders/ParticleRotation.vert.kvc", ":/shaders/ParticleRotation.frag.kvc"},
};
constexpr int32_t kFrameUniformBytes = 80; // 76 rounded to the std140 block size
// 16 bytes for the entry effect, then two tables of 64 entries at 16 bytes each: 16 + 1024 + 1024
// = 2064.
constexpr int32_t kEmitterUniformBytes = 2064;
// Marks a time that the settings do not have. RenderContext tests current, start and end against
// it before doing arithmetic with them.
constexpr int64_t kUnsetTime = std::numeric_limits<int64_t>::min();

// Effect time in milliseconds, rounded half away from zero.
int64_t EffectMilliseconds(int64_t current, int64_t start)
{
    // Integer division truncates towards zero, so half a unit is added to the magnitude and the
    // sign restored: 1499 gives 1, 1500 gives 2 and -1500 gives -2.
    const int64_t us = current - start;
    return us >= 0 ? (us + 500) / 1000 : -((-us + 500) / 1000);
}

} // namespace

void CNvParticleSystemEffectDesc::DefineParams()
{
    DefineStringParam(NV_PARTICLE_PARAM_FILE, 2, CNvString());
    DefineStringParam(NV_PARTICLE_PARAM_STRING, 1, CNvString());
    DefineStringParam(NV_PARTICLE_PARAM_RESOURCE_DIR, 2, CNvString());
    // In seconds: RenderContext multiplies it by 1,000,000 to get microseconds, and reads it back
    // with the same 0, 0 and 2.
    DefineFloatParam(NV_PARTICLE_PARAM_TAIL_FADING, 0, 0, 2);
}

// Hands a newly allocated context to the caller, who has to release it, as no reference is kept
// here.
NvResult CNvParticleSystemEffectDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvParticleSystemContext(this);
    return NV_NOERROR;
}

// The cache hands its deleter an untyped pointer and the cast is unchecked, so only
// CNvParticleSystemDescription objects may be stored in it.
std::shared_ptr<CNvSharedObjectCache> NvMakeParticleDescriptionCache()
{
    return std::make_shared<CNvSharedObjectCache>(
        [](void* object) { NvDestroyParticleSystemDescription(static_cast<CNvParticleSystemDescription*>(object)); });
}

CNvParticleSystem::CNvParticleSystem() : m_descriptions(NvMakeParticleDescriptionCache()) {}

CNvParticleSystem::~CNvParticleSystem()
{
    DoCleanupRenderer();
}

// Fixes the two limits by hand; InitRenderer then no longer asks the context for them, even after
// a cleanup. The atlases go because they were packed for the former texture size, which is not
// part of their cache key.
void CNvParticleSystem::OverrideCapabilities(bool supports32BitIndices, int32_t maxTextureSize)
{
    m_overridden = true;
    m_supports32BitIndices = supports32BitIndices;
    m_maxTextureSize = maxTextureSize;
    m_atlases.Clear();
}

// Needs a current render context. The GPU objects are created first and checked together at the
// end, so a failure of one releases all of them rather than leaving a half-built renderer.
NvResult CNvParticleSystem::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    m_images = std::make_unique<CNvImageTextureCache>(ResourceManager(), 100);
    if (!m_overridden) {
        m_supports32BitIndices = NvContextHasFeature(context, 15);
        m_maxTextureSize = context->GetLimit(0);
    }
    // A single white texel that DrawRecord binds as the colour table for program types 1 and 2
    // when the emitter has no colour animation.
    m_white = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{1, 1}, 1, 0);
    const uint8_t white[4] = {255, 255, 255, 255};
    if (m_white)
        context->UploadTextureImage(m_white, white, 4, 0, 0, 1, 1, 0, 0);
    m_frameUniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kFrameUniformBytes);
    m_emitterUniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kEmitterUniformBytes);
    SZebSamplerDesc linear;
    linear.minFilter = 2;
    linear.magFilter = 2;
    m_linear = context->GetCachedSampler(1, linear);
    m_nearest = context->GetCachedSampler(1, SZebSamplerDesc());
    // 64 bytes hold the background quad: four vertices of x, y, u and v as floats.
    m_backgroundVertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 64);
    if (!m_white || !m_frameUniforms || !m_emitterUniforms || !m_linear || !m_nearest ||
        !m_backgroundVertices) {
        NvError() << "Failed to create the particle renderer's objects! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Builds the three variant 0 programs ahead of the first draw. Those of variant 1, for half-float
// output, are left to the first draw that needs them.
void CNvParticleSystem::PreparePrograms()
{
    for (int type = 0; type < 3; ++type)
        Program(0, type);
}

// Also runs on InitRenderer's failure path and from the destructor, so it has to cope with members
// that were never created. The description cache and overridden limits are kept.
void CNvParticleSystem::DoCleanupRenderer()
{
    m_atlases.Clear();
    m_images.reset();
    NvReleaseRef(m_white);
    for (auto& p : m_programs)
        NvReleaseRef(p);
    NvReleaseRef(m_frameUniforms);
    NvReleaseRef(m_emitterUniforms);
    NvReleaseRef(m_indices16);
    NvReleaseRef(m_indices32);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_backgroundVertices);
}

// Drops only what the next render recreates on demand: atlases and images in PrepareSprites, index
// buffers in Indices. Uniform buffers and samplers must stay, since InitRenderer alone creates
// them. A record that still shares an atlas keeps it alive after the cache is cleared.
void CNvParticleSystem::OnTrimCachedResources()
{
    m_atlases.Clear();
    if (m_images)
        m_images->Clear();
    NvReleaseRef(m_indices16);
    NvReleaseRef(m_indices32);
}

// Returns the program for a variant (1 for half-float output) and type, building it on first use.
// The slot keeps ownership, so callers must not release the result. After a failed build the slot
// is still null and the next call tries again.
CZebGraphicsPipelineState* CNvParticleSystem::Program(int variant, int type)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context || variant < 0 || variant > 1 || type < 0 || type > 2)
        return nullptr;
    // Three types per variant: variant 1 with type 2 lands in slot 5, the last one.
    CZebGraphicsPipelineState*& slot = m_programs[variant * 3 + type];
    if (!slot) {
        // Component count and byte offset of each vertex attribute, packed without gaps. The first
        // six end at 64 + 8 = 72 bytes, the seventh at 72 + 12 = 84, which are the two strides.
        static const SNvProgramAttribute attributes[] = {{2, 0},  {4, 8},  {4, 24}, {4, 40},
                                                         {2, 56}, {2, 64}, {3, 72}};
        SNvProgramDesc desc;
        desc.vertexShader = QString::fromLatin1(kShaders[type][0]);
        desc.fragmentShader = QString::fromLatin1(kShaders[type][1]);
        desc.stride = type == 2 ? kNvParticleRotationVertexStride : kNvParticleVertexStride;
        desc.attributes = attributes;
        desc.attributeCount = type == 2 ? 7 : 6;
        desc.blend = true; // one, one minus source alpha, for colour and alpha
        desc.topology = 0;
        slot = NvCreateEffectProgram(context, variant == 1, desc, "Failed to build a particle program!",
                                     EffectName());
    }
    return slot;
}

// Returns an index buffer at least as large as the plan's capacity, one kept for each index width.
// A larger buffer from an earlier plan is reused as it is, because its start holds the same
// pattern; a smaller one is replaced. The member keeps ownership.
CZebBuffer* CNvParticleSystem::Indices(const SNvParticleIndexPlan& plan)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebBuffer*& buffer = plan.wide ? m_indices32 : m_indices16;
    const int32_t width = plan.wide ? 4 : 2;
    if (buffer && buffer->ByteSize() >= plan.capacity * width)
        return buffer;
    NvReleaseRef(buffer);
    if (!context)
        return nullptr;
    buffer = context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC, plan.capacity * width);
    if (!buffer)
        return nullptr;
    // The quad pattern k, k+1, k+2, k+2, k+1, k+3 never changes: written once per buffer.
    std::vector<uint8_t> bytes(size_t(plan.capacity) * size_t(width));
    for (int32_t q = 0; q < plan.capacity / 6; ++q) {
        const uint32_t k = uint32_t(q) * 4;
        // Four vertices make two triangles that share the edge k+1 to k+2; quad 1 gives 4, 5, 6,
        // 6, 5, 7.
        const uint32_t pattern[6] = {k, k + 1, k + 2, k + 2, k + 1, k + 3};
        for (int i = 0; i < 6; ++i) {
            if (plan.wide)
                std::memcpy(&bytes[(size_t(q) * 6 + size_t(i)) * 4], &pattern[i], 4);
            else {
                // Fits only up to quad 16383, whose last index is 16383 * 4 + 3 = 65535. The plan
                // has to ask for wide indices beyond that.
                const uint16_t v = uint16_t(pattern[i]);
                std::memcpy(&bytes[(size_t(q) * 6 + size_t(i)) * 2], &v, 2);
            }
        }
    }
    // A buffer whose write failed must not stay in the member, or the size test above would accept
    // it next time. The return below relies on the release setting the pointer to null.
    if (!NvWriteGpuBuffer(buffer, bytes.data(), int32_t(bytes.size())))
        NvReleaseRef(buffer);
    return buffer;
}

// A file path takes precedence; the description string is read only when the path is empty. Parent
// and children go through the same cache, m_descriptions.
void CNvParticleSystem::LoadDescription(CNvParticleSystemContext* context, INvEffectSettings* settings)
{
    const CNvString path = settings->GetStringParam(NV_PARTICLE_PARAM_FILE);
    if (!path.isEmpty())
        context->LoadDescriptionFile(m_descriptions, path);
    else
        context->LoadDescriptionString(m_descriptions, settings->GetStringParam(NV_PARTICLE_PARAM_STRING));
}

void CNvParticleSystem::OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void*, uint8_t)
{
    auto* ctx = dynamic_cast<CNvParticleSystemContext*>(context);
    if (!ctx || !settings)
        return;
    LoadDescription(ctx, settings);
    // Children take their description from the same settings, so without one for the parent they
    // are not tried.
    if (!ctx->Description())
        return;
    for (const auto& child : ctx->SnapshotChildren())
        if (auto* c = dynamic_cast<CNvParticleSystemContext*>(child.Get()))
            LoadDescription(c, settings);
}

// Gets the images ready before vertices are built and drawn. Atlases are stored in the record,
// where DrawRecord picks them up. A single image is only loaded into m_images, and DrawRecord asks
// for it again by the same path.
void CNvParticleSystem::PrepareSprites(CNvParticleSystemContext* context, const CNvString& prefix)
{
    auto prepare = [&](CNvParticleRenderRecord* record) {
        const CNvParticleEmitterDescription* d = record->description;
        if (d->sources.isEmpty())
            return;
        if (d->hasMultipleFrames) {
            // Assigned on each call, so a failure replaces an earlier atlas with null and
            // DrawRecord then skips the record.
            record->atlas = NvGetSpriteAtlas(d, &m_atlases, ResourceManager(), m_maxTextureSize, prefix);
            return;
        }
        const CNvString path = NvResolveParticleResource(prefix, d->sources.front());
        CNvComPtr<CZebTexture> texture;
        if (m_images && !path.isEmpty())
            m_images->GetOrLoad(path, &texture, nullptr);
    };
    const auto& emitters = context->Simulation().Emitters();
    auto& records = context->Records();
    // Records and emitters are matched by index, as are their sub-records below; the double bound
    // keeps the loop within the shorter list.
    for (size_t i = 0; i < records.size() && i < emitters.size(); ++i) {
        prepare(records[i].own.get());
        const auto& subs = emitters[i]->SubRecords();
        for (size_t s = 0; s < records[i].subs.size() && s < subs.size(); ++s)
            if (!subs[s].instances.empty())
                prepare(records[i].subs[s].get());
    }
}

// Draws one record into the output with a pass of its own. A record without vertices, sprite or
// program, or without the colour table its type needs, is skipped and the rest of the frame goes
// on.
void CNvParticleSystem::DrawRecord(CNvParticleRenderRecord* record, const SFrame& frame, INvVideoFrame* output)
{
    const CNvParticleEmitterDescription* d = record->description;
    if (!record->vertexBuffer || record->vertexCount == 0 || d->sources.isEmpty())
        return;
    CZebGraphicsPipelineState* program = Program(frame.variant, record->programType);
    if (!program)
        return;
    CNvComPtr<CZebTexture> sprite;
    if (d->hasMultipleFrames) {
        if (record->atlas && record->atlas->texture)
            sprite = CNvComPtr<CZebTexture>(record->atlas->texture);
    } else if (m_images) {
        const CNvString path = NvResolveParticleResource(frame.resourcePrefix, d->sources.front());
        if (!path.isEmpty())
            m_images->GetOrLoad(path, &sprite, nullptr);
    }
    if (!sprite)
        return;
    CZebTexture* colors = nullptr;
    // Type 0 leaves this null, which is fine because its pass binds only the first three
    // resources.
    if (record->programType != 0)
        colors = d->colorAnimation ? record->GetColorTable() : m_white;
    if (record->programType != 0 && !colors)
        return;

    float block[kEmitterUniformBytes / 4] = {};
    const int32_t entry = d->entryEffect;
    // Copied bit by bit because the block is an array of floats; an assignment would convert the
    // integer to a floating-point value.
    std::memcpy(block, &entry, 4);
    for (int i = 0; i < 64; ++i) {
        // In std140 each element of a float array takes 16 bytes, hence the step of four floats.
        // Sizes start at float 4 and opacities at 4 + 64 * 4 = 260.
        block[4 + i * 4] = record->sizeTable[i];
        block[260 + i * 4] = record->opacityTable[i];
    }
    // Type 0 gets only the entry effect; the tables stay unwritten for it.
    const int32_t emitterBytes = record->programType == 0 ? 4 : kEmitterUniformBytes;
    // One buffer serves all records, so it has to be rewritten after the previous record's pass
    // was encoded and before this one's.
    if (!NvWriteGpuBuffer(m_emitterUniforms, block, emitterBytes)) {
        NvError() << "Failed to map the particle uniforms! video effect=" << EffectName();
        return;
    }
    const SNvParticleIndexPlan plan = NvPlanParticleIndices(record->vertexCount, m_supports32BitIndices);
    CZebBuffer* indices = Indices(plan);
    if (!indices)
        return;
    // The colour table comes last so that a binding count of 3 can leave it out for type 0.
    SZebResourceBinding bindings[4] = {
        SZebResourceBinding::InitBuffer(0, 3, m_frameUniforms),
        SZebResourceBinding::InitBuffer(1, 3, m_emitterUniforms),
        SZebResourceBinding::InitTexture(2, 2, sprite.Get(), m_linear),
        SZebResourceBinding::InitTexture(3, 2, colors, m_linear),
    };
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = program;
    pass.vertices = record->vertexBuffer;
    pass.indices = indices;
    pass.indices32 = plan.wide;
    pass.indexCount = plan.count;
    pass.bindings = bindings;
    pass.bindingCount = record->programType == 0 ? 3 : 4;
    // Loading keeps the background and the records drawn before; clearing here would erase them.
    pass.loadAction = ZEB_LOAD_LOAD;
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        NvError() << "No command buffer for the particles! video effect=" << EffectName();
}

// Draws the input at its canvas position into the output. False means the background was not
// drawn, and RenderContext then copies the frame instead. Source and target must differ, as a
// texture cannot be sampled while it is being rendered to.
bool CNvParticleSystem::DrawBackground(INvVideoFrame* input, INvVideoFrame* output)
{
    CZebTexture* source = input->GetTexture();
    CZebTexture* target = output->GetTexture();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!source || !target || source == target || !pipelines || !m_backgroundVertices)
        return false;
    const SNvDrawTexture2DPipeline& draw = pipelines->GetDrawTexture2D(IsHalfFloatGpuFrame(output) ? 2 : 0);
    if (!draw.pipeline || !draw.uniforms)
        return false;
    // The input keeps its own place, size and aspect within the output's canvas rectangle.
    const CNvRectF in = NvFrameCanvasRect(input), out = NvFrameCanvasRect(output);
    struct
    {
        float mvp[16];
        float opacity;
    } uniforms;
    std::memcpy(uniforms.mvp, NvCanvasProjection(out).constData(), sizeof(uniforms.mvp));
    uniforms.opacity = 1.0f;
    // A bottom-up texture has its top row at v = 1, so the two v coordinates swap.
    const bool bottomUp = source->IsBottomUp();
    const float vTop = bottomUp ? 1.0f : 0.0f, vBottom = 1.0f - vTop;
    const float l = float(in.left), r = float(in.right), t = float(in.top), b = float(in.bottom);
    // Each vertex is x, y, u, v; the order is top left, bottom left, top right, bottom right.
    const float quad[16] = {l, t, 0, vTop, l, b, 0, vBottom, r, t, 1, vTop, r, b, 1, vBottom};
    if (!NvWriteGpuBuffer(draw.uniforms, &uniforms, sizeof(uniforms)) ||
        !NvWriteGpuBuffer(m_backgroundVertices, quad, sizeof(quad)))
        return false;
    // Pixel for pixel when both frames share one geometry; filtered when the input is scaled.
    SNvImagePosition ip = {0, 0, 0, 0}, op = {0, 0, 0, 0};
    SNvRational ipar = {1, 1}, opar = {1, 1}, iproxy = {1, 1}, oproxy = {1, 1};
    input->GetImagePosition(&ip);
    output->GetImagePosition(&op);
    input->GetPixelAspectRatio(&ipar);
    output->GetPixelAspectRatio(&opar);
    input->GetProxyScale(&iproxy);
    output->GetProxyScale(&oproxy);
    // Ratios are compared by cross-multiplying, so 2/2 equals 1/1 without rounding; widening to 64
    // bits first keeps the products from overflowing.
    const bool same = std::memcmp(&ip, &op, sizeof(ip)) == 0 &&
                      int64_t(ipar.num) * opar.den == int64_t(opar.num) * ipar.den &&
                      int64_t(iproxy.num) * oproxy.den == int64_t(oproxy.num) * iproxy.den;
    const SZebResourceBinding bindings[2] = {
        SZebResourceBinding::InitBuffer(0, 3, draw.uniforms),
        SZebResourceBinding::InitTexture(1, 3, source, same ? m_nearest : m_linear)};
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = draw.pipeline;
    pass.vertices = m_backgroundVertices;
    pass.bindings = bindings;
    pass.bindingCount = 2;
    // What the input does not cover is cleared: an output frame from the pool holds whatever an
    // earlier frame left there.
    pass.loadAction = ZEB_LOAD_CLEAR;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the particles' background! video effect=" << EffectName();
        return false;
    }
    return true;
}

// Renders one context over the input. With input equal to output the background step is skipped
// and the particles go on top of what the frame holds. Without a description, or when the frame
// uniforms cannot be written, the result is the plain background and still NV_NOERROR.
NvResult CNvParticleSystem::RenderContext(INvVideoFrame* input, INvVideoFrame* output, INvEffectSettings* settings,
                                          CNvParticleSystemContext* context)
{
    int64_t current = 0, start = 0, end = kUnsetTime;
    settings->GetTimes(&current, &start, &end);
    // Without a current or start time the effect is shown at its beginning, time 0.
    if (current == kUnsetTime || start == kUnsetTime)
        current = start = 0;
    int64_t ms = std::max<int64_t>(EffectMilliseconds(current, start), 0);

    SFrame frame;
    context->ApplyPendingControls();
    LoadDescription(context, settings);
    if (input != output && !DrawBackground(input, output))
        NvCopyGpuVideoFrame(input, output, ResourceManager());
    const CNvParticleSystemDescription* description = context->Description();
    if (!description)
        return NV_NOERROR;
    // A pre-rolled system is shown as it is that long after its start.
    ms += description->prerollMs;
    frame.timestamp = float(double(ms) / 1000.0);

    const CNvString dir = settings->GetStringParam(NV_PARTICLE_PARAM_RESOURCE_DIR);
    // Relative sprites are looked up in the folder from the settings, else beside the description
    // file, else in the built-in resources. The prefix gets its closing slash here because it is
    // joined to names as it stands.
    if (!dir.isEmpty())
        frame.resourcePrefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    else if (context->FromFile())
        frame.resourcePrefix = context->DescriptionDirectory() + QLatin1Char('/');
    else
        frame.resourcePrefix = QStringLiteral(":/");
    // The simulation has to come first: PrepareSprites looks at its sub-emitter instances to
    // decide which images are needed.
    context->SimulateEmitters(ms, frame.resourcePrefix);
    PrepareSprites(context, frame.resourcePrefix);
    context->BuildVertexData(ms);
    frame.variant = IsHalfFloatGpuFrame(output) ? 1 : 0;

    // The scene covers the input and is centred on it; the projection shows the output's part of it.
    const CNvRectF in = NvFrameCanvasRect(input), out = NvFrameCanvasRect(output);
    const float sw = description->sceneWidth, sh = description->sceneHeight;
    const float inW = in.right - in.left, inH = in.top - in.bottom;
    CNvRectF scene;
    const float cx = (in.left + in.right) * 0.5f, cy = (in.top + in.bottom) * 0.5f;
    // Compares the aspect ratios without dividing. An input of 1920x1080 with a 1000x1000 scene is
    // the wider one, so the scene takes the full width, becomes 1920 high and reaches 420 beyond
    // the input at top and bottom.
    if (inW * sh >= inH * sw) {
        const float h = inW * sh / sw;
        scene = CNvRectF(in.left, cy + h * 0.5f, in.right, cy - h * 0.5f);
    } else {
        const float w = inH * sw / sh;
        scene = CNvRectF(cx - w * 0.5f, in.top, cx + w * 0.5f, in.bottom);
    }
    // Converts the output's edges to scene units with the origin at the scene's centre. In the
    // example above, with an output equal to the input, left and right become -500 and 500, bottom
    // and top -281.25 and 281.25.
    const float left = (out.left - scene.left) / (scene.right - scene.left) * sw - sw / 2;
    const float right = (out.right - scene.left) / (scene.right - scene.left) * sw - sw / 2;
    const float bottom = (out.bottom - scene.bottom) / (scene.top - scene.bottom) * sh - sh / 2;
    const float top = (out.top - scene.bottom) / (scene.top - scene.bottom) * sh - sh / 2;
    frame.projection.ortho(left, right, bottom, top, -1.0f, 1.0f);
    // Multiplied from the left so that the correction acts on coordinates that are already
    // projected.
    if (CZebContext* zeb = CZebContext::GetCurrent(); zeb && !zeb->GetClipSpaceCorrection().isIdentity())
        frame.projection = zeb->GetClipSpaceCorrection() * frame.projection;

    const double fading = NvReadFloatParam(settings, NV_PARTICLE_PARAM_TAIL_FADING, 0, 0, 2);
    if (fading > 0 && end != kUnsetTime) {
        // The fade cannot begin before the effect does, so a short effect fades over its whole
        // length. With an end at 10 s and a fading of 2 the fade starts at 8 s, and at 9 s the
        // opacity is 0.5.
        const int64_t fadeStart = std::max(end - int64_t(fading * 1000000.0), start);
        if (current > fadeStart) {
            // An effect that ends where the fade starts is faded out from there on.
            frame.opacity = end > fadeStart
                                ? float(std::clamp(1.0 - double(current - fadeStart) / double(end - fadeStart), 0.0, 1.0))
                                : 0.0f;
        }
    }
    // The gain applies only to half-float output and only above 1; otherwise the frame keeps its
    // initial value.
    if (frame.variant == 1 && settings->GetHdrGain() > 1.0f)
        frame.rgbGain = settings->GetHdrGain();

    // The projection fills floats 0 to 15 and the three scalars 16 to 18; float 19 stays zero as
    // padding.
    float uniforms[kFrameUniformBytes / 4] = {};
    std::memcpy(uniforms, frame.projection.constData(), 64);
    uniforms[16] = frame.timestamp;
    uniforms[17] = frame.opacity;
    uniforms[18] = frame.rgbGain;
    if (!NvWriteGpuBuffer(m_frameUniforms, uniforms, kFrameUniformBytes)) {
        NvError() << "Failed to map the particle frame uniforms! video effect=" << EffectName();
        return NV_NOERROR;
    }
    // The blending makes draw order visible: an emitter's sub-emitters lie over its own particles,
    // and later emitters over earlier ones.
    for (auto& records : context->Records()) {
        DrawRecord(records.own.get(), frame, output);
        for (auto& sub : records.subs)
            DrawRecord(sub.get(), frame, output);
    }
    return NV_NOERROR;
}

// Runs the parent context and then its children as a chain in which each reads the previous result
// and the last writes the output. Needs at least one input. Without children the parent draws into
// the output directly.
NvResult CNvParticleSystem::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                         INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags)
{
    INvVideoFrame* input = inputs[0];
    auto* ctx = dynamic_cast<CNvParticleSystemContext*>(context);
    // Missing frame uniforms mean the renderer is not initialised; the input is then passed
    // through along with the error.
    if (!ctx || !m_frameUniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);
    ctx->ResetSpareChildren();
    const auto children = ctx->SnapshotChildren();
    if (children.empty())
        return RenderContext(input, output, settings, ctx);

    // Bit 0 asks for drawing into the input frame itself, which changes it. The sign test rejects
    // negative flags such as -1, where bit 0 is set as well.
    const bool inPlace = (renderFlags & 1) != 0 && renderFlags >= 0;
    CNvComPtr<INvVideoFrame> first;
    INvVideoFrame* target = input;
    if (!inPlace) {
        NvAllocateLikeVideoFrame(input, ResourceManager(), first.ReleaseAndGetAddressOf());
        // Without an intermediate frame the parent draws straight into the output.
        target = first ? first.Get() : output;
    }
    RenderContext(input, target, settings, ctx);
    INvVideoFrame* current = target;
    // Keeps alive the intermediate frame that current points to, since next is released at the end
    // of each iteration.
    CNvComPtr<INvVideoFrame> held = first;
    for (size_t i = 0; i < children.size(); ++i) {
        auto* child = dynamic_cast<CNvParticleSystemContext*>(children[i].Get());
        if (!child)
            continue;
        const bool last = i + 1 == children.size();
        CNvComPtr<INvVideoFrame> next;
        INvVideoFrame* childTarget = output;
        if (!last) {
            if (inPlace) {
                // Source and target are the same frame here, so the child adds its particles
                // without a background pass.
                childTarget = current;
            } else {
                NvAllocateLikeVideoFrame(input, ResourceManager(), next.ReleaseAndGetAddressOf());
                // Without a further frame the chain stops: the result so far goes to the output,
                // the remaining children are left out and the call still succeeds.
                if (!next) {
                    if (current != output)
                        NvCopyGpuVideoFrame(current, output, ResourceManager());
                    return NV_NOERROR;
                }
                childTarget = next.Get();
            }
        }
        RenderContext(current, childTarget, settings, child);
        current = childTarget;
        if (next)
            held = next;
    }
    // Reached with a difference when the last child was of another type and skipped, so nothing
    // has written the output yet.
    if (current != output)
        NvCopyGpuVideoFrame(current, output, ResourceManager());
    return NV_NOERROR;
}

NvResult NvCreateParticleSystemDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvParticleSystemEffectDesc>(name, descriptor);
}

// Names the same description class as NvCreateParticleSystemDescriptor; keep the two in step, as
// RenderContext reads the parameters which that class defines.
NvResult NvCreateParticleSystem(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                                INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvParticleSystem, CNvParticleSystemEffectDesc>(name, manager, managerFlag,
                                                                                      effect);
}
