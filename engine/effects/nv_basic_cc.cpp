// CNvBasicCCDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvBasicCCDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBasicCCDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        // Four tone groups of twelve adjustments; the shadows group leaves 2000 and 2100 unused.
        static const int32_t kGroupStarts[4] = {100, 1300, 2700, 3900};
        for (int32_t g = 0; g < 4; ++g) {
            for (int32_t k = 0; k < 12; ++k) {
                int32_t id = kGroupStarts[g] + 100 * k;
                if (g == 1 && k >= 7)
                    id += 200;
                if (k < 2 || (k >= 4 && k < 8))
                    DefineFloatParam(id, 1, 0, 10); // saturation, contrast, gains
                else if (k == 2)
                    DefineFloatParam(id, 0, 0, 360); // balance hue
                else if (k == 3)
                    DefineFloatParam(id, 0, 0, 10); // balance strength
                else
                    DefineFloatParam(id, 0, -10, 10); // offsets
            }
        }
        DefineBoolParam(6000, false);
    }
};

} // namespace

NvResult NvCreateBasicCCDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBasicCCDesc>(name, descriptor);
}
