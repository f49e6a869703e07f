// CNvShapeMaskDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvShapeMaskDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvShapeMaskDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings; the output keeps only the pixel aspect.
    uint32_t GetEffectFlags() override { return 0x43; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, 0, 1000); // feather width
        DefineFloatParam(150, 1, 0, 1);
        DefineObjectParam(200, nullptr);             // region info
        DefineBoolParam(300, false);                 // keep rgb
        DefineBoolParam(400, false);                 // inverse region
        DefineStringParam(500, 0, CNvString("ndc")); // coordinate system
        DefineBoolParam(600, true);                  // feather compensation
    }
};

} // namespace

NvResult NvCreateShapeMaskDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvShapeMaskDesc>(name, descriptor);
}
