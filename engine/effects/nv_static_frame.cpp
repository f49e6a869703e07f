// CNvStaticFrameDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has
// no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvStaticFrameDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStaticFrameDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // As the plain GPU effects, with a context that keeps state across frames.
    uint32_t GetEffectFlags() override { return 0xE7; }
    void DefineParams() override
    {
        DefineIntParam(100, 0, 0, 1000000000); // start time
        DefineIntParam(200, 0, 0, 1000000000); // interval
    }
};

} // namespace

NvResult NvCreateStaticFrameDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvStaticFrameDesc>(name, descriptor);
}
