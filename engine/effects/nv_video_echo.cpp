// CNvVideoEchoDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvVideoEchoDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvVideoEchoDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // As the plain GPU effects, with a context that keeps state across frames.
    uint32_t GetEffectFlags() override { return 0xE7; }
    void DefineParams() override
    {
        DefineIntParam(100, 15, 2, 22);  // echo frame count
        DefineIntParam(200, 1, 1, 5);    // echo frame interval
        DefineObjectParam(300, nullptr); // opacity array
        DefineObjectParam(400, nullptr); // color array
    }
};

} // namespace

NvResult NvCreateVideoEchoDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvVideoEchoDesc>(name, descriptor);
}
