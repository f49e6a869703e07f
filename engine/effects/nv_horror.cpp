// CNvHorrorDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvHorrorDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvHorrorDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames without settings.
    uint32_t GetEffectFlags() override { return 0xE1; }
};

} // namespace

NvResult NvCreateHorrorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvHorrorDesc>(name, descriptor);
}
