// CNvGpuPositionerDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvGpuPositionerDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvGpuPositionerDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context of their own.
    uint32_t GetEffectFlags() override { return 0x07; }
    void DefineParams() override
    {
        DefineMenuParam(100, 1, 3);            // fill mode: pan and scan, aspect fit, stretch
        DefineFloatParam(110, 0, -1, 1);       // pan
        DefineFloatParam(120, 0, -1, 1);       // scan
        DefineFloatParam(130, 1, -1000, 1000); // scale x
        DefineFloatParam(200, 1, -1000, 1000); // scale y
        DefineFloatParam(300, 0, -3600000, 3600000);
        DefineFloatParam(400, 0, -100000, 100000); // anchor
        DefineFloatParam(500, 0, -100000, 100000);
        DefineFloatParam(600, 0, -100000, 100000); // translation
        DefineFloatParam(700, 0, -100000, 100000);
        DefineFloatParam(800, 1, 0, 1); // opacity
        DefineBoolParam(810, false);    // multisampling
        DefineFloatParam(900, 0, -1, 1);
        DefineFloatParam(1000, 0, -1, 1);
        DefineFloatParam(1100, 0, -1, 1);
        DefineFloatParam(1200, 0, -1, 1);
        DefineMenuParam(1300, 0, 3);             // background: colour, blur, image
        DefineColorParam(1400, 0, 0, 0, 0);
        DefineStringParam(1410, 4, CNvString()); // background image
        DefineFloatParam(1420, 0, -1, 1);
        DefineFloatParam(1500, 0, 0, 64); // background blur radius
        DefineBoolParam(1510, false);
        DefineMenuParam(1600, 0, 3); // wrap mode
        DefineStringParam(1700, 2, CNvString());
        // Two packages, each with a main and a post storyboard.
        DefineStringParam(1800, 4, CNvString());
        DefineStringParam(1900, 2, CNvString());
        DefineStringParam(2000, 2, CNvString());
        DefineBoolParam(2100, false);
        DefineStringParam(2200, 4, CNvString());
        DefineStringParam(2300, 2, CNvString());
        DefineStringParam(2400, 2, CNvString());
        DefineBoolParam(2500, false);
        DefineFloatParam(2600, 0, 0, 2147483647);
        DefineFloatParam(2700, 0, 0, 2147483647);
        DefineStringParam(2800, 4, CNvString());
        DefineStringParam(2900, 2, CNvString());
        DefineStringParam(3000, 2, CNvString());
        DefineBoolParam(3100, false);
        DefineStringParam(3200, 4, CNvString());
        DefineStringParam(3300, 2, CNvString());
        DefineStringParam(3400, 2, CNvString());
        DefineBoolParam(3500, false);
        DefineFloatParam(3600, 0, 0, 2147483647);
        DefineFloatParam(3700, 0, 0, 2147483647);
        // Mask.
        DefineObjectParam(3800, nullptr);
        DefineFloatParam(3900, 0, 0, 1000);
        DefineBoolParam(4000, false);
        DefineStringParam(4100, 0, CNvString("ndc"));
    }
};

} // namespace

NvResult NvCreateGpuPositionerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvGpuPositionerDesc>(name, descriptor);
}
