// CNvAlphaEdgeDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvAlphaEdgeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvAlphaEdgeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineStringParam(100, 0, CNvString()); // type
        DefineFloatParam(200, 0.5, 0, 1);       // strength
        DefineFloatParam(300, 0, 0, 1);         // threshold
        DefineFloatParam(400, 10, 0, 10);       // width
        DefineColorParam(500, 1, 1, 1, 1);      // color
        DefineBoolParam(600, false);            // keep rgb
        DefineFloatParam(700, 0.5, 0, 1);       // sharp intensity
        DefineBoolParam(800, false);            // smooth edge
    }
};

} // namespace

NvResult NvCreateAlphaEdgeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvAlphaEdgeDesc>(name, descriptor);
}
