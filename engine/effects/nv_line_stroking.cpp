// CNvLineStrokingDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has
// no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvLineStrokingDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLineStrokingDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // As the plain GPU effects, with a context that keeps state across frames.
    uint32_t GetEffectFlags() override { return 0xE7; }
    void DefineParams() override
    {
        DefineStringParam(100, 2, CNvString()); // desc file path
        DefineStringParam(200, 1, CNvString()); // desc string
        DefineColorParam(300, 0, 0, 0, 0);      // line color
        DefineColorParam(400, 1, 1, 1, 1);      // background color
        DefineFloatParam(500, 0, -1, 1);        // line width gain
    }
};

} // namespace

NvResult NvCreateLineStrokingDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLineStrokingDesc>(name, descriptor);
}
