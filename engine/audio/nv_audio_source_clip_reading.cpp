// Reading one audio row: a pooled reader bound to the row's clip, its true format detected once per
// reader, a resampler for rates and speeds, the seek to the clip's source time, and chunks at the
// output rate with silence for gaps, loops for repeat clips and silence after the stream's end.

#include "engine/audio/nv_streaming_audio_source.h"
#include "engine/audio/nv_audio_sample_time.h"

#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/readers/nv_audio_file_reader.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_transition_callback.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>

namespace {

// Silence is made in blocks of this many frames: SlotSilence counts them at the output rate, while
// the gap filling in ReadClipSamples caps at them in source frames.
constexpr int32_t kBlockSamples = 1024;
constexpr int32_t kCopierFormat = 100;
constexpr int32_t kCopierChannels = 200;
// Not an end: a slot that meets this keeps endOfStream clear, so a later read goes on from where
// it was. Other failures of a running read end the stream, or restart a looping clip.
constexpr NvResult kNoDataYet = NvResult(0x86666015u);
// Handled like other seek failures, except that SeekClipReader ends the slot without logging an
// error.
constexpr NvResult kNoMoreData = NvResult(0x86666013u);

} // namespace

// The order matters: the clip is set first because the open and seek steps read it from the slot,
// the open finds the true format that the resampler is set up with, and the seek comes last. When
// opening fails the clip stays bound without a reader, so the row gives silence blocks and the
// open is not tried again until the slot is reset.
void CNvStreamingAudioSource::BindReaderSlot(SNvAudioReaderSlot* slot, CNvEngineClip* clip, int64_t time,
                                             double speedFactor)
{
    // A slot already bound ignores a new time or speedFactor; ResetReaderSlot must come first for
    // either to take effect.
    if (slot->clip == clip)
        return;
    if (slot->clip)
        ResetReaderSlot(slot);
    slot->clip = clip;

    if (clip->callback) {
        CNvVector<int64_t> ids;
        clip->callback->GetFxIds(&ids, false);
        for (int64_t id : ids) {
            SNvClipFxDescription description;
            if (clip->callback->GetFxDescription(id, &description, false) && description.effect)
                m_engine->RegisterSourceObject(description.effect.Get());
        }
    }
    for (CNvEngineTransition* transition : {clip->incomingTransition, clip->outgoingTransition})
        if (transition && transition->effect)
            m_engine->RegisterSourceObject(transition->effect.Get());

    // A nested timeline has no file to read: only its duration is taken, and with no reader
    // ReadResampledClipSamples answers with the silence block.
    if (clip->clipType == 3) {
        slot->reader.Reset();
        slot->sampleFormat = -1;
        slot->sampleRate = 0;
        CNvEngineTimeline* inner = m_engine->GetEngineTimeline(clip->nestedTimelineId);
        slot->duration = inner ? inner->Duration() : 0;
        return;
    }
    if (!OpenClipReader(slot, time))
        return;

    // A speed that is no positive number cannot divide a rate: the row stays silent.
    const bool constantSpeed = clip->speed != 1.0 && !clip->curveSpeed;
    // Written as negated comparisons so that NaN is caught as well as zero and negative speeds.
    if (!(clip->speed > 0.0) || !(speedFactor > 0.0)) {
        NvError() << "Invalid audio speed for clip " << clip->path << ", clip silenced!";
        slot->endOfStream = true;
        return;
    }
    // Without a resampler ReadClipSamples' chunks go out as they are, so one is set up as soon as
    // the rates differ or either speed is not 1.
    if (m_outputRate != slot->sampleRate || clip->speed != 1.0 || speedFactor != 1.0) {
        int64_t r = m_outputRate;
        // Speed is had by resampling to a lower rate: at 48000 and speed 2 the target is 24000, so
        // a second of source becomes 24000 frames, half a second at 48000. Clips that keep their
        // pitch or follow a speed curve are not sped up here.
        if (constantSpeed && !clip->keepAudioPitch)
            r = std::max<int64_t>(1, int64_t(double(r) / clip->speed));
        // speedFactor divides on top of the clip's speed, so 24000 with a factor of 1.5 gives
        // 16000. The floor of 1 keeps very high speeds from giving a rate of 0.
        const int64_t outRate = std::max<int64_t>(1, int64_t(double(r) / speedFactor));
        SwrContext* swr = swr_alloc();
        if (!swr) {
            slot->endOfStream = true;
            return;
        }
        // Layout and sample format are the same on both sides, so the resampler changes nothing
        // but the rate.
        NvSwrSetDefaultChannelLayout(swr, "in", slot->channelCount);
        NvSwrSetDefaultChannelLayout(swr, "out", slot->channelCount);
        av_opt_set_int(swr, "in_sample_rate", slot->sampleRate, 0);
        av_opt_set_int(swr, "out_sample_rate", outRate, 0);
        av_opt_set_sample_fmt(swr, "in_sample_fmt", AVSampleFormat(slot->sampleFormat), 0);
        av_opt_set_sample_fmt(swr, "out_sample_fmt", AVSampleFormat(slot->sampleFormat), 0);
        const int result = swr_init(swr);
        if (result < 0) {
            NvError() << "swr_init failed due to " << NvFFMpegErrorText(result);
            swr_free(&swr);
            slot->endOfStream = true;
            return;
        }
        // The slot owns the resampler from here on, and ResetReaderSlot frees it.
        slot->resampler = swr;
        slot->resamplerOutRate = int32_t(outRate);
    }
    SeekClipReader(slot, time);
}

// Takes a reader and fills in the slot's format. The stream information is provisional: the first
// decoded chunk decides sample format and rate, and the result is kept on the reader so that its
// next user need not decode to find out.
bool CNvStreamingAudioSource::OpenClipReader(SNvAudioReaderSlot* slot, int64_t time)
{
    CNvEngineClip* clip = slot->clip;
    SNvAVFileInfo info{};
    const bool haveInfo = clip->callback && clip->callback->GetAVFileInfo(&info);
    CNvComPtr<INvAudioFileReader> reader =
        AcquireAudioReader(clip->path, haveInfo ? &info : nullptr, clip->audioStreamIndex);
    if (!reader)
        return false;
    auto giveBack = [&] {
        ReleaseAudioReader(reader.Get());
        slot->reader.Reset();
        slot->duration = 0;
        slot->sampleRate = 0;
        slot->channelCount = 0;
    };
    if (!reader->IsOpened()) {
        NvError() << "File " << clip->path << " doesn't contain audio stream!";
        giveBack();
        return false;
    }
    SNvAudioStreamInfo stream{};
    if (NV_FAILED(reader->GetStreamInfo(&stream))) {
        NvError() << "Failed to get audio stream information fro file " << clip->path;
        giveBack();
        return false;
    }
    slot->reader = reader;
    slot->duration = stream.duration;
    slot->sampleRate = stream.sampleRate;
    slot->channelCount = stream.channelCount;

    // The reader's end time serves as the store for the detected format, with −1 meaning not
    // detected yet: the sample format sits above bit 24 and the rate in the low 24 bits.
    const int64_t detected = reader->GetEndTime();
    if (detected != -1) {
        slot->sampleFormat = int32_t(detected >> 24);
        slot->sampleRate = int32_t(detected & 0xFFFFFF);
        return true;
    }
    // The probe reads near where playback will start. A looping clip wraps, so 25 s into a 10 s
    // stream becomes 5 s; others stop at the stream's end.
    int64_t p = std::max<int64_t>(0, clip->GetSourcePosition(time));
    // A stream of unknown length cannot be wrapped: its repeat clips play once.
    if (clip->loopAudio && slot->duration > 0)
        p %= slot->duration;
    else if (slot->duration > 0)
        p = std::min(p, slot->duration);
    CNvComPtr<INvAudioSamples> chunk;
    // Any failure here gives the reader back, kNoDataYet included, since without a chunk the
    // format stays unknown. The chunk itself is only looked at: BindReaderSlot seeks again before
    // playback.
    if (NV_FAILED(reader->Seek(p, 1)) || NV_FAILED(reader->ReadSamples(chunk.ReleaseAndGetAddressOf(), 1)) ||
        !chunk) {
        giveBack();
        return false;
    }
    slot->sampleFormat = chunk->GetSampleFormat();
    if (chunk->GetSampleRate() != slot->sampleRate) {
        NvWarningF("Correct audio sample rate to %d", chunk->GetSampleRate());
        slot->sampleRate = chunk->GetSampleRate();
    }
    // Packs what the check above unpacks: format 1 at 48000 is stored as 16777216 + 48000 =
    // 16825216, and shifting and masking give 1 and 48000 back.
    reader->SetEndTime(int64_t(slot->sampleFormat) * 16777216 + slot->sampleRate);
    return true;
}

// Keeps two positions: e, where the file can really be sought, and c, where the clip wants to be,
// which may lie before the stream's start. The slot's position follows c, so the difference turns
// into silence in ReadClipSamples.
void CNvStreamingAudioSource::SeekClipReader(SNvAudioReaderSlot* slot, int64_t time)
{
    CNvEngineClip* clip = slot->clip;
    int64_t c = clip->GetSourcePosition(time);
    int64_t e = std::max<int64_t>(c, 0);
    if (clip->loopAudio && slot->duration > 0) {
        // A negative c is not wrapped, so that the silence before the stream's start keeps its
        // full length.
        if (c >= slot->duration)
            c %= slot->duration;
        e %= slot->duration;
    } else if (slot->duration > 0) {
        e = std::min(e, slot->duration);
    }
    // Samples read ahead belong to the old place and would otherwise be played first after the
    // seek.
    slot->pending.Reset();
    slot->pendingStart = slot->pendingEnd = 0;
    const NvResult result = slot->reader->Seek(e, 0);
    if (NV_FAILED(result)) {
        if (result == kNoDataYet)
            return;
        slot->endOfStream = true;
        if (result != kNoMoreData)
            NvErrorF("Failed to start playback for audio file %s, errno=0x%x", clip->path.toUtf8().constData(),
                     uint32_t(result));
        return;
    }
    // Counted in frames at the source rate, not the output rate. At 48000 a c of −0.5 s gives
    // −24000; if the first chunk starts at 0, 24000 frames of silence precede it, in 23 blocks of
    // 1024 and one of 448.
    slot->position = NvAudioUsToSamples(c, slot->sampleRate);
    // A seek may land early, so chunks that end at or before the position are dropped. The first
    // to reach past it is kept whole: for position 48000 a chunk spanning 47104 to 48128 is the
    // one. When the position lies beyond the stream, reading runs out here and the slot ends.
    for (;;) {
        CNvComPtr<INvAudioSamples> chunk;
        const NvResult read = slot->reader->ReadSamples(chunk.ReleaseAndGetAddressOf(), 0);
        if (NV_FAILED(read) || !chunk) {
            if (read != kNoDataYet)
                slot->endOfStream = true;
            return;
        }
        const int64_t start = NvAudioUsToSamples(chunk->GetStreamTime(), slot->sampleRate);
        const int64_t end = start + chunk->GetActualSampleCount();
        if (end > slot->position) {
            slot->pending = chunk;
            slot->pendingStart = start;
            slot->pendingEnd = end;
            return;
        }
    }
}

// Silence in the source format, sized to come out of the resampler as about one block: 44100 going
// to 48000 takes 44100 * 1024 / 48000 = 940 frames. The clamp bounds the buffer when a high speed
// makes the target rate tiny.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::SlotSilence(const SNvAudioReaderSlot& slot)
{
    const int32_t outRate = slot.resampler ? slot.resamplerOutRate : m_outputRate;
    const int64_t count = outRate > 0 ? int64_t(slot.sampleRate) * kBlockSamples / outRate : kBlockSamples;
    return MakeSilence(slot.sampleFormat, slot.sampleRate, slot.channelCount,
                       int32_t(std::clamp<int64_t>(count, 1, 1 << 20)));
}

// Gives the next chunk at the source rate: silence up to the chunk read ahead, then that chunk,
// then reads straight from the reader. When no data is ready it returns null with kNoDataYet in
// code. The second attempt serves a loop that has just restarted.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::ReadClipSamples(SNvAudioReaderSlot* slot, NvResult* code)
{
    *code = NV_NOERROR;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (slot->endOfStream)
            return SlotSilence(*slot);
        // With no chunk read ahead to play, reading is sequential, and position advances by the
        // frames received without regard to their stream time.
        if (!(slot->pendingEnd > slot->pendingStart && slot->position < slot->pendingEnd)) {
            CNvComPtr<INvAudioSamples> chunk;
            const NvResult read = slot->reader->ReadSamples(chunk.ReleaseAndGetAddressOf(), 0);
            if (NV_SUCCEEDED(read) && chunk) {
                slot->position += chunk->GetActualSampleCount();
                return chunk;
            }
            if (read == kNoDataYet) {
                *code = read;
                return nullptr;
            }
            if (!(slot->clip->loopAudio && slot->duration > 0)) {
                slot->endOfStream = true;
                return SlotSilence(*slot);
            }
            // A repeat starts over at the source position of the clip's own start, which need not
            // be the start of the file.
            SeekClipReader(slot, slot->clip->sequenceIn);
            if (slot->endOfStream)
                return SlotSilence(*slot);
            if (!(slot->pendingEnd > slot->pendingStart))
                continue; // nothing read ahead: read on from the restart
        }
        // The chunk read ahead stays pending while the gap is filled, one block per call.
        if (slot->position < slot->pendingStart) {
            const int32_t count = int32_t(std::min<int64_t>(slot->pendingStart - slot->position, kBlockSamples));
            slot->position += count;
            return MakeSilence(slot->sampleFormat, slot->sampleRate, slot->channelCount, count);
        }
        CNvComPtr<INvAudioSamples> chunk = slot->pending;
        slot->position = slot->pendingEnd;
        slot->pending.Reset();
        slot->pendingStart = slot->pendingEnd = 0;
        return chunk;
    }
    // Neither attempt gave a sample, so the slot is ended rather than restarted without end on a
    // stream that yields nothing.
    slot->endOfStream = true;
    return SlotSilence(*slot);
}

// Pulls source chunks and converts them to the slot's resampler rate, or passes them on unchanged
// when there is no resampler. Null covers both no data yet and a failure; the code is not handed
// to the caller.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::ReadResampledClipSamples(SNvAudioReaderSlot* slot)
{
    if (!slot->reader)
        return GetSilenceBlock();
    NvResult code = NV_NOERROR;
    if (!slot->resampler)
        return ReadClipSamples(slot, &code);

    const int32_t inRate = slot->sampleRate;
    const int32_t outRate = slot->resamplerOutRate;
    // The resampler can take input and give nothing back while it fills its filter, so further
    // rounds feed it more; the limit keeps the call from running on forever.
    for (int round = 0; round < 64; ++round) {
        // Asked for in input frames, so that it adds directly to the gathered input.
        const int64_t delay = swr_get_delay(slot->resampler, inRate);
        std::vector<CNvComPtr<INvAudioSamples>> chunks;
        int64_t gathered = 0;
        int64_t n = 0;
        while (n <= 0) {
            CNvComPtr<INvAudioSamples> chunk = ReadClipSamples(slot, &code);
            if (!chunk)
                return nullptr;
            // The resampler was set up for one layout and format and would misread planes of
            // another, so a chunk that changes mid-stream is converted first.
            if (chunk->GetChannelCount() != slot->channelCount || chunk->GetSampleFormat() != slot->sampleFormat) {
                CNvComPtr<INvAudioEffect> copier;
                CNvComPtr<INvEffectSettings> settings;
                if (NV_FAILED(m_resources->GetAudioCopier(copier.ReleaseAndGetAddressOf())) || !copier ||
                    NV_FAILED(copier->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
                    continue; // dropped
                settings->SetIntParam(kCopierFormat, slot->sampleFormat);
                settings->SetIntParam(kCopierChannels, slot->channelCount);
                INvAudioSamples* inputs[1] = {chunk.Get()};
                CNvComPtr<INvAudioSamples> converted;
                if (NV_FAILED(NvRenderAudioEffect(copier.Get(), m_resources.Get(), inputs, 1, settings.Get(),
                                                  nullptr, 0, converted.ReleaseAndGetAddressOf())) ||
                    !converted) {
                    NvError() << "Audio copier render failed!";
                    return nullptr;
                }
                chunk = converted;
            }
            gathered += chunk->GetActualSampleCount();
            chunks.push_back(chunk);
            // Rounded up to leave room for all that can come out: 16 delayed and 1024 new frames
            // from 44100 to 48000 need 1132. The gathering goes on only while the chunks are empty
            // and nothing is delayed.
            n = av_rescale_rnd(delay + gathered, outRate, inRate, AV_ROUND_UP);
        }

        CNvComPtr<INvAudioSamples> out;
        if (NV_FAILED(m_allocator->AllocateAudioSamples(slot->sampleFormat, outRate, int32_t(n), slot->channelCount,
                                                        out.ReleaseAndGetAddressOf())) ||
            !out)
            return nullptr;
        SNvAudioSamplesPlanes dst{};
        out->GetPlanes(&dst);
        int converted = 0;
        if (chunks.size() == 1) {
            SNvAudioSamplesPlanes src{};
            chunks[0]->GetPlanes(&src);
            converted = swr_convert(slot->resampler, dst.planes, int(n), const_cast<const uint8_t**>(src.planes),
                                    chunks[0]->GetActualSampleCount());
        } else {
            // Several chunks are laid end to end, so that one swr_convert call takes them all;
            // offset counts frames.
            CNvComPtr<INvAudioSamples> joined;
            if (NV_FAILED(m_allocator->AllocateAudioSamples(slot->sampleFormat, inRate, int32_t(gathered),
                                                            slot->channelCount, joined.ReleaseAndGetAddressOf())) ||
                !joined)
                return nullptr;
            SNvAudioSamplesPlanes to{};
            joined->GetPlanes(&to);
            int32_t offset = 0;
            for (const auto& chunk : chunks) {
                SNvAudioSamplesPlanes from{};
                chunk->GetPlanes(&from);
                NvCopyAudioSamples(from.planes, to.planes, 0, offset, chunk->GetActualSampleCount(),
                                   slot->channelCount, slot->sampleFormat);
                offset += chunk->GetActualSampleCount();
            }
            converted = swr_convert(slot->resampler, dst.planes, int(n), const_cast<const uint8_t**>(to.planes),
                                    int(gathered));
        }
        if (converted < 0) {
            NvError() << "swr_convert failed!";
            return nullptr;
        }
        if (converted > 0) {
            // The buffer was allocated for the upper bound n, so the true count must be set or the
            // unwritten tail would be played.
            out->SetActualSampleCount(converted);
            return out;
        }
    }
    return nullptr;
}

// Returns the slot to its unbound state; one without a clip is left alone. Clearing the clip is
// what lets BindReaderSlot bind again, even to the same clip.
void CNvStreamingAudioSource::ResetReaderSlot(SNvAudioReaderSlot* slot)
{
    if (!slot || !slot->clip)
        return;
    // The reader goes back through ReleaseAudioReader while the slot still refers to it, and only
    // then is the reference dropped.
    if (slot->reader)
        ReleaseAudioReader(slot->reader.Get());
    slot->reader.Reset();
    slot->clip = nullptr;
    slot->duration = 0;
    slot->sampleRate = 0;
    slot->channelCount = 0;
    slot->endOfStream = false;
    slot->sampleFormat = -1;
    if (slot->resampler)
        swr_free(&slot->resampler);
    slot->resampler = nullptr;
    slot->resamplerOutRate = 0;
    slot->position = 0;
    slot->pending.Reset();
    slot->pendingStart = slot->pendingEnd = 0;
    slot->leftover.Reset();
    slot->leftoverCount = 0;
    slot->leftoverOffset = 0;
    slot->starvationLogged = false;
}
