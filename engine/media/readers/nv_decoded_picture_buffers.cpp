#include "engine/media/readers/nv_decoded_picture_buffers.h"

#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_kept_buffers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <climits>

namespace {

// Extra bytes after each plane, as FFmpeg's own pools give: some decoders' optimised routines read
// (never use) a little past the last row.
constexpr int kPlanePadding = 16;

// Never destroyed: planes of pictures still held at exit come back to it.
CNvKeptBuffers* Kept()
{
    static CNvKeptBuffers* kept = new CNvKeptBuffers(NV_DECODED_PICTURE_KEEP_BYTES, &av_free);
    return kept;
}

// Any thread: the last reference to a picture's plane went.
void GiveBack(void* opaque, uint8_t* data)
{
    Kept()->Give(data, reinterpret_cast<size_t>(opaque));
}

AVBufferRef* TakeBuffer(size_t size)
{
    uint8_t* data = Kept()->Take(size);
    if (!data) {
        // av_malloc aligns to the widest SIMD width FFmpeg was built for.
        data = static_cast<uint8_t*>(av_malloc(size));
        if (!data)
            return nullptr;
        NvCountBufferMade(NV_BUFFER_KIND_PICTURE);
    }
    AVBufferRef* buffer = av_buffer_create(data, size, &GiveBack, reinterpret_cast<void*>(size), 0);
    if (!buffer)
        GiveBack(reinterpret_cast<void*>(size), data);
    return buffer;
}

std::atomic<bool> g_shared{true};

bool TakesOutsideBuffers(const AVCodecContext* context, const AVFrame* frame)
{
    if (!context->codec || !(context->codec->capabilities & AV_CODEC_CAP_DR1))
        return false;
    if (context->codec_type != AVMEDIA_TYPE_VIDEO || context->hw_frames_ctx || frame->hw_frames_ctx)
        return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return false;
    return frame->width > 0 && frame->height > 0;
}

} // namespace

int NvGetDecodedPictureBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    if (!TakesOutsideBuffers(context, frame))
        return avcodec_default_get_buffer2(context, frame, flags);
    const AVPixelFormat format = AVPixelFormat(frame->format);

    // The decoder's own alignment of sizes and rows, as its default buffers have them.
    int width = frame->width;
    int height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &width, &height, strideAlign);
    int linesize[4] = {};
    for (;;) {
        if (av_image_fill_linesizes(linesize, format, width) < 0)
            return avcodec_default_get_buffer2(context, frame, flags);
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && (strideAlign[i] <= 0 || linesize[i] % strideAlign[i] == 0);
        if (aligned)
            break;
        // Widen by the lowest set bit until every row is aligned (FFmpeg's own rule).
        width += width & ~(width - 1);
    }
    size_t sizes[4] = {};
    const ptrdiff_t rows[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    if (av_image_fill_plane_sizes(sizes, format, height, rows) < 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    const int planes = av_pix_fmt_count_planes(format);
    if (planes <= 0 || planes > 4)
        return avcodec_default_get_buffer2(context, frame, flags);
    const int maxAlign = std::max(1, *std::max_element(strideAlign, strideAlign + 4));

    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    frame->extended_data = frame->data;
    auto fail = [frame](int taken, int error) {
        for (int j = 0; j < taken; ++j) {
            av_buffer_unref(&frame->buf[j]);
            frame->data[j] = nullptr;
            frame->linesize[j] = 0;
        }
        return error;
    };
    for (int i = 0; i < planes; ++i) {
        if (sizes[i] == 0 || sizes[i] > size_t(INT_MAX) - size_t(kPlanePadding + maxAlign))
            return fail(i, AVERROR(EINVAL));
        frame->buf[i] = TakeBuffer(sizes[i] + size_t(kPlanePadding + maxAlign - 1));
        if (!frame->buf[i])
            return fail(i, AVERROR(ENOMEM));
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = linesize[i];
    }
    return 0;
}

void NvSetDecodedPictureBuffersShared(bool shared)
{
    g_shared.store(shared, std::memory_order_relaxed);
}

bool NvDecodedPictureBuffersShared()
{
    return g_shared.load(std::memory_order_relaxed);
}

uint64_t NvDecodedPictureBytesKept()
{
    return Kept()->KeptBytes();
}

void NvFreeKeptDecodedPictureBuffers()
{
    Kept()->FreeKept();
}
