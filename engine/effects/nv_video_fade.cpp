// CNvVideoFadeDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvVideoFadeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvVideoFadeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // Two GPU inputs whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    int32_t GetMinInputCount() override { return 2; }
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return 100; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, 0, 1); // strength, the transition's progress
        DefineBoolParam(200, false);    // invert
    }
};

} // namespace

NvResult NvCreateVideoFadeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvVideoFadeDesc>(name, descriptor);
}
