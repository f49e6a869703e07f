/*
 * Recolours a GPU frame in one draw that looks each pixel up in a colour table. RenderEffect asks
 * GetLutEntry for the table, which comes from a list cache or is built by LoadEntry, and the entry
 * then decides the program kind, the uniform layout and the bindings. Evenly spaced binary tables
 * need only the table texture, uneven ones also a 256-texel level texture made from
 * NvBuildLutLevelMapping, and lookup images are used as loaded. InitRenderer has to succeed before
 * a render, since it creates the samplers and uniform buffers; programs are built on demand and
 * held until cleanup.
 */
#include "engine/effects/nv_lut.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_lut_data.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// By kind (evenly spaced table, uneven levels, lookup image) and variant.
const char* const kFragmentShaders[3][2] = {{":/shaders/3Dlut.frag.kvc", ":/shaders/3Dlut16F.frag.kvc"},
                                            {":/shaders/3Dlut2.frag.kvc", ":/shaders/3Dlut16F2.frag.kvc"},
                                            {":/shaders/3Dlut3.frag.kvc", ":/shaders/3Dlut16F3.frag.kvc"}};
// Indexed by kind and tied to the floats RenderEffect fills in: three for an even table, two for
// an uneven one, four for an image. A new uniform means changing both places.
const int32_t kUniformBytes[3] = {12, 8, 16};
constexpr float kEvenTolerance = 1.0f / 512.0f;
constexpr double kIdentityIntensity = 0.001;

double Intensity(INvEffectSettings* settings)
{
    // The numbers repeat the default and range given in DefineParams, so both have to change
    // together.
    return NvReadFloatParam(settings, NV_LUT_PARAM_INTENSITY, 1.0, 0.0, 4.0);
}

} // namespace

bool NvBuildLutLevelMapping(const float* levels, int n, float mapping[256], bool* even)
{
    // With n of at least 1 the last level exists and the division by n below is defined.
    if (!levels || n < 1)
        return false;
    // Strictly rising levels keep every divisor in the interpolation below above zero. Equal
    // neighbours such as 0.5, 0.5 are refused, and so are NaN and infinity.
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(levels[i]) || (i > 0 && !(levels[i] > levels[i - 1])))
            return false;
    // Even means that the table also spans 0 to 1, not just that its steps match. A single level
    // cannot be near both ends, so n = 1 always counts as uneven.
    bool isEven = std::fabs(levels[n - 1] - 1.0f) <= kEvenTolerance && std::fabs(levels[0]) <= kEvenTolerance;
    if (isEven && n > 1) {
        float smallest = levels[1] - levels[0], largest = smallest;
        for (int i = 2; i < n; ++i) {
            smallest = std::min(smallest, levels[i] - levels[i - 1]);
            largest = std::max(largest, levels[i] - levels[i - 1]);
        }
        // Compares the widest step with the narrowest. Levels 0, 0.5, 1 differ by 0 and are even;
        // 0, 0.4, 1 have steps of 0.4 and 0.6, differ by 0.2 and are uneven.
        isEven = largest - smallest <= kEvenTolerance;
    }
    if (even)
        *even = isEven;
    // Results are texel centres rather than level values: with n = 2 the two levels sit at 0.25
    // and 0.75, never at 0 or 1.
    auto centre = [n](int i) { return (float(i) + 0.5f) / float(n); };
    // Since x only rises with j, once it has passed the last level every later entry is clamped
    // too and the search can be skipped.
    bool beyond = false;
    for (int j = 0; j < 256; ++j) {
        const float x = float(j) / 255.0f;
        if (beyond) {
            mapping[j] = centre(n - 1);
            continue;
        }
        // Finds the first level that is not below x; i == n means x lies above the whole table.
        int i = 0;
        while (i < n && x > levels[i])
            ++i;
        if (i >= n) {
            beyond = true;
            // Inputs above the last level hold its colour. With a last level of 0.5, j = 127
            // (0.498) is still interpolated and j = 128 (0.502) is the first one clamped.
            mapping[j] = centre(n - 1);
        } else if (i == 0 || std::fabs(x - levels[i]) <= 0.00001f) {
            // Inputs at or below the first level take its centre, which also keeps i - 1 from
            // going negative below. The small tolerance snaps to a level that j / 255 misses only
            // by rounding.
            mapping[j] = centre(i);
        } else {
            // Levels 0, 0.4, 1 with j = 51 give x = 0.2 and i = 1: centres 1/6 and 1/2, halfway
            // between them, so the entry is 1/3.
            mapping[j] = centre(i - 1) +
                         (centre(i) - centre(i - 1)) * (x - levels[i - 1]) / (levels[i] - levels[i - 1]);
        }
    }
    return true;
}

void CNvLutDesc::DefineParams()
{
    DefineStringParam(NV_LUT_PARAM_PATH, 2, CNvString()); // a ".png" lookup image or a binary table file
    DefineFloatParam(NV_LUT_PARAM_INTENSITY, 1, 0, 4);
}

CNvLut::~CNvLut()
{
    DoCleanupRenderer();
    ClearCache();
}

bool CNvLut::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*, int32_t,
                           int32_t* inputIndex)
{
    // Without settings nothing is known about the table or the intensity, so the effect does not
    // claim to be an identity.
    if (!settings)
        return false;
    // An empty path or an intensity under 0.001 makes the effect an identity, and input 0 can
    // stand for the output.
    if (!settings->GetStringParam(NV_LUT_PARAM_PATH).isEmpty() && Intensity(settings) >= kIdentityIntensity)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvLut::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    SZebSamplerDesc nearest;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    // Two samplers exist for the input because RenderEffect picks one per draw, by whether the
    // sizes differ.
    m_inputNearest = context->GetCachedSampler(0, nearest);
    m_inputLinear = context->GetCachedSampler(0, linear);
    m_tableLinear = context->GetCachedSampler(1, linear);
    m_levelNearest = context->GetCachedSampler(2, nearest);
    for (int k = 0; k < 3; ++k)
        m_uniforms[k] =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes[k]);
    if (!m_inputNearest || !m_inputLinear || !m_tableLinear || !m_levelNearest || !m_uniforms[0] ||
        !m_uniforms[1] || !m_uniforms[2]) {
        NvError() << "Failed to create the samplers or the uniform buffers! video effect=" << EffectName();
        // Some of the objects may exist already; cleanup releases those, so a failed start leaves
        // nothing half made.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvLut::PreparePrograms()
{
    // Builds the 8-bit programs for even tables and images ahead of the first draw. The results
    // can be ignored because RenderEffect calls EnsureProgram again for the kind and variant it
    // needs.
    EnsureProgram(0, 0);
    EnsureProgram(2, 0);
}

void CNvLut::DoCleanupRenderer()
{
    // The cached textures go together with the renderer objects, so the next render after a
    // restart reads its file again.
    ClearCache();
    NvReleaseRef(m_inputNearest);
    NvReleaseRef(m_inputLinear);
    NvReleaseRef(m_tableLinear);
    NvReleaseRef(m_levelNearest);
    for (auto& u : m_uniforms)
        NvReleaseRef(u);
    for (auto& kind : m_programs)
        for (auto& p : kind)
            NvReleaseRef(p);
}

bool CNvLut::EnsureProgram(int kind, int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[kind][variant]) {
        // Half floats of SDR colour take the 8-bit lookup (the table over 0 … 1) into a half-float
        // target; the half-float programs spread the table over HDR's 0 … 2.
        const char* shader = kFragmentShaders[kind][variant == 1 ? 1 : 0];
        const QByteArray failure = QByteArray("Failed to build the program of ") + shader + "!";
        // The target format and the shader are chosen separately: variant 2 asks for a half-float
        // target but takes the shader of variant 0.
        m_programs[kind][variant] =
            NvCreateQuadProgram(context, variant != 0, QString::fromLatin1(kVertexShader),
                                QString::fromLatin1(shader), 2, failure.constData(), EffectName());
    }
    return m_programs[kind][variant] != nullptr;
}

// Entries are plain copies of pointers without a destructor, so this must run exactly once per
// loaded entry, before it leaves the cache. Image entries arrive with a null levels pointer.
void CNvLut::ReleaseEntry(SEntry& entry)
{
    NvReleaseRef(entry.table);
    NvReleaseRef(entry.levels);
}

void CNvLut::ClearCache()
{
    for (SEntry& e : m_cache)
        ReleaseEntry(e);
    m_cache.clear();
}

bool CNvLut::LoadEntry(const CNvString& path, SEntry* entry)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    // The path is the cache key that GetLutEntry compares.
    entry->path = path;
    // The suffix alone decides how the file is read; every other name is treated as a binary
    // table.
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        CZebTexture* image = NvLoadLutImageTexture(path, ResourceManager());
        if (!image)
            return false;
        // Only the two tile layouts have a tile count; any other image would be read with none.
        const int width = image->Size().width;
        if (width != 512 && width != 64) {
            NvError() << "Unsupported lookup image size " << width << "x" << image->Size().height << ": "
                      << path;
            NvReleaseRef(image);
            return false;
        }
        entry->image = true;
        entry->table = image;
        return true;
    }
    CNvLutData data(path);
    // CNvLutData leaves its levels empty when loading fails and reports the reason itself.
    // One-dimensional tables are refused here, as the loops below need n * n * n triples.
    if (!data.HasLevelValues() || !data.Is3D() || !data.Data())
        return false;
    // The loader limits n to 1 to 65, so the int products below cannot overflow: the widest row is
    // 65 * 65 * 4 = 16900 bytes.
    const int n = data.LevelCount();
    float mapping[256];
    bool even = false;
    if (!NvBuildLutLevelMapping(data.LevelValues(), n, mapping, &even)) {
        // Equal or falling levels would divide by zero in the mapping.
        NvError() << "The levels of the lut file do not rise: " << path;
        return false;
    }
    std::vector<uint8_t> texels(size_t(n) * size_t(n) * size_t(n) * 4);
    const uint8_t* rgb = data.Data();
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                // Flattens the cube into a picture of n * n by n texels: the first index picks the
                // row, the other two the column g * n + b. For n = 2 and r, g, b = 1, 0, 1 both
                // sides give texel 5, read at byte 15 and written at byte 20, because only the
                // added alpha changes the spacing.
                const size_t from = (size_t(r * n + g) * size_t(n) + size_t(b)) * 3;
                const size_t to = (size_t(r) * size_t(n * n) + size_t(g * n + b)) * 4;
                texels[to + 0] = rgb[from + 0];
                texels[to + 1] = rgb[from + 1];
                texels[to + 2] = rgb[from + 2];
                texels[to + 3] = 255;
            }
    // The level texture holds one value per input step; it is kept as RGBA with the value in red.
    uint8_t levelTexels[256 * 4];
    for (int j = 0; j < 256; ++j) {
        // Rounds down to 8 bits: a coordinate of 0.5 gives 127.5 and is stored as 127.
        levelTexels[j * 4 + 0] = uint8_t(std::floor(255.0f * mapping[j]));
        levelTexels[j * 4 + 1] = levelTexels[j * 4 + 2] = 0;
        levelTexels[j * 4 + 3] = 255;
    }
    entry->table = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{n * n, n}, 1, 0);
    entry->levels = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{256, 1}, 1, 0);
    if (!entry->table || !entry->levels ||
        !context->UploadTextureImage(entry->table, texels.data(), n * n * 4, 0, 0, n * n, n, 0, 0) ||
        !context->UploadTextureImage(entry->levels, levelTexels, 256 * 4, 0, 0, 256, 1, 0, 0)) {
        NvError() << "Failed to upload the lut tables: " << path;
        // Either texture may have been created before the failure, so both are given back; the
        // caller drops the entry without releasing it.
        ReleaseEntry(*entry);
        return false;
    }
    entry->levelCount = n;
    entry->even = even;
    return true;
}

// The returned pointer belongs to the cache and is good until its entry is evicted or the cache is
// cleared. A file that changes under the same path is not noticed while its entry is cached.
const CNvLut::SEntry* CNvLut::GetLutEntry(const CNvString& path)
{
    if (path.isEmpty())
        return nullptr;
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        if (it->path == path) {
            // Splicing moves the hit to the recently used end without copying it or touching its
            // textures.
            m_cache.splice(m_cache.end(), m_cache, it);
            return &m_cache.back();
        }
    SEntry entry;
    // Failures are not cached, so the next render with this path tries the file again.
    if (!LoadEntry(path, &entry))
        return nullptr;
    // The copy in the list takes over the texture references; the local entry has no destructor
    // that would release them.
    m_cache.push_back(entry);
    // Eviction starts at the front and the new entry is at the back, so the entry returned below
    // survives it.
    while (int(m_cache.size()) > kCacheCapacity) {
        ReleaseEntry(m_cache.front());
        m_cache.pop_front();
    }
    return &m_cache.back();
}

NvResult CNvLut::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                              INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    // Stays at -1 on every early return and is set again only once the draw is encoded.
    m_lastKind = -1;
    const SEntry* entry = GetLutEntry(settings->GetStringParam(NV_LUT_PARAM_PATH));
    if (!entry) {
        // A missing table is the user's data, not a render failure: the picture goes through as it is.
        NvError() << "Failed to get 3d lut file";
        NvCopyGpuVideoFrame(input, output, ResourceManager());
        return NV_NOERROR;
    }
    CZebTexture* source = start.source;
    // Half-float output splits here: SDR colour moves to variant 2, HDR colour stays at 1.
    const int variant = start.variant == 1 && IsSdrHalfFloatGpuFrame(output) ? 2 : start.variant;
    const int kind = entry->image ? 2 : (entry->even ? 0 : 1);
    CZebBuffer* quad =
        start.pipelines
            ? start.pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)]
            : nullptr;
    if (!quad) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    if (!EnsureProgram(kind, variant))
        return CopyInputAndFail(input, output, NV_E_FAIL);

    const float intensity = float(Intensity(settings));
    float block[4] = {};
    int32_t blockBytes = kUniformBytes[kind];
    if (kind == 2) {
        const int width = entry->table->Size().width;
        // The image program gets its row direction as a flag, because a loaded image may be stored
        // bottom-up.
        block[0] = entry->table->IsBottomUp() ? 0.0f : 1.0f;
        block[1] = intensity;
        block[2] = float(width);
        // LoadEntry admits widths of 512 and 64 only, so the other branch means 64.
        block[3] = width == 512 ? 8.0f : 4.0f;
    } else {
        const float n = float(entry->levelCount);
        block[0] = 1.0f / n;
        if (kind == 0) {
            // Scale that takes 0 to 1 onto the span between the first and last texel centres,
            // which are 1 / n apart: for n = 33 it is 32 / 33. Uneven tables get this from the
            // level texture instead.
            block[1] = (n - 1.0f) / n;
            block[2] = intensity;
        } else {
            block[1] = intensity;
        }
    }
    if (!NvWriteGpuBuffer(m_uniforms[kind], block, blockBytes)) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebSize inSize = source->Size(), outSize = output->GetTexture()->Size();
    // Equal sizes map texel to pixel, so nearest sampling reads the input unblended; linear is
    // needed only when the draw resizes.
    const bool scaled = inSize.width != outSize.width || inSize.height != outSize.height;
    SZebResourceBinding entries[4] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms[kind]),
        SZebResourceBinding::InitTexture(1, 3, source, scaled ? m_inputLinear : m_inputNearest),
        SZebResourceBinding::InitTexture(2, 3, entry->table, m_tableLinear),
        {}};
    int count = 3;
    // Only the uneven program reads the level texture, and only such draws bind slot 3.
    if (kind == 1)
        entries[count++] = SZebResourceBinding::InitTexture(3, 3, entry->levels, m_levelNearest);
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[kind][variant];
    pass.vertices = quad;
    pass.bindings = entries;
    pass.bindingCount = count;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    m_lastKind = kind;
    return NV_NOERROR;
}

NvResult NvCreateLutDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLutDesc>(name, descriptor);
}

NvResult NvCreateLutEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvLut, CNvLutDesc>(name, manager, managerFlag, effect);
}
