// The video catalogue, in its fixed order: display name, class, internal effect, transition flag,
// parameter declarations. Rows whose declarations are still null expose only the shared parameters
// until their tables are written; rows whose internal effect is not described yet make no
// descriptor.

#include "engine/project/catalogue/nv_catalogue_params.h"

namespace {

// Gives a row a plain function pointer with which to build its own descriptor class. The return
// type is the common base, so T must convert to CNvCatalogueAppFxDesc and have a constructor
// taking a row and a bool. Taking the address, as in &Construct<CNvPositionerAppFxDesc>,
// instantiates the template for that class, so a class that does not fit fails at compile time.
// Only Set Alpha and Positioner carry such a pointer in the last column; the other rows hold null
// there, so test the pointer before calling it.
template <typename T> CNvCatalogueAppFxDesc* Construct(const SNvCatalogueAppFxRow& row)
{
    // The object comes from new and is handed back as a raw pointer, so whoever calls through the
    // row's pointer takes over its lifetime. Deleting it through the base pointer requires a
    // virtual destructor in CNvCatalogueAppFxDesc. The row is passed by reference, not copied
    // here; rows taken from kVideoCatalogue have static storage, so such a reference stays valid
    // for the rest of the program.
    return new T(row, true);
}

// clang-format off
const SNvCatalogueAppFxRow kVideoCatalogue[] = {
    {"Storyboard", "CNvStoryboardAppFxDesc", "storyboard", false, &NvDefineStoryboardParams, nullptr},
    {"Storyboard 3D", "CNvStoryboard3DAppFxDesc", "storyboard3d", false, &NvDefineStoryboard3DParams, nullptr},
    {"Particle System", "CNvParticleSystemAppFxDesc", "particle", false, &NvDefineParticleSystemParams, nullptr},
    {"Beauty", "CNvBeautyAppFxDesc", "beauty", false, &NvDefineBeautyParams, nullptr},
    {"Video Echo", "CNvVideoEchoAppFxDesc", "video echo", false, &NvDefineVideoEchoParams, nullptr},
    {"CC Basic", "CNvCCBasicAppFxDesc", "basic cc", false, &NvDefineCCBasicParams, nullptr},
    {"Master Keyer", "CNvMasterKeyerAppFxDesc", "master keyer", false, &NvDefineMasterKeyerParams, nullptr},
    {"Set Alpha", "CNvSetAlphaAppFxDesc", "set alpha", false, &NvDefineSetAlphaParams, &Construct<CNvSetAlphaAppFxDesc>},
    {"Vignette", "CNvVignetteAppFxDesc", "vignette", false, &NvDefineVignetteParams, nullptr},
    {"Camera Distortion", "CNvCameraDistortionAppFxDesc", "camera distortion", false, &NvDefineCameraDistortionParams, nullptr},
    {"Optical Compensation", "CNvOpticalCompensationAppFxDesc", "optical compensation", false, &NvDefineOpticalCompensationParams, nullptr},
    {"Signal Generator", "CNvSignalGeneratorAppFxDesc", "signal generator", false, &NvDefineSignalGeneratorParams, nullptr},
    {"Texture Style", "CNvTextureStyleAppFxDesc", "texture style", false, &NvDefineTextureStyleParams, nullptr},
    {"Texture Warp", "CNvTextureWarpAppFxDesc", "texture warp", false, &NvDefineTextureWarpParams, nullptr},
    {"Noise", "CNvNoiseAppFxDesc", "noise", false, &NvDefineNoiseParams, nullptr},
    {"Static Frame", "CNvStaticFrameAppFxDesc", "static frame", false, &NvDefineStaticFrameParams, nullptr},
    {"Fill Color", "CNvFillColorAppFxDesc", "fill color", false, &NvDefineFillColorParams, nullptr},
    {"Color Offset", "CNvColorOffsetAppFxDesc", "color offset", false, &NvDefineColorOffsetParams, nullptr},
    {"Tint", "CNvTintAppFxDesc", "tint", false, &NvDefineTintParams, nullptr},
    {"Chromatic Aberration", "CNvChromaticAberrationAppFxDesc", "chromatic aberration", false, &NvDefineChromaticAberrationParams, nullptr},
    {"Edge", "CNvEdgeAppFxDesc", "edge", false, &NvDefineEdgeParams, nullptr},
    {"Alpha Edge", "CNvAlphaEdgeAppFxDesc", "alpha edge", false, &NvDefineAlphaEdgeParams, nullptr},
    {"Definition", "CNvDefinitionAppFxDesc", "definition", false, &NvDefineDefinitionParams, nullptr},
    {"Denoise", "CNvDenoiseAppFxDesc", "denoise", false, &NvDefineDenoiseParams, nullptr},
    {"Bilateral Filter", "CNvBilateralFilterAppFxDesc", "bilateral filter", false, &NvDefineBilateralFilterParams, nullptr},
    {"XY Derivative", "CNvXYDerivativeAppFxDesc", "xy derivative", false, nullptr, nullptr},
    {"Mosaic", "CNvMosaicAppFxDesc", "mosaic", false, &NvDefineMosaicParams, nullptr},
    {"Inflation", "CNvInflationAppFxDesc", "inflation", false, &NvDefineInflationParams, nullptr},
    {"Freckle", "CNvFreckleAppFxDesc", "freckle", false, &NvDefineFreckleParams, nullptr},
    {"Neat", "CNvNeatAppFxDesc", "neat", false, &NvDefineNeatParams, nullptr},
    {"Point Net", "CNvPointNetAppFxDesc", "point net", false, &NvDefinePointNetParams, nullptr},
    {"Segmentation Edge", "CNvSegmentationEdgeAppFxDesc", "segmentation edge", false, &NvDefineSegmentationEdgeParams, nullptr},
    {"Line Refiner", "CNvLineRefinerAppFxDesc", "line refiner", false, &NvDefineLineRefinerParams, nullptr},
    {"Line Color", "CNvLineColorAppFxDesc", "line color", false, &NvDefineLineColorParams, nullptr},
    {"Line Stroking", "CNvLineStrokingAppFxDesc", "line stroking", false, &NvDefineLineStrokingParams, nullptr},
    {"Particle Blur", "CNvParticleBlurAppFxDesc", "particle blur", false, &NvDefineParticleBlurParams, nullptr},
    {"Glitter", "CNvGlitterAppFxDesc", "glitter", false, &NvDefineGlitterParams, nullptr},
    {"Mask Generator", "CNvMaskGeneratorAppFxDesc", "mask generator", false, &NvDefineMaskGeneratorParams, nullptr},
    {"Shape Mask", "CNvShapeMaskAppFxDesc", "shape mask", false, &NvDefineShapeMaskParams, nullptr},
    {"Lut", "CNvLutAppFxDesc", "lut", false, &NvDefineLutParams, nullptr},
    {"Sage", "CNvSageAppFxDesc", "storyboard", false, &NvDefineSageParams, nullptr},
    {"Maid", "CNvMaidAppFxDesc", "storyboard", false, &NvDefineMaidParams, nullptr},
    {"Mace", "CNvMaceAppFxDesc", "storyboard", false, &NvDefineMaceParams, nullptr},
    {"Lace", "CNvLaceAppFxDesc", "storyboard", false, &NvDefineLaceParams, nullptr},
    {"Mall", "CNvMallAppFxDesc", "storyboard", false, &NvDefineMallParams, nullptr},
    {"Sap", "CNvSapAppFxDesc", "storyboard", false, &NvDefineSapParams, nullptr},
    {"Sara", "CNvSaraAppFxDesc", "storyboard", false, &NvDefineSaraParams, nullptr},
    {"Pinky", "CNvPinkyAppFxDesc", "storyboard", false, &NvDefinePinkyParams, nullptr},
    {"Sweet", "CNvSweetAppFxDesc", "storyboard", false, &NvDefineSweetParams, nullptr},
    {"Fresh", "CNvFreshAppFxDesc", "storyboard", false, &NvDefineFreshParams, nullptr},
    {"BasicImageAdjust", "CNvBasicImageAdjustAppFxDesc", "basicimageadjust", false, &NvDefineBasicImageAdjustParams, nullptr},
    {"Color Property", "CNvColorPropertyAppFxDesc", "basic cc", false, &NvDefineColorPropertyParams, nullptr},
    {"Transform 2D", "CNvTransform2DAppFxDesc", "gpu_transform2d", false, &NvDefineTransform2DParams, nullptr},
    {"Compositor", "CNvCompositorAppFxDesc", "gpu_compositor", false, nullptr, nullptr},
    {"Positioner", "CNvPositionerAppFxDesc", "gpu_positioner", false, &NvDefinePositionerParams, &Construct<CNvPositionerAppFxDesc>},
    {"Fast Blur", "CNvFastBlurAppFxDesc", "fast blur", false, &NvDefineFastBlurParams, nullptr},
    {"Gaussian Blur", "CNvGaussianBlurAppFxDesc", "gaussian blur", false, &NvDefineGaussianBlurParams, nullptr},
    {"Dir Blur", "CNvDirBlurAppFxDesc", "dir blur", false, &NvDefineDirBlurParams, nullptr},
    {"Zoom Blur", "CNvZoomBlurAppFxDesc", "zoom blur", false, &NvDefineZoomBlurParams, nullptr},
    {"Spiral Blur", "CNvSpiralBlurAppFxDesc", "spiral blur", false, &NvDefineSpiralBlurParams, nullptr},
    {"Sharpen", "CNvSharpenAppFxDesc", "sharpen", false, &NvDefineSharpenParams, nullptr},
    {"Shape", "CNvShapeAppFxDesc", "shape", false, &NvDefineShapeParams, nullptr},
    {"Horror", "CNvHorrorAppFxDesc", "horror", false, nullptr, nullptr},
    {"Grid", "CNvGridAppFxDesc", "grid", false, &NvDefineGridParams, nullptr},
    {"Water Ripple", "CNvWaterRippleAppFxDesc", "water ripple", false, &NvDefineWaterRippleParams, nullptr},
    {"Noise Wave", "CNvNoiseWaveAppFxDesc", "noise wave", false, &NvDefineNoiseWaveParams, nullptr},
    {"Cartoon", "CNvCartoonAppFxDesc", "cartoon", false, &NvDefineCartoonParams, nullptr},
    {"Custom GPU Effect", "CNvCustomGpuEffectAppFxDesc", "custom gpu", false, nullptr, nullptr},
    {"VR Rotation", "CNvVRRotationAppFxDesc", "vr rotation", false, &NvDefineVRRotationParams, nullptr},
    {"Line Effect", "CNvLineEffectAppFxDesc", "line", false, &NvDefineLineEffectParams, nullptr},
    {"Multi Shots", "CNvMultiShotsAppFxDesc", "multi shots", false, &NvDefineMultiShotsParams, nullptr},
    {"Emptiness", "CNvEmptinessAppFxDesc", "emptiness", false, &NvDefineEmptinessParams, nullptr},
    {"Hdr", "CNvHDRAppFxDesc", "hdr", false, &NvDefineHdrParams, nullptr},
    {"Kaleido", "CNvKaleidoAppFxDesc", "kaleido", false, &NvDefineKaleidoParams, nullptr},
    {"Liquefaction", "CNvLiquefactionAppFxDesc", "liquefaction", false, &NvDefineLiquefactionParams, nullptr},
    {"Pixel Gap Fill", "CNvPixelGapFillAppFxDesc", "pixel gap fill", false, nullptr, nullptr},
    {"Surface Blur", "CNvSurfaceBlurAppFxDesc", "surface blur", false, &NvDefineSurfaceBlurParams, nullptr},
    {"Highpass", "CNvHighpassAppFxDesc", "highpass", false, &NvDefineHighpassParams, nullptr},
    {"Vortex", "CNvVortexAppFxDesc", "vortex", false, &NvDefineVortexParams, nullptr},
    {"Mid Tones", "CNvMidTonesAppFxDesc", "midtones", false, &NvDefineMidTonesParams, nullptr},
    {"Alpha Glow", "CNvAlphaGlowAppFxDesc", "alpha glow", false, &NvDefineAlphaGlowParams, nullptr},
    {"Outer Glow", "CNvOuterGlowAppFxDesc", "outer glow", false, &NvDefineOuterGlowParams, nullptr},
    {"Fade", "CNvFadeAppFxDesc", "video fade", true, nullptr, nullptr},
    {"Storyboard Wipe", "CNvStoryboardWipeAppFxDesc", "storyboard wipe", false, &NvDefineStoryboardWipeParams, nullptr},
    {"Stretch In", "CNvStretchInAppFxDesc", "storyboard wipe", true, &NvDefineStretchInParams, nullptr},
    {"Dip To Black", "CNvDipToBlackAppFxDesc", "storyboard wipe", true, &NvDefineDipToBlackParams, nullptr},
    {"Dip To White", "CNvDipToWhiteAppFxDesc", "storyboard wipe", true, &NvDefineDipToWhiteParams, nullptr},
    {"Lens Flare", "CNvLensFlareAppFxDesc", "storyboard wipe", true, &NvDefineLensFlareParams, nullptr},
    {"Star", "CNvStarAppFxDesc", "storyboard wipe", true, &NvDefineStarParams, nullptr},
    {"Push To Right", "CNvPushToRightAppFxDesc", "storyboard wipe", true, &NvDefinePushToRightParams, nullptr},
    {"Push To Top", "CNvPushToTopAppFxDesc", "storyboard wipe", true, &NvDefinePushToTopParams, nullptr},
    {"Page Curl", "CNvPageCurlAppFxDesc", "page curl", true, &NvDefinePageCurlParams, nullptr},
    {"Turning", "CNvTurningAppFxDesc", "storyboard3d", true, &NvDefineTurningParams, nullptr},
    {"Upper Left Into", "CNvUpperLeftIntoAppFxDesc", "storyboard3d", true, &NvDefineUpperLeftIntoParams, nullptr},
    {"Swap", "CNvSwapAppFxDesc", "storyboard3d", true, &NvDefineSwapParams, nullptr},
};
// clang-format on

} // namespace

// Gives access to the table, which is private to this translation unit. Rows are plain data, and
// their strings cannot be derived from one another: Mid Tones runs "midtones", Transform 2D runs
// "gpu_transform2d", and Hdr has the class CNvHDRAppFxDesc. The internal effect is not a unique
// key either. Sage and the other filter presets share "storyboard" with Storyboard itself, and
// Color Property shares "basic cc" with CC Basic, so a lookup by internal effect can match several
// rows. The display name tells the rows apart.
const SNvCatalogueAppFxRow* NvVideoAppFxCatalogueRows()
{
    // The array decays to a pointer to its first row, Storyboard, and its length is lost on the
    // way, so callers need NvVideoAppFxCatalogueRowCount to know where to stop. No terminating row
    // marks the end: the last entry, Swap, is a real effect. The rows are const and live as long
    // as the program, so callers may keep the pointer but must not free it.
    return kVideoCatalogue;
}

// Pairs with NvVideoAppFxCatalogueRows: valid indices run from 0 to the count minus 1, with
// Storyboard at 0 and Swap at the end. Take the transition flag from each row and not from its
// position, since Storyboard Wipe has it false although it sits between Fade and Stretch In, which
// have it true. The declarations pointer also needs a check per row, because Fade, Horror and
// Compositor, among others, leave it null.
int32_t NvVideoAppFxCatalogueRowCount()
{
    // Dividing the array's size by the size of one row lets the count follow the table when rows
    // are added or removed. This works only where the array type itself is visible; applied to the
    // pointer returned above, sizeof would measure the pointer. The cast narrows the size_t result
    // to the signed type that callers loop with.
    return int32_t(sizeof(kVideoCatalogue) / sizeof(kVideoCatalogue[0]));
}
