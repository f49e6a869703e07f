// The built-in video effects by internal name, one row per effect, in the table's fixed order.
// Adding an effect: its own source file holds its descriptor and effect classes with the two
// factories; it gets one row here. A row with a descriptor factory only describes an effect that is
// not rendered yet (creating the effect answers "not available").

#include "engine/effects/nv_blend_with_mask.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_fast_blur.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_gpu_transform2d.h"
#include "engine/effects/nv_host_copier.h"
#include "engine/effects/nv_mask_generator.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_set_alpha.h"
#include "engine/effects/nv_shape_mask.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_fade.h"

namespace {

const SNvBuiltinVideoEffectEntry kBuiltinVideoEffects[] = {
    {"host_gpu_copier", &NvCreateHostGPUCopierDescriptor, &NvCreateHostGPUCopier},
    {"host_copier", &NvCreateHostCopierDescriptor, &NvCreateHostCopier},
    // The resource manager's tool getters and frame conforming create these by their names.
    {"gpu_resizer", &NvCreateGPUResizerDescriptor, &NvCreateGPUResizer},
    {"gpu_transform2d", &NvCreateGpuTransform2DDescriptor, &NvCreateGpuTransform2D},
    {"gpu_compositor", &NvCreateGpuCompositorDescriptor, &NvCreateGpuCompositor},
    // Frame conforming, source-frame preparation and the positioner blur backgrounds by this name.
    {"fast blur", &NvCreateFastBlurDescriptor, &NvCreateFastBlur},
    {"set alpha", &NvCreateSetAlphaDescriptor, &NvCreateSetAlpha},
    {"video fade", &NvCreateVideoFadeDescriptor, &NvCreateVideoFade},
    {"blend with mask", &NvCreateBlendWithMaskDescriptor, &NvCreateBlendWithMask},
    {"shape mask", &NvCreateShapeMaskDescriptor, &NvCreateShapeMask},
    // Sub-effects of the positioner and the mask generator whose drawing is pending: they take
    // their parameters and context and fail each render.
    {"storyboard", &NvCreateStoryboardDescriptor, &NvCreateStoryboard},
    {"storyboard3d", &NvCreateStoryboard3DDescriptor, &NvCreateStoryboard3D},
    {"gpu_positioner", &NvCreateGpuPositionerDescriptor, &NvCreateGpuPositioner},
    {"mask generator", &NvCreateMaskGeneratorDescriptor, &NvCreateMaskGenerator},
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
