// CNvSetAlphaDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvSetAlphaDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSetAlphaDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // Two GPU inputs, no settings needed.
    uint32_t GetEffectFlags() override { return 0xE1; }
    int32_t GetMinInputCount() override { return 2; }
    int32_t GetMaxInputCount() override { return 2; }
    void DefineParams() override
    {
        DefineStringParam(100, 2, CNvString()); // alpha file
        DefineBoolParam(200, false);            // clip trim used
    }
};

} // namespace

NvResult NvCreateSetAlphaDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvSetAlphaDesc>(name, descriptor);
}
