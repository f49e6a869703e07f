// CNvBasicImageAdjustDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvBasicImageAdjustDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBasicImageAdjustDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, -1, 1);  // exposure
        DefineFloatParam(200, 0, -1, 1);  // highlight
        DefineFloatParam(300, 0, -1, 1);  // shadow
        DefineFloatParam(400, 0, -1, 1);  // brightness
        DefineFloatParam(500, 0, -1, 1);  // contrast
        DefineFloatParam(600, 0, -10, 10); // black point
        DefineFloatParam(700, 0, -1, 1);  // saturation
        DefineFloatParam(800, 0, -1, 1);  // vibrance
        DefineBoolParam(900, false);      // video range
    }
};

} // namespace

NvResult NvCreateBasicImageAdjustDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBasicImageAdjustDesc>(name, descriptor);
}
