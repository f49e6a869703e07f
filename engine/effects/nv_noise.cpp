// CNvNoiseDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvNoiseDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvNoiseDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0.5, 0, 1);       // intensity
        DefineFloatParam(200, 0.5, 0, 1);       // density
        DefineBoolParam(300, false);            // grayscale
        DefineStringParam(400, 2, CNvString()); // tex file path
        DefineFloatParam(500, 1, 0, 1);         // tex intensity
        DefineFloatParam(600, 1, 0, 1000);      // tex scale
        DefineFloatParam(700, 0, -1, 1);
        DefineFloatParam(800, 0, -1, 1);
        DefineFloatParam(900, 0, -1, 1);
        DefineFloatParam(1000, 0, 0, 10);
        DefineFloatParam(1100, 1, 1, 10);
    }
};

} // namespace

NvResult NvCreateNoiseDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvNoiseDesc>(name, descriptor);
}
