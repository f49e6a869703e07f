/*
 * Makes thumbnails of video files and pictures on a worker thread and hands them to getters
 * through the engine's own events. RequestIcon answers from the cache, joins a request for the
 * same picture or queues a new one; the worker takes requests by TakeNextRequest, decodes and
 * converts them, and moves them to m_finished. DeliverResults then caches each result, calls its
 * getters and frees the request. m_requestMutex guards the pending, current and finished requests,
 * and m_cacheMutex guards the cache; getters are called with neither held. Shutdown has to run
 * before the worker stops, because it waits for the worker's replies.
 */
#include "engine/output/nv_icon_engine.h"

#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_lru_cache.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/images/nv_image_decoding.h"
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "engine/media/readers/nv_video_file_reader.h"

#include <QTransform>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

constexpr uint16_t kDeliverEvent = 1000; // to the engine: thumbnails wait for delivery
constexpr uint16_t kCommandEvent = 1001; // to the worker: a command, answered with a reply
constexpr uint16_t kProcessEvent = 1002; // to the worker: make the next thumbnail
// The worker does nothing for this code but reply, so waiting for the reply means waiting for the
// work ahead of it.
constexpr int32_t kCommandBarrier = 0;
constexpr int32_t kCommandCloseReaders = 3;
constexpr int64_t kFrameTolerance = 100000;
constexpr int32_t kDefaultReaderLimit = 64;

// The leading decimal digits of an environment variable (atoi's reading); `absent` when unset.
int32_t EnvironmentNumber(const char* name, int32_t absent)
{
    const char* text = std::getenv(name);
    if (!text)
        return absent;
    // Text without leading digits gives 0, which both callers reject in favour of their defaults.
    return int32_t(std::atoi(text));
}

// Rounds an odd value up by one, so 89 becomes 90 and 90 stays. NvConvertFrameToIcon refuses odd
// target sizes.
int32_t EvenUp(int64_t value)
{
    return int32_t(value + (value & 1));
}

// Holds the reader factory's resource manager: the factory keeps its context alive by reference.
class CNvIconReaderContext : public CNvRefCountedObjBase
{
public:
    explicit CNvIconReaderContext(INvVideoEffectResourceManager* manager) : m_manager(manager) {}

protected:
    // Shuts the manager down when the last reference to the context goes, before m_manager drops
    // its own reference to it.
    ~CNvIconReaderContext() override
    {
        if (m_manager)
            m_manager->Shutdown();
    }

private:
    CNvComPtr<INvVideoEffectResourceManager> m_manager;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Thumbnail records

SNvIconResult* CreateIconResult(const QImage& image, int32_t flags, int64_t timestamp)
{
    // The caller owns the new record's one reference and gives it up with ReleaseIconResult.
    SNvIconResult* result = new SNvIconResult;
    result->image = image;
    result->flags = flags;
    result->timestamp = timestamp;
    return result;
}

void AddRefIconResult(SNvIconResult* result)
{
    // Relaxed order is enough, as whoever adds a reference already holds one and no other data
    // depends on the count here.
    if (result)
        result->refCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseIconResult(SNvIconResult* result)
{
    // The thread that takes the count from 1 to 0 deletes the record. Acquire and release order
    // make the writes of the other holders visible to it first.
    if (result && result->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete result;
}

// Gives a requester a record with its own timestamp, while the QImage inside shares its pixels.
// The cached record is thus not changed by an answer for a slightly different time.
SNvIconResult* CopyIconResult(const SNvIconResult* result, int64_t timestamp)
{
    if (!result)
        return nullptr;
    return CreateIconResult(result->image, result->flags, timestamp);
}

// Exact and key-frame thumbnails of one file must not mix in the cache, so the latter get a
// suffix. With a size, the second form yields for example "a.mp4_keyframe@160x90".
CNvString NvIconCacheKey(const CNvString& path, int32_t flags)
{
    if (flags & NV_ICON_FLAG_KEY_FRAME)
        return path + QStringLiteral("_keyframe");
    return path;
}

CNvString NvIconCacheKey(const CNvString& path, int32_t flags, const QSize& size)
{
    if (size.isEmpty())
        return NvIconCacheKey(path, flags);
    return NvIconCacheKey(path, flags) + QStringLiteral("@%1x%2").arg(size.width()).arg(size.height());
}

int32_t NvIconSizeFromEnvironment()
{
    const int32_t size = EnvironmentNumber("NV_ICON_SIZE", NV_DEFAULT_ICON_SIZE);
    return size < 1 ? NV_DEFAULT_ICON_SIZE : size;
}

// Makes the size even and keeps it from 64 to 512: 101 gives 102, 10 gives 64 and 513 gives 512.
// The sum is taken in 64 bits so the largest int does not overflow.
int32_t NvIconEngineSize(int32_t size)
{
    const int64_t even = int64_t(size) + (size & 1);
    return int32_t(std::clamp<int64_t>(even, 64, 512));
}

int32_t NvMaxIconReaderFromEnvironment()
{
    const int32_t limit = EnvironmentNumber("NV_MAX_ICON_READER", 0);
    // Only 1 to 127 are accepted; 0, which also stands for an unset variable, and 128 both give
    // 64.
    return limit >= 1 && limit <= 127 ? limit : kDefaultReaderLimit;
}

// ---------------------------------------------------------------------------------------------------
// Picture to thumbnail

bool NvConvertFrameToIcon(SNvImageConvertContext* context, uint8_t* const sourcePlanes[4],
                          const int32_t sourcePitches[4], int32_t pixelFormat, int32_t width, int32_t height,
                          int32_t aspectNum, int32_t aspectDen, uint8_t* const targetPlanes[4],
                          const int32_t targetPitches[4], int32_t targetWidth, int32_t targetHeight,
                          int32_t colorMatrix, int32_t fullRange)
{
    // Fills the target completely: the source is cropped around its centre to the target's display
    // shape, and the converter scales the cropped part. Cropping only moves plane pointers, so no
    // source pixels are copied for it.
    if (!context || !sourcePlanes || !sourcePitches || !targetPlanes || !targetPitches)
        return false;
    if ((targetWidth & 1) || (targetHeight & 1) || targetWidth <= 0 || targetHeight <= 0)
        return false;
    // A range check on the enum, so it relies on the supported formats lying between these two
    // values. The default case of the switch below takes those not named there as four-byte ones.
    if (pixelFormat < NV_PIXFMT_YUV420P || pixelFormat > NV_PIXFMT_BGRA)
        return false;
    if (width <= 0 || height <= 0)
        return false;
    // An unknown pixel aspect ratio (0/1 as decoders give it) is square pixels.
    const double p = aspectDen > 0 && aspectNum > 0 ? double(aspectNum) / double(aspectDen) : 1.0;
    // Target width over height. Target pixels are taken as square, while the source width is
    // weighted by its pixel aspect ratio.
    const double m = double(targetWidth) / double(targetHeight);

    int64_t cropWidth = width, cropHeight = height, x0 = 0, y0 = 0;
    // A source wider than the target loses columns, a taller one loses rows. For 1920 × 1080 with
    // square pixels and a 100 × 100 target, the crop is 1080 wide and starts at 420, which the
    // alignment below moves to 416.
    if (double(width) * p / double(height) >= m) {
        cropWidth = int64_t(double(height) * m / p);
        x0 = (width - cropWidth) / 2;
    } else {
        cropHeight = int64_t(double(width) * p / m);
        y0 = (height - cropHeight) / 2;
    }
    // A crop of one pixel would become 0 when rounded down to even in the call at the end.
    if (cropWidth <= 1 || cropHeight <= 1 || cropWidth > width || cropHeight > height)
        return false;

    // The origin moves to a 16-pixel column and an even row, so chroma stays aligned.
    x0 &= ~int64_t(15);
    // Both starts are only ever rounded down, so the cropped part stays inside the picture.
    y0 &= ~int64_t(1);
    SNvImagePlanes source = {};
    for (int i = 0; i < 4; ++i) {
        source.planes[i] = sourcePlanes[i];
        source.pitches[i] = sourcePitches[i];
    }
    // Moves a plane's start by whole rows and by bytes within a row. Planes the format does not
    // use are null and stay so.
    auto move = [&](int plane, int64_t rows, int64_t bytes) {
        if (source.planes[plane])
            source.planes[plane] += rows * source.pitches[plane] + bytes;
    };
    switch (pixelFormat) {
    case NV_PIXFMT_YUV420P:
        // In 4:2:0 both chroma planes have half the columns and half the rows: x0 = 416 and y0 =
        // 100 move luma by 416 and 100, chroma by 208 and 50.
        move(0, y0, x0);
        move(1, y0 / 2, x0 / 2);
        move(2, y0 / 2, x0 / 2);
        break;
    case NV_PIXFMT_YUV422P:
        move(0, y0, x0);
        // 4:2:2 halves chroma across only, so the row offset stays whole.
        move(1, y0, x0 / 2);
        move(2, y0, x0 / 2);
        break;
    case NV_PIXFMT_YUYV422:
    case NV_PIXFMT_UYVY422:
        // Packed 4:2:2 uses two bytes a pixel on average. An even column is needed so that a pixel
        // pair with its shared chroma is not split.
        move(0, y0, x0 * 2);
        break;
    case NV_PIXFMT_NV12:
    case NV_PIXFMT_NV21:
        move(0, y0, x0);
        // The chroma plane holds pairs of bytes for every two columns, so half the columns times
        // two bytes is x0 again, while the rows are halved.
        move(1, y0 / 2, x0);
        break;
    case NV_PIXFMT_GRAY8:
        move(0, y0, x0);
        break;
    case NV_PIXFMT_RGB24:
    case NV_PIXFMT_BGR24:
        move(0, y0, x0 * 3);
        break;
    default: // the four-byte RGB formats
        move(0, y0, x0 * 4);
        break;
    }
    SNvImagePlanes target = {};
    for (int i = 0; i < 4; ++i) {
        target.planes[i] = targetPlanes[i];
        target.pitches[i] = targetPitches[i];
    }
    // The crop is rounded down to even sizes, so at most one column and one row are lost.
    return NvcConvertImage(context, &source, pixelFormat, uint32_t(cropWidth & ~int64_t(1)),
                           uint32_t(cropHeight & ~int64_t(1)), &target, NV_PIXFMT_RGBA, uint32_t(targetWidth),
                           uint32_t(targetHeight), colorMatrix, fullRange);
}

// ---------------------------------------------------------------------------------------------------
// Worker

class CNvIconEngineRequest : public CNvReplyEvent
{
public:
    CNvIconEngineRequest(CNvWaitObject* wait, int32_t code) : CNvReplyEvent(kCommandEvent, wait), m_code(code)
    {
    }
    int32_t Code() const { return m_code; }

private:
    int32_t m_code;
};

// Does the decoding on its own thread. The readers, the factory and the conversion context are
// used from its event handler and so need no lock; what is shared with the engine is reached
// through m_requestMutex.
class CNvIconEngineWorker : public CNvObject
{
public:
    CNvIconEngineWorker(CNvIconEngine* engine, int32_t size, CNvInterruptionRefObject* stop)
        : m_engine(engine), m_size(NvIconEngineSize(size)), m_readerLimit(NvMaxIconReaderFromEnvironment()),
          m_stop(stop), m_readers(m_readerLimit)
    {
        NvcInitImageConvertContext(&m_convert);
        NvDebug() << "max file reader in icon Engine:" << m_readerLimit;
    }

    ~CNvIconEngineWorker() override
    {
        // Readers go before the factory that made them, and the conversion context is released
        // last, after CloseReaders has reset it.
        CloseReaders();
        m_factory.Reset();
        NvcReleaseImageConvertContext(&m_convert);
    }

    int32_t Size() const { return m_size; }
    int32_t ReaderLimit() const { return m_readerLimit; }

protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() == kProcessEvent) {
            ProcessNextRequest();
        } else if (event->type() == kCommandEvent) {
            auto* request = static_cast<CNvIconEngineRequest*>(event);
            if (request->Code() == kCommandCloseReaders)
                CloseReaders();
            // Replies after the work, so SendCommand returns only when the readers are closed.
            // Codes without work of their own get just the reply.
            request->Reply();
        }
    }

private:
    void ProcessNextRequest();
    SNvIconResult* MakeIcon(const SNvIconRequest& request);
    SNvIconResult* MakeImageIcon(const CNvString& path, const QSize& size);
    INvVideoFileReader* GetReader(const CNvString& path);
    bool EnsureFactory();
    void CloseReaders()
    {
        m_readers.Clear();
        NvcResetImageConvertContext(&m_convert);
    }

    CNvIconEngine* const m_engine;
    // m_size and m_readerLimit are constant, so the engine may read them from its own thread.
    const int32_t m_size;
    const int32_t m_readerLimit;
    CNvInterruptionRefObject* const m_stop; // owned by the engine, outlives the worker
    // Remembers that the factory could not be made, so later requests fail at once instead of
    // trying again.
    bool m_factoryFailed = false;
    CNvComPtr<INvVideoFileReaderFactory> m_factory;
    // Open readers by path, held to m_readerLimit. This member must stay declared after
    // m_readerLimit, since members are initialised in declaration order and the pool is built with
    // that limit.
    CNvLruCache<CNvString, CNvComPtr<INvVideoFileReader>> m_readers;
    SNvImageConvertContext m_convert;
};

// Handles one request for each event. The lock is held only to move the request between the queues
// and not while decoding, so RequestIcon does not wait for a decode.
void CNvIconEngineWorker::ProcessNextRequest()
{
    SNvIconRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_engine->m_requestMutex);
        request = m_engine->TakeNextRequest();
        // An event may find nothing to do, for instance after a cancel or when the engine and the
        // worker both posted one for the same request.
        if (!request)
            return;
    }
    // The request is m_current meanwhile. Others may add to its joined list and priority under the
    // lock, so only its path, time, flags and size are read here.
    SNvIconResult* result = MakeIcon(*request);
    if (result) {
        m_engine->m_madeCount.fetch_add(1);
        // The record carries the time that was asked for, not the time of the frame the reader
        // found.
        result->timestamp = request->time;
        request->result = result;
        bool wasEmpty;
        {
            std::lock_guard<std::mutex> lock(m_engine->m_requestMutex);
            // Leaving m_current and entering m_finished happen under one lock, so a request for
            // the same picture can still find and join this one at any moment.
            m_engine->m_current = nullptr;
            wasEmpty = m_engine->m_finished.empty();
            m_engine->m_finished.push_back(request);
        }
        // One event is enough for a batch, as DeliverResults takes the whole list. Posting only
        // when the list was empty avoids an event for each thumbnail.
        if (wasEmpty)
            m_engine->postEvent(new CNvEvent(kDeliverEvent));
    } else {
        {
            std::lock_guard<std::mutex> lock(m_engine->m_requestMutex);
            // Once m_current is cleared no one can join this request, so it can be freed without
            // the lock. Its getters get no OnIconReady call for a failed picture.
            m_engine->m_current = nullptr;
        }
        CNvIconEngine::FreeRequest(request);
    }
    bool more;
    {
        std::lock_guard<std::mutex> lock(m_engine->m_requestMutex);
        more = !m_engine->m_pending.empty();
    }
    // Posts a new event instead of looping, so a command that was posted during the decode gets
    // its turn between two thumbnails.
    if (more)
        CNvObject::postEvent(this, new CNvEvent(kProcessEvent));
}

// Without a size the picture is read to cover a square of m_size. With 160 × 90 asked, a 400 × 300
// picture read to cover it is 160 × 120, and the rows from 15 to 104 are kept.
SNvIconResult* CNvIconEngineWorker::MakeImageIcon(const CNvString& path, const QSize& size)
{
    QImage image = NvReadQImage(path, true, size.isEmpty() ? QSize(m_size, m_size) : size, NV_IMAGE_ASPECT_COVER);
    if (image.isNull()) {
        NvError() << "Failed to read image file " << path;
        return nullptr;
    }
    // Read to cover the asked size: its centre is the thumbnail.
    if (!size.isEmpty() && image.size() != size && image.width() >= size.width() && image.height() >= size.height())
        image = image.copy((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(),
                           size.height());
    return CreateIconResult(image, 0, 0);
}

// Makes one thumbnail or returns null on failure. Files whose extension marks a picture are read
// directly; for the others the frame comes from a pooled reader, is shaped and converted, then
// turned upright.
SNvIconResult* CNvIconEngineWorker::MakeIcon(const SNvIconRequest& request)
{
    if (NvMediaKindFromExtension(request.path) == NV_MEDIA_KIND_IMAGE)
        return MakeImageIcon(request.path, request.size);

    // A borrowed pointer: the pool keeps the reference, and it stays valid here because nothing
    // else is inserted while this request is handled.
    INvVideoFileReader* reader = GetReader(request.path);
    if (!reader || reader->GetStreamCount() <= 0)
        return nullptr;
    SNvVideoStreamInfo info = {};
    if (NV_FAILED(reader->GetStreamInfo(0, &info)) || info.width <= 0 || info.height <= 0) {
        NvError() << "Invalid width and/or height for video file " << request.path;
        return nullptr;
    }
    // A time past the end asks for the end instead. The inner max keeps the upper bound from
    // falling below 0, which std::clamp does not allow.
    const int64_t time = std::clamp<int64_t>(request.time, 0, std::max<int64_t>(0, info.duration));
    SNvVideoReaderRequestOptions options;
    options.flags = (request.flags & NV_ICON_FLAG_KEY_FRAME) ? NV_VIDEO_READER_REQUEST_KEY_PICTURE : 0;
    CNvComPtr<INvVideoFrame> frame;
    if (NV_FAILED(reader->GetFrameAtTime(time, kFrameTolerance, nullptr, 0, &options,
                                         frame.ReleaseAndGetAddressOf())) ||
        !frame)
        return nullptr;

    SNvImagePosition position = {};
    // Square pixels are the starting value in case the frame leaves it untouched.
    SNvRational aspect = {1, 1};
    frame->GetImagePosition(&position);
    frame->GetPixelAspectRatio(&aspect);
    const int32_t w = position.width, h = position.height;
    if (w <= 0 || h <= 0)
        return nullptr;
    // The thumbnail takes the picture's display shape: anamorphic pictures are widened by their
    // pixel aspect ratio, so a 1440 × 1080 picture at 4:3 is as wide as a 1920 × 1080 one.
    const double p = aspect.num > 0 && aspect.den > 0 ? double(aspect.num) / double(aspect.den) : 1.0;
    const double displayWidth = double(w) * p;
    // The rotation counts quarter turns, and the mask keeps it from 0 to 3.
    const int32_t rotation = frame->GetDisplayRotation() & 3;
    int32_t iconWidth, iconHeight;
    if (!request.size.isEmpty()) {
        // The shown size straight from the decoded picture: no larger picture made and scaled again
        // by the requester. A picture shown turned is made at the turned shape, then turned.
        iconWidth = EvenUp(request.size.width());
        iconHeight = EvenUp(request.size.height());
        // For a size of 90 × 160 and one quarter turn, the picture is made at 160 × 90 and becomes
        // 90 × 160 when turned below.
        if (rotation & 1)
            std::swap(iconWidth, iconHeight);
    } else if (displayWidth < double(h)) {
        // Without a size the shorter side gets m_size and the other follows the display shape.
        // With m_size 100, a 1920 × 1080 frame gives 100 high and 177.8, rounded to 178, wide.
        iconWidth = m_size;
        iconHeight = EvenUp(std::max<int64_t>(1, int64_t(double(m_size) * double(h) / displayWidth + 0.5)));
    } else {
        iconHeight = m_size;
        iconWidth = EvenUp(std::max<int64_t>(1, int64_t(double(m_size) * displayWidth / double(h) + 0.5)));
    }
    // A picture of extreme shape must not ask for an image beyond what the converter can address.
    if (iconWidth > 16384 || iconHeight > 16384)
        return nullptr;

    // The byte order matches the RGBA target of NvConvertFrameToIcon, which writes straight into
    // the image's memory.
    QImage image(iconWidth, iconHeight, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return nullptr;
    SNvVideoFramePlanes planes = {};
    if (NV_FAILED(frame->GetPlanes(&planes)))
        return nullptr;
    int32_t matrix = 0, fullRange = 0;
    NvGetYuvColorSpace(frame.Get(), &matrix, &fullRange);
    uint8_t* targetPlanes[4] = {image.bits(), nullptr, nullptr, nullptr};
    // The pitch has to come from the image, as QImage may pad its rows.
    const int32_t targetPitches[4] = {int32_t(image.bytesPerLine()), 0, 0, 0};
    if (!NvConvertFrameToIcon(&m_convert, planes.planes, planes.pitches, frame->GetPixelFormat(), w, h,
                              aspect.num, aspect.den, targetPlanes, targetPitches, iconWidth, iconHeight,
                              matrix, fullRange)) {
        NvError() << "Failed to convert video frame to icon for " << request.path;
        return nullptr;
    }
    if (rotation != 0)
        image = image.transformed(QTransform().rotate(90.0 * rotation));
    // Pictures decode opaque: a sized thumbnail goes out in the form the screen draws fastest.
    if (!request.size.isEmpty())
        image = image.convertToFormat(QImage::Format_RGB32);
    // The timestamp is a placeholder that ProcessNextRequest replaces with the requested time.
    return CreateIconResult(image, 0, 0);
}

bool CNvIconEngineWorker::EnsureFactory()
{
    if (m_factory)
        return true;
    if (m_factoryFailed)
        return false;
    // Set before the first step, so each early return below leaves it set; only the end of a
    // complete setup clears it.
    m_factoryFailed = true;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (NV_FAILED(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf())) || !allocator)
        return false;
    CNvComPtr<INvVideoEffectResourceManager> manager;
    if (NV_FAILED(NvCreateVideoEffectResourceManager(allocator.Get(), nullptr, true,
                                                     manager.ReleaseAndGetAddressOf())) ||
        !manager)
        return false;
    CNvIconReaderContext* context = new CNvIconReaderContext(manager.Get());
    // m_stop goes into the factory so that Shutdown can break off a read that is under way.
    const NvResult result =
        NvCreateFFmpegVideoReaderFactory(context, 0, m_stop, nullptr, m_factory.ReleaseAndGetAddressOf());
    // Drops the local reference. With a working factory the context lives on through it; without
    // one, this destroys the context and shuts the manager down.
    context->Release();
    if (NV_FAILED(result) || !m_factory) {
        NvWarning() << "Failed to create ffmpeg video file reader factory!";
        m_factory.Reset();
        return false;
    }
    m_factoryFailed = false;
    return true;
}

// Returns the pooled reader for the path or opens one. The caller does not release it, and it must
// not be kept beyond the current request, as a later insert may push it out of the pool.
INvVideoFileReader* CNvIconEngineWorker::GetReader(const CNvString& path)
{
    if (!EnsureFactory())
        return nullptr;
    if (const CNvComPtr<INvVideoFileReader>* pooled = m_readers.Find(path))
        return pooled->Get();

    CNvVideoReaderOptions options;
    options.insert(QStringLiteral("icon-reader"), CNvVariant(true));
    CNvComPtr<INvAVFileExtraInfo> extra;
    // The key-frame interval is only a hint for the reader. Without it the reader is still
    // created, just with fewer options.
    if (NvGetAVFileExtraInfo(path, false, extra.ReleaseAndGetAddressOf()) && extra) {
        const int32_t interval = extra->GetKeyframeInterval();
        if (interval > 0)
            options.insert(QStringLiteral("key-interval"), CNvVariant(interval));
    } else {
        NvError() << "failed to get file extra info";
    }
    CNvComPtr<INvVideoFileReader> reader;
    if (NV_FAILED(
            m_factory->CreateReader(path, options, nullptr, nullptr, reader.ReleaseAndGetAddressOf())) ||
        !reader) {
        NvError() << "Failed to create icon video file reader for " << path;
        return nullptr;
    }
    return m_readers.Insert(path, reader).Get();
}

// ---------------------------------------------------------------------------------------------------
// Engine

CNvIconEngine::CNvIconEngine(int32_t size)
{
    NvCreateQtEventBridge();
    // Made before the worker starts, since the worker keeps this pointer and passes it to the
    // reader factory.
    m_stop = new CNvInterruptionRefObject();
    m_worker.Start(new CNvIconEngineWorker(this, size, m_stop), QStringLiteral("Icon Engine Worker Thread"),
                   NV_THREAD_PRIORITY_BELOW_NORMAL);
}

CNvIconEngine::~CNvIconEngine()
{
    // Deliveries end before anything of this class goes.
    StopDelivery();
    // Needs the running worker, because it waits for two replies, so it comes before the worker is
    // stopped.
    Shutdown();
    m_worker.Stop();
    // Whatever a last event of the worker left behind.
    std::deque<SNvIconRequest*> pending, finished;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        pending.swap(m_pending);
        finished.swap(m_finished);
    }
    for (SNvIconRequest* request : pending)
        FreeRequest(request);
    for (SNvIconRequest* request : finished)
        FreeRequest(request);
    // Released after the worker has stopped, as the worker holds only a plain pointer to it.
    m_stop->Release();
    m_stop = nullptr;
}

int32_t CNvIconEngine::IconSize() const
{
    return m_worker ? m_worker.Worker()->Size() : 0;
}

int32_t CNvIconEngine::ReaderLimit() const
{
    return m_worker ? m_worker.Worker()->ReaderLimit() : 0;
}

void CNvIconEngine::event(CNvEvent* event)
{
    if (event && event->type() == kDeliverEvent)
        DeliverResults();
}

// Releases what a request owns: a reference for the first getter, one for each joined getter, and
// the result if there is one. It must be called without the engine's locks, as releasing a getter
// may run its destructor.
void CNvIconEngine::FreeRequest(SNvIconRequest* request)
{
    if (!request)
        return;
    if (request->getter)
        request->getter->Release();
    for (const SNvIconWaiter& waiter : request->joined)
        if (waiter.getter)
            waiter.getter->Release();
    ReleaseIconResult(request->result);
    delete request;
}

// Posts a command and blocks until the worker has replied. The wait object lives on this stack, so
// the wait must not end early, and a call from the worker's own thread would wait for itself
// forever.
void CNvIconEngine::SendCommand(int32_t code)
{
    CNvWaitObject wait(false, false);
    CNvObject::postEvent(m_worker.Worker(), new CNvIconEngineRequest(&wait, code));
    wait.Wait(NV_WAIT_INFINITE);
}

int64_t CNvIconEngine::RequestIcon(CNvIconGetter* getter, const CNvString& path, int64_t time, int32_t flags)
{
    return RequestIcon(getter, path, time, flags, SNvIconRequestOptions());
}

// Returns the request's id, or 0 if the arguments are refused. A cached picture is delivered
// inside this call, so the getter may see an id its caller has not received yet; otherwise
// OnIconReady comes later through DeliverResults.
int64_t CNvIconEngine::RequestIcon(CNvIconGetter* getter, const CNvString& path, int64_t time, int32_t flags,
                                   const SNvIconRequestOptions& options)
{
    if (!getter || path.isEmpty() || time < 0)
        return 0;
    // Sizes are made even first, so 159 × 89 and 160 × 90 share one cache entry and one request.
    const QSize size = options.size.isEmpty() ? QSize() : QSize(EvenUp(options.size.width()), EvenUp(options.size.height()));
    const int64_t id = m_nextId;
    // Skips 0 and below when wrapping, because 0 marks a refused request and CancelTask takes it
    // to mean all. The counter is not under a lock, so requests should come from one thread.
    m_nextId = m_nextId == std::numeric_limits<int64_t>::max() ? 1 : m_nextId + 1;

    SNvIconResult* cached = nullptr;
    if (GetIconFromCache(path, time, &cached, flags, size)) {
        getter->OnIconReady(cached, id);
        ReleaseIconResult(cached);
        return id;
    }

    bool wasEmpty;
    {
        // Held from the search to the insertion, so the worker cannot take or finish a matching
        // request in between.
        std::lock_guard<std::mutex> lock(m_requestMutex);
        // Only a request that would give the very same picture may stand in for this one: an exact
        // request is never answered with a key-frame thumbnail, nor the other way round, nor one
        // made for a size with one of another size.
        auto samePicture = [&](const SNvIconRequest* other) {
            // Times match within the window on both sides, ends included, the same rule FindCached
            // uses.
            return other->flags == flags && other->size == size && other->time >= time - NV_ICON_CACHE_TIME_WINDOW &&
                   other->time <= time + NV_ICON_CACHE_TIME_WINDOW && other->path == path;
        };
        // The same getter asking again for the same time while it waits keeps its first id.
        for (const SNvIconRequest* queued : m_pending) {
            if (queued->getter == getter && queued->time == time && samePicture(queued))
                return queued->id;
            for (const SNvIconWaiter& waiter : queued->joined)
                if (waiter.getter == getter && waiter.time == time && samePicture(queued))
                    return waiter.id;
        }
        // A picture waiting, under way or made but not delivered yet is joined: one decode for all
        // the requesters of a picture (the blocks of clips cut from one file ask for the same ones).
        SNvIconRequest* same = nullptr;
        for (SNvIconRequest* queued : m_pending)
            if (samePicture(queued)) {
                same = queued;
                break;
            }
        if (!same && m_current && samePicture(m_current))
            same = m_current;
        if (!same)
            for (SNvIconRequest* done : m_finished)
                if (samePicture(done)) {
                    same = done;
                    break;
                }
        if (same) {
            // Each joined requester holds its own reference to the getter, released by FreeRequest
            // or by a cancel.
            getter->AddRef();
            same->joined.push_back(SNvIconWaiter{id, getter, time});
            // A lower number is more urgent. Joining can raise the urgency of a waiting request
            // but not lower it.
            same->priority = std::min(same->priority, options.priority);
            return id;
        }
        SNvIconRequest* request = new SNvIconRequest;
        request->id = id;
        request->getter = getter;
        getter->AddRef();
        request->path = path;
        request->time = time;
        request->flags = flags;
        request->size = size;
        request->priority = options.priority;
        // Must be read before the insertion. While a request is under way the worker checks
        // m_pending itself afterwards, so an event is needed only when it is idle.
        wasEmpty = m_pending.empty() && !m_current;
        m_pending.push_back(request);
    }
    if (wasEmpty)
        CNvObject::postEvent(m_worker.Worker(), new CNvEvent(kProcessEvent));
    return id;
}

// Picks the next request, removes it from m_pending and makes it m_current. The caller must hold
// m_requestMutex, as nothing is locked here.
SNvIconRequest* CNvIconEngine::TakeNextRequest()
{
    if (m_pending.empty())
        return nullptr;
    // The most urgent, oldest first.
    auto best = m_pending.begin();
    // The strict comparison keeps the earliest of equally urgent requests, as new ones are added
    // at the back.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        if ((*it)->priority < (*best)->priority)
            best = it;
    // Among the equally urgent, the next picture forward in the file read last: its reader goes on
    // decoding where it stands instead of seeking back to a key frame.
    if (!m_lastPath.isEmpty()) {
        auto next = m_pending.end();
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            const SNvIconRequest* r = *it;
            // If the last picture read from this file was at 40 and equally urgent requests wait
            // at 90, 20 and 60, the one at 60 is taken. The one at 20 lies behind the reader and
            // would need a seek.
            if (r->priority == (*best)->priority && r->time >= m_lastTime && r->path == m_lastPath &&
                (next == m_pending.end() || r->time < (*next)->time))
                next = it;
        }
        if (next != m_pending.end())
            best = next;
    }
    SNvIconRequest* request = *best;
    m_pending.erase(best);
    m_current = request;
    m_lastPath = request->path;
    m_lastTime = request->time;
    return request;
}

// Returns the earliest entry within the window around the time, which need not be the nearest. The
// caller must hold m_cacheMutex for as long as it uses the iterator.
CNvIconEngine::CTimeMap::iterator CNvIconEngine::FindCached(CTimeMap& times, int64_t time)
{
    auto it = times.lower_bound(time - NV_ICON_CACHE_TIME_WINDOW);
    if (it != times.end() && it->first <= time + NV_ICON_CACHE_TIME_WINDOW)
        return it;
    return times.end();
}

// On a hit the caller gets a new record stamped with the time it asked for and must release it. On
// a miss the output is null.
bool CNvIconEngine::GetIconFromCache(const CNvString& path, int64_t time, SNvIconResult** thumbnail,
                                     int32_t flags, const QSize& size)
{
    if (!thumbnail)
        return false;
    *thumbnail = nullptr;
    const QSize even = size.isEmpty() ? QSize() : QSize(EvenUp(size.width()), EvenUp(size.height()));
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    auto key = m_cache.find(NvIconCacheKey(path, flags, even));
    if (key == m_cache.end())
        return false;
    auto entry = FindCached(key.value(), time);
    if (entry == key.value().end())
        return false;
    // Marks the entry as used most recently. Splicing moves the list node without copying it, so
    // the iterators stored in the time maps stay valid.
    m_cacheList.splice(m_cacheList.begin(), m_cacheList, entry->second);
    *thumbnail = CopyIconResult(entry->second->thumbnail, time);
    return *thumbnail != nullptr;
}

namespace {

// Takes the matching requesters off the pending requests: a request whose first requester goes
// passes to its next one, and one left without any is dropped. The getters let go are returned.
template <typename Match>
std::vector<CNvIconGetter*> DropRequesters(std::deque<SNvIconRequest*>& pending, std::deque<SNvIconRequest*>& dropped,
                                           const Match& match)
{
    std::vector<CNvIconGetter*> released;
    std::deque<SNvIconRequest*> kept;
    for (SNvIconRequest* request : pending) {
        auto& joined = request->joined;
        // Joined requesters are sorted out first, so if the first requester goes as well, the
        // front of the list is one that stays.
        for (auto it = joined.begin(); it != joined.end();) {
            if (match(it->id, it->getter)) {
                released.push_back(it->getter);
                it = joined.erase(it);
            } else {
                ++it;
            }
        }
        if (match(request->id, request->getter)) {
            if (joined.empty()) {
                // A dropped request keeps its getter's reference, which FreeRequest releases
                // later; it is therefore not added to the released list.
                dropped.push_back(request);
                continue;
            }
            released.push_back(request->getter);
            // The next requester's reference moves over with the pointer, so no count changes. The
            // request also takes its time, so the picture is now made for the requester that
            // remains.
            request->id = joined.front().id;
            request->getter = joined.front().getter;
            request->time = joined.front().time;
            joined.erase(joined.begin());
        }
        kept.push_back(request);
    }
    pending.swap(kept);
    return released;
}

} // namespace

// Cancels one requester by id, or all of them for an id of 0 or less. Only waiting requests are
// affected; a picture under way or already made is still delivered.
void CNvIconEngine::CancelTask(int64_t id)
{
    std::deque<SNvIconRequest*> dropped;
    std::vector<CNvIconGetter*> released;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        released = DropRequesters(m_pending, dropped,
                                  [id](int64_t requestId, CNvIconGetter*) { return id <= 0 || requestId == id; });
    }
    // Released outside the lock: a getter's destructor may call back into the engine.
    for (CNvIconGetter* getter : released)
        getter->Release();
    for (SNvIconRequest* request : dropped)
        FreeRequest(request);
}

// Takes the getter off each waiting request it started or joined, while other requesters of the
// same picture keep theirs. As in CancelTask, a request already taken by the worker still calls
// the getter.
void CNvIconEngine::CancelTasksOfGetter(CNvIconGetter* getter)
{
    if (!getter)
        return;
    std::deque<SNvIconRequest*> dropped;
    std::vector<CNvIconGetter*> released;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        released = DropRequesters(m_pending, dropped,
                                  [getter](int64_t, CNvIconGetter* requester) { return requester == getter; });
    }
    for (CNvIconGetter* g : released)
        g->Release();
    for (SNvIconRequest* request : dropped)
        FreeRequest(request);
}

void CNvIconEngine::SetCacheByteLimit(int64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        // The lock ends before TrimCache, which locks the same mutex; holding it across the call
        // would lock it twice. A negative limit counts as 0 and empties the cache.
        m_cacheByteLimit = std::max<int64_t>(0, bytes);
    }
    TrimCache();
}

int64_t CNvIconEngine::CacheBytes()
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    return m_cacheBytes;
}

int32_t CNvIconEngine::CacheCount()
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    return m_cacheCount;
}

int32_t CNvIconEngine::UnfinishedCount()
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    // Counts requests, not requesters: three getters joined on one picture count once.
    return int32_t(m_pending.size() + m_finished.size()) + (m_current ? 1 : 0);
}

void CNvIconEngine::DeliverResults()
{
    std::deque<SNvIconRequest*> batch;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        // Taking the whole list empties m_finished, so the worker's next result posts a new event,
        // and no later request can join the ones in this batch.
        batch.swap(m_finished);
    }
    if (batch.empty())
        return;
    for (SNvIconRequest* request : batch) {
        // The cost of an entry is its pixels plus the record. A 160 × 90 image at four bytes a
        // pixel counts 57600 bytes and the record's size.
        const int64_t bytes = int64_t(request->result->image.sizeInBytes()) + int64_t(sizeof(SNvIconResult));
        {
            std::lock_guard<std::mutex> lock(m_cacheMutex);
            const CNvString key = NvIconCacheKey(request->path, request->flags, request->size);
            CTimeMap& times = m_cache[key];
            auto found = FindCached(times, request->time);
            if (found != times.end()) {
                // A near entry is replaced in place. It keeps its old time, because that is its
                // key in the time map and TrimCache erases by it.
                SCacheEntry& entry = *found->second;
                AddRefIconResult(request->result);
                ReleaseIconResult(entry.thumbnail);
                entry.thumbnail = request->result;
                m_cacheBytes += bytes - entry.bytes;
                entry.bytes = bytes;
                m_cacheList.splice(m_cacheList.begin(), m_cacheList, found->second);
            } else {
                // The cache takes its own reference; the request's reference ends with FreeRequest
                // below.
                AddRefIconResult(request->result);
                m_cacheList.push_front(SCacheEntry{key, request->time, request->result, bytes});
                times.emplace(request->time, m_cacheList.begin());
                ++m_cacheCount;
                m_cacheBytes += bytes;
            }
        }
        // Called with no lock held, so a getter may ask for further icons from here. The record is
        // only lent for the call, and a getter that keeps it has to add a reference.
        if (request->getter)
            request->getter->OnIconReady(request->result, request->id);
        // The requesters that joined get the same picture under their own id and time.
        for (const SNvIconWaiter& waiter : request->joined) {
            if (!waiter.getter)
                continue;
            SNvIconResult* copy = CopyIconResult(request->result, waiter.time);
            waiter.getter->OnIconReady(copy, waiter.id);
            ReleaseIconResult(copy);
        }
        FreeRequest(request);
    }
    // Trimming waits for the end of the batch and may remove thumbnails just delivered if they
    // exceed the limit.
    TrimCache();
}

void CNvIconEngine::TrimCache()
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Removes the entries used longest ago until the total fits. A single entry larger than the
    // limit goes too.
    while (m_cacheBytes > m_cacheByteLimit && !m_cacheList.empty()) {
        SCacheEntry& last = m_cacheList.back();
        auto key = m_cache.find(last.key);
        if (key != m_cache.end()) {
            // The time map is cleaned first, since it holds an iterator to the list node that
            // pop_back destroys; last refers into the same node and is used up to that point.
            key.value().erase(last.time);
            if (key.value().empty())
                m_cache.erase(key);
        }
        ReleaseIconResult(last.thumbnail);
        m_cacheBytes -= last.bytes;
        m_cacheList.pop_back();
        --m_cacheCount;
    }
}

// Empties the engine: waiting requests, the decode under way, undelivered results, the cache and
// the open readers. It blocks twice for the worker's reply, so the worker must be running.
void CNvIconEngine::Shutdown()
{
    // Done before the barrier, so the worker finds no further request after the current one.
    CancelTask(0);
    // A decode in progress is abandoned; the barrier returns once the worker holds no request.
    m_stop->SetInterrupted(true);
    SendCommand(kCommandBarrier);
    // Cleared only after the barrier, when the interrupted decode has returned; left set, it would
    // break off later reads as well.
    m_stop->SetInterrupted(false);

    std::deque<SNvIconRequest*> finished;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        // Results made but not delivered are dropped without a call to their getters. A delivery
        // event still on its way then finds an empty list and returns.
        finished.swap(m_finished);
    }
    for (SNvIconRequest* request : finished)
        FreeRequest(request);
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        for (SCacheEntry& entry : m_cacheList)
            ReleaseIconResult(entry.thumbnail);
        m_cacheList.clear();
        m_cache.clear();
        m_cacheCount = 0;
        m_cacheBytes = 0;
    }
    // Comes last, when no request needs a reader any more, and returns once the pool has been
    // emptied.
    SendCommand(kCommandCloseReaders);
}
