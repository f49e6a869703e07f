/*
 * Converts one host frame into another, slice of rows by slice of rows. PrepareRender first brings
 * m_scratch to one entry per slice, and each RenderEffectInThread call then uses just the entry
 * and the output rows of its own slice index. The slices read that vector but don't resize it,
 * which is why PrepareRender has to run before them with the same slice count.
 */
#include "engine/effects/nv_host_copier.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"

namespace {

// Formats whose chroma planes hold one row per two image rows.
bool HasHalfHeightChroma(int32_t format)
{
    return format == NV_PIXFMT_YUV420P || format == NV_PIXFMT_NV12 || format == NV_PIXFMT_NV21 ||
           format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_P010;
}

// Moves the plane pointers down to an image row. For row 10 of an NV12 picture the luma pointer
// advances 10 pitches and the chroma pointer 5; formats with full-height chroma advance 10 in each
// plane they have. Null planes are skipped.
void AdvanceToRow(SNvImagePlanes* planes, int32_t format, uint32_t row)
{
    const bool halfChroma = HasHalfHeightChroma(format);
    for (int p = 0; p < 4; ++p) {
        if (!planes->planes[p])
            continue;
        const int64_t rows = (p > 0 && halfChroma) ? row / 2 : row;
        planes->planes[p] += rows * planes->pitches[p];
    }
}

} // namespace

CNvHostCopier::~CNvHostCopier()
{
    DoCleanupRenderer();
}

void CNvHostCopier::GetSupportedPixelFormats(uint32_t /*inputIndex*/, std::vector<int32_t>* formats)
{
    *formats = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16};
}

NvResult CNvHostCopier::PrepareRender(INvVideoFrame** inputs, uint32_t /*count*/, INvVideoFrame* output,
                                      INvEffectSettings*, INvEffectContext*, int32_t, int32_t sliceCount)
{
    INvVideoFrame* input = inputs[0];
    if (NvIsYuvPixelFormat(input->GetPixelFormat()) || NvIsYuvPixelFormat(output->GetPixelFormat())) {
        int32_t inMatrix = 0, inFull = 0, outMatrix = 0, outFull = 0;
        NvGetYuvColorSpace(input, &inMatrix, &inFull);
        NvGetYuvColorSpace(output, &outMatrix, &outFull);
        // A mismatch is only logged. The converter is given a single matrix and range, so it has
        // no means of translating between two YUV colour spaces.
        if (inMatrix != outMatrix || inFull != outFull)
            NvWarning() << "Copy between two YUV video frame with different colorspace!";
    }
    const size_t n = size_t(sliceCount > 0 ? sliceCount : 1);
    // Surplus entries hand their inner buffers back before the entry pointing at them is
    // destroyed. The entries that stay keep their buffers from one frame to the next.
    while (m_scratch.size() > n) {
        NvcReleaseConvertBuffers(m_scratch.back().get());
        m_scratch.pop_back();
    }
    while (m_scratch.size() < n)
        m_scratch.push_back(
            std::make_unique<SNvImageConvertBuffers>(SNvImageConvertBuffers{{nullptr, nullptr}, {0, 0}}));
    return NV_NOERROR;
}

NvResult CNvHostCopier::RenderEffectInThread(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                             INvEffectSettings*, INvEffectContext*, int32_t,
                                             int32_t sliceIndex, int32_t sliceCount)
{
    INvVideoFrame* input = inputs[0];
    SNvImagePosition pos = {0, 0, 0, 0};
    output->GetImagePosition(&pos);
    uint32_t start = 0, end = 0;
    NvGetSliceRows(uint32_t(pos.height), uint32_t(sliceIndex), uint32_t(sliceCount), &start, &end);
    // A slice can be left without rows, for example when there are more slices than rows; that
    // counts as success.
    if (end <= start)
        return NV_NOERROR;

    const int32_t inFormat = input->GetPixelFormat(), outFormat = output->GetPixelFormat();
    int32_t matrix = 0, fullRange = 0;
    // The YUV side supplies the matrix and range, the input first. Between two RGB formats both
    // stay 0.
    if (NvIsYuvPixelFormat(inFormat))
        NvGetYuvColorSpace(input, &matrix, &fullRange);
    else if (NvIsYuvPixelFormat(outFormat))
        NvGetYuvColorSpace(output, &matrix, &fullRange);

    SNvImagePlanes source{}, destination{};
    input->GetPlanes(&source);
    output->GetPlanes(&destination);
    AdvanceToRow(&source, inFormat, start);
    AdvanceToRow(&destination, outFormat, start);
    SNvImageConvertBuffers* scratch =
        size_t(sliceIndex) < m_scratch.size() ? m_scratch[size_t(sliceIndex)].get() : nullptr;
    // An index beyond what PrepareRender set up fails here, since borrowing another slice's
    // buffers would let two threads write to the same memory.
    if (!scratch)
        return NV_E_FAIL;
    if (!NvcDirectConvertImage(scratch, &source, inFormat, uint32_t(pos.width), end - start, &destination,
                               outFormat, matrix, fullRange))
        return NV_E_FAIL;
    return NV_NOERROR;
}

void CNvHostCopier::DoCleanupRenderer()
{
    for (auto& buffers : m_scratch)
        NvcReleaseConvertBuffers(buffers.get());
    m_scratch.clear();
}

void CNvHostCopier::OnTrimCachedResources()
{
    // Frees the buffers but keeps the entries, so slice indices stay valid, whereas
    // DoCleanupRenderer drops the entries too.
    for (auto& buffers : m_scratch)
        NvcReleaseConvertBuffers(buffers.get());
}

NvResult NvCreateHostCopierDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvHostCopierDesc>(name, descriptor);
}

NvResult NvCreateHostCopier(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvHostCopier, CNvHostCopierDesc>(name, manager, managerFlag, effect);
}
