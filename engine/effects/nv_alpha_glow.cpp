// CNvAlphaGlowDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvAlphaGlowDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvAlphaGlowDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 100, 0, 1000); // blur radius
        DefineFloatParam(200, 0, 0, 1);      // intensity
        DefineFloatParam(300, 0, 0, 1);      // inflation
        DefineColorParam(400, 1, 1, 1, 1);   // color
        DefineFloatParam(500, 0, 0, 1);      // threshold
    }
};

} // namespace

NvResult NvCreateAlphaGlowDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvAlphaGlowDesc>(name, descriptor);
}
