// CNvBeautyDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvBeautyDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBeautyDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0.5, 0, 1);       // strength
        DefineFloatParam(200, 0, 0, 1);         // whitening
        DefineFloatParam(300, 0, 0, 1);         // reddening
        DefineBoolParam(400, true);             // default beauty enabled
        DefineFloatParam(500, 1, 0, 1);         // default intensity
        DefineBoolParam(600, false);            // default sharpen enabled
        DefineStringParam(700, 2, CNvString()); // default beauty lut file
        DefineStringParam(800, 2, CNvString()); // whitening lut file
        DefineStringParam(900, 2, CNvString()); // reddening lut file
        DefineBoolParam(1000, false);           // whitening lut enabled
        DefineBoolParam(1100, false);           // fast mode enabled
    }
};

} // namespace

NvResult NvCreateBeautyDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBeautyDesc>(name, descriptor);
}
