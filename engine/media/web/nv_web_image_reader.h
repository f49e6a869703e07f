#pragma once
// The image reader of web AV playlists of media type image (one slice: the image file). It hands
// out what the common image reader hands out for a local file; on the first read it makes the image
// slice local, waiting for the download when needed, and keeps it in use until it is destroyed so
// the slice cache never deletes the file under it.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/images/nv_image_file_reader.h"

class CNvSliceFilesWebReader;
class CNvWebReaderManager;

class CNvWebImageReaderFactory : public CNvLightUnknown, public INvImageFileReaderFactory
{
public:
    NV_DECLARE_IUNKNOWN
    CNvWebImageReaderFactory(CNvWebReaderManager* manager, int32_t largestSide);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    NvResult CreateReader(const CNvString& path, int32_t flags, INvImageFileReader** out) override;

    CNvWebReaderManager* Manager() const { return m_manager; }
    INvImageFileReaderFactory* ImageFactory() const { return m_imageFactory.Get(); }

protected:
    ~CNvWebImageReaderFactory() override = default;

private:
    CNvWebReaderManager* m_manager;
    CNvComPtr<INvImageFileReaderFactory> m_imageFactory; // decodes the local slice
};

void NvCreateWebImageReaderFactory(CNvWebReaderManager* manager, int32_t largestSide,
                                   INvImageFileReaderFactory** out);

class CNvWebImageReader : public CNvLightUnknown, public INvImageFileReader
{
public:
    NV_DECLARE_IUNKNOWN
    CNvWebImageReader(CNvWebImageReaderFactory* factory, int32_t flags);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    bool Open(const CNvString& path);
    // As the common image reader; 0x86666006 without a slice reader, 0x86666015 when the wait for
    // the image was broken, 0x86666FFF when its download kept failing.
    NvResult ReadImage(const SNvSize& requestedSize, int32_t rotationOffset, INvVideoFrame** out) override;
    CNvString GetPath() override { return m_path; }

protected:
    ~CNvWebImageReader() override;

private:
    NvResult EnsureSlice();

    CNvWebImageReaderFactory* m_factory;
    const int32_t m_flags;
    CNvString m_path;
    CNvComPtr<CNvSliceFilesWebReader> m_reader;
    int32_t m_sliceIndex = -1;
    int64_t m_sliceStart = 0;
    int64_t m_sliceDuration = 0;
    CNvString m_slicePath;
    CNvComPtr<INvImageFileReader> m_image; // the common reader over the local slice
};
