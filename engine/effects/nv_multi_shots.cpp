// CNvMultiShotsDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvMultiShotsDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvMultiShotsDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings; may run without a resource manager.
    uint32_t GetEffectFlags() override { return 0x13; }
    void DefineParams() override
    {
        DefineIntParam(100, 1, 1, 3); // horizontal shot count
        DefineIntParam(200, 1, 1, 3); // vertical shot count
    }
};

} // namespace

NvResult NvCreateMultiShotsDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvMultiShotsDesc>(name, descriptor);
}
