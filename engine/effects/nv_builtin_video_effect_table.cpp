// The built-in video effects by internal name, one row per effect, in the table's fixed order.
// Adding an effect: its own source file holds its descriptor and effect classes with the two
// factories; it gets one row here.

#include "engine/effects/nv_alpha_edge.h"
#include "engine/effects/nv_alpha_glow.h"
#include "engine/effects/nv_basic_cc.h"
#include "engine/effects/nv_basic_image_adjust.h"
#include "engine/effects/nv_basic_neat.h"
#include "engine/effects/nv_beauty.h"
#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_blend_with_mask.h"
#include "engine/effects/nv_camera_distortion.h"
#include "engine/effects/nv_cartoon.h"
#include "engine/effects/nv_chromatic_aberration.h"
#include "engine/effects/nv_color_remap.h"
#include "engine/effects/nv_custom_gpu.h"
#include "engine/effects/nv_definition.h"
#include "engine/effects/nv_denoise.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_dir_blur.h"
#include "engine/effects/nv_distortion.h"
#include "engine/effects/nv_edge.h"
#include "engine/effects/nv_emptiness.h"
#include "engine/effects/nv_fast_blur.h"
#include "engine/effects/nv_fill_color.h"
#include "engine/effects/nv_freckle.h"
#include "engine/effects/nv_gaussian_blur.h"
#include "engine/effects/nv_glitter.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_gpu_transform2d.h"
#include "engine/effects/nv_grid.h"
#include "engine/effects/nv_highpass.h"
#include "engine/effects/nv_horror.h"
#include "engine/effects/nv_host_copier.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_inflation.h"
#include "engine/effects/nv_line.h"
#include "engine/effects/nv_line_color.h"
#include "engine/effects/nv_liquefaction.h"
#include "engine/effects/nv_local_highlight.h"
#include "engine/effects/nv_lut.h"
#include "engine/effects/nv_mask_generator.h"
#include "engine/effects/nv_master_keyer.h"
#include "engine/effects/nv_midtones.h"
#include "engine/effects/nv_mosaic.h"
#include "engine/effects/nv_multi_shots.h"
#include "engine/effects/nv_neat.h"
#include "engine/effects/nv_noise.h"
#include "engine/effects/nv_noise_wave.h"
#include "engine/effects/nv_optical_compensation.h"
#include "engine/effects/nv_outer_glow.h"
#include "engine/effects/nv_page_curl.h"
#include "engine/effects/nv_panoramic_mapping.h"
#include "engine/effects/nv_particle_blur.h"
#include "engine/effects/nv_pixel_gap_fill.h"
#include "engine/effects/nv_plugin_video_fx.h"
#include "engine/effects/nv_point_net.h"
#include "engine/effects/nv_registered_video_effects.h"
#include "engine/effects/nv_segmentation_edge.h"
#include "engine/effects/nv_set_alpha.h"
#include "engine/effects/nv_shape.h"
#include "engine/effects/nv_shape_mask.h"
#include "engine/effects/nv_sharpen.h"
#include "engine/effects/nv_signal_generator.h"
#include "engine/effects/nv_spiral_blur.h"
#include "engine/effects/nv_static_frame.h"
#include "engine/effects/nv_surface_blur.h"
#include "engine/effects/nv_tangent_field.h"
#include "engine/effects/nv_texture_style.h"
#include "engine/effects/nv_tint.h"
#include "engine/effects/nv_video_echo.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_fade.h"
#include "engine/effects/nv_vignette.h"
#include "engine/effects/nv_vortex.h"
#include "engine/effects/nv_vr_rotation.h"
#include "engine/effects/nv_water_ripple.h"
#include "engine/effects/nv_xy_derivative.h"
#include "engine/effects/nv_zoom_blur.h"

#include <QByteArray>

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
    {"surface blur", &NvCreateSurfaceBlurDescriptor, &NvCreateSurfaceBlur},
    {"highpass", &NvCreateHighpassDescriptor, &NvCreateHighpass},
    {"inflation", &NvCreateInflationDescriptor, &NvCreateInflation},
    {"emptiness", &NvCreateEmptinessDescriptor, &NvCreateEmptiness},
    {"xy derivative", &NvCreateXyDerivativeDescriptor, &NvCreateXYDerivative},
    {"tangent field", &NvCreateTangentFieldDescriptor, &NvCreateTangentField},
    {"freckle", &NvCreateFreckleDescriptor, &NvCreateFreckle},
    {"bilateral filter", &NvCreateBilateralFilterDescriptor, &NvCreateBilateralFilter},
    {"denoise", &NvCreateDenoiseDescriptor, &NvCreateDenoise},
    {"sharpen", &NvCreateSharpenDescriptor, &NvCreateSharpen},
    {"edge", &NvCreateEdgeDescriptor, &NvCreateEdge},
    {"definition", &NvCreateDefinitionDescriptor, &NvCreateDefinition},
    {"beauty", &NvCreateBeautyDescriptor, &NvCreateBeauty},
    {"outer glow", &NvCreateOuterGlowDescriptor, &NvCreateOuterGlow},
    {"alpha glow", &NvCreateAlphaGlowDescriptor, &NvCreateAlphaGlow},
    {"basic neat", &NvCreateBasicNeatEffectDescriptor, &NvCreateBasicNeatEffect},
    {"neat", &NvCreateNeatEffectDescriptor, &NvCreateNeatEffect},
    {"local highlight", &NvCreateLocalHighlightEffectDescriptor, &NvCreateLocalHighlightEffect},
    // The adjust panel's two looks, the default raw effects of every clip; beauty whitens through
    // "basic cc".
    {"basicimageadjust", &NvCreateBasicImageAdjustDescriptor, &NvCreateBasicImageAdjust},
    {"tint", &NvCreateTintDescriptor, &NvCreateTint},
    {"basic cc", &NvCreateBasicCCDescriptor, &NvCreateBasicCC},
    {"fill color", &NvCreateFillColorDescriptor, &NvCreateFillColor},
    {"color offset", &NvCreateColorOffsetDescriptor, &NvCreateColorOffset},
    {"vignette", &NvCreateVignetteDescriptor, &NvCreateVignette},
    {"camera distortion", &NvCreateCameraDistortionDescriptor, &NvCreateCameraDistortion},
    {"optical compensation", &NvCreateOpticalCompensationDescriptor, &NvCreateOpticalCompensation},
    {"multi shots", &NvCreateMultiShotsDescriptor, &NvCreateMultiShots},
    // Colour, stylise and distortion effects; the storyboard's colorRemap and distortion filters
    // render through "color remap" and "distortion". "hdr", "kaleido" and "line refiner" keep their
    // parameters only and always pass their input through.
    {"midtones", &NvCreateMidtonesDescriptor, &NvCreateMidTonesEffect},
    {"hdr", &NvCreateHDRDescriptor, &NvCreateHdrEffect},
    {"lut", &NvCreateLutDescriptor, &NvCreateLutEffect},
    {"video echo", &NvCreateVideoEchoDescriptor, &NvCreateVideoEchoEffect},
    {"line refiner", &NvCreateLineRefinerDescriptor, &NvCreateLineRefinerEffect},
    {"line color", &NvCreateLineColorDescriptor, &NvCreateLineColorEffect},
    {"kaleido", &NvCreateKaleidoDescriptor, &NvCreateKaleidoEffect},
    {"vortex", &NvCreateVortexDescriptor, &NvCreateVortexEffect},
    {"cartoon", &NvCreateCartoonDescriptor, &NvCreateCartoonEffect},
    {"color remap", &NvCreateColorRemapEffectDescriptor, &NvCreateColorRemapEffect},
    {"distortion", &NvCreateDistortionEffectDescriptor, &NvCreateDistortionEffect},
    // Time-driven distortions, ink drawing, line shifts, keying; the line colour effect paints its
    // gradient through "shape".
    {"noise wave", &NvCreateNoiseWaveDescriptor, &NvCreateNoiseWaveEffect},
    {"water ripple", &NvCreateWaterRippleDescriptor, &NvCreateWaterRippleEffect},
    {"horror", &NvCreateHorrorDescriptor, &NvCreateHorrorEffect},
    {"line", &NvCreateLineDescriptor, &NvCreateLineEffect},
    {"master keyer", &NvCreateMasterKeyerDescriptor, &NvCreateMasterKeyerEffect},
    {"shape", &NvCreateShapeDescriptor, &NvCreateShapeEffect},
    // The video graph maps flat layers onto panoramic video through this name.
    {"panoramic mapping", &NvCreatePanoramicMappingEffectDescriptor, &NvCreatePanoramicMappingEffect},
    // The resource manager's shared instance and the edge, mask and glow effects blur by this name.
    {"gaussian blur", &NvCreateGaussianBlurDescriptor, &NvCreateGaussianBlur},
    // A glow outside the input's shape; the storyboard's segmentation-edge filter renders through it.
    {"segmentation edge", &NvCreateSegmentationEdgeDescriptor, &NvCreateSegmentationEdge},
    // The alpha glow effect colours its shape's edge through this name.
    {"alpha edge", &NvCreateAlphaEdgeDescriptor, &NvCreateAlphaEdge},
    // The storyboard's particleBlur filter renders through this name.
    {"particle blur", &NvCreateParticleBlurDescriptor, &NvCreateParticleBlur},
    // The storyboard's dirBlur filter renders through this name.
    {"dir blur", &NvCreateDirBlurDescriptor, &NvCreateDirBlur},
    // The storyboard's zoomBlur filter renders through this name.
    {"zoom blur", &NvCreateZoomBlurDescriptor, &NvCreateZoomBlur},
    // The storyboard's spiralBlur filter renders through this name.
    {"spiral blur", &NvCreateSpiralBlurDescriptor, &NvCreateSpiralBlur},
    {"shape mask", &NvCreateShapeMaskDescriptor, &NvCreateShapeMask},
    // Sub-effects of the positioner and the mask generator whose drawing is pending: they take
    // their parameters and context and fail each render.
    {"storyboard", &NvCreateStoryboardDescriptor, &NvCreateStoryboard},
    {"storyboard wipe", &NvCreateStoryboardWipeDescriptor, &NvCreateStoryboardWipe},
    {"storyboard3d", &NvCreateStoryboard3DDescriptor, &NvCreateStoryboard3D},
    {"gpu_positioner", &NvCreateGpuPositionerDescriptor, &NvCreateGpuPositioner},
    // An embedding program's own GL effect.
    {"custom gpu", &NvCreateCustomGpuDescriptor, &NvCreateCustomGpu},
    // Plug-in effects; the plug-in library installs the factories at engine start.
    {"plugin video fx", &NvCreatePluginVideoFxDescriptor, &NvCreatePluginVideoFx},
    {"mask generator", &NvCreateMaskGeneratorDescriptor, &NvCreateMaskGenerator},
    {"chromatic aberration", &NvCreateChromaticAberrationDescriptor, &NvCreateChromaticAberration},
    {"static frame", &NvCreateStaticFrameDescriptor, &NvCreateStaticFrame},
    {"texture style", &NvCreateTextureStyleDescriptor, &NvCreateTextureStyle},
    {"texture warp", &NvCreateTextureWarpDescriptor, &NvCreateTextureWarp},
    {"noise", &NvCreateNoiseDescriptor, &NvCreateNoise},
    {"signal generator", &NvCreateSignalGeneratorDescriptor, &NvCreateSignalGenerator},
    {"glitter", &NvCreateGlitterDescriptor, &NvCreateGlitter},
    // Generators: their classes live in engine/generators, which registers them at engine start.
    {"particle", &NvCreateRegisteredVideoEffectDescriptor, &NvCreateRegisteredVideoEffect},
    {"line stroking", &NvCreateRegisteredVideoEffectDescriptor, &NvCreateRegisteredVideoEffect},
    {"page curl", &NvCreatePageCurlDescriptor, &NvCreatePageCurlEffect},
    {"grid", &NvCreateGridDescriptor, &NvCreateGridEffect},
    {"mosaic", &NvCreateMosaicDescriptor, &NvCreateMosaicEffect},
    {"point net", &NvCreatePointNetDescriptor, &NvCreatePointNetEffect},
    {"liquefaction", &NvCreateLiquefactionDescriptor, &NvCreateLiquefactionEffect},
    {"vr rotation", &NvCreateVrRotationDescriptor, &NvCreateVRRotationEffect},
    {"pixel gap fill", &NvCreatePixelGapFillDescriptor, &NvCreatePixelGapFillEffect},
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

bool NvBuiltinVideoEffectRenders(const char* name)
{
    for (const SNvBuiltinVideoEffectEntry& row : kBuiltinVideoEffects)
        if (qstrcmp(row.name, name) == 0)
            return row.createEffect != nullptr;
    return false;
}
