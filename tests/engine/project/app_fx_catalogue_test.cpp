// The public effect catalogue against one table transcribed from its definition: every display
// name in order, its class, internal effect and transition flag, and every parameter (name, id,
// type, default, range or menu items, string kind) with every fixed value, both ways.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/effects/nv_registered_video_effects.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/generators/nv_generator_effects.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_asset_package_manager.h"
#include "tests/engine/project/test_app_fx_desc.h"
#include "tests/engine/project/test_project_fakes.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace vantrel::test;

namespace {

// One expected parameter. The four numbers are shared by the types: default, minimum and maximum
// for float and int, 0 or 1 for bool, the default index for a menu, the kind for a string, x and y
// for a position, and red, green, blue and alpha for a colour. ExpectParam reads them back
// according to the type.
struct SParam
{
    // Not owned. The text must live as long as the table that uses it, which holds for literals;
    // EqBands keeps its built names in static storage for this reason.
    const char* name;
    int32_t id;
    int32_t type;
    // A double holds each 32-bit integer exactly, so integer defaults, limits and menu indices
    // survive the trip through these fields and the casts back in ExpectParam.
    double a = 0, b = 0, c = 0, d = 0; // default, minimum, maximum; colour channels; string kind
    // A string parameter uses this too: one element is its default text, and an empty list means
    // that no default text is expected.
    std::vector<const char*> items;    // menus: key, text pairs
};

// The helpers fill SParam by position, so a change in the order of its fields has to be carried
// into each of them. The fourth number is unused for a float.
SParam D(const char* n, int32_t id, double def, double lo, double hi)
{
    return {n, id, NV_FX_PARAM_TYPE_FLOAT, def, lo, hi, 0, {}};
}
// Takes doubles like the float helper; ExpectParam casts them to int32_t before it compares, so a
// fraction written here would be cut off silently.
SParam I(const char* n, int32_t id, double def, double lo, double hi)
{
    return {n, id, NV_FX_PARAM_TYPE_INT, def, lo, hi, 0, {}};
}
// The default is stored as 1 or 0 in the first number. A bool has no range, so the others stay 0
// and are not compared.
SParam B(const char* n, int32_t id, bool def)
{
    return {n, id, NV_FX_PARAM_TYPE_BOOL, def ? 1.0 : 0.0, 0, 0, 0, {}};
}
// The kind goes into the first number and the optional default text into the menu list. S("Wrap
// Mode", 200, 0, "mirror") gives kind 0 and items {"mirror"}; without the last argument the list
// stays empty and ExpectParam expects an empty default.
SParam S(const char* n, int32_t id, int32_t kind, const char* defaultText = nullptr)
{
    SParam p{n, id, NV_FX_PARAM_TYPE_STRING, double(kind), 0, 0, 0, {}};
    if (defaultText)
        p.items.push_back(defaultText);
    return p;
}
// The numbers are the default channels in the order red, green, blue, alpha. No range is recorded
// for a colour.
SParam C(const char* n, int32_t id, double r, double g, double b, double a)
{
    return {n, id, NV_FX_PARAM_TYPE_COLOR, r, g, b, a, {}};
}
// Only the default point is recorded. Unlike a float, a position is compared without a minimum or
// maximum.
SParam P2(const char* n, int32_t id, double x, double y)
{
    return {n, id, NV_FX_PARAM_TYPE_POSITION2D, x, y, 0, 0, {}};
}
// Arbitrary data has no default that the table could state, so ExpectParam compares just its id,
// type and label.
SParam O(const char* n, int32_t id)
{
    return {n, id, NV_FX_PARAM_TYPE_ARBITRARY_DATA, 0, 0, 0, 0, {}};
}
// The default is an index into the items, not into the flat list, which holds two strings per
// item. For the Positioner's "Fill Mode" the default 1 therefore means the pair at positions 2 and
// 3, "AspectFit" and "Aspect Fit".
SParam M(const char* n, int32_t id, int32_t def, std::vector<const char*> items)
{
    return {n, id, NV_FX_PARAM_TYPE_MENU, double(def), 0, 0, 0, std::move(items)};
}

// A value that a catalogue effect sets on its internal effect by itself, without listing it as a
// parameter. Presets consist mainly of these: "Sage" is the internal "storyboard" with a
// description file under id 100 and true under id 300.
struct SFixed
{
    // An id of the internal effect. It need not appear among the row's own parameters: "Male
    // Voice" lists none, yet fixes 200 and 400, which "Audio Basic Tuning" offers as "Pitch Delta"
    // and "Speech" on the same internal effect.
    int32_t id;
    SNvFxParamVal value;
    // True where the pushed path depends on the aspect ratio. The table holds the base name, such
    // as wipemask.xml, and the preset test further down shows the name that is really pushed, such
    // as wipemask9v16.xml.
    bool aspectVariant;
};

// Described: the internal effect is described here and the catalogue makes its descriptor.
enum EState
{
    kDescribed,
};

// One catalogue entry as the tests expect it. Several entries may share an internal name: "Stretch
// In", "Star" and "Push To Top" are all "storyboard wipe" and differ in their fixed values.
struct SEffect
{
    const char* displayName;
    const char* className;
    const char* internalName;
    bool transition;
    EState state;
    // Holds the effect's own parameters only. ExpectDescriptor appends the nine shared ones, so
    // they must not be repeated here; a second copy would be reported as missing once the first
    // had been matched.
    std::vector<SParam> params;
    // Order counts here, since these are compared with the descriptor's defaults index by index.
    std::vector<SFixed> fixed;
    const char* reportedName = nullptr; // GetName when it differs from the display name
};

// The parameters that every catalogue effect, video and audio, is expected to offer besides its
// own. Their ids run from -100000 down to -100800, apart from the positive ids of the effects, and
// ExpectParam uses that boundary to decide which parameters carry a label.
const std::vector<SParam>& SharedParams()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid
    // and ExpectDescriptor can insert from it for each effect.
    static const std::vector<SParam> shared = {
        D("Filter Intensity", -100000, 1, 0, 1),
        O("Region Data", -100100),
        B("Enable Region", -100200, false),
        B("Reverse Region", -100500, false),
        B("Ignore Region Background", -100400, false),
        D("Region Feather Width", -100300, 5, 0, 1000),
        I("Region Coordinate System Type", -100600, 0, 0, 1),
        S("Region Storyboard Description String", -100700, 1),
        S("Region Storyboard Resource Dir Path", -100800, 3),
    };
    return shared;
}

// clang-format off
SNvFxParamVal Str(const char* text)
{
    // Wraps a text as a string value so that fixed paths can stand inside the table initialiser
    // next to Bool and Menu values.
    return SNvFxParamVal::String(CNvString::fromUtf8(text));
}

// The expected video catalogue. Rows must stand in catalogue order, because names and rows are
// compared by index; one row in the wrong place fails at each position it shifts. Parameters
// within a row are matched by name, so their order is free: "Line Refiner" starts with id 400 and
// goes on with 100.
const std::vector<SEffect>& VideoTable()
{
    // A function-local static, so the string values in it are created when a test first asks for
    // the table and not during static initialisation of the program.
    static const std::vector<SEffect> table = {
    {"Storyboard", "CNvStoryboardAppFxDesc", "storyboard", false, kDescribed, {S("Description File", 100, 2),
          S("Description String", 110, 1),
          S("Resource Dir", 120, 2),
          M("Fill Mode", 200, 0, {"Pan And Scan", "Pan And Scan", "Letter Box", "Letter Box", "Stretch", "Stretch"}),
          B("No Background", 300, false),
          B("Stretch Time", 400, false),
          D("Track Opacity", 450, 1, 0, 1),
          S("Ext Image1", 2000, 2),
          S("Ext Image2", 2100, 2),
          S("Ext Image3", 2200, 2),
          S("Animation Effect Time Remap", 3000, 4),
          B("Is Caption", 500, false),
          B("Is Modular Caption", 510, false),
          I("Caption Anim Period", 520, 600, 0, 3600000),
          I("Caption In Duration", 530, 500, 0, 3600000),
          I("Caption Out Duration", 540, 500, 0, 3600000),
          B("Enable Caption Scale Factor", 620, false),
          D("Caption Scale Factor", 630, 1, 0, 16),
          D("Caption AnchorX", 710, 0, -100000, 100000),
          D("Caption AnchorY", 720, 0, -100000, 100000),
          D("Caption ScaleX", 730, 1, -1000, 1000),
          D("Caption ScaleY", 740, 1, -1000, 1000),
          D("Caption TransX", 800, 0, -100000, 100000),
          D("Caption TransY", 900, 0, -100000, 100000),
          D("Caption RotZ", 750, 0, -3600000, 3600000),
          B("Is Panoramic Caption", 910, false),
          D("Caption Center Polar Angle", 920, 90, 0, 180),
          D("Caption Center Azimuth Angle", 930, 180, -180, 180),
          D("Caption Polar Angle Range", 940, 30, 0, 180),
          D("Caption Original Content Width", 950, 256, 0, 8192),
          D("Caption Original Content Height", 960, 256, 0, 8192),
          D("Panoramic Caption ScaleX", 970, 1, -1000, 1000),
          D("Panoramic Caption ScaleY", 980, 1, -1000, 1000),
          D("Panoramic Caption Rotation", 990, 0, -3600000, 3600000),
          B("Is Animated Sticker", 1000, false),
          I("Sticker Anim Period", 1110, 600, 0, 3600000),
          I("Sticker In Duration", 1120, 500, 0, 3600000),
          I("Sticker Out Duration", 1130, 500, 0, 3600000),
          D("Sticker Scale", 1200, 1, -1000, 1000),
          B("Sticker Flip Hoz", 1300, false),
          B("Sticker Flip Ver", 1400, false),
          D("Sticker RotZ", 1500, 0, -3600000, 3600000),
          D("Sticker TransX", 1600, 0, -100000, 100000),
          D("Sticker TransY", 1700, 0, -100000, 100000),
          D("Sticker OffsetX", 1800, 0, -100000, 100000),
          D("Sticker OffsetY", 1900, 0, -100000, 100000),
          B("Is Panoramic Animated Sticker", 1910, false),
          D("Sticker Center Polar Angle", 1920, 90, 0, 180),
          D("Sticker Center Azimuth Angle", 1930, 180, -180, 180),
          D("Sticker Polar Angle Range", 1940, 30, 0, 180),
          D("Sticker Original Content Width", 1950, 256, 0, 8192),
          D("Sticker Original Content Height", 1960, 256, 0, 8192),
          D("Panoramic Sticker Scale", 1970, 1, -1000, 1000),
          D("Panoramic Sticker Rotation", 1980, 0, -3600000, 3600000)},
         {}},
    {"Storyboard 3D", "CNvStoryboard3DAppFxDesc", "storyboard3d", false, kDescribed, {S("Description File", 100, 2),
          S("Description String", 125, 1),
          S("Resource Dir", 150, 2),
          C("Background Color", 200, 0, 0, 0, 1),
          B("Draw Background Image", 250, false),
          B("Stretch Time", 400, false),
          O("Scene Anim Info", 500),
          O("Morphing Info", 1500),
          O("Scene Tex Control Info", 1600),
          B("Absolute Resource Path", 2000, false),
          B("Clear Cache On Load", 2100, true),
          B("Update Fbx Companion File", 2200, false)},
         {}},
    {"Particle System", "CNvParticleSystemAppFxDesc", "particle", false, kDescribed, {S("Description File", 100, 2),
          S("Description String", 110, 1),
          S("Resource Dir", 120, 2),
          D("Tail Fading Duration", 130, 0, 0, 2)}, {}},
    {"Beauty", "CNvBeautyAppFxDesc", "beauty", false, kDescribed, {D("Strength", 100, 0.5, 0, 1),
          D("Whitening", 200, 0, 0, 1),
          D("Reddening", 300, 0, 0, 1),
          B("Default Beauty Enabled", 400, true),
          D("Default Intensity", 500, 1, 0, 1),
          B("Default Sharpen Enabled", 600, false),
          S("Default Beauty Lut File", 700, 2),
          S("Whitening Lut File", 800, 2),
          S("Reddening Lut File", 900, 2),
          B("Whitening Lut Enabled", 1000, false),
          B("Fast Mode Enabled", 1100, false)}, {}},
    {"Video Echo", "CNvVideoEchoAppFxDesc", "video echo", false, kDescribed, {I("Echo Frame Count", 100, 15, 2, 22),
          I("Echo Frame Interval", 200, 1, 1, 5),
          O("Opacity Array", 300),
          O("Color Array", 400)}, {}},
    {"CC Basic", "CNvCCBasicAppFxDesc", "basic cc", false, kDescribed, {B("Is Process Other Tones", 6000, false),
          D("Master Saturation", 100, 1, 0, 10),
          D("Master Contrast", 200, 1, 0, 10),
          D("Master Balance Hue", 300, 0, 0, 360),
          D("Master Balance Strength", 400, 0, 0, 10),
          D("Master Gain Master", 500, 1, 0, 10),
          D("Master Gain Red", 600, 1, 0, 10),
          D("Master Gain Green", 700, 1, 0, 10),
          D("Master Gain Blue", 800, 1, 0, 10),
          D("Master Offset Master", 900, 0, -10, 10),
          D("Master Offset Red", 1000, 0, -10, 10),
          D("Master Offset Green", 1100, 0, -10, 10),
          D("Master Offset Blue", 1200, 0, -10, 10),
          D("Shadows Saturation", 1300, 1, 0, 10),
          D("Shadows Contrast", 1400, 1, 0, 10),
          D("Shadows Balance Hue", 1500, 0, 0, 360),
          D("Shadows Balance Strength", 1600, 0, 0, 10),
          D("Shadows Gain Master", 1700, 1, 0, 10),
          D("Shadows Gain Red", 1800, 1, 0, 10),
          D("Shadows Gain Green", 1900, 1, 0, 10),
          D("Shadows Gain Blue", 2200, 1, 0, 10),
          D("Shadows Offset Master", 2300, 0, -10, 10),
          D("Shadows Offset Red", 2400, 0, -10, 10),
          D("Shadows Offset Green", 2500, 0, -10, 10),
          D("Shadows Offset Blue", 2600, 0, -10, 10),
          D("Midtones Saturation", 2700, 1, 0, 10),
          D("Midtones Contrast", 2800, 1, 0, 10),
          D("Midtones Balance Hue", 2900, 0, 0, 360),
          D("Midtones Balance Strength", 3000, 0, 0, 10),
          D("Midtones Gain Master", 3100, 1, 0, 10),
          D("Midtones Gain Red", 3200, 1, 0, 10),
          D("Midtones Gain Green", 3300, 1, 0, 10),
          D("Midtones Gain Blue", 3400, 1, 0, 10),
          D("Midtones Offset Master", 3500, 0, -10, 10),
          D("Midtones Offset Red", 3600, 0, -10, 10),
          D("Midtones Offset Green", 3700, 0, -10, 10),
          D("Midtones Offset Blue", 3800, 0, -10, 10),
          D("Highlights Saturation", 3900, 1, 0, 10),
          D("Highlights Contrast", 4000, 1, 0, 10),
          D("Highlights Balance Hue", 4100, 0, 0, 360),
          D("Highlights Balance Strength", 4200, 0, 0, 10),
          D("Highlights Gain Master", 4300, 1, 0, 10),
          D("Highlights Gain Red", 4400, 1, 0, 10),
          D("Highlights Gain Green", 4500, 1, 0, 10),
          D("Highlights Gain Blue", 4600, 1, 0, 10),
          D("Highlights Offset Master", 4700, 0, -10, 10),
          D("Highlights Offset Red", 4800, 0, -10, 10),
          D("Highlights Offset Green", 4900, 0, -10, 10),
          D("Highlights Offset Blue", 5000, 0, -10, 10)}, {}},
    {"Master Keyer", "CNvMasterKeyerAppFxDesc", "master keyer", false, kDescribed, {C("Key Color", 100, 0, 0, 0, 0),
          D("Softeness Amendment", 200, 0, -1, 1),
          B("Spill Removal", 300, false),
          D("Spill Removal Intensity", 400, 0.25, 0, 1),
          D("Shrink Intensity", 500, 0, 0, 1),
          B("Disable Premultiply", 600, false),
          M("Keyer Mode", 700, 0, {"Master Mode", "Master Mode", "Hsv Mode", "Hsv Mode", "RGB Mode", "RGB Mode"}),
          D("Aperture", 800, 90, 0, 360),
          D("Sat Width", 900, 0.2, 0, 2),
          D("Val Width", 1000, 0.2, 0, 2),
          D("Hue Roll Off", 1100, 0, 0, 1),
          D("Sat Roll Off", 1200, 0, 0, 1),
          D("Val Roll Off", 1300, 0, 0, 1),
          D("RGB Softness", 1400, 0, 0, 1)}, {}},
    {"Set Alpha", "CNvSetAlphaAppFxDesc", "set alpha", false, kDescribed, {S("Alpha File", 100, 2),
          B("Clip Trim Used", 200, false)},
         {}},
    {"Vignette", "CNvVignetteAppFxDesc", "vignette", false, kDescribed, {D("Degree", 100, 0, 0, 1),
          C("Color", 110, 0, 0, 0, 1),
          D("Min Alpha", 120, 0, 0, 1),
          D("Max Alpha", 130, 1, 0, 1)}, {}},
    {"Camera Distortion", "CNvCameraDistortionAppFxDesc", "camera distortion", false, kDescribed, {D("Intensity", 100, 0.5, 0, 1),
          S("Wrap Mode", 200, 0, "mirror"),
          D("Center X", 300, 0, -1, 1),
          D("Center Y", 400, 0, -1, 1),
          D("K1 X", 500, 1, -1, 1),
          D("K2 X", 600, 1, -1, 1),
          D("K3 X", 700, 1, -1, 1),
          D("K1 Y", 800, 1, -1, 1),
          D("K2 Y", 900, 1, -1, 1),
          D("K3 Y", 1000, 1, -1, 1)}, {}},
    {"Optical Compensation", "CNvOpticalCompensationAppFxDesc", "optical compensation", false, kDescribed, {D("FOV", 100, 45, 0, 180),
          B("Invert", 200, false),
          S("X", 300, 0, "x"),
          S("Wrap Mode", 400, 0, "mirror"),
          B("Enable Axis X", 500, true),
          D("Center X", 700, 0, -1, 1),
          D("Center Y", 800, 0, -1, 1),
          S("Compensation Mode", 900, 0, "default")}, {}},
    {"Signal Generator", "CNvSignalGeneratorAppFxDesc", "signal generator", false, kDescribed, {D("Start Time", 100, 0, 0, 1000000),
          D("Period", 200, 0.5, 0, 1000000),
          D("Amplitude", 300, 0.025, 0, 1000000),
          D("Amplitude Thresh", 400, 0, 0, 1000000),
          B("Repeat", 500, true),
          D("Angle", 600, 90, 0, 360)}, {}},
    {"Texture Style", "CNvTextureStyleAppFxDesc", "texture style", false, kDescribed, {D("Intensity", 100, 0.5, 0, 1),
          S("Tex File Path", 200, 2),
          D("Tex Scale", 300, 1, 0, 1000)}, {}},
    {"Texture Warp", "CNvTextureWarpAppFxDesc", "texture warp", false, kDescribed, {S("Tex File Path", 100, 2),
          P2("Shift Vector By Luma", 200, 0.05, 0)}, {}},
    {"Noise", "CNvNoiseAppFxDesc", "noise", false, kDescribed, {D("Intensity", 100, 0.5, 0, 1),
          D("Density", 200, 0.5, 0, 1),
          B("Grayscale", 300, false),
          S("Tex File Path", 400, 2),
          D("Tex Intensity", 500, 1, 0, 1),
          D("Tex Scale", 600, 1, 0, 1000)}, {}},
    {"Static Frame", "CNvStaticFrameAppFxDesc", "static frame", false, kDescribed, {I("Start Time", 100, 0, 0, 1000000000),
          I("Interval", 200, 0, 0, 1000000000)}, {}},
    {"Fill Color", "CNvFillColorAppFxDesc", "fill color", false, kDescribed, {C("Color", 100, 0, 0, 0, 0),
          B("Fill Luma", 200, false)}, {}},
    {"Color Offset", "CNvColorOffsetAppFxDesc", "color offset", false, kDescribed, {C("Color", 100, 0, 0, 0, 0)}, {}},
    {"Tint", "CNvTintAppFxDesc", "tint", false, kDescribed, {D("Temperature", 100, 0, -1, 1),
          D("Tint", 200, 0, -1, 1)}, {}},
    {"Chromatic Aberration", "CNvChromaticAberrationAppFxDesc", "chromatic aberration", false, kDescribed, {P2("R Shift Vector", 100, 0, 0),
          P2("G Shift Vector", 200, 0, 0),
          P2("B Shift Vector", 300, 0, 0),
          S("Blending Mode", 400, 0),
          S("Variation Mode", 500, 0),
          S("Wrap Mode", 550, 0, "clamp"),
          D("Blur Radius", 600, 0, 0, 100),
          B("Grayscale", 700, false)}, {}},
    {"Edge", "CNvEdgeAppFxDesc", "edge", false, kDescribed, {S("Type", 100, 0),
          D("Strength", 200, 0.5, 0, 1),
          D("Threshold", 300, 0, 0, 1),
          D("Width", 400, 1, 0, 10),
          C("Color", 500, 1, 1, 1, 1),
          B("Keep RGB", 600, false),
          D("Sharp Intensity", 700, 0.5, 0, 1),
          B("Smooth Edge", 800, false),
          B("Edge Shining", 900, false)}, {}},
    {"Alpha Edge", "CNvAlphaEdgeAppFxDesc", "alpha edge", false, kDescribed, {S("Type", 100, 0),
          D("Strength", 200, 0.5, 0, 1),
          D("Threshold", 300, 0, 0, 1),
          D("Width", 400, 10, 0, 10),
          C("Color", 500, 1, 1, 1, 1),
          B("Keep RGB", 600, false),
          D("Sharp Intensity", 700, 0.5, 0, 1),
          B("Smooth Edge", 800, false)}, {}},
    {"Definition", "CNvDefinitionAppFxDesc", "definition", false, kDescribed, {D("Intensity", 100, 0.5, 0, 1),
          D("Highlight Boost", 110, 0.5, 0, 1)}, {}},
    {"Denoise", "CNvDenoiseAppFxDesc", "denoise", false, kDescribed, {D("Intensity", 100, 0.8, 0, 1)}, {}},
    {"Bilateral Filter", "CNvBilateralFilterAppFxDesc", "bilateral filter", false, kDescribed, {D("Intensity", 100, 0.8, 0, 1),
          D("Norm Factor", 200, 4.5, 0, 10),
          I("Sample Count", 300, 5, 3, 10)}, {}},
    {"XY Derivative", "CNvXYDerivativeAppFxDesc", "xy derivative", false, kDescribed, {}, {}},
    {"Mosaic", "CNvMosaicAppFxDesc", "mosaic", false, kDescribed, {D("Unit Size", 100, 0.05, 0, 1),
          B("Align Center", 200, false)}, {}},
    {"Inflation", "CNvInflationAppFxDesc", "inflation", false, kDescribed, {D("Radius", 100, 1, 0, 20),
          B("Inverse", 200, false)}, {}},
    {"Freckle", "CNvFreckleAppFxDesc", "freckle", false, kDescribed, {I("Level", 100, 1, 0, 2)}, {}},
    {"Neat", "CNvNeatAppFxDesc", "neat", false, kDescribed, {D("Intensity", 100, 0.8, 0, 1),
          D("Details Intensity", 200, 0.5, 0, 1),
          D("Blur Thresh", 300, 0.2, 0, 1),
          D("Blur Radius", 400, 0.5, 0, 1)}, {}},
    {"Point Net", "CNvPointNetAppFxDesc", "point net", false, kDescribed, {S("Tex File Path", 100, 2),
          D("Tex Scale", 200, 0.01, 0.001, 1000),
          D("Intensity", 300, 1, 0, 1)}, {}},
    {"Segmentation Edge", "CNvSegmentationEdgeAppFxDesc", "segmentation edge", false, kDescribed, {D("Width", 100, 5, 0, 1000),
          C("Color", 200, 1, 1, 1, 1)}, {}},
    {"Line Refiner", "CNvLineRefinerAppFxDesc", "line refiner", false, kDescribed, {M("Fill Mode", 400, 0, {"Color", "Color", "Gradient", "Gradient"}),
          D("Width Gain", 100, 0, -1, 1),
          C("Color", 200, 0, 0, 0, 1),
          B("Transparent Background", 300, false),
          S("Gradient Desc", 500, 4)}, {}},
    {"Line Color", "CNvLineColorAppFxDesc", "line color", false, kDescribed, {M("Fill Mode", 100, 0, {"Color", "Color", "Gradient", "Gradient"}),
          M("Postprocess Type", 500, 0, {"None", "None", "Glow", "Glow"}),
          C("Color", 200, 0, 0, 0, 1),
          B("Transparent Background", 400, false),
          S("Gradient Desc", 300, 4)}, {}},
    {"Line Stroking", "CNvLineStrokingAppFxDesc", "line stroking", false, kDescribed, {S("Desc File Path", 100, 2),
          S("Desc String", 200, 1),
          C("Line Color", 300, 0, 0, 0, 0),
          C("Background Color", 400, 1, 1, 1, 1),
          D("Line Width Gain", 500, 0, -1, 1)}, {}},
    {"Particle Blur", "CNvParticleBlurAppFxDesc", "particle blur", false, kDescribed, {D("Radius", 100, 50, 0, 100),
          D("Angle", 200, 45, 0, 360)}, {}},
    {"Glitter", "CNvGlitterAppFxDesc", "glitter", false, kDescribed, {D("Quantity", 200, 0.5, 0, 1),
          S("Source Path", 100, 2),
          D("Minus Thresh", 300, 0.15, 0, 1),
          D("Glitter Size", 400, 0.5, 0, 1)}, {}},
    {"Mask Generator", "CNvMaskGeneratorAppFxDesc", "mask generator", false, kDescribed, {O("Region Info", 200),
          D("Feather Width", 100, 0, 0, 1000),
          B("Keep RGB", 300, false),
          B("Inverse Region", 400, false),
          S("Coordinate System", 500, 0, "ndc"),
          B("Feather Compensation", 600, true),
          S("Text Mask Description String", 700, 1),
          B("Is Caption", 1000, false)}, {}},
    {"Shape Mask", "CNvShapeMaskAppFxDesc", "shape mask", false, kDescribed, {O("Region Info", 200),
          D("Feather Width", 100, 0, 0, 1000),
          B("Keep RGB", 300, false),
          B("Inverse Region", 400, false),
          S("Coordinate System", 500, 0, "ndc"),
          B("Feather Compensation", 600, true)}, {}},
    {"Lut", "CNvLutAppFxDesc", "lut", false, kDescribed, {S("Data File Path", 100, 2),
          D("Intensity", 200, 1, 0, 4)}, {}},
    {"Sage", "CNvSageAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/sage/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"Maid", "CNvMaidAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/maid/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"Mace", "CNvMaceAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/mace/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"Lace", "CNvLaceAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/lace/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"Mall", "CNvMallAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/mall/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"Sap", "CNvSapAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/sap/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"Sara", "CNvSaraAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/sara/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"Pinky", "CNvPinkyAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/pinky/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"Sweet", "CNvSweetAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/sweet/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"Fresh", "CNvFreshAppFxDesc", "storyboard", false, kDescribed, {},
         {{100, Str(":/appfx/storyboard/filter/fresh/fx.xml"), false},
          {300, SNvFxParamVal::Bool(true), false}}},
    {"BasicImageAdjust", "CNvBasicImageAdjustAppFxDesc", "basicimageadjust", false, kDescribed, {D("Exposure", 100, 0, -1, 1),
          D("Highlight", 200, 0, -1, 1),
          D("Shadow", 300, 0, -1, 1),
          D("Brightness", 400, 0, -1, 1),
          D("Contrast", 500, 0, -1, 1),
          D("Blackpoint", 600, 0, -10, 10),
          D("Saturation", 700, 0, -1, 1),
          D("Vibrance", 800, 0, -1, 1),
          B("Video Mode", 900, false)}, {}},
    {"Color Property", "CNvColorPropertyAppFxDesc", "basic cc", false, kDescribed, {D("Brightness", 500, 1, 0, 10),
          D("Saturation", 100, 1, 0, 10),
          D("Contrast", 200, 1, 0, 10)}, {}},
    {"Transform 2D", "CNvTransform2DAppFxDesc", "gpu_transform2d", false, kDescribed, {D("Scale X", 100, 1, -1000, 1000),
          D("Scale Y", 200, 1, -1000, 1000),
          D("Rotation", 300, 0, -3600000, 3600000),
          D("Rotation X", 310, 0, -3600000, 3600000),
          D("Rotation Y", 320, 0, -3600000, 3600000),
          D("Anchor X", 400, 0, -100000, 100000),
          D("Anchor Y", 500, 0, -100000, 100000),
          D("Trans X", 600, 0, -100000, 100000),
          D("Trans Y", 700, 0, -100000, 100000),
          D("Opacity", 800, 1, 0, 1),
          B("Is Normalized Coord", 2300, false),
          M("Tex Wrap Mode", 900, 0, {"Clamp To Edge", "Clamp To Edge", "Mirrored Repeat", "Mirrored Repeat", "Repeat", "Repeat"}),
          D("Tex Anchor X", 1000, 0, -100, 100),
          D("Tex Anchor Y", 1100, 0, -100, 100),
          D("Tex Scale X", 1200, 1, -1000, 1000),
          D("Tex Scale Y", 1300, 1, -1000, 1000),
          D("Tex Rotation", 1400, 0, -3600000, 3600000),
          D("Tex Trans X", 1500, 0, -100000, 100000),
          D("Tex Trans Y", 1600, 0, -100000, 100000),
          B("Multisample", 2200, false)}, {}},
    {"Compositor", "CNvCompositorAppFxDesc", "gpu_compositor", false, kDescribed, {}, {}},
    {"Positioner", "CNvPositionerAppFxDesc", "gpu_positioner", false, kDescribed, {M("Fill Mode", 100, 1, {"PanAndScan", "Pan And Scan", "AspectFit", "Aspect Fit", "Stretch", "Stretch"}),
          D("Scan Value", 120, 0, -1, 1),
          D("Pan Value", 110, 0, -1, 1),
          D("Scale X", 130, 1, -1000, 1000),
          D("Scale Y", 200, 1, -1000, 1000),
          D("Rotation", 300, 0, -3600000, 3600000),
          D("Anchor X", 400, 0, -100000, 100000),
          D("Anchor Y", 500, 0, -100000, 100000),
          D("Trans X", 600, 0, -100000, 100000),
          D("Trans Y", 700, 0, -100000, 100000),
          B("Enable MultiSample", 810, false),
          D("Opacity", 800, 1, 0, 1),
          M("Wrap Mode", 1600, 0, {"Clamp To Edge", "Clamp To Edge", "Mirrored Repeat", "Mirrored Repeat", "Repeat", "Repeat"}),
          M("Background Mode", 1300, 0, {"Color Solid", "Solid Color", "Blur", "Blur", "Image File", "Image File"}),
          C("Background Color", 1400, 0, 0, 0, 0),
          S("Background Image", 1410, 4),
          D("Background Image Pan", 1420, 0, -1, 1),
          D("Background Blur Radius", 1500, 0, 0, 64),
          B("Enable Background Rotation", 1510, false),
          S("Resource Dir", 1700, 2),
          S("Package Id", 1800, 4),
          S("Description File", 1900, 2),
          S("Description String", 2000, 2),
          B("Is Storyboard 3D", 2100, false),
          S("Post Package Id", 2200, 4),
          S("Post Description File", 2300, 2),
          S("Post Description String", 2400, 2),
          B("Is Post Storyboard 3D", 2500, false),
          D("Package Effect In", 2600, 0, 0, 2147483647),
          D("Package Effect Out", 2700, 0, 0, 2147483647),
          S("Package2 Id", 2800, 4),
          S("Package2 Description File", 2900, 2),
          S("Package2 Description String", 3000, 2),
          B("Package2 Is Storyboard 3D", 3100, false),
          S("Post Package2 Id", 3200, 4),
          S("Post Package2 Description File", 3300, 2),
          S("Post Package2 Description String", 3400, 2),
          B("Package2 Is Post Storyboard 3D", 3500, false),
          D("Package2 Effect In", 3600, 0, 0, 2147483647),
          D("Package2 Effect Out", 3700, 0, 0, 2147483647),
          O("Mask Region Info", 3800),
          D("Mask Feather Width", 3900, 0, 0, 1000),
          B("Mask Inverse Region", 4000, false),
          S("Mask Coordinate System", 4100, 0, "ndc")},
         {}},
    {"Fast Blur", "CNvFastBlurAppFxDesc", "fast blur", false, kDescribed, {D("Radius", 100, 64, 0, 64)}, {}},
    {"Gaussian Blur", "CNvGaussianBlurAppFxDesc", "gaussian blur", false, kDescribed, {D("Radius", 100, 5, 0, 1000)}, {}},
    {"Dir Blur", "CNvDirBlurAppFxDesc", "dir blur", false, kDescribed, {D("Length", 100, 15, 0, 1000),
          D("Angle", 200, 0, -3600000, 3600000),
          B("Mipmap", 300, false)}, {}},
    {"Zoom Blur", "CNvZoomBlurAppFxDesc", "zoom blur", false, kDescribed, {D("Length", 100, 50, 0, 1000),
          D("Center X", 200, 0, -1, 1),
          D("Center Y", 300, 0, -1, 1),
          B("Mipmap", 400, false)}, {}},
    {"Spiral Blur", "CNvSpiralBlurAppFxDesc", "spiral blur", false, kDescribed, {D("Center X", 100, 0, -1, 1),
          D("Center Y", 200, 0, -1, 1),
          D("Radius", 300, 2000, 0, 10000),
          D("Angle", 400, 10, -3600000, 3600000),
          D("Rotation Angle", 500, 0, -3600000, 3600000),
          B("Full Screen", 600, true),
          B("Mipmap", 700, false)}, {}},
    {"Sharpen", "CNvSharpenAppFxDesc", "sharpen", false, kDescribed, {D("Radius", 100, 5.1, 0, 10),
          D("Amount", 200, 1, 0, 5)}, {}},
    {"Shape", "CNvShapeAppFxDesc", "shape", false, kDescribed, {M("Type", 100, 0, {"Rectangle", "Rectangle", "Ellipse", "Ellipse", "Path", "Path"}),
          D("AnchorX", 200, 0, -100000, 100000),
          D("AnchorY", 300, 0, -100000, 100000),
          D("ScaleX", 400, 1, -1000, 1000),
          D("ScaleY", 500, 1, -1000, 1000),
          D("RotZ", 600, 0, -3600000, 3600000),
          D("TransX", 700, 0, -100000, 100000),
          D("TransY", 800, 0, -100000, 100000),
          D("CenterX", 900, 0, -100000, 100000),
          D("CenterY", 1000, 0, -100000, 100000),
          D("Width", 1100, 0, 0, 100000),
          D("Height", 1200, 0, 0, 100000),
          D("BorderRadius", 1300, 0, 0, 100000),
          S("PathDesc", 1400, 0),
          M("FillMode", 1500, 0, {"Color", "Color", "Gradient", "Gradient"}),
          C("Color", 1600, 1, 1, 1, 1),
          S("GradientDesc", 1700, 0),
          B("Antialiasing", 1800, true)}, {}},
    {"Horror", "CNvHorrorAppFxDesc", "horror", false, kDescribed, {}, {}},
    {"Grid", "CNvGridAppFxDesc", "grid", false, kDescribed, {D("Amplitude", 100, 1, 0, 3),
          M("Mode", 200, 0, {"Grid", "Grid", "Line", "Line", "Point", "Point"})}, {}},
    {"Water Ripple", "CNvWaterRippleAppFxDesc", "water ripple", false, kDescribed, {S("Pattern Path", 100, 2)}, {}},
    {"Noise Wave", "CNvNoiseWaveAppFxDesc", "noise wave", false, kDescribed, {D("Wave Length", 100, 0.05, 0, 0.5),
          D("Wave Amplify", 200, 0.01, 0, 0.1),
          D("Noise Magnitude", 300, 0.01, 0, 0.5),
          D("Wave Frequency", 400, 1, 0, 50)}, {}},
    {"Cartoon", "CNvCartoonAppFxDesc", "cartoon", false, kDescribed, {B("Grayscale", 100, false),
          B("Stroke Only", 200, false),
          S("Lut File", 300, 2, ":/videoeffect/assets/cartoon.kvlut")}, {}},
    {"Custom GPU Effect", "CNvCustomGpuEffectAppFxDesc", "custom gpu", false, kDescribed, {}, {}},
    {"VR Rotation", "CNvVRRotationAppFxDesc", "vr rotation", false, kDescribed, {D("Angle X", 100, 0, -3600000, 3600000),
          D("Angle Y", 200, 0, -3600000, 3600000)}, {}},
    {"Line Effect", "CNvLineEffectAppFxDesc", "line", false, kDescribed, {S("Style", 300, 0, "swipe"),
          D("Angle", 100, 0, 0, 360),
          D("Progress", 200, 0, 0, 1)}, {}},
    {"Multi Shots", "CNvMultiShotsAppFxDesc", "multi shots", false, kDescribed, {I("Horizontal Shot Count", 100, 1, 1, 3),
          I("Vertical Shot Count", 200, 1, 1, 3)}, {}},
    {"Emptiness", "CNvEmptinessAppFxDesc", "emptiness", false, kDescribed, {D("Length", 100, 40, 0, 1000)}, {}},
    {"Hdr", "CNvHDRAppFxDesc", "hdr", false, kDescribed, {S("Type", 100, 0),
          D("Luminance", 200, 1000, 0, 10000),
          O("Matrix In", 300),
          O("Matrix Out", 400)}, {}},
    {"Kaleido", "CNvKaleidoAppFxDesc", "kaleido", false, kDescribed, {D("Amount", 100, 4, 4, 24)}, {}},
    {"Liquefaction", "CNvLiquefactionAppFxDesc", "liquefaction", false, kDescribed, {D("Point X", 100, 0.5, 0, 10000),
          D("Point Y", 200, 0.5, 0, 10000),
          D("Radius", 300, 0.25, 0, 10000),
          S("Type", 400, 0)}, {}},
    {"Pixel Gap Fill", "CNvPixelGapFillAppFxDesc", "pixel gap fill", false, kDescribed, {}, {}},
    {"Surface Blur", "CNvSurfaceBlurAppFxDesc", "surface blur", false, kDescribed, {D("Thresh", 100, 0.1, 0, 1),
          D("Radius", 200, 1, 0, 20)}, {}},
    {"Highpass", "CNvHighpassAppFxDesc", "highpass", false, kDescribed, {D("Radius", 100, 5, 0, 20),
          D("Surface Blur Thresh", 200, 0.15, 0, 1)}, {}},
    {"Vortex", "CNvVortexAppFxDesc", "vortex", false, kDescribed, {D("Radius", 100, 0.5, 0, 1),
          D("Angle", 200, 0, -360, 360)}, {}},
    {"Mid Tones", "CNvMidTonesAppFxDesc", "midtones", false, kDescribed, {D("Color Tolerance", 100, 0, 0, 1),
          D("Gray Min", 200, 0, 0, 1),
          D("Gray Max", 300, 0, 0, 1),
          B("Inverse", 400, false)}, {}},
    {"Alpha Glow", "CNvAlphaGlowAppFxDesc", "alpha glow", false, kDescribed, {D("Blur Radius", 100, 100, 0, 1000),
          D("Intensity", 200, 0, 0, 1),
          D("Inflation", 300, 0, 0, 1),
          C("Color", 400, 1, 1, 1, 1),
          D("Threshold", 500, 0, 0, 1)}, {}},
    {"Outer Glow", "CNvOuterGlowAppFxDesc", "outer glow", false, kDescribed, {D("Blur Radius", 100, 100, 0, 1000),
          D("Intensity", 200, 1, 0, 1)}, {}},
    {"Fade", "CNvFadeAppFxDesc", "video fade", true, kDescribed, {},
         {}},
    {"Storyboard Wipe", "CNvStoryboardWipeAppFxDesc", "storyboard wipe", false, kDescribed, {S("Mask Description File", 100, 2),
          S("Overlay Description File", 200, 2),
          S("Mask Description String", 700, 1),
          S("Mask Resource Dir", 800, 2),
          M("Fill Mode", 300, 0, {"Pan And Scan", "Pan And Scan", "Letter Box", "Letter Box", "Stretch", "Stretch"}),
          B("Stretch Time", 500, true),
          B("No Background", 600, false)},
         {}},
    {"Stretch In", "CNvStretchInAppFxDesc", "storyboard wipe", true, kDescribed, {},
         {{100, Str(":/appfx/storyboard/transition/stretchin/wipemask.xml"), true}}},
    {"Dip To Black", "CNvDipToBlackAppFxDesc", "storyboard wipe", true, kDescribed, {},
         {{100, Str(":/appfx/storyboard/transition/diptoblack/wipemask.xml"), true},
          {200, Str(":/appfx/storyboard/transition/diptoblack/wipeoverlay.xml"), true}}},
    {"Dip To White", "CNvDipToWhiteAppFxDesc", "storyboard wipe", true, kDescribed, {},
         {{100, Str(":/appfx/storyboard/transition/diptowhite/wipemask.xml"), true},
          {200, Str(":/appfx/storyboard/transition/diptowhite/wipeoverlay.xml"), true}}},
    {"Lens Flare", "CNvLensFlareAppFxDesc", "storyboard wipe", true, kDescribed, {},
         {{100, Str(":/appfx/storyboard/transition/lensflare/wipemask.xml"), true},
          {200, Str(":/appfx/storyboard/transition/lensflare/wipeoverlay.xml"), true}}},
    {"Star", "CNvStarAppFxDesc", "storyboard wipe", true, kDescribed, {},
         {{100, Str(":/appfx/storyboard/transition/star/wipemask.xml"), true}}},
    {"Push To Right", "CNvPushToRightAppFxDesc", "storyboard wipe", true, kDescribed, {},
         {{100, Str(":/appfx/storyboard/transition/pushright/wipemask.xml"), true}}},
    {"Push To Top", "CNvPushToTopAppFxDesc", "storyboard wipe", true, kDescribed, {},
         {{100, Str(":/appfx/storyboard/transition/pushup/wipemask.xml"), true}}},
    {"Page Curl", "CNvPageCurlAppFxDesc", "page curl", true, kDescribed, {D("Progress", 1400, 0, 0, 1),
          D("Curling Angle", 300, 70, 0, 360),
          D("Curling Raduis", 400, 0.5, 0.01, 1),
          B("Light Is Visible", 1200, true),
          D("Light Color Red", 500, 1, 0, 1),
          D("Light Color Green", 600, 1, 0, 1),
          D("Light Color Blue", 700, 1, 0, 1),
          D("Light Strength", 800, 0.4, 0, 10),
          D("Light Rotation X", 900, 0, 0, 360),
          D("Light Rotation Y", 1000, 0, 0, 360),
          D("Light Rotation Z", 1100, 0, 0, 360)},
         {{100, SNvFxParamVal::Menu(1), false}}},
    {"Turning", "CNvTurningAppFxDesc", "storyboard3d", true, kDescribed, {C("Background Color", 200, 0, 0, 0, 1)},
         {{100, Str(":/appfx/storyboard/transition/turning/transition3d.xml"), true}}},
    {"Upper Left Into", "CNvUpperLeftIntoAppFxDesc", "storyboard3d", true, kDescribed, {C("Background Color", 200, 0, 0, 0, 1)},
         {{100, Str(":/appfx/storyboard/transition/pushbottomright/transition3d.xml"), true}}},
    {"Swap", "CNvSwapAppFxDesc", "storyboard3d", true, kDescribed, {C("Background Color", 200, 0, 0, 0, 1)},
         {{100, Str(":/appfx/storyboard/transition/swap/transition3d.xml"), true}}},
    };
    return table;
}

// Builds the 31 gain parameters of "Audio EQ": bands 1 to 30 with ids 100 to 3000, followed by the
// global gain. SParam stores a bare pointer to its name, so the generated names need a home that
// outlives this function.
std::vector<SParam> EqBands()
{
    std::vector<SParam> bands;
    // Static, because the pointers put into the bands refer to these strings after the return.
    // AudioTable calls this function once, while its own static table is built; another call would
    // clear the strings that table points to.
    static std::vector<std::string> names;
    names.clear();
    // All names are finished before the first pointer is taken. Adding a name can move the
    // vector's strings, and a short text is usually stored inside the string object itself, so a
    // pointer taken in this loop could be left dangling.
    for (int band = 1; band <= 30; ++band)
        names.push_back(std::to_string(band) + " Band Gain");
    // The id is the band number times 100, and the name sits one place lower because the vector
    // counts from 0: band 30 has id 3000 and uses names[29].
    for (int band = 1; band <= 30; ++band)
        bands.push_back(D(names[band - 1].c_str(), band * 100, 0, -20, 20));
    // The global gain takes the next step of the same numbering, 3100, with the same range of -20
    // to 20. Its name is a literal and needs no storage.
    bands.push_back(D("Global Band Gain", 3100, 0, -20, 20));
    return bands;
}

// The expected audio catalogue, in catalogue order like the video table. The voice presets can be
// read against "Audio Basic Tuning", which uses the same internal effect: "Monster Voice" fixes
// 100 (tempo) at -30, 200 (pitch) at -10 and 400 (speech) at true.
const std::vector<SEffect>& AudioTable()
{
    // These two shorthands matter only while the static table below is built, on the first call.
    // The table holds finished values and keeps no reference to them.
    auto f = [](double v) { return SNvFxParamVal::Float(v); };
    const SNvFxParamVal yes = SNvFxParamVal::Bool(true);
    static const std::vector<SEffect> table = {
        {"Audio Fading", "CNvAudioFadingAppFxDesc", "audio_fading", true, kDescribed, {}, {}},
        {"Audio Basic Tuning", "CNvAudioBasicTuningAppFxDesc", "audio_soundtouch", false, kDescribed,
         {D("Tempo Delta", 100, 0, -95, 5000), D("Pitch Delta", 200, 0, -60, 60), D("Rate Delta", 300, 0, -95, 5000),
          B("Speech", 400, false)}, {}},
        {"Monster Voice", "CNvMonsterVoiceAppFxDesc", "audio_soundtouch", false, kDescribed,
         {B("Change Speed", 500, true)}, {{100, f(-30), false}, {200, f(-10), false}, {400, yes, false}}},
        {"Male Voice", "CNvMaleVoiceAppFxDesc", "audio_soundtouch", false, kDescribed, {},
         {{200, f(-5), false}, {400, yes, false}}},
        {"Cartoon Voice", "CNvCartoonVoiceAppFxDesc", "audio_soundtouch", false, kDescribed, {},
         {{200, f(7), false}, {400, yes, false}}},
        {"Female Voice", "CNvFemaleVoiceAppFxDesc", "audio_soundtouch", false, kDescribed, {},
         {{200, f(5), false}, {400, yes, false}}},
        {"Fast Cartoon Voice", "CNvFastCartoonVoiceAppFxDesc", "audio_soundtouch", false, kDescribed,
         {B("Change Speed", 500, true)}, {{100, f(75), false}, {200, f(7), false}, {400, yes, false}}},
        {"Audio Echo", "CNvAudioEchoAppFxDesc", "audio_echo", false, kDescribed, {},
         {{100, f(0.12), false}, {200, f(0.5), false}}},
        {"Audio Wahwah", "CNvAudioWahwahAppFxDesc", "audio_wahwah", false, kDescribed, {},
         {{100, f(2), false}, {200, f(30), false}, {300, f(80), false}, {400, f(3), false}, {500, f(20), false}}},
        {"Audio Reverb", "CNvAudioReverbAppFxDesc", "audio_reverb", false, kDescribed, {},
         {{100, f(70), false}, {200, f(73), false}, {300, f(50), false}, {400, f(100), false}, {500, f(0), false},
          {600, f(-3), false}}},
        {"Audio Custom Effect", "CNvCustomAudioEffectAppFxDesc", "custom_audio_effect", false, kDescribed, {}, {},
         "custom_audio_effect"},
        {"Audio EQ", "CNvAudioEqAppFxDesc", "audio_equalizer", false, kDescribed, EqBands(), {}},
        {"Audio Volume", "CNvAudioVolumeAppFxDesc", "audio_volume", false, kDescribed,
         {D("Left Gain", 200, 1, 0, 8), D("Right Gain", 100, 1, 0, 8)}, {}},
    };
    return table;
}
// clang-format on

bool SameValue(const SNvFxParamVal& a, const SNvFxParamVal& b)
{
    // Comes first because the type decides which member holds the value. An int 1 and a menu index
    // 1 are different values here, even though the numbers agree.
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case NV_FX_PARAM_TYPE_FLOAT:
        // Compared exactly, without a tolerance: both sides are meant to be the same written
        // constant, such as 0.12, with no arithmetic in between.
        return a.payload.floatValue == b.payload.floatValue;
    case NV_FX_PARAM_TYPE_BOOL:
        return a.payload.boolValue == b.payload.boolValue;
    case NV_FX_PARAM_TYPE_INT:
        return a.payload.intValue == b.payload.intValue;
    case NV_FX_PARAM_TYPE_MENU:
        return a.payload.menuIndex == b.payload.menuIndex;
    case NV_FX_PARAM_TYPE_STRING:
        return a.text == b.text;
    // Colours, positions and arbitrary data have no comparison and count as different even from
    // themselves. A table row that fixes such a value needs its own case here first.
    default:
        return false;
    }
}

// Compares one listed parameter with its table entry. The ASSERT checks leave only this function,
// so ExpectDescriptor carries on with the next parameter. The descriptor is needed for menus,
// whose items come from a separate query and not from the parameter info.
void ExpectParam(CNvAppFxDesc* desc, const SParam& want, const SNvAppFxParamInfo& got)
{
    // Puts the parameter's name into each failure message below, next to the effect's name that
    // the calling test has already added.
    SCOPED_TRACE(want.name);
    const SNvEffectParamDef& def = got.def;
    EXPECT_EQ(def.id, want.id);
    // Fatal, because the switch picks the fields by the expected type; with another actual type
    // the comparisons would look at fields that do not belong to it.
    ASSERT_EQ(def.type, want.type);
    // Labels are expected on the shared parameters only, where they repeat the name. Id -100600
    // must be labelled "Region Coordinate System Type", while a parameter with id 100 must have an
    // empty label.
    EXPECT_EQ(got.label, want.id <= -100000 ? CNvString(want.name) : CNvString());
    switch (want.type) {
    case NV_FX_PARAM_TYPE_FLOAT:
        // Allows a difference of a few units in the last place, which is enough for the same
        // decimal written in two places.
        EXPECT_DOUBLE_EQ(def.value.floatValue.defaultValue, want.a);
        EXPECT_DOUBLE_EQ(def.value.floatValue.minValue, want.b);
        EXPECT_DOUBLE_EQ(def.value.floatValue.maxValue, want.c);
        break;
    case NV_FX_PARAM_TYPE_INT:
        EXPECT_EQ(def.value.intValue.defaultValue, int32_t(want.a));
        EXPECT_EQ(def.value.intValue.minValue, int32_t(want.b));
        EXPECT_EQ(def.value.intValue.maxValue, int32_t(want.c));
        break;
    case NV_FX_PARAM_TYPE_BOOL:
        // Both sides are reduced to true or false first, so any non-zero number in the definition
        // counts as true.
        EXPECT_EQ(def.value.boolValue != 0, want.a != 0);
        break;
    case NV_FX_PARAM_TYPE_STRING:
        EXPECT_EQ(def.value.stringKind, int32_t(want.a));
        // An empty list stands for an empty default text. For "Optical Compensation" the "Wrap
        // Mode" entry has items {"mirror"}, so the definition must carry exactly "mirror".
        EXPECT_EQ(def.defaultText, want.items.empty() ? CNvString() : CNvString(want.items[0]));
        break;
    case NV_FX_PARAM_TYPE_COLOR:
        // The table's doubles are narrowed to float before comparing, since the definition is
        // compared in single precision.
        EXPECT_FLOAT_EQ(def.value.color[0], float(want.a));
        EXPECT_FLOAT_EQ(def.value.color[1], float(want.b));
        EXPECT_FLOAT_EQ(def.value.color[2], float(want.c));
        EXPECT_FLOAT_EQ(def.value.color[3], float(want.d));
        break;
    case NV_FX_PARAM_TYPE_POSITION2D:
        // Narrowing matters for a value such as 0.05 in "Shift Vector By Luma", which has no exact
        // binary form and differs between float and double.
        EXPECT_FLOAT_EQ(def.value.position[0], float(want.a));
        EXPECT_FLOAT_EQ(def.value.position[1], float(want.b));
        break;
    // The braces give the menu object a scope of its own; without them the jump to the default
    // label would skip its construction, which C++ does not allow.
    case NV_FX_PARAM_TYPE_MENU: {
        EXPECT_EQ(def.value.menuValue.defaultIndex, uint32_t(want.a));
        // The list holds a key and a text per item, so its six strings for a three-way "Fill Mode"
        // stand for three items.
        EXPECT_EQ(def.value.menuValue.itemCount, uint32_t(want.items.size() / 2));
        SNvAppFxMenuInfo menu;
        // The definition gives just the count and the default index; keys and texts come from this
        // call, by parameter name. If it fails there is nothing to compare, so the check is fatal.
        ASSERT_TRUE(desc->GetMenuDesc(want.name, &menu));
        // Must hold before the loop, which uses the number of actual items to index into the
        // expected list.
        ASSERT_EQ(size_t(menu.items.size()) * 2, want.items.size());
        for (int i = 0; i < menu.items.size(); ++i) {
            // Key and text are checked apart because they can differ: the Positioner has the key
            // "PanAndScan" with the text "Pan And Scan", and the key "Color Solid" with the text
            // "Solid Color".
            EXPECT_EQ(menu.items[i].id, CNvByteArray(want.items[2 * i]));
            EXPECT_EQ(menu.items[i].text, CNvString(want.items[2 * i + 1]));
        }
        // The default is reported by key, so the index is doubled to reach the key of its pair:
        // index 1 of the Positioner's "Fill Mode" is items[2], "AspectFit".
        EXPECT_EQ(menu.defaultItemId, CNvByteArray(want.items[2 * size_t(want.a)]));
        break;
    }
    // Arbitrary data ends here, with its id, type and label already compared above.
    default:
        break;
    }
}

// Checks one descriptor in three stages: its identity, its parameters in both directions, and its
// fixed values in order. The flag tells whether it came from the video or the audio factory. A
// failed ASSERT skips the rest of this descriptor, but the calling test goes on to its next row.
void ExpectDescriptor(CNvAppFxDesc* desc, const SEffect& want, bool video)
{
    // The reported name is normally the display name. "Audio Custom Effect" is the one row that
    // overrides it, with "custom_audio_effect".
    EXPECT_EQ(desc->GetName(), CNvString(want.reportedName ? want.reportedName : want.displayName));
    EXPECT_EQ(desc->IsTransition(), want.transition);
    EXPECT_EQ(desc->IsVideoFx(), video);
    // "Set Alpha" is the only entry expected to depend on a further file, the one named by its
    // "Alpha File" parameter. Each other descriptor must report 0.
    EXPECT_EQ(desc->GetAuxiliaryFileCount(), qstrcmp(want.displayName, "Set Alpha") == 0 ? 1 : 0);
    // The class name is asked of the concrete catalogue type. The cast also proves that the
    // factory returned a catalogue descriptor, and it is fatal because the next line uses the
    // result.
    auto* catalogueDesc = dynamic_cast<CNvCatalogueAppFxDesc*>(desc);
    ASSERT_NE(catalogueDesc, nullptr);
    EXPECT_STREQ(catalogueDesc->GetClassName(), want.className);
    CNvByteArray internal;
    ASSERT_TRUE(desc->GetEffectName(&internal));
    EXPECT_EQ(internal, CNvByteArray(want.internalName));

    // A copy, since the table is constant and the shared parameters are added to it. "XY
    // Derivative" has no parameters of its own and so expects exactly the nine shared ones.
    std::vector<SParam> expected = want.params;
    expected.insert(expected.end(), SharedParams().begin(), SharedParams().end());
    CNvList<SNvAppFxParamInfo> list;
    desc->GetParamList(&list);
    // Keyed by name, which makes the order of the descriptor's list irrelevant. The insert below
    // fails on a repeated name, so a parameter listed twice is caught here and not hidden by the
    // map.
    std::map<std::string, SNvAppFxParamInfo> got;
    for (const SNvAppFxParamInfo& info : qAsConst(list))
        EXPECT_TRUE(got.emplace(info.name, info).second) << "listed twice: " << info.name;
    for (const SParam& p : expected) {
        const auto it = got.find(p.name);
        if (it == got.end()) {
            // Reported without stopping, so that one run names all missing parameters of the
            // effect.
            ADD_FAILURE() << "missing parameter " << p.name;
            continue;
        }
        ExpectParam(desc, p, it->second);
        // Each match is taken out of the map, so whatever is left after the loop was listed by the
        // descriptor but is not in the table.
        got.erase(it);
    }
    // The other direction of the comparison: a parameter newly added to the catalogue fails here
    // until the table has it too.
    for (const auto& extra : got)
        ADD_FAILURE() << "parameter not in the table: " << extra.first;

    const CNvVector<SNvAppFxParamDefault>& defaults = desc->Defaults();
    // Fatal because the loop indexes the descriptor's values with the table's positions.
    ASSERT_EQ(size_t(defaults.size()), want.fixed.size());
    for (size_t i = 0; i < want.fixed.size(); ++i) {
        // Fixed values have no names to show, so a failure is marked with its position in the
        // list.
        SCOPED_TRACE(testing::Message() << "fixed value " << i);
        EXPECT_EQ(defaults[int(i)].id, want.fixed[i].id);
        EXPECT_TRUE(SameValue(defaults[int(i)].value, want.fixed[i].value));
        // A mismatch here would mean that a preset pushes the same document at every aspect ratio,
        // or tries to vary one that exists in a single form.
        EXPECT_EQ(defaults[int(i)].aspectSpecific, want.fixed[i].aspectVariant);
    }
}

// The effects that other libraries register ("particle", "line stroking") are installed for the
// suite as the streaming context installs them, and taken out again after it.
void InstallGeneratorEffects()
{
    NvRegisterGeneratorEffects();
}

// Setting both factories of a name to null undoes the installation. The registry is shared by the
// whole process, so a name left out here would still be registered for the suites that run later.
void RemoveGeneratorEffects()
{
    NvSetRegisteredVideoEffectFactories("particle", nullptr, nullptr);
    NvSetRegisteredVideoEffectFactories("line stroking", nullptr, nullptr);
}

// Registers the effects once for the whole suite, not per test. This must come before any
// descriptor is created, because the table tests expect creation to succeed without a single
// message.
class AppFxCatalogue : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        NvRegisterBuiltinAudioEffects();
        InstallGeneratorEffects();
    }
    static void TearDownTestSuite() { RemoveGeneratorEffects(); }
};

} // namespace

// Compares three views of the catalogue with the table, row by row: the list of names, the raw
// rows, and the descriptor made from each name. The raw rows show a wrong class or internal name
// even when the descriptor cannot be created.
TEST_F(AppFxCatalogue, VideoNamesClassesAndParametersMatchTheTable)
{
    CNvList<CNvByteArray> names;
    ListVideoAppFxNames(&names);
    const std::vector<SEffect>& table = VideoTable();
    // Both counts are fatal checks, because the loop uses a single index for the table, the names
    // and the rows.
    ASSERT_EQ(size_t(names.size()), table.size());
    ASSERT_EQ(size_t(NvVideoAppFxCatalogueRowCount()), table.size());
    const SNvCatalogueAppFxRow* rows = NvVideoAppFxCatalogueRows();
    int described = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const SEffect& want = table[i];
        SCOPED_TRACE(want.displayName);
        EXPECT_EQ(names[int(i)], CNvByteArray(want.displayName));
        EXPECT_STREQ(rows[i].className, want.className);
        EXPECT_STREQ(rows[i].internalName, want.internalName);
        EXPECT_EQ(rows[i].transition, want.transition);

        // Every internal effect, and every effect it is built from, is in the registry.
        CapturedStderr captured;
        // Creation runs under a capture that starts afresh for each row, so a message is charged
        // to the effect that caused it. Adopt takes over the new descriptor, which is released at
        // the end of the pass.
        auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateVideoAppFxDesc(want.displayName));
        // Ends the whole test at the first effect that cannot be made, with its display name in
        // the trace.
        ASSERT_NE(desc.Get(), nullptr);
        // A descriptor can be created although something was logged on the way, so silence is
        // checked separately from success.
        EXPECT_EQ(captured.Take(), QByteArray()) << "no declaration refused";
        ExpectDescriptor(desc.Get(), want, true);
        ++described;
    }
    // Keeps the test from passing on nothing: with an empty catalogue and an empty table the
    // counts would agree and the loop would never run.
    EXPECT_GT(described, 0);
}

// The same comparison for the audio side, with its own name list, rows and factory. The
// registration in SetUpTestSuite has to have run, since the descriptors rest on the built-in audio
// effects.
TEST_F(AppFxCatalogue, AudioNamesClassesAndParametersMatchTheTable)
{
    CNvList<CNvByteArray> names;
    ListAudioAppFxNames(&names);
    const std::vector<SEffect>& table = AudioTable();
    ASSERT_EQ(size_t(names.size()), table.size());
    ASSERT_EQ(size_t(NvAudioAppFxCatalogueRowCount()), table.size());
    const SNvCatalogueAppFxRow* rows = NvAudioAppFxCatalogueRows();
    for (size_t i = 0; i < table.size(); ++i) {
        const SEffect& want = table[i];
        SCOPED_TRACE(want.displayName);
        EXPECT_EQ(names[int(i)], CNvByteArray(want.displayName));
        EXPECT_STREQ(rows[i].className, want.className);
        EXPECT_STREQ(rows[i].internalName, want.internalName);
        EXPECT_EQ(rows[i].transition, want.transition);

        // Declared inside the loop so that output from one row cannot show up in the check of the
        // next.
        CapturedStderr captured;
        auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateAudioAppFxDesc(want.displayName));
        ASSERT_NE(desc.Get(), nullptr);
        EXPECT_EQ(captured.Take(), QByteArray()) << "no declaration refused";
        // The last argument expects IsVideoFx to be false, which shows that the audio factory does
        // not hand out video descriptors.
        ExpectDescriptor(desc.Get(), want, false);
    }
}

// Display names are matched to the letter and the two catalogues are separate. Each failed lookup
// is followed by a check of the exact log text, and each Take returns only what was written since
// the one before.
TEST_F(AppFxCatalogue, LookupsAreExactAndUnknownNamesAreLogged)
{
    CapturedStderr captured;
    // The catalogue has "Fresh"; only the case of the first letter differs, and that is enough for
    // the lookup to fail.
    EXPECT_EQ(CreateVideoAppFxDesc("fresh"), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray("Unrecognized AppFx: fresh\n"));
    EXPECT_EQ(CreateAudioAppFxDesc("audio volume"), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray("Unrecognized AppFx: audio volume\n"));
    // A null name also gives null but is treated differently from an unknown one: the check after
    // these two calls expects no message at all.
    EXPECT_EQ(CreateVideoAppFxDesc(nullptr), nullptr);
    EXPECT_EQ(CreateAudioAppFxDesc(nullptr), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray());
    // A video name is not an audio name.
    EXPECT_EQ(CreateAudioAppFxDesc("Tint"), nullptr);
    EXPECT_EQ(captured.Take(), QByteArray("Unrecognized AppFx: Tint\n"));

    auto tint = CNvComPtr<CNvAppFxDesc>::Adopt(CreateVideoAppFxDesc("Tint"));
    ASSERT_NE(tint.Get(), nullptr);
    // The first descriptor is still held at this point. Had it been released, the second could
    // have been placed at the same address and the comparison would prove nothing.
    auto another = CNvComPtr<CNvAppFxDesc>::Adopt(CreateVideoAppFxDesc("Tint"));
    EXPECT_NE(tint.Get(), another.Get()) << "a new descriptor per call";
}

// Follows values through an instance: set by name, read back, then written to a recording settings
// object under the internal ids. "Vignette" serves because its float parameters cover a plain
// value, a clamped one and a keyframed one.
TEST_F(AppFxCatalogue, InstanceOfADescribedOnlyEffectStoresAndKeyframesItsValues)
{
    auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateVideoAppFxDesc("Vignette"));
    ASSERT_NE(desc.Get(), nullptr);
    // Declared after the descriptor, so it is destroyed first and the instance never outlives the
    // descriptor that made it. The custom deleter is there because an instance is not simply
    // deleted.
    std::unique_ptr<CNvAppFxInstance, SInstanceCloser> inst(desc->CreateInstance());
    ASSERT_TRUE(inst->SetParamFloat("Degree", 0.4));
    EXPECT_DOUBLE_EQ(inst->GetParamFloat("Degree"), 0.4);
    // The setter reports success for a value out of range. "Max Alpha" runs from 0 to 1, so 3 is
    // stored as 1, and callers cannot tell from the result that it was changed.
    ASSERT_TRUE(inst->SetParamFloat("Max Alpha", 3)); // clamped to the internal range
    EXPECT_DOUBLE_EQ(inst->GetParamFloat("Max Alpha"), 1);
    ASSERT_TRUE(inst->SetKeyFrame("Min Alpha", 0, SNvFxParamVal::Float(0)));
    ASSERT_TRUE(inst->SetKeyFrame("Min Alpha", 100, SNvFxParamVal::Float(1)));
    // Halfway between the keys at 0 and 100, whose values are 0 and 1, linear interpolation gives
    // 0.5.
    EXPECT_DOUBLE_EQ(inst->GetParamFloatAtTime("Min Alpha", 50), 0.5);

    INvEffectDescriptor* engine = desc->EngineDescriptor();
    auto settings = CNvComPtr<CRecordingSettings>::Adopt(new CRecordingSettings(engine));
    // Time 1050 with a start of 1000 is 50 into the effect. Keyframe times count from that start,
    // so the fill below has to arrive at the same 0.5 as the direct read at 50.
    settings->SetTimes(1050, 1000, 2000);
    inst->FillEffectSettings(settings.Get());
    // From here on parameters are found by number: 100 is "Degree", 130 is "Max Alpha" and 120 is
    // "Min Alpha". The clamped 1.0 and the interpolated 0.5 must arrive, not the 3 that was passed
    // in or a single key's value.
    EXPECT_EQ(settings->GetFloatParam(100), 0.4);
    EXPECT_EQ(settings->GetFloatParam(130), 1.0);
    EXPECT_EQ(settings->GetFloatParam(120), 0.5);

    // The catalogue's effect is rendered: made through its internal name, it asks for the resource
    // manager it draws with rather than answering "not available".
    CapturedStderr captured;
    CNvComPtr<INvVideoEffect> effect;
    EXPECT_EQ(NvCreateVideoEffect("mosaic", nullptr, true, effect.ReleaseAndGetAddressOf()), NV_E_NULL_POINTER);
    // A failed creation must leave the output pointer null, so that the caller has nothing to
    // release.
    EXPECT_EQ(effect.Get(), nullptr);
    EXPECT_FALSE(captured.Take().contains("not available"));
}

// The ids run against the order one would expect: left gain is 200 and right gain is 100. This
// test writes one side only, so a swap of the two shows up.
TEST_F(AppFxCatalogue, AudioVolumeLeftGainWritesId200)
{
    auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateAudioAppFxDesc("Audio Volume"));
    ASSERT_NE(desc.Get(), nullptr);
    std::unique_ptr<CNvAppFxInstance, SInstanceCloser> inst(desc->CreateInstance());
    // Zero differs from the default gain of 1, so the recorded value can only come from this call.
    ASSERT_TRUE(inst->SetParamFloat("Left Gain", 0));
    auto settings = CNvComPtr<CRecordingSettings>::Adopt(new CRecordingSettings(desc->EngineDescriptor()));
    inst->FillEffectSettings(settings.Get());
    EXPECT_TRUE(settings->events.contains("set 200 0")) << settings->events.join(" | ").toStdString();
    // The right gain was not touched, so the left value must not appear under its id.
    EXPECT_FALSE(settings->events.contains("set 100 0"));
}

// The preset is an audio effect with no parameters of its own, so what it writes without any call
// to a setter has to come from its fixed values: pitch -5 under id 200 and true under id 400.
TEST_F(AppFxCatalogue, MaleVoicePushesItsTwoFixedValues)
{
    auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateAudioAppFxDesc("Male Voice"));
    if (!desc)
        GTEST_SKIP() << "the time-stretch effect is not in the audio registry yet";
    std::unique_ptr<CNvAppFxInstance, SInstanceCloser> inst(desc->CreateInstance());
    auto settings = CNvComPtr<CRecordingSettings>::Adopt(new CRecordingSettings(desc->EngineDescriptor()));
    inst->FillEffectSettings(settings.Get());
    // Only the first three events are compared, which fixes their order and leaves later events
    // open. The comparison is on text, so the float -5.0 is expected as "-5".
    EXPECT_EQ(settings->events.mid(0, 3), (QStringList{"flag 0", "set 200 -5", "set 400 true"}))
        << settings->events.join(" | ").toStdString();
}

namespace {

// Pushes a fresh instance of a catalogue effect into a recording settings object.
QStringList PushedValues(const char* displayName, int32_t aspectCode)
{
    auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateVideoAppFxDesc(displayName));
    if (!desc)
        return {"no descriptor"};
    std::unique_ptr<CNvAppFxInstance, SInstanceCloser> inst(desc->CreateInstance());
    auto settings = CNvComPtr<CRecordingSettings>::Adopt(new CRecordingSettings(desc->EngineDescriptor()));
    // The code has to be set before the fill, because the document for a preset is chosen while
    // its values are being written.
    settings->SetAspectCode(aspectCode);
    inst->FillEffectSettings(settings.Get());
    QStringList sets;
    // Other events, such as the "flag 0" seen for "Male Voice", are dropped, so callers compare
    // just the values written, in the order of writing.
    for (const QString& e : settings->events)
        if (e.startsWith("set "))
            sets << e;
    return sets;
}

} // namespace

// Checks that each preset writes its fixed values and nothing more, and that the aspect code
// changes the file name only where the table marks the value as varying. "Fresh" at code 2
// therefore keeps plain fx.xml, while "Dip To Black" at the same code gets the 9v16 files.
TEST_F(AppFxCatalogue, PresetsPushTheirFixedDocumentsAndValues)
{
    const QString t = ":/appfx/storyboard/transition/";
    // One push: the display name, the code given to the settings, and the complete list of
    // expected writes in order. The cases show code 2 adding 9v16 to the name, 3 adding 4v3 and 5
    // adding 18v9, while 0 and 8 leave the base name.
    struct SCase
    {
        const char* name;
        int32_t aspectCode;
        QStringList expected;
    } const cases[] = {
        {"Sage", 0, {"set 100 :/appfx/storyboard/filter/sage/fx.xml", "set 300 true"}},
        {"Fresh", 2, {"set 100 :/appfx/storyboard/filter/fresh/fx.xml", "set 300 true"}},
        {"Dip To Black",
         2,
         {"set 100 " + t + "diptoblack/wipemask9v16.xml", "set 200 " + t + "diptoblack/wipeoverlay9v16.xml"}},
        {"Dip To Black",
         0,
         {"set 100 " + t + "diptoblack/wipemask.xml", "set 200 " + t + "diptoblack/wipeoverlay.xml"}},
        {"Dip To Black",
         8,
         {"set 100 " + t + "diptoblack/wipemask.xml", "set 200 " + t + "diptoblack/wipeoverlay.xml"}},
        {"Star", 5, {"set 100 " + t + "star/wipemask18v9.xml"}}, // no overlay
        {"Swap", 3, {"set 100 " + t + "swap/transition3d4v3.xml"}},
    };
    for (const SCase& c : cases) {
        // "Dip To Black" appears three times, so the trace needs the aspect code as well as the
        // name to tell the cases apart.
        SCOPED_TRACE(testing::Message() << c.name << " at aspect code " << c.aspectCode);
        EXPECT_EQ(PushedValues(c.name, c.aspectCode), c.expected);
    }
}

// The spelling "Caption SacleX" must go on working as a second name for "Caption ScaleX", for
// writing and for reading. There is one value behind both names and one internal id, 730. Removing
// the alias as a typo would break projects or callers that still use it.
TEST_F(AppFxCatalogue, StoryboardAcceptsTheOldCaptionScaleSpelling)
{
    auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateVideoAppFxDesc("Storyboard"));
    ASSERT_NE(desc.Get(), nullptr);
    std::unique_ptr<CNvAppFxInstance, SInstanceCloser> inst(desc->CreateInstance());
    ASSERT_TRUE(inst->SetParamFloat("Caption SacleX", 2.5));
    EXPECT_DOUBLE_EQ(inst->GetParamFloat("Caption ScaleX"), 2.5);
    EXPECT_DOUBLE_EQ(inst->GetParamFloat("Caption SacleX"), 2.5);
    // A menu is set by its item key, here the third item of "Fill Mode", and leaves as a number:
    // index 2 under id 200.
    ASSERT_TRUE(inst->SetParamMenu("Fill Mode", "Stretch"));
    auto settings = CNvComPtr<CRecordingSettings>::Adopt(new CRecordingSettings(desc->EngineDescriptor()));
    inst->FillEffectSettings(settings.Get());
    EXPECT_EQ(settings->GetFloatParam(730), 2.5);
    EXPECT_TRUE(settings->events.contains("set 200 2")) << "menu items travel as their index";
}

namespace {

// Installed packages by id: resource path per aspect-ratio bit and the package's kind text.
class CFakeLookupManager : public CNvAssetPackageManager, public INvAppFxPackageLookup
{
public:
    // Builds the path from both arguments, so a test can read off which package and which
    // aspect-ratio flag were asked for: "Cube" with flag 4 gives /packages/Cube/4.xml. Nothing has
    // to exist on disk.
    bool LookupPackageResource(const CNvString& packageId, int32_t aspectRatioFlag, CNvString* resourcePath,
                               CNvString* effectKind) override
    {
        // Stands for a package that is not installed. It returns before the outputs are touched,
        // so a caller must go by the result and not by the strings.
        if (packageId == "Missing")
            return false;
        *resourcePath = QString("/packages/%1/%2.xml").arg(packageId).arg(aspectRatioFlag);
        *effectKind = packageId == "Flat" ? "Storyboard" : "storyboard 3d";
        return true;
    }
};

} // namespace

// Covers two special cases: a transition that fixes a menu value, and the one effect that reports
// a file of its own through the auxiliary file calls.
TEST_F(AppFxCatalogue, PageCurlAndSetAlphaDescriptorOperations)
{
    // "Page Curl" has eleven parameters of its own, yet a fresh instance writes the fixed menu
    // index 1 alone. Parameters nobody has set are thus not written, and the internal effect keeps
    // its own defaults for them.
    EXPECT_EQ(PushedValues("Page Curl", 0), QStringList{"set 100 1"});

    auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateVideoAppFxDesc("Set Alpha"));
    ASSERT_NE(desc.Get(), nullptr);
    std::unique_ptr<CNvAppFxInstance, SInstanceCloser> inst(desc->CreateInstance());
    ASSERT_EQ(desc->GetAuxiliaryFileCount(), 1);
    // The count is 1 even before a file has been chosen, so callers have to expect an empty path
    // for a valid index.
    EXPECT_EQ(desc->GetAuxiliaryFilePath(inst.get(), 0), CNvString());
    ASSERT_TRUE(inst->SetParamString("Alpha File", "/media/alpha.mov"));
    EXPECT_EQ(desc->GetAuxiliaryFilePath(inst.get(), 0), CNvString("/media/alpha.mov"));
    // An index past the count answers with an empty path as well, rather than failing.
    EXPECT_EQ(desc->GetAuxiliaryFilePath(inst.get(), 1), CNvString());
}

// A package id set on the instance is looked up during the fill and turned into a description file
// and a 3D flag under other ids. One id here resolves, one is not installed and one is left empty,
// so all three outcomes show in a single push.
TEST_F(AppFxCatalogue, PositionerTurnsPackageIdsIntoDescriptionFiles)
{
    auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateVideoAppFxDesc("Positioner"));
    ASSERT_NE(desc.Get(), nullptr);
    std::unique_ptr<CNvAppFxInstance, SInstanceCloser> inst(desc->CreateInstance());
    // Nothing has been set yet, so this is the default, index 1, reported by its key and not by
    // its display text "Aspect Fit".
    EXPECT_EQ(inst->GetParamMenu("Fill Mode"), CNvString("AspectFit"));
    // As with the Storyboard's caption scale, a misspelled older name is accepted and reaches the
    // parameter with the correct spelling, whose id 810 is checked after the push.
    ASSERT_TRUE(inst->SetParamBool("Enable MutliSample", true));
    EXPECT_TRUE(inst->GetParamBool("Enable MultiSample"));
    // This id feeds "Post Description File" (2300) and "Is Post Storyboard 3D" (2500), which are
    // the numbers checked after the push.
    ASSERT_TRUE(inst->SetParamString("Post Package Id", "Cube"));
    // Accepted without complaint, because the lookup does not happen until the fill. Its targets
    // would be 2900 and 3100.
    ASSERT_TRUE(inst->SetParamString("Package2 Id", "Missing"));

    // Fills a new recording with the given manager, so the two pushes below do not mix their
    // events. The instance is the same in both and keeps its package ids.
    auto push = [&](CNvAssetPackageManager* manager) {
        // The manager must be in place before the fill, which is when package ids are resolved.
        inst->SetAssetPackageManager(manager);
        auto settings =
            CNvComPtr<CRecordingSettings>::Adopt(new CRecordingSettings(desc->EngineDescriptor()));
        // This is an index, while the lookup receives a bit flag: index 2 becomes 1 << 2 = 4, the
        // number that ends up in the expected path.
        settings->SetAspectCode(2);
        inst->FillEffectSettings(settings.Get());
        return settings;
    };

    // A local object declared after the instance, so it is destroyed before it. The instance must
    // therefore have let go of it by the end of the test.
    CFakeLookupManager manager;
    auto settings = push(&manager);
    // Aspect-ratio index 2 is the bit 4; "storyboard 3d" counts as 3D whatever its case.
    EXPECT_EQ(settings->GetStringParam(2300), CNvString("/packages/Cube/4.xml"));
    // The flag follows from the kind text the lookup returned and not from anything set on the
    // instance.
    EXPECT_TRUE(settings->GetBoolParam(2500));
    // Both targets of "Missing" have to stay unwritten. A path without its 3D flag, or the flag
    // without a path, would describe a package that is not there.
    EXPECT_FALSE(settings->events.filter("set 2900").size()) << "a package not installed sets nothing";
    EXPECT_FALSE(settings->events.filter("set 3100").size());
    EXPECT_FALSE(settings->events.filter("set 1900").size()) << "an empty package id sets nothing";
    EXPECT_TRUE(settings->events.contains("set 810 true"));

    CapturedStderr captured;
    settings = push(nullptr);
    // The instance still holds two package ids, yet the message is expected exactly once per fill.
    EXPECT_EQ(captured.Take(), QByteArray("Asset package manager is null!\n"));
    // Nothing is left over from the first push: without a manager the path found earlier is not
    // reused.
    EXPECT_FALSE(settings->events.filter("set 2300").size());
    // Leaves the instance with no manager at the end, so it is closed without a pointer to the
    // local fake.
    inst->SetAssetPackageManager(nullptr);
}

// The project context takes the built-in catalogue at start and keeps one descriptor per name.
class AppFxCatalogueContext : public ProjectTest
{
protected:
    // The context builds its descriptors when it starts, so the generator effects have to be
    // registered before the first test asks for it.
    static void SetUpTestSuite() { InstallGeneratorEffects(); }
    static void TearDownTestSuite() { RemoveGeneratorEffects(); }
};

// The other tests call the factories directly; this one goes through the project context and
// checks that each name in both tables can be had from there, with no creation failure logged at
// start.
TEST_F(AppFxCatalogueContext, TheProjectContextCreatesEveryDescribedCatalogueEffectAtStart)
{
    // If the suite above ran in the same process, this is a repeated registration, so the call has
    // to tolerate being made more than once.
    NvRegisterBuiltinAudioEffects();
    // Has to come before the first use of the context, which takes over the catalogue as it
    // starts.
    NvRegisterBuiltinAppFxCatalogue();
    CapturedStderr captured;
    // The capture is opened just before this line so that messages from the start of the context
    // are caught as well. The check is fatal because the loops below use the context directly.
    ASSERT_NE(Context(), nullptr);
    for (const SEffect& effect : VideoTable()) {
        SCOPED_TRACE(effect.displayName);
        // A plain pointer, because the descriptor stays with the context; unlike the factory
        // results above, it is not adopted here.
        CNvAppFxDesc* desc = Context()->GetVideoAppFxDesc(effect.displayName);
        ASSERT_NE(desc, nullptr);
        // The display name is enough for the video side, where no row has a different reported
        // name.
        EXPECT_EQ(desc->GetName(), CNvString(effect.displayName));
    }
    // The audio side is checked by creating instances, which proves that the descriptor exists and
    // can also be used. No name is compared here.
    for (const SEffect& effect : AudioTable()) {
        SCOPED_TRACE(effect.displayName);
        auto inst =
            CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateAudioAppFxInstance(effect.displayName));
        ASSERT_NE(inst.Get(), nullptr);
        // An instance created through the context is closed explicitly before the smart pointer
        // lets go of it.
        inst->Close(nullptr);
    }
    // Taken once at the end, so the text covers the start of the context and all lookups. The
    // checks search for the two failure messages and let other output pass.
    const QByteArray log = captured.Take();
    EXPECT_FALSE(log.contains("Failed to create video AppFx descriptor of")) << log.constData();
    EXPECT_FALSE(log.contains("Failed to create audio AppFx descriptor of")) << log.constData();
    CNvComPtr<CNvAppFxInstance> fresh =
        CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateVideoAppFxInstance("Fresh"));
    ASSERT_NE(fresh.Get(), nullptr);
    // Repeats the create and close cycle for a video preset, since the video loop above looked
    // only at descriptors.
    fresh->Close(nullptr);
}
