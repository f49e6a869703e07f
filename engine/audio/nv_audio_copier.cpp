/*
 * Converts the first input block to the sample format and channel count in the settings, keeping
 * its rate and sample count. RenderEffect describes the conversion in a key, gets a libswresample
 * converter for it from TakeConverter, and runs it into a newly allocated block. The converters
 * live in a list ordered by last use, which owns them until they are evicted or the effect is
 * destroyed. Rendering reorders and changes this list, so it is state shared by successive calls
 * on one effect object.
 */
#include "engine/audio/nv_audio_copier.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"

#include <algorithm>
#include <cmath>

namespace {

// The engine's sample formats are numbered as FFmpeg's; anything else is "none".
int32_t ToAVSampleFormat(int32_t format)
{
    // The range test lets the number pass unchanged, as no table is needed between the two
    // numberings.
    return format >= NV_SAMPLEFMT_U8 && format <= NV_SAMPLEFMT_LAST ? format : int32_t(AV_SAMPLE_FMT_NONE);
}

} // namespace

// Two keys match when the conversion they describe is the same. The map lengths are compared
// before the elements, so {1} and {1, 0} differ, and the unused tail of the array has no
// influence.
bool CNvAudioCopier::SConverterKey::operator==(const SConverterKey& other) const
{
    if (sampleRate != other.sampleRate || inputFormat != other.inputFormat ||
        outputFormat != other.outputFormat || inputLayout != other.inputLayout ||
        outputLayout != other.outputLayout || channelMapLength != other.channelMapLength)
        return false;
    return std::equal(channelMap, channelMap + channelMapLength, other.channelMap);
}

void CNvAudioCopierDesc::DefineParams()
{
    // The last argument is the number of menu entries: formats count from 0, so it is the last
    // format plus one.
    DefineMenuParam(NV_AUDIO_COPIER_SAMPLE_FORMAT, NV_SAMPLEFMT_S16, NV_SAMPLEFMT_LAST + 1);
    DefineIntParam(NV_AUDIO_COPIER_CHANNEL_COUNT, 2, 1, NV_MAX_AUDIO_CHANNELS);
    DefineIntArrayParam(NV_AUDIO_COPIER_CHANNEL_MAP);
}

CNvAudioCopier::~CNvAudioCopier()
{
    // The list holds plain pointers, so dropping the entries would not release the converters.
    for (SEntry& entry : m_cache)
        swr_free(&entry.converter);
}

std::list<CNvAudioCopier::SConverterKey> CNvAudioCopier::CachedConversions() const
{
    std::list<SConverterKey> keys;
    for (const SEntry& entry : m_cache)
        keys.push_back(entry.key);
    return keys;
}

void CNvAudioCopier::AppendSupportedSampleFormats(CNvVector<int32_t>* formats)
{
    for (int32_t format = NV_SAMPLEFMT_U8; format <= NV_SAMPLEFMT_LAST; ++format)
        formats->append(format);
}

void CNvAudioCopier::AppendSupportedChannelCounts(CNvVector<int32_t>* counts)
{
    counts->append(1);
    counts->append(2);
}

// Reports input 0 as the result when its format and channel count already equal the settings. The
// rate needs no test because this effect does not change it.
bool CNvAudioCopier::IsPassThrough(INvAudioSamples* const* inputs, int32_t /*count*/,
                                   INvEffectSettings* settings, int32_t* index)
{
    if (inputs[0]->GetSampleFormat() != int32_t(settings->GetMenuParam(NV_AUDIO_COPIER_SAMPLE_FORMAT)) ||
        inputs[0]->GetChannelCount() != settings->GetIntParam(NV_AUDIO_COPIER_CHANNEL_COUNT))
        return false;
    *index = 0;
    return true;
}

// The map is checked first, then the converter is found and the output allocated. *output is
// written only after the conversion succeeded, so a failure leaves it untouched.
NvResult CNvAudioCopier::RenderEffect(INvAudioSamples* const* inputs, int32_t /*count*/,
                                      INvEffectSettings* settings, INvEffectContext* /*context*/,
                                      int32_t /*renderFlags*/, INvAudioSamples** output)
{
    INvAudioSamples* input = inputs[0];
    const int32_t inputChannels = input->GetChannelCount();
    const int32_t samples = input->GetActualSampleCount();
    const int32_t outputFormat = int32_t(settings->GetMenuParam(NV_AUDIO_COPIER_SAMPLE_FORMAT));
    const int32_t outputChannels = settings->GetIntParam(NV_AUDIO_COPIER_CHANNEL_COUNT);

    SConverterKey key;
    key.sampleRate = input->GetSampleRate();
    key.inputFormat = ToAVSampleFormat(input->GetSampleFormat());
    key.outputFormat = ToAVSampleFormat(outputFormat);
    key.inputLayout = NvDefaultChannelMask(inputChannels);
    key.outputLayout = NvDefaultChannelMask(outputChannels);
    // The used length is the smallest of three limits: a map of 6 elements on a stereo input uses
    // 2. The last limit keeps the loop below inside the key's fixed array.
    key.channelMapLength = std::min(
        {settings->GetIntArrayCount(NV_AUDIO_COPIER_CHANNEL_MAP), inputChannels, NV_MAX_AUDIO_CHANNELS});
    for (int32_t j = 0; j < key.channelMapLength; ++j) {
        key.channelMap[j] = settings->GetIntArrayElement(NV_AUDIO_COPIER_CHANNEL_MAP, j);
        // The resampler indexes the input planes with the map unchecked.
        if (key.channelMap[j] < 0 || key.channelMap[j] >= inputChannels) {
            NvErrorF("Channel map element %d refers to channel %d of %d input channels!", j,
                     key.channelMap[j], inputChannels);
            return NV_E_FAIL;
        }
    }

    // The converter still belongs to the cache, so it is not freed here on either success or
    // failure.
    SwrContext* converter = TakeConverter(key, inputChannels, outputChannels);
    if (!converter)
        return NV_E_FAIL;

    CNvComPtr<INvAudioSamples> out;
    const NvResult result = AllocateOutput(outputFormat, input->GetSampleRate(), samples, outputChannels,
                                           out.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;
    SNvAudioSamplesPlanes in{};
    SNvAudioSamplesPlanes to{};
    if (NV_FAILED(input->GetPlanes(&in)) || NV_FAILED(out->GetPlanes(&to)))
        return NV_E_FAIL;
    // Both sides have the same rate, so no resampling takes place and the output needs room for
    // exactly as many samples as the input has.
    const int converted =
        swr_convert(converter, to.planes, samples, const_cast<const uint8_t**>(in.planes), samples);
    if (converted < 0) {
        NvErrorF("swr_convert() failed with error code=%d", converted);
        return NV_E_FAIL;
    }
    out->SetActualSampleCount(samples);
    *output = out.Detach();
    return NV_NOERROR;
}

// Looks the key up from the most recently used entry on. A hit moves to the front; a miss evicts
// the last entry if the cache is full, then builds a converter and puts it at the front. The
// returned pointer is valid only until a later call evicts it.
SwrContext* CNvAudioCopier::TakeConverter(const SConverterKey& key, int32_t inputChannels,
                                          int32_t outputChannels)
{
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->key == key) {
            // Splicing relinks the list node without copying it, so the converter pointer keeps
            // its single owner.
            if (it != m_cache.begin())
                m_cache.splice(m_cache.begin(), m_cache, it);
            return m_cache.front().converter;
        }
    }
    // With five entries cached, a sixth conversion frees the one unused for longest. This happens
    // before the new converter is built, so a failed build leaves four.
    if (int(m_cache.size()) >= kMaxCachedConverters) {
        swr_free(&m_cache.back().converter);
        m_cache.pop_back();
    }

    SwrContext* swr = swr_alloc();
    if (!swr)
        return nullptr;
    // The options take effect in swr_init, so they have to be set before it.
    av_opt_set_int(swr, "in_sample_rate", key.sampleRate, 0);
    av_opt_set_int(swr, "out_sample_rate", key.sampleRate, 0);
    av_opt_set_sample_fmt(swr, "in_sample_fmt", AVSampleFormat(key.inputFormat), 0);
    av_opt_set_sample_fmt(swr, "out_sample_fmt", AVSampleFormat(key.outputFormat), 0);
    NvSwrSetDefaultChannelLayout(swr, "in", inputChannels);
    NvSwrSetDefaultChannelLayout(swr, "out", outputChannels);
    if (key.channelMapLength > 0) {
        NvSwrSetMappedChannelCounts(swr, inputChannels, key.channelMapLength);
        swr_set_channel_mapping(swr, key.channelMap);
    }
    if (key.inputLayout == AV_CH_LAYOUT_MONO) {
        // A mono input spread to stereo reaches each side at 1.414 × √½ ≈ 0.99985, unnormalised.
        av_opt_set_double(swr, "center_mix_level", 1.414, 0);
        // libswresample 4 (FFmpeg 5.1) builds the mono-to-stereo matrix at √½ without the centre
        // level, so that level is given as the matrix itself.
        if (inputChannels == 1 && outputChannels == 2) {
            const double level = 1.414 * M_SQRT1_2;
            const double matrix[2] = {level, level};
            // With one input channel, each output's row in the matrix has one element, hence the
            // stride of 1.
            swr_set_matrix(swr, matrix, 1);
        }
    }
    NvSwrNormaliseSurroundDownmix(swr, inputChannels, outputChannels);
    const int result = swr_init(swr);
    // Only an initialised converter enters the cache. A failed one is freed here, and the next
    // request with the same key tries again.
    if (result < 0) {
        char text[128] = {};
        av_strerror(result, text, sizeof(text));
        NvError() << "swr_init() failed due to " << text;
        swr_free(&swr);
        return nullptr;
    }
    m_cache.push_front(SEntry{key, swr});
    return swr;
}
