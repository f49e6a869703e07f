// CNvParticleDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvParticleDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvParticleDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context of their own.
    uint32_t GetEffectFlags() override { return 0x07; }
    void DefineParams() override
    {
        DefineStringParam(100, 2, CNvString()); // description file
        DefineStringParam(110, 1, CNvString()); // description string
        DefineStringParam(120, 2, CNvString()); // resource dir
        DefineFloatParam(130, 0, 0, 2);         // tail fading duration
    }
};

} // namespace

NvResult NvCreateParticleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvParticleDesc>(name, descriptor);
}
