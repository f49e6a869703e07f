// CNvLiquefactionDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has
// no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvLiquefactionDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLiquefactionDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0.5, 0, 10000);   // point x
        DefineFloatParam(200, 0.5, 0, 10000);   // point y
        DefineFloatParam(300, 0.25, 0, 10000);  // radius
        DefineStringParam(400, 0, CNvString()); // type
    }
};

} // namespace

NvResult NvCreateLiquefactionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLiquefactionDesc>(name, descriptor);
}
