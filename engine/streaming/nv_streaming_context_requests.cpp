// The streaming context's operations that make the engine work on a timeline: playback, seek,
// stop, compile, grab and the current position, with the size rules behind them.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_rational.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "engine/streaming/nv_streaming_engine_state_manager.h"
#include "engine/streaming/nv_streaming_file_writer.h"
#include "engine/streaming/nv_streaming_image_grabber.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace {

// Shared by the preview size, playback and seek checks, so a missing window reads the same in the
// log whichever check finds it.
const char kNotConnected[] = "This timeline has not been connected with a live window!";

// Rounds toward zero, so 1079 gives 1072 and 15 gives 0. Callers must set a lower bound where 0 is
// not allowed.
int32_t FloorTo16(int32_t v)
{
    return v / 16 * 16;
}

// For v of 0 or more and a positive a: 853 becomes 864 with a = 16 and 854 with a = 2. A multiple
// of a stays as it is.
int32_t AlignUp(int32_t v, int32_t a)
{
    return (v + a - 1) / a * a;
}

// Widths that are exempt from alignment. It matters for 540 and 1080, which are not multiples of
// 16 and would otherwise grow to 544 and 1088.
bool IsCommonWidth(int32_t w)
{
    for (int32_t c : {540, 640, 720, 960, 1080, 1280, 1920, 2160, 3840})
        if (w == c)
            return true;
    return false;
}

// The same exemption for heights, where 360, 540 and 1080 are the ones that 16 does not divide.
bool IsCommonHeight(int32_t h)
{
    for (int32_t c : {360, 480, 540, 640, 720, 960, 1080, 1920, 2160})
        if (h == c)
            return true;
    return false;
}

} // namespace

// Finds a smaller picture that fits the window and the scale that leads to it. A 1920x1080
// timeline with square pixels in a 960x540 window gives 960x540 and scale 1/2. In the same window
// a 1080x1920 timeline gives 288x512 and scale 4/15.
SNvVideoResolution NvComputePreviewVideoSize(const SNvVideoResolution& t, int32_t lw, int32_t lh)
{
    // An empty window or an unusable resolution returns the timeline's size unchanged, which also
    // keeps zero out of the divisions below.
    if (lw < 1 || lh < 1 || t.width <= 0 || t.height <= 0 || t.pixelAspectDen == 0)
        return t;
    // The aspect ratio as displayed, pixel shape included. The cast comes first so that the whole
    // chain is computed in floating point.
    const double a = double(t.pixelAspectNum) / t.pixelAspectDen * t.width / t.height;
    int32_t w;
    // A picture at least as wide in shape as the window is limited by the window's width,
    // otherwise by its height. In the portrait example, 540 * 0.5625 is 303.75, cut to 303 and
    // then to 288. The bounds 256 and 16 keep a tiny window from producing a width of 0.
    if (a >= double(lw) / lh)
        w = FloorTo16(std::max(lw, 256));
    else
        w = std::max(FloorTo16(int32_t(std::trunc(std::max(lh, 256) * a))), 16);
    // Neither side may exceed the timeline. The height follows from the final width and is made
    // even, so the shape survives the rounding of the width.
    const int32_t w2 = std::min(t.width, w);
    const int32_t h2 = std::min(t.height, std::max(int32_t(std::trunc(w2 / a + 0.5)) / 2 * 2, 2));

    SNvVideoResolution r = t;
    r.pixelAspectNum = 1;
    r.pixelAspectDen = 1;
    // A reduction below a tenth of the width is not made. A window 1800 wide that limits a 1920
    // timeline gives 1792, only about 7 percent less, so the full size stays.
    if (double(t.width - w2) / t.width >= 0.1) {
        r.width = w2;
        r.height = h2;
    } else {
        r.width = t.width;
        r.height = t.height;
    }
    // Uses the side that limits the picture, so the scaled timeline fits inside the result. For
    // 960 out of 1920 the fraction is then reduced to 1/2.
    SNvRational proxy =
        a >= double(r.width) / r.height ? SNvRational{r.width, t.width} : SNvRational{r.height, t.height};
    NvReduceRational(&proxy);
    r.proxyScaleNum = proxy.num;
    r.proxyScaleDen = proxy.den;
    return r;
}

// The grade fixes the height and the timeline's displayed shape gives the width. Grade 256 takes
// the custom height, and an unknown grade falls back to 360. Neither side is compared with the
// timeline here; NvComputeCompileResolution does that.
void NvComputeCompileVideoSize(int32_t grade, uint32_t customHeight, const SNvVideoResolution& t,
                               bool alignTo16, int32_t* width, int32_t* height)
{
    int32_t h;
    switch (grade) {
    case 1:
        h = 480;
        break;
    case 2:
        h = 720;
        break;
    case 3:
        h = 1080;
        break;
    case 4:
        h = 2160;
        break;
    case 256:
        // Limited while still unsigned, so a huge value cannot turn negative in the cast.
        h = int32_t(std::min<uint32_t>(customHeight, 65536));
        break;
    default:
        h = 360;
        break;
    }
    // Stays 0 when the timeline has no usable height or pixel aspect, and the alignment below
    // leaves 0 as it is.
    int32_t w = 0;
    if (t.height > 0 && t.pixelAspectDen != 0) {
        // Square pixels use whole numbers with half the divisor added, which rounds to the
        // nearest. Height 480 of a 1920x1080 timeline gives 922140 / 1080 = 853. The product is
        // formed in 64 bits because it can exceed 32.
        if (t.pixelAspectNum == 1 && t.pixelAspectDen == 1)
            w = int32_t((int64_t(h) * t.width + t.height / 2) / t.height);
        else
            w = int32_t(
                std::trunc(double(t.pixelAspectNum) / t.pixelAspectDen * t.width / t.height * h + 0.5));
    }
    const int32_t a = alignTo16 ? 16 : 2;
    // Each side is judged alone: 853x480 becomes 864x480 with 16, because 480 is a common height
    // and only the width moves.
    if (!IsCommonWidth(w))
        w = AlignUp(w, a);
    if (!IsCommonHeight(h))
        h = AlignUp(h, a);
    *width = w;
    *height = h;
}

SNvVideoResolution NvComputeCompileResolution(int32_t grade, uint32_t customHeight,
                                              const SNvVideoResolution& t, uint32_t compileFlags)
{
    SNvVideoResolution r = t;
    r.pixelAspectNum = 1;
    r.pixelAspectDen = 1;
    NvComputeCompileVideoSize(grade, customHeight, t,
                              (compileFlags & NV_STREAMING_CONTEXT_COMPILE_FLAG_ALIGN_TO_2) == 0, &r.width,
                              &r.height);
    // One side larger than the timeline is enough to give up the computed size. The timeline's
    // resolution then comes back whole, with its own pixel aspect and scale: grade 3 on a 1280x720
    // timeline stays 1280x720 unless the flag allows more.
    if ((r.width > t.width || r.height > t.height) &&
        !(compileFlags & NV_STREAMING_CONTEXT_COMPILE_FLAG_KEEP_LARGER_SIZE))
        return t;
    SNvRational proxy{1, 1};
    const double a = t.height > 0 && t.pixelAspectDen != 0
                         ? double(t.pixelAspectNum) / t.pixelAspectDen * t.width / t.height
                         : 1.0;
    // Takes the larger of the two ratios, so the scaled timeline covers the output, where the
    // preview makes it fit inside. For 1920x1080 compiled to 864x480 the output is slightly wider
    // in shape, so the width decides: 864/1920 = 9/20, above 480/1080.
    if (r.height > 0 && a >= double(r.width) / r.height) {
        proxy = SNvRational{r.height, t.height};
    } else {
        const int64_t num = int64_t(r.width) * t.pixelAspectDen, den = int64_t(t.width) * t.pixelAspectNum;
        // Reduced in 64 bits first: the products may not fit 32 bits.
        int64_t x = num, y = den;
        // Euclid's algorithm: when y reaches 0, x holds the greatest common divisor. For 864 and
        // 1920 that is 96.
        while (y != 0) {
            const int64_t m = x % y;
            x = y;
            y = m;
        }
        // x is 0 only when both products are 0; the fixed 0/1 avoids dividing by it.
        proxy = x != 0 ? SNvRational{int32_t(num / x), int32_t(den / x)} : SNvRational{0, 1};
    }
    NvReduceRational(&proxy);
    r.proxyScaleNum = proxy.num;
    r.proxyScaleDen = proxy.den;
    return r;
}

// The two sets of flags number their bits differently, so each is translated by its row and a bit
// without a row is dropped. The flags that govern the output size are read by
// NvComputeCompileResolution from the untranslated value.
uint32_t NvEngineCompileFlagsOfContextFlags(uint32_t contextFlags)
{
    // 0x10, 0x40 and 0x400 are passed on too, though nothing in the engine reads what they become.
    static const uint32_t kTable[][2] = {
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_GIF, NV_EXPORT_FLAG_GIF},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_HDR, NV_EXPORT_FLAG_HDR},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_NO_AUDIO, NV_EXPORT_FLAG_NO_AUDIO},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_NO_VIDEO, NV_EXPORT_FLAG_NO_VIDEO},
        {0x10, 0x80},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_SOURCE_MODE_A, NV_COMPILE_FLAG_SOURCE_MODE_A},
        {0x40, 0x200},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_DROP_AUDIO_PAST_END, NV_EXPORT_FLAG_DROP_AUDIO_PAST_END},
        {0x400, 0x1000},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_REDUCED_BUDGET, NV_COMPILE_FLAG_REDUCED_BUDGET},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_SOURCE_MODE_B, NV_COMPILE_FLAG_SOURCE_MODE_B},
    };
    uint32_t engineFlags = 0;
    for (const auto& row : kTable)
        if (contextFlags & row[0])
            engineFlags |= row[1];
    return engineFlags;
}

// ---------------------------------------------------------------------------------------------------

bool CNvStreamingContext::ComputePreviewVideoSize(CNvProjTimeline* timeline, const STimelineEntry* entry,
                                                  int32_t videoSizeMode, SNvVideoResolution* resolution)
{
    if (!timeline || !resolution)
        return false;
    const SNvVideoResolution& own = timeline->GetVideoResolution();
    // Any mode but 1 uses the timeline's own size and needs no live window at this point. A
    // missing window is then noticed later, by the playback or seek call on the engine.
    if (videoSizeMode != 1) {
        *resolution = own;
        return true;
    }
    if (!entry || !entry->container) {
        NvError() << kNotConnected;
        return false;
    }
    int32_t lw = 0, lh = 0;
    // Measured at each call, so a resized window affects the next playback or seek, not the one
    // already running.
    entry->container->GetPixelSize(&lw, &lh);
    *resolution = NvComputePreviewVideoSize(own, lw, lh);
    return true;
}

bool CNvStreamingContext::PlaybackTimeline(CNvProjTimeline* timeline, int64_t start, int64_t end,
                                           int32_t videoSizeMode, bool preload, uint32_t flags)
{
    if (!NvIsOnGuiThread()) {
        NvError() << "CNvStreamingContext::PlaybackTimeline must be called on the GUI thread!";
        return false;
    }
    STimelineEntry* entry = Entry(timeline);
    SNvVideoResolution resolution{};
    if (!entry || !ComputePreviewVideoSize(timeline, entry, videoSizeMode, &resolution))
        return false;
    // The remembered seek is dropped only after a successful start; a refused playback leaves it
    // waiting for its picture.
    if (!PlaybackTimelineOnEngine(timeline, start, end, resolution, preload, flags))
        return false;
    // Playback brings its own pictures: an earlier seek is no longer wanted.
    entry->seekUnseen = false;
    return true;
}

bool CNvStreamingContext::PlaybackTimelineOnEngine(CNvProjTimeline* timeline, int64_t start, int64_t end,
                                                   const SNvVideoResolution& resolution, bool preload,
                                                   uint32_t flags)
{
    // Looked up here as well, so this step can be called with a resolution decided elsewhere.
    // Thread checking is left to the caller.
    STimelineEntry* entry = Entry(timeline);
    if (!entry || !EnsureStreamingEngine())
        return false;
    if (!entry->container) {
        NvError() << kNotConnected;
        return false;
    }
    // Engine calls name a timeline by this id, and a value of 0 or less means there is none to
    // work on.
    const int32_t id = GetEngineTimelineId(timeline);
    if (id <= 0)
        return false;
    // A negative end means up to the end of the timeline, so start 0 with end -1 plays all of it.
    if (end < 0)
        end = timeline->GetDuration();
    return m_engine->PlaybackTimeline(id, start, end, entry->container->GetLiveWindowId(), resolution,
                                      preload, nullptr, flags);
}

bool CNvStreamingContext::SeekTimeline(CNvProjTimeline* timeline, int64_t streamTime, int32_t videoSizeMode,
                                       uint32_t flags)
{
    if (!NvIsOnGuiThread()) {
        NvError() << "CNvStreamingContext::SeekTimeline must be called on the GUI thread!";
        return false;
    }
    STimelineEntry* entry = Entry(timeline);
    if (!entry)
        return false;
    // A seek for the live window is remembered until its picture is shown there: made before the
    // connection, it is made again once connected; cut short by a stop, once the engine is at rest.
    const bool forLiveWindow = !(flags & 0x80);
    // Recorded before the attempt, so that a failure for want of a window still leaves the request
    // behind. A seek with 0x80 is not meant for the window and leaves an earlier remembered one as
    // it was.
    if (forLiveWindow) {
        entry->seekUnseen = true;
        entry->unseenSeekSent = false;
        entry->unseenSeekTime = streamTime;
        entry->unseenSeekSizeMode = videoSizeMode;
        entry->unseenSeekFlags = flags;
    }
    SNvVideoResolution resolution{};
    // The size comes first and its failure skips the engine. In mode 1 a missing window is found
    // there, in other modes by SeekTimelineOnEngine; both end as not sent.
    const bool sent = ComputePreviewVideoSize(timeline, entry, videoSizeMode, &resolution) &&
                      SeekTimelineOnEngine(timeline, streamTime, resolution, flags);
    if (forLiveWindow) {
        entry->unseenSeekSent = sent;
        // Only a missing connection is worth waiting out: any other refusal would come again.
        if (!sent && entry->container)
            entry->seekUnseen = false;
    }
    return sent;
}

bool CNvStreamingContext::SeekTimelineOnEngine(CNvProjTimeline* timeline, int64_t streamTime,
                                               const SNvVideoResolution& resolution, uint32_t flags)
{
    STimelineEntry* entry = Entry(timeline);
    if (!entry || !EnsureStreamingEngine())
        return false;
    int32_t liveWindowId = 0;
    // With 0x80 the window id stays 0 and no connection is needed. Without it the picture must
    // have a window to go to.
    if (!(flags & 0x80)) {
        if (!entry->container) {
            NvError() << kNotConnected;
            return false;
        }
        liveWindowId = entry->container->GetLiveWindowId();
    }
    const int32_t id = GetEngineTimelineId(timeline);
    if (id <= 0)
        return false;
    return m_engine->SeekTimeline(id, streamTime, liveWindowId, resolution, flags);
}

// Only the low three bits of the caller's flags get through and 0x8 is always added, so 0x15
// reaches the engine as 0xD. With no engine there is nothing to stop.
void CNvStreamingContext::Stop(uint32_t flags)
{
    if (!NvIsOnGuiThread()) {
        NvError() << "CNvStreamingContext::Stop must be called on the GUI thread!";
        return;
    }
    // 0x8: the caller decides whether the stop interrupts running reads.
    if (m_engine)
        m_engine->Stop((flags & 0x7) | 0x8);
}

// Asking for the state does not create the engine; without one the answer is 0.
int32_t CNvStreamingContext::GetStreamingEngineState()
{
    return m_engine ? m_engine->GetState() : 0;
}

// Passes through the refusals, the output size, the configuration defaults and the frame rate
// before the engine gets the job. The range goes on as given: a negative end is not replaced by
// the duration here, as it is for playback.
bool CNvStreamingContext::CompileTimeline(CNvProjTimeline* timeline, int64_t start, int64_t end,
                                          const CNvString& outputPath, int32_t resolutionGrade,
                                          int32_t bitrateGrade, float bitrateMultiplier,
                                          const CNvMap<CNvString, CNvVariant>& configuration, uint32_t flags)
{
    if (!timeline || !NvIsOnGuiThread())
        return false;
    if (!Entry(timeline)) {
        NvError() << "Invalid timeline object!";
        return false;
    }
    if (!EnsureStreamingEngine())
        return false;
    const int32_t id = GetEngineTimelineId(timeline);
    if (id <= 0)
        return false;

    // Compared without regard to case, so "GIF" counts too. It affects only the lower limit of the
    // custom height below.
    const bool gif = configuration.value(QStringLiteral("video-encoder-name"))
                         .ToString()
                         .compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0;
    // The limit is 32 for GIF and 144 otherwise, so a custom height of 100 becomes 144 for an
    // ordinary video. The raised value is kept in the member, and the size computation uses it
    // only for grade 256.
    m_customCompileHeight = std::max<uint32_t>(m_customCompileHeight, gif ? 32 : 144);

    const SNvVideoResolution& own = timeline->GetVideoResolution();
    const SNvVideoResolution output =
        NvComputeCompileResolution(resolutionGrade, m_customCompileHeight, own, flags);

    // Placed after the last early return, so a refused compile does not make the engine give up
    // resources.
    m_engine->ReclaimResources(0x1 | 0x4, 3, false);

    // A copy that can be extended. Entries set by the caller win, and the separate arguments fill
    // in only what is absent.
    CNvMap<CNvString, CNvVariant> config = configuration;
    // Grades 0 and 1 pass unchanged and every other value becomes 2, so 5 and -1 both end as 2.
    if (!config.contains(QStringLiteral("video-bitrate-grade")))
        config.insert(QStringLiteral("video-bitrate-grade"),
                      CNvVariant(int32_t(bitrateGrade == 0 || bitrateGrade == 1 ? bitrateGrade : 2)));
    if (!config.contains(QStringLiteral("video-bitrate-multiplier")))
        config.insert(QStringLiteral("video-bitrate-multiplier"), CNvVariant(bitrateMultiplier));

    const uint32_t engineFlags = NvEngineCompileFlagsOfContextFlags(flags);
    SNvRational frameRate = timeline->GetFps();
    // Read in 64 bits so the range can be checked before narrowing. Both parts must lie between 1
    // and INT32_MAX, as in 30000 and 1001; otherwise the timeline's own rate stays, and one valid
    // part alone is not used.
    const int64_t fpsNum = config.value(QStringLiteral("fps-num")).ToInt64();
    const int64_t fpsDen = config.value(QStringLiteral("fps-den")).ToInt64();
    if (fpsNum > 0 && fpsDen > 0 && fpsNum <= INT32_MAX && fpsDen <= INT32_MAX)
        frameRate = SNvRational{int32_t(fpsNum), int32_t(fpsDen)};

    NvDebug() << "Compile video with size=" << output.width << "x" << output.height;
    return m_engine->CompileTimeline(id, start, end, outputPath, output, frameRate, config, engineFlags);
}

// A refusal gives a null QImage. No live window is asked for, so a timeline that was never
// connected can be grabbed too.
QImage CNvStreamingContext::GrabImageFromTimeline(CNvProjTimeline* timeline, int64_t streamTime,
                                                  int32_t proxyScaleNum, int32_t proxyScaleDen,
                                                  uint32_t seekFlags)
{
    if (!NvIsOnGuiThread() || !EnsureStreamingEngine())
        return QImage();
    const int32_t id = GetEngineTimelineId(timeline);
    if (id <= 0)
        return QImage();
    // Lives only for this call and works through a plain pointer, so the context's engine must
    // exist until Grab returns.
    CNvStreamingImageGrabber grabber(m_engine.get());
    return grabber.Grab(id, streamTime, proxyScaleNum, proxyScaleDen, seekFlags);
}

int64_t CNvStreamingContext::GetTimelineCurrentPosition(CNvProjTimeline* timeline)
{
    STimelineEntry* entry = Entry(timeline);
    if (!entry) {
        NvError() << "failed to get timelineInfo";
        return 0;
    }
    // Without an engine timeline the last known position is the answer. The check precedes
    // EnsureStreamingEngine, so merely asking does not create an engine.
    if (entry->engineTimelineId == 0)
        return entry->cachedPosition;
    if (!EnsureStreamingEngine()) {
        NvError() << "failed to EnsureStreamingEngine";
        return 0;
    }
    if (CNvEngineTimeline* engineTimeline = m_engine->GetEngineTimeline(entry->engineTimelineId)) {
        // The cache is refreshed at each successful query, so the position remains available if
        // the engine timeline later goes away and the id returns to 0.
        entry->cachedPosition = engineTimeline->GetCurrentPosition();
        return entry->cachedPosition;
    }
    // The entry names a timeline the engine does not know. The answer is 0, and the cached
    // position is left unchanged.
    NvError() << "Invalid engine timeline id(" << entry->engineTimelineId << ")!";
    return 0;
}
