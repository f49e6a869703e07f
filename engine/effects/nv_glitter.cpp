/*
 * Draws sparkle images over the highlights of a picture. Quarter-size passes smooth the input,
 * reduce it to luma and extract a highlight map, which is read back to the CPU. Each non-zero map
 * pixel becomes a textured quad sized by its strength, and all quads are blended in one draw onto
 * a copy of the input. The highlight and sparkle passes share one uniform buffer, so the first
 * must be encoded before the second writes its matrix. Errors before that copy go through
 * CopyInputAndFail; later ones leave the copied picture in the output.
 */
#include "engine/effects/nv_glitter.h"

#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace {

const char* const kQuadVertex = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
const char* const kLumaFragment = ":/shaders/GlitterLuma.frag.kvc";
const char* const kHighlightVertex = ":/shaders/Glitter.vert.kvc";
const char* const kHighlightFragment = ":/shaders/Glitter.frag.kvc";
// std140: the highlight block (vec2 step, vec2 luma edges, vec2 minus edges) and the apply pass's
// mat4 share one buffer.
constexpr int32_t kUniformBytes = 64;
constexpr uint32_t kCacheCapacity = 100;
// Position x, y, texture coordinates u, v, and strength; the attribute layout in EnsurePrograms
// and the vertices built in ApplyPass must both agree with this count.
constexpr int32_t kVertexFloats = 5;
constexpr int32_t kUintIndexFeature = 15;

// Shared by the pass-through test and the highlight threshold, so both see the same default and
// range.
double Quantity(INvEffectSettings* s)
{
    return NvReadFloatParam(s, NV_GLITTER_PARAM_QUANTITY, 0.5, 0.0, 1.0);
}

} // namespace

void CNvGlitterEffectDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    // Must be the same name PreFilter looks up, or the smoothing is skipped.
    names->append("bilateral filter");
}

void CNvGlitterEffectDesc::DefineParams()
{
    // The float defaults and ranges below are repeated where the render code reads the parameters,
    // so change both together.
    DefineStringParam(NV_GLITTER_PARAM_SOURCE_PATH, 2, CNvString());
    DefineFloatParam(NV_GLITTER_PARAM_QUANTITY, 0.5, 0, 1);
    DefineFloatParam(NV_GLITTER_PARAM_MINUS_THRESH, 0.15, 0, 1);
    DefineFloatParam(NV_GLITTER_PARAM_GLITTER_SIZE, 0.5, 0, 1);
}

CNvGlitterEffect::CNvGlitterEffect() = default;

CNvGlitterEffect::~CNvGlitterEffect()
{
    DoCleanupRenderer();
}

// Collects the non-zero pixels of a w4 × h4 map, reading the first byte of each four-byte pixel,
// column by column. A negative limit keeps everything; otherwise the strongest `limit` pixels
// stay, in walk order. The selection reads element limit - 1, so a limit that is not negative must
// be at least 1.
std::vector<CNvGlitterEffect::SSparkle> CNvGlitterEffect::FindSparkles(const uint8_t* map, int32_t pitch,
                                                                       int32_t w4, int32_t h4, int32_t limit)
{
    std::vector<SSparkle> found;
    for (int32_t i = 0; i < w4; ++i)
        for (int32_t j = 0; j < h4; ++j) {
            const uint8_t v = map[size_t(j) * size_t(pitch) + size_t(4 * i)];
            if (v > 0)
                found.push_back({i, j, float(v) / 255.0f});
        }
    if (limit < 0 || int32_t(found.size()) <= limit)
        return found;
    // The limit-th strongest value; all stronger ones stay, equal ones in walk order fill up.
    std::vector<float> strengths(found.size());
    for (size_t k = 0; k < found.size(); ++k)
        strengths[k] = found[k].strength;
    // Partial ordering is enough here: it puts the limit-th largest value in its place without
    // sorting the rest. It works on a copy, so `found` keeps its walk order.
    std::nth_element(strengths.begin(), strengths.begin() + (limit - 1), strengths.end(), std::greater<float>());
    const float cut = strengths[size_t(limit - 1)];
    int32_t above = 0;
    for (const SSparkle& s : found)
        above += s.strength > cut ? 1 : 0;
    // With values 200, 100, 100, 100, 50 and limit 3, the cut is at 100, one value lies above it,
    // and two places remain for the equal ones.
    int32_t equalLeft = limit - above;
    std::vector<SSparkle> kept;
    kept.reserve(size_t(limit));
    // The counter drops only for entries equal to the cut, because stronger ones short-circuit the
    // test.
    for (const SSparkle& s : found)
        if (s.strength > cut || (s.strength == cut && equalLeft-- > 0))
            kept.push_back(s);
    return kept;
}

void CNvGlitterEffect::StepEdges(float threshold, float* edge0, float* edge1)
{
    *edge1 = std::min(threshold + 0.2f, 1.0f);
    *edge0 = std::min(threshold, *edge1 - 0.001f);
}

bool CNvGlitterEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                     int32_t, int32_t* inputIndex)
{
    // Missing settings do not count as pass-through; a quantity of practically zero does.
    if (!settings || std::fabs(float(Quantity(settings))) > 0.00001f)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvGlitterEffect::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_uniforms || !CachedSampler(&m_nearest, 0, 1, 0) || !CachedSampler(&m_linear, 0, 2, 0)) {
        NvError() << "Failed to create the samplers or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    // Made last, once the buffer and samplers exist; RenderEffect will not draw without it.
    m_textures = std::make_unique<CNvImageTextureCache>(ResourceManager(), kCacheCapacity);
    return NV_NOERROR;
}

void CNvGlitterEffect::PreparePrograms()
{
    // Only variant 0 is prepared ahead; RenderEffect builds the half-float variant when a frame
    // needs it.
    EnsurePrograms(0);
}

void CNvGlitterEffect::DoCleanupRenderer()
{
    // The list holds pointers to the first elements of the member arrays, so the releases act on
    // the members themselves.
    for (auto* programs : {m_luma, m_highlight, m_apply})
        for (int v = 0; v < 2; ++v)
            NvReleaseRef(programs[v]);
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_vertexBuffer);
    NvReleaseRef(m_indexBuffer);
    // The recorded capacities must drop with the buffers, or ApplyPass would take them as large
    // enough and not create new ones.
    m_vertexBytes = m_indexBytes = 0;
    if (m_textures)
        m_textures->Clear();
    m_textures.reset();
}

// Programs already built are kept, so calling this at every render is cheap. False means that at
// least one of the three is missing.
bool CNvGlitterEffect::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!EnsureQuadProgram(m_luma, variant, kQuadVertex, kLumaFragment) ||
        !EnsureQuadProgram(m_highlight, variant, kHighlightVertex, kHighlightFragment))
        return false;
    if (!m_apply[variant]) {
        // Component count and byte offset of each attribute: position at 0, texture coordinates at
        // 8, strength at 16, within a stride of 20 bytes.
        static const SNvProgramAttribute kLayout[3] = {{2, 0}, {2, 8}, {1, 16}};
        SNvProgramDesc desc;
        desc.vertexShader = QStringLiteral(":/shaders/GlitterApply.vert.kvc");
        desc.fragmentShader = QStringLiteral(":/shaders/GlitterApply.frag.kvc");
        desc.stride = kVertexFloats * 4;
        desc.attributes = kLayout;
        desc.attributeCount = 3;
        desc.topology = 0;
        // Sparkles add where the picture is opaque: source · destination alpha + destination.
        desc.blend = true;
        // At destination alpha 0.5 a source value of 0.4 adds 0.2; at alpha 0 nothing is added, so
        // transparent areas stay as they are.
        desc.srcFactor = desc.srcAlpha = ZEB_BLEND_DST_ALPHA;
        desc.dstFactor = desc.dstAlpha = ZEB_BLEND_ONE;
        desc.op = desc.alphaOp = ZEB_BLEND_OP_ADD;
        m_apply[variant] = NvCreateEffectProgram(
            context, variant == 1, desc, "Failed to build the program of :/shaders/GlitterApply.frag.kvc!",
            EffectName());
    }
    return m_apply[variant] != nullptr;
}

// Smooths the input in two shrinking steps. For a 1920 × 1080 output, w4 × h4 is 480 × 270, so the
// first pass draws 960 × 540 and the second 480 × 270. `filteredDrawn` is separate from the result
// because a missing sub-effect is no error, yet leaves `filtered` without content.
NvResult CNvGlitterEffect::PreFilter(INvVideoFrame* input, INvVideoFrame* filtered, int32_t w4, int32_t h4,
                                     INvEffectSettings* settings, bool* filteredDrawn)
{
    *filteredDrawn = false;
    CNvComPtr<INvVideoEffect> filter = NvNamedSubEffect(this, "bilateral filter");
    CNvComPtr<INvEffectSettings> filterSettings = filter ? NvSubEffectSettings(filter.Get(), settings) : nullptr;
    if (!filter || !filterSettings)
        return NV_NOERROR; // the analysis reads the picture itself
    // The same settings object serves both passes, so they filter with equal strength.
    filterSettings->SetFloatParam(NV_BILATERAL_PARAM_INTENSITY, 1.0);
    filterSettings->SetFloatParam(NV_BILATERAL_PARAM_NORM_FACTOR, 8.0);
    filterSettings->SetIntParam(NV_BILATERAL_PARAM_SAMPLE_COUNT, 3);
    CNvComPtr<INvVideoFrame> half;
    if (const NvResult r = NvAllocateIntermediate(ResourceManager(), filtered, half.ReleaseAndGetAddressOf(), 2 * w4,
                                                  2 * h4, IsHalfFloatGpuFrame(input) ? 13 : 12);
        NV_FAILED(r))
        return r;
    // The second pass reads what the first drew, and is skipped if the first fails.
    if (NV_FAILED(NvRenderSubEffect(filter.Get(), input, half.Get(), filterSettings.Get())) ||
        NV_FAILED(NvRenderSubEffect(filter.Get(), half.Get(), filtered, filterSettings.Get())))
        return NV_E_FAIL;
    *filteredDrawn = true;
    return NV_NOERROR;
}

// Turns the highlight map into sparkles. The output must already hold the picture, because this
// pass only adds to it and returns early without drawing when there is no image path or no
// highlight.
NvResult CNvGlitterEffect::ApplyPass(INvVideoFrame* highlights, INvVideoFrame* output, INvEffectSettings* settings,
                                     int32_t w4, int32_t h4)
{
    CZebContext* context = CZebContext::GetCurrent();
    const CNvString path = settings->GetStringParam(NV_GLITTER_PARAM_SOURCE_PATH);
    if (path.isEmpty())
        return NV_NOERROR; // no sparkle image: the picture as it is
    // An 8-bit map is read straight from its texture (top row first); a half-float one goes through
    // the host download, which converts it.
    const uint8_t* map = nullptr;
    int32_t pitch = 0;
    CNvComPtr<INvVideoFrame> host;
    CZebTexture* texture = highlights->GetTexture();
    if (!IsHalfFloatGpuFrame(highlights)) {
        pitch = w4 * 4;
        // A member buffer, so its storage is reused from frame to frame.
        m_map.resize(size_t(pitch) * size_t(h4));
        if (context->DownloadTextureImage(texture, m_map.data(), pitch, 0, 0, w4, h4, 0, 0)) {
            // Rows of a bottom-up texture arrive in reverse, and the vertex code below takes row 0
            // as the top. Swapping h4 / 2 pairs leaves the middle row of an odd height alone: with
            // 5 rows, 0 and 4 swap, then 1 and 3.
            if (texture->IsBottomUp())
                for (int32_t j = 0; j < h4 / 2; ++j)
                    std::swap_ranges(m_map.begin() + ptrdiff_t(j) * pitch, m_map.begin() + ptrdiff_t(j + 1) * pitch,
                                     m_map.begin() + ptrdiff_t(h4 - 1 - j) * pitch);
            map = m_map.data();
        }
    } else {
        SNvVideoFramePlanes planes{};
        if (NV_SUCCEEDED(NvDownloadVideoFrameToHostSimple(highlights, ResourceManager(), NV_PIXFMT_RGBA,
                                                          host.ReleaseAndGetAddressOf())) &&
            host && NV_SUCCEEDED(host->GetPlanes(&planes))) {
            // The pointer refers to the host frame's memory, which is why `host` is declared
            // outside this branch and lives to the end of the method.
            map = planes.planes[0];
            pitch = planes.pitches[0];
        }
    }
    if (!map) {
        NvError() << "Failed to download the highlight map! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    CNvComPtr<CZebTexture> sparkle;
    if (!m_textures->GetOrLoadSole(path, &sparkle) || !sparkle) {
        NvError() << "Failed to load the sparkle image " << path << "! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    const bool wide = NvContextHasFeature(context, kUintIndexFeature);
    // Without 32-bit indices the count must be limited: at five vertices per sparkle, 16-bit
    // indices can address 13107 whole sparkles.
    const std::vector<SSparkle> sparkles =
        FindSparkles(map, pitch, w4, h4, wide ? -1 : kMaxSparkles16);
    m_lastSparkles = int32_t(sparkles.size());
    if (sparkles.empty())
        return NV_NOERROR;

    const float z = float(NvReadFloatParam(settings, NV_GLITTER_PARAM_GLITTER_SIZE, 0.5, 0.0, 1.0));
    // Size 0 gives 0.1, size 0.5 gives 0.2 and size 1 gives 0.3: half the side of a full-strength
    // sparkle, as a share of half the picture's longer side.
    const float s = 0.1f * (1 - z) + 0.3f * z;
    // Clip space spans 2 units on either axis, so the shorter side needs the larger value to keep
    // sparkles square. For 480 × 270 and s = 0.2, dx is 0.2 and dy about 0.356, which are both 48
    // map pixels.
    const float dx = w4 > h4 ? s : s * float(h4) / float(w4);
    const float dy = w4 > h4 ? s * float(w4) / float(h4) : s;
    m_vertices.clear();
    m_indices.clear();
    for (const SSparkle& k : sparkles) {
        const float v = k.strength;
        // Half a pixel is added to aim at the pixel's centre. The row is flipped because clip
        // space points up: in a 270-row map, row 0 lands at about 0.996.
        const float cx = (float(k.column) + 0.5f) / float(w4) * 2 - 1;
        const float cy = (1 - (float(k.row) + 0.5f) / float(h4)) * 2 - 1;
        const uint32_t first = uint32_t(m_vertices.size() / kVertexFloats);
        // Four corners, then the centre. Strength scales the quad and also travels with each
        // vertex.
        m_vertices.insert(m_vertices.end(), {cx - v * dx, cy - v * dy, 0, 0, v, cx - v * dx, cy + v * dy, 0, 1, v,
                                             cx + v * dx, cy + v * dy, 1, 1, v, cx + v * dx, cy - v * dy, 1, 0, v,
                                             cx, cy, 0.5f, 0.5f, v});
        // Four triangles fan out from the centre. For the second sparkle, first is 5 and c is 9,
        // giving (9,5,6), (9,6,7), (9,7,8) and (9,8,5).
        const uint32_t c = first + 4;
        m_indices.insert(m_indices.end(), {c, first, first + 1, c, first + 1, first + 2, c, first + 2, first + 3, c,
                                           first + 3, first});
    }
    const int32_t vertexBytes = int32_t(m_vertices.size() * sizeof(float));
    const int32_t indexCount = int32_t(m_indices.size());
    const int32_t indexSize = wide ? 4 : 2;
    // Capacities are rounded up so that small changes in the sparkle count do not recreate the
    // buffers. One sparkle needs 100 vertex bytes and gets 1024; its 12 indices get room for 6144,
    // enough for 512 sparkles.
    const int32_t neededVertexBytes = (vertexBytes + 1023) / 1024 * 1024;
    const int32_t neededIndexBytes = (indexCount + 6143) / 6144 * 6144 * indexSize;
    if (m_vertexBytes < neededVertexBytes) {
        NvReleaseRef(m_vertexBuffer);
        m_vertexBuffer = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, neededVertexBytes);
        // A failed creation records 0, so the next render tries again; this one stops at the
        // `written` check.
        m_vertexBytes = m_vertexBuffer ? neededVertexBytes : 0;
    }
    if (m_indexBytes < neededIndexBytes) {
        NvReleaseRef(m_indexBuffer);
        m_indexBuffer = context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC, neededIndexBytes);
        m_indexBytes = m_indexBuffer ? neededIndexBytes : 0;
    }
    bool written = m_vertexBuffer && m_indexBuffer &&
                   NvWriteGpuBufferAt(m_vertexBuffer, 0, m_vertices.data(), vertexBytes);
    if (written && wide) {
        written = NvWriteGpuBufferAt(m_indexBuffer, 0, m_indices.data(), indexCount * 4);
    } else if (written) {
        // The narrowing loses nothing, because the sparkle count was limited above when indices
        // are 16 bits wide.
        m_indices16.assign(m_indices.begin(), m_indices.end());
        written = NvWriteGpuBufferAt(m_indexBuffer, 0, m_indices16.data(), indexCount * 2);
    }
    const CNvMatrix4x4& mvp = context->GetClipSpaceCorrection();
    // Overwrites the highlight block from offset 0, which works only because the highlight pass
    // has already been encoded.
    written = written && NvWriteGpuBufferAt(m_uniforms, 0, mvp.constData(), 64);
    if (!written) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, sparkle.Get(), m_linear)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_apply[IsHalfFloatGpuFrame(output) ? 1 : 0];
    pass.vertices = m_vertexBuffer;
    pass.indices = m_indexBuffer;
    pass.indices32 = wide;
    pass.indexCount = indexCount;
    pass.bindings = entries;
    pass.bindingCount = 2;
    // Keeps the target's content; clearing it would leave sparkles without the picture under them.
    pass.loadAction = ZEB_LOAD_LOAD;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult CNvGlitterEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                        INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    // Reset before anything can fail, so an early return does not leave the previous render's
    // count.
    m_lastSparkles = 0;
    if (!EnsurePrograms(start.variant) || !m_uniforms || !m_textures)
        return CopyInputAndFail(input, output, NV_E_FAIL);
    SNvImagePosition position = {0, 0, 0, 0};
    output->GetImagePosition(&position);
    // A quarter of the output rounded down, but at least 1: a width of 1918 gives 479, and a width
    // of 3 gives 1.
    const int32_t w4 = position.width < 4 ? 1 : position.width / 4;
    const int32_t h4 = position.height < 4 ? 1 : position.height / 4;
    const int32_t format = start.variant == 1 ? 13 : 12;

    // Every frame of the analysis must exist: a map read without being drawn would sparkle at random.
    CNvComPtr<INvVideoFrame> highlights, filtered, luma;
    NvResult r = NvAllocateIntermediate(ResourceManager(), output, highlights.ReleaseAndGetAddressOf(), w4, h4, format);
    if (NV_SUCCEEDED(r))
        r = NvAllocateIntermediate(ResourceManager(), output, filtered.ReleaseAndGetAddressOf(), w4, h4, format);
    // Each allocation runs only if the previous one succeeded, so `r` keeps the first error.
    if (NV_SUCCEEDED(r))
        r = NvAllocateIntermediate(ResourceManager(), output, luma.ReleaseAndGetAddressOf(), w4, h4, format);
    if (NV_FAILED(r)) {
        NvError() << "Failed to allocate the analysis frames! video effect=" << EffectName();
        return CopyInputAndFail(input, output, r);
    }
    bool filteredDrawn = false;
    if (NV_FAILED(PreFilter(input, filtered.Get(), w4, h4, settings, &filteredDrawn))) {
        NvError() << "Failed to pre-filter the picture! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    // Without the sub-effect, the luma pass samples the full input straight into the quarter-size
    // frame.
    INvVideoFrame* analysed = filteredDrawn ? filtered.Get() : input;

    // Luma.
    {
        const SZebResourceBinding entry = SZebResourceBinding::InitTexture(1, 3, analysed->GetTexture(), m_nearest);
        SQuadPass pass;
        pass.pipelines = start.pipelines;
        pass.program = m_luma[start.variant];
        pass.oriented = analysed->GetTexture();
        pass.target = luma->GetTexture();
        pass.bindings = &entry;
        pass.bindingCount = 1;
        if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
            return CopyInputAndFail(input, output, drawn);
    }
    // `analysed` may point to this frame, so it must not be used from here on.
    filtered.Reset();
    // Highlights.
    {
        const float q = float(Quantity(settings));
        // The first two values are the size of one map pixel in texture coordinates.
        float block[6] = {1.0f / float(w4), 1.0f / float(h4)};
        // More quantity lowers the luma threshold, so darker areas sparkle too: 0.5 gives 0.6 with
        // edges 0.6 and 0.8, and 1 gives 0.2 with edges 0.2 and 0.4.
        StepEdges(0.2f * q + (1 - q), &block[2], &block[3]);
        StepEdges(float(NvReadFloatParam(settings, NV_GLITTER_PARAM_MINUS_THRESH, 0.15, 0.0, 1.0)), &block[4],
                  &block[5]);
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                                SZebResourceBinding::InitTexture(1, 3, luma->GetTexture(), m_nearest)};
        SQuadPass pass;
        pass.pipelines = start.pipelines;
        pass.program = m_highlight[start.variant];
        pass.oriented = luma->GetTexture();
        pass.target = highlights->GetTexture();
        pass.uniforms = m_uniforms;
        pass.block = block;
        pass.blockBytes = sizeof(block);
        pass.bindings = entries;
        pass.bindingCount = 2;
        if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
            return CopyInputAndFail(input, output, drawn);
    }
    luma.Reset();
    // Has to come before ApplyPass, whose blending reads the output's colour and alpha.
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return ApplyPass(highlights.Get(), output, settings, w4, h4);
}

NvResult NvCreateGlitterDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvGlitterEffectDesc>(name, descriptor);
}

NvResult NvCreateGlitter(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                         INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvGlitterEffect, CNvGlitterEffectDesc>(name, manager, managerFlag, effect);
}
