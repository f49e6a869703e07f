/*
 * Declares the factory functions that rows of the built-in effect tables point at, together with
 * the parameter ids of two effects. There are two shapes of function: one makes a descriptor from
 * a name, the other makes the effect itself and also takes a resource manager and its flag. A row
 * pairs a name with one of each, and NvBuiltinVideoEffectRenders reports an effect as rendered
 * when the second pointer is not null. An effect can therefore have its descriptor declared here
 * without an effect function beside it.
 */
#pragma once
// Create functions of built-in video effects whose own headers do not declare them; each is defined
// in its effect's source file and named by a row of the built-in table.

#include "engine/effects/nv_video_effect_registry.h"

// The tables store the addresses of these functions, so a signature cannot change alone: the
// definition and the pointer type in SNvBuiltinVideoEffectEntry have to change with it.
NvResult NvCreateMidtonesDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
// The "hdr" effect's parameter ids.
enum : int32_t
{
    // Ids need to be unique only within one effect, because they are looked up in that effect's
    // own settings. The value 100 is also used by "line refiner" below and by "denoise".
    NV_HDR_PARAM_TRANSFER = 100, // "st2084" or "hlg"
    NV_HDR_PARAM_LUMINANCE = 200,
    NV_HDR_PARAM_INPUT_MATRIX = 300,
    NV_HDR_PARAM_OUTPUT_MATRIX = 400,
};
NvResult NvCreateHDRDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
// The spelling differs from the descriptor function above, Hdr here and HDR there, and C++ treats
// case as significant, so copy each name exactly.
NvResult NvCreateHdrEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect);
NvResult NvCreateLutDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMasterKeyerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboardDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboardWipeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboard3DDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
// Rendered rows whose drawing is pending (CNvPendingVideoEffect).
NvResult NvCreateStoryboard(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                            INvVideoEffect** effect);
NvResult NvCreateStoryboard3D(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect);
NvResult NvCreateStoryboardWipe(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect);
NvResult NvCreateVideoFadeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSetAlphaDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGpuPositionerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
// The "page curl" row of the described table pairs this with NvCreatePageCurlEffect, which is not
// declared in this header.
NvResult NvCreatePageCurlDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateFastBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSurfaceBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHighpassDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSharpenDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateDefinitionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
// Also declared in nv_denoise.h, and nv_denoise.cpp includes both headers. Repeating a declaration
// is legal while the two agree; a changed parameter list in one of them would silently declare a
// second overload instead.
NvResult NvCreateDenoiseDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBilateralFilterDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBeautyDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateFreckleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateInflationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateEmptinessDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateEdgeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateCartoonDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGridDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMosaicDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreatePointNetDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateVideoEchoDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLineDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLineColorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
// The "line refiner" effect's parameter ids.
enum : int32_t
{
    // The enum is unscoped with int32_t beneath it, so an id passes straight to calls taking an
    // int32_t. Its names land in the global namespace, which is why each carries the effect's
    // prefix.
    NV_LINE_REFINER_PARAM_WIDTH_GAIN = 100,
    NV_LINE_REFINER_PARAM_COLOR = 200,
    NV_LINE_REFINER_PARAM_TRANSPARENT_BACKGROUND = 300,
    NV_LINE_REFINER_PARAM_FILL_MODE = 400,
    NV_LINE_REFINER_PARAM_GRADIENT_DESC = 500,
};
NvResult NvCreateLineRefinerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLineRefinerEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                   uint8_t managerFlag, INvVideoEffect** effect);
NvResult NvCreateNoiseWaveDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLiquefactionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateWaterRippleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateKaleidoDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateKaleidoEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                               INvVideoEffect** effect);
NvResult NvCreateVortexDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateShapeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMaskGeneratorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateShapeMaskDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
// The matching effect function in the described table is spelled NvCreateVRRotationEffect, with a
// capital R.
NvResult NvCreateVrRotationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateXyDerivativeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHorrorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
// Used by the last row of the described table, where it is paired with NvCreatePixelGapFillEffect.
NvResult NvCreatePixelGapFillDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateCustomGpuDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
