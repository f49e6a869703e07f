#pragma once
// The image reader for local files and resource paths. Pictures are decoded through the toolkit at
// the size they are shown (never larger than needed), the file's orientation travels as the frame's
// display rotation instead of turning the pixels, pictures whose decoded size would exceed the
// largest side the render layer accepts are read as a centred crop decoded within that side, and
// the last frame is kept so that asking again for the same size costs nothing.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/images/nv_image_file_reader.h"

class CNvCommonImageReaderFactory : public CNvLightUnknown, public INvImageFileReaderFactory
{
public:
    explicit CNvCommonImageReaderFactory(int32_t largestSide) : m_largestSide(largestSide) {}

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult CreateReader(const CNvString& path, int32_t flags, INvImageFileReader** out) override;

    int32_t LargestSide() const { return m_largestSide; }

protected:
    ~CNvCommonImageReaderFactory() override = default;

private:
    const int32_t m_largestSide;
};

// One reader is used by one thread at a time. The factory must outlive its readers.
class CNvCommonImageReader : public CNvLightUnknown, public INvImageFileReader
{
public:
    CNvCommonImageReader(const CNvCommonImageReaderFactory* factory, int32_t flags);

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    bool Open(const CNvString& path);

    NvResult ReadImage(const SNvSize& requestedSize, int32_t rotationOffset, INvVideoFrame** out) override;
    CNvString GetPath() override { return m_path; }

protected:
    ~CNvCommonImageReader() override = default;

private:
    void Decode(const SNvSize& requestedSize, INvVideoFrame** out);

    const CNvCommonImageReaderFactory* m_factory;
    const int32_t m_flags;
    bool m_open = false;
    CNvString m_path;
    SNvSize m_imageSize = {-1, -1};
    int32_t m_imageRotation = 0;
    CNvComPtr<INvVideoFrame> m_lastFrame;
    int32_t m_lastRotationOffset = 0;
    SNvSize m_lastRequestedSize = {-1, -1};
};

// The largest side decoded whole; larger pictures are read as a crop decoded within it.
constexpr int32_t NV_IMAGE_READER_MAX_SIDE = 8192;

NvResult NvCreateCommonImageReaderFactory(int32_t largestSide, INvImageFileReaderFactory** out);
