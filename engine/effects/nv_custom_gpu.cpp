// CNvCustomGpuDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvCustomGpuDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvCustomGpuDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context; the output keeps the proxy scale.
    uint32_t GetEffectFlags() override { return 0x87; }
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return 100; }
    void DefineParams() override { DefineFloatParam(100, 0, 0, 1); }
};

} // namespace

NvResult NvCreateCustomGpuDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvCustomGpuDesc>(name, descriptor);
}
