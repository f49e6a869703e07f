/*
 * Draws a picture through two independent transforms: one places its quad on the output canvas,
 * the other moves the texture coordinates within the quad. RenderEffect builds both from the
 * settings, adds a crop scissor and a background clear, and encodes one indexed pass with the
 * samplers that InitRenderer stored. Two separate tests tell a caller when the input can stand in
 * for the result, one with tolerances and one exact. Both depend on the parameter defaults and on
 * what RenderEffect leaves out, so a new parameter that changes the image has to be added to each
 * of them.
 */
#include "engine/effects/nv_gpu_transform2d.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_transform.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Matches what RenderEffect writes: 64 bytes for the matrix, 16 for the pixel size and two floats,
// and the remaining 48 for the texture matrix.
constexpr int32_t kUniformBytes = 128;
constexpr double kSkip = 0.001; // below this, rotations and scales are left out: exact mapping

} // namespace

// The defaults are the rest values that both pass-through tests look for. Scales may be zero or
// negative, a negative one mirroring its axis, and rotations are in degrees with room for 10000
// turns either way. Crop edges run from -1 to 1 with y pointing up, so the default top is 1 and
// the default bottom -1.
void CNvGpuTransform2DDesc::DefineParams()
{
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_SCALE_X, 1.0, -1000.0, 1000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_SCALE_Y, 1.0, -1000.0, 1000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_ROTATION, 0.0, -3600000.0, 3600000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_ROTATION_X, 0.0, -3600000.0, 3600000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_ROTATION_Y, 0.0, -3600000.0, 3600000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_ANCHOR_X, 0.0, -100000.0, 100000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_ANCHOR_Y, 0.0, -100000.0, 100000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_TRANS_X, 0.0, -100000.0, 100000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_TRANS_Y, 0.0, -100000.0, 100000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_OPACITY, 1.0, 0.0, 1.0);
    DefineMenuParam(NV_GPU_TRANSFORM2D_PARAM_WRAP_MODE, 0, 3);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_ANCHOR_X, 0.0, -100.0, 100.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_ANCHOR_Y, 0.0, -100.0, 100.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_X, 1.0, -1000.0, 1000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_Y, 1.0, -1000.0, 1000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_ROTATION, 0.0, -3600000.0, 3600000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_X, 0.0, -100000.0, 100000.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_Y, 0.0, -100000.0, 100000.0);
    DefineColorParam(NV_GPU_TRANSFORM2D_PARAM_BACKGROUND_COLOR, 0, 0, 0, 0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_LEFT, -1.0, -1.0, 1.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_TOP, 1.0, -1.0, 1.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_RIGHT, 1.0, -1.0, 1.0);
    DefineFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_BOTTOM, -1.0, -1.0, 1.0);
    DefineBoolParam(NV_GPU_TRANSFORM2D_PARAM_MIPMAP, false);
    DefineBoolParam(NV_GPU_TRANSFORM2D_PARAM_NORMALIZED, false);
}

CNvGpuTransform2D::~CNvGpuTransform2D()
{
    DoCleanupRenderer();
}

// The answer is used once, in InitRenderer: without the feature the mirrored and repeat modes get
// the clamp address value and draw like clamp.
bool CNvGpuTransform2D::HasRepeatCapability(CZebContext* context)
{
    return context->IsFeatureSupported(14);
}

// Compares settings alone and looks at neither the frames nor the output. Anchors, wrap mode and
// the mipmap switch are not tested, so a setting at rest passes with any of them changed.
bool CNvGpuTransform2D::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* s, INvEffectContext*, int32_t,
                                      int32_t* inputIndex)
{
    if (!s)
        return false;
    // Written so that NaN anywhere answers "not at rest": the render decides what such values draw.
    const auto near = [s](int32_t id, double value, double tolerance) {
        return std::fabs(s->GetFloatParam(id) - value) <= tolerance;
    };
    // Rotations and scales use kSkip, the limit below which the render drops them, while offsets
    // and opacity get this tighter one because the render applies them however small. A rotation
    // of 0.0005 is at rest; a translation of 0.0005 is not.
    constexpr double kZero = 0.000001;
    const bool atRest =
        near(NV_GPU_TRANSFORM2D_PARAM_SCALE_X, 1, kSkip) && near(NV_GPU_TRANSFORM2D_PARAM_SCALE_Y, 1, kSkip) &&
        near(NV_GPU_TRANSFORM2D_PARAM_ROTATION, 0, kSkip) && near(NV_GPU_TRANSFORM2D_PARAM_ROTATION_X, 0, kSkip) &&
        near(NV_GPU_TRANSFORM2D_PARAM_ROTATION_Y, 0, kSkip) && near(NV_GPU_TRANSFORM2D_PARAM_TRANS_X, 0, kZero) &&
        near(NV_GPU_TRANSFORM2D_PARAM_TRANS_Y, 0, kZero) && near(NV_GPU_TRANSFORM2D_PARAM_OPACITY, 1, kZero) &&
        near(NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_X, 1, kSkip) && near(NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_Y, 1, kSkip) &&
        near(NV_GPU_TRANSFORM2D_PARAM_TEX_ROTATION, 0, kSkip) &&
        near(NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_X, 0, kZero) && near(NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_Y, 0, kZero);
    if (!atRest)
        return false;
    // A crop draws only part of the canvas; NaN edges count as a crop.
    const double left = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_LEFT);
    const double top = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_TOP);
    const double right = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_RIGHT);
    const double bottom = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_BOTTOM);
    // Edges on or beyond the canvas border count as uncropped. The whole condition is negated
    // because a comparison with NaN is false, which makes the negation true.
    if (!(left <= -1 && top >= 1 && right >= 1 && bottom <= -1))
        return false;
    // A background fills the canvas around a picture that does not cover it.
    float background[4] = {0, 0, 0, 0};
    s->GetColorParam(NV_GPU_TRANSFORM2D_PARAM_BACKGROUND_COLOR, background);
    if (background[0] != 0 || background[1] != 0 || background[2] != 0 || background[3] != 0)
        return false;
    // The index is optional here, whereas IsPassThroughAtOutput writes it without a test.
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvGpuTransform2D::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    const bool repeat = HasRepeatCapability(context);
    // The position in this table is the wrap mode, which is also the first index of m_samplers.
    // RenderEffect relies on that order.
    const int32_t wraps[3] = {0, repeat ? 2 : 0, repeat ? 1 : 0}; // by wrap mode: clamp, mirrored, repeat
    for (int mode = 0; mode < 3; ++mode)
        for (int mip = 0; mip < 2; ++mip) {
            SZebSamplerDesc d;
            d.minFilter = d.magFilter = 2;
            d.mipmapMode = mip ? 2 : 0;
            d.addressU = d.addressV = wraps[mode];
            // Stored as [wrap mode][mipmapped], six references in all, which DoCleanupRenderer
            // releases.
            m_samplers[mode][mip] = context->GetCachedSampler(0, d);
        }
    return NV_NOERROR;
}

// Requests the two uncropped variants for outputs other than RGBA16F. The cropped and half-float
// ones are requested when a draw needs them.
void CNvGpuTransform2D::PreparePrograms()
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    if (CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr) {
        pipelines->GetDrawSmoothTexture2D(0, false);
        pipelines->GetDrawSmoothTexture2D(1, false);
    }
}

void CNvGpuTransform2D::DoCleanupRenderer()
{
    for (auto& mode : m_samplers)
        for (auto& s : mode)
            NvReleaseRef(s);
}

// Turns crop edges in -1..1 into a pixel rectangle {x, y, width, height} counted from the top-left
// corner. Returns false and leaves rect untouched when the crop is the full canvas. On 1920x1080,
// edges of -0.5 and 0.5 on both axes give {480, 270, 960, 540}. Width and height must be at least
// 1, or the clamp limits would cross.
bool CNvGpuTransform2D::CropScissor(double left, double top, double right, double bottom, int32_t width,
                                    int32_t height, int32_t rect[4])
{
    const double e = 0.0000001;
    if (!(std::fabs(left + 1) > e || std::fabs(right - 1) > e || std::fabs(bottom + 1) > e ||
          std::fabs(top - 1) > e))
        return false;
    // Start edges round down and end edges round up, so a partly covered pixel stays in. A left
    // edge of 1 would start at width, one past the last column, hence the limit of width - 1.
    const int32_t x0 = std::clamp(int32_t(std::floor((left + 1) * width * 0.5)), 0, width - 1);
    int32_t x1 = int32_t(std::ceil((right + 1) * width * 0.5));
    // An empty or reversed crop still keeps one column, so the scissor never has zero width: left
    // = right = 0 on a width of 100 gives x0 = 50 and x1 = 51.
    x1 = x1 <= x0 ? x0 + 1 : std::min(x1, width);
    // The y axis flips here, because crop values grow upwards and rows grow downwards: top = 0.5
    // at height 1080 gives row 270.
    const int32_t y0 = std::clamp(int32_t(std::floor((1 - top) * height * 0.5)), 0, height - 1);
    int32_t y1 = int32_t(std::ceil((1 - bottom) * height * 0.5));
    y1 = y1 <= y0 ? y0 + 1 : std::min(y1, height);
    rect[0] = x0;
    rect[1] = y0;
    rect[2] = x1 - x0;
    rect[3] = y1 - y0;
    return true;
}

// The strict test: values must equal their rest value exactly, so a rotation of 0.0005 fails here
// although IsPassThrough accepts it. A mipmap request also fails, even with everything else at
// rest. The caller has to pass a valid inputIndex.
bool CNvGpuTransform2D::IsPassThroughAtOutput(INvVideoFrame** inputs, uint32_t count,
                                              INvEffectSettings* settings, int32_t* inputIndex)
{
    if (count < 1 || !inputs[0] || !settings || settings->GetBoolParam(NV_GPU_TRANSFORM2D_PARAM_MIPMAP))
        return false;
    struct SRest
    {
        int32_t id;
        double value;
    };
    // Has to stay in step with the defaults in DefineParams; a changed default missing here would
    // make untouched settings fail. NaN differs from any number and so fails too.
    static const SRest kRest[] = {
        {NV_GPU_TRANSFORM2D_PARAM_SCALE_X, 1.0},     {NV_GPU_TRANSFORM2D_PARAM_SCALE_Y, 1.0},
        {NV_GPU_TRANSFORM2D_PARAM_ROTATION, 0.0},    {NV_GPU_TRANSFORM2D_PARAM_ROTATION_X, 0.0},
        {NV_GPU_TRANSFORM2D_PARAM_ROTATION_Y, 0.0},  {NV_GPU_TRANSFORM2D_PARAM_TRANS_X, 0.0},
        {NV_GPU_TRANSFORM2D_PARAM_TRANS_Y, 0.0},     {NV_GPU_TRANSFORM2D_PARAM_OPACITY, 1.0},
        {NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_X, 1.0}, {NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_Y, 1.0},
        {NV_GPU_TRANSFORM2D_PARAM_TEX_ROTATION, 0.0}, {NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_X, 0.0},
        {NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_Y, 0.0}, {NV_GPU_TRANSFORM2D_PARAM_CROP_LEFT, -1.0},
        {NV_GPU_TRANSFORM2D_PARAM_CROP_TOP, 1.0},    {NV_GPU_TRANSFORM2D_PARAM_CROP_RIGHT, 1.0},
        {NV_GPU_TRANSFORM2D_PARAM_CROP_BOTTOM, -1.0},
    };
    // Anchors move nothing without a scale or a rotation about them.
    for (const SRest& rest : kRest)
        if (settings->GetFloatParam(rest.id) != rest.value)
            return false;
    float background[4] = {};
    settings->GetColorParam(NV_GPU_TRANSFORM2D_PARAM_BACKGROUND_COLOR, background);
    // Alpha alone decides, since the clear colour is multiplied by it and a zero alpha clears to
    // zeros whatever the other channels hold. IsPassThrough is stricter and rejects any non-zero
    // channel.
    if (background[3] != 0.0f)
        return false;
    *inputIndex = 0;
    return true;
}

// Settings are required: unlike the resizer, this draw reads them without a null test and has no
// fallback values.
NvResult CNvGpuTransform2D::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                         INvEffectSettings* s, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    CZebTexture* outputTexture = output->GetTexture();
    if (!context || !pipelines || !outputTexture || !input->GetTexture())
        return NV_E_FAIL;

    const CNvRectF pic = NvFrameCanvasRect(input);
    const CNvRectF out = NvFrameCanvasRect(output);
    float background[4] = {0, 0, 0, 0};
    s->GetColorParam(NV_GPU_TRANSFORM2D_PARAM_BACKGROUND_COLOR, background);
    const bool backgroundSet =
        background[0] != 0 || background[1] != 0 || background[2] != 0 || background[3] != 0;

    CNvMatrix4x4 m = NvCanvasProjection(out);
    double anchorX = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ANCHOR_X);
    double anchorY = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ANCHOR_Y);
    double transX = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TRANS_X);
    double transY = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TRANS_Y);
    // Normalized offsets count in halves of the picture. With square pixels and a width of 1920,
    // 0.5 becomes 480; the width is first divided by the pixel aspect ratio, so with 4:3 pixels it
    // becomes 360. Both pairs are converted before the matrix uses them, and texture offsets are
    // not affected.
    if (s->GetBoolParam(NV_GPU_TRANSFORM2D_PARAM_NORMALIZED)) {
        SNvRational par = {1, 1};
        input->GetPixelAspectRatio(&par);
        const double halfWidth = double(pic.right - pic.left) * par.den / par.num * 0.5;
        const double halfHeight = double(pic.top - pic.bottom) * 0.5;
        anchorX *= halfWidth;
        transX *= halfWidth;
        anchorY *= halfHeight;
        transY *= halfHeight;
    }
    const double rotation = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ROTATION);
    const double scaleX = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_SCALE_X);
    const double scaleY = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_SCALE_Y);
    // Read from the last call back: the anchor moves to the origin, the picture is scaled, then
    // turned, then moved to anchor plus translation. With anchor 100, scale 2 and translation 10,
    // x = 150 becomes 50, 100 and finally 210, while the anchor itself lands on 110.
    m.translate(float(transX + anchorX), float(transY + anchorY));
    if (std::fabs(rotation) > kSkip)
        m.rotate(float(rotation), 0, 0, 1);
    // One axis off its rest value applies both factors, so the tiny deviation of the other is then
    // kept as well.
    if (std::fabs(scaleX - 1) > kSkip || std::fabs(scaleY - 1) > kSkip)
        m.scale(float(scaleX), float(scaleY));
    m.translate(float(-anchorX), float(-anchorY));
    const double tiltX = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ROTATION_X);
    const double tiltY = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ROTATION_Y);
    if (std::fabs(tiltX) > kSkip || std::fabs(tiltY) > kSkip) {
        // The tilt turns the projected picture about the output centre, without perspective.
        CNvMatrix4x4 tilt;
        // The Y turn is added last and so reaches the points first; swapping the two lines changes
        // the picture when both angles are set.
        tilt.rotate(float(tiltX), 1, 0, 0);
        tilt.rotate(float(tiltY), 0, 1, 0);
        m = tilt * m;
    }

    const bool mipmap = s->GetBoolParam(NV_GPU_TRANSFORM2D_PARAM_MIPMAP);
    CZebTexture* drawn = input->GetTexture();
    // Null when mipmaps are off or the copy fails, and the input is then drawn directly. No return
    // lies between here and the release at the end, which keeps the reference from leaking.
    CZebTexture* mipmapped = mipmap ? NvMakeMipmappedCopy(input, manager) : nullptr;
    if (mipmapped)
        drawn = mipmapped;

    // The scissor and the pixel size need real texture pixels, not the canvas units used for
    // placement.
    const SZebSize size = outputTexture->Size();
    int32_t scissor[4] = {0, 0, 0, 0};
    const bool cropping =
        CropScissor(s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_LEFT),
                    s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_TOP),
                    s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_RIGHT),
                    s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_CROP_BOTTOM), size.width, size.height, scissor);
    // The program must render into the output's format, so the output decides (an 8-bit output of
    // a half-float input would otherwise meet a half-float program).
    const bool halfOutput = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F;
    const SNvDrawSmoothTexture2DPipeline& program =
        pipelines->GetDrawSmoothTexture2D((halfOutput ? 2 : 0) + (backgroundSet ? 1 : 0), cropping);
    // Scales the background clear alone; the picture's uniforms carry no gain.
    const float gain = halfOutput ? s->GetHdrGain() : 1.0f;

    // Texture transform: the later a call, the earlier it applies to the coordinates. The row-order
    // flip of a texture stored top row first comes last, so that the texture operations mean the same
    // on the picture whichever way its texture is stored.
    CNvTransform tex;
    // Together these map v to 1 - v, so 0.25 becomes 0.75. The vertices always put v = 1 at the
    // top edge, which already suits a bottom-up texture.
    if (!drawn->IsBottomUp()) {
        tex.translate(0, 1);
        tex.scale(1, -1);
    }
    const double texAnchorX = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_ANCHOR_X);
    const double texAnchorY = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_ANCHOR_Y);
    // Anchor and offset are in texture coordinates, where the picture spans 0 to 1 from its
    // bottom-left corner. The matching move by minus the anchor is the last call below.
    tex.translate(float(s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_X) + texAnchorX),
                  float(s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_Y) + texAnchorY));
    const double texRotation = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_ROTATION);
    if (std::fabs(texRotation) > kSkip) {
        // Coordinates are stretched to the picture's proportions, turned and squeezed back; a turn
        // in raw 0..1 coordinates would skew a picture that is not square. At aspect 2, a turn of
        // 90 degrees lays half the width along the full height.
        const float aspect = (pic.right - pic.left) / (pic.top - pic.bottom);
        tex.scale(1.0f / aspect, 1.0f);
        tex.rotate(float(texRotation));
        tex.scale(aspect, 1.0f);
    }
    const double texScaleX = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_X);
    const double texScaleY = s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_Y);
    // Larger factors shrink the image inside the quad: scale 2 about anchor 0.5 maps 0..1 to
    // -0.5..1.5, and the wrap mode decides what the outer parts show.
    if (std::fabs(texScaleX - 1) > kSkip || std::fabs(texScaleY - 1) > kSkip)
        tex.scale(float(texScaleX), float(texScaleY));
    tex.translate(float(-texAnchorX), float(-texAnchorY));

    // Zeroed first because the whole block is uploaded, padding included. The order of the writes
    // below is the layout the shader reads.
    uint8_t block[kUniformBytes] = {};
    SZebUniformWriter writer;
    writer.Init(block, 0);
    writer.WriteMat4(m.constData());
    // The size of one output pixel in clip space, which is 2 wide: 1920 columns give about
    // 0.00104.
    const float pixelSize[2] = {2.0f / float(size.width), 2.0f / float(size.height)};
    writer.WriteVec2(pixelSize);
    writer.WriteFloat(0.5f);
    writer.WriteFloat(float(s->GetFloatParam(NV_GPU_TRANSFORM2D_PARAM_OPACITY)));
    writer.WriteMat3FromTransform(tex);

    // Twelve vertices {pos, texCoord, outward offset}: the picture and its outer ring.
    const float l = pic.left, t = pic.top, r = pic.right, b = pic.bottom;
    // Vertices 0 to 3 are the corners without an offset. The other eight repeat each corner twice,
    // pushed along one of its two sides, with the same position and texture coordinate, so the
    // ring has no width until the offset is applied.
    const float vertices[12][6] = {
        {l, t, 0, 1, 0, 0}, {l, b, 0, 0, 0, 0},  {r, t, 1, 1, 0, 0},  {r, b, 1, 0, 0, 0},
        {l, t, 0, 1, 0, 1}, {l, t, 0, 1, -1, 0}, {l, b, 0, 0, -1, 0}, {l, b, 0, 0, 0, -1},
        {r, t, 1, 1, 0, 1}, {r, t, 1, 1, 1, 0},  {r, b, 1, 0, 1, 0},  {r, b, 1, 0, 0, -1},
    };
    const uint32_t wrap = s->GetMenuParam(NV_GPU_TRANSFORM2D_PARAM_WRAP_MODE);
    // Values other than 1 and 2 fall back to clamp, which keeps the index inside the array. The
    // second index follows the copy itself and not the setting, so a failed copy gets a sampler
    // without mipmaps.
    CZebSampler* sampler = m_samplers[wrap == 1 ? 1 : wrap == 2 ? 2 : 0][mipmapped ? 1 : 0];

    NvResult result = NV_E_FAIL;
    // The writes run only once all four program parts are present, and a failure on the way leaves
    // NV_E_FAIL as the result.
    if (program.pipeline && program.uniforms && program.vertices && program.indices &&
        NvWriteGpuBuffer(program.uniforms, block, kUniformBytes) &&
        NvWriteGpuBuffer(program.vertices, vertices, sizeof(vertices))) {
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, program.uniforms),
                                                SZebResourceBinding::InitTexture(1, 2, drawn, sampler)};
        SNvGpuPassDesc pass;
        pass.target = outputTexture;
        pass.pipeline = program.pipeline;
        pass.vertices = program.vertices;
        pass.indices = program.indices;
        // Fixed by hand, so it has to agree with the index buffer that comes with the pipeline, as
        // do the number and order of the vertices above.
        pass.indexCount = 42;
        pass.bindings = entries;
        pass.bindingCount = 2;
        // Always cleared, since a moved, shrunk or turned picture can leave part of the output
        // uncovered.
        pass.loadAction = ZEB_LOAD_CLEAR;
        // Premultiplied like the resizer's clear: {0.2, 0.4, 1, 0.5} with gain 1 becomes {0.1,
        // 0.2, 0.5, 0.5}.
        for (int i = 0; i < 3; ++i)
            pass.clearColor[i] = background[i] * gain * background[3];
        pass.clearColor[3] = background[3];
        // Must agree with the cropping flag the pipeline was chosen by; without a crop the
        // rectangle stays all zeros and the scissor is off.
        pass.scissor = cropping;
        std::memcpy(pass.scissorRect, scissor, sizeof(scissor));
        result = NvEncodeGpuPass(pass);
        if (NV_FAILED(result))
            NvError() << "No command buffer for the draw! video effect=" << EffectName();
    }
    NvReleaseRef(mipmapped);
    return result;
}

NvResult NvCreateGpuTransform2DDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvGpuTransform2DDesc>(name, descriptor);
}

// Names the same descriptor class as the function above, because RenderEffect reads the parameter
// ids which that class defines.
NvResult NvCreateGpuTransform2D(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvGpuTransform2D, CNvGpuTransform2DDesc>(name, manager, managerFlag,
                                                                                effect);
}
