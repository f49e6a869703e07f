/*
 * Draws a stack of frames bottom to top into one output, each layer with a blend mode and an
 * opacity. RenderEffect finds the lowest layer that still shows, resolves modes and programs from
 * there up, and only then encodes passes. Modes that fixed blending can express draw straight onto
 * the composite; the others sample it, so the output and an intermediate texture swap roles after
 * each of them. Cheaper paths are tried before a layer's texture is requested: YUV conversion in
 * the draw, and placed pictures. InitRenderer must succeed first, since passes share its buffers
 * and samplers.
 */
#include "engine/effects/nv_gpu_compositor.h"

#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Blend factors and operations of the render layer.
enum : int32_t
{
    kZero = 0,
    kOne = 1,
    kOneMinusSrcColor = 3,
    kDstColor = 4,
    kOneMinusDstColor = 5,
    kOneMinusSrcAlpha = 7,
    // Operations count from 0 again: they go into colorOp and alphaOp, not into the factor fields,
    // so sharing a value with a factor does no harm.
    kAdd = 0,
    kReverseSubtract = 2,
};

// The fixed-form programs take the block only up to rgbGain: 64 bytes of matrix plus two floats
// make 72. The backdrop programs read maxLuma as well, hence 76. Their quad is 4 vertices of 6
// floats, 96 bytes.
constexpr int32_t kUniformBytes = 72;
constexpr int32_t kBackdropUniformBytes = 76;
constexpr int32_t kBackdropQuadBytes = 96;

// Indexed by mode, and appended to "GpuCompositor" to name the fragment shader. The null entries
// are exactly the modes that ModeDescription treats as fixed in both output formats; modes 1, 3
// and 5 need a name because half-float output runs them as programs. A new mode must keep the two
// in step, or a null name would be appended.
const char* const kProgramNames[NV_GPU_COMPOSITOR_MODE_COUNT] = {
    nullptr,      "Multiply",   nullptr,       "Screen",  nullptr,     "Exclusion", "Darken",
    "Burn",       "LinearBurn", "Lighten",     "Dodge",   "Overlay",   "SoftLight", "HardLight",
    "VividLight", "PinLight",   "LinearLight", "HardMix", "Difference"};

// One block serves both program families, which is why maxLuma comes last: the fixed forms upload
// a prefix that ends before it. A field inserted ahead of it would shift what both families read.
struct SLayerUniforms
{
    float mvp[16];
    float opacity;
    float rgbGain;
    float maxLuma;
};
static_assert(sizeof(SLayerUniforms) == kBackdropUniformBytes, "std140 block of the blend programs");

void WriteMatrix(const CNvMatrix4x4& m, float out[16])
{
    std::memcpy(out, m.constData(), 16 * sizeof(float));
}

// Compares pixel aspect and proxy scale only; size and position play no part. When both agree, a
// layer's texels can land one to one on output pixels, so RenderEffect uses nearest sampling and
// allows the direct YUV draw; otherwise it samples linearly.
bool SameSampling(INvVideoFrame* a, INvVideoFrame* b)
{
    SNvRational ra = {1, 1}, rb = {1, 1}, sa = {1, 1}, sb = {1, 1};
    a->GetPixelAspectRatio(&ra);
    b->GetPixelAspectRatio(&rb);
    a->GetProxyScale(&sa);
    b->GetProxyScale(&sb);
    return NvIsRationalEqual(ra, rb) && NvIsRationalEqual(sa, sb);
}

bool SameGeometry(INvVideoFrame* frame, const SNvFrameGeometry& g)
{
    return NvIsSameFrameGeometry(NvFrameGeometryOf(frame), g);
}

bool SameGeometry(INvVideoFrame* a, INvVideoFrame* b)
{
    return SameGeometry(a, NvFrameGeometryOf(b));
}

int32_t LayerMode(INvEffectSettings* settings, uint32_t index)
{
    // Without settings the mode is -1, which falls outside the mode range and so counts as normal,
    // both in NvGpuCompositorLayerHides and in RenderEffect, where an unknown mode becomes 0.
    return settings ? settings->GetIntArrayElement(NV_GPU_COMPOSITOR_PARAM_MODES, int32_t(index)) : -1;
}

float LayerOpacity(INvEffectSettings* settings, uint32_t index)
{
    return settings ? settings->GetFloatArrayElement(NV_GPU_COMPOSITOR_PARAM_OPACITIES, int32_t(index))
                    : 1.0f;
}

// The parameter blocks of the YUV layer programs (std140): the projection, then per layer the
// offsets of Y', U', V' and the opacity, and the YUV to RGB matrix by column (the first column's w:
// the sample scale). A pair of layers has two of these.
struct SYuvLayerParams
{
    float offsets[4];
    float columns[3][4];
};
// The matrix takes 64 bytes and each layer 64 (four vec4), together the 192 asserted below. A
// single layer fills only the first entry, yet the whole block is uploaded, with the second left
// at zero.
struct SYuvUniforms
{
    float mvp[16];
    SYuvLayerParams layers[2];
};
static_assert(sizeof(SYuvUniforms) == 192, "std140 block of the YUV layer programs");
constexpr int32_t kYuvUniformBytes = int32_t(sizeof(SYuvUniforms));
constexpr int32_t kYuvQuadBytes = 4 * 6 * int32_t(sizeof(float));

// Texture coordinate extent of a half-resolution plane of an image `size` wide in a texture
// `textureSize` wide, so that output pixel i samples chroma sample i / 2 with nearest filtering
// (the copier's own sampling of such planes).
float HalfExtent(int32_t size, int32_t textureSize)
{
    // A single pixel needs its own case, because the odd-size formula below divides by size - 1.
    // Half a texel is the same extent that formula stands for: size / 2 texels.
    if (size <= 1)
        return float(0.5 / double(textureSize));
    // Odd sizes are stretched so that the extent is exactly size / 2 texels. For 5 pixels over 3
    // chroma texels: 2/3 * 5/4 = 0.8333, and pixel centres fall at texel positions 0.25, 0.75,
    // 1.25, 1.75 and 2.25, so samples 0, 0, 1, 1, 2 are read. Using the full extent 1.0 would
    // drift away from i / 2. For even sizes, 4 pixels over 2 texels give 1.0.
    const double half = double(size / 2) / double(textureSize);
    return float((size & 1) ? half * double(size) / double(size - 1) : half);
}

// Plane kind of a host format the YUV layer programs draw: 0 8-bit planar, 1 NV12, 2 10-bit
// planar; -1 none.
int32_t YuvKindOf(int32_t format)
{
    // The numbers also index the shader names in YuvProgram, where kind 3 stands for a packed pair
    // and is never returned here. With -1, DrawYuvLayers declines and the caller draws the layer's
    // texture instead.
    switch (format) {
    case NV_PIXFMT_YUV420P:
        return 0;
    case NV_PIXFMT_NV12:
        return 1;
    case NV_PIXFMT_YUV420P10:
        return 2;
    default:
        return -1;
    }
}

// Both pictures' luma planes row by row into one two-channel plane.
void PackLumaPair(const SNvVideoFramePlanes& a, const SNvVideoFramePlanes& b, int32_t w, int32_t h,
                  uint8_t* out)
{
    // Output rows are tightly packed at 2 * w bytes, which is the pitch UploadPackedPair passes
    // on, while each source row follows its own pitch. Pixel x ends up as the first picture's byte
    // at 2x and the second's at 2x + 1.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* ra = a.planes[0] + int64_t(y) * a.pitches[0];
        const uint8_t* rb = b.planes[0] + int64_t(y) * b.pitches[0];
        uint8_t* o = out + int64_t(y) * w * 2;
        int32_t x = 0;
#if defined(__SSE2__)
        // Sixteen pixels of each picture interleave into 32 output bytes: the low halves give
        // pixels 0 to 7, the high halves 8 to 15. The condition x + 16 <= w keeps loads and stores
        // inside the row; the scalar loop finishes the remainder, or does the whole row without
        // SSE2.
        for (; x + 16 <= w; x += 16) {
            const __m128i a16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + x));
            const __m128i b16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * x), _mm_unpacklo_epi8(a16, b16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * x + 16), _mm_unpackhi_epi8(a16, b16));
        }
#endif
        for (; x < w; ++x) {
            o[2 * x] = ra[x];
            o[2 * x + 1] = rb[x];
        }
    }
}

// U and V of one picture at chroma sample x of row y (planar, or interleaved for NV12).
inline void ChromaAt(const SNvVideoFramePlanes& p, bool nv12, int32_t x, int32_t y, uint8_t* uv)
{
    if (nv12) {
        const uint8_t* row = p.planes[1] + int64_t(y) * p.pitches[1];
        uv[0] = row[2 * x];
        uv[1] = row[2 * x + 1];
    } else {
        uv[0] = p.planes[1][int64_t(y) * p.pitches[1] + x];
        uv[1] = p.planes[2][int64_t(y) * p.pitches[2] + x];
    }
}

// Both pictures' chroma into one four-channel plane: U, V of the first, then of the second.
void PackChromaPair(const SNvVideoFramePlanes& a, bool aNv12, const SNvVideoFramePlanes& b, bool bNv12,
                    int32_t cw, int32_t ch, uint8_t* out)
{
    for (int32_t y = 0; y < ch; ++y) {
        uint8_t* o = out + int64_t(y) * cw * 4;
        // Only two planar pictures take the vector route. As soon as one is NV12, the row goes
        // sample by sample through ChromaAt, which hides the difference in layout. Both routes
        // must write the same order, since one shader reads the result.
        if (!aNv12 && !bNv12) {
            const uint8_t* ua = a.planes[1] + int64_t(y) * a.pitches[1];
            const uint8_t* va = a.planes[2] + int64_t(y) * a.pitches[2];
            const uint8_t* ub = b.planes[1] + int64_t(y) * b.pitches[1];
            const uint8_t* vb = b.planes[2] + int64_t(y) * b.pitches[2];
            int32_t x = 0;
#if defined(__SSE2__)
            for (; x + 16 <= cw; x += 16) {
                auto load = [x](const uint8_t* row) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                };
                const __m128i a = load(ua), av = load(va), b = load(ub), bv = load(vb);
                // The first unpacking joins U and V of one picture into 16-bit pairs, the second
                // interleaves those pairs between the pictures. Each sample becomes Ua Va Ub Vb,
                // and the four stores hold samples 0-3, 4-7, 8-11 and 12-15.
                const __m128i aLow = _mm_unpacklo_epi8(a, av), aHigh = _mm_unpackhi_epi8(a, av);
                const __m128i bLow = _mm_unpacklo_epi8(b, bv), bHigh = _mm_unpackhi_epi8(b, bv);
                __m128i* q = reinterpret_cast<__m128i*>(o + 4 * x);
                _mm_storeu_si128(q, _mm_unpacklo_epi16(aLow, bLow));
                _mm_storeu_si128(q + 1, _mm_unpackhi_epi16(aLow, bLow));
                _mm_storeu_si128(q + 2, _mm_unpacklo_epi16(aHigh, bHigh));
                _mm_storeu_si128(q + 3, _mm_unpackhi_epi16(aHigh, bHigh));
            }
#endif
            for (; x < cw; ++x) {
                o[4 * x] = ua[x];
                o[4 * x + 1] = va[x];
                o[4 * x + 2] = ub[x];
                o[4 * x + 3] = vb[x];
            }
            continue;
        }
        for (int32_t x = 0; x < cw; ++x) {
            ChromaAt(a, aNv12, x, y, o + 4 * x);
            ChromaAt(b, bNv12, x, y, o + 4 * x + 2);
        }
    }
}

bool Covers(const CNvRectF& layer, const CNvRectF& canvas)
{
    // The canvas y axis points up, so covering means a bottom at or below the canvas's and a top
    // at or above it. Touching edges count as covered. RenderEffect skips copying the backdrop
    // when this holds.
    return layer.left <= canvas.left && layer.right >= canvas.right && layer.bottom <= canvas.bottom &&
           layer.top >= canvas.top;
}

} // namespace

bool NvGpuCompositorLayerHides(INvVideoFrame* layer, int32_t mode, float opacity,
                               const SNvFrameGeometry& output)
{
    // Normal mode over an opaque layer: its colour times 1 plus the composite so far times 1 - 1.
    const bool normal = mode < 1 || mode >= NV_GPU_COMPOSITOR_MODE_COUNT;
    // Geometry has to match as well: an opaque layer that leaves part of the output free still
    // shows what lies below it. The opacity comparison is exact, since even 0.999 lets a little of
    // the composite through.
    return layer && normal && opacity == 1.0f && layer->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool() &&
           SameGeometry(layer, output);
}

uint32_t NvGpuCompositorLowestVisibleLayer(INvVideoFrame* const* inputs, uint32_t count,
                                           INvEffectSettings* settings, const SNvFrameGeometry& output)
{
    // Walks from the top layer down to index 1 and stops at the first that hides the rest; with 3
    // inputs it tests 2, then 1. Input 0 needs no test because it is the answer when nothing hides
    // it. The condition compares before decrementing, so a count of 0 or 1 skips the loop and
    // returns 0.
    for (uint32_t i = count; i-- > 1;) {
        // The property first: settings of short arrays complain when read past their end.
        if (inputs[i] && inputs[i]->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool() &&
            NvGpuCompositorLayerHides(inputs[i], LayerMode(settings, i), LayerOpacity(settings, i), output))
            return i;
    }
    return 0;
}

bool NvGpuCompositorPassesLayerThrough(INvVideoFrame* const* inputs, uint32_t count,
                                       INvEffectSettings* settings, const SNvFrameGeometry& output,
                                       uint32_t* index)
{
    if (count == 0 || !inputs[0] || !index)
        return false;
    uint32_t shown = 0;
    if (count == 1) {
        // Input 0 is drawn without blending: its colour times its opacity (no gain).
        if (LayerOpacity(settings, 0) != 1.0f || !SameGeometry(inputs[0], output))
            return false;
    } else {
        // Passing through works only when the layer that hides everything below is also the
        // topmost one. With 3 inputs that means index 2; index 1 would still have a layer to blend
        // over it. The pixel format must equal input 0's, because the caller receives that frame
        // in place of a rendered one.
        shown = NvGpuCompositorLowestVisibleLayer(inputs, count, settings, output);
        if (shown + 1 != count || inputs[shown]->GetPixelFormat() != inputs[0]->GetPixelFormat())
            return false;
    }
    *index = shown;
    return true;
}

void CNvGpuCompositorDesc::DefineParams()
{
    // Both arrays are read by input index, so element i belongs to inputs[i]; element 0 of the
    // modes has no effect, as input 0 is drawn without blending.
    DefineIntArrayParam(NV_GPU_COMPOSITOR_PARAM_MODES);
    DefineFloatArrayParam(NV_GPU_COMPOSITOR_PARAM_OPACITIES);
}

CNvGpuCompositor::~CNvGpuCompositor()
{
    DoCleanupRenderer();
}

const SNvCompositorModeProgram* CNvGpuCompositor::ModeDescription(int32_t mode, bool halfFloat)
{
    if (mode < 0 || mode >= NV_GPU_COMPOSITOR_MODE_COUNT)
        return nullptr;
    // The same mode may be a fixed form for 8-bit output and a program for half floats, so the
    // format is part of the key: mode 3 is stored under 6 for 8 bits and under 7 for half floats.
    // DoCleanupRenderer empties the cache, so a returned pointer must not be kept beyond that.
    const int32_t key = mode * 2 + (halfFloat ? 1 : 0);
    auto found = m_modes.find(key);
    if (found != m_modes.end())
        return &found->second;
    SNvCompositorModeProgram d;
    // On half-float output the fixed forms of multiply, screen and exclusion would mix colours above
    // 1 wrongly, so those modes use their programs there.
    const bool fixed =
        mode == 0 || mode == 2 || mode == 4 || (!halfFloat && (mode == 1 || mode == 3 || mode == 5));
    if (fixed) {
        d.vertexShader = "DrawTexture2DCommon";
        d.fragmentShader = "DrawTexture2DCommon";
        d.blend.enabled = true;
        // The default is "over" for colour already multiplied by its alpha: s + D (1 - a). The
        // switch changes only colour factors and the colour operation, and mode 0 keeps these
        // values unchanged.
        d.blend.srcColor = kOne;
        d.blend.dstColor = kOneMinusSrcAlpha;
        d.blend.colorOp = kAdd;
        d.blend.srcAlpha = kOne;
        d.blend.dstAlpha = kOneMinusSrcAlpha;
        d.blend.alphaOp = kAdd; // every fixed form keeps a + D.a (1 - a) as alpha
        switch (mode) {
        case 1:
            // Gives s * D + D (1 - a). With an opaque s = 0.5 over D = 0.6 the result is 0.3;
            // where a is 0 the backdrop stays as it was.
            d.blend.srcColor = kDstColor;
            break;
        case 2:
            // D - s; alpha stays the "over" alpha: a reverse-subtracted alpha would go negative.
            d.blend.dstColor = kOne;
            d.blend.colorOp = kReverseSubtract;
            break;
        case 3:
            // Gives s + D (1 - s): 0.5 over 0.6 becomes 0.8. With inputs within 0 to 1 the result
            // stays there too, which no longer holds for the brighter colours of half-float
            // output.
            d.blend.dstColor = kOneMinusSrcColor;
            break;
        case 4:
            d.blend.dstColor = kOne;
            break;
        case 5:
            // Gives s (1 - D) + D (1 - s): 0.5 over 0.6 becomes 0.2 + 0.3 = 0.5. Both factors
            // depend on the other side, so both have to change together.
            d.blend.srcColor = kOneMinusDstColor;
            d.blend.dstColor = kOneMinusSrcColor;
            break;
        default:
            break;
        }
    } else {
        d.vertexShader = "GpuCompositor";
        d.fragmentShader = CNvByteArray("GpuCompositor") + kProgramNames[mode];
        // RenderEffect counts layers with this flag to decide which texture the composite starts
        // in, and BlendProgram uses it to choose the vertex layout with a third attribute for
        // backdrop coordinates.
        d.readsBackdrop = true;
    }
    return &m_modes.emplace(key, d).first->second;
}

NvResult CNvGpuCompositor::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!pipelines) {
        NvError() << "Common pipelines are not available! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    SZebSamplerDesc nearest;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_layerNearest = context->GetCachedSampler(0, nearest);
    m_backdropLinear = context->GetCachedSampler(1, linear);
    m_backdropUniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kBackdropUniformBytes);
    const SNvDrawTexture2DPipeline& common = pipelines->GetDrawTexture2DWithRGBGain(0);
    // The uniform buffer and quad belong to the shared pipeline, so a reference is taken on each;
    // DoCleanupRenderer releases them like the objects created here. They serve every fixed-form
    // layer, for half-float output too, since only the pipeline differs by format.
    m_uniforms = common.uniforms;
    m_quad = common.vertices;
    if (m_uniforms)
        m_uniforms->AddRef();
    if (m_quad)
        m_quad->AddRef();
    m_backdropQuad =
        context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kBackdropQuadBytes);
    // One check covers all objects created or borrowed above. Cleaning up on failure drops the
    // references of those that did succeed, so a failed start leaves none of them held.
    if (!m_layerNearest || !m_backdropLinear || !m_backdropUniforms || !m_uniforms || !m_quad ||
        !m_backdropQuad) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvGpuCompositor::PreparePrograms()
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    // Asks for the shared 8-bit pipeline and ignores the result. The blend and YUV programs are
    // not prepared here; they load when a render first uses them.
    if (CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr)
        pipelines->GetDrawTexture2DWithRGBGain(0);
}

void CNvGpuCompositor::OnTrimCachedResources()
{
    // Everything dropped here is rebuilt on demand by EnsureIntermediate, PreparePlaneSet and
    // UploadPackedPair, so trimming between renders costs time but no state. The index goes to -1,
    // which matches neither format index. Swapping with an empty vector gives the memory back,
    // whereas clear() would keep the capacity.
    NvReleaseRef(m_intermediate);
    m_intermediateIndex = -1;
    m_planeSets.Release();
    std::vector<uint8_t>().swap(m_packScratch);
}

CZebTexture* const* CNvGpuCompositor::PreparePlaneSet(int32_t kind, int32_t w, int32_t h)
{
    // Luma, then chroma: one two-channel plane (NV12), two one-channel planes (planar), or for a
    // packed pair both lumas in two channels and both chromas in four.
    const int32_t one = kind == 2 ? ZEB_FORMAT_R16 : ZEB_FORMAT_R8;
    const int32_t lumaFormat = kind == 3 ? ZEB_FORMAT_RG8 : one;
    const int32_t chromaFormat = kind == 3 ? ZEB_FORMAT_RGBA8 : kind == 1 ? ZEB_FORMAT_RG8 : one;
    return m_planeSets.Prepare(lumaFormat, chromaFormat, kind == 1 || kind == 3 ? 1 : 2, w, h);
}

void CNvGpuCompositor::DoCleanupRenderer()
{
    // Runs from the destructor and after a failed InitRenderer, so it has to cope with members
    // that were never created. Trimming comes first and takes care of the intermediate texture and
    // the plane sets, which are therefore not listed again below.
    OnTrimCachedResources();
    for (auto& set : m_blendPrograms)
        for (auto& p : set)
            NvReleaseRef(p);
    for (auto& entry : m_yuvPrograms)
        NvReleaseRef(entry.second);
    m_yuvPrograms.clear();
    for (auto& b : m_yuvUniforms)
        NvReleaseRef(b);
    for (auto& b : m_yuvQuads)
        NvReleaseRef(b);
    m_modes.clear();
    NvReleaseRef(m_layerNearest);
    NvReleaseRef(m_layerLinear);
    NvReleaseRef(m_backdropLinear);
    NvReleaseRef(m_backdropUniforms);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_quad);
    NvReleaseRef(m_backdropQuad);
}

CZebGraphicsPipelineState* CNvGpuCompositor::BlendProgram(int32_t formatIndex, int32_t mode)
{
    // The reference points into the cache, so assigning p further down stores the new program. The
    // array is indexed before anything checks the mode, so callers must pass one in range;
    // RenderEffect turns unknown modes into 0 beforehand. A failure leaves the slot empty, and the
    // next call tries again.
    CZebGraphicsPipelineState*& p = m_blendPrograms[formatIndex][mode];
    if (p)
        return p;
    CZebContext* context = CZebContext::GetCurrent();
    const SNvCompositorModeProgram* d = ModeDescription(mode, formatIndex == 1);
    if (!context || !d)
        return nullptr;
    SZebRenderTargetFormat format;
    format.InitSingle(formatIndex == 1 ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8, -1, -1, 0);
    SZebGraphicsPipelineDesc desc;
    desc.Init(format);
    const bool loaded = desc.LoadVertexAndFragment(
        QStringLiteral(":/shaders/") + QString::fromLatin1(d->vertexShader) + ".vert.kvc",
        QStringLiteral(":/shaders/") + QString::fromLatin1(d->fragmentShader) + ".frag.kvc");
    if (!loaded) {
        NvError() << "Failed to load the shaders of blend mode " << mode << "! video effect=" << EffectName();
        return nullptr;
    }
    if (d->blend.enabled)
        desc.SetBlendState(0, d->blend);
    // Fixed forms use position and layer coordinates, 16 bytes per vertex; programs that read the
    // backdrop add its coordinates, 24 bytes. These strides must match the 16-float and 24-float
    // quads that RenderEffect writes.
    const int32_t attributeCount = d->readsBackdrop ? 3 : 2;
    SZebVertexLayout layout;
    const SZebVertexBufferLayout buffer{attributeCount * 8, 0, 1};
    const SZebVertexAttribute attributes[3] = {{1, 0, 0, 0, -1}, {1, 8, 0, 1, -1}, {1, 16, 0, 2, -1}};
    layout.SetBuffers(&buffer, &buffer + 1);
    layout.SetAttributes(attributes, attributes + attributeCount);
    desc.SetVertexLayout(layout);
    p = context->CreateGraphicsPipelineState(desc);
    if (p && !p->IsValid())
        NvReleaseRef(p);
    return p;
}

bool CNvGpuCompositor::EnsureIntermediate(int32_t width, int32_t height, int32_t formatIndex)
{
    // The texture is reused as long as size and format stay the same. Its contents are not
    // cleared: they may come from an earlier render, so a pass must initialise the target before
    // relying on it, which the lowest layer's load action or CopyComposite does.
    if (m_intermediate && m_intermediateIndex == formatIndex && m_intermediate->Size().width == width &&
        m_intermediate->Size().height == height)
        return true;
    NvReleaseRef(m_intermediate);
    m_intermediateIndex = -1;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    m_intermediate = context->CreateTexture(formatIndex == 1 ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8,
                                            SZebSize{width, height}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET);
    if (!m_intermediate)
        return false;
    m_intermediateIndex = formatIndex;
    return true;
}

CZebGraphicsPipelineState* CNvGpuCompositor::YuvProgram(int32_t kind, int32_t mode, bool pair)
{
    // A mode of -1 means no blending and must not collide with mode 0, hence the + 1. A single
    // NV12 layer in mode 0 gets 64 + 0 + 1 = 65, without blending 64, and the unblended pair of
    // kind 3 gets 4096 + 192 = 4288. Modes have to stay below 63 for the kinds not to overlap.
    const int32_t key = (pair ? 4096 : 0) + kind * 64 + mode + 1;
    auto found = m_yuvPrograms.find(key);
    if (found != m_yuvPrograms.end())
        return found->second;
    CZebContext* context = CZebContext::GetCurrent();
    const SNvCompositorModeProgram* d = mode >= 0 ? ModeDescription(mode, false) : nullptr;
    // Kind 3 holds two pictures in each texture, so it makes sense only for a pair. Modes that
    // read the backdrop are refused because these programs have no backdrop input; RenderEffect
    // sends such layers through their texture.
    if (!context || kind < 0 || kind > 3 || (kind == 3 && !pair) || (mode >= 0 && (!d || d->readsBackdrop)))
        return nullptr;
    static const char* const kKinds[4] = {"Yuv420P", "NV12", "Yuv420P10", "Packed8"};
    SZebRenderTargetFormat format;
    format.InitSingle(ZEB_FORMAT_RGBA8, -1, -1, 0);
    SZebGraphicsPipelineDesc desc;
    desc.Init(format);
    const bool loaded = desc.LoadVertexAndFragment(
        pair ? QStringLiteral(":/shaders/CompositeYuvLayerPair.vert.kvc")
             : QStringLiteral(":/shaders/CompositeYuvLayer.vert.kvc"),
        QStringLiteral(":/shaders/CompositeLayer") + (pair ? QStringLiteral("Pair") : QString()) +
            QString::fromLatin1(kKinds[kind]) + ".frag.kvc");
    CZebGraphicsPipelineState* p = nullptr;
    if (loaded) {
        if (d)
            desc.SetBlendState(0, d->blend);
        SZebVertexLayout layout;
        const SZebVertexBufferLayout buffer{24, 0, 1};
        const SZebVertexAttribute attributes[3] = {{1, 0, 0, 0, -1}, {1, 8, 0, 1, -1}, {1, 16, 0, 2, -1}};
        layout.SetBuffers(&buffer, &buffer + 1);
        layout.SetAttributes(attributes, attributes + 3);
        desc.SetVertexLayout(layout);
        p = context->CreateGraphicsPipelineState(desc);
        if (p && !p->IsValid())
            NvReleaseRef(p);
    }
    if (!p)
        NvError() << "Failed to prepare the YUV layer program " << kind << "! video effect=" << EffectName();
    // A failed program is stored as null too, so later calls return at once without loading again
    // or logging the error for every frame, and the layer is drawn through its texture.
    // DoCleanupRenderer clears the entry, after which it may be tried again.
    m_yuvPrograms.emplace(key, p);
    return p;
}

bool CNvGpuCompositor::UploadYuvPlanes(INvVideoFrame* host, int32_t kind, CZebTexture* planes[3])
{
    CZebContext* context = CZebContext::GetCurrent();
    SNvImagePosition position{};
    host->GetImagePosition(&position);
    SNvVideoFramePlanes source{};
    if (!context || NV_FAILED(host->GetPlanes(&source)) || !source.planes[0] || !source.planes[1] ||
        (kind != 1 && !source.planes[2]))
        return false;
    const int32_t w = position.width, h = position.height;
    // Chroma sizes round up, so an odd last column or row keeps its own sample: a width of 5 has 3
    // chroma samples. HalfExtent relies on textures of this size.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    CZebTexture* const* set = PreparePlaneSet(kind, w, h);
    if (!set)
        return false;
    for (int k = 0; k < (kind == 1 ? 2 : 3); ++k) {
        const bool chroma = k > 0;
        if (!context->UploadTextureImage(set[k], source.planes[k], source.pitches[k], 0, 0,
                                         chroma ? cw : w, chroma ? ch : h, 0, 0))
            return false;
        planes[k] = set[k];
    }
    // Moves on only after every plane is uploaded. An unpacked pair comes through here twice
    // before its single draw, so the second call must not receive the set in which the first
    // picture is waiting.
    m_planeSets.Advance();
    return true;
}

bool CNvGpuCompositor::UploadPackedPair(INvVideoFrame* const* hosts, CZebTexture* planes[2])
{
    CZebContext* context = CZebContext::GetCurrent();
    SNvImagePosition position{};
    hosts[0]->GetImagePosition(&position);
    SNvVideoFramePlanes source[2]{};
    bool nv12[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        SNvImagePosition own{};
        hosts[i]->GetImagePosition(&own);
        nv12[i] = YuvKindOf(hosts[i]->GetPixelFormat()) == 1;
        // One set of textures holds both pictures, so their sizes must be equal; the formats may
        // differ, since packing brings planar and NV12 chroma into the same order. Any mismatch
        // returns false before something is uploaded.
        if (own.width != position.width || own.height != position.height ||
            NV_FAILED(hosts[i]->GetPlanes(&source[i])) || !source[i].planes[0] || !source[i].planes[1] ||
            (!nv12[i] && !source[i].planes[2]))
            return false;
    }
    const int32_t w = position.width, h = position.height;
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    CZebTexture* const* set = PreparePlaneSet(3, w, h);
    if (!set)
        return false;
    // Luma comes first and chroma follows in the same scratch buffer. For 1920 x 1080 that is
    // 4,147,200 bytes plus 960 * 540 * 4 = 2,073,600. The buffer only grows between trims, so
    // pictures of changing size do not reallocate it each time.
    const size_t lumaBytes = size_t(w) * size_t(h) * 2, chromaBytes = size_t(cw) * size_t(ch) * 4;
    if (m_packScratch.size() < lumaBytes + chromaBytes)
        m_packScratch.resize(lumaBytes + chromaBytes);
    uint8_t* luma = m_packScratch.data();
    uint8_t* chroma = luma + lumaBytes;
    PackLumaPair(source[0], source[1], w, h, luma);
    PackChromaPair(source[0], nv12[0], source[1], nv12[1], cw, ch, chroma);
    if (!context->UploadTextureImage(set[0], luma, w * 2, 0, 0, w, h, 0, 0) ||
        !context->UploadTextureImage(set[1], chroma, cw * 4, 0, 0, cw, ch, 0, 0))
        return false;
    planes[0] = set[0];
    planes[1] = set[1];
    m_planeSets.Advance();
    return true;
}

bool CNvGpuCompositor::DrawYuvLayers(INvVideoFrame* const* hosts, const float* opacities, int32_t layerCount,
                                     const CNvRectF& rect, const float mvp[16], int32_t mode,
                                     CZebTexture* target, int32_t loadAction)
{
    // Draws one or two host pictures with a single pass that converts YUV to RGB on the way. All
    // uploads and buffer writes come before the pass is encoded, so false means nothing has
    // reached the target and the caller can still draw the layers another way.
    CZebContext* context = CZebContext::GetCurrent();
    int32_t kind = YuvKindOf(hosts[0]->GetPixelFormat());
    // A pair of 8-bit pictures goes up packed (both lumas in one texture, both chromas in another):
    // two samples per pixel instead of six.
    const bool packed =
        layerCount == 2 && (kind == 0 || kind == 1) &&
        (YuvKindOf(hosts[1]->GetPixelFormat()) == 0 || YuvKindOf(hosts[1]->GetPixelFormat()) == 1);
    // A pair that cannot be packed must at least share one plane layout, because a single program
    // reads both pictures. Two 10-bit pictures pass; a 10-bit one beside an 8-bit one is declined.
    for (int32_t i = 1; i < layerCount && !packed; ++i)
        if (YuvKindOf(hosts[i]->GetPixelFormat()) != kind)
            return false;
    const int32_t programKind = packed ? 3 : kind;
    CZebGraphicsPipelineState* program = kind >= 0 ? YuvProgram(programKind, mode, layerCount == 2) : nullptr;
    if (!context || !program)
        return false;
    SNvImagePosition position{};
    hosts[0]->GetImagePosition(&position);
    const int32_t planeCount = kind == 1 ? 2 : 3;
    SYuvUniforms uniforms{};
    std::memcpy(uniforms.mvp, mvp, sizeof(uniforms.mvp));
    // Seven entries are the most one pass needs: the uniform buffer plus three planes for each of
    // two planar pictures. A packed pair needs three.
    SZebResourceBinding entries[7];
    int32_t entryCount = 0;
    const int32_t slot = m_nextPass;
    if (!m_yuvUniforms[slot])
        m_yuvUniforms[slot] =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kYuvUniformBytes);
    if (!m_yuvQuads[slot])
        m_yuvQuads[slot] =
            context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kYuvQuadBytes);
    if (!m_yuvUniforms[slot] || !m_yuvQuads[slot])
        return false;
    entries[entryCount++] = SZebResourceBinding::InitBuffer(0, 3, m_yuvUniforms[slot]);
    if (packed) {
        CZebTexture* planes[2] = {nullptr, nullptr};
        if (!UploadPackedPair(hosts, planes))
            return false;
        entries[entryCount++] = SZebResourceBinding::InitTexture(1, 2, planes[0], m_layerNearest);
        entries[entryCount++] = SZebResourceBinding::InitTexture(2, 2, planes[1], m_layerNearest);
    }
    // A packed pair has its textures bound already, so the loop only fills its colour parameters.
    // Otherwise picture i takes slots 1 + i * planeCount onwards: in a 10-bit pair the second
    // picture starts at slot 4.
    for (int32_t i = 0; i < layerCount; ++i) {
        CZebTexture* planes[3] = {nullptr, nullptr, nullptr};
        if (!packed && !UploadYuvPlanes(hosts[i], kind, planes))
            return false;
        for (int32_t k = 0; k < planeCount && !packed; ++k)
            entries[entryCount++] =
                SZebResourceBinding::InitTexture(1 + i * planeCount + k, 2, planes[k], m_layerNearest);
        // The copier's numbers: offsets and matrix of the picture's colour description.
        int32_t matrix = 0, full = 0;
        NvGetYuvColorSpace(hosts[i], &matrix, &full);
        const int32_t index = NvHostGpuCopierMatrixIndex(matrix, full);
        double gains[5];
        NvHostGpuCopierYuvToRgb(index, gains);
        const bool tenBit = kind == 2;
        const SNvYuvOffsets zero = NvHostGpuCopierYuvOffsets(index, tenBit);
        SYuvLayerParams& params = uniforms.layers[i];
        params.offsets[0] = float(zero.luma);
        params.offsets[1] = params.offsets[2] = float(zero.chroma);
        params.offsets[3] = opacities[i];
        // Written by column, as the shader block stores it: the first is what Y' adds to red,
        // green and blue, the second U', the third V'. Red therefore takes no U' and blue no V',
        // and the two green chroma gains are subtracted.
        const float columns[3][3] = {{float(gains[0]), float(gains[0]), float(gains[0])},
                                     {0.0f, float(-gains[2]), float(gains[4])},
                                     {float(gains[1]), float(-gains[3]), 0.0f}};
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                params.columns[c][r] = columns[c][r];
        // Ten-bit samples sit in the low bits of 16-bit texels, so the largest one reads as 1023 /
        // 65535, about 0.0156. Multiplying by 65535 / 1023, about 64.06, brings it back to 1.0;
        // 8-bit samples need no scaling.
        params.columns[0][3] = tenBit ? float(65535.0 / 1023.0) : 1.0f;
    }
    m_nextPass = (slot + 1) % kPlaneSetCount;

    // Host row 0 went up as texture row 0: the layer's top edge samples it. The planes' textures
    // have the picture's own sizes.
    const int32_t w = position.width, h = position.height;
    const float cu = HalfExtent(w, (w + 1) / 2), cv = HalfExtent(h, (h + 1) / 2);
    const float quad[24] = {
        rect.left,  rect.top, 0.0f, 0.0f, 0.0f, 0.0f, rect.left,  rect.bottom, 0.0f, 1.0f, 0.0f, cv,
        rect.right, rect.top, 1.0f, 0.0f, cu,   0.0f, rect.right, rect.bottom, 1.0f, 1.0f, cu,   cv};
    if (!NvWriteGpuBuffer(m_yuvUniforms[slot], &uniforms, kYuvUniformBytes) ||
        !NvWriteGpuBuffer(m_yuvQuads[slot], quad, sizeof(quad)))
        return false;
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program;
    pass.loadAction = loadAction;
    pass.vertices = m_yuvQuads[slot];
    pass.bindings = entries;
    pass.bindingCount = entryCount;
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return false;
    ++m_passCount;
    m_directYuvLayers += layerCount;
    return true;
}

// Copies the whole composite into the other texture, so that a backdrop-reading layer smaller than
// the canvas keeps its surroundings. It counts as a pass only once it has been encoded.
NvResult CNvGpuCompositor::CopyComposite(CZebTexture* source, CZebTexture* destination, int32_t formatIndex)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!pipelines)
        return NV_E_FAIL;
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(formatIndex == 1 ? 2 : 0);
    CZebBuffer* quad = copy.quads[CNvCommonPipelines::QuadFor(source, false, false)];
    if (!copy.pipeline || !quad || !copy.sampler)
        return NV_E_FAIL;
    const SZebResourceBinding entry = SZebResourceBinding::InitTexture(0, 3, source, copy.sampler);
    SNvGpuPassDesc pass;
    pass.target = destination;
    pass.pipeline = copy.pipeline;
    pass.vertices = quad;
    pass.bindings = &entry;
    pass.bindingCount = 1;
    const NvResult r = NvEncodeGpuPass(pass);
    if (NV_SUCCEEDED(r))
        ++m_passCount;
    return r;
}

NvResult CNvGpuCompositor::RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                        INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    CZebTexture* outputTexture = output->GetTexture();
    if (!context || !pipelines || !outputTexture || count == 0)
        return NV_E_FAIL;
    const bool halfFloat = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F;
    const int32_t formatIndex = halfFloat ? 1 : 0;
    // Blend modes scale HDR colour into 0 … 1 by a fifth; SDR colour in half floats is there already
    // (the program forms, which keep colours outside the RGB cube, with the 8-bit scaling).
    const float maxLuma = halfFloat && !IsSdrHalfFloatGpuFrame(output) ? 5.0f : 1.0f;

    // Modes, opacities and gains of every layer, and every program, before anything is drawn.
    struct SLayer
    {
        int32_t mode;
        float opacity;
        float gain;
        bool readsBackdrop;
        CZebGraphicsPipelineState* program;
    };
    // Entries below the lowest visible layer stay zeroed and are not looked at again. Resolving
    // everything up front means a program that fails to load ends the render before any pass has
    // touched the output.
    std::vector<SLayer> layers(count);
    int32_t backdropReaders = 0;
    const SNvDrawTexture2DPipeline& first = pipelines->GetDrawTexture2DWithRGBGain(halfFloat ? 2 : 0);
    // Layers under one that hides them are not drawn: the hiding layer is drawn first, as input 0
    // would be. Its normal-mode draw would have been its colour times its full opacity (the gain
    // never reaches the fixed forms) plus nothing of what lies under it: the same pixels.
    const uint32_t lowest =
        NvGpuCompositorLowestVisibleLayer(inputs, count, settings, NvFrameGeometryOf(output));
    for (uint32_t i = lowest; i < count; ++i) {
        SLayer& l = layers[i];
        l.opacity = LayerOpacity(settings, i);
        l.mode = LayerMode(settings, i);
        l.gain = 1.0f;
        l.readsBackdrop = false;
        if (i == lowest) {
            l.program = first.pipeline;
        } else {
            if (!ModeDescription(l.mode, halfFloat))
                l.mode = 0;
            l.readsBackdrop = ModeDescription(l.mode, halfFloat)->readsBackdrop;
            if (l.readsBackdrop)
                ++backdropReaders;
            // Only an 8-bit layer going into half floats is raised by the HDR gain; a half-float
            // layer keeps its values as they are. The lowest layer leaves this branch out and
            // keeps a gain of 1.
            if (settings && halfFloat && !IsHalfFloatGpuFrame(inputs[i]))
                l.gain = settings->GetHdrGain();
            l.program = BlendProgram(formatIndex, l.mode);
        }
        if (!l.program) {
            NvError() << "Failed to prepare the program of layer " << i << "! video effect=" << EffectName();
            return NV_E_FAIL;
        }
    }

    const SZebSize size = outputTexture->Size();
    // The starting texture follows from the number of readers. With one, the composite begins in
    // the intermediate and the reader draws into the output; with two it goes output,
    // intermediate, output. Without readers everything happens in the output and no second texture
    // is needed. Counting a layer that does not swap would leave the result in the wrong texture.
    if (backdropReaders > 0 && !EnsureIntermediate(size.width, size.height, formatIndex))
        return NV_E_FAIL;
    // After one swap per backdrop reader the last pass lands in the output.
    CZebTexture* current = backdropReaders % 2 == 1 ? m_intermediate : outputTexture;

    const CNvRectF canvas = NvFrameCanvasRect(output);
    const CNvMatrix4x4 projection = NvCanvasProjection(canvas);
    SLayerUniforms uniforms;
    WriteMatrix(projection, uniforms.mvp);
    uniforms.maxLuma = maxLuma;

    // Two deferred YUV pictures that both fill the output pixel for pixel, the upper one in the
    // normal mode: one draw converts and blends both.
    if (!halfFloat && count - lowest == 2 && layers[lowest + 1].mode == 0 && current == outputTexture) {
        INvVideoFrame* hosts[2] = {nullptr, nullptr};
        float opacities[2] = {0.0f, 0.0f};
        for (uint32_t k = 0; k < 2; ++k) {
            INvVideoFrame* input = inputs[lowest + k];
            CNvDeferredUploadFrame* deferred = NvPendingDeferredFrame(input);
            if (!deferred || input->GetDisplayRotation() != 0 || !SameSampling(input, output) ||
                !SameGeometry(input, output))
                break;
            hosts[k] = deferred->PendingHostFrame();
            opacities[k] = layers[lowest + k].opacity * deferred->Level();
        }
        if (hosts[0] && hosts[1] &&
            DrawYuvLayers(hosts, opacities, 2, canvas, uniforms.mvp, -1, outputTexture, ZEB_LOAD_DONT_CARE))
            return NV_NOERROR;
    }

    // While the lowest layer is a clear to one colour and every layer over it a placed picture drawn
    // within a rectangle, the composite holds that colour outside the rectangles' bounds (left, top,
    // right, bottom; none yet while right <= left), which the output then says.
    bool surround = false;
    uint8_t surroundColour[4] = {0, 0, 0, 0};
    int32_t bounds[4] = {0, 0, 0, 0};
    for (uint32_t i = lowest; i < count; ++i) {
        const SLayer& l = layers[i];
        INvVideoFrame* input = inputs[i];
        const bool surroundSoFar = surround;
        // Withdrawn for each layer and restored by just two paths: the clear of the lowest layer,
        // and a placed picture that reported its rectangle. Any other draw may touch pixels
        // outside the bounds, which would make the statement about the output wrong.
        surround = false;
        // A picture a positioner left placed but undrawn, over what is drawn already in the normal
        // mode: the positioner's own drawing of it goes straight into the composite, where its
        // blend over a transparent clear would have put it (no clear, no texture, no blend pass).
        // Into half floats only a half-float placement: an 8-bit one would have been limited to
        // 0 … 1 by its own texture.
        int32_t placed[4];
        bool placedStated = false;
        if ((!halfFloat || IsHalfFloatGpuFrame(input)) && i != lowest && l.mode == 0 &&
            current == outputTexture && input->GetDisplayRotation() == 0 &&
            output->GetDisplayRotation() == 0 && SameGeometry(input, output) &&
            NvIsPendingPlacedPicture(input) &&
            NvDrawPlacedPictureOver(input, output, l.opacity, placed, &placedStated)) {
            ++m_passCount;
            ++m_placedOverLayers;
            if (surroundSoFar && placedStated) {
                surround = true;
                // Placements arrive as left, top, width and height and are joined as edges. {10,
                // 20, 100, 50} followed by {60, 0, 100, 40} gives the bounds {10, 0, 160, 70}. A
                // placement without area drew nothing, so it leaves the bounds alone but keeps the
                // surround valid.
                if (placed[2] > 0 && placed[3] > 0) {
                    const int32_t right = placed[0] + placed[2], bottom = placed[1] + placed[3];
                    const bool none = bounds[2] <= bounds[0];
                    bounds[0] = none ? placed[0] : std::min(bounds[0], placed[0]);
                    bounds[1] = none ? placed[1] : std::min(bounds[1], placed[1]);
                    bounds[2] = none ? right : std::max(bounds[2], right);
                    bounds[3] = none ? bottom : std::max(bounds[3], bottom);
                }
            }
            continue;
        }
        // A deferred YUV picture placed pixel for pixel in a fixed mode is converted in this draw.
        if (!halfFloat && !l.readsBackdrop && input->GetDisplayRotation() == 0 &&
            SameSampling(input, output)) {
            if (CNvDeferredUploadFrame* deferred = NvPendingDeferredFrame(input)) {
                INvVideoFrame* host = deferred->PendingHostFrame();
                const float opacity = l.opacity * deferred->Level();
                // A higher layer has to keep what lies under it. The lowest layer has nothing
                // beneath: if it fills the output, old contents need not be loaded because every
                // pixel is overwritten; if not, the rest must be cleared, or an earlier picture
                // would show around it.
                const int32_t load = i != lowest                   ? ZEB_LOAD_LOAD
                                     : SameGeometry(input, output) ? ZEB_LOAD_DONT_CARE
                                                                   : ZEB_LOAD_CLEAR;
                // (A picture with a colour transform has no planes to draw from here: it is drawn.)
                if (host && DrawYuvLayers(&host, &opacity, 1, NvFrameCanvasRect(input), uniforms.mvp,
                                  i == lowest ? -1 : l.mode, current, load))
                    continue;
            }
        }
        // Reached only by layers that neither direct path has drawn. From here on each way of
        // drawing needs the texture, so a layer that has none fails the whole render.
        CZebTexture* texture = input->GetTexture();
        if (!texture)
            return NV_E_FAIL;
        // A lowest layer of one colour over the whole output, at full opacity: its draw would write
        // that colour into every pixel (the lowest layer takes no gain), which a clear does without
        // reading the layer.
        uint8_t solid[4];
        if (i == lowest && l.opacity == 1.0f && SameGeometry(input, output) &&
            NvSolidRgba8Colour(input, solid)) {
            const SZebResourceBinding entries[2] = {
                SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                SZebResourceBinding::InitTexture(1, 2, texture, m_layerNearest)};
            // With a vertex count of 0 the pass draws nothing, and its load action alone does the
            // work. The colour is given as fractions, so a byte of 51 becomes 0.2. Should encoding
            // fail, the code goes on to the ordinary draw of this layer.
            SNvGpuPassDesc clear;
            clear.target = current;
            clear.pipeline = l.program;
            clear.vertices = m_quad;
            clear.vertexCount = 0;
            clear.bindings = entries;
            clear.bindingCount = 2;
            clear.loadAction = ZEB_LOAD_CLEAR;
            for (int c = 0; c < 4; ++c)
                clear.clearColor[c] = float(solid[c]) / 255.0f;
            if (NV_SUCCEEDED(NvEncodeGpuPass(clear))) {
                ++m_passCount;
                // The statement is about the output frame, so it holds only if the clear went
                // there. When an odd number of readers follows, the clear lands in the
                // intermediate and nothing is claimed.
                surround = current == outputTexture;
                std::memcpy(surroundColour, solid, sizeof(solid));
                continue;
            }
        }
        CZebSampler* sampler = m_layerNearest;
        if (!SameSampling(input, output)) {
            // Created the first time a layer's pixel aspect or proxy scale differs from the
            // output's, then kept until DoCleanupRenderer. Layers that match stay with nearest
            // sampling, which leaves their texels unfiltered.
            if (!m_layerLinear) {
                SZebSamplerDesc linear;
                linear.minFilter = linear.magFilter = 2;
                m_layerLinear = context->GetCachedSampler(0, linear);
            }
            sampler = m_layerLinear;
        }
        const CNvRectF r = NvFrameCanvasRect(input);
        const bool upright = texture->IsBottomUp();
        // The first row of the picture is at coordinate 1 in a bottom-up texture and at 0
        // otherwise. Later code flips through these two values, so the quads themselves need no
        // second version.
        const float tTop = upright ? 1.0f : 0.0f, tBottom = 1.0f - tTop;
        uniforms.opacity = l.opacity;
        uniforms.rgbGain = l.gain;

        SNvGpuPassDesc pass;
        pass.pipeline = l.program;
        pass.loadAction = ZEB_LOAD_LOAD;
        if (!l.readsBackdrop) {
            // Over what is drawn already, a fixed form leaves the backdrop as it is under a
            // transparent black pixel: a layer that says where its content lies is drawn there only,
            // texel for texel as the whole quad would sample it.
            CNvRectF drawn = r;
            float sLeft = 0.0f, sRight = 1.0f, tUpper = tTop, tLower = tBottom;
            int32_t content[4];
            SNvImagePosition position{};
            input->GetImagePosition(&position);
            // Trimming to the content is allowed only where texels and image pixels correspond one
            // to one, so texture and image size must agree and sampling must be nearest. The
            // lowest layer is left out: its pass also gives the target its first contents, so it
            // has to be drawn even if empty.
            if (i != lowest && sampler == m_layerNearest && input->GetDisplayRotation() == 0 &&
                texture->Size().width == position.width && texture->Size().height == position.height &&
                NvFrameContentRect(input, content)) {
                if (content[2] == 0 || content[3] == 0) {
                    ++m_contentOnlyLayers;
                    continue;
                }
                // The content rectangle counts pixels from the top left, while canvas y points up,
                // so vertical offsets are subtracted. For a 100 x 50 picture with content {10, 5,
                // 40, 20}, the coordinates run from 0.1 to 0.5 both ways; in a bottom-up texture
                // the vertical ones become 0.9 and 0.5.
                const float w = float(position.width), h = float(position.height);
                const float unitX = (r.right - r.left) / w, unitY = (r.top - r.bottom) / h;
                drawn.left = r.left + unitX * float(content[0]);
                drawn.right = r.left + unitX * float(content[0] + content[2]);
                drawn.top = r.top - unitY * float(content[1]);
                drawn.bottom = r.top - unitY * float(content[1] + content[3]);
                sLeft = float(content[0]) / w;
                sRight = float(content[0] + content[2]) / w;
                const float upper = float(content[1]) / h, lower = float(content[1] + content[3]) / h;
                tUpper = upright ? 1.0f - upper : upper;
                tLower = upright ? 1.0f - lower : lower;
                ++m_contentOnlyLayers;
            }
            const float quad[16] = {
                drawn.left,  drawn.top, sLeft,  tUpper, drawn.left,  drawn.bottom, sLeft,  tLower,
                drawn.right, drawn.top, sRight, tUpper, drawn.right, drawn.bottom, sRight, tLower};
            if (!NvWriteGpuBuffer(m_uniforms, &uniforms, kUniformBytes) ||
                !NvWriteGpuBuffer(m_quad, quad, sizeof(quad)))
                return NV_E_FAIL;
            const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                                    SZebResourceBinding::InitTexture(1, 2, texture, sampler)};
            pass.target = current;
            pass.vertices = m_quad;
            pass.bindings = entries;
            pass.bindingCount = 2;
            if (i == lowest)
                pass.loadAction = SameGeometry(input, output) ? ZEB_LOAD_DONT_CARE : ZEB_LOAD_CLEAR;
            if (NV_FAILED(NvEncodeGpuPass(pass))) {
                NvError() << "No command buffer for layer " << i << "! video effect=" << EffectName();
                return NV_E_FAIL;
            }
            ++m_passCount;
            continue;
        }

        // A pass cannot sample the texture it is rendering into, so the composite is read from one
        // texture while the blended result is written to the other.
        CZebTexture* backdrop = current;
        CZebTexture* destination = current == outputTexture ? m_intermediate : outputTexture;
        // The destination last held the composite two passes ago (or nothing): where the layer does
        // not reach, it must show the composite so far.
        if (!Covers(r, canvas) && NV_FAILED(CopyComposite(backdrop, destination, formatIndex))) {
            NvError() << "No command buffer for layer " << i << "! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        // Backdrop coordinates of the layer's corners: where they fall in the output canvas.
        const float w = canvas.right - canvas.left, h = canvas.top - canvas.bottom;
        // Places the layer's corners on the composite as fractions of the canvas. On a canvas from
        // -960 to 960 and -540 to 540, a layer from x = 0 to 480 with its top at 270 gets sL =
        // 0.5, sR = 0.75 and bTop = 0.75, which turns into 0.25 when the backdrop is stored top
        // row first. Layers reaching past the canvas get values outside 0 to 1, but those parts
        // are clipped.
        const float sL = (r.left - canvas.left) / w, sR = (r.right - canvas.left) / w;
        float bTop = (r.top - canvas.bottom) / h, bBottom = (r.bottom - canvas.bottom) / h;
        if (!backdrop->IsBottomUp()) {
            bTop = 1.0f - bTop;
            bBottom = 1.0f - bBottom;
        }
        // Each vertex holds position, layer coordinates and backdrop coordinates, in the order of
        // the three attributes BlendProgram declares. Corners go left top, left bottom, right top,
        // right bottom.
        const float quad[24] = {r.left, r.top,   0.0f,    tTop,     sL,      bTop,    r.left, r.bottom,
                                0.0f,   tBottom, sL,      bBottom,  r.right, r.top,   1.0f,   tTop,
                                sR,     bTop,    r.right, r.bottom, 1.0f,    tBottom, sR,     bBottom};
        if (!NvWriteGpuBuffer(m_backdropUniforms, &uniforms, kBackdropUniformBytes) ||
            !NvWriteGpuBuffer(m_backdropQuad, quad, sizeof(quad)))
            return NV_E_FAIL;
        const SZebResourceBinding entries[3] = {
            SZebResourceBinding::InitBuffer(0, 3, m_backdropUniforms),
            SZebResourceBinding::InitTexture(1, 2, texture, sampler),
            SZebResourceBinding::InitTexture(2, 2, backdrop, m_backdropLinear)};
        pass.target = destination;
        pass.vertices = m_backdropQuad;
        pass.bindings = entries;
        pass.bindingCount = 3;
        if (NV_FAILED(NvEncodeGpuPass(pass))) {
            NvError() << "No command buffer for layer " << i << "! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        ++m_passCount;
        // Swapped only after the pass was encoded. Following layers draw onto this texture, and
        // the swaps counted beforehand make the last one end in the output.
        current = destination;
    }
    SNvImagePosition position{};
    output->GetImagePosition(&position);
    if (surround && current == outputTexture && size.width == position.width &&
        size.height == position.height) {
        // Without any placed area the rectangle is all zeros, meaning the colour fills the entire
        // output. Otherwise the edges turn back into left, top, width and height: {10, 0, 160, 70}
        // is passed on as {10, 0, 150, 70}. The size check before this makes sure that bounds in
        // image pixels are also texture pixels.
        const bool none = bounds[2] <= bounds[0];
        const int32_t rect[4] = {none ? 0 : bounds[0], none ? 0 : bounds[1], none ? 0 : bounds[2] - bounds[0],
                                 none ? 0 : bounds[3] - bounds[1]};
        NvSetFrameSurround(output, rect, surroundColour);
        ++m_surroundsStated;
    }
    return NV_NOERROR;
}

NvResult NvCreateGpuCompositorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvGpuCompositorDesc>(name, descriptor);
}

NvResult NvCreateGpuCompositor(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvGpuCompositor, CNvGpuCompositorDesc>(name, manager, managerFlag,
                                                                              effect);
}
