// CNvFreckleDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvFreckleDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvFreckleDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineIntParam(100, 1, 0, 2); // level
    }
};

} // namespace

NvResult NvCreateFreckleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvFreckleDesc>(name, descriptor);
}
