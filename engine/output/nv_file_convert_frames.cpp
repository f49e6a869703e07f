// The conversion worker's frame and block handling: preparation of decoded frames for the writer
// (crop, scale, pixel format), the continuous audio timeline with resampling, and the segment loop
// that writes a range backwards through frame cache files.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/output/nv_file_convert_events.h"
#include "engine/output/nv_file_convert_worker.h"
#include "engine/output/nv_video_frame_cache_file.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace {

// Formats the writer is given as they are, all of them 4:2:0. PreprocessVideoFrame replaces any
// other target with YUV420P.
bool IsWriterFormat(int32_t format)
{
    return format == NV_PIXFMT_YUV420P || format == NV_PIXFMT_NV12 || format == NV_PIXFMT_NV21 ||
           format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_P010;
}

// Advances a plane description to the crop origin (x a multiple of 16, y even).
void OffsetPlanes(SNvVideoFramePlanes* planes, int32_t format, int32_t x, int32_t y)
{
    const int32_t count = NvPlaneCountOfPixFmt(format);
    for (int32_t plane = 0; plane < count; ++plane) {
        if (!planes->planes[plane])
            continue;
        int32_t column = 0;
        int32_t row = y;
        switch (format) {
        // Chroma is halved both ways, and 10-bit samples take two bytes. A crop origin of (16, 10)
        // moves luma by 10 rows and 16 bytes and chroma by 5 rows and 8 bytes; for YUV420P10 the
        // byte counts are 32 and 16.
        case NV_PIXFMT_YUV420P:
        case NV_PIXFMT_YUV420P10:
            column = plane == 0 ? x : x / 2;
            row = plane == 0 ? y : y / 2;
            column *= format == NV_PIXFMT_YUV420P10 ? 2 : 1;
            break;
        // 4:2:2 chroma has half the columns but every row, so only the column is halved.
        case NV_PIXFMT_YUV422P:
        case NV_PIXFMT_YUV422P10:
            column = plane == 0 ? x : x / 2;
            column *= format == NV_PIXFMT_YUV422P10 ? 2 : 1;
            break;
        // The second plane holds interleaved chroma pairs: half as many pairs, two samples each,
        // gives the same byte column as luma. Only its row is halved.
        case NV_PIXFMT_NV12:
        case NV_PIXFMT_NV21:
        case NV_PIXFMT_P010:
            column = x * (format == NV_PIXFMT_P010 ? 2 : 1);
            row = plane == 0 ? y : y / 2;
            break;
        // Four bytes describe two pixels, so x has to be even or the pointer would land in the
        // middle of a group.
        case NV_PIXFMT_YUYV422:
        case NV_PIXFMT_UYVY422:
            column = 2 * x;
            break;
        case NV_PIXFMT_GRAY8:
            column = x;
            break;
        case NV_PIXFMT_RGB24:
        case NV_PIXFMT_BGR24:
            column = 3 * x;
            break;
        default:
            column = 4 * x;
            break;
        }
        planes->planes[plane] += int64_t(row) * planes->pitches[plane] + column;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Forward video

NvResult CNvFileConvertEngineWorker::ProcessVideoFrame(INvVideoFrame* frame, int64_t time, int32_t flags)
{
    // Frames may still arrive after the end was posted. They only give their credit back, and the
    // writer sees a single end.
    if (m_videoEnded) {
        m_videoCredits.fetch_add(1);
        return 0;
    }
    // Comes before the range test below because a backwards read delivers segments whose times
    // jump back, and each segment has its own end.
    if (m_readerFlags & NV_CONVERT_READER_BACKWARDS)
        return ProcessReverseSegment(frame, time, flags);
    // The end is exclusive. For a range of 2000000 to 5000000, a frame at 4960000 is written at
    // 2960000, while one at 5000000 ends the video just as a null frame does. A frame that goes on
    // to the writer gets no credit back here; the paths that drop one return it.
    if (frame && time < m_toTime) {
        INvVideoFrame* prepared = nullptr;
        const NvResult result = PreprocessVideoFrame(frame, &prepared);
        if (result != 0 || !prepared) {
            NvError() << "PreprocessVideoFrame error!";
            ReturnVideoCredit(true);
            return result != 0 ? result : NV_CONVERT_CODE_FAILED;
        }
        // The output time of the last frame written: once the video has ended, audio up to it is
        // still written and only what lies beyond it is cut.
        m_outputTime = time - m_fromTime;
        m_writer->PostVideoFrame(prepared, m_outputTime);
        prepared->Release();
        return 0;
    }
    NvDebug() << "ProcessVideoFrame video stream is eos!" << time << " " << m_toTime;
    m_videoEnded = true;
    m_writer->PostVideoEnd();
    ReturnVideoCredit(true);
    return 0;
}

NvResult CNvFileConvertEngineWorker::PreprocessVideoFrame(INvVideoFrame* frame, INvVideoFrame** out)
{
    *out = nullptr;
    if (!frame)
        return NV_CONVERT_CODE_FAILED;
    if (!m_writerSynchronised) {
        // The writer answers after the start posted before, so its pixel format is known then.
        CNvWaitObject wait(true, false);
        CNvObject::postEvent(m_writer, new CNvFileConvertEngineRequest(0, &wait));
        if (!wait.Wait(5000)) {
            NvError() << "Unable to synchronise with file writer within 5 seconds. System may freeze!";
            wait.Wait(NV_WAIT_INFINITE);
        }
        m_writerSynchronised = true;
    }
    SNvImagePosition position = {};
    frame->GetImagePosition(&position);
    SNvRational aspect = {1, 1};
    frame->GetPixelAspectRatio(&aspect);
    SNvRational proxy = {1, 1};
    frame->GetProxyScale(&proxy);
    const int32_t rotation = frame->GetDisplayRotation();
    const int32_t source = frame->GetPixelFormat();
    int32_t target = m_writer->GetVideoPixelFormat();
    // A negative answer means the writer names no format, so the source's is tried. A P010 source
    // then stays P010, while an RGB24 source becomes YUV420P.
    if (target < 0)
        target = source;
    if (!IsWriterFormat(target))
        target = NV_PIXFMT_YUV420P;
    const SNvRational outAspect = {m_videoResolution.pixelAspectNum, m_videoResolution.pixelAspectDen};
    const SNvRational outProxy = {m_videoResolution.proxyScaleNum, m_videoResolution.proxyScaleDen};
    // Passes the frame through without copying pixels, which is right only if size, pixel aspect,
    // proxy scale and format all match and both reserved fields are zero.
    if (position.width == m_videoResolution.width && position.height == m_videoResolution.height &&
        position.reserved1 == 0 && position.reserved2 == 0 && NvIsRationalEqual(aspect, outAspect) &&
        NvIsRationalEqual(proxy, outProxy) && source == target) {
        // The caller releases the prepared frame whichever path made it, so the pass-through needs
        // a reference of its own.
        frame->AddRef();
        *out = frame;
        return 0;
    }
    // Arises only when the writer itself asked for high bit depth: a target taken from the source
    // has the source's depth, and the fallback is 8-bit. The restart code goes back to the caller
    // as the result, without a converted frame.
    if (NvIsHighBitDepthYuvPixFmt(target) && !NvIsHighBitDepthYuvPixFmt(source))
        return NV_CONVERT_RESTART_8BIT;

    const int32_t w = position.width;
    const int32_t h = position.height;
    if (w <= 0 || h <= 0 || m_videoResolution.width <= 0 || m_videoResolution.height <= 0)
        return NV_CONVERT_CODE_FAILED;
    // The first frame that needs converting fixes the rectangle, and later ones reuse it while the
    // flag stays set, so the framing does not shift during the clip.
    if (!m_cropDecided) {
        // The crop is decided on the picture as shown: an anamorphic source's pixels are wider than
        // tall, so its display width is the storage width times its pixel aspect ratio.
        const double par = (aspect.num > 0 && aspect.den > 0) ? double(aspect.num) / aspect.den : 1.0;
        const double displayWidth = w * par;
        const double target = double(m_videoResolution.width) / m_videoResolution.height;
        int32_t cropX = 0;
        int32_t cropY = 0;
        int32_t cropW = w;
        int32_t cropH = h;
        // Cuts the sides of a picture wider than the output, otherwise top and bottom, so that
        // scaling does not distort it. 1920x1080 with square pixels going to 720x1280 has a target
        // ratio of 0.5625: cropW is 607 and cropX 656, and the rounding below makes the width 606.
        // Dividing by par turns display width back into stored pixels.
        if (displayWidth / h >= target) {
            cropW = std::min(w, int32_t(h * target / par));
            cropX = (w - cropW) / 2;
        } else {
            cropH = std::min(h, int32_t(displayWidth / target));
            cropY = (h - cropH) / 2;
        }
        // Rounding down moves the origin towards zero and shrinks the size, so the rectangle stays
        // inside the picture. Even values keep the halved chroma planes on whole samples.
        cropX -= cropX % 16;
        cropY -= cropY % 2;
        cropW -= cropW % 2;
        cropH -= cropH % 2;
        // An extreme ratio can round a side to nothing, such as a height of 1 becoming 0. The
        // whole picture is used then, even though it is stretched.
        if (cropW <= 0 || cropH <= 0) {
            cropX = 0;
            cropY = 0;
            cropW = w;
            cropH = h;
        }
        m_crop[0] = cropX;
        m_crop[1] = cropY;
        m_crop[2] = cropW;
        m_crop[3] = cropH;
        m_cropDecided = true;
    }

    const SNvImagePosition outPosition = {m_videoResolution.width, m_videoResolution.height, 0, 0};
    INvVideoFrame* result = nullptr;
    // Rotation is carried over as a property of the new frame; the conversion below does not turn
    // the pixels.
    if (NV_FAILED(m_frameAllocator->AllocateVideoFrame(target, &outPosition, &outAspect, &outProxy, rotation,
                                                       &result)) ||
        !result)
        return NV_CONVERT_CODE_FAILED;
    SNvVideoFramePlanes sourcePlanes = {};
    SNvVideoFramePlanes targetPlanes = {};
    if (NV_FAILED(frame->GetPlanes(&sourcePlanes)) || NV_FAILED(result->GetPlanes(&targetPlanes))) {
        result->Release();
        return NV_CONVERT_CODE_FAILED;
    }
    OffsetPlanes(&sourcePlanes, source, m_crop[0], m_crop[1]);
    int32_t matrix = 0;
    int32_t fullRange = 0;
    // A YUV source's matrix and range are copied to the result, so that its labels agree with the
    // pixels written. Other sources have none to copy, so the conversion uses the values the new
    // frame reports.
    if (NvIsYuvPixFmt(source)) {
        NvGetYuvColorSpace(frame, &matrix, &fullRange);
        NvSetYuvColorSpace(result, matrix, fullRange);
    } else {
        NvGetYuvColorSpace(result, &matrix, &fullRange);
    }
    if (!NvcConvertImage(&m_convertContext, &sourcePlanes, source, uint32_t(m_crop[2]), uint32_t(m_crop[3]),
                         &targetPlanes, target, uint32_t(m_videoResolution.width),
                         uint32_t(m_videoResolution.height), matrix, fullRange)) {
        result->Release();
        return NV_CONVERT_CODE_FAILED;
    }
    result->SetStreamTime(frame->GetStreamTime());
    *out = result;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Audio

void CNvFileConvertEngineWorker::ProcessAudioSample(INvAudioSamples* block, int64_t time)
{
    if (m_audioEnded) {
        m_audioCredits.fetch_add(1);
        return;
    }
    // Samples from the PCM cache are timed from zero, decoded ones on the source's clock. For a
    // range of 2000000 to 5000000 the end is 3000000 in the first case and 5000000 in the second.
    const int64_t end = m_audioFromPcmCache ? m_toTime - m_fromTime : m_toTime;
    bool ended = !block;
    if (block && m_videoEnded) {
        const int64_t relative = m_audioFromPcmCache ? time : time - m_fromTime;
        if (relative > m_outputTime)
            ended = true;
    }
    if (!ended && time < end) {
        CNvComPtr<INvAudioSamples> output(block);
        if (block->GetSampleRate() != m_audioResolution.sampleRate) {
            output = CNvComPtr<INvAudioSamples>::Adopt(ResampleAudioSamples(block, m_audioResolution.sampleRate));
            // No output also covers a block the resampler has absorbed without yielding samples
            // yet. The block is dropped, and since the written count does not move, the next one
            // follows on without a gap.
            if (!output) {
                ReturnAudioCredit(true);
                return;
            }
        }
        // The time comes from the samples written so far, not from the block, so uneven source
        // times leave no gaps or overlaps. At 48000 Hz, 96000 samples give 2000000. Converting the
        // running total keeps rounding errors from adding up.
        const int64_t outputTime =
            NvRescaleQ(m_audioSamplesWritten, SNvRational{1, m_audioResolution.sampleRate}, SNvRational{1, 1000000});
        m_audioSamplesWritten += output->GetActualSampleCount();
        m_writer->PostAudioSamples(output.Get(), outputTime);
        return;
    }
    NvDebug() << "ProcessAudioSample is eos";
    m_audioEnded = true;
    m_writer->PostAudioEnd();
    ReturnAudioCredit(true);
}

// Returns a new block whose reference belongs to the caller, or null on failure or when no samples
// came out.
INvAudioSamples* CNvFileConvertEngineWorker::ResampleAudioSamples(INvAudioSamples* block, int32_t rate)
{
    const int32_t inRate = block->GetSampleRate();
    const int32_t count = block->GetActualSampleCount();
    // Rounds to the nearest count: 1024 samples from 44100 to 48000 Hz give 1115. The resampler's
    // delay makes the real count vary a little, hence the ten spare samples in the allocation and
    // in the swr_convert() call, which must use the same figure.
    const int32_t outCount = inRate > 0 ? int32_t(count / (double(inRate) / rate) + 0.5) : 0;
    if (outCount <= 0) {
        NvError() << "current sample rate is invalid! sampleRate:" << rate;
        return nullptr;
    }
    const int32_t format = block->GetSampleFormat();
    const int32_t channels = block->GetChannelCount();
    INvAudioSamples* output = nullptr;
    if (NV_FAILED(m_samplesAllocator->AllocateAudioSamples(format, rate, outCount + 10, channels, &output)) ||
        !output)
        return nullptr;
    // One context serves successive blocks because it carries filter history across their borders;
    // a new one per block would break the sound there. It is set up from the first block, so later
    // ones need the same rate, format and channel count.
    if (!m_resampler) {
        AVChannelLayout layout = {};
        av_channel_layout_default(&layout, channels);
        SwrContext* context = nullptr;
        int error = swr_alloc_set_opts2(&context, &layout, AVSampleFormat(format), rate, &layout,
                                        AVSampleFormat(format), inRate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (error >= 0)
            error = swr_init(context);
        if (error < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(error, text, sizeof(text));
            NvError() << "swr_init() failed due to " << text;
            swr_free(&context);
            output->Release();
            return nullptr;
        }
        m_resampler = context;
    }
    SNvAudioSamplesPlanes in = {};
    SNvAudioSamplesPlanes out = {};
    block->GetPlanes(&in);
    output->GetPlanes(&out);
    const int converted = swr_convert(m_resampler, out.planes, outCount + 10,
                                      const_cast<const uint8_t**>(reinterpret_cast<uint8_t**>(in.planes)), count);
    if (converted < 0) {
        NvError() << "swr_convert failed!";
        output->Release();
        return nullptr;
    }
    if (converted == 0) {
        output->Release();
        return nullptr;
    }
    // Replaces the allocated capacity with the number really produced, which ProcessAudioSample
    // adds to its timeline.
    output->SetActualSampleCount(converted);
    output->SetStreamTime(block->GetStreamTime());
    return output;
}

// ---------------------------------------------------------------------------------------------
// Backwards

NvResult CNvFileConvertEngineWorker::ProcessReverseSegment(INvVideoFrame* frame, int64_t time, int32_t flags)
{
    // A null frame takes the segment's end as its time, which sends it to the end-of-segment
    // branch.
    int64_t b = frame ? time : m_segmentEnd;
    // This bit answers the outstanding request: a new one may be made, and the real time of the
    // segment's first frame replaces the assumed one. With a null frame that time equals the
    // segment's end, which marks the segment as empty.
    if (flags & 1) {
        m_segmentRequestPending = false;
        m_segmentFirstFrameTime = b;
    }
    bool beginningReached = false;
    // Frames arrive forwards and are only stored here. They become available for writing once
    // their segment is complete and its file has moved to the filled list.
    if (frame && b < m_segmentEnd) {
        INvVideoFrame* prepared = nullptr;
        const NvResult result = PreprocessVideoFrame(frame, &prepared);
        if (result != 0 || !prepared) {
            NvError() << "PreprocessVideoFrame error!";
            ReturnVideoCredit(true);
            return result != 0 ? result : NV_CONVERT_CODE_FAILED;
        }
        const bool pushed = PushVideoFrameToCache(prepared, b);
        prepared->Release();
        if (!pushed) {
            NvError() << "PushVideoFrameToCache error!";
            ReturnVideoCredit(true);
            return NV_CONVERT_CODE_FAILED;
        }
    } else {
        // Worked out before a new request changes m_segmentRequestStart, so it is about the
        // segment that has just ended, not the one about to be asked for.
        beginningReached = m_segmentRequestStart != NV_CONVERT_NO_TIME && m_segmentRequestStart <= m_fromTime;
        if (!m_segmentRequestPending && !beginningReached) {
            const int64_t g = m_segmentFirstFrameTime;
            const int64_t e = m_segmentEnd;
            const int64_t d = m_segmentRequestStart != NV_CONVERT_NO_TIME ? m_segmentRequestStart : m_firstSegmentStart;
            int64_t start = 0;
            int32_t requestFlags = m_readerFlags;
            // The next segment reaches one second back from the earliest frame seen. With the
            // range starting at 2000000, g = 5000000 asks for 4000000 to 5000000, while g =
            // 2600000 asks for 2000000 to 2600000 and is flagged as the last.
            if (g - 1000000 > m_fromTime) {
                start = g - 1000000;
            } else {
                start = m_fromTime;
                requestFlags |= NV_CONVERT_READER_LAST_SEGMENT;
            }
            // The segment held no frame before its end, so the same step could fail again and the
            // search window is doubled. With d = 3000000 and e = g = 4000000 the start becomes
            // 2000000, and if that is empty too, 0.
            if (g >= e)
                start = std::max<int64_t>(0, g - 2 * (e - d));
            m_segmentRequestStart = start;
            m_segmentFirstFrameTime = start;
            // Frames from g onwards were stored with the segment before, so the new end keeps them
            // from being stored twice. The pending flag set below stops further end events from
            // requesting the segment again.
            m_segmentEnd = g;
            m_videoReader->PostStart(m_sourcePath, start, g, requestFlags, CNvFileConvertOptions());
            m_segmentRequestPending = true;
        }
        if (m_currentCacheFile) {
            m_filledCacheFiles.push_back(m_currentCacheFile);
            m_currentCacheFile = nullptr;
        }
    }

    INvVideoFrame* popped = nullptr;
    int64_t t = 0;
    // Each incoming event yields at most one reversed frame, so output keeps pace with input and
    // the credits balance. Frames of finished segments go out while the next one is still being
    // read.
    const int32_t pop = PopReversedFrame(&popped, &t);
    if (pop == 2) {
        // A spilled frame that cannot be read back would leave a hole in the reversed clip.
        ReturnVideoCredit(true);
        return NV_CONVERT_CODE_FAILED;
    }
    if (pop == 0) {
        // A frame lasts from its own time to that of the frame written before it, or to m_toTime
        // for the first. With an end of 5000000, frames at 4960000 and 4920000 are written at 0
        // and 40000. A frame from before the range is clamped to m_fromTime and fills what is
        // left.
        const int64_t m = std::max(t, m_fromTime);
        if (m_previousSourceTime == NV_CONVERT_NO_TIME)
            m_previousSourceTime = m_toTime;
        // False once a written frame has reached the start of the range; the next frame popped is
        // then surplus and ends the video.
        if (m_fromTime < m_previousSourceTime) {
            m_writer->PostVideoFrame(popped, m_outputTime);
            m_outputTime += m_previousSourceTime - m;
            m_previousSourceTime = m;
        } else {
            NvDebug() << "ProcessReverseSegment video stream is eos!";
            m_videoEnded = true;
            m_writer->PostVideoEnd();
            ReturnVideoCredit(true);
        }
        popped->Release();
        return 0;
    }
    if (beginningReached) {
        NvDebug() << "ProcessReverseSegment video stream is eos!";
        m_videoEnded = true;
        m_writer->PostVideoEnd();
    }
    ReturnVideoCredit(true);
    return 0;
}

bool CNvFileConvertEngineWorker::PushVideoFrameToCache(INvVideoFrame* frame, int64_t time)
{
    // Each segment fills one file, and emptied files are reused before another is opened. A file
    // that fails to open is released at once, and the false result makes the conversion fail.
    if (!m_currentCacheFile) {
        if (!m_freeCacheFiles.empty()) {
            m_currentCacheFile = m_freeCacheFiles.front();
            m_freeCacheFiles.pop_front();
        } else {
            auto* file = new CNvVideoFrameCacheFile();
            if (!file->Open(m_cacheFolder, m_framesInMemory)) {
                NvError() << "PushVideoFrameToCache: open cache file failed!";
                file->Release();
                return false;
            }
            m_currentCacheFile = file;
        }
    }
    return m_currentCacheFile->PushFrame(frame, time);
}

// Returns 0 with a frame, 1 when no filled file has one left, and 2 when a stored frame cannot be
// read. Files are emptied in the order they were filled, which runs backwards in time because
// later segments lie earlier in the source; the caller's duration arithmetic needs these falling
// times.
int32_t CNvFileConvertEngineWorker::PopReversedFrame(INvVideoFrame** out, int64_t* time)
{
    while (!m_filledCacheFiles.empty()) {
        CNvVideoFrameCacheFile* file = m_filledCacheFiles.front();
        const CNvVideoFrameCacheFile::EPopResult result =
            file->PopVideoFrameFromCache(m_frameAllocator.Get(), out, time);
        if (result == CNvVideoFrameCacheFile::POPPED)
            return 0;
        if (result == CNvVideoFrameCacheFile::FAILED)
            return 2;
        m_filledCacheFiles.pop_front();
        // Index and position are reset before the file joins the free list, so the next segment
        // does not find entries of the old one.
        file->ClearIndex();
        file->Rewind();
        m_freeCacheFiles.push_back(file);
    }
    return 1;
}
