// How the audio source turns the clips of an engine timeline into one 1024-sample block: a row
// block per active clip (decoded, or mixed from a nested timeline), its effects and gain, surplus
// carried to the row's next block, transitions joining two rows, and the mixer summing the rest.

#include "engine/audio/nv_streaming_audio_source.h"
#include "engine/audio/nv_audio_sample_time.h"

#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_transition_callback.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kBlockSamples = 1024;
// These ids must match the ones the mixer effect defines for its parameters; the last two
// constants of the block are the copier's.
constexpr int32_t kMixerLeftGain = -100;
constexpr int32_t kMixerLeftCross = -200;
constexpr int32_t kMixerRightGain = -300;
constexpr int32_t kMixerRightCross = -400;
constexpr int32_t kCopierFormat = 100;
constexpr int32_t kCopierChannels = 200;
// About half of the time stretch's splice at slow tempos: a tempo given to the stretch shapes the
// splice it makes next, heard from the row's next sample on for about that long again.
constexpr int64_t kTempoLookAheadUs = 40000;

// Gives all inputs of a mixer the same left and right gain and zeroes both cross arrays. Each
// array holds one float per input, and both callers pass as the count the number of blocks they
// then render.
void SetGains(INvEffectSettings* settings, int32_t inputs, float left, float right)
{
    std::vector<float> l(size_t(inputs), left), r(size_t(inputs), right), zero(size_t(inputs), 0.0f);
    settings->SetFloatArray(kMixerLeftGain, l.data(), inputs);
    settings->SetFloatArray(kMixerLeftCross, zero.data(), inputs);
    settings->SetFloatArray(kMixerRightGain, r.data(), inputs);
    settings->SetFloatArray(kMixerRightCross, zero.data(), inputs);
}

} // namespace

// Looks up one shared effect instance per name and creates it on first use. A failed creation is
// logged but not cached, so the next call tries again. As clips with the same effect share the
// instance, state that belongs to one clip has to travel in the context passed to the render call.
CNvComPtr<INvAudioEffect> CNvStreamingAudioSource::GetCachedAudioEffect(const CNvString& name)
{
    auto it = m_effects.find(name);
    if (it != m_effects.end())
        return it->second;
    CNvComPtr<INvAudioEffect> effect;
    if (NV_FAILED(NvCreateAudioEffect(name.toUtf8().constData(), m_allocator.Get(), effect.ReleaseAndGetAddressOf())) ||
        !effect) {
        NvError() << "Failed to create audio effect " << name;
        return nullptr;
    }
    m_effects[name] = effect;
    return effect;
}

// Mixes the timeline's clips at one moment and is re-entered through ProduceRowBlock for nested
// timelines. Nothing to play gives the silence block; null means a missing timeline, a stop
// request or a failure. A blockEnd of INT64_MIN stands for no following block.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::MixTimeline(CNvEngineTimeline* timeline, int64_t time,
                                                                int64_t blockEnd, double speedFactor)
{
    if (!timeline)
        return nullptr;
    std::vector<CNvEngineClip*> clips;
    timeline->GetAudioClipsAt(time, &clips);
    SNvAudioTimelineState* state = FindState(timeline->EngineTimelineId());
    PrefetchWebMedia(state, timeline, time, clips);
    if (clips.empty())
        return GetSilenceBlock();

    // An unknown timeline gets this empty list, so the range checks on rows fail and its clips
    // come out silent.
    static std::vector<std::unique_ptr<SNvAudioReaderSlot>> noSlots;
    std::vector<std::unique_ptr<SNvAudioReaderSlot>>& readerSlots = state ? state->readerSlots : noSlots;
    // A clip without a track gets row -1, which fails the same range checks; ProduceRowBlock then
    // returns null and silence takes its place.
    auto rowOf = [](CNvEngineClip* clip) { return clip->track ? clip->track->index : -1; };
    // Binding must come before the rows are produced: ProduceRowBlock takes its clip from the
    // slot, not from this list, and would otherwise find no clip or the one bound earlier.
    for (CNvEngineClip* clip : clips) {
        const int32_t row = rowOf(clip);
        if (row >= 0 && size_t(row) < readerSlots.size())
            BindReaderSlot(readerSlots[size_t(row)].get(), clip, time, speedFactor);
    }

    std::vector<CNvComPtr<INvAudioSamples>> rows;
    rows.reserve(clips.size());
    for (CNvEngineClip* clip : clips) {
        if (Stopping())
            return nullptr;
        CNvComPtr<INvAudioSamples> block = ProduceRowBlock(rowOf(clip), time, blockEnd, readerSlots, speedFactor);
        // A row that gives nothing still needs an entry, because the transition loop below relies
        // on rows[i] belonging to clips[i].
        if (!block)
            block = GetSilenceBlock();
        if (!block)
            return nullptr;
        rows.push_back(block);
    }

    std::vector<CNvComPtr<INvAudioSamples>> inputs;
    // The list is walked by hand because a transition uses up two neighbours. With clips A, B, C
    // and a transition between A and B, i goes 0, 2, 3 and the mixer gets two inputs: the joined
    // AB and C.
    for (size_t i = 0; i < clips.size();) {
        CNvEngineClip* clip = clips[i];
        CNvEngineTransition* transition = nullptr;
        bool outgoingFirst = true;
        if (clip->outgoingTransition && clip->outgoingTransition->Spans(time)) {
            transition = clip->outgoingTransition;
        } else if (clip->incomingTransition && clip->incomingTransition->Spans(time)) {
            // Here the clip found first is the one fading in, so its neighbour is the outgoing
            // side. The flag lets ApplyTransition get the outgoing block as its first input
            // whichever way the clips are listed.
            transition = clip->incomingTransition;
            outgoingFirst = false;
        }
        // The last clip in the list has no neighbour to join with, so it goes in by itself even
        // while a transition spans this time.
        if (!transition || i + 1 >= clips.size()) {
            inputs.push_back(rows[i]);
            ++i;
            continue;
        }
        INvAudioSamples* outgoing = outgoingFirst ? rows[i].Get() : rows[i + 1].Get();
        INvAudioSamples* incoming = outgoingFirst ? rows[i + 1].Get() : rows[i].Get();
        CNvComPtr<INvAudioSamples> joined = ApplyTransition(outgoing, incoming, time, transition);
        // A transition that cannot be rendered silences both of its clips for this block; the
        // other inputs still play.
        if (!joined)
            joined = GetSilenceBlock();
        if (!joined)
            return nullptr;
        inputs.push_back(joined);
        i += 2;
    }

    // A lone input needs no summing and is returned as it is, in its own sample format and channel
    // count.
    if (inputs.size() == 1)
        return inputs.front();

    CNvComPtr<INvAudioEffect> mixer;
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(m_resources->GetAudioMixer(mixer.ReleaseAndGetAddressOf())) || !mixer ||
        NV_FAILED(mixer->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return nullptr;
    // Inputs beyond the mixer's limit are left out of the sum.
    const int32_t count = int32_t(std::min<size_t>(inputs.size(), NV_MAX_AUDIO_EFFECT_INPUTS));
    // Unity gains, since ApplyClipGain has already put each clip's volume into its samples.
    SetGains(settings.Get(), count, 1.0f, 1.0f);
    // These are borrowed pointers; the references in inputs keep the blocks alive during the
    // render.
    std::vector<INvAudioSamples*> raw;
    for (int32_t k = 0; k < count; ++k)
        raw.push_back(inputs[size_t(k)].Get());
    CNvComPtr<INvAudioSamples> mixed;
    NvRenderAudioEffect(mixer.Get(), m_resources.Get(), raw.data(), count, settings.Get(), nullptr, 0,
                        mixed.ReleaseAndGetAddressOf());

    // Clips done by the end of this block give their readers back now.
    for (CNvEngineClip* clip : clips) {
        const int32_t row = rowOf(clip);
        if (row < 0 || size_t(row) >= readerSlots.size())
            continue;
        // With blockEnd at INT64_MIN each clip counts as done. The inner test spares a slot that
        // meanwhile holds a different clip.
        if (blockEnd == INT64_MIN || clip->effectiveOut <= blockEnd)
            if (readerSlots[size_t(row)]->clip == clip)
                ResetReaderSlot(readerSlots[size_t(row)].get());
    }
    return mixed;
}

// Brings a chunk to the slot's sample format and channel count through the copier. A matching
// chunk comes back unchanged, and so does one for which no copier or settings can be had. Null is
// returned, with failed set, when the render itself fails.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::ConformChunk(INvAudioSamples* chunk,
                                                                 const SNvAudioReaderSlot& slot, bool* failed)
{
    *failed = false;
    if (chunk->GetChannelCount() == slot.channelCount && chunk->GetSampleFormat() == slot.sampleFormat)
        return CNvComPtr<INvAudioSamples>(chunk);
    CNvComPtr<INvAudioEffect> copier;
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(m_resources->GetAudioCopier(copier.ReleaseAndGetAddressOf())) || !copier ||
        NV_FAILED(copier->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return CNvComPtr<INvAudioSamples>(chunk);
    settings->SetIntParam(kCopierFormat, slot.sampleFormat);
    settings->SetIntParam(kCopierChannels, slot.channelCount);
    CNvComPtr<INvAudioSamples> out;
    INvAudioSamples* inputs[1] = {chunk};
    if (NV_FAILED(NvRenderAudioEffect(copier.Get(), m_resources.Get(), inputs, 1, settings.Get(), nullptr, 0,
                                      out.ReleaseAndGetAddressOf())) ||
        !out) {
        NvError() << "Audio copier render failed!";
        *failed = true;
        return nullptr;
    }
    return out;
}

// Builds one full block for a row: first the samples left over from the row's last block, then as
// many new chunks as it takes, each run through the clip's effects and gain. What the last chunk
// has too much stays in the slot. Null makes MixTimeline use silence for this row.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::ProduceRowBlock(
    int32_t row, int64_t time, int64_t blockEnd, std::vector<std::unique_ptr<SNvAudioReaderSlot>>& readerSlots,
    double speedFactor)
{
    if (row < 0 || size_t(row) >= readerSlots.size())
        return nullptr;
    SNvAudioReaderSlot* slot = readerSlots[size_t(row)].get();
    CNvEngineClip* clip = slot->clip;
    if (!clip)
        return nullptr;
    const bool nested = clip->clipType == 3;
    // A nested clip needs no reader, as its samples come from a recursive MixTimeline call.
    if (!nested && !slot->reader)
        return nullptr;

    CNvComPtr<INvAudioSamples> block;
    // The slot's format is read when the lambda runs, not when it is defined, so the later call
    // sees a format learnt from the first nested chunk.
    auto allocateBlock = [&] {
        return NV_SUCCEEDED(m_allocator->AllocateAudioSamples(slot->sampleFormat, m_outputRate, kBlockSamples,
                                                              slot->channelCount, block.ReleaseAndGetAddressOf())) &&
               block;
    };
    // The block is wanted early because the leftover is copied straight into it. A negative format
    // means that it is not known yet, and allocation waits until a chunk has been gathered.
    if (slot->sampleFormat >= 0 && !allocateBlock())
        return nullptr;

    double nestedFactor = speedFactor;
    // A constant speed that may change the pitch is handed down to the inner clips as a factor: a
    // clip at 2.0 inside a factor of 1.5 gives them 3.0. Clips that keep their pitch or follow a
    // speed curve pass the factor on unchanged.
    if (nested && clip->speed != 1.0 && !clip->keepAudioPitch && !clip->curveSpeed)
        nestedFactor = speedFactor * clip->speed;

    int32_t needed = kBlockSamples;
    // Leftover samples already went through effects and gain, so they are copied as they stand.
    // With 300 of them, needed falls to 724; with 1024 or more it falls to 0 and the loop below
    // reads nothing.
    if (slot->leftover && slot->leftoverCount > 0 && block) {
        const int32_t take = std::min(slot->leftoverCount, kBlockSamples);
        SNvAudioSamplesPlanes from{}, to{};
        slot->leftover->GetPlanes(&from);
        block->GetPlanes(&to);
        NvCopyAudioSamples(from.planes, to.planes, slot->leftoverOffset, 0, take, slot->channelCount,
                           slot->sampleFormat);
        slot->leftoverCount -= take;
        slot->leftoverOffset += take;
        if (slot->leftoverCount == 0)
            slot->leftover.Reset();
        needed -= take;
    }

    std::vector<CNvComPtr<INvAudioSamples>> gathered;
    int64_t total = 0;
    int32_t chunks = 0;
    // The number of chunks is open, because effects may return fewer or more samples than they
    // were given.
    while (total < needed) {
        if (Stopping())
            return nullptr;
        if (++chunks > NV_AUDIO_SOURCE_MAX_CHUNKS_PER_BLOCK) {
            // The row's effects keep consuming without producing: silent for this block rather
            // than reading past the file's end for ever.
            if (!slot->starvationLogged) {
                NvError() << "Audio effects of clip " << clip->path << " give no output, row silenced!";
                slot->starvationLogged = true;
            }
            return nullptr;
        }
        CNvComPtr<INvAudioSamples> chunk;
        if (!nested) {
            chunk = ReadResampledClipSamples(slot);
        } else {
            CNvEngineTimeline* inner = m_engine->GetEngineTimeline(clip->nestedTimelineId);
            const int64_t innerTime = clip->GetSourcePosition(time);
            // When the clip ends within this block, or no block follows, the inner mix gets
            // INT64_MIN, so that its own release test treats the inner clips as done.
            const int64_t innerEnd =
                blockEnd != INT64_MIN && blockEnd < clip->effectiveOut ? clip->GetSourcePosition(blockEnd) : INT64_MIN;
            chunk = inner ? MixTimeline(inner, innerTime, innerEnd, nestedFactor) : nullptr;
        }
        if (!chunk)
            return nullptr;
        if (nested) {
            // A slot without a format takes over that of its first nested chunk; later chunks are
            // converted to it.
            if (slot->channelCount <= 0 || slot->sampleFormat < 0) {
                slot->channelCount = chunk->GetChannelCount();
                slot->sampleFormat = chunk->GetSampleFormat();
            }
            bool failed = false;
            CNvComPtr<INvAudioSamples> conformed = ConformChunk(chunk.Get(), *slot, &failed);
            if (conformed)
                chunk = conformed;
        }
        // A speed curve that keeps the pitch reaches the time stretch as a keyframed tempo. Read at
        // the block's start it would be applied to output heard only after what the row already
        // holds and the splice being made, so a curve slowing down would run ahead of the clip: the
        // tempo is read where that output will be heard.
        int64_t tuningTime = time;
        // The sample count is how much of the block is filled already. With 300 leftover samples
        // at 48000 Hz and nothing gathered yet, that is 6250 us, so the tempo is read at time +
        // 46250 us.
        if (clip->curveSpeed && clip->keepAudioPitch)
            tuningTime =
                time + NvAudioSamplesToUs(kBlockSamples - needed + total, m_outputRate) + kTempoLookAheadUs;
        if (!ApplyClipEffects(&chunk, clip, time, tuningTime))
            return nullptr;
        // An effect may hold samples back and return nothing for now. Reading on feeds it more
        // input, and the chunk limit above ends the loop if that does not help.
        if (!chunk || chunk->GetActualSampleCount() <= 0)
            continue;
        chunk = ApplyClipGain(chunk.Get(), clip, time);
        if (!chunk)
            return nullptr;
        bool failed = false;
        // Effects and mixer may have changed the layout, while the copy below reads planes by the
        // slot's format and channel count.
        CNvComPtr<INvAudioSamples> conformed = ConformChunk(chunk.Get(), *slot, &failed);
        if (conformed)
            chunk = conformed;
        total += chunk->GetActualSampleCount();
        gathered.push_back(chunk);
    }

    // Reached without a block when the format was unknown at the start, that is, for the first
    // block of a nested clip.
    if (!block && !allocateBlock())
        return nullptr;
    SNvAudioSamplesPlanes to{};
    block->GetPlanes(&to);
    int32_t offset = kBlockSamples - needed;
    int32_t stillNeeded = needed;
    for (const auto& chunk : gathered) {
        if (stillNeeded <= 0)
            break;
        const int32_t take = std::min(chunk->GetActualSampleCount(), stillNeeded);
        SNvAudioSamplesPlanes from{};
        chunk->GetPlanes(&from);
        NvCopyAudioSamples(from.planes, to.planes, 0, offset, take, slot->channelCount, slot->sampleFormat);
        offset += take;
        stillNeeded -= take;
    }
    const int64_t surplus = total - needed;
    if (surplus > 0 && !gathered.empty()) {
        // The loop stopped at the first chunk that reached needed, so the whole surplus lies at
        // the end of the last one. With needed 724 and a single chunk of 1000, 276 samples remain,
        // starting at offset 724. No older leftover is overwritten, since new chunks are gathered
        // only after it has run out.
        slot->leftover = gathered.back();
        slot->leftoverCount = int32_t(surplus);
        slot->leftoverOffset = gathered.back()->GetActualSampleCount() - int32_t(surplus);
    }
    block->SetActualSampleCount(kBlockSamples);
    return block;
}

// Runs the chunk through the clip's effects in the order of their ids, each taking the output of
// the one before. False means a stop or a failure and costs the row its block; true with a null
// chunk means that an effect gave no output yet.
bool CNvStreamingAudioSource::ApplyClipEffects(CNvComPtr<INvAudioSamples>* chunk, CNvEngineClip* clip,
                                               int64_t time, int64_t tuningTime)
{
    if (!clip->callback)
        return true;
    CNvVector<int64_t> ids;
    clip->callback->GetFxIds(&ids, false);
    for (int i = 0; i < ids.size(); ++i) {
        const int64_t id = ids[i];
        if (Stopping())
            return false;
        // The clip's speed tuning, when it has one, comes first.
        if (!ApplyClipEffect(chunk, clip, i == 0 ? tuningTime : time, id))
            return false;
        // Later effects are skipped when there is nothing to feed them; the caller reads another
        // chunk.
        if (!*chunk || (*chunk)->GetActualSampleCount() <= 0) {
            chunk->Reset();
            return true;
        }
    }
    return true;
}

// Renders one effect and replaces the chunk with its output, which may be null or empty even on
// success. On failure the chunk is left as it was.
bool CNvStreamingAudioSource::ApplyClipEffect(CNvComPtr<INvAudioSamples>* chunk, CNvEngineClip* clip, int64_t time,
                                              int64_t id)
{
    if (!clip->callback)
        return false;
    SNvClipFxDescription description;
    if (!clip->callback->GetFxDescription(id, &description, false))
        return false;
    CNvComPtr<INvAudioEffect> effect = GetCachedAudioEffect(description.effectName);
    if (!effect)
        return false;
    SNvEffectInfo info;
    if (NV_FAILED(effect->GetEffectInfo(&info)))
        return false;
    CNvComPtr<INvEffectSettings> settings;
    if (info.flags & NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED) {
        if (NV_FAILED(effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
            return false;
        // FillFxSettings takes no time argument, so the times are put into the settings before
        // they are passed to it.
        settings->SetTimes(time, clip->effectiveIn, clip->effectiveOut);
        clip->callback->FillFxSettings(id, settings.Get(), false);
    }
    INvAudioSamples* inputs[1] = {chunk->Get()};
    CNvComPtr<INvAudioSamples> out;
    // The effect instance is shared by name, so the description's own context goes along to carry
    // state from chunk to chunk. Settings stay null for an effect that does not require them.
    const NvResult result = NvRenderAudioEffect(effect.Get(), m_resources.Get(), inputs, 1, settings.Get(),
                                                description.effect.Get(), 0, out.ReleaseAndGetAddressOf());
    if (result < 0)
        return false;
    *chunk = out;
    return true;
}

// Applies the clip's volume, read once for the given time, so chunks gathered for the same block
// ask for the same moment. Without a callback or a mixer the input comes back at its own level; a
// failed render returns null and the row falls silent.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::ApplyClipGain(INvAudioSamples* chunk, CNvEngineClip* clip,
                                                                  int64_t time)
{
    CNvComPtr<INvAudioSamples> input(chunk);
    if (!clip->callback)
        return input;
    float left = 1.0f, right = 1.0f;
    clip->callback->GetVolume(&left, &right, time);
    // A gain that is no number counts as silence.
    if (!std::isfinite(left))
        left = 0.0f;
    if (!std::isfinite(right))
        right = 0.0f;
    // Gains within 0.01 of unity, such as 0.995 and 1.004, skip the mixer. Both sides must be that
    // close.
    if (std::fabs(left - 1.0f) < 0.01f && std::fabs(right - 1.0f) < 0.01f)
        return input;
    CNvComPtr<INvAudioEffect> mixer;
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(m_resources->GetAudioMixer(mixer.ReleaseAndGetAddressOf())) || !mixer ||
        NV_FAILED(mixer->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return input;
    SetGains(settings.Get(), 1, left, right);
    INvAudioSamples* inputs[1] = {chunk};
    CNvComPtr<INvAudioSamples> out;
    if (NV_FAILED(NvRenderAudioEffect(mixer.Get(), m_resources.Get(), inputs, 1, settings.Get(), nullptr, 0,
                                      out.ReleaseAndGetAddressOf())))
        return nullptr;
    return out;
}

// Joins two row blocks with the transition's effect, the outgoing one as input 0 and the incoming
// one as input 1. Null on failure, which the caller turns into silence.
CNvComPtr<INvAudioSamples> CNvStreamingAudioSource::ApplyTransition(INvAudioSamples* outgoing,
                                                                    INvAudioSamples* incoming, int64_t time,
                                                                    CNvEngineTransition* transition)
{
    if (!transition->callback)
        return nullptr;
    CNvComPtr<INvAudioEffect> effect = GetCachedAudioEffect(transition->effectName);
    if (!effect)
        return nullptr;
    SNvEffectInfo info;
    if (NV_FAILED(effect->GetEffectInfo(&info)))
        return nullptr;
    // An id of 0 counts as no progress parameter, and without one the effect could not be told how
    // far the transition has got.
    if (info.progressParamId == 0) {
        NvError() << "Invalid progress parameter id!";
        return nullptr;
    }
    if (!(info.flags & NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED)) {
        NvError() << "Transtion effect has no effect settings!";
        return nullptr;
    }
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return nullptr;
    transition->callback->FillEffectSettings(settings.Get());
    const int64_t length = transition->effectOut - transition->effectIn;
    // One value holds for the whole block. A transition from 1000000 to 2000000 has progress 0.25
    // at time 1250000; an empty or reversed range gives 0 rather than a division by zero.
    const float progress = length > 0 ? float(double(time - transition->effectIn) / double(length)) : 0.0f;
    // Set after the callback has filled the settings, so this value replaces a progress the
    // callback may have written.
    settings->SetFloatParam(info.progressParamId, progress);
    INvAudioSamples* inputs[2] = {outgoing, incoming};
    CNvComPtr<INvAudioSamples> out;
    if (NV_FAILED(NvRenderAudioEffect(
            effect.Get(), m_resources.Get(), inputs, 2, settings.Get(),
            (info.flags & NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED) ? transition->effect.Get() : nullptr, 0,
            out.ReleaseAndGetAddressOf())))
        return nullptr;
    return out;
}
