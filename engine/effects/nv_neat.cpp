// CNvNeatDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvNeatDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvNeatDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0.8, 0, 1); // intensity
        DefineFloatParam(200, 0.5, 0, 1); // details intensity
        DefineFloatParam(300, 0.2, 0, 1); // blur thresh
        DefineFloatParam(400, 0.5, 0, 1); // blur radius
    }
};

} // namespace

NvResult NvCreateNeatDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvNeatDesc>(name, descriptor);
}
