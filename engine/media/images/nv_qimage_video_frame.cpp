/*
 * Turns a decoded still image into a host-memory frame that shares the image's pixels.
 * NvCreateQImageVideoFrame rejects unusable images, picks a pixel format that matches the bytes as
 * they lie, converts the image if there is none, then builds the frame and tags it when needed.
 * The frame keeps its own QImage handle, so the pointer GetPlanes hands out does not depend on the
 * caller's image staying alive.
 */
#include "engine/media/images/nv_qimage_video_frame.h"

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"

#include <new>

CNvQImageVideoFrame::CNvQImageVideoFrame(const QImage& image, int32_t pixelFormat, int32_t displayRotation)
    : m_image(image)
{
    m_pixelFormat = pixelFormat;
    m_memoryLocation = NV_MEMORY_LOCATION_HOST;
    m_imagePosition = {image.width(), image.height(), 0, 0};
    m_pixelAspectRatio = {1, 1};
    m_proxyScale = {1, 1};
    m_displayRotation = displayRotation;
}

NvResult CNvQImageVideoFrame::GetPlanes(SNvVideoFramePlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = SNvVideoFramePlanes{};
    // constBits never detaches: the frame shares the pixels, it does not own a copy of them.
    out->planes[0] = const_cast<uint8_t*>(m_image.constBits());
    // The row stride can exceed the row's pixel bytes because Qt pads its own rows to four bytes:
    // a Grayscale8 row 5 pixels wide has a pitch of 8.
    out->pitches[0] = m_image.bytesPerLine();
    return NV_NOERROR;
}

namespace {

struct SFormatChoice
{
    int32_t pixelFormat;
    bool nonPremultiplied;
};

// NV_PIXFMT_NONE when the image must be converted first.
SFormatChoice ChooseFormat(QImage::Format format)
{
    // The 32-bit RGB formats are stored as 0xAARRGGBB integers, which on a little-endian machine
    // lie in memory as B, G, R, A.
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return {NV_PIXFMT_BGRA, false};
    case QImage::Format_ARGB32:
        return {NV_PIXFMT_BGRA, true};
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return {NV_PIXFMT_RGBA, false};
    case QImage::Format_RGBA8888:
        return {NV_PIXFMT_RGBA, true};
    case QImage::Format_Grayscale8:
        return {NV_PIXFMT_GRAY8, true};
    default:
        return {NV_PIXFMT_NONE, false};
    }
}

} // namespace

void NvCreateQImageVideoFrame(const QImage& image, int32_t displayRotation, INvVideoFrame** out)
{
    if (!out)
        return;
    *out = nullptr;
    if (image.isNull())
        return;
    if (image.format() == QImage::Format_Invalid || image.width() <= 0 || image.height() <= 0) {
        NvWarning() << "Invalid QImage!";
        return;
    }

    QImage source = image;
    SFormatChoice choice = ChooseFormat(image.format());
    if (choice.pixelFormat == NV_PIXFMT_NONE) {
        // Conversion allocates a new buffer and gives a null image when that fails; the caller
        // then sees a null out pointer.
        source = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        if (source.isNull())
            return;
        choice = {NV_PIXFMT_RGBA, false};
    }

    auto* frame = new (std::nothrow) CNvQImageVideoFrame(source, choice.pixelFormat, displayRotation);
    if (!frame)
        return;
    // Holds the new frame's reference until Detach passes it to the caller.
    CNvComPtr<INvVideoFrame> holder = CNvComPtr<INvVideoFrame>::Adopt(frame);
    if (choice.nonPremultiplied)
        holder->SetProperty(NV_FRAME_PROPERTY_NON_PREMUL, CNvVariant(true));
    *out = holder.Detach();
}

void NvCreateVideoFrameFromImage(const QImage& image, int32_t displayRotation, INvVideoFrame** out)
{
    if (out)
        *out = nullptr;
    NvCreateQImageVideoFrame(image, displayRotation, out);
}
