// CNvMaskGeneratorDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has
// no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvMaskGeneratorDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvMaskGeneratorDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context; the output keeps only the pixel aspect.
    uint32_t GetEffectFlags() override { return 0x47; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, 0, 1000);           // feather width
        DefineObjectParam(200, nullptr);             // region info
        DefineBoolParam(300, false);                 // keep rgb
        DefineBoolParam(400, false);                 // inverse region
        DefineStringParam(500, 0, CNvString("ndc")); // coordinate system
        DefineBoolParam(600, true);                  // feather compensation
        DefineStringParam(700, 1, CNvString());      // text mask description string
        DefineBoolParam(1000, false);                // is caption
    }
};

} // namespace

NvResult NvCreateMaskGeneratorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvMaskGeneratorDesc>(name, descriptor);
}
