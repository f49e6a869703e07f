// CNvPageCurlDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvPageCurlDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvPageCurlDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU inputs whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return 1300; }
    void DefineParams() override
    {
        DefineMenuParam(100, 0, 2);
        DefineFloatParam(300, 70, 0, 360);     // curling angle
        DefineFloatParam(400, 0.5, 0.01, 1);   // curling radius
        DefineFloatParam(500, 1, 0, 1);        // light colour
        DefineFloatParam(600, 1, 0, 1);
        DefineFloatParam(700, 1, 0, 1);
        DefineFloatParam(800, 0.4, 0, 10);     // light strength
        DefineFloatParam(900, 0, 0, 360);      // light rotation
        DefineFloatParam(1000, 0, 0, 360);
        DefineFloatParam(1100, 0, 0, 360);
        DefineBoolParam(1200, true);           // light visible
        DefineFloatParam(1300, 0, 0, 1);       // transition progress
        DefineFloatParam(1400, 0, 0, 1);       // progress
    }
};

} // namespace

NvResult NvCreatePageCurlDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvPageCurlDesc>(name, descriptor);
}
