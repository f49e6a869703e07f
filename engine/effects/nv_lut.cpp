// CNvLutDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvLutDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLutDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input; the output keeps its pixel aspect and proxy scale but not its image position.
    uint32_t GetEffectFlags() override { return 0xC3; }
    void DefineParams() override
    {
        DefineStringParam(100, 2, CNvString()); // a ".png" image LUT or a binary LUT file
        DefineFloatParam(200, 1, 0, 4);          // intensity
    }
};

} // namespace

NvResult NvCreateLutDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLutDesc>(name, descriptor);
}
