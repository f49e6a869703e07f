// CNvVrRotationDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvVrRotationDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvVrRotationDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings; may run without a resource manager.
    uint32_t GetEffectFlags() override { return 0x13; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, -3600000, 3600000); // angle x
        DefineFloatParam(200, 0, -3600000, 3600000); // angle y
    }
};

} // namespace

NvResult NvCreateVrRotationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvVrRotationDesc>(name, descriptor);
}
