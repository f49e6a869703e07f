// CNvShapeDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvShapeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvShapeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // As the plain GPU effects, with a context that keeps state across frames.
    uint32_t GetEffectFlags() override { return 0xE7; }
    void DefineParams() override
    {
        DefineMenuParam(100, 0, 3);                  // type
        DefineFloatParam(200, 0, -100000, 100000);   // anchorx
        DefineFloatParam(300, 0, -100000, 100000);   // anchory
        DefineFloatParam(400, 1, -1000, 1000);       // scalex
        DefineFloatParam(500, 1, -1000, 1000);       // scaley
        DefineFloatParam(600, 0, -3600000, 3600000); // rotz
        DefineFloatParam(700, 0, -100000, 100000);   // transx
        DefineFloatParam(800, 0, -100000, 100000);   // transy
        DefineFloatParam(900, 0, -100000, 100000);   // centerx
        DefineFloatParam(1000, 0, -100000, 100000);  // centery
        DefineFloatParam(1100, 0, 0, 100000);        // width
        DefineFloatParam(1200, 0, 0, 100000);        // height
        DefineFloatParam(1300, 0, 0, 100000);        // borderradius
        DefineStringParam(1400, 0, CNvString());     // pathdesc
        DefineMenuParam(1500, 0, 2);                 // fillmode
        DefineColorParam(1600, 1, 1, 1, 1);          // color
        DefineStringParam(1700, 0, CNvString());     // gradientdesc
        DefineBoolParam(1800, true);                 // antialiasing
        DefineFloatArrayParam(-100);
    }
};

} // namespace

NvResult NvCreateShapeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvShapeDesc>(name, descriptor);
}
