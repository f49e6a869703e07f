// CNvLineRefinerDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has
// no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvLineRefinerDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLineRefinerDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // As the plain GPU effects, with a context that keeps state across frames.
    uint32_t GetEffectFlags() override { return 0xE7; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, -1, 1);        // width gain
        DefineColorParam(200, 0, 0, 0, 1);      // color
        DefineBoolParam(300, false);            // transparent background
        DefineMenuParam(400, 0, 2);             // fill mode
        DefineStringParam(500, 4, CNvString()); // gradient desc
    }
};

} // namespace

NvResult NvCreateLineRefinerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLineRefinerDesc>(name, descriptor);
}
