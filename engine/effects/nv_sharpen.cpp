// CNvSharpenDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvSharpenDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSharpenDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 5.1, 0, 10); // radius
        DefineFloatParam(200, 1, 0, 5);    // amount
    }
};

} // namespace

NvResult NvCreateSharpenDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvSharpenDesc>(name, descriptor);
}
