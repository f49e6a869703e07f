// CNvMasterKeyerDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvMasterKeyerDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvMasterKeyerDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineColorParam(100, 0, 0, 0, 0); // key colour
        DefineFloatParam(200, 0, -1, 1);    // softness amendment
        DefineBoolParam(300, false);        // spill removal
        DefineFloatParam(400, 0.25, 0, 1);  // spill removal intensity
        DefineFloatParam(500, 0, 0, 1);     // shrink intensity
        DefineBoolParam(600, false);        // premultiplication off
        DefineMenuParam(700, 0, 3);         // master, HSV, RGB mode
        DefineFloatParam(800, 90, 0, 360);  // aperture
        DefineFloatParam(900, 0.2, 0, 2);   // saturation width
        DefineFloatParam(1000, 0.2, 0, 2);  // value width
        DefineFloatParam(1100, 0, 0, 1);    // hue roll-off
        DefineFloatParam(1200, 0, 0, 1);    // saturation roll-off
        DefineFloatParam(1300, 0, 0, 1);    // value roll-off
        DefineFloatParam(1400, 0, 0, 1);    // RGB softness
    }
};

} // namespace

NvResult NvCreateMasterKeyerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvMasterKeyerDesc>(name, descriptor);
}
