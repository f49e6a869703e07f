// CNvVignetteDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvVignetteDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvVignetteDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, 0, 1);    // degree
        DefineColorParam(110, 0, 0, 0, 1); // colour
        DefineFloatParam(120, 0, 0, 1);    // minimum alpha
        DefineFloatParam(130, 1, 0, 1);    // maximum alpha
    }
};

} // namespace

NvResult NvCreateVignetteDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvVignetteDesc>(name, descriptor);
}
