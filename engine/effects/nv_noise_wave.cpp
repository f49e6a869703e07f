// CNvNoiseWaveDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvNoiseWaveDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvNoiseWaveDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0.05, 0, 0.5); // wave length
        DefineFloatParam(200, 0.01, 0, 0.1); // wave amplify
        DefineFloatParam(300, 0.01, 0, 0.5); // noise magnitude
        DefineFloatParam(400, 1, 0, 50);     // wave frequency
    }
};

} // namespace

NvResult NvCreateNoiseWaveDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvNoiseWaveDesc>(name, descriptor);
}
