// CNvBilateralFilterDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row
// has no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvBilateralFilterDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBilateralFilterDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input; the output may differ in image position and size.
    uint32_t GetEffectFlags() override { return 0xC3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0.8, 0, 1);  // intensity
        DefineFloatParam(200, 4.5, 0, 10); // norm factor
        DefineIntParam(300, 5, 3, 10);     // sample count
    }
};

} // namespace

NvResult NvCreateBilateralFilterDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBilateralFilterDesc>(name, descriptor);
}
