/*
 * Turns a path into a reader and the reader's picture into frames. The factory hands out a reader
 * only after Open has accepted the file and noted its size and rotation. ReadImage then either
 * returns the last frame for an equal request or calls Decode, which reads the path again, whole
 * or as a centred crop. The extra rotation is added to the frame afterwards, so the kept frame
 * already includes it.
 */
#include "engine/media/images/nv_common_image_reader.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/images/nv_image_decoding.h"
#include "engine/media/images/nv_qimage_video_frame.h"
#include "engine/media/readers/nv_av_file_info.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <new>

NvResult CNvCommonImageReaderFactory::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvImageFileReaderFactory)
        return GetInterface(static_cast<INvImageFileReaderFactory*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvCommonImageReaderFactory::CreateReader(const CNvString& path, int32_t flags,
                                                   INvImageFileReader** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (path.isEmpty())
        return NV_E_INVALID_ARGUMENT;
    auto* reader = new (std::nothrow) CNvCommonImageReader(this, flags);
    if (!reader)
        return NV_E_OUT_OF_MEMORY;
    // The holder owns the new reader from here, so a failed Open releases it on return; Detach
    // passes that reference to the caller.
    CNvComPtr<INvImageFileReader> holder = CNvComPtr<INvImageFileReader>::Adopt(reader);
    if (!reader->Open(path))
        return NV_E_FAIL;
    *out = holder.Detach();
    return NV_NOERROR;
}

NvResult NvCreateCommonImageReaderFactory(int32_t largestSide, INvImageFileReaderFactory** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    auto* factory = new (std::nothrow) CNvCommonImageReaderFactory(largestSide);
    if (!factory)
        return NV_E_OUT_OF_MEMORY;
    *out = factory;
    return NV_NOERROR;
}

CNvCommonImageReader::CNvCommonImageReader(const CNvCommonImageReaderFactory* factory, int32_t flags)
    : m_factory(factory), m_flags(flags)
{
}

NvResult CNvCommonImageReader::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvImageFileReader)
        return GetInterface(static_cast<INvImageFileReader*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CNvCommonImageReader::Open(const CNvString& path)
{
    if (path.isEmpty())
        return false;
    if (NvMediaKindFromExtension(path) != NV_MEDIA_KIND_IMAGE) {
        NvError() << "File " << path << " is not an image file!";
        return false;
    }
    SNvImageFileInfo info;
    if (!NvDetectImageInfo(path, &info)) {
        NvError() << "Failed to detect information from image file " << path;
        return false;
    }
    // Decode divides by the height and computes proportions from both sides, so neither may be 0.
    if (info.width < 1 || info.height < 1) {
        NvError() << "Invalid size, image file " << path;
        return false;
    }
    // State is set only after every check has passed, so a refused file leaves m_open false and
    // ReadImage answers NV_E_NOT_READY.
    m_imageSize = {info.width, info.height};
    m_imageRotation = info.rotation;
    m_path = path;
    m_open = true;
    return true;
}

namespace {

bool HasNegativeSide(const SNvSize& size)
{
    return size.width < 0 || size.height < 0;
}

bool IsSameRequest(const SNvSize& a, const SNvSize& b)
{
    // One negative side is enough to mean that no size was asked for, so {-1, -1} and {-1, 300}
    // match, while {0, 0} matches neither.
    if (HasNegativeSide(a))
        return HasNegativeSide(b);
    return !HasNegativeSide(b) && a == b;
}

// The size a w x h region is decoded at so that neither side exceeds the limit: itself when it fits.
QSize FitWithin(int32_t width, int32_t height, int32_t limit)
{
    const int32_t longest = std::max(width, height);
    if (longest <= limit)
        return QSize(width, height);
    // 10000 x 5000 under a limit of 8192 scales by 0.8192 to 8192 x 4096. The lower clamp keeps a
    // very thin picture from rounding to 0: 20000 x 1 gives 8192 x 1.
    const double scale = double(limit) / double(longest);
    auto side = [&](int32_t value) {
        return std::clamp(int32_t(std::trunc(value * scale + 0.5)), int32_t(1), limit);
    };
    return QSize(side(width), side(height));
}

} // namespace

void CNvCommonImageReader::Decode(const SNvSize& requestedSize, INvVideoFrame** out)
{
    *out = nullptr;
    const SNvSize target = NvLimitSizeToBox(requestedSize, m_imageSize);
    const bool hasTarget = target.width > 0 && target.height > 0;
    const SNvSize effective = hasTarget ? target : m_imageSize;

    // A factory that names no usable side gets the engine's own largest side.
    const int32_t factorySide = m_factory ? m_factory->LargestSide() : 0;
    // The factory can only lower the limit: 4096 stays 4096, while 10000 or 0 gives 8192.
    const int32_t limit =
        factorySide > 0 ? std::min(factorySide, NV_IMAGE_READER_MAX_SIDE) : NV_IMAGE_READER_MAX_SIDE;

    QImage image;
    bool cropped = false;
    // The test is on the size to decode, not the file's size, so a huge picture with a small
    // target is still read whole.
    if (std::max(effective.width, effective.height) <= limit) {
        image = NvReadQImage(m_path, false, hasTarget ? QSize(target.width, target.height) : QSize(),
                             NV_IMAGE_ASPECT_COVER);
    } else {
        // A centred crop of the requested proportions, decoded within the limit: the crop exists to
        // keep the picture within what the render layer accepts, so it must not be decoded larger.
        const int32_t W = m_imageSize.width;
        const int32_t H = m_imageSize.height;
        const float a = float(W) / float(H);
        // Without a usable request r equals a, and the crop covers the picture up to float
        // rounding.
        const float r = requestedSize.width > 0 && requestedSize.height > 0
                            ? float(requestedSize.width) / float(requestedSize.height)
                            : a;
        SNvImageRegion region;
        // The picture is wider than asked, so the sides are cut. For 20000 x 10000 and a square
        // request, w is 10000, left 5000 and right 14999: the bounds are inclusive, hence the + 1
        // when the region is measured below.
        if (a >= r) {
            const int32_t w = std::max(1, int32_t(std::trunc(float(H) * r)));
            region.left = (W - w) / 2;
            region.top = 0;
            region.right = region.left + w - 1;
            region.bottom = H - 1;
        } else {
            const int32_t h = std::max(1, int32_t(std::trunc(float(W) / r)));
            region.left = 0;
            region.top = (H - h) / 2;
            region.right = W - 1;
            region.bottom = region.top + h - 1;
        }
        const QSize scaled = FitWithin(region.right - region.left + 1, region.bottom - region.top + 1, limit);
        image = NvReadQImageRegion(m_path, region, scaled);
        cropped = true;
    }
    // The caller's pointer stays null, which ReadImage reports as NV_E_FAIL.
    if (image.isNull())
        return;
    NvCreateVideoFrameFromImage(image, m_imageRotation, out);
    if (*out && cropped)
        (*out)->SetProperty(NV_FRAME_PROPERTY_SUBIMAGE, CNvVariant(true));
}

NvResult CNvCommonImageReader::ReadImage(const SNvSize& requestedSize, int32_t rotationOffset,
                                         INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!m_open)
        return NV_E_NOT_READY;

    // Equal requests in a row share one frame object; the rotation offset is part of the key
    // because the kept frame is already turned.
    if (m_lastFrame && rotationOffset == m_lastRotationOffset &&
        IsSameRequest(requestedSize, m_lastRequestedSize)) {
        m_lastFrame->AddRef();
        *out = m_lastFrame.Get();
        return NV_NOERROR;
    }

    QElapsedTimer timer;
    timer.start();
    CNvComPtr<INvVideoFrame> frame;
    Decode(requestedSize, frame.ReleaseAndGetAddressOf());
    if (!frame)
        return NV_E_FAIL;
    CNvThread* thread = CNvThread::currentThread();
    NvDebug() << "Read image " << m_path << " spent " << int64_t(timer.elapsed()) << " ms"
              << " in thread: " << (thread ? thread->objectName() : CNvString());

    // The offset is reduced before the addition so that a large one cannot overflow. Rotation 1
    // with offset -3 gives -2, and adding 4 makes it 2.
    if (rotationOffset != 0) {
        // Quarter turns stay in 0..3 whatever the sign of the offset.
        const int32_t sum = (frame->GetDisplayRotation() + rotationOffset % 4) % 4;
        frame->SetDisplayRotation((sum + 4) % 4);
    }
    // With the flag set nothing is kept and every call decodes. The request is stored as it was
    // passed in, since that is what the next call is compared with.
    if (!(m_flags & NV_IMAGE_READER_FLAG_NO_REUSE)) {
        m_lastFrame = frame;
        m_lastRotationOffset = rotationOffset;
        m_lastRequestedSize = requestedSize;
    }
    *out = frame.Detach();
    return NV_NOERROR;
}
