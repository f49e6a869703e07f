// CNvPointNetDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvPointNetDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvPointNetDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineStringParam(100, 2, CNvString());   // tex file path
        DefineFloatParam(200, 0.01, 0.001, 1000); // tex scale
        DefineFloatParam(300, 1, 0, 1);           // intensity
    }
};

} // namespace

NvResult NvCreatePointNetDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvPointNetDesc>(name, descriptor);
}
