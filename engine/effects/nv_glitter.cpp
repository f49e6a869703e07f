// CNvGlitterDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvGlitterDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvGlitterDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineStringParam(100, 2, CNvString()); // source path
        DefineFloatParam(200, 0.5, 0, 1);       // quantity
        DefineFloatParam(300, 0.15, 0, 1);      // minus thresh
        DefineFloatParam(400, 0.5, 0, 1);       // glitter size
    }
};

} // namespace

NvResult NvCreateGlitterDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvGlitterDesc>(name, descriptor);
}
