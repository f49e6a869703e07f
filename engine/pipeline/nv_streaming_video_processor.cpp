/*
 * Supplies the video graph with what its nodes consume and takes the finished picture off its
 * hands. Effects are created once per name and shared through one cache, and decoded frames are
 * put on the GPU and fitted, placed or faded for the output. Finished frames go to the frame
 * grabber in the pixel format it asked for, and preloading fills the same effect cache before
 * playback. The effect cache, kept stills, fade pictures and caption list are members used without
 * locking here, and clearing black GPU frames needs a current render context.
 */
#include "engine/pipeline/nv_streaming_video_processor.h"

#include "engine/components/nv_streaming_engine_host.h"
#include "engine/components/nv_streaming_operation_disposal.h"
#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_effect_descriptor.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_host_picture_fade.h"
#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/caf/nv_caf_cache_manager.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/pipeline/nv_video_reader_pools.h"
#include "engine/project/descriptions/nv_engine_sizing.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_prepare_source_frame.h"
#include "engine/project/descriptions/nv_source_frame_desc.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_aspect_ratio.h"
#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_timeline_callback.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/opengl/nv_opengl_functions.h"
#include "engine/render/opengl/zeb_ogl_context.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The cache budget in bytes for preloading CAF resources: 0 without the CAF flag, otherwise the
// environment setting or the default. PreloadTimelineEffects uses it both as the storyboard
// effect's cache limit and as the point where full preloading stops.
int64_t NvCafPreloadBudget(uint32_t preloadFlags)
{
    if (!(preloadFlags & NV_PRELOAD_FLAG_CAF))
        return 0;
    const QByteArray value = qgetenv("NV_MAX_CAF_CACHE_MEMORY_SIZE");
    if (value.isNull())
        return NV_DEFAULT_CAF_PRELOAD_BUDGET;
    // Leading decimal digits as atoi reads them: text that is not a number gives 0 and is ignored.
    const int64_t parsed = NvParseLeadingInteger(value.constData());
    // The comparison is strict, so a setting equal to the minimum gives the default too.
    return parsed > NV_MIN_CAF_PRELOAD_BUDGET ? parsed : NV_DEFAULT_CAF_PRELOAD_BUDGET;
}

// How many leading records may be preloaded in full. 10 or fewer give 10, 30 give 10 and 60 give
// 20, with the division rounding down, so 11 give 3. The result may exceed the number of records,
// which does no harm because the caller compares it with an index that stops at the real count.
int32_t NvFullyPreloadedRecordCount(int32_t recordCount)
{
    return recordCount <= 10 ? 10 : recordCount / 3;
}

namespace {

// Lives here because the operation's full definition is included in this file, so the delete runs
// its destructor. It is a plain function so that its address can be registered with the engine's
// side.
void DeleteOperation(SNvStreamingOperation* operation)
{
    delete operation;
}

} // namespace

// Leaves the effect manager and the frame allocators empty. Methods such as GetBlackFrame and
// FadePendingPictures test for them and return nothing while they are missing.
CNvStreamingVideoProcessor::CNvStreamingVideoProcessor(INvStreamingEngineHost* engine,
                                                       SZebOglContextInitParams* glParams)
    : m_engine(engine), m_renderInitParams(glParams)
{
    // The engine drops operations while it is stopped; it deletes them through this.
    NvSetStreamingOperationDeleter(&DeleteOperation);
}

// Starts with a given manager and allocators instead of render parameters, so effects and frames
// can be made at once.
CNvStreamingVideoProcessor::CNvStreamingVideoProcessor(INvStreamingEngineHost* engine,
                                                       INvVideoEffectResourceManager* manager,
                                                       INvVideoFrameAllocator* hostAllocator,
                                                       INvVideoFrameAllocator* gpuAllocator)
    : m_engine(engine), m_manager(manager), m_hostAllocator(hostAllocator), m_gpuAllocator(gpuAllocator)
{
    // Both constructors register the same function, so a further processor changes nothing about
    // how operations are deleted.
    NvSetStreamingOperationDeleter(&DeleteOperation);
}

// Tears down in order of dependence: what was made from the manager, the allocators and the render
// context goes before they do.
CNvStreamingVideoProcessor::~CNvStreamingVideoProcessor()
{
    if (m_timerId)
        killTimer(m_timerId);
    // Renderers are cleaned up while the manager and the render context still exist, since their
    // GPU objects belong to that context.
    for (auto& entry : m_effects)
        entry.second->CleanupRenderer();
    // Graphs hold frames in their pins and outputs, so they are released before the allocators.
    ReleaseAllGraphs();
    m_preparedStills.clear();
    m_effects.clear();
    m_fadePictures.Clear();
    m_manager.Reset();
    m_hostAllocator.Reset();
    m_gpuAllocator.Reset();
    // Comes after every release above that may free a GPU object; moving it up would leave those
    // objects without a context.
    m_renderContext.Teardown();
    m_renderInitParams.reset();
}

// Returns the cached effect of this name or creates it together with its sub-effects, which are
// fetched by calling this method again and so are cached and shared under their own names. An
// empty result means failure. Failures are not cached: the next call tries again, and only the log
// line is limited to one per name.
CNvComPtr<INvVideoEffect> CNvStreamingVideoProcessor::GetEffect(const CNvByteArray& name)
{
    const auto cached = m_effects.find(name);
    if (cached != m_effects.end())
        return cached->second;
    CNvComPtr<INvVideoEffect> effect;
    const NvResult result =
        NvCreateVideoEffect(name.constData(), m_manager.Get(), true, effect.ReleaseAndGetAddressOf());
    if (NV_FAILED(result) || !effect) {
        // Graphs ask for their effects on every output time: one line per missing name is enough.
        // The registry has already said so for a name it does not know or cannot render yet.
        const bool saidByRegistry = result == NV_E_NOT_FOUND || result == NV_E_NOT_IMPLEMENTED;
        // The insert comes first in the condition so that the name is recorded even when the
        // registry has already logged the failure.
        if (m_failedNames.insert(name).second && !saidByRegistry)
            NvError() << "Failed to create video effect " << QString::fromUtf8(name);
        return {};
    }
    CNvComPtr<INvEffectDescriptor> descriptor;
    effect->GetEffectDescriptor(descriptor.ReleaseAndGetAddressOf());
    if (descriptor && descriptor->HasSubEffects()) {
        CNvList<CNvByteArray> names;
        descriptor->GetSubEffectNames(&names);
        for (const CNvByteArray& subName : names) {
            CNvComPtr<INvVideoEffect> sub = GetEffect(subName);
            if (!sub) {
                // The incomplete effect is dropped without being cached. Sub-effects fetched
                // before the missing one stay in the cache for other effects.
                effect->TrimCachedResources();
                // The sub-effect's own line says why; this one says which effect it takes down.
                if (m_failedNames.insert(name).second)
                    NvError() << "Failed to create video effect " << QString::fromUtf8(name)
                              << ": its sub-effect " << QString::fromUtf8(subName) << " is missing";
                return {};
            }
            effect->SetNamedObject(subName, sub.Get());
        }
    }
    // Stored last, so the cache holds no effect from this method that lacks one of its
    // sub-effects.
    m_effects[name] = effect;
    return effect;
}

// Logs a failed draw once per effect name, since a draw is repeated for each output time. Its set
// is separate from that of creation failures, so an effect can be reported once for each kind.
void CNvStreamingVideoProcessor::NoteRenderFailure(const CNvByteArray& name)
{
    if (m_renderFailedNames.insert(name).second)
        NvError() << "Failed to render video effect " << QString::fromUtf8(name)
                  << ", its input is shown unchanged";
}

// Puts an effect under a name, replacing the one there, and GetEffect then returns it without
// asking the registry. A null effect removes the entry, so the next GetEffect creates it anew.
void CNvStreamingVideoProcessor::CacheEffect(const CNvByteArray& name, INvVideoEffect* effect)
{
    if (effect)
        m_effects[name] = CNvComPtr<INvVideoEffect>(effect);
    else
        m_effects.erase(name);
}

// Makes a frame of the given size with zero display rotation. Formats 12 and 13 come from the GPU
// allocator and are cleared by the current context, format 10 is host memory filled with zeros,
// and others are refused. The result is empty when an allocator, a context or a plane is missing.
CNvComPtr<INvVideoFrame> CNvStreamingVideoProcessor::GetBlackFrame(const SNvVideoResolution& resolution,
                                                                   int32_t pixelFormat)
{
    const SNvImagePosition position{resolution.width, resolution.height, 0, 0};
    const SNvRational aspect{resolution.pixelAspectNum, resolution.pixelAspectDen};
    const SNvRational proxy{resolution.proxyScaleNum, resolution.proxyScaleDen};
    CNvComPtr<INvVideoFrame> frame;
    if (pixelFormat == 12 || pixelFormat == 13) {
        if (!m_gpuAllocator ||
            NV_FAILED(m_gpuAllocator->AllocateVideoFrame(pixelFormat, &position, &aspect, &proxy, 0,
                                                         frame.ReleaseAndGetAddressOf())))
            return {};
        // The clear is issued through the calling thread's current context; without one the
        // allocated frame is dropped rather than returned with undefined contents.
        CZebContext* context = CZebContext::GetCurrent();
        CZebTexture* texture = frame->GetTexture();
        if (!context || !texture ||
            !context->ClearTexture(texture, SZebClearValue{}, 0, 0, resolution.width, resolution.height, 0,
                                   0))
            return {};
        return frame;
    }
    if (pixelFormat != 10) {
        NvError() << "Only support RGBA8 black host video frame!";
        return {};
    }
    if (!m_hostAllocator || NV_FAILED(m_hostAllocator->AllocateVideoFrame(
                                pixelFormat, &position, &aspect, &proxy, 0, frame.ReleaseAndGetAddressOf())))
        return {};
    SNvVideoFramePlanes planes{};
    if (NV_FAILED(frame->GetPlanes(&planes)) || !planes.planes[0])
        return {};
    // The pitch is used instead of width times four so that padding at the end of each row is
    // cleared too. Zero bytes also make alpha 0, so this black is transparent.
    std::memset(planes.planes[0], 0, size_t(planes.pitches[0]) * size_t(resolution.height));
    return frame;
}

// Hands a finished frame to the grabber as a host frame in the format it wants. Once a format is
// wanted, every path makes exactly one HandSeekResultToGrabber call, with null for a missing frame
// or a failure, so the grabber gets an answer for each time delivered. A new early return must
// keep to that.
void CNvStreamingVideoProcessor::DeliverToFrameGrabber(INvVideoFrame* frame, int64_t time,
                                                       const SNvVideoResolution* resolution)
{
    if (!m_engine)
        return;
    // A negative format means that no grab is wanted, and then nothing is handed over, not even
    // null.
    const int32_t wanted = m_engine->GetGrabberPixelFormat();
    if (wanted < 0)
        return;
    if (!frame) {
        m_engine->HandSeekResultToGrabber(nullptr, time);
        return;
    }
    // These are the formats GetBlackFrame takes from the GPU allocator, and the grabber is served
    // with host frames.
    if (wanted == 12 || wanted == 13) {
        NvError() << "The requested pixel format is invalid!";
        m_engine->HandSeekResultToGrabber(nullptr, time);
        return;
    }
    if (frame->GetMemoryLocation() == 1) {
        // Declared outside the block below because frame may point to it until the download has
        // finished.
        CNvComPtr<INvVideoFrame> eightBit;
        // A half-float picture of an output whose hdrMode is 0 is first copied to 8-bit RGBA and
        // downloaded from there. If that copy cannot be allocated, the half-float picture itself
        // is downloaded.
        if (resolution && resolution->hdrMode == 0 && frame->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F &&
            m_gpuAllocator) {
            SNvImagePosition position{};
            SNvRational aspect{1, 1}, proxy{1, 1};
            frame->GetImagePosition(&position);
            frame->GetPixelAspectRatio(&aspect);
            frame->GetProxyScale(&proxy);
            if (NV_SUCCEEDED(m_gpuAllocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &position, &aspect,
                                                                &proxy, frame->GetDisplayRotation(),
                                                                eightBit.ReleaseAndGetAddressOf())) &&
                eightBit) {
                NvCopyGpuVideoFrame(frame, eightBit.Get(), m_manager.Get());
                frame = eightBit.Get();
            }
        }
        // Starts empty, so a download that gives no frame hands null to the grabber.
        CNvComPtr<INvVideoFrame> host;
        NvDownloadVideoFrameToHostSimple(frame, m_manager.Get(), wanted, host.ReleaseAndGetAddressOf());
        m_engine->HandSeekResultToGrabber(host.Get(), time);
        return;
    }
    // A host frame already in the wanted format is passed on as it is, without a copy.
    if (frame->GetPixelFormat() == wanted) {
        m_engine->HandSeekResultToGrabber(frame, time);
        return;
    }
    CNvComPtr<INvVideoEffect> copier;
    if (!m_manager || NV_FAILED(m_manager->GetHostCopier(copier.ReleaseAndGetAddressOf())) || !copier) {
        m_engine->HandSeekResultToGrabber(nullptr, time);
        return;
    }
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    frame->GetPixelAspectRatio(&aspect);
    frame->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> converted;
    if (!m_hostAllocator || NV_FAILED(m_hostAllocator->AllocateVideoFrame(
                                wanted, &position, &aspect, &proxy, frame->GetDisplayRotation(),
                                converted.ReleaseAndGetAddressOf()))) {
        m_engine->HandSeekResultToGrabber(nullptr, time);
        return;
    }
    INvVideoFrame* inputs[] = {frame};
    // The conversion changes the pixel format alone: size, pixel aspect and proxy scale are those
    // of the source frame, and hdrMode is 0.
    const SNvVideoResolution size{position.width, position.height, aspect.num, aspect.den, proxy.num, proxy.den, 0};
    if (NV_FAILED(NvRenderVideoEffectToFrame(copier.Get(), inputs, 1, nullptr, nullptr, -1, &size,
                                             converted.Get()))) {
        NvWarning() << "Failed to render host copier!";
        m_engine->HandSeekResultToGrabber(nullptr, time);
        return;
    }
    m_engine->HandSeekResultToGrabber(converted.Get(), time);
}

namespace {

// Whether a clip of this geometry is enlarged to cover the target's canvas (canvas units: pixels
// times the pixel aspect ratio over the proxy scale). Such a clip keeps every pixel it has until it
// is placed: reducing it to a smaller proxy scale first would resample it twice and blur what the
// output shows.
bool IsEnlargedOnCanvas(const SNvVideoResolution& clip, const SNvVideoResolution& target)
{
    // A numerator or denominator that is zero or negative counts as a ratio of 1, which also keeps
    // the divisions below away from zero.
    const auto ratio = [](int32_t num, int32_t den) { return num > 0 && den > 0 ? double(num) / den : 1.0; };
    const double clipProxy = ratio(clip.proxyScaleNum, clip.proxyScaleDen);
    const double targetProxy = ratio(target.proxyScaleNum, target.proxyScaleDen);
    // Dividing by the proxy scale gives full-size units. A clip 960 wide at 1/2 with square pixels
    // counts as 1920; a target 1280 wide at 1/2 counts as 2560, so that clip is enlarged.
    const double clipWidth = clip.width * ratio(clip.pixelAspectNum, clip.pixelAspectDen) / clipProxy;
    const double targetWidth = target.width * ratio(target.pixelAspectNum, target.pixelAspectDen) / targetProxy;
    // One short side is enough, since covering the canvas then means scaling up.
    return clipWidth < targetWidth || clip.height / clipProxy < target.height / targetProxy;
}

// Counts still pictures that were really fitted during an export; a kept still that is handed out
// again does not count. Relaxed access is enough because no other data depends on the order of
// these changes.
std::atomic<uint64_t> g_exportStillDraws{0};
std::atomic<bool> g_exportStillsKept{true};

} // namespace

// A running total shared by all processors and not reset here, so the draws of one export are the
// difference between two readings.
uint64_t NvExportStillDrawCount()
{
    return g_exportStillDraws.load(std::memory_order_relaxed);
}

// While off, stills are neither looked up nor added. Those already held stay until a frame is
// prepared outside an export or the processor is destroyed.
void NvSetExportStillsKept(bool kept)
{
    g_exportStillsKept.store(kept, std::memory_order_relaxed);
}

// Turns a decoded frame into the GPU picture a source node passes on: it reuses a kept still if
// one matches, else uploads or defers the upload, then takes one of several ways: original size,
// unchanged, clip positioner, image motion or plain fit. An empty result means no picture. The
// result may be the input frame itself or a still shared with later calls, so callers must not
// draw into it.
CNvComPtr<INvVideoFrame>
CNvStreamingVideoProcessor::PrepareSourceFrame(INvVideoFrame* frame, CNvEngineTimeline* timeline,
                                               bool trackExtra, const SNvVideoResolution& resolution,
                                               const CNvSourceVideoFrameDesc& descriptor, int64_t time)
{
    if (!frame)
        return {};
    SNvVideoResolution target = resolution;
    // A proxy scale in the descriptor replaces the given resolution. It is applied to the
    // timeline's own resolution, so the two scales do not multiply.
    if (descriptor.proxyScaleNum > 0 && descriptor.proxyScaleDen > 0 && timeline)
        target = NvScaleVideoResolution(timeline->VideoResolution(),
                                        SNvRational{descriptor.proxyScaleNum, descriptor.proxyScaleDen});
    const bool image = (descriptor.flags & NV_SOURCE_FRAME_IMAGE) != 0;
    // A photo whose image motion is on is placed through it (a zoom, or a pan from its start region
    // to its end region over the clip); one whose motion is off is only fitted, and one with a
    // placement of its own is placed by it.
    const bool moving =
        image && !(descriptor.flags & NV_SOURCE_FRAME_NO_MOTION) && !descriptor.positionerEnabled;
    SNvConformOptions options;
    options.resizerLevel = descriptor.opacity;
    options.rgbGain = descriptor.hdrGain;
    options.exactAspectOnly = (descriptor.flags & NV_SOURCE_FRAME_NO_AMBIGUOUS_CROP) != 0;
    // An export draws a still picture only fitted to the output once: the same decoded picture
    // fitted the same way again is the same GPU picture, which nothing downstream draws into.
    const bool exporting = m_engine && m_engine->GetState() == NV_STREAMING_STATE_COMPILING;
    // Moving and positioned pictures are left out because their result depends on the time, which
    // the lookup below does not compare.
    const bool exportStill = exporting && image && frame->GetMemoryLocation() != 1 &&
                             !descriptor.originalRender && (descriptor.flags & NV_SOURCE_FRAME_DECODING) &&
                             !descriptor.positionerEnabled && !moving;
    const bool keepStill = exportStill && g_exportStillsKept.load(std::memory_order_relaxed);
    // Kept stills hold on to both the source and the GPU picture, so the first frame prepared
    // outside an export releases them.
    if (!exporting && !m_preparedStills.empty())
        m_preparedStills.clear();
    // Comparing the source by address is sound because each entry holds a reference to its source:
    // the address cannot pass to another frame while the entry exists. Everything else that shapes
    // the fit must match exactly, so a new conform option has to be compared here as well.
    if (keepStill)
        for (const SPreparedStill& kept : m_preparedStills)
            if (kept.source.Get() == frame && std::memcmp(&kept.target, &target, sizeof(target)) == 0 &&
                kept.level == options.resizerLevel && kept.gain == options.rgbGain &&
                kept.exactAspectOnly == options.exactAspectOnly)
                return kept.prepared;
    CNvComPtr<INvVideoFrame> uploaded;
    if (frame->GetMemoryLocation() == 1) {
        // Work that fills a GPU frame may still be pending, so it is waited for before the picture
        // is used.
        NvWaitVideoFrameSync(frame);
        uploaded = CNvComPtr<INvVideoFrame>(frame);
    } else if (NvCanDeferUpload(frame)) {
        // Drawn only when something needs its RGBA texture; a compositor converts it as it blends.
        if (NV_FAILED(NvCreateDeferredUploadFrame(frame, m_manager.Get(), 1.0f,
                                                  uploaded.ReleaseAndGetAddressOf())) ||
            !uploaded) {
            NvError() << "Failed to upload video frame to GPU!";
            return {};
        }
    } else if (NV_FAILED(
                   NvUploadVideoFrameToGpu(frame, m_manager.Get(), uploaded.ReleaseAndGetAddressOf())) ||
               !uploaded) {
        NvError() << "Failed to upload video frame to GPU!";
        return {};
    }

    // An original render keeps the clip's own size instead of being fitted to the target; at most
    // its proxy scale is changed.
    if (descriptor.originalRender) {
        SNvImagePosition position{};
        uploaded->GetImagePosition(&position);
        SNvRational aspect{1, 1};
        SNvRational proxy{1, 1};
        uploaded->GetPixelAspectRatio(&aspect);
        uploaded->GetProxyScale(&proxy);
        const int32_t rotation = uploaded->GetDisplayRotation();
        const bool turned = rotation == 1 || rotation == 3;
        // The size is that of the upright picture: a quarter turn swaps the sides, so 1920x1080
        // with rotation 1 becomes 1080x1920.
        SNvVideoResolution own{turned ? position.height : position.width,
                               turned ? position.width : position.height,
                               aspect.num,
                               aspect.den,
                               proxy.num,
                               proxy.den,
                               target.hdrMode};
        // Cross-multiplying compares the two scales without rounding, so 1/2 and 2/4 are equal
        // (1*4 and 2*2). The 64-bit products cannot overflow.
        const bool proxyDiffers =
            int64_t(proxy.num) * target.proxyScaleDen != int64_t(target.proxyScaleNum) * proxy.den;
        const bool reduces = int64_t(target.proxyScaleNum) * proxy.den < int64_t(proxy.num) * target.proxyScaleDen;
        // The size stays as it is when the scales agree, when one of them is not positive, or when
        // a clip that will be enlarged would first be reduced.
        if (proxyDiffers && proxy.num > 0 && proxy.den > 0 && target.proxyScaleNum > 0 &&
            target.proxyScaleDen > 0 && !(reduces && IsEnlargedOnCanvas(own, target))) {
            // Back to the clip's full size first, then to the target's proxy scale, keeping the
            // picture's shape: an output size's alignment would stretch it.
            const double full = double(proxy.den) / proxy.num;
            // For a 960x540 clip at 1/2 and a target at 1/4, full is 2 and scale 0.25, which gives
            // 480x270. The minimum of 1 below keeps a very thin picture from rounding to nothing.
            const double scale = double(target.proxyScaleNum) / target.proxyScaleDen;
            own.width = std::max(1, int32_t(std::lround(double(own.width) * full * scale)));
            own.height = std::max(1, int32_t(std::lround(double(own.height) * full * scale)));
            own.proxyScaleNum = target.proxyScaleNum;
            own.proxyScaleDen = target.proxyScaleDen;
        }
        CNvComPtr<INvVideoFrame> out;
        if (image) {
            NvConvertToSquarePixels(uploaded.Get(), m_manager.Get(), m_gpuAllocator.Get(),
                                    out.ReleaseAndGetAddressOf());
        } else {
            // These fresh options hide the outer ones, so the descriptor's opacity and gain are
            // not applied on this path.
            SNvConformOptions options;
            NvConformVideoFrame(uploaded.Get(), own, m_manager.Get(), m_gpuAllocator.Get(), false, &options,
                                out.ReleaseAndGetAddressOf());
        }
        return out;
    }
    // Without the decoding flag the picture goes on at its uploaded size, and neither fit nor
    // opacity is applied.
    if (!(descriptor.flags & NV_SOURCE_FRAME_DECODING))
        return uploaded;

    if (descriptor.positionerEnabled) {
        if (trackExtra) {
            NvDebug() << "can not reach here!";
            return {};
        }
        // The clip is looked up by track and time because the descriptor does not carry it. If
        // there is no such clip, or it has no callback, there is no picture.
        CNvEngineClip* clip = timeline ? timeline->FindClipInVideoTrack(descriptor.trackIndex, time) : nullptr;
        if (!clip || !clip->callback)
            return {};
        int64_t positionerId = -1;
        if (!clip->callback->GetPositionerFxId(&positionerId) || positionerId < 0) {
            NvError() << "Positioner effect is invalid!";
            return {};
        }
        SNvClipFxDescription description;
        if (!clip->callback->GetFxDescription(positionerId, &description, true)) {
            NvError() << "Positioner effect get info is invalid!";
            return {};
        }
        // A positioner effect that cannot be made or drawn places the clip as a clip without one is
        // placed (below), rather than leaving it out of the picture.
        const CNvByteArray name = description.effectName.toUtf8();
        CNvComPtr<INvVideoEffect> positioner = GetEffect(name);
        CNvComPtr<INvEffectSettings> settings;
        if (positioner)
            positioner->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        // The positioner's package animations play over its window of the clip, and its packages
        // are looked up for the timeline's aspect: both come with the settings, as for any clip
        // effect (without them every animation stood still at its first instant).
        const int64_t start = clip->effectiveIn + description.inPoint;
        // Effect points count from the clip's effective start, and -1 means up to its effective
        // end. With effectiveIn 1000, inPoint 200 and outPoint 700 the window runs from 1200 to
        // 1700.
        const int64_t end = description.outPoint == -1 ? clip->effectiveOut : clip->effectiveIn + description.outPoint;
        if (settings) {
            settings->SetTimes(time, start, end);
            // The timeline cannot be null here, because the clip was found through it.
            settings->SetAspectCode(NvAspectRatioFlagToIndex(timeline->AspectRatioFlag()));
            // Failing to read the settings gives no picture, unlike a failed draw, which falls
            // through to the plain fit.
            if (!clip->callback->FillFxSettings(positionerId, settings.Get(), true))
                return {};
            // The offset is negative when the effective start lies after the sequence start: 800
            // and 1000 give -200.
            NvPositionerAlignWindowsToClip(settings.Get(), clip->sequenceIn - clip->effectiveIn);
            CNvComPtr<INvVideoFrame> out;
            INvVideoFrame* inputs[] = {uploaded.Get()};
            if (NV_SUCCEEDED(NvRenderVideoEffect(positioner.Get(), inputs, 1, settings.Get(),
                                                 description.effect.Get(), 0, &target,
                                                 out.ReleaseAndGetAddressOf())) &&
                out)
                return out;
            // Control goes on to the fitting below, so the clip still shows.
            NoteRenderFailure(name);
        }
    }

    CNvComPtr<INvVideoFrame> out;
    if (moving) {
        if (NV_FAILED(NvPrepareSourceFrame(uploaded.Get(), target, m_manager.Get(), m_gpuAllocator.Get(),
                                           descriptor, out.ReleaseAndGetAddressOf())))
            return {};
        // Nothing to place at this time: the picture already fits and stands where it is.
        return out ? out : uploaded;
    }
    // A deferred picture that only fades (it already fits) stays deferred: it carries the level, and
    // is drawn faded only when something needs its texture.
    if (CNvDeferredUploadFrame* deferred = NvPendingDeferredFrame(uploaded.Get())) {
        // The fade is recorded in a new deferred frame over the same host picture, so nothing is
        // drawn now. A level of 0.5 qualifies; one within 0.001 of 1, at or below 0, or above 1
        // goes to the normal fit, as does a picture that needs resizing or a target with hdrMode
        // 1.
        if (target.hdrMode != 1 && std::fabs(options.resizerLevel - 1.0f) > 0.001f &&
            options.resizerLevel > 0.0f && options.resizerLevel <= 1.0f &&
            !NvFrameNeedsConforming(uploaded.Get(), target, options.exactAspectOnly, nullptr) &&
            NV_SUCCEEDED(NvCreateDeferredUploadFrame(deferred->PendingHostFrame(), m_manager.Get(),
                                                     options.resizerLevel, out.ReleaseAndGetAddressOf())) &&
            out)
            return out;
    }
    NvConformVideoFrame(uploaded.Get(), target, m_manager.Get(), m_gpuAllocator.Get(), false, &options,
                        out.ReleaseAndGetAddressOf());
    // Counted whether or not stills are being kept, so the totals with and without keeping can be
    // compared.
    if (exportStill && out)
        g_exportStillDraws.fetch_add(1, std::memory_order_relaxed);
    // A picture still to be drawn from its planes is not kept: the writer may take its planes.
    if (keepStill && out && out->GetMemoryLocation() == 1 && !NvPendingDeferredFrame(out.Get())) {
        // A few stills at once (a background, a photo or two); the oldest makes room.
        constexpr size_t kKeptStills = 4;
        // The oldest entry is at the front because new ones are appended. A hit does not move its
        // entry, so a fifth still pushes out the first one made even if that was used a moment
        // ago.
        if (m_preparedStills.size() >= kKeptStills)
            m_preparedStills.erase(m_preparedStills.begin());
        // One look at its pixels, once: a still of one colour (the background) is then cleared to.
        NvMarkSolidRgba8Frame(out.Get());
        m_preparedStills.push_back({CNvComPtr<INvVideoFrame>(frame), target, options.resizerLevel,
                                    options.rgbGain, options.exactAspectOnly, out});
    }
    return out;
}

// Blends two pictures in host memory while both still wait for their upload, and returns the blend
// as one deferred frame. The result is empty when they do not qualify or a step fails, and the
// caller then has to make the fade another way. The target picture is sought in three places: the
// export writer, the pool of earlier fades, then a new allocation.
CNvComPtr<INvVideoFrame> CNvStreamingVideoProcessor::FadePendingPictures(INvVideoFrame* from, INvVideoFrame* to,
                                                                        double progress,
                                                                        const SNvVideoResolution& resolution)
{
    if (resolution.hdrMode != 0 || !m_manager || !NvCanFadePendingPictures(from, to))
        return {};
    INvVideoFrame* first = NvPendingPictureOf(from);
    INvVideoFrame* second = NvPendingPictureOf(to);
    CNvComPtr<INvVideoFrame> target;
    // An export keeps the pictures its encoder takes: a fade made in one of them makes no buffer.
    if (m_engine && m_engine->GetState() == NV_STREAMING_STATE_COMPILING)
        if (INvStreamingFileWriterFeed* writer = m_engine->GetCaptureFileWriter())
            writer->TakeFreeHostPicture(first, target.ReleaseAndGetAddressOf());
    // The writer is asked during an export alone and may have no free picture, so an empty target
    // here is normal.
    if (!target) {
        const SNvFrameGeometry geometry = NvFrameGeometryOf(first);
        target = m_fadePictures.TakeFree(geometry);
        if (!target) {
            if (!m_hostAllocator ||
                NV_FAILED(m_hostAllocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &geometry.position,
                                                              &geometry.pixelAspectRatio, &geometry.proxyScale,
                                                              geometry.rotation, target.ReleaseAndGetAddressOf())) ||
                !target)
                return {};
            // Newly allocated pictures join the pool so that a later fade of the same geometry can
            // take them up again.
            m_fadePictures.Keep(target.Get());
        }
    }
    CNvComPtr<INvVideoFrame> out;
    // The level is 1 because the fade is already in the blended pixels; passing another level
    // would fade them twice.
    if (!NvFadeHostPictures(first, second, progress, target.Get()) ||
        NV_FAILED(NvCreateDeferredUploadFrame(target.Get(), m_manager.Get(), 1.0f, out.ReleaseAndGetAddressOf())))
        return {};
    return out;
}

// Says whether a caption may keep cached resources, and adds it to the list if it is new. With no
// limit in force each valid id is accepted and nothing is listed. An id already listed is accepted
// without changing its place, so captions leave in the order they came.
bool CNvStreamingVideoProcessor::TouchCaptionCache(int64_t id, SNvTimelineCallback* callback)
{
    if (id < 0)
        return false;
    if (!m_captionLimit)
        return true;
    if (std::find(m_captionIds.begin(), m_captionIds.end(), id) != m_captionIds.end())
        return true;
    // The size is tested before the new id is added, so the list can grow to one more than the
    // limit before the oldest has to go.
    if (m_captionIds.size() > NV_CAPTION_LIST_LIMIT) {
        // Clearing the oldest caption's effect needs the callback to find it. Without one nothing
        // is evicted and the new caption is refused, which is how preloading calls this.
        if (!callback)
            return false;
        const int64_t oldest = m_captionIds.front();
        // The id leaves the list even if its effect can no longer be found, so a deleted caption
        // does not hold a place.
        m_captionIds.pop_front();
        SNvFxDescription description;
        if (callback->GetFxDescription(oldest, &description) && description.effect)
            description.effect->ClearCaches();
    }
    m_captionIds.push_back(id);
    return true;
}

// Fills the frame allocator's pool before playback by allocating up to the wanted number of
// output-sized frames and releasing them on return. It stays within 128 MiB and does nothing
// without a manager or for an empty size.
void CNvStreamingVideoProcessor::ReserveOutputTextures(const SNvVideoResolution& resolution, int wanted)
{
    constexpr uint64_t kReserveBytes = 128ull * 1024 * 1024;
    if (!m_manager || resolution.width <= 0 || resolution.height <= 0)
        return;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (NV_FAILED(m_manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) || !allocator)
        return;
    const uint64_t bytes = uint64_t(resolution.width) * uint64_t(resolution.height) * 4;
    // At 1920x1080 a frame takes 8294400 bytes, so at most 16 are made; at 3840x2160 at most 4. A
    // negative request counts as 0, and a frame larger than the whole reserve gives 0.
    const int count =
        int(std::min<uint64_t>(uint64_t(std::max(wanted, 0)), kReserveBytes / std::max<uint64_t>(bytes, 1)));
    const SNvImagePosition position{resolution.width, resolution.height, 0, 0};
    const SNvRational aspect{1, 1};
    const SNvRational proxy{1, 1};
    // Held together, then given back together: the pool keeps them free for the playback.
    std::vector<CNvComPtr<INvVideoFrame>> held;
    for (int i = 0; i < count; ++i) {
        CNvComPtr<INvVideoFrame> frame;
        if (NV_FAILED(allocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &position, &aspect, &proxy, 0,
                                                    frame.ReleaseAndGetAddressOf())) ||
            !frame)
            break;
        // Releasing each frame inside the loop could let the pool hand the same texture out again,
        // and fewer separate ones would be made. A failed allocation ends the loop and keeps what
        // was made so far.
        held.push_back(std::move(frame));
    }
}

// Prepares a timeline's effects before playback in three passes: the renderers by effect name,
// then each entry's context and settings, then, in CAF mode, the storyboard resources within the
// budget. Effects that cannot be created are skipped, so a missing one does not stop the rest.
void CNvStreamingVideoProcessor::PreloadTimelineEffects(int32_t timelineId, int64_t,
                                                        const SNvVideoResolution& resolution, uint32_t flags)
{
    CNvEngineTimeline* timeline = m_engine ? m_engine->GetEngineTimeline(timelineId) : nullptr;
    if (!timeline) {
        NvError() << "Invalid timeline id=" << timelineId;
        return;
    }
    SNvEngineEffectCollection collection;
    timeline->CollectVideoEffects(&collection);
    for (const CNvString& name : collection.names)
        if (CNvComPtr<INvVideoEffect> effect = GetEffect(name.toUtf8()))
            effect->PrepareRenderer();

    const int32_t count = int32_t(collection.entries.size());
    const int32_t fullCount = NvFullyPreloadedRecordCount(count);
    const bool cafMode = (flags & NV_PRELOAD_FLAG_CAF) != 0;
    const int64_t budget = NvCafPreloadBudget(flags);
    CNvCafAsyncCacheManager* cafCache = cafMode && m_manager ? m_manager->GetCafCacheManager(true) : nullptr;
    SNvVideoResolution target = resolution;
    for (const SNvEngineEffectEntry& entry : collection.entries) {
        CNvComPtr<INvVideoEffect> effect = GetEffect(entry.effectName.toUtf8());
        if (!effect)
            continue;
        // Captions beyond the caption list keep no cached resources: they are not prepared. Only
        // descriptors that define the caption flag are asked (filter presets do not, and reading an
        // undefined parameter is logged as an error).
        const CNvAppFxDesc* desc = entry.instance ? entry.instance->GetDesc() : nullptr;
        // The order of these tests matters: the parameter is read after its definition is found,
        // and TouchCaptionCache comes last because it adds the id to the list. The null callback
        // makes a full list refuse new captions instead of evicting ones just prepared.
        const bool refusedCaption = desc && entry.effectName == QStringLiteral("storyboard") &&
                                    desc->FindParamDesc("Is Caption") &&
                                    entry.instance->GetParamBool("Is Caption") &&
                                    !TouchCaptionCache(entry.instance->GetEffectId(), nullptr);
        if (!refusedCaption)
            effect->UpdateContext(entry.context.Get(), entry.settings.Get(), &target, entry.kind);
    }
    CNvComPtr<INvVideoEffect> storyboard = GetEffect("storyboard");
    if (cafMode) {
        // Set before the resources are loaded below, so that the loading already runs under this
        // limit.
        if (storyboard)
            storyboard->SetResourceCacheLimit(budget);
        int64_t sum = 0;
        // The index counts all entries, not just storyboards, and fullCount is measured the same
        // way. Of 60 entries the first 20 may load in full, so a storyboard at index 25 loads
        // lightly even if budget is left.
        for (int32_t i = 0; i < count; ++i) {
            const SNvEngineEffectEntry& entry = collection.entries[size_t(i)];
            if (entry.effectName != QStringLiteral("storyboard"))
                continue;
            CNvComPtr<INvVideoEffect> effect = GetEffect(entry.effectName.toUtf8());
            if (!effect)
                continue;
            // The sum is checked before each load, so the last full load may go past the budget.
            // With a budget of 100 and loads of 60 each, the second still starts in full at 60 and
            // brings the sum to 120; the third is light. Light loads add to the sum too.
            const bool light = !(i < fullCount && sum < budget);
            sum += effect->PreloadResources(entry.context.Get(), entry.settings.Get(), light ? 1 : 0);
        }
        if (cafCache)
            cafCache->Clear();
    } else if (storyboard) {
        storyboard->SetResourceCacheLimit(0);
    }
    // Everything prepared is resident before the first frame.
    CZebContext* context = CZebContext::GetCurrent();
    // The backend test is what makes the cast to the OpenGL context valid. Finish blocks until the
    // commands issued so far are complete, so the first frame does not have to wait for them.
    if (context && context->GetBackendType() == ZEB_BACKEND_OPENGL) {
        if (CNvOpenGLFunctions* gl = static_cast<CZebOglContext*>(context)->GL())
            gl->Finish();
    }
}
