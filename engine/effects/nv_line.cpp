// CNvLineDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvLineDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLineDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings; may run without a resource manager.
    uint32_t GetEffectFlags() override { return 0x13; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, 0, 360);              // angle
        DefineFloatParam(200, 0, 0, 1);                // progress
        DefineStringParam(300, 0, CNvString("swipe")); // style
        DefineFloatParam(400, 0, -90, 90);
    }
};

} // namespace

NvResult NvCreateLineDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLineDesc>(name, descriptor);
}
