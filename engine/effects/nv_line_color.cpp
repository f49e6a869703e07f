// CNvLineColorDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvLineColorDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLineColorDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // As the plain GPU effects, with a context that keeps state across frames.
    uint32_t GetEffectFlags() override { return 0xE7; }
    void DefineParams() override
    {
        DefineMenuParam(100, 0, 2);             // fill mode
        DefineColorParam(200, 0, 0, 0, 1);      // color
        DefineStringParam(300, 4, CNvString()); // gradient desc
        DefineBoolParam(400, false);            // transparent background
        DefineMenuParam(500, 0, 2);             // postprocess type
    }
};

} // namespace

NvResult NvCreateLineColorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLineColorDesc>(name, descriptor);
}
