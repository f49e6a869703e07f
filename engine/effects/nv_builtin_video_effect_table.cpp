// The built-in video effects by internal name, one row per effect, in the table's fixed order.
// Adding an effect: its own source file holds its descriptor and effect classes with the two
// factories; it gets one row here. A row with a descriptor factory only describes an effect that is
// not rendered yet (creating the effect answers "not available").

#include "engine/effects/nv_host_copier.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_video_effect_registry.h"

namespace {

const SNvBuiltinVideoEffectEntry kBuiltinVideoEffects[] = {
    {"host_gpu_copier", &NvCreateHostGPUCopierDescriptor, &NvCreateHostGPUCopier},
    {"host_copier", &NvCreateHostCopierDescriptor, &NvCreateHostCopier},
    // GPU image effects, in this order:
    //   "gpu_resizer", "gpu_transform2d", "gpu_compositor".
    // The resource manager's tool getters and frame conforming create them by these names.
};

} // namespace

const SNvBuiltinVideoEffectEntry* NvBuiltinVideoEffectRows()
{
    return kBuiltinVideoEffects;
}

int32_t NvBuiltinVideoEffectRowCount()
{
    return int32_t(sizeof(kBuiltinVideoEffects) / sizeof(kBuiltinVideoEffects[0]));
}
