/*
 * Turns images and host frames into textures on the current render context. Files are measured,
 * decoded within the context's size limit and passed on as a QImage; one-channel pictures are
 * uploaded directly where L8 is available, and other pictures are drawn by the manager's copier
 * into a new render target. Colour plus alpha goes further: both frames are uploaded and one quad
 * merges them into a third texture. New textures stay in smart pointers until the final Detach, so
 * an early return releases them. Waiting for a GPU frame and filling in a blend state stand apart
 * from this path.
 */
#include "engine/effects/nv_image_textures.h"

#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/effects/nv_zeb_texture_video_frame_wrapper.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/images/nv_image_decoding.h"
#include "engine/media/images/nv_qimage_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

using CTexturePtr = CNvComPtr<CZebTexture>;

// Usage bits every texture made here gets on top of what it needs.
int32_t ExtraUsage(CZebContext* context)
{
    return context->IsFeatureSupported(16) ? ZEB_TEXTURE_USAGE_LOAD_STORE : 0;
}

// A valid new texture with its reference, or null.
CTexturePtr NewTexture(CZebContext* context, int32_t format, int32_t width, int32_t height, int32_t usage)
{
    if (width <= 0 || height <= 0)
        return CTexturePtr();
    CTexturePtr texture =
        CTexturePtr::Adopt(context->CreateTexture(format, SZebSize{width, height}, 1, usage));
    // An invalid texture is dropped here, so callers need to test only for null.
    if (texture && !texture->IsValid())
        texture.Reset();
    return texture;
}

// Renders the copier from a host frame into a new texture of the frame's size.
CTexturePtr CopyIntoNewTexture(INvVideoFrame* frame, bool half, CZebContext* context,
                               INvVideoEffectResourceManager* manager)
{
    CNvComPtr<INvVideoEffect> copier;
    if (NV_FAILED(manager->GetHostGpuCopier(copier.ReleaseAndGetAddressOf())) || !copier)
        return CTexturePtr();
    // Starts as zero, so a frame that leaves the position unfilled ends in NewTexture refusing a 0
    // x 0 size instead of using stray values.
    SNvImagePosition position = {0, 0, 0, 0};
    SNvRational pixelAspectRatio = {1, 1}, proxyScale = {1, 1};
    frame->GetImagePosition(&position);
    frame->GetPixelAspectRatio(&pixelAspectRatio);
    frame->GetProxyScale(&proxyScale);
    CTexturePtr texture = NewTexture(context, half ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8, position.width,
                                     position.height, ZEB_TEXTURE_USAGE_RENDER_TARGET | ExtraUsage(context));
    if (!texture)
        return CTexturePtr();
    // The wrapper only carries the texture into the copier: it takes the frame's proxy scale and
    // rotation so that the copier's geometry checks accept the pair (a rotated picture is uploaded
    // as stored; its rotation stays with the caller).
    auto* wrapper = new (std::nothrow)
        CNvZebTextureVideoFrameWrapper(texture.Get(), half ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8,
                                       pixelAspectRatio, proxyScale, frame->GetDisplayRotation());
    if (!wrapper)
        return CTexturePtr();
    // Adopt takes over the reference that came with new, so the wrapper is released on each return
    // below; the texture itself is held separately and outlives it.
    CNvComPtr<INvVideoFrame> output = CNvComPtr<INvVideoFrame>::Adopt(wrapper);
    INvVideoFrame* inputs[1] = {frame};
    if (NV_FAILED(copier->Render(inputs, 1, output.Get(), nullptr, nullptr, 0)))
        return CTexturePtr();
    return texture;
}

// The size a decode of `stored` for `requested` gives (covering the request, aspect kept), before
// any reduction to the texture limit.
QSize PlannedDecodeSize(const QSize& stored, int32_t requestedWidth, int32_t requestedHeight)
{
    if (requestedWidth <= 0 || requestedHeight <= 0)
        return stored;
    const double r = double(stored.width()) / double(stored.height());
    const double t = double(requestedWidth) / double(requestedHeight);
    // The side that would fall short decides, so the result covers the request. A 4000 x 3000
    // picture asked for at 1000 x 1000 has r = 1.33 and t = 1, and gives 1333 x 1000; a 3000 x
    // 4000 one has r = 0.75 and gives 1000 x 1333.
    if (r >= t)
        return QSize(int(requestedHeight * r + 0.5), requestedHeight);
    return QSize(requestedWidth, int(requestedWidth / r + 0.5));
}

// Decodes upright within the context's largest texture side. The stored size is read first: Qt 5
// allocates whatever a header declares, so nothing is decoded at a size no texture could hold.
QImage DecodeWithinTextureLimit(const CNvString& path, int32_t requestedWidth, int32_t requestedHeight,
                                CZebContext* context)
{
    SNvImageFileInfo info;
    if (!NvDetectImageInfo(path, &info))
        return QImage();
    // A context that reports no positive limit is treated as allowing 8192.
    const int64_t limit = context->GetLimit(0) > 0 ? context->GetLimit(0) : 8192;
    const QSize planned = PlannedDecodeSize(QSize(info.width, info.height), requestedWidth, requestedHeight);
    // The planned size is tested, not the stored one: a picture larger than the limit may still
    // take the ordinary scaled read when the request is small, and a small picture with a huge
    // request is held back.
    const int64_t longest = std::max<int64_t>(planned.width(), planned.height());
    if (longest > 0 && longest <= limit) {
        if (requestedWidth <= 0 || requestedHeight <= 0)
            return NvReadImage(path);
        return NvReadImageScaled(path, QSize(requestedWidth, requestedHeight));
    }
    // Reduced to fit a limit × limit box, both sides alike (sides are in stored orientation, so the
    // box fits either way round).
    const double scale = double(limit) / double(std::max<int64_t>(longest, 1));
    // Rounding down and the min keep both sides within the limit, and the max keeps a very thin
    // picture from vanishing. With a limit of 8192, a planned 16384 x 4096 has scale 0.5 and
    // becomes 8192 x 2048; a planned 20000 x 1 has scale 0.41, and its height is raised from 0 to
    // 1.
    const QSize reduced(std::max(1, int(std::min<double>(limit, std::floor(planned.width() * scale)))),
                        std::max(1, int(std::min<double>(limit, std::floor(planned.height() * scale)))));
    // The reduced size already carries the aspect ratio, apart from rounding, so the decode can be
    // stretched to exactly these sides.
    return NvReadQImage(path, true, reduced, NV_IMAGE_ASPECT_STRETCH);
}

CZebTexture* LoadImageTexture(const CNvString& path, int32_t requestedWidth, int32_t requestedHeight,
                              INvVideoEffectResourceManager* manager)
{
    if (!manager)
        return nullptr;
    // Checked before decoding, because the texture limit comes from the context and a decoded
    // image could not be uploaded without one.
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return nullptr;
    const QImage image = DecodeWithinTextureLimit(path, requestedWidth, requestedHeight, context);
    if (image.isNull()) {
        NvError() << "Failed to load image file " << path;
        return nullptr;
    }
    return NvUploadQImageToTexture(image, manager);
}

} // namespace

CZebTexture* NvUploadQImageToTexture(const QImage& image, INvVideoEffectResourceManager* manager)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (image.isNull() || !manager || !context)
        return nullptr;
    const int32_t width = image.width(), height = image.height();
    // Both formats hold one byte per pixel, so their rows can go up as they are, with bytesPerLine
    // accounting for any padding at the row ends.
    if (image.format() == QImage::Format_Alpha8 || image.format() == QImage::Format_Grayscale8) {
        const int32_t usage = ExtraUsage(context);
        if (context->GetTextureFormatCaps(ZEB_FORMAT_L8)) {
            CTexturePtr texture = NewTexture(context, ZEB_FORMAT_L8, width, height, usage);
            if (!texture || !context->UploadTextureImage(texture.Get(), image.constBits(),
                                                         image.bytesPerLine(), 0, 0, width, height, 0, 0))
                return nullptr;
            return texture.Detach();
        }
        // Without L8 the same bytes are drawn into an RGBA8 texture. The render target bit is not
        // part of usage here, since the called function adds it.
        return NvUploadGrayImageToTexture(image.constBits(), image.bytesPerLine(), width, height, usage,
                                          context, manager);
    }
    CNvComPtr<INvVideoFrame> frame;
    NvCreateQImageVideoFrame(image, 0, frame.ReleaseAndGetAddressOf());
    if (!frame)
        return nullptr;
    return CopyIntoNewTexture(frame.Get(), false, context, manager).Detach();
}

CZebTexture* NvUploadQImageToTextureThunk(const QImage& image, INvVideoEffectResourceManager* manager)
{
    return NvUploadQImageToTexture(image, manager);
}

CZebTexture* NvUploadGrayImageToTexture(const uint8_t* pixels, int32_t pitch, int32_t width, int32_t height,
                                        int32_t usage, CZebContext* context,
                                        INvVideoEffectResourceManager* manager)
{
    // One pixel is one byte, so a pitch below the width would make rows overlap: 100 pixels per
    // row need a pitch of at least 100. The test also turns away negative pitches, which bottom-up
    // images would have.
    if (!pixels || !context || !manager || width <= 0 || height <= 0 || pitch < width)
        return nullptr;
    CNvComPtr<INvVideoEffect> copier;
    if (NV_FAILED(manager->GetHostGpuCopier(copier.ReleaseAndGetAddressOf())) || !copier)
        return nullptr;
    CTexturePtr texture =
        NewTexture(context, ZEB_FORMAT_RGBA8, width, height, usage | ZEB_TEXTURE_USAGE_RENDER_TARGET);
    if (!texture)
        return nullptr;
    SNvVideoFramePlanes planes{};
    planes.planes[0] = const_cast<uint8_t*>(pixels); // read only by the copier
    planes.pitches[0] = pitch;
    auto* gray = new (std::nothrow)
        CNvHostVideoFrameWrapper(nullptr, &planes, NV_PIXFMT_GRAY8, width, height, nullptr, 0);
    auto* wrapper = new (std::nothrow) CNvZebTextureVideoFrameWrapper(
        texture.Get(), NV_PIXFMT_GPU_RGBA8, SNvRational{1, 1}, SNvRational{1, 1}, 0);
    // Both wrappers are adopted before either is tested, so if only one allocation succeeded, that
    // one is still freed on return.
    CNvComPtr<INvVideoFrame> input = CNvComPtr<INvVideoFrame>::Adopt(gray);
    CNvComPtr<INvVideoFrame> output = CNvComPtr<INvVideoFrame>::Adopt(wrapper);
    if (!input || !output)
        return nullptr;
    INvVideoFrame* inputs[1] = {input.Get()};
    if (NV_FAILED(copier->Render(inputs, 1, output.Get(), nullptr, nullptr, 0)))
        return nullptr;
    return texture.Detach();
}

CZebTexture* NvLoadImageFileTexture(const CNvString& path, int32_t requestedWidth, int32_t requestedHeight,
                                    INvVideoEffectResourceManager* manager)
{
    return LoadImageTexture(path, requestedWidth, requestedHeight, manager);
}

CZebTexture* NvLoadLutImageTexture(const CNvString& path, INvVideoEffectResourceManager* manager)
{
    return LoadImageTexture(path, -1, -1, manager);
}

CZebTexture* NvUploadVideoFrameToTexture(INvVideoFrame* frame, INvVideoEffectResourceManager* manager)
{
    CZebContext* context = CZebContext::GetCurrent();
    // GPU frames are refused because this path reads the picture from host memory, either through
    // its planes or through the copier.
    if (!frame || !manager || !context || frame->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU)
        return nullptr;
    // Gray frames skip the copier when L8 exists. Otherwise they fall through to the general path
    // below and come out as RGBA8 or RGBA16F.
    if (frame->GetPixelFormat() == NV_PIXFMT_GRAY8 && context->GetTextureFormatCaps(ZEB_FORMAT_L8)) {
        SNvImagePosition position = {0, 0, 0, 0};
        SNvVideoFramePlanes planes{};
        frame->GetImagePosition(&position);
        if (NV_FAILED(frame->GetPlanes(&planes)) || !planes.planes[0])
            return nullptr;
        CTexturePtr texture =
            NewTexture(context, ZEB_FORMAT_L8, position.width, position.height, ExtraUsage(context));
        if (!texture || !context->UploadTextureImage(texture.Get(), planes.planes[0], planes.pitches[0], 0, 0,
                                                     position.width, position.height, 0, 0))
            return nullptr;
        return texture.Detach();
    }
    const bool half = frame->GetProperty(NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT).ToBool();
    return CopyIntoNewTexture(frame, half, context, manager).Detach();
}

CZebTexture* NvUploadVideoFrameWithAlphaToTexture(INvVideoFrame* colour, INvVideoFrame* alpha,
                                                  INvVideoEffectResourceManager* manager)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!colour || !alpha || !manager || !context || colour->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU ||
        alpha->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU)
        return nullptr;
    // One set of texture coordinates serves both pictures in the merge, so they must agree in
    // rotation and size, or alpha values would land on the wrong colour pixels.
    if (colour->GetDisplayRotation() != alpha->GetDisplayRotation())
        return nullptr;
    SNvImagePosition colourPosition = {0, 0, 0, 0}, alphaPosition = {0, 0, 0, 0};
    colour->GetImagePosition(&colourPosition);
    alpha->GetImagePosition(&alphaPosition);
    if (colourPosition.width != alphaPosition.width || colourPosition.height != alphaPosition.height)
        return nullptr;

    CNvComPtr<INvVideoFrame> colourGpu, alphaGpu;
    // The tests run left to right, so the alpha frame is not uploaded when the colour upload has
    // failed.
    if (NV_FAILED(NvUploadVideoFrameToGpu(colour, manager, colourGpu.ReleaseAndGetAddressOf())) ||
        !colourGpu || NV_FAILED(NvUploadVideoFrameToGpu(alpha, manager, alphaGpu.ReleaseAndGetAddressOf())) ||
        !alphaGpu)
        return nullptr;
    // These are plain pointers that are not released here; colourGpu and alphaGpu keep the frames
    // behind them alive until the function returns.
    CZebTexture* colourTexture = colourGpu->GetTexture();
    CZebTexture* alphaTexture = alphaGpu->GetTexture();
    CNvCommonPipelines* pipelines = manager->GetCommonPipelines();
    if (!colourTexture || !alphaTexture || !pipelines)
        return nullptr;

    // The uploaded colour frame decides the precision, and the alpha frame's format has no say.
    // The target format and the index passed to GetSetAlpha both follow this flag and have to
    // agree, since a pipeline is made for a given target format.
    const bool eightBit = colourGpu->GetPixelFormat() == NV_PIXFMT_GPU_RGBA8;
    const SZebSize size = colourTexture->Size();
    CTexturePtr texture = NewTexture(context, eightBit ? ZEB_FORMAT_RGBA8 : ZEB_FORMAT_RGBA16F, size.width,
                                     size.height, ZEB_TEXTURE_USAGE_RENDER_TARGET);
    if (!texture)
        return nullptr;
    const SNvSetAlphaPipeline& setAlpha = pipelines->GetSetAlpha(eightBit ? 0 : 2);
    if (!setAlpha.pipeline || !setAlpha.vertices || !setAlpha.samplers[0] || !setAlpha.samplers[1])
        return nullptr;

    // {x, y, colour u, colour v, alpha u, alpha v} per corner, as a triangle strip. The pictures
    // were uploaded top row first; on OpenGL the rows are drawn bottom to top, so exchanging the
    // quad's top and bottom keeps the result top row first as well.
    const bool opengl = context->GetBackendType() == ZEB_BACKEND_OPENGL;
    static const float kTexCoords[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    float corners[4][2];
    for (int32_t i = 0; i < 4; ++i)
        context->GetQuadCorner(i, corners[i]);
    // Corners 0 and 1 share u = 0, and corners 2 and 3 share u = 1. Exchanging y within each pair
    // therefore flips the rows and leaves x alone.
    if (opengl) {
        std::swap(corners[0][1], corners[1][1]);
        std::swap(corners[2][1], corners[3][1]);
    }
    float vertices[24];
    for (int32_t i = 0; i < 4; ++i) {
        float* v = &vertices[i * 6];
        v[0] = corners[i][0];
        v[1] = corners[i][1];
        // Colour and alpha get the same coordinates, which the size check above makes correct.
        // Corner 3, for example, starts at float 18 and stores 1, 1, 1, 1 after its position.
        v[2] = v[4] = kTexCoords[i][0];
        v[3] = v[5] = kTexCoords[i][1];
    }
    // The vertex buffer belongs to the shared pipeline set, so it is rewritten in full on each
    // call and nothing may rely on what it held before.
    if (!setAlpha.vertices->UploadData(0, vertices, sizeof(vertices)))
        return nullptr;

    const SZebResourceBinding entries[2] = {
        SZebResourceBinding::InitTexture(0, 3, colourTexture, setAlpha.samplers[0]),
        SZebResourceBinding::InitTexture(1, 3, alphaTexture, setAlpha.samplers[1])};
    CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, 2);
    if (!bindings)
        return nullptr;
    const bool drawn = NvEncodeGraphicsPass(context, texture.Get(), [&](CZebCommandBuffer* commands) {
        commands->SetGraphicsPipelineState(setAlpha.pipeline);
        commands->SetViewport({0, 0, float(size.width), float(size.height), 0, 1});
        const SZebVertexBufferBinding vertexBuffer{setAlpha.vertices, 0};
        commands->SetVertexBuffers(&vertexBuffer, 1, nullptr, 0, false);
        commands->SetShaderResourceBindings(bindings);
        commands->Draw(4, 0, 1, 0);
    });
    // Released before the result is looked at, so that a failed pass does not leak the bindings.
    bindings->Release();
    if (!drawn)
        return nullptr;
    // The cast is valid only because the backend was found to be OpenGL. The flag records the row
    // order that the exchanged corners produced; without it, later draws would take the picture as
    // upside down.
    if (opengl)
        static_cast<CZebOglTexture*>(texture.Get())->SetBottomUp(false);
    return texture.Detach();
}

void NvWaitVideoFrameSync(INvVideoFrame* frame)
{
    if (!frame || frame->GetMemoryLocation() != NV_MEMORY_LOCATION_GPU)
        return;
    // A decoded picture nothing has drawn has no work to wait for (and asking it for its texture
    // would draw it, which only its maker's thread may do).
    if (NvPendingDeferredFrame(frame))
        return;
    // This blocks the calling thread with no time limit. A frame that yields no texture is passed
    // over.
    if (CZebTexture* texture = frame->GetTexture())
        texture->WaitSyncObject(ZEB_WAIT_INFINITE);
}

void NvBlendStateForBlendMode(int32_t mode, SZebBlendState* out)
{
    if (!out)
        return;
    SZebBlendState state;
    state.srcColor = ZEB_BLEND_ONE;
    state.dstColor = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
    state.colorOp = ZEB_BLEND_OP_ADD;
    // The switch below changes only the colour factors, so alpha is combined as source over
    // destination in each mode: 0.5 over 0.5 gives 0.5 + 0.5 x 0.5 = 0.75.
    state.srcAlpha = ZEB_BLEND_ONE;
    state.dstAlpha = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
    state.alphaOp = ZEB_BLEND_OP_ADD;
    // For other modes the structure is still filled with the normal factors, but blending is off
    // and the source replaces the destination.
    state.enabled = mode >= 1 && mode <= 6;
    switch (mode) {
    case 2: // multiply
        // The destination factor stays at one minus source alpha, so transparent parts let the
        // background through. Over 0.4, an opaque 0.5 gives 0.2; at half alpha the premultiplied
        // source is 0.25, giving 0.25 x 0.4 + 0.4 x 0.5 = 0.3, midway between 0.4 and 0.2.
        state.srcColor = ZEB_BLEND_DST_COLOR;
        break;
    case 3: // subtract
        state.dstColor = ZEB_BLEND_ONE;
        // Reverse subtract takes the source from the destination: 0.8 under 0.5 leaves 0.3. An
        // 8-bit target clamps negative results to 0.
        state.colorOp = ZEB_BLEND_OP_REVERSE_SUBTRACT;
        break;
    case 4: // screen
        // Gives s + d x (1 - s), which cannot pass 1 for inputs up to 1: 0.5 over 0.4 gives 0.7.
        state.dstColor = ZEB_BLEND_ONE_MINUS_SRC_COLOR;
        break;
    case 5: // add
        state.dstColor = ZEB_BLEND_ONE;
        break;
    case 6: // exclusion
        // Gives s x (1 - d) + d x (1 - s): 0.5 over 0.4 gives 0.3 + 0.2 = 0.5, and a black source
        // leaves the destination unchanged.
        state.srcColor = ZEB_BLEND_ONE_MINUS_DST_COLOR;
        state.dstColor = ZEB_BLEND_ONE_MINUS_SRC_COLOR;
        break;
    default:
        break;
    }
    *out = state;
}
