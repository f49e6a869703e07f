// CNvChromaticAberrationDesc: the descriptor of this effect. Its renderer is not built yet, so its registry
// row has no create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvChromaticAberrationDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvChromaticAberrationDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefinePosition2DParam(100, 0, 0);              // r shift vector
        DefinePosition2DParam(200, 0, 0);              // g shift vector
        DefinePosition2DParam(300, 0, 0);              // b shift vector
        DefineStringParam(400, 0, CNvString());        // blending mode
        DefineStringParam(500, 0, CNvString());        // variation mode
        DefineStringParam(550, 0, CNvString("clamp")); // wrap mode
        DefineFloatParam(600, 0, 0, 100);              // blur radius
        DefineBoolParam(700, false);                   // grayscale
    }
};

} // namespace

NvResult NvCreateChromaticAberrationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvChromaticAberrationDesc>(name, descriptor);
}
