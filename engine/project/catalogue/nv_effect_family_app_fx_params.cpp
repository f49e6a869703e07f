// Parameter tables of the blur, detail, skin, glow, edge, mask, shape, stylise, distortion and
// generator catalogue effects.

#include "engine/project/catalogue/nv_catalogue_params.h"

// Names repeat across the functions below, and ids start again at 100 in most of them. Both count
// only within one effect, so "Radius" at 100 here says nothing about where another blur keeps its
// radius.
void NvDefineFastBlurParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Radius", 100);
}

void NvDefineGaussianBlurParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Radius", 100);
}

void NvDefineDirBlurParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Length", 100);
    d.Param("Angle", 200);
    d.Param("Mipmap", 300);
}

// The centre takes ids 200 and 300, so "Mipmap" is 400 here, against 300 in the directional blur.
void NvDefineZoomBlurParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Length", 100);
    d.Param("Center X", 200);
    d.Param("Center Y", 300);
    d.Param("Mipmap", 400);
}

// "Angle" and "Rotation Angle" are two separate settings, at 400 and 500. The centre comes first
// here, which puts the radius at 300.
void NvDefineSpiralBlurParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Center X", 100);
    d.Param("Center Y", 200);
    d.Param("Radius", 300);
    d.Param("Angle", 400);
    d.Param("Rotation Angle", 500);
    d.Param("Full Screen", 600);
    d.Param("Mipmap", 700);
}

void NvDefineParticleBlurParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Radius", 100);
    d.Param("Angle", 200);
}

// Threshold comes before radius. The highpass function below has them the other way round, with
// its radius at 100 and its threshold at 200.
void NvDefineSurfaceBlurParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Thresh", 100);
    d.Param("Radius", 200);
}

void NvDefineHighpassParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Radius", 100);
    d.Param("Surface Blur Thresh", 200);
}

void NvDefineSharpenParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Radius", 100);
    d.Param("Amount", 200);
}

void NvDefineDefinitionParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Intensity", 100);
    // Id 110, not 200: this effect doesn't number in hundreds throughout.
    d.Param("Highlight Boost", 110);
}

void NvDefineDenoiseParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Intensity", 100);
}

void NvDefineBilateralFilterParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Intensity", 100);
    d.Param("Norm Factor", 200);
    d.Param("Sample Count", 300);
}

// One feature can be spread over distant ids: whitening has its strength at 200, its look-up file
// at 800 and the switch for that file at 1000. All three must be considered when whitening
// changes.
void NvDefineBeautyParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Strength", 100);
    d.Param("Whitening", 200);
    d.Param("Reddening", 300);
    d.Param("Default Beauty Enabled", 400);
    d.Param("Default Intensity", 500);
    d.Param("Default Sharpen Enabled", 600);
    d.Param("Default Beauty Lut File", 700);
    d.Param("Whitening Lut File", 800);
    d.Param("Reddening Lut File", 900);
    d.Param("Whitening Lut Enabled", 1000);
    d.Param("Fast Mode Enabled", 1100);
}

void NvDefineNeatParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Intensity", 100);
    d.Param("Details Intensity", 200);
    d.Param("Blur Thresh", 300);
    d.Param("Blur Radius", 400);
}

void NvDefineFreckleParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Level", 100);
}

void NvDefineInflationParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Radius", 100);
    d.Param("Inverse", 200);
}

void NvDefineEmptinessParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Length", 100);
}

// The first two parameters match the outer glow in name and id; inflation, colour and threshold
// exist only here.
void NvDefineAlphaGlowParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Blur Radius", 100);
    d.Param("Intensity", 200);
    d.Param("Inflation", 300);
    d.Param("Color", 400);
    d.Param("Threshold", 500);
}

void NvDefineOuterGlowParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Blur Radius", 100);
    d.Param("Intensity", 200);
}

// The first eight entries equal those of the alpha edge function below, ids included. Keep the two
// in step when a shared entry changes.
void NvDefineEdgeParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Type", 100);
    d.Param("Strength", 200);
    d.Param("Threshold", 300);
    d.Param("Width", 400);
    d.Param("Color", 500);
    d.Param("Keep RGB", 600);
    d.Param("Sharp Intensity", 700);
    d.Param("Smooth Edge", 800);
    d.Param("Edge Shining", 900);
}

void NvDefineAlphaEdgeParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Type", 100);
    d.Param("Strength", 200);
    d.Param("Threshold", 300);
    d.Param("Width", 400);
    d.Param("Color", 500);
    d.Param("Keep RGB", 600);
    d.Param("Sharp Intensity", 700);
    d.Param("Smooth Edge", 800);
}

// Width and colour are 100 and 200 here, but 400 and 500 in the two edge functions above.
void NvDefineSegmentationEdgeParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Width", 100);
    d.Param("Color", 200);
}

void NvDefineCartoonParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Grayscale", 100);
    d.Param("Stroke Only", 200);
    d.Param("Lut File", 300);
}

void NvDefineGlitterParams(CNvCatalogueAppFxDesc& d)
{
    // Declared before "Source Path" although its id is higher. The id is given with each name, so
    // call order doesn't affect the binding.
    d.Param("Quantity", 200);
    d.Param("Source Path", 100);
    d.Param("Minus Thresh", 300);
    d.Param("Glitter Size", 400);
}

void NvDefineGridParams(CNvCatalogueAppFxDesc& d)
{
    // Three modes, each text given twice in a row. The array is static, so it still exists after
    // the function returns.
    static const char* const kModeItems[] = {"Grid", "Grid", "Line", "Line", "Point", "Point"};
    d.Param("Amplitude", 100);
    d.Menu("Mode", 200, kModeItems);
}

void NvDefineNoiseParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Intensity", 100);
    d.Param("Density", 200);
    d.Param("Grayscale", 300);
    d.Param("Tex File Path", 400);
    d.Param("Tex Intensity", 500);
    d.Param("Tex Scale", 600);
}

void NvDefineMosaicParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Unit Size", 100);
    d.Param("Align Center", 200);
}

// Uses the same three names as the texture style below with other ids: "Intensity" is 300 here and
// 100 there, and "Tex File Path" is 100 here and 200 there.
void NvDefinePointNetParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Tex File Path", 100);
    d.Param("Tex Scale", 200);
    d.Param("Intensity", 300);
}

void NvDefineTextureStyleParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Intensity", 100);
    d.Param("Tex File Path", 200);
    d.Param("Tex Scale", 300);
}

// The opacity and colour arrays are single parameters with one id each; no separate parameter is
// declared per echo frame.
void NvDefineVideoEchoParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Echo Frame Count", 100);
    d.Param("Echo Frame Interval", 200);
    d.Param("Opacity Array", 300);
    d.Param("Color Array", 400);
}

void NvDefineStaticFrameParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Start Time", 100);
    d.Param("Interval", 200);
}

void NvDefineLineEffectParams(CNvCatalogueAppFxDesc& d)
{
    // Style is named first but has the highest id of the three, 300.
    d.Param("Style", 300);
    d.Param("Angle", 100);
    d.Param("Progress", 200);
}

// Calls are grouped with both menus first, so the ids appear as 100, 500, 200, 400, 300. Go by the
// number beside each name when adding one; 100 to 500 are all taken.
void NvDefineLineColorParams(CNvCatalogueAppFxDesc& d)
{
    static const char* const kFillModeItems[] = {"Color", "Color", "Gradient", "Gradient"};
    static const char* const kPostprocessTypeItems[] = {"None", "None", "Glow", "Glow"};
    d.Menu("Fill Mode", 100, kFillModeItems);
    d.Menu("Postprocess Type", 500, kPostprocessTypeItems);
    d.Param("Color", 200);
    d.Param("Transparent Background", 400);
    d.Param("Gradient Desc", 300);
}

// Offers the same fill modes as the line colour effect, but the menu is at 400 and the gradient
// description at 500, against 100 and 300 there.
void NvDefineLineRefinerParams(CNvCatalogueAppFxDesc& d)
{
    static const char* const kFillModeItems[] = {"Color", "Color", "Gradient", "Gradient"};
    d.Menu("Fill Mode", 400, kFillModeItems);
    d.Param("Width Gain", 100);
    d.Param("Color", 200);
    d.Param("Transparent Background", 300);
    d.Param("Gradient Desc", 500);
}

void NvDefineNoiseWaveParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Wave Length", 100);
    d.Param("Wave Amplify", 200);
    d.Param("Noise Magnitude", 300);
    d.Param("Wave Frequency", 400);
}

void NvDefineLiquefactionParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Point X", 100);
    d.Param("Point Y", 200);
    d.Param("Radius", 300);
    d.Param("Type", 400);
}

void NvDefineTextureWarpParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Tex File Path", 100);
    d.Param("Shift Vector By Luma", 200);
}

void NvDefineWaterRippleParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Pattern Path", 100);
}

void NvDefineKaleidoParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Amount", 100);
}

void NvDefineVortexParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Radius", 100);
    d.Param("Angle", 200);
}

// The three channels have separate shift vectors at 100, 200 and 300. The modes are plain
// parameters, so no item names are declared for them here.
void NvDefineChromaticAberrationParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("R Shift Vector", 100);
    d.Param("G Shift Vector", 200);
    d.Param("B Shift Vector", 300);
    d.Param("Blending Mode", 400);
    d.Param("Variation Mode", 500);
    // Fitted between 500 and 600, which leaves the ids after it unchanged.
    d.Param("Wrap Mode", 550);
    d.Param("Blur Radius", 600);
    d.Param("Grayscale", 700);
}

// The coefficients are split by axis: 500 to 700 hold K1 to K3 for X, and 800 to 1000 hold the
// same three for Y.
void NvDefineCameraDistortionParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Intensity", 100);
    d.Param("Wrap Mode", 200);
    d.Param("Center X", 300);
    d.Param("Center Y", 400);
    d.Param("K1 X", 500);
    d.Param("K2 X", 600);
    d.Param("K3 X", 700);
    d.Param("K1 Y", 800);
    d.Param("K2 Y", 900);
    d.Param("K3 Y", 1000);
}

void NvDefineOpticalCompensationParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("FOV", 100);
    d.Param("Invert", 200);
    d.Param("X", 300);
    d.Param("Wrap Mode", 400);
    d.Param("Enable Axis X", 500);
    // Id 600 gets no name in this function, so the numbering jumps from 500 to 700 and must not be
    // closed up.
    d.Param("Center X", 700);
    d.Param("Center Y", 800);
    d.Param("Compensation Mode", 900);
}

void NvDefineSignalGeneratorParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Start Time", 100);
    d.Param("Period", 200);
    d.Param("Amplitude", 300);
    d.Param("Amplitude Thresh", 400);
    d.Param("Repeat", 500);
    d.Param("Angle", 600);
}

// The description can be given as a file or as a string, under separate ids 100 and 110. This
// function doesn't decide which one counts when both are set.
void NvDefineParticleSystemParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Description File", 100);
    d.Param("Description String", 110);
    d.Param("Resource Dir", 120);
    d.Param("Tail Fading Duration", 130);
}

// Has the same choice of file or string as the particle system, but the string is at 200 here.
void NvDefineLineStrokingParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Desc File Path", 100);
    d.Param("Desc String", 200);
    d.Param("Line Color", 300);
    d.Param("Background Color", 400);
    d.Param("Line Width Gain", 500);
}

// Ids run from 100 to 1800 in call order, eighteen in all. The names are written without spaces,
// so the fill menu is "FillMode" here but "Fill Mode" in the line effects; a look-up by name has
// to use the right form.
void NvDefineShapeParams(CNvCatalogueAppFxDesc& d)
{
    // Two static lists with paired texts: three shape types and two fill modes.
    static const char* const kTypeItems[] = {"Rectangle", "Rectangle", "Ellipse", "Ellipse", "Path", "Path"};
    static const char* const kFillmodeItems[] = {"Color", "Color", "Gradient", "Gradient"};
    d.Menu("Type", 100, kTypeItems);
    d.Param("AnchorX", 200);
    d.Param("AnchorY", 300);
    d.Param("ScaleX", 400);
    d.Param("ScaleY", 500);
    d.Param("RotZ", 600);
    d.Param("TransX", 700);
    d.Param("TransY", 800);
    d.Param("CenterX", 900);
    d.Param("CenterY", 1000);
    d.Param("Width", 1100);
    d.Param("Height", 1200);
    d.Param("BorderRadius", 1300);
    d.Param("PathDesc", 1400);
    d.Menu("FillMode", 1500, kFillmodeItems);
    d.Param("Color", 1600);
    d.Param("GradientDesc", 1700);
    d.Param("Antialiasing", 1800);
}

// The first six entries are the same as in the shape mask function below. "Region Info" is
// declared first but is id 200; 100 is the feather width.
void NvDefineMaskGeneratorParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Region Info", 200);
    d.Param("Feather Width", 100);
    d.Param("Keep RGB", 300);
    d.Param("Inverse Region", 400);
    d.Param("Coordinate System", 500);
    d.Param("Feather Compensation", 600);
    d.Param("Text Mask Description String", 700);
    // Numbering jumps from 700 to 1000; no names are declared here for the ids between.
    d.Param("Is Caption", 1000);
}

// Stops at 600: the text mask string and the caption switch of the mask generator are not offered
// for this effect.
void NvDefineShapeMaskParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Region Info", 200);
    d.Param("Feather Width", 100);
    d.Param("Keep RGB", 300);
    d.Param("Inverse Region", 400);
    d.Param("Coordinate System", 500);
    d.Param("Feather Compensation", 600);
}

// Only the X and Y angles are declared; there is no parameter for a third axis here.
void NvDefineVRRotationParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Angle X", 100);
    d.Param("Angle Y", 200);
}

// The two counts are independent parameters, and no range is set for them here.
void NvDefineMultiShotsParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Horizontal Shot Count", 100);
    d.Param("Vertical Shot Count", 200);
}
