// CNvSignalGeneratorDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row
// has no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvSignalGeneratorDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSignalGeneratorDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, 0, 1000000);     // start time
        DefineFloatParam(200, 0.5, 0, 1000000);   // period
        DefineFloatParam(300, 0.025, 0, 1000000); // amplitude
        DefineFloatParam(400, 0, 0, 1000000);     // amplitude thresh
        DefineBoolParam(500, true);               // repeat
        DefineFloatParam(600, 90, 0, 360);        // angle
    }
};

} // namespace

NvResult NvCreateSignalGeneratorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvSignalGeneratorDesc>(name, descriptor);
}
