// CNvHDRDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvHDRDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvHDRDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        // The transfer text is "st2084" or "hlg", compared without regard to case.
        DefineStringParam(100, 0, CNvString());
        DefineFloatParam(200, 1000, 0, 10000); // luminance
        DefineObjectParam(300, nullptr);        // input matrix
        DefineObjectParam(400, nullptr);        // output matrix
    }
};

} // namespace

NvResult NvCreateHDRDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvHDRDesc>(name, descriptor);
}
