// CNvDirBlurDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvDirBlurDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvDirBlurDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 15, 0, 1000);          // length
        DefineFloatParam(200, 0, -3600000, 3600000); // angle
        DefineBoolParam(300, false);                 // mipmap
    }
};

} // namespace

NvResult NvCreateDirBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvDirBlurDesc>(name, descriptor);
}
