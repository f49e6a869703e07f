#pragma once
// INvEffectDescriptor: what the engine knows of one internal effect kind: its name and behaviour
// flags, its typed parameter definitions by integer id, its sub-effects, and the factories of its
// per-use settings and context objects.

#include "engine/effects/nv_fx_param_val.h"
#include "engine/foundation/nv_light_unknown.h"

class INvEffectSettings;
class INvEffectContext;

// {3279e202-d445-40f0-ab48-33e1798bea46}
constexpr SNvGuid IID_INvEffectDescriptor = {
    0x3279e202, 0xd445, 0x40f0, {0xab, 0x48, 0x33, 0xe1, 0x79, 0x8b, 0xea, 0x46}};

// Behaviour flags of a video effect, checked by the render entry.
enum ENvVideoEffectFlag : uint32_t
{
    NV_VIDEO_EFFECT_FLAG_GPU_FRAMES = 0x01,
    NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED = 0x02,
    NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED = 0x04,
    NV_VIDEO_EFFECT_FLAG_NULL_INPUTS_ALLOWED = 0x08,
    NV_VIDEO_EFFECT_FLAG_NO_RESOURCE_MANAGER = 0x10,
    NV_VIDEO_EFFECT_FLAG_SAME_IMAGE_POSITION = 0x20,
    NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT = 0x40,
    NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE = 0x80,
};
// The output keeps the input's image position, pixel aspect and proxy scale.
constexpr uint32_t NV_VIDEO_EFFECT_FLAGS_SAME_GEOMETRY = NV_VIDEO_EFFECT_FLAG_SAME_IMAGE_POSITION |
                                                         NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT |
                                                         NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE;
// The common GPU effect: GPU frames, settings required, the input's geometry kept.
constexpr uint32_t NV_VIDEO_EFFECT_FLAGS_GPU_FILTER = NV_VIDEO_EFFECT_FLAG_GPU_FRAMES |
                                                      NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
                                                      NV_VIDEO_EFFECT_FLAGS_SAME_GEOMETRY;

// Behaviour flags of an audio effect.
enum ENvAudioEffectFlag : uint32_t
{
    NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED = 0x01,
    NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED = 0x02,
};

// Array parameters live under negative ids and have no definition record.
enum ENvEffectArrayParamType : int32_t
{
    NV_EFFECT_ARRAY_PARAM_NONE = -1,
    NV_EFFECT_ARRAY_PARAM_INT = 10,
    NV_EFFECT_ARRAY_PARAM_FLOAT = 11,
};

// String kinds carried by string definitions for the users of the definition.
enum ENvEffectStringKind : int32_t
{
    NV_EFFECT_STRING_KIND_TEXT = 0,
    NV_EFFECT_STRING_KIND_DESCRIPTION = 1,
    NV_EFFECT_STRING_KIND_FILE_PATH = 2,
    NV_EFFECT_STRING_KIND_FOLDER_PATH = 3,
    NV_EFFECT_STRING_KIND_IDENTIFIER = 4,
};

// One typed parameter definition. Immutable once its descriptor is initialised.
struct SNvEffectParamDef
{
    union UValue {
        struct
        {
            int32_t defaultValue, minValue, maxValue;
        } intValue;
        struct
        {
            double defaultValue, minValue, maxValue;
        } floatValue;
        uint8_t boolValue;
        struct
        {
            uint32_t defaultIndex, itemCount;
        } menuValue;
        int32_t stringKind;
        float color[4];
        float position[3];
    };

    int32_t id = 0;
    int32_t type = NV_FX_PARAM_TYPE_NONE;
    UValue value;
    CNvString defaultText;
    CNvComPtr<CNvFxArbitraryData> defaultObject;

    SNvEffectParamDef() { std::memset(&value, 0, sizeof(value)); }

    // The definition's default as a value of its type.
    SNvFxParamVal DefaultValue() const;
};

struct SNvEffectInfo
{
    CNvByteArray name;
    uint32_t flags = 0;
    int32_t minInputCount = 1;
    int32_t maxInputCount = 1;
    int32_t progressParamId = 0;
};

class INvEffectDescriptor : public INvUnknown
{
public:
    virtual bool IsVideoEffect() = 0;
    virtual NvResult GetEffectInfo(SNvEffectInfo* info) = 0;
    virtual NvResult CreateEffectSettings(INvEffectSettings** settings) = 0;
    virtual NvResult CloneEffectSettings(INvEffectSettings* source, INvEffectSettings** settings) = 0;
    virtual NvResult CreateEffectContext(uint8_t flag, INvEffectContext** context) = 0;
    // Valid as long as the descriptor lives; null for an id without a definition.
    virtual const SNvEffectParamDef* GetParamDef(int32_t id) = 0;
    // Replaces the list's content with the definitions in the order they were defined.
    virtual void GetParamDefs(CNvVector<const SNvEffectParamDef*>* defs) = 0;
    virtual int32_t GetArrayParamType(int32_t id) = 0;
    virtual bool HasSubEffects() = 0;
    virtual void GetSubEffectNames(CNvList<CNvByteArray>* names) = 0;
    virtual void GetNamedObject(const CNvByteArray& name, INvUnknown** object) = 0;
    virtual void CreateParamObject(int32_t id, CNvFxArbitraryData** object) = 0;
    // Records that a value was set under an id the effect does not define: true the first time for
    // that id, so that the mistake is logged once per effect and id rather than for every picture.
    virtual bool NoteUnknownParamId(int32_t id) = 0;

protected:
    ~INvEffectDescriptor() override = default;
};

// The answer of the settings' and contexts' GetEffectDescriptor: the caller gets its own reference
// to the held descriptor, or null when none is held; a null out-pointer is refused.
NvResult NvCopyEffectDescriptor(const CNvComPtr<INvEffectDescriptor>& held, INvEffectDescriptor** descriptor);
