/*
 * Declares the functions that catalogue rows point to for their parameters. All share the
 * NvCatalogueDefineParams signature, so a table can store the address of any of them, and the
 * descriptor calls the stored one during its initialisation. They take only the descriptor and
 * return nothing; their whole effect is the names, menus and fixed values they declare on it. The
 * ids they use are those of the wrapped internal effect, so a function fits only rows naming an
 * effect with that numbering.
 */
#pragma once
// The parameter declarations of the catalogue classes, one function per class, grouped by family
// in their own source files; the catalogue tables name them.

#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"

// Adds 49 parameters: one switch and four tone groups of twelve, whose names are put together at
// run time.
void NvDefineCCBasicParams(CNvCatalogueAppFxDesc& d);
// Shares the names Brightness, Contrast and Saturation with the basic image adjustment below, but
// under different ids, so the two functions can't stand in for each other.
void NvDefineColorPropertyParams(CNvCatalogueAppFxDesc& d);
void NvDefineBasicImageAdjustParams(CNvCatalogueAppFxDesc& d);
void NvDefineColorOffsetParams(CNvCatalogueAppFxDesc& d);
void NvDefineFillColorParams(CNvCatalogueAppFxDesc& d);
void NvDefineTintParams(CNvCatalogueAppFxDesc& d);
void NvDefineMidTonesParams(CNvCatalogueAppFxDesc& d);
void NvDefineHdrParams(CNvCatalogueAppFxDesc& d);
void NvDefineLutParams(CNvCatalogueAppFxDesc& d);
// The one function of the colour group that declares a menu.
void NvDefineMasterKeyerParams(CNvCatalogueAppFxDesc& d);
void NvDefineVignetteParams(CNvCatalogueAppFxDesc& d);

void NvDefineStoryboardParams(CNvCatalogueAppFxDesc& d);
void NvDefineStoryboardWipeParams(CNvCatalogueAppFxDesc& d);
void NvDefineStoryboard3DParams(CNvCatalogueAppFxDesc& d);
void NvDefineSageParams(CNvCatalogueAppFxDesc& d);
void NvDefineMaidParams(CNvCatalogueAppFxDesc& d);
void NvDefineMaceParams(CNvCatalogueAppFxDesc& d);
void NvDefineLaceParams(CNvCatalogueAppFxDesc& d);
void NvDefineMallParams(CNvCatalogueAppFxDesc& d);
void NvDefineSapParams(CNvCatalogueAppFxDesc& d);
void NvDefineSaraParams(CNvCatalogueAppFxDesc& d);
void NvDefinePinkyParams(CNvCatalogueAppFxDesc& d);
void NvDefineSweetParams(CNvCatalogueAppFxDesc& d);
void NvDefineFreshParams(CNvCatalogueAppFxDesc& d);
void NvDefineStretchInParams(CNvCatalogueAppFxDesc& d);
void NvDefineDipToBlackParams(CNvCatalogueAppFxDesc& d);
void NvDefineDipToWhiteParams(CNvCatalogueAppFxDesc& d);
void NvDefineLensFlareParams(CNvCatalogueAppFxDesc& d);
void NvDefineStarParams(CNvCatalogueAppFxDesc& d);
void NvDefinePushToRightParams(CNvCatalogueAppFxDesc& d);
void NvDefinePushToTopParams(CNvCatalogueAppFxDesc& d);
void NvDefineTurningParams(CNvCatalogueAppFxDesc& d);
void NvDefineUpperLeftIntoParams(CNvCatalogueAppFxDesc& d);
void NvDefineSwapParams(CNvCatalogueAppFxDesc& d);

// CNvPositionerAppFxDesc::ApplyExtraSettings reads "Package Id", "Post Package Id", "Package2 Id"
// and "Post Package2 Id" from the instance. The names declared for that class must match these
// strings exactly.
void NvDefinePositionerParams(CNvCatalogueAppFxDesc& d);
// CNvSetAlphaAppFxDesc reads its auxiliary path from the parameter "Alpha File", so that name must
// not change on one side alone.
void NvDefineSetAlphaParams(CNvCatalogueAppFxDesc& d);
void NvDefinePageCurlParams(CNvCatalogueAppFxDesc& d);

void NvDefineFastBlurParams(CNvCatalogueAppFxDesc& d);
void NvDefineGaussianBlurParams(CNvCatalogueAppFxDesc& d);
void NvDefineDirBlurParams(CNvCatalogueAppFxDesc& d);
void NvDefineZoomBlurParams(CNvCatalogueAppFxDesc& d);
void NvDefineSpiralBlurParams(CNvCatalogueAppFxDesc& d);
void NvDefineParticleBlurParams(CNvCatalogueAppFxDesc& d);
void NvDefineSurfaceBlurParams(CNvCatalogueAppFxDesc& d);
void NvDefineHighpassParams(CNvCatalogueAppFxDesc& d);
void NvDefineSharpenParams(CNvCatalogueAppFxDesc& d);
void NvDefineDefinitionParams(CNvCatalogueAppFxDesc& d);
void NvDefineDenoiseParams(CNvCatalogueAppFxDesc& d);
void NvDefineBilateralFilterParams(CNvCatalogueAppFxDesc& d);
void NvDefineBeautyParams(CNvCatalogueAppFxDesc& d);
void NvDefineNeatParams(CNvCatalogueAppFxDesc& d);
void NvDefineFreckleParams(CNvCatalogueAppFxDesc& d);
void NvDefineInflationParams(CNvCatalogueAppFxDesc& d);
void NvDefineEmptinessParams(CNvCatalogueAppFxDesc& d);
void NvDefineAlphaGlowParams(CNvCatalogueAppFxDesc& d);
void NvDefineOuterGlowParams(CNvCatalogueAppFxDesc& d);
// Declares the same eight names and ids as the alpha edge, plus "Edge Shining" at 900.
void NvDefineEdgeParams(CNvCatalogueAppFxDesc& d);
void NvDefineAlphaEdgeParams(CNvCatalogueAppFxDesc& d);
void NvDefineSegmentationEdgeParams(CNvCatalogueAppFxDesc& d);
void NvDefineCartoonParams(CNvCatalogueAppFxDesc& d);
void NvDefineGlitterParams(CNvCatalogueAppFxDesc& d);
void NvDefineGridParams(CNvCatalogueAppFxDesc& d);
void NvDefineNoiseParams(CNvCatalogueAppFxDesc& d);
void NvDefineMosaicParams(CNvCatalogueAppFxDesc& d);
void NvDefinePointNetParams(CNvCatalogueAppFxDesc& d);
void NvDefineTextureStyleParams(CNvCatalogueAppFxDesc& d);
void NvDefineVideoEchoParams(CNvCatalogueAppFxDesc& d);
void NvDefineStaticFrameParams(CNvCatalogueAppFxDesc& d);
// The line effects order their ids differently: "Color" is 200 in both the colour and the refiner
// function, but "Fill Mode" is 100 in one and 400 in the other.
void NvDefineLineEffectParams(CNvCatalogueAppFxDesc& d);
void NvDefineLineColorParams(CNvCatalogueAppFxDesc& d);
void NvDefineLineRefinerParams(CNvCatalogueAppFxDesc& d);
void NvDefineNoiseWaveParams(CNvCatalogueAppFxDesc& d);
void NvDefineLiquefactionParams(CNvCatalogueAppFxDesc& d);
void NvDefineTextureWarpParams(CNvCatalogueAppFxDesc& d);
void NvDefineWaterRippleParams(CNvCatalogueAppFxDesc& d);
void NvDefineKaleidoParams(CNvCatalogueAppFxDesc& d);
void NvDefineVortexParams(CNvCatalogueAppFxDesc& d);
void NvDefineChromaticAberrationParams(CNvCatalogueAppFxDesc& d);
void NvDefineCameraDistortionParams(CNvCatalogueAppFxDesc& d);
void NvDefineOpticalCompensationParams(CNvCatalogueAppFxDesc& d);
void NvDefineSignalGeneratorParams(CNvCatalogueAppFxDesc& d);
void NvDefineParticleSystemParams(CNvCatalogueAppFxDesc& d);
void NvDefineLineStrokingParams(CNvCatalogueAppFxDesc& d);
void NvDefineShapeParams(CNvCatalogueAppFxDesc& d);
// Has the six parameters of the shape mask under the same ids, and two more for text and captions.
// A change to a shared id concerns both functions.
void NvDefineMaskGeneratorParams(CNvCatalogueAppFxDesc& d);
void NvDefineShapeMaskParams(CNvCatalogueAppFxDesc& d);
void NvDefineVRRotationParams(CNvCatalogueAppFxDesc& d);
void NvDefineMultiShotsParams(CNvCatalogueAppFxDesc& d);
void NvDefineTransform2DParams(CNvCatalogueAppFxDesc& d);
