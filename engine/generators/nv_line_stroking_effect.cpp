/*
 * Draws stroked lines over a plain background colour into the output frame; the input image
 * appears only when the effect passes through or cannot draw. For each frame RenderEffect has the
 * context load the line info named by the settings, takes the context's meshes, fills the uniform
 * block and encodes one pass per mesh. Contexts of one effect share a stroker and an info cache:
 * an info read from a file can serve several contexts, while one parsed from a string belongs to
 * its context alone. InitRenderer must have made the uniform buffer before anything can be
 * stroked.
 */
#include "engine/generators/nv_line_stroking_effect.h"

#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_log_excerpt.h"
#include "engine/foundation/nv_regular_file.h"
#include "engine/generators/nv_line_stroker.h"
#include "engine/generators/nv_line_stroking_info.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_shared_object_cache.h"

#include <QFile>

#include <cstring>

namespace {

const char* const kVertexShader = ":/shaders/LineStroking.vert.kvc";
const char* const kFragmentShader = ":/shaders/LineStroking.frag.kvc";
// Room for 24 floats: a 4x4 matrix (64 bytes), the line colour (16) and four single values (16).
// RenderEffect fills the block by index, so the size and those indices change together.
constexpr int32_t kUniformBytes = 96;
constexpr float kOffsetSize = 0.75f;
const float kNoLineColor[4] = {0, 0, 0, 0};
const float kWhite[4] = {1, 1, 1, 1};

} // namespace

// ---------------------------------------------------------------------------------------------

void CNvLineStrokingEffectDesc::DefineParams()
{
    DefineStringParam(NV_LINE_STROKING_PARAM_FILE, 2, CNvString());
    DefineStringParam(NV_LINE_STROKING_PARAM_STRING, 1, CNvString());
    // The colour defaults here are repeated as kNoLineColor and kWhite, and the gain's default and
    // limits are repeated where RenderEffect reads it. Change both places together.
    DefineColorParam(NV_LINE_STROKING_PARAM_LINE_COLOR, 0, 0, 0, 0);
    DefineColorParam(NV_LINE_STROKING_PARAM_BACKGROUND, 1, 1, 1, 1);
    DefineFloatParam(NV_LINE_STROKING_PARAM_WIDTH_GAIN, 0, -1, 1);
}

NvResult CNvLineStrokingEffectDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvLineStrokingContext(this);
    return NV_NOERROR;
}

SNvLineStrokingShared::SNvLineStrokingShared() : stroker(std::make_shared<CNvLineStroker>())
{
    // An info leaves the stroker's cache with its last use, so a later info never meets its meshes.
    std::weak_ptr<CNvLineStroker> weak = stroker;
    // The deleter holds the stroker weakly, so the cache does not prolong the stroker's life and a
    // stroker that is already gone is skipped. Forget comes before the destruction because it
    // needs the serial number read from the info.
    cache = std::make_shared<CNvSharedObjectCache>([weak](void* object) {
        auto* info = static_cast<CNvLineStrokingInfo*>(object);
        if (auto s = weak.lock())
            s->Forget(info->Serial());
        NvDestroyLineStrokingInfo(info);
    });
}

SNvLineStrokingShared::~SNvLineStrokingShared() = default;

// ---------------------------------------------------------------------------------------------

CNvLineStrokingContext::~CNvLineStrokingContext()
{
    DropInfo();
}

// Gives up the current info in the way it was obtained: a cached one goes back to the cache, which
// may still serve other contexts, and an owned one is destroyed here after the stroker has
// forgotten its meshes. The loaders call this before they replace m_shared, since the info has to
// return to the cache it came from.
void CNvLineStrokingContext::DropInfo()
{
    if (!m_info)
        return;
    if (m_infoCached && m_shared) {
        m_shared->cache->Put(m_info);
    } else {
        if (m_shared)
            m_shared->stroker->Forget(m_info->Serial());
        NvDestroyLineStrokingInfo(m_info);
    }
    m_info = nullptr;
    m_infoCached = false;
}

void CNvLineStrokingContext::LoadLineInfoFile(const std::shared_ptr<SNvLineStrokingShared>& shared,
                                              const CNvString& path)
{
    // Runs for every rendered frame, so an unchanged path ends here. After a failed load m_path is
    // empty and m_info null, so a bad path gets past this test and is stopped further down by
    // m_lastFailure.
    if (m_fileMode && path == m_path && m_shared == shared && (m_info || path.isEmpty()))
        return;
    DropInfo();
    m_text.clear();
    m_path.clear();
    m_fileMode = true;
    m_shared = shared;
    if (path.isEmpty() || !shared)
        return;
    // The cache is asked before m_lastFailure is checked, so a path that failed here still loads
    // once another context has put its info into the shared cache.
    if (void* cached = shared->cache->Acquire(path)) {
        m_info = static_cast<CNvLineStrokingInfo*>(cached);
        m_infoCached = true;
        m_path = path;
        m_meshes = shared->stroker->GetStrokeMeshes(m_info);
        m_lastFailure.clear();
        return;
    }
    if (path == m_lastFailure)
        return; // reported already; tried again once the path changes
    CNvByteArray text;
    if (!NvReadRegularFile(path, kNvDescriptionFileLimit, "line stroking info file ", &text)) {
        m_lastFailure = path;
        return;
    }
    CNvLineStrokingInfo* info = NvParseLineStrokingText(shared->cache.get(), text);
    if (!info) {
        NvError() << "Line stroking info file: " << path << " is invalid!";
        m_lastFailure = path;
        return;
    }
    m_lastFailure.clear();
    m_info = info;
    // When Add returns false the cache has not taken the info; this context then owns it and
    // DropInfo destroys it directly.
    m_infoCached = shared->cache->Add(path, info);
    m_path = path;
    m_meshes = shared->stroker->GetStrokeMeshes(info);
}

// Works like LoadLineInfoFile, but the text itself is the key and the info never enters the shared
// cache. Two contexts with the same text each parse it and build their own meshes.
void CNvLineStrokingContext::LoadLineInfoString(const std::shared_ptr<SNvLineStrokingShared>& shared,
                                                const CNvString& text)
{
    if (!m_fileMode && text == m_text && m_shared == shared && (m_info || text.isEmpty()))
        return;
    DropInfo();
    m_path.clear();
    m_text.clear();
    m_fileMode = false;
    m_shared = shared;
    if (text.isEmpty() || !shared)
        return;
    if (text == m_lastFailure)
        return;
    CNvLineStrokingInfo* info = NvParseLineStrokingText(shared->cache.get(), text.toUtf8());
    if (!info) {
        NvError() << "Line stroking info string: " << NvLogExcerpt(text) << " is invalid!";
        m_lastFailure = text;
        return;
    }
    m_lastFailure.clear();
    m_info = info;
    m_infoCached = false;
    m_text = text;
    m_meshes = shared->stroker->GetStrokeMeshes(info);
}

// ---------------------------------------------------------------------------------------------

CNvLineStrokingEffect::CNvLineStrokingEffect() : m_shared(std::make_shared<SNvLineStrokingShared>()) {}

// Cleanup has to happen here: once this destructor has finished, a call from the base class could
// no longer reach this class's DoCleanupRenderer.
CNvLineStrokingEffect::~CNvLineStrokingEffect()
{
    DoCleanupRenderer();
}

bool CNvLineStrokingEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                          int32_t, int32_t* inputIndex)
{
    // Passes input 0 through only when both the file and the string are empty. Without settings
    // the answer is false.
    if (!settings || !settings->GetStringParam(NV_LINE_STROKING_PARAM_FILE).isEmpty() ||
        !settings->GetStringParam(NV_LINE_STROKING_PARAM_STRING).isEmpty())
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

// Creates just the uniform buffer, whose size is fixed. The vertex and index buffers depend on the
// meshes, so RenderEffect creates them when it first needs them.
NvResult CNvLineStrokingEffect::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_uniforms) {
        NvError() << "Failed to create the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvLineStrokingEffect::PreparePrograms()
{
    // Builds variant 0 ahead of the first frame; the half-float variant waits until an output of
    // that kind is rendered.
    Program(0);
}

void CNvLineStrokingEffect::DoCleanupRenderer()
{
    for (auto& p : m_programs)
        NvReleaseRef(p);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_indices);
}

// Returns the pipeline for variant 1 (half-float output) or 0 (any other output), building it on
// first use and keeping it until cleanup. The result is null without a current render context.
CZebGraphicsPipelineState* CNvLineStrokingEffect::Program(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return nullptr;
    if (!m_programs[variant]) {
        // Component count and byte offset of pos, posOffset, posNormal and color in
        // SNvLineStrokeVertex: 2 floats at 0, 8 and 16, then 4 at 24, which ends at the 40-byte
        // stride. Any change to the struct must be mirrored here and in the vertex shader.
        static const SNvProgramAttribute attributes[] = {{2, 0}, {2, 8}, {2, 16}, {4, 24}};
        SNvProgramDesc desc;
        desc.vertexShader = QString::fromLatin1(kVertexShader);
        desc.fragmentShader = QString::fromLatin1(kFragmentShader);
        desc.stride = int32_t(sizeof(SNvLineStrokeVertex));
        desc.attributes = attributes;
        desc.attributeCount = 4;
        desc.blend = true; // premultiplied: one, one minus source alpha
        desc.topology = 0;
        m_programs[variant] = NvCreateEffectProgram(context, variant == 1, desc,
                                                    "Failed to build the line stroking program!", EffectName());
    }
    return m_programs[variant];
}

NvResult CNvLineStrokingEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                             INvEffectSettings* settings, INvEffectContext* context, int32_t)
{
    INvVideoFrame* input = inputs[0];
    auto* ctx = dynamic_cast<CNvLineStrokingContext*>(context);
    CZebContext* zeb = CZebContext::GetCurrent();
    CZebTexture* target = output->GetTexture();
    if (!ctx || !zeb || !target)
        return CopyInputAndFail(input, output, NV_E_FAIL);
    SNvImagePosition position;
    output->GetImagePosition(&position);
    const int32_t width = int32_t(position.width), height = int32_t(position.height);
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;

    const CNvString path = settings->GetStringParam(NV_LINE_STROKING_PARAM_FILE);
    // A file takes precedence: the string is read only when the path is empty.
    if (!path.isEmpty())
        ctx->LoadLineInfoFile(m_shared, path);
    else
        ctx->LoadLineInfoString(m_shared, settings->GetStringParam(NV_LINE_STROKING_PARAM_STRING));

    float line[4], background[4];
    NvReadColorParam(settings, NV_LINE_STROKING_PARAM_LINE_COLOR, kNoLineColor, line);
    NvReadColorParam(settings, NV_LINE_STROKING_PARAM_BACKGROUND, kWhite, background);
    // Blending and the clear both work with premultiplied colour, so red, green and blue are
    // scaled by alpha first: (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0, 0.5).
    for (int i = 0; i < 3; ++i) {
        line[i] *= line[3];
        background[i] *= background[3];
    }
    const float widthGain = float(NvReadFloatParam(settings, NV_LINE_STROKING_PARAM_WIDTH_GAIN, 0, -1, 1)) * 0.8f;

    CZebGraphicsPipelineState* program = Program(variant);
    const std::shared_ptr<const SNvLineStrokeMeshSet> meshes = ctx->Meshes();
    // A description that could not be loaded is no render error: the input is copied and the call
    // succeeds.
    if (!program || !meshes || !m_uniforms) {
        NvCopyGpuVideoFrame(input, output, ResourceManager());
        return NV_NOERROR;
    }
    if (meshes->meshes.empty()) {
        // An info without drawable lines still gives the background, never an unwritten output.
        SZebClearValue clear;
        std::memcpy(clear.color, background, sizeof(background));
        zeb->ClearTexture(target, clear, 0, 0, width, height, 0, 0);
        return NV_NOERROR;
    }

    float block[kUniformBytes / 4] = {};
    const CNvMatrix4x4& clip = zeb->GetClipSpaceCorrection();
    std::memcpy(block, clip.constData(), 64);
    std::memcpy(block + 16, line, 16);
    // Size of one pixel in clip units, as clip space spans 2 from edge to edge: about 0.00104 for
    // a width of 1920. The max keeps an empty image from dividing by zero.
    block[20] = 2.0f / float(std::max(width, 1));
    block[21] = 2.0f / float(std::max(height, 1));
    block[22] = widthGain;
    block[23] = kOffsetSize;
    if (!NvWriteGpuBuffer(m_uniforms, block, kUniformBytes)) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    const SZebResourceBinding binding = SZebResourceBinding::InitBuffer(0, 3, m_uniforms);
    bool first = true;
    for (const SNvLineStrokeMesh& mesh : meshes->meshes) {
        // Cannot overflow: a mesh has at most 65536 vertices of 40 bytes, about 2.6 million bytes.
        const int32_t vertexBytes = int32_t(mesh.vertices.size() * sizeof(SNvLineStrokeVertex));
        const int32_t indexCount = int32_t(mesh.indices.size());
        // The buffers stay with the effect and are replaced only when a mesh needs more room, so
        // later meshes and frames of the same or smaller size reuse them.
        if (!m_vertices || m_vertices->ByteSize() < vertexBytes) {
            NvReleaseRef(m_vertices);
            m_vertices = zeb->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, vertexBytes);
        }
        if (!m_indices || m_indices->ByteSize() < indexCount * 2) {
            NvReleaseRef(m_indices);
            // Rounds up to whole blocks of 3072 indices at 2 bytes each, so small growth does not
            // force a new buffer: 4000 indices give 2 blocks, 12288 bytes, with room for 6144.
            m_indices = zeb->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC,
                                          (indexCount + 3071) / 3072 * 6144);
        }
        if (!m_vertices || !m_indices || !NvWriteGpuBuffer(m_vertices, mesh.vertices.data(), vertexBytes) ||
            !NvWriteGpuBuffer(m_indices, mesh.indices.data(), indexCount * 2)) {
            NvError() << "Failed to fill the stroke buffers! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        SNvGpuPassDesc pass;
        pass.target = target;
        pass.pipeline = program;
        pass.vertices = m_vertices;
        pass.indices = m_indices;
        pass.indexCount = indexCount;
        pass.bindings = &binding;
        pass.bindingCount = 1;
        // Only the first pass clears to the background; later ones must load the target, or they
        // would wipe the meshes already drawn.
        pass.loadAction = first ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
        std::memcpy(pass.clearColor, background, sizeof(background));
        if (NV_FAILED(NvEncodeGpuPass(pass)))
            return NV_E_FAIL;
        first = false;
    }
    return NV_NOERROR;
}

NvResult NvCreateLineStrokingDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLineStrokingEffectDesc>(name, descriptor);
}

NvResult NvCreateLineStroking(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                              INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvLineStrokingEffect, CNvLineStrokingEffectDesc>(name, manager, managerFlag,
                                                                                         effect);
}
