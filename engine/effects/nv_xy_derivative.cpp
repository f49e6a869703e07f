// CNvXyDerivativeDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has
// no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvXyDerivativeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvXyDerivativeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames without settings; the output may differ in image position.
    uint32_t GetEffectFlags() override { return 0xC1; }
};

} // namespace

NvResult NvCreateXyDerivativeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvXyDerivativeDesc>(name, descriptor);
}
