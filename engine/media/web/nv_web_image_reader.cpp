/*
 * Serves still images from web playlists by making slice 0 local and handing its path to the
 * common image reader. Open only checks the playlist type and gets the shared slice reader; the
 * download is left to the first ReadImage, which runs EnsureSlice and then builds m_image. The
 * slice then stays acquired until the destructor gives it back, so later reads go straight to
 * m_image. ReadImage can block its thread until the data arrives, the download fails too often or
 * the waits are broken.
 */
#include "engine/media/web/nv_web_image_reader.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/images/nv_common_image_reader.h"
#include "engine/media/web/nv_web_av_file_info.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_readers.h"

CNvWebImageReaderFactory::CNvWebImageReaderFactory(CNvWebReaderManager* manager, int32_t largestSide)
    : m_manager(manager)
{
    NvCreateCommonImageReaderFactory(largestSide, m_imageFactory.ReleaseAndGetAddressOf());
}

NvResult CNvWebImageReaderFactory::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvImageFileReaderFactory)
        return GetInterface(static_cast<INvImageFileReaderFactory*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvWebImageReaderFactory::CreateReader(const CNvString& path, int32_t flags, INvImageFileReader** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (path.isEmpty())
        return NV_E_INVALID_ARGUMENT;
    auto* reader = new CNvWebImageReader(this, flags);
    // Takes over the reference the new reader starts with, so a failed Open destroys the reader on
    // return, while Detach passes that reference to the caller.
    CNvComPtr<INvImageFileReader> holder = CNvComPtr<INvImageFileReader>::Adopt(reader);
    if (!reader->Open(path))
        return NV_E_FAIL;
    *out = holder.Detach();
    return NV_NOERROR;
}

void NvCreateWebImageReaderFactory(CNvWebReaderManager* manager, int32_t largestSide,
                                   INvImageFileReaderFactory** out)
{
    if (!out)
        return;
    *out = nullptr;
    if (manager)
        *out = new CNvWebImageReaderFactory(manager, largestSide);
}

CNvWebImageReader::CNvWebImageReader(CNvWebImageReaderFactory* factory, int32_t flags)
    : m_factory(factory), m_flags(flags)
{
    // Keeps the factory alive for this reader, since EnsureSlice and ReadImage go through it. The
    // factory holds the manager as a plain pointer, so this does not extend the manager's life.
    m_factory->NonDelegatingAddRef();
}

CNvWebImageReader::~CNvWebImageReader()
{
    // The image reader works on the slice's file, so it goes before the slice is released. The
    // factory reference is dropped last.
    m_image.Reset();
    if (m_reader && m_sliceIndex >= 0)
        m_reader->ReleaseSlice(m_sliceIndex);
    m_reader.Reset();
    m_factory->NonDelegatingRelease();
}

NvResult CNvWebImageReader::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvImageFileReader)
        return GetInterface(static_cast<INvImageFileReader*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CNvWebImageReader::Open(const CNvString& path)
{
    if (path.isEmpty())
        return false;
    // The header alone is enough to refuse a video or audio playlist before a slice reader is
    // created for it.
    const std::unique_ptr<CNvWebAVFileInfo> header = CNvWebAVFileInfo::Load(path, true);
    if (!header || header->mediaType != CNvWebAVFileInfo::MediaTypeImage) {
        NvErrorF("%s is not a valid web image file!", path.toUtf8().constData());
        return false;
    }
    m_reader = m_factory->Manager()->GetSliceFilesReader(path);
    if (!m_reader) {
        NvError() << "Failed to get web reader for: " << path;
        return false;
    }
    m_path = path;
    return true;
}

NvResult CNvWebImageReader::EnsureSlice()
{
    if (!m_reader)
        return NV_E_NOT_READY;
    // A set index means the slice is already held. Acquiring it again would need a second release,
    // and the destructor makes just one.
    if (m_sliceIndex >= 0)
        return NV_NOERROR;
    CNvWebReaderManager* manager = m_factory->Manager();
    if (!m_reader->AcquireSlice(0, &m_sliceStart, &m_sliceDuration, &m_slicePath)) {
        // The slice reader is shared and may carry failures from earlier attempts, so only those
        // added during this wait count.
        const int32_t failuresBefore = m_reader->FailureCount(0);
        bool waiting = false;
        NvResult result = NV_NOERROR;
        for (;;) {
            uint32_t generation = 0;
            if (!m_reader->RequestSlice(0, false, &generation)) {
                result = NV_E_FAIL;
                break;
            }
            // Announced once however often the loop turns, to match the single EndWaiting below.
            if (!waiting) {
                manager->BeginWaiting(NV_WEB_WAIT_VIDEO);
                waiting = true;
            }
            if (!manager->WaitForWebData(generation, true)) {
                m_reader->CancelSliceRequest(0);
                result = NV_E_CANCELLED;
                break;
            }
            // A wake may concern some other slice, so the slice is tried again, and a miss goes
            // round the loop with a new request.
            if (m_reader->AcquireSlice(0, &m_sliceStart, &m_sliceDuration, &m_slicePath))
                break;
            // A download that keeps failing ends the wait instead of retrying for ever.
            if (m_reader->FailureCount(0) - failuresBefore > manager->Settings().maxRetries) {
                NvError() << "Failed to download web image " << m_path;
                m_reader->CancelSliceRequest(0);
                result = NV_E_FAIL;
                break;
            }
        }
        if (waiting)
            manager->EndWaiting(NV_WEB_WAIT_VIDEO);
        if (result < 0)
            return result;
    }
    // Set only on success, so a failed or cancelled read leaves the reader able to try again.
    m_sliceIndex = 0;
    return NV_NOERROR;
}

NvResult CNvWebImageReader::ReadImage(const SNvSize& requestedSize, int32_t rotationOffset, INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!m_reader)
        return NV_E_NOT_READY;
    const NvResult ensured = EnsureSlice();
    if (ensured < 0)
        return ensured;
    if (!m_image) {
        INvImageFileReaderFactory* images = m_factory->ImageFactory();
        // Built once and kept for later reads. If this fails, the slice stays held and the next
        // read tries only this step again.
        if (!images || images->CreateReader(m_slicePath, m_flags, m_image.ReleaseAndGetAddressOf()) < 0 || !m_image)
            return NV_E_FAIL;
    }
    const NvResult result = m_image->ReadImage(requestedSize, rotationOffset, out);
    return result < 0 ? NV_E_FAIL : result;
}
