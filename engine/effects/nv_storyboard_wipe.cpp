// CNvStoryboardWipeDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvStoryboardWipeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStoryboardWipeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // Two GPU inputs with settings and a context.
    uint32_t GetEffectFlags() override { return 0xE7; }
    int32_t GetMinInputCount() override { return 2; }
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return 400; }
    void DefineParams() override
    {
        DefineStringParam(100, 2, CNvString()); // mask description file
        DefineStringParam(200, 2, CNvString()); // overlay description file
        DefineMenuParam(300, 0, 3);             // fill mode
        DefineFloatParam(400, 0, 0, 1);         // progress
        DefineBoolParam(500, true);             // stretch time
        DefineBoolParam(600, false);            // no background
        DefineStringParam(700, 1, CNvString()); // mask description text
        DefineStringParam(800, 2, CNvString()); // mask resource folder
    }
};

} // namespace

NvResult NvCreateStoryboardWipeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboardWipeDesc>(name, descriptor);
}
