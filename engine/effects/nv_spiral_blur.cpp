// CNvSpiralBlurDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvSpiralBlurDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSpiralBlurDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, -1, 1);              // center x
        DefineFloatParam(200, 0, -1, 1);              // center y
        DefineFloatParam(300, 2000, 0, 10000);        // radius
        DefineFloatParam(400, 10, -3600000, 3600000); // angle
        DefineFloatParam(500, 0, -3600000, 3600000);  // rotation angle
        DefineBoolParam(600, true);                   // full screen
        DefineBoolParam(700, false);                  // mipmap
    }
};

} // namespace

NvResult NvCreateSpiralBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvSpiralBlurDesc>(name, descriptor);
}
