// CNvStoryboard3DDesc: the descriptor of this effect, with a plain context. Its drawing is not built yet: the
// effect takes its parameters and context and fails each render undrawn (other effects need it as a
// named sub-effect already).

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_pending_video_effect.h"

namespace {

class CNvStoryboard3DDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStoryboard3DDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context of their own.
    uint32_t GetEffectFlags() override { return 0x07; }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override
    {
        if (!context)
            return NV_E_NULL_POINTER;
        *context = new CNvBaseEffectContext(this);
        return NV_NOERROR;
    }
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return 300; }
    void DefineParams() override
    {
        DefineStringParam(100, 2, CNvString()); // description file
        DefineStringParam(125, 1, CNvString()); // description text
        DefineStringParam(150, 2, CNvString()); // resource folder
        DefineColorParam(200, 0, 0, 0, 1);      // background colour
        DefineBoolParam(250, false);            // draw background image
        DefineFloatParam(300, 0, 0, 1);         // progress
        DefineBoolParam(400, false);            // stretch time
        DefineObjectParam(500, nullptr);        // scene animation
        DefinePosition3DParam(600, 0, 1, 0);
        DefineBoolParam(1000, false);
        DefineIntParam(1050, -1, -1, 10000);
        DefineFloatParam(1100, 1, 1, 175);
        DefineFloatParam(1110, 1, 1, 1000000);
        DefineFloatParam(1120, 10000, 1, 1000000);
        DefineFloatArrayParam(-1000);
        DefineFloatArrayParam(-1100);
        DefineBoolParam(1200, false);
        DefineStringParam(1300, 2, CNvString());
        DefineObjectParam(1350, nullptr);
        DefineBoolParam(1400, false);
        DefineObjectParam(1500, nullptr); // morphing
        DefineObjectParam(1600, nullptr); // scene texture control
        DefineObjectParam(1700, nullptr);
        DefineObjectParam(1800, nullptr);
        DefineObjectParam(1900, nullptr);
        DefineBoolParam(2000, false); // absolute resource paths
        DefineBoolParam(2100, true);  // clear the cache on load
        DefineBoolParam(2200, false); // update the geometry companion file
    }
};

} // namespace

NvResult NvCreateStoryboard3DDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboard3DDesc>(name, descriptor);
}

NvResult NvCreateStoryboard3D(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                    INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvPendingVideoEffect, CNvStoryboard3DDesc>(name, manager, managerFlag, effect);
}
