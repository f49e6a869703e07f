// CNvCameraDistortionDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row
// has no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvCameraDistortionDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvCameraDistortionDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0.5, 0, 1);               // intensity
        DefineStringParam(200, 0, CNvString("mirror")); // wrap mode
        DefineFloatParam(300, 0, -1, 1);                // center x
        DefineFloatParam(400, 0, -1, 1);                // center y
        DefineFloatParam(500, 1, -1, 1);                // k1 x
        DefineFloatParam(600, 1, -1, 1);                // k2 x
        DefineFloatParam(700, 1, -1, 1);                // k3 x
        DefineFloatParam(800, 1, -1, 1);                // k1 y
        DefineFloatParam(900, 1, -1, 1);                // k2 y
        DefineFloatParam(1000, 1, -1, 1);               // k3 y
    }
};

} // namespace

NvResult NvCreateCameraDistortionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvCameraDistortionDesc>(name, descriptor);
}
