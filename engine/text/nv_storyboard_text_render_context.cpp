/*
 * Paints caption glyphs on the GPU by combining glyph masks with a colour, gradient or image fill,
 * giving layer textures and shadow textures. Control runs from RenderGlyphLayer through
 * DrawGlyphFill or DrawGlyphFillOp to a method per fill kind, which packs a uniform block and ends
 * in Draw, where one quad pass is encoded; RenderGlyphShadow reaches Draw through DrawShadowLayer.
 * The draws share one pair of uniform buffers and one vertex buffer, rewritten as they go, so the
 * object must be used on the render context that was current at construction. Image and mask fills
 * look their textures up in a cache that PreloadLayerImages fills.
 */
#include "engine/text/nv_storyboard_text_render_context.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gaussian_blur.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/effects/nv_zeb_texture_video_frame_wrapper.h"
#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_glyph_cache.h"
#include "engine/text/nv_glyph_mask_generator.h"

#include <QMatrix4x4>

#include <algorithm>
#include <cmath>

namespace {

// One 4x4 float matrix, 16 x 4 bytes.
constexpr int32_t kVertexUniformBytes = 64;
// Sized for the largest fragment blocks, which are five floats plus an int in DrawGradientGlyphOp
// and four floats plus two ints in DrawColorMaskGlyphOp. A bigger block needs this raised too.
constexpr int32_t kFragmentUniformBytes = 24;
// Four vertices with a position and up to three texture coordinate pairs: 4 x 8 floats x 4 bytes.
// It matches the 32-float array in Draw.
constexpr int32_t kVertexBytes = 128;

struct SProgramSpec
{
    const char* vertex;
    const char* fragment;
    // One position plus one attribute per texture coordinate pair, so it must equal 1 + the
    // coordCount that the drawing method hands to Draw.
    int attributes;
    // When false the quad overwrites the target, transparent pixels included; when true it is
    // composited over what is already there.
    bool blend;
};

// The draw methods address this table by literal slot number, so the order is fixed. Each fill
// kind takes three rows: overwrite, blend, and the two-mask op form. Colour starts at 0, gradient
// at 3, image at 6 and colour mask at 9; the shadow pair sits at 12 and 13.
const SProgramSpec kPrograms[kNvTextProgramCount] = {
    {"TextGlyphCommon", "TextColorGlyph", 2, false},
    {"TextGlyphCommon", "TextColorGlyph", 2, true},
    {"TextGlyphOpCommon", "TextColorGlyphOp", 3, false},
    {"TextGlyphCommon", "TextGradientGlyph", 2, false},
    {"TextGlyphCommon", "TextGradientGlyph", 2, true},
    {"TextGlyphOpCommon", "TextGradientGlyphOp", 3, false},
    {"TextGlyphWithImage", "TextImageGlyph", 3, false},
    {"TextGlyphWithImage", "TextImageGlyph", 3, true},
    {"TextGlyphOpWithImage", "TextImageGlyphOp", 4, false},
    {"TextGlyphWithImage", "TextColorMaskGlyph", 3, false},
    {"TextGlyphWithImage", "TextColorMaskGlyph", 3, true},
    {"TextGlyphOpWithImage", "TextColorMaskGlyphOp", 4, false},
    {"TextGlyphCommon", "TextShadow", 2, false},
    {"TextGlyphCommon", "TextShadow", 2, true},
};

// The blend state expects colour already multiplied by alpha, so fill and clear colours pass
// through here first. For example {1, 0.5, 0, 0.5} becomes {0.5, 0.25, 0, 0.5}.
void Premultiplied(const float c[4], float out[4])
{
    out[0] = c[0] * c[3];
    out[1] = c[1] * c[3];
    out[2] = c[2] * c[3];
    out[3] = c[3];
}

// A point in the texture coordinates of a mask placed at rect (mirrored for a bottom-up mask).
CNvPointF ToMaskCoords(const CNvPointF& p, const SNvTextRectF& rect, bool bottomUp)
{
    // The result is not clamped: a point outside the rectangle lands outside 0..1 and the sampler
    // decides what is read there. An empty rectangle gives 0 instead of dividing by zero. With
    // rect {10, 20, 40, 20}, the point (30, 25) gives u = 0.5 and v = 0.25, or v = 0.75 when the
    // mask is bottom-up.
    const float u = rect.w != 0.f ? (p.x - rect.x) / rect.w : 0.f;
    float v = rect.h != 0.f ? (p.y - rect.y) / rect.h : 0.f;
    if (bottomUp)
        v = 1.f - v;
    return {u, v};
}

// Moves all four edges out by the same amount, so the size grows by twice that: {10, 10, 20, 8}
// grown by 3 is {7, 7, 26, 14}.
SNvTextRectF Grown(const SNvTextRectF& r, float by)
{
    return SNvTextRectF{r.x - by, r.y - by, r.w + 2.f * by, r.h + 2.f * by};
}

} // namespace

// Finds where a line through the centre of the rectangle at the given angle meets its edges. Y
// grows downwards and angles turn counter-clockwise on screen: 0 runs left to right, 90 bottom to
// top, 180 right to left and 270 top to bottom. Either output pointer may be null.
void NvComputeGradientLine(const SNvTextRectF& r, float angle, CNvPointF* start, CNvPointF* end)
{
    // fmod keeps the sign of its argument, so -90 stays -90 here and needs the turn added below to
    // become 270.
    float a = std::fmod(angle, 360.f);
    if (a < 0.f)
        a += 360.f;
    // An infinite or NaN angle comes out of fmod as NaN and passes the comparison above unchanged,
    // so it is caught here and treated as 0.
    if (!std::isfinite(a))
        a = 0.f;
    // The line is solved for a half turn only; angles above 180 use the opposite direction and
    // have their ends swapped afterwards.
    const float c = a > 180.f ? a - 180.f : a;
    // Angle of the rectangle's diagonal in degrees, which decides the pair of edges the line hits.
    // A 200 x 100 rectangle gives about 26.6.
    const float d = std::atan(r.h / r.w) * 57.29578f;
    float e, f;
    // Steeper than the diagonal, the line meets the top and bottom edges. In a 200 x 100 rectangle
    // at the origin, 45 degrees gives e = 50 and f = -50, so it runs from (50, 100) to (150, 0).
    // The strict comparisons keep 0 and 180 out of this branch, where the tangent would be a zero
    // divisor.
    if (d < c && c < 180.f - d) {
        e = (r.h / 2.f) / std::tan(c * 0.017453292f);
        f = -r.h / 2.f;
    } else if (c <= d) {
        // Flatter than the diagonal and heading right, the line meets the left and right edges, so
        // the half width is fixed and the height follows from the tangent.
        e = r.w / 2.f;
        f = -(r.w / 2.f) * std::tan(c * 0.017453292f);
    } else {
        // Flat again but heading left. The tangent is negative near 180, so f still points up: in
        // the 200 x 100 rectangle 160 degrees gives e = -100 and f of about -36.4, running from
        // (200, 86.4) to (0, 13.6).
        e = -r.w / 2.f;
        f = (r.w / 2.f) * std::tan(c * 0.017453292f);
    }
    const CNvPointF centre{r.x + r.w / 2.f, r.y + r.h / 2.f};
    CNvPointF s{centre.x - e, centre.y - f}, t{centre.x + e, centre.y + f};
    // 270 was solved as 90, bottom to top; the swap turns it into top to bottom.
    if (a > 180.f)
        std::swap(s, t);
    if (start)
        *start = s;
    if (end)
        *end = t;
}

// The cell takes its width from the glyph box but its height from the font, so glyphs on one line
// get gradients of the same vertical extent whatever their own ink height. Without a font the cell
// collapses to zero height at the baseline, before padding.
SNvTextRectF NvComputeGlyphCellRect(CNvFont* font, const SNvTextGlyphInfo& glyph, float padding)
{
    const float ascent = font ? font->GetAscent() : 0.f;
    const float height = font ? font->GetHeight() : 0.f;
    SNvTextRectF r{glyph.boxX, glyph.y - ascent, glyph.boxW, height};
    return padding > 0.f ? Grown(r, padding) : r;
}

// Places a fill image over a glyph: it starts at the padded left edge of the box, spans the full
// height and takes its width from the image's proportions. It can therefore be narrower or wider
// than the glyph, and the image sampler settles what shows past its right edge.
SNvTextRectF NvComputeFillImageRect(CZebTexture* image, CNvFont* font, const SNvTextGlyphInfo& glyph, float padding)
{
    const float ascent = font ? font->GetAscent() : 0.f;
    const float descent = font ? font->GetDescent() : 0.f;
    const float left = glyph.boxX - padding;
    // Ink may rise above the ascent or drop below the descent, so the taller of font metrics and
    // glyph box is used on both sides.
    const float top = std::min(glyph.y - ascent, glyph.boxY) - padding;
    const float bottom = std::max(glyph.y + descent, glyph.boxY + glyph.boxH) + padding;
    const float height = bottom - top;
    // A missing image or one without height counts as square. A 200 x 100 image over a height of
    // 50 gives a width of 100.
    const float aspect = image && image->Size().height > 0 ? float(image->Size().width) / float(image->Size().height) : 1.f;
    return SNvTextRectF{left, top, height * aspect, height};
}

CNvString NvJoinResourcePath(const CNvString& folder, const CNvString& name)
{
    return folder + QLatin1Char('/') + name;
}

// Blurs source into a separate destination through one of the two blur effects of the resource
// manager. The radius goes to the effect unchanged, so callers convert layout units to texels
// first. It returns false on a null argument or when the effect, its settings or the render fails,
// and the caller should then drop the destination.
bool NvBlurGlyphTexture(CZebTexture* source, CZebTexture* destination, float radius, bool useFastBlur,
                        INvVideoEffectResourceManager* manager)
{
    if (!source || !destination || !manager)
        return false;
    CNvComPtr<INvVideoEffect> blur;
    const NvResult got = useFastBlur ? manager->GetFastBlur(blur.ReleaseAndGetAddressOf())
                                     : manager->GetGaussianBlur(blur.ReleaseAndGetAddressOf());
    if (NV_FAILED(got) || !blur)
        return false;
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(blur->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return false;
    // The parameter key belongs to the chosen effect, so it has to be selected by the same flag as
    // the effect itself.
    settings->SetFloatParam(useFastBlur ? NV_FAST_BLUR_PARAM_RADIUS : NV_GAUSSIAN_BLUR_PARAM_RADIUS, radius);
    const SNvRational one{1, 1};
    // Adopt takes over the reference that comes with new, and the local pointers keep both
    // wrappers alive until Render has returned.
    auto in = CNvComPtr<INvVideoFrame>::Adopt(new CNvZebTextureVideoFrameWrapper(source, NV_PIXFMT_GPU_RGBA8, one, one, 0));
    auto out =
        CNvComPtr<INvVideoFrame>::Adopt(new CNvZebTextureVideoFrameWrapper(destination, NV_PIXFMT_GPU_RGBA8, one, one, 0));
    INvVideoFrame* inputs[1] = {in.Get()};
    return NV_SUCCEEDED(blur->Render(inputs, 1, out.Get(), settings.Get(), nullptr, 0));
}

// Needs a current render context, which it remembers for all later GPU work. Without one it logs
// and stops early, leaving the GPU members unset; Program, CreateTarget and Draw then return null
// or false. A texture limit below 8 is raised to 8.
CNvStoryboardTextRenderContext::CNvStoryboardTextRenderContext(INvVideoEffectResourceManager* resourceManager,
                                                               int32_t maxTextureSize)
    : m_resourceManager(resourceManager), m_maxTextureSize(std::max(maxTextureSize, 8)), m_context(CZebContext::GetCurrent())
{
    m_maskGenerator.reset(CreateQtGlyphMaskGenerator(m_maxTextureSize));
    m_imageCache = std::make_unique<CNvImageTextureCache>(resourceManager, 32);
    if (!m_context) {
        NvError() << "The text render context needs a current render context!";
        return;
    }
    m_vertexUniforms = m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexUniformBytes);
    m_fragmentUniforms =
        m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kFragmentUniformBytes);
    m_vertices = m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    // One clamping sampler per possible texture position of a draw, since a pass binds at most
    // three textures. Masks need clamping because quads can reach past a mask's rectangle.
    SZebSamplerDesc clamp;
    clamp.minFilter = clamp.magFilter = 2;
    for (int slot = 0; slot < 3; ++slot)
        m_clampSamplers[slot] = m_context->GetCachedSampler(slot, clamp);
    SZebSamplerDesc repeat = clamp;
    repeat.addressU = repeat.addressV = 1;
    m_repeatSampler = m_context->GetCachedSampler(0, repeat);
    m_gradientRamp = m_context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{256, 1}, 1, 0);
}

CNvStoryboardTextRenderContext::~CNvStoryboardTextRenderContext()
{
    ReleaseResources();
}

// Also run by the destructor, so an explicit call is followed by a second one; that relies on
// NvReleaseRef and the resets leaving null behind.
void CNvStoryboardTextRenderContext::ReleaseResources()
{
    for (auto& p : m_programs)
        NvReleaseRef(p);
    NvReleaseRef(m_gradientRamp);
    NvReleaseRef(m_repeatSampler);
    for (auto& s : m_clampSamplers)
        NvReleaseRef(s);
    NvReleaseRef(m_vertexUniforms);
    NvReleaseRef(m_fragmentUniforms);
    NvReleaseRef(m_vertices);
    m_imageCache.reset();
    m_maskGenerator.reset();
    m_resourceManager.Reset();
}

// Builds every program up front so that the cost does not fall on the first draw using it. A
// failure here is remembered by Program and shows up later as a failed draw.
void CNvStoryboardTextRenderContext::PrecompilePrograms()
{
    for (int slot = 0; slot < kNvTextProgramCount; ++slot)
        Program(slot);
}

// Image and mask fills draw from this cache, so PreloadLayerImages has to run again before such
// layers are rendered.
void CNvStoryboardTextRenderContext::TrimCaches()
{
    if (m_imageCache)
        m_imageCache->Clear();
}

// Builds a program on first use and keeps it for later draws. Returns null for a slot outside the
// table, without a context, or after a failed build. The pointer stays owned by this object.
CZebGraphicsPipelineState* CNvStoryboardTextRenderContext::Program(int slot)
{
    if (slot < 0 || slot >= kNvTextProgramCount || !m_context)
        return nullptr;
    // The failure flag lets a broken program return null at once instead of being rebuilt and
    // logged on each draw.
    if (m_programs[slot] || m_programFailed[slot])
        return m_programs[slot];
    const SProgramSpec& spec = kPrograms[slot];
    SZebBlendState blend;
    blend.enabled = true; // premultiplied source-over for colour and alpha
    m_programs[slot] = NvCreateQuadProgram(m_context, false, QStringLiteral(":/shaders/%1.vert.kvc").arg(spec.vertex),
                                           QStringLiteral(":/shaders/%1.frag.kvc").arg(spec.fragment), spec.attributes,
                                           "Failed to build a glyph program!", QByteArray(spec.fragment),
                                           spec.blend ? &blend : nullptr);
    // A program that cannot be built now will not build later: it is reported once.
    if (!m_programs[slot])
        m_programFailed[slot] = true;
    return m_programs[slot];
}

// Returns a new single-level render target whose reference belongs to the caller, who adopts it,
// or null for an empty size or a failed creation. The contents are undefined until a draw clears
// them.
CZebTexture* CNvStoryboardTextRenderContext::CreateTarget(int32_t width, int32_t height)
{
    if (!m_context || width < 1 || height < 1)
        return nullptr;
    CZebTexture* texture =
        m_context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{width, height}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET);
    // Returning the variable after this relies on the release also setting it to null.
    if (texture && !texture->IsValid())
        NvReleaseRef(texture);
    return texture;
}

// Maps the rectangle onto the whole target. For {10, 20, 100, 50}, x 10..110 becomes -1..1 and y
// 20..70 becomes 1..-1, before the context's clip space correction is applied.
bool CNvStoryboardTextRenderContext::SetGlyphProjection(const SNvTextRectF& r)
{
    if (!m_context || !m_vertexUniforms)
        return false;
    QMatrix4x4 ortho;
    // The bottom argument is the larger y, because layout coordinates grow downwards.
    ortho.ortho(r.x, r.x + r.w, r.y + r.h, r.y, -1.f, 1.f);
    const QMatrix4x4 mvp = m_context->GetClipSpaceCorrection() * ortho;
    return NvWriteGpuBuffer(m_vertexUniforms, mvp.constData(), kVertexUniformBytes);
}

// The same feature test fills the flag in the uniform blocks of the image and mask draws, so
// sampler and shader have to be switched together.
CZebSampler* CNvStoryboardTextRenderContext::ImageSampler(int clampSlot) const
{
    return NvContextHasFeature(m_context, 14) ? m_repeatSampler : m_clampSamplers[clampSlot];
}

// Encodes one quad. A null projection keeps the matrix from the last SetGlyphProjection. The quad
// also supplies the positions from which each texture's coordinates are computed, so textures with
// different rectangles stay aligned. clearColor, when given, takes precedence over the clear flag.
// At most three coordinate pairs and three textures fit. Returns false if anything is missing or a
// buffer write or the encoding fails.
bool CNvStoryboardTextRenderContext::Draw(int slot, CZebTexture* target, const SNvTextRectF* projection,
                                          const float* clearColor, bool clear, const SNvTextRectF& quad,
                                          const SCoord* coords, int coordCount, const void* block, int32_t blockSize,
                                          const STexture* textures, int textureCount)
{
    if (!m_context || !target)
        return false;
    // The buffers and programs belong to the context captured at construction, so a draw with
    // another one current is refused.
    if (CZebContext::GetCurrent() != m_context) {
        NvError() << "The text render context was used on a thread other than its own!";
        return false;
    }
    for (int i = 0; i < textureCount; ++i)
        if (!textures[i].texture || !textures[i].sampler)
            return false;
    CZebGraphicsPipelineState* program = Program(slot);
    if (!program)
        return false;
    // A uniform block that cannot be written would leave the previous draw's colour and op in
    // place: the draw is skipped instead.
    if (projection && !SetGlyphProjection(*projection))
        return false;
    if (!NvWriteGpuBuffer(m_fragmentUniforms, block, blockSize))
        return false;
    // Floats per vertex: the position plus two per coordinate pair, so three pairs give 8 and fill
    // the 32-float array exactly.
    const int stride = 2 + 2 * coordCount;
    float vertices[32];
    // Corners go top-left, bottom-left, top-right, bottom-right, so that consecutive triples form
    // the two triangles.
    const float xs[4] = {quad.x, quad.x, quad.x + quad.w, quad.x + quad.w};
    const float ys[4] = {quad.y, quad.y + quad.h, quad.y, quad.y + quad.h};
    for (int v = 0; v < 4; ++v) {
        float* out = vertices + v * stride;
        out[0] = xs[v];
        out[1] = ys[v];
        for (int c = 0; c < coordCount; ++c) {
            const CNvPointF uv = ToMaskCoords({xs[v], ys[v]}, coords[c].rect, coords[c].bottomUp);
            out[2 + 2 * c] = uv.x;
            out[3 + 2 * c] = uv.y;
        }
    }
    if (!NvWriteGpuBuffer(m_vertices, vertices, 4 * stride * 4))
        return false;
    // Two uniform buffers and up to three textures; the bindings for textures start at 2, in the
    // order of the textures array.
    SZebResourceBinding bindings[5];
    bindings[0] = SZebResourceBinding::InitBuffer(0, 1, m_vertexUniforms);
    bindings[1] = SZebResourceBinding::InitBuffer(1, 2, m_fragmentUniforms);
    for (int i = 0; i < textureCount; ++i)
        bindings[2 + i] = SZebResourceBinding::InitTexture(2 + i, 2, textures[i].texture, textures[i].sampler);
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program;
    pass.vertices = m_vertices;
    pass.bindings = bindings;
    pass.bindingCount = 2 + textureCount;
    if (clearColor) {
        pass.loadAction = ZEB_LOAD_CLEAR;
        std::copy(clearColor, clearColor + 4, pass.clearColor);
    } else {
        pass.loadAction = clear ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
    }
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return false;
    // Counts passes that were encoded successfully; refused or failed draws leave it alone.
    ++m_drawCount;
    return true;
}

// Paints the mask in one colour. Variant 0 overwrites the target and any other value blends; this
// holds for the gradient, image and colour mask versions too. The quad is the mask's own
// rectangle, so target pixels outside it keep the clear colour or their old contents.
bool CNvStoryboardTextRenderContext::DrawColorGlyph(CZebTexture* target, const SNvTextRectF& targetRect,
                                                    const float* clearColor, int variant, CZebTexture* mask,
                                                    const SNvTextRectF& maskRect, const float color[4])
{
    if (!mask)
        return false;
    float block[4];
    Premultiplied(color, block);
    const SCoord coords[1] = {{maskRect, mask->IsBottomUp()}};
    const STexture textures[1] = {{mask, m_clampSamplers[0]}};
    return Draw(0 + (variant ? 1 : 0), target, &targetRect, clearColor, false, maskRect, coords, 1, block, 16, textures, 1);
}

bool CNvStoryboardTextRenderContext::DrawGradientGlyph(CZebTexture* target, const SNvTextRectF& targetRect,
                                                       const float* clearColor, int variant, CZebTexture* mask,
                                                       const SNvTextRectF& maskRect, const CNvPointF& start,
                                                       const CNvPointF& end)
{
    if (!mask || !m_gradientRamp)
        return false;
    // Mask coordinates are 0..1 on both axes, which would skew a gradient on a mask that is not
    // square. Scaling x by width over height restores the proportions: for a 200 x 100 mask k is
    // 2, and a line from (0, 0.5) to (1, 0.5) is packed as {0, 0.5, 2, 0, 2}, that is start,
    // direction and k.
    const float k = maskRect.h != 0.f ? maskRect.w / maskRect.h : 1.f;
    const float block[5] = {start.x * k, start.y, (end.x - start.x) * k, end.y - start.y, k};
    const SCoord coords[1] = {{maskRect, mask->IsBottomUp()}};
    const STexture textures[2] = {{mask, m_clampSamplers[0]}, {m_gradientRamp, m_clampSamplers[1]}};
    return Draw(3 + (variant ? 1 : 0), target, &targetRect, clearColor, false, maskRect, coords, 1, block, 20, textures,
                2);
}

bool CNvStoryboardTextRenderContext::DrawImageGlyph(CZebTexture* target, const SNvTextRectF& targetRect,
                                                    const float* clearColor, int variant, CZebTexture* mask,
                                                    const SNvTextRectF& maskRect, CZebTexture* image,
                                                    const SNvTextRectF& imageRect)
{
    if (!mask || !image)
        return false;
    // Must agree with the choice made by ImageSampler for the same draw.
    const int32_t block[1] = {NvContextHasFeature(m_context, 14) ? 1 : 0};
    const SCoord coords[2] = {{maskRect, mask->IsBottomUp()}, {imageRect, image->IsBottomUp()}};
    const STexture textures[2] = {{mask, m_clampSamplers[0]}, {image, ImageSampler(1)}};
    return Draw(6 + (variant ? 1 : 0), target, &targetRect, clearColor, false, maskRect, coords, 2, block, 4, textures, 2);
}

bool CNvStoryboardTextRenderContext::DrawColorMaskGlyph(CZebTexture* target, const SNvTextRectF& targetRect,
                                                        const float* clearColor, int variant, CZebTexture* mask,
                                                        const SNvTextRectF& maskRect, CZebTexture* maskImage,
                                                        const SNvTextRectF& imageRect, const float color[4])
{
    if (!mask || !maskImage)
        return false;
    // Handed to the shader as raw bytes, 20 here, so the member order and sizes have to match its
    // uniform block.
    struct
    {
        float color[4];
        int32_t npot;
    } block;
    Premultiplied(color, block.color);
    block.npot = NvContextHasFeature(m_context, 14) ? 1 : 0;
    const SCoord coords[2] = {{maskRect, mask->IsBottomUp()}, {imageRect, maskImage->IsBottomUp()}};
    const STexture textures[2] = {{mask, m_clampSamplers[0]}, {maskImage, ImageSampler(1)}};
    return Draw(9 + (variant ? 1 : 0), target, &targetRect, clearColor, false, maskRect, coords, 2, &block, 20, textures,
                2);
}

// Combines two masks in the shader according to op. The quad covers mask2Rect, so nothing is
// painted beyond the second mask, while the first is sampled with clamping wherever the quad
// leaves its rectangle. The other two-mask methods work the same way.
bool CNvStoryboardTextRenderContext::DrawColorGlyphOp(CZebTexture* target, const SNvTextRectF& targetRect, bool clear,
                                                      CZebTexture* mask1, const SNvTextRectF& mask1Rect,
                                                      CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                                                      const float color[4])
{
    if (!mask1 || !mask2)
        return false;
    struct
    {
        float color[4];
        int32_t op;
    } block;
    Premultiplied(color, block.color);
    block.op = op;
    const SCoord coords[2] = {{mask1Rect, mask1->IsBottomUp()}, {mask2Rect, mask2->IsBottomUp()}};
    const STexture textures[2] = {{mask1, m_clampSamplers[0]}, {mask2, m_clampSamplers[1]}};
    return Draw(2, target, &targetRect, nullptr, clear, mask2Rect, coords, 2, &block, 20, textures, 2);
}

bool CNvStoryboardTextRenderContext::DrawGradientGlyphOp(CZebTexture* target, const SNvTextRectF& targetRect,
                                                         bool clear, CZebTexture* mask1, const SNvTextRectF& mask1Rect,
                                                         CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                                                         const CNvPointF& start, const CNvPointF& end)
{
    if (!mask1 || !mask2 || !m_gradientRamp)
        return false;
    // Aspect and gradient ends refer to the first mask, not to the quad, so callers must convert
    // the points with mask1Rect.
    const float k = mask1Rect.h != 0.f ? mask1Rect.w / mask1Rect.h : 1.f;
    struct
    {
        float values[5];
        int32_t op;
    } block{{start.x * k, start.y, (end.x - start.x) * k, end.y - start.y, k}, op};
    const SCoord coords[2] = {{mask1Rect, mask1->IsBottomUp()}, {mask2Rect, mask2->IsBottomUp()}};
    const STexture textures[3] = {
        {mask1, m_clampSamplers[0]}, {mask2, m_clampSamplers[1]}, {m_gradientRamp, m_clampSamplers[2]}};
    return Draw(5, target, &targetRect, nullptr, clear, mask2Rect, coords, 2, &block, 24, textures, 3);
}

bool CNvStoryboardTextRenderContext::DrawImageGlyphOp(CZebTexture* target, const SNvTextRectF& targetRect, bool clear,
                                                      CZebTexture* mask1, const SNvTextRectF& mask1Rect,
                                                      CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                                                      CZebTexture* image, const SNvTextRectF& imageRect)
{
    if (!mask1 || !mask2 || !image)
        return false;
    // The flag comes before op here, and after the colour in the colour mask version; each order
    // belongs to its own shader.
    const int32_t block[2] = {NvContextHasFeature(m_context, 14) ? 1 : 0, op};
    const SCoord coords[3] = {
        {mask1Rect, mask1->IsBottomUp()}, {mask2Rect, mask2->IsBottomUp()}, {imageRect, image->IsBottomUp()}};
    const STexture textures[3] = {{mask1, m_clampSamplers[0]}, {mask2, m_clampSamplers[1]}, {image, ImageSampler(2)}};
    return Draw(8, target, &targetRect, nullptr, clear, mask2Rect, coords, 3, block, 8, textures, 3);
}

bool CNvStoryboardTextRenderContext::DrawColorMaskGlyphOp(CZebTexture* target, const SNvTextRectF& targetRect,
                                                          bool clear, CZebTexture* mask1, const SNvTextRectF& mask1Rect,
                                                          CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                                                          CZebTexture* maskImage, const SNvTextRectF& imageRect,
                                                          const float color[4])
{
    if (!mask1 || !mask2 || !maskImage)
        return false;
    struct
    {
        float color[4];
        int32_t npot;
        int32_t op;
    } block;
    Premultiplied(color, block.color);
    block.npot = NvContextHasFeature(m_context, 14) ? 1 : 0;
    block.op = op;
    const SCoord coords[3] = {
        {mask1Rect, mask1->IsBottomUp()}, {mask2Rect, mask2->IsBottomUp()}, {imageRect, maskImage->IsBottomUp()}};
    const STexture textures[3] = {
        {mask1, m_clampSamplers[0]}, {mask2, m_clampSamplers[1]}, {maskImage, ImageSampler(2)}};
    return Draw(11, target, &targetRect, nullptr, clear, mask2Rect, coords, 3, &block, 24, textures, 3);
}

// Uses the projection already in the uniform buffer, so SetGlyphProjection must have succeeded for
// this target beforehand. The first layer clears and overwrites; later ones load the target and
// blend over it.
bool CNvStoryboardTextRenderContext::DrawShadowLayer(CZebTexture* target, CZebTexture* image,
                                                     const SNvTextRectF& imageRect, float opacity, bool first)
{
    if (!image)
        return false;
    const float block[1] = {opacity};
    const SCoord coords[1] = {{imageRect, image->IsBottomUp()}};
    const STexture textures[1] = {{image, m_clampSamplers[0]}};
    return Draw(first ? 12 : 13, target, nullptr, nullptr, first, imageRect, coords, 1, block, 4, textures, 1);
}

// Picks the draw method from the layer's fill mode for a single mask. The gradient line and image
// rectangle come from the glyph, not from maskRect, so they stay put when RenderGlyphLayer passes
// a shifted mask for embossing.
bool CNvStoryboardTextRenderContext::DrawGlyphFill(CZebTexture* target, const SNvTextRectF& targetRect,
                                                   const float* clearColor, int variant, CZebTexture* mask,
                                                   const SNvTextRectF& maskRect, const SNvGlyphRenderItem& item)
{
    const SNvCaptionRenderLayer& layer = item.layer;
    CNvFont* font = item.layout ? item.layout->GetFont() : nullptr;
    const SNvTextGlyphInfo glyph = item.entry ? item.entry->glyph : SNvTextGlyphInfo();
    switch (layer.fillMode) {
    case SNvCaptionRenderLayer::FillGradient: {
        CNvPointF start, end;
        // The line is found in layout coordinates and then expressed in the mask's texture
        // coordinates, flipped like the mask so that both agree in the shader.
        NvComputeGradientLine(NvComputeGlyphCellRect(font, glyph, 0.f), layer.gradientAngle, &start, &end);
        const bool flipped = mask && mask->IsBottomUp();
        return DrawGradientGlyph(target, targetRect, clearColor, variant, mask, maskRect,
                                 ToMaskCoords(start, maskRect, flipped), ToMaskCoords(end, maskRect, flipped));
    }
    case SNvCaptionRenderLayer::FillImage:
    case SNvCaptionRenderLayer::FillMask: {
        const CNvStringList& names = layer.fillMode == SNvCaptionRenderLayer::FillImage ? layer.images : layer.masks;
        if (names.isEmpty())
            return true; // nothing to paint by design
        // Successive glyphs cycle through the names: with three names, sequence 5 takes index 2.
        // The unsigned casts keep the index within the list even for a negative sequence.
        const int index = int(uint32_t(glyph.sequence) % uint32_t(names.size()));
        CNvComPtr<CZebTexture> image;
        // The path must be joined exactly as in PreloadLayerImages, since it is the lookup key. A
        // missing texture fails the draw.
        if (!m_imageCache || !m_imageCache->Find(NvJoinResourcePath(item.resourceFolder, names[index]), &image, nullptr,
                                                 nullptr) ||
            !image)
            return false;
        const SNvTextRectF imageRect = NvComputeFillImageRect(image.Get(), font, glyph, 0.f);
        if (layer.fillMode == SNvCaptionRenderLayer::FillImage)
            return DrawImageGlyph(target, targetRect, clearColor, variant, mask, maskRect, image.Get(), imageRect);
        return DrawColorMaskGlyph(target, targetRect, clearColor, variant, mask, maskRect, image.Get(), imageRect,
                                  layer.color);
    }
    default:
        return DrawColorGlyph(target, targetRect, clearColor, variant, mask, maskRect, layer.color);
    }
}

// The two-mask counterpart of DrawGlyphFill, used where a body and a stroke mask are combined.
bool CNvStoryboardTextRenderContext::DrawGlyphFillOp(CZebTexture* target, const SNvTextRectF& targetRect, bool clear,
                                                     CZebTexture* mask1, const SNvTextRectF& mask1Rect,
                                                     CZebTexture* mask2, const SNvTextRectF& mask2Rect, int op,
                                                     const SNvGlyphRenderItem& item)
{
    const SNvCaptionRenderLayer& layer = item.layer;
    CNvFont* font = item.layout ? item.layout->GetFont() : nullptr;
    const SNvTextGlyphInfo glyph = item.entry ? item.entry->glyph : SNvTextGlyphInfo();
    // An outline extends past the glyph, so the gradient cell and the image are enlarged by its
    // width in layout units. An outline of 6 at a layout scale of 2 pads by 3; a scale of zero or
    // less gives no padding.
    const float padding = item.layoutScale > 0.f ? layer.outlineWidth / item.layoutScale : 0.f;
    switch (layer.fillMode) {
    case SNvCaptionRenderLayer::FillGradient: {
        CNvPointF start, end;
        NvComputeGradientLine(NvComputeGlyphCellRect(font, glyph, padding), layer.gradientAngle, &start, &end);
        const bool flipped = mask1 && mask1->IsBottomUp();
        return DrawGradientGlyphOp(target, targetRect, clear, mask1, mask1Rect, mask2, mask2Rect, op,
                                   ToMaskCoords(start, mask1Rect, flipped), ToMaskCoords(end, mask1Rect, flipped));
    }
    case SNvCaptionRenderLayer::FillImage:
    case SNvCaptionRenderLayer::FillMask: {
        const CNvStringList& names = layer.fillMode == SNvCaptionRenderLayer::FillImage ? layer.images : layer.masks;
        if (names.isEmpty())
            return true;
        const int index = int(uint32_t(glyph.sequence) % uint32_t(names.size()));
        CNvComPtr<CZebTexture> image;
        if (!m_imageCache || !m_imageCache->Find(NvJoinResourcePath(item.resourceFolder, names[index]), &image, nullptr,
                                                 nullptr) ||
            !image)
            return false;
        const SNvTextRectF imageRect = NvComputeFillImageRect(image.Get(), font, glyph, padding);
        if (layer.fillMode == SNvCaptionRenderLayer::FillImage)
            return DrawImageGlyphOp(target, targetRect, clear, mask1, mask1Rect, mask2, mask2Rect, op, image.Get(),
                                    imageRect);
        return DrawColorMaskGlyphOp(target, targetRect, clear, mask1, mask1Rect, mask2, mask2Rect, op, image.Get(),
                                    imageRect, layer.color);
    }
    default:
        return DrawColorGlyphOp(target, targetRect, clear, mask1, mask1Rect, mask2, mask2Rect, op, layer.color);
    }
}

// Loads the textures named by image and mask layers ahead of rendering. Results are ignored here:
// an image that did not load surfaces later as a failed draw of its layer.
void CNvStoryboardTextRenderContext::PreloadLayerImages(CNvStoryboardCaptionComplexRender* render,
                                                        const CNvString& folder)
{
    if (!render || !m_imageCache)
        return;
    for (int i = 0; i < render->LayerCount(); ++i) {
        const SNvCaptionRenderLayer* layer = render->GetLayer(i);
        const CNvStringList* names = layer->fillMode == SNvCaptionRenderLayer::FillImage  ? &layer->images
                                     : layer->fillMode == SNvCaptionRenderLayer::FillMask ? &layer->masks
                                                                                          : nullptr;
        if (!names)
            continue;
        for (const CNvString& name : *names) {
            CNvComPtr<CZebTexture> texture;
            m_imageCache->GetOrLoad(NvJoinResourcePath(folder, name), &texture, nullptr);
        }
    }
}

namespace {

// The texture size and exact rectangle of a layer target: whole texels at the scale, within the
// largest texture.
bool TargetGeometry(const SNvTextRectF& rect, float scale, int32_t maxEdge, SNvGlyphMaskPixels* pixels,
                    SNvTextRectF* fitted)
{
    NvComputeGlyphMaskGeometry(rect, scale, maxEdge, 0, pixels, fitted);
    return pixels->width > 0 && pixels->height > 0;
}

} // namespace

// Renders one layer of one glyph into a new texture that the caller owns, with its placement in
// outRect. A null result with failed unset means there is nothing to paint. A draw or blur that
// fails after the target exists still returns a texture with failed set, so callers must test the
// flag and not just the pointer.
CZebTexture* CNvStoryboardTextRenderContext::RenderGlyphLayer(const SNvGlyphRenderItem& item, SNvTextRectF* outRect,
                                                              bool* failed)
{
    bool localFailed = false;
    bool& fail = failed ? *failed : localFailed;
    fail = false;
    const SNvCaptionRenderLayer& layer = item.layer;
    const float s = item.layoutScale;
    if (!item.entry || !item.masks)
        return nullptr;
    const int component = layer.component;
    if (component != 0 && component != 1 && component != 2 && component != 4)
        return nullptr;
    const SNvTextGlyphInfo& glyph = item.entry->glyph;
    // Separates glyphs that should have a mask from blanks, so a missing mask counts as a failure
    // only when there was something to draw.
    const bool hasInk = glyph.boxW > 0.f && glyph.boxH > 0.f && !glyph.emptyOutline;
    SNvGlyphMaskRef body;
    NvFindGlyphBodyMask(*item.masks, item.key, &body);
    // A colour glyph carries its own picture, so it skips fills and outlines and is returned as it
    // is, for the last layer only; otherwise it would be stacked once per layer. Detach passes the
    // reference held by body to the caller.
    if (glyph.colorGlyph) {
        if (!item.isLastLayer)
            return nullptr;
        if (!body.texture) {
            fail = hasInk;
            return nullptr;
        }
        if (outRect)
            *outRect = body.rect;
        return body.texture.Detach();
    }
    if (!body.texture) {
        // Glyphs without ink (blanks) have no mask and nothing to paint.
        fail = hasInk;
        return nullptr;
    }
    const bool outline = component == 1 || component == 2 || component == 4;
    // Layer widths are divided by the layout scale to reach the units of the mask rectangles. With
    // scale 2, an outline of 6 and a blur of 4 grow the body by 3 and then 2 on each side, leaving
    // room for the stroke and the soft edge.
    SNvTextRectF t = body.rect;
    if (outline)
        t = Grown(t, layer.outlineWidth / s);
    if (layer.blurRadius > 0.f)
        t = Grown(t, layer.blurRadius / s);
    SNvGlyphMaskPixels pixels;
    SNvTextRectF fitted;
    if (!TargetGeometry(t, item.resolutionScale, m_maxTextureSize, &pixels, &fitted)) {
        fail = true;
        return nullptr;
    }
    // From here on the fitted rectangle is used, because it is what the whole-texel target really
    // covers; the requested one would shift or stretch the glyph slightly.
    t = fitted;
    CNvComPtr<CZebTexture> target = CNvComPtr<CZebTexture>::Adopt(CreateTarget(pixels.width, pixels.height));
    if (!target) {
        fail = true;
        return nullptr;
    }
    const float transparent[4] = {0, 0, 0, 0};
    bool ok = true;
    if (component == 0) {
        const bool emboss = layer.embossX > 0.f || layer.embossY > 0.f;
        // An inner outline takes precedence over embossing, which is handled only in the other
        // branch.
        if (layer.innerOutlineWidth > 0.f) {
            SNvGlyphMaskRef stroke;
            // The stroke is looked up by its full width, which is twice the layer width since a
            // stroke straddles the contour.
            NvFindGlyphStrokeMask(*item.masks, item.key, 2.f * layer.innerOutlineWidth / s, &stroke);
            ok = stroke.texture && DrawGlyphFillOp(target.Get(), t, true, body.texture.Get(), body.rect,
                                                   stroke.texture.Get(), stroke.rect, 1, item);
        } else {
            // Embossing fills the target with the secondary colour and blends the body over it,
            // shifted right and up. At scale 2, offsets of 4 and 2 move it by 2 and 1, so the
            // secondary colour remains along the inner left and bottom edges.
            SNvTextRectF p = body.rect;
            if (emboss) {
                p.x += layer.embossX / s;
                p.y -= layer.embossY / s;
            }
            float secondary[4];
            Premultiplied(layer.secondaryColor, secondary);
            // With embossing the blending variant is required: the overwriting one would erase the
            // secondary colour wherever the shifted mask is transparent.
            ok = DrawGlyphFill(target.Get(), t, emboss ? secondary : transparent, emboss ? 1 : 0, body.texture.Get(), p,
                               item);
            if (ok && emboss) {
                // Texels per layout unit, taken from the real target because its size may have
                // been limited. A target 100 texels wide covering 50 units gives 2, so a radius of
                // 6 at layout scale 2 becomes 6 texels.
                const float widthRatio = t.w > 0.f ? float(pixels.width) / t.w : 1.f;
                if (layer.embossBlurRadius > 0.f) {
                    CNvComPtr<CZebTexture> blurred =
                        CNvComPtr<CZebTexture>::Adopt(CreateTarget(pixels.width, pixels.height));
                    ok = blurred && NvBlurGlyphTexture(target.Get(), blurred.Get(), layer.embossBlurRadius / s * widthRatio,
                                                       false, m_resourceManager.Get());
                    if (ok)
                        target = blurred;
                }
                if (ok) {
                    // The secondary colour covers the whole target, so the picture is now drawn as
                    // an image through the unshifted body mask, which trims it to the glyph. It
                    // needs a new texture, as a target cannot be sampled while being drawn to.
                    CNvComPtr<CZebTexture> cut = CNvComPtr<CZebTexture>::Adopt(CreateTarget(pixels.width, pixels.height));
                    ok = cut && DrawImageGlyph(cut.Get(), t, transparent, 0, body.texture.Get(), body.rect, target.Get(), t);
                    if (ok)
                        target = cut;
                }
            }
        }
    } else {
        SNvGlyphMaskRef stroke;
        NvFindGlyphStrokeMask(*item.masks, item.key, 2.f * layer.outlineWidth / s, &stroke);
        if (!stroke.texture) {
            ok = false;
        } else if (component == 4) {
            // This component paints the stroke mask alone; the other two outline components
            // combine it with the body and differ just in the op value.
            ok = DrawGlyphFill(target.Get(), t, transparent, 0, stroke.texture.Get(), stroke.rect, item);
        } else {
            ok = DrawGlyphFillOp(target.Get(), t, true, body.texture.Get(), body.rect, stroke.texture.Get(), stroke.rect,
                                 component == 1 ? 2 : 0, item);
        }
    }
    // The layer blur comes last so that it softens the finished fill, outline or emboss as a
    // whole.
    if (ok && layer.blurRadius > 0.f) {
        const float widthRatio = t.w > 0.f ? float(pixels.width) / t.w : 1.f;
        CNvComPtr<CZebTexture> blurred = CNvComPtr<CZebTexture>::Adopt(CreateTarget(pixels.width, pixels.height));
        ok = blurred && NvBlurGlyphTexture(target.Get(), blurred.Get(), layer.blurRadius / s * widthRatio,
                                           layer.useFastBlur, m_resourceManager.Get());
        if (ok)
            target = blurred;
    }
    fail = !ok;
    // The layer's translation moves the reported rectangle and leaves the pixels alone. Positive
    // transY goes up: at scale 2, an offset of (10, 4) moves it 5 right and 2 up.
    if (outRect)
        *outRect = SNvTextRectF{t.x + layer.transX / s, t.y - layer.transY / s, t.w, t.h};
    return target.Detach();
}

// Flattens the glyph's layer images into one shadow texture, blurred when b is positive, and
// stores it in the entry. The image list must have one element per render layer, as they are
// paired by index. Returns true without touching the entry when no layer has a usable image.
bool CNvStoryboardTextRenderContext::RenderGlyphShadow(SNvGlyphCacheEntry* entry,
                                                       CNvStoryboardCaptionComplexRender* render, float resolutionScale,
                                                       float b)
{
    if (!entry || !render || int(entry->layers.size()) != render->LayerCount())
        return false;
    bool any = false;
    SNvTextRectF r;
    for (const SNvGlyphLayerImage& image : entry->layers) {
        if (!image.texture || image.rect.w <= 0.f || image.rect.h <= 0.f)
            continue;
        if (!any) {
            r = image.rect;
        } else {
            // Extends the running union by edges rather than sizes: {0, 0, 10, 10} with {5, -2,
            // 10, 10} gives {0, -2, 15, 12}.
            const float left = std::min(r.x, image.rect.x), top = std::min(r.y, image.rect.y);
            const float right = std::max(r.x + r.w, image.rect.x + image.rect.w);
            const float bottom = std::max(r.y + r.h, image.rect.y + image.rect.h);
            r = SNvTextRectF{left, top, right - left, bottom - top};
        }
        any = true;
    }
    if (!any)
        return true; // nothing casts a shadow
    // Makes room for the blur to spread. Here b is already in the units of the rectangles, so no
    // layout scale is applied.
    if (b > 0.f)
        r = Grown(r, b);
    SNvGlyphMaskPixels pixels;
    SNvTextRectF fitted;
    if (!TargetGeometry(r, resolutionScale, m_maxTextureSize, &pixels, &fitted))
        return false;
    r = fitted;
    // The projection is written once for the fitted rectangle and shared by the layer draws below,
    // which pass none of their own.
    CNvComPtr<CZebTexture> target = CNvComPtr<CZebTexture>::Adopt(CreateTarget(pixels.width, pixels.height));
    if (!target || !SetGlyphProjection(r))
        return false;
    bool first = true;
    bool ok = true;
    for (size_t j = 0; j < entry->layers.size() && ok; ++j) {
        const SNvGlyphLayerImage& image = entry->layers[j];
        if (!image.texture)
            continue;
        // Each layer keeps its own opacity in the shadow.
        ok = DrawShadowLayer(target.Get(), image.texture.Get(), image.rect, render->GetLayer(int(j))->opacity, first);
        // Reached only after a layer with a texture was drawn, so the clearing pass is the first
        // real one even when earlier layers are empty.
        first = false;
    }
    if (ok && b > 0.f) {
        CNvComPtr<CZebTexture> blurred = CNvComPtr<CZebTexture>::Adopt(CreateTarget(pixels.width, pixels.height));
        // Texels per unit times b gives the radius in texels, matching the margin added above.
        ok = blurred && NvBlurGlyphTexture(target.Get(), blurred.Get(), float(pixels.width) / r.w * b, false,
                                           m_resourceManager.Get());
        if (ok)
            target = blurred;
    }
    if (!ok)
        return false;
    // Stored only after every step succeeded, so a failure leaves the entry's previous shadow and
    // rectangle as a matching pair.
    entry->shadowRect = r;
    entry->shadowTexture = target;
    return true;
}
