// CNvOpticalCompensationDesc: the descriptor of this effect. Its renderer is not built yet, so its registry
// row has no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvOpticalCompensationDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvOpticalCompensationDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 45, 0, 180);              // fov
        DefineBoolParam(200, false);                    // invert
        DefineStringParam(300, 0, CNvString("x"));      // x
        DefineStringParam(400, 0, CNvString("mirror")); // wrap mode
        DefineBoolParam(500, true);                     // enable axis x
        DefineBoolParam(600, true);
        DefineFloatParam(700, 0, -1, 1);                 // center x
        DefineFloatParam(800, 0, -1, 1);                 // center y
        DefineStringParam(900, 0, CNvString("default")); // compensation mode
    }
};

} // namespace

NvResult NvCreateOpticalCompensationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvOpticalCompensationDesc>(name, descriptor);
}
