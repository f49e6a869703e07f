// The audio catalogue, in its fixed order. Six classes are voice presets of the time-stretch effect
// with hidden fixed values; the others expose their effect's parameters or nothing of their own.

#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"

namespace {

// Time-stretch parameter ids: tempo, pitch and rate changes, speech mode, speed change.
enum : int32_t
{
    // These ids belong to the audio_soundtouch effect alone. The echo, wahwah and reverb functions
    // below reuse numbers such as 100 and 200 for settings of their own effects, so they don't use
    // these constants.
    kTempo = 100,
    kPitch = 200,
    kRate = 300,
    kSpeech = 400,
    kChangeSpeed = 500,
};

// Four of the five ids become user parameters and nothing is fixed; kChangeSpeed is not declared
// here.
void DefineBasicTuning(CNvCatalogueAppFxDesc& d)
{
    d.Param("Tempo Delta", kTempo);
    d.Param("Pitch Delta", kPitch);
    d.Param("Rate Delta", kRate);
    d.Param("Speech", kSpeech);
}

// Three hidden values make the voice and the user keeps one control. kRate is not set, so the
// preset gives it no value of its own.
void DefineMonsterVoice(CNvCatalogueAppFxDesc& d)
{
    d.Fixed(kTempo, SNvFxParamVal::Float(-30.0));
    d.Fixed(kPitch, SNvFxParamVal::Float(-10.0));
    d.Fixed(kSpeech, SNvFxParamVal::Bool(true));
    d.Param("Change Speed", kChangeSpeed);
}

void DefineMaleVoice(CNvCatalogueAppFxDesc& d)
{
    d.Fixed(kPitch, SNvFxParamVal::Float(-5.0));
    d.Fixed(kSpeech, SNvFxParamVal::Bool(true));
}

// Differs from the female voice only in its pitch value, 7 against 5.
void DefineCartoonVoice(CNvCatalogueAppFxDesc& d)
{
    d.Fixed(kPitch, SNvFxParamVal::Float(7.0));
    d.Fixed(kSpeech, SNvFxParamVal::Bool(true));
}

void DefineFemaleVoice(CNvCatalogueAppFxDesc& d)
{
    d.Fixed(kPitch, SNvFxParamVal::Float(5.0));
    d.Fixed(kSpeech, SNvFxParamVal::Bool(true));
}

// Shares pitch 7 with the cartoon voice, but also fixes the tempo and exposes the speed parameter.
void DefineFastCartoonVoice(CNvCatalogueAppFxDesc& d)
{
    d.Fixed(kTempo, SNvFxParamVal::Float(75.0));
    d.Fixed(kPitch, SNvFxParamVal::Float(7.0));
    d.Fixed(kSpeech, SNvFxParamVal::Bool(true));
    d.Param("Change Speed", kChangeSpeed);
}

// The ids follow the audio_echo effect's own numbering, so 100 is not a tempo here. Both values
// are hidden: no name is declared for them.
void DefineEcho(CNvCatalogueAppFxDesc& d)
{
    d.Fixed(100, SNvFxParamVal::Float(0.12));
    d.Fixed(200, SNvFxParamVal::Float(0.5));
}

void DefineWahwah(CNvCatalogueAppFxDesc& d)
{
    d.Fixed(100, SNvFxParamVal::Float(2.0));
    d.Fixed(200, SNvFxParamVal::Float(30.0));
    d.Fixed(300, SNvFxParamVal::Float(80.0));
    d.Fixed(400, SNvFxParamVal::Float(3.0));
    d.Fixed(500, SNvFxParamVal::Float(20.0));
}

void DefineReverb(CNvCatalogueAppFxDesc& d)
{
    d.Fixed(100, SNvFxParamVal::Float(70.0));
    d.Fixed(200, SNvFxParamVal::Float(73.0));
    d.Fixed(300, SNvFxParamVal::Float(50.0));
    d.Fixed(400, SNvFxParamVal::Float(100.0));
    // Zero is set explicitly, so the preset does not depend on the internal effect's default for
    // this id.
    d.Fixed(500, SNvFxParamVal::Float(0.0));
    d.Fixed(600, SNvFxParamVal::Float(-3.0));
}

void DefineEq(CNvCatalogueAppFxDesc& d)
{
    // Band n gets id n * 100: "1 Band Gain" is 100 and "30 Band Gain" is 3000. The names are built
    // at run time, so they must go through the byte-array overload of Param, not the one that
    // keeps a literal's address.
    for (int32_t band = 1; band <= 30; ++band)
        d.Param(CNvByteArray::number(band) + " Band Gain", band * 100);
    // Sits right after band 30. A 31st band under the same formula would collide with this id.
    d.Param("Global Band Gain", 3100);
}

void DefineVolume(CNvCatalogueAppFxDesc& d)
{
    // The left channel's gain is id 200.
    d.Param("Left Gain", 200);
    // Right has the lower id although it is declared second, so ids must not be assigned by call
    // order.
    d.Param("Right Gain", 100);
}

// clang-format off
const SNvCatalogueAppFxRow kAudioCatalogue[] = {
    {"Audio Fading", "CNvAudioFadingAppFxDesc", "audio_fading", true, nullptr, nullptr},
    {"Audio Basic Tuning", "CNvAudioBasicTuningAppFxDesc", "audio_soundtouch", false, &DefineBasicTuning, nullptr},
    {"Monster Voice", "CNvMonsterVoiceAppFxDesc", "audio_soundtouch", false, &DefineMonsterVoice, nullptr},
    {"Male Voice", "CNvMaleVoiceAppFxDesc", "audio_soundtouch", false, &DefineMaleVoice, nullptr},
    {"Cartoon Voice", "CNvCartoonVoiceAppFxDesc", "audio_soundtouch", false, &DefineCartoonVoice, nullptr},
    {"Female Voice", "CNvFemaleVoiceAppFxDesc", "audio_soundtouch", false, &DefineFemaleVoice, nullptr},
    {"Fast Cartoon Voice", "CNvFastCartoonVoiceAppFxDesc", "audio_soundtouch", false, &DefineFastCartoonVoice, nullptr},
    {"Audio Echo", "CNvAudioEchoAppFxDesc", "audio_echo", false, &DefineEcho, nullptr},
    {"Audio Wahwah", "CNvAudioWahwahAppFxDesc", "audio_wahwah", false, &DefineWahwah, nullptr},
    {"Audio Reverb", "CNvAudioReverbAppFxDesc", "audio_reverb", false, &DefineReverb, nullptr},
    {"Audio Custom Effect", "CNvCustomAudioEffectAppFxDesc", "custom_audio_effect", false, nullptr, nullptr},
    {"Audio EQ", "CNvAudioEqAppFxDesc", "audio_equalizer", false, &DefineEq, nullptr},
    {"Audio Volume", "CNvAudioVolumeAppFxDesc", "audio_volume", false, &DefineVolume, nullptr},
};
// clang-format on

} // namespace

// The rows are static, so descriptors and look-up maps can keep their addresses. The table has no
// end marker and must be read with the count below.
const SNvCatalogueAppFxRow* NvAudioAppFxCatalogueRows()
{
    return kAudioCatalogue;
}

int32_t NvAudioAppFxCatalogueRowCount()
{
    // Derived from the array, thirteen rows here, so a new row is counted without another edit.
    return int32_t(sizeof(kAudioCatalogue) / sizeof(kAudioCatalogue[0]));
}
