/*
 * Turns a storyboard element name into a filter object that drives one of the engine's internal
 * effects. The table kMembers ties each name to its effect, to a function that copies the
 * element's parameters into the effect's settings, to a form that picks the variations, and to a
 * factory; NvCreateStoryboardFilter looks the row up and calls that factory. Almost all the
 * classes share CNvStoryboardStandardFilter, whose IsIdentity and Render read the row, fetch the
 * effect, fill settings obtained for that call and hand both to the effect. The mapping functions
 * write through SWriter, which fixes how numbers, texts, file paths and times are converted. Two
 * rows, "wrapping" and "hueColorCorrection", build classes of their own and bypass this anatomy.
 */
#include "engine/storyboard/nv_storyboard_filters.h"

#include "engine/effects/nv_alpha_glow.h"
#include "engine/effects/nv_basic_cc.h"
#include "engine/effects/nv_camera_distortion.h"
#include "engine/effects/nv_chromatic_aberration.h"
#include "engine/effects/nv_color_remap.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_dir_blur.h"
#include "engine/effects/nv_distortion.h"
#include "engine/effects/nv_edge.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_emptiness.h"
#include "engine/effects/nv_fill_color.h"
#include "engine/effects/nv_float_array.h"
#include "engine/effects/nv_gaussian_blur.h"
#include "engine/effects/nv_glitter.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_grid.h"
#include "engine/effects/nv_line.h"
#include "engine/effects/nv_line_color.h"
#include "engine/effects/nv_liquefaction.h"
#include "engine/effects/nv_lut.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/effects/nv_midtones.h"
#include "engine/effects/nv_mosaic.h"
#include "engine/effects/nv_multi_shots.h"
#include "engine/effects/nv_noise.h"
#include "engine/effects/nv_noise_wave.h"
#include "engine/effects/nv_optical_compensation.h"
#include "engine/effects/nv_outer_glow.h"
#include "engine/effects/nv_page_curl.h"
#include "engine/effects/nv_particle_blur.h"
#include "engine/effects/nv_point_net.h"
#include "engine/effects/nv_segmentation_edge.h"
#include "engine/effects/nv_shape.h"
#include "engine/effects/nv_shape_mask.h"
#include "engine/effects/nv_sharpen.h"
#include "engine/effects/nv_signal_generator.h"
#include "engine/effects/nv_spiral_blur.h"
#include "engine/effects/nv_static_frame.h"
#include "engine/effects/nv_texture_style.h"
#include "engine/effects/nv_video_echo.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_vignette.h"
#include "engine/effects/nv_vortex.h"
#include "engine/effects/nv_water_ripple.h"
#include "engine/effects/nv_zoom_blur.h"
#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_hue_color_correction.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "engine/storyboard/nv_storyboard_render_math.h"
#include "engine/storyboard/nv_storyboard_wrapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Cuts the fraction towards zero and clamps to the int32 range, because converting an out-of-range
// double to an int is undefined in C++. So 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647;
// the infinities clamp to the limits as well.
int32_t NvStoryboardSaturatedInt(double value)
{
    // NaN compares false with both limits, so without this test it would fall through to the cast
    // at the end.
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    if (t >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (t <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(t);
}

// Gives the folder itself for an empty name, and otherwise whatever ResolveStoryboardSource makes
// of the name within the folder. Callers must expect an empty result for a name that is set:
// SWriter::path takes that as a refusal and reports it.
CNvString NvStoryboardFilterPath(const CNvString& folder, const CNvString& name)
{
    if (name.isEmpty())
        return folder;
    // Package values are confined as description sources are: they name files of the package only.
    return ResolveStoryboardSource(name, folder);
}

namespace {

// Converts a time in microseconds to an integer, dropping the fraction. Unlike
// NvStoryboardSaturatedInt, it turns an infinity into 0 rather than into a limit, so a time that
// is not finite reads as the start.
int64_t SaturatedMicroseconds(double us)
{
    if (!std::isfinite(us))
        return 0;
    const double t = std::trunc(us);
    // The bound sits a little below 2^63, about 9.223e18, because int64 max has no exact double
    // and would round up to 2^63. Anything from 9.2e18 on therefore jumps straight to the limit
    // and the cast below stays in range.
    if (t >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (t <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return int64_t(t);
}

// Text that is no finite number counts as 0: "nan" and "inf" spellings included, so that the
// effects never receive non-finite points or opacities from a package.
float ToFloatOrZero(const CNvString& text)
{
    // The flag is needed because a failed parse and a genuine "0" both give 0. "0.25" returns
    // 0.25, while "abc" and an empty piece return 0.
    bool ok = false;
    const float v = text.toFloat(&ok);
    return ok && std::isfinite(v) ? v : 0.0f;
}

// Reading one parameter and writing it under an id, in the short forms of the mapping tables.
struct SWriter
{
    // Pointers borrowed for one mapping call; the writer is built on the stack, owns none of them
    // and must not outlive the call. The filter is there for its resource folder and for reporting
    // refused paths.
    CNvStoryboardStandardFilter* filter;
    CNvStoryboardEffectInstanceContext* c;
    // The time is in milliseconds: timesUs and timesMs multiply it by 1000 to get microseconds.
    double t;
    INvEffectSettings* s;

    // Numbers are evaluated at the time t, so an animated value changes from frame to frame. The
    // flags in b, the colours in col and the texts in text are asked for without a time; textAt is
    // the variant that passes it.
    double real(const char* n) const { return c->GetFloatParam(QLatin1String(n), t); }
    void f(const char* n, int32_t id) const { s->SetFloatParam(id, real(n)); }
    // Rounds through float before storing the value as a double, so 0.1 arrives as about
    // 0.100000001. The colour remap mapping relies on this form for its levels and saturation; f
    // keeps full double precision.
    void f32(const char* n, int32_t id) const { s->SetFloatParam(id, double(float(real(n)))); }
    // Counts and intervals are cut, not rounded: a value of 3.99 is written as 3.
    void i(const char* n, int32_t id) const { s->SetIntParam(id, NvStoryboardSaturatedInt(real(n))); }
    void b(const char* n, int32_t id) const { s->SetBoolParam(id, c->GetBoolParam(QLatin1String(n))); }
    CNvString text(const char* n) const { return c->GetStringParam(QLatin1String(n)); }
    CNvString textAt(const char* n) const { return c->GetStringParam(QLatin1String(n), t); }
    void str(const char* n, int32_t id) const { s->SetStringParam(id, text(n)); }
    // For texts that may change over time, such as the "type" of the edge filter. Choosing str
    // instead would ask for the text without a time.
    void strAt(const char* n, int32_t id) const { s->SetStringParam(id, textAt(n)); }
    void col(const char* n, int32_t id) const
    {
        const SNvColor v = c->GetColorParam(QLatin1String(n));
        s->SetColorParam(id, v.r, v.g, v.b, v.a);
    }
    // Joins two separately named numbers into one 2D parameter, both evaluated at the same time.
    void xy(const char* nx, const char* ny, int32_t id) const { s->SetPosition2DParam(id, float(real(nx)), float(real(ny))); }
    void menu(int32_t id, uint32_t index) const { s->SetMenuParam(id, index); }
    CNvString path(const char* n) const
    {
        const CNvString name = text(n);
        const CNvString joined = NvStoryboardFilterPath(filter->ResourceFolder(), name);
        // A name that was given but came back empty has been refused, which is worth a message. An
        // empty name is left out of this, since its result is just the folder. The empty path is
        // still returned, so the caller decides whether to write it.
        if (!name.isEmpty() && joined.isEmpty())
            filter->ReportRefusedPath(name);
        return joined;
    }
    // "folder + name": the folder stands alone for an empty name.
    void folderPath(const char* n, int32_t id) const { s->SetStringParam(id, path(n)); }
    // "folder + name if set": an empty name stays empty.
    void pathIfSet(const char* n, int32_t id) const
    {
        // The name has to be tested before path is called, because path would answer with the bare
        // folder for an empty name.
        s->SetStringParam(id, text(n).isEmpty() ? CNvString() : path(n));
    }
    // Keeps fractions of a millisecond, where timesMs drops them first: at t = 33.5 this sets
    // 33500 microseconds and timesMs sets 33000. The water ripple and noise wave mappings use this
    // one; the other mappings that set a time through the writer use timesMs.
    void timesUs() const { s->SetTimes(SaturatedMicroseconds(t * 1000.0), 0, 0); }
    // The finite test comes first so that NaN and infinities become 0 before the truncation and
    // the multiplication.
    void timesMs() const { s->SetTimes(SaturatedMicroseconds(std::trunc(std::isfinite(t) ? t : 0.0) * 1000.0), 0, 0); }
};

// Gives all mapping functions the one signature that the applyParams column of kMembers holds, so
// a mapping can be put in a row by its address alone.
#define NV_SB_PARAMS(fn)                                                                                         \
    void fn(CNvStoryboardStandardFilter* filter, CNvStoryboardEffectInstanceContext* context, double time,        \
            INvEffectSettings* settings)
// Declares the writer from the parameter names that NV_SB_PARAMS introduces, so it works only
// inside such a function. Both macros are undefined after the last mapping.
#define NV_SB_W const SWriter w{filter, context, time, settings}

// Writes the twelve controls of one tonal range, building each name from the prefix and a fixed
// suffix. Names and ids are paired by position: with the prefix "shadow" and kShadow, k = 0 writes
// "shadowSaturation" to 1300 and k = 7 writes "shadowBlueGain" to 2200. Reordering either list
// alone would send values to the wrong controls.
void ToneGroup(const SWriter& w, const char* prefix, const int32_t ids[12])
{
    static const char* const kNames[12] = {"Saturation", "Contrast",  "BalanceHue",  "BalanceStrength",
                                           "MainGain",   "RedGain",   "GreenGain",   "BlueGain",
                                           "MainOffset", "RedOffset", "GreenOffset", "BlueOffset"};
    for (int k = 0; k < 12; ++k) {
        // The joined name needs a variable of its own, because constData points into its buffer
        // and must stay valid during the call below.
        const QByteArray name = QByteArray(prefix) + kNames[k];
        w.f(name.constData(), ids[k]);
    }
}

// Fills four groups of twelve controls in the same order: the main group at ids 100 to 1200,
// shadows from 1300 to 2600, midtones from 2700 to 3800 and highlights from 3900 to 5000. The
// "processTones" flag is written apart from them.
NV_SB_PARAMS(BasicCCParams)
{
    NV_SB_W;
    static const char* const kMain[12] = {"saturation", "contrast",  "balanceHue",  "balanceStrength",
                                          "mainGain",   "redGain",   "greenGain",   "blueGain",
                                          "mainOffset", "redOffset", "greenOffset", "blueOffset"};
    // The id follows from the position, so the order of kMain matters: "saturation" at k = 0 goes
    // to 100 and "mainGain" at k = 4 goes to 500.
    for (int k = 0; k < 12; ++k)
        w.f(kMain[k], 100 * (k + 1));
    w.b("processTones", NV_BASIC_CC_PARAM_PROCESS_TONES);
    // Spelled out rather than computed because the ids are not evenly spaced: they jump from 1900
    // to 2200 between the seventh and the eighth entry. The midtone and highlight ids have no such
    // gap and come from a formula.
    static const int32_t kShadow[12] = {1300, 1400, 1500, 1600, 1700, 1800, 1900, 2200, 2300, 2400, 2500, 2600};
    int32_t midtone[12], highlight[12];
    for (int k = 0; k < 12; ++k) {
        midtone[k] = 2700 + 100 * k;
        highlight[k] = 3900 + 100 * k;
    }
    ToneGroup(w, "shadow", kShadow);
    ToneGroup(w, "midtone", midtone);
    ToneGroup(w, "highlight", highlight);
}

// "fast blur" and "gaussian blur" share this mapping: their ids agree.
static_assert(NV_FAST_BLUR_PARAM_RADIUS == NV_GAUSSIAN_BLUR_PARAM_RADIUS);
NV_SB_PARAMS(BlurRadiusParams)
{
    NV_SB_W;
    w.f("radius", NV_FAST_BLUR_PARAM_RADIUS);
}
NV_SB_PARAMS(DirBlurParams)
{
    NV_SB_W;
    w.f("length", NV_DIR_BLUR_PARAM_LENGTH);
    w.f("angle", NV_DIR_BLUR_PARAM_ANGLE);
    w.b("mipmap", NV_DIR_BLUR_PARAM_MIPMAP);
}
NV_SB_PARAMS(ZoomBlurParams)
{
    NV_SB_W;
    w.f("length", NV_ZOOM_BLUR_PARAM_LENGTH);
    w.f("centerX", NV_ZOOM_BLUR_PARAM_CENTER_X);
    w.f("centerY", NV_ZOOM_BLUR_PARAM_CENTER_Y);
    w.b("mipmap", NV_ZOOM_BLUR_PARAM_MIPMAP);
}
NV_SB_PARAMS(SpiralBlurParams)
{
    NV_SB_W;
    w.f("centerX", NV_SPIRAL_BLUR_PARAM_CENTER_X);
    w.f("centerY", NV_SPIRAL_BLUR_PARAM_CENTER_Y);
    w.f("radius", NV_SPIRAL_BLUR_PARAM_RADIUS);
    w.f("angle", NV_SPIRAL_BLUR_PARAM_ANGLE);
    w.f("rotation angle", NV_SPIRAL_BLUR_PARAM_ROTATION);
    w.b("full screen", NV_SPIRAL_BLUR_PARAM_FULL_SCREEN);
    w.b("mipmap", NV_SPIRAL_BLUR_PARAM_MIPMAP);
}
// The four curves are passed on as text, read without a time, while the levels and the saturation
// are numbers evaluated at the current time.
NV_SB_PARAMS(ColorRemapParams)
{
    NV_SB_W;
    w.str("curveRGB", NV_COLOR_REMAP_PARAM_CURVE_RGB);
    w.str("curveRed", NV_COLOR_REMAP_PARAM_CURVE_RED);
    w.str("curveGreen", NV_COLOR_REMAP_PARAM_CURVE_GREEN);
    w.str("curveBlue", NV_COLOR_REMAP_PARAM_CURVE_BLUE);
    static const char* const kLevels[16] = {
        "minInputRGB",   "maxInputRGB",   "minOutputRGB",   "maxOutputRGB",   "minInputRed",  "maxInputRed",
        "minOutputRed",  "maxOutputRed",  "minInputGreen",  "maxInputGreen",  "minOutputGreen",
        "maxOutputGreen", "minInputBlue", "maxInputBlue",   "minOutputBlue",  "maxOutputBlue"};
    // The order of kLevels fixes the ids, in steps of 100 from 500: "minInputRGB" goes to 500,
    // "minInputRed" at k = 4 to 900 and "maxOutputBlue" at k = 15 to 2000.
    for (int k = 0; k < 16; ++k)
        w.f32(kLevels[k], 500 + 100 * k);
    w.f32("saturation", NV_COLOR_REMAP_PARAM_SATURATION);
}
NV_SB_PARAMS(DistortionParams)
{
    NV_SB_W;
    w.str("curve", NV_DISTORTION_PARAM_CURVE);
    w.b("isVertical", NV_DISTORTION_PARAM_IS_VERTICAL);
    w.f("intensity", NV_DISTORTION_PARAM_INTENSITY);
    w.str("warpMode", NV_DISTORTION_PARAM_WARP_MODE);
}
NV_SB_PARAMS(EdgeParams)
{
    NV_SB_W;
    // The type is read at the current time, so it can switch during the element, whereas the
    // colour and the three flags below are read without a time.
    w.strAt("type", NV_EDGE_PARAM_TYPE);
    w.f("strength", NV_EDGE_PARAM_STRENGTH);
    w.f("threshold", NV_EDGE_PARAM_THRESHOLD);
    w.f("width", NV_EDGE_PARAM_WIDTH);
    w.col("color", NV_EDGE_PARAM_COLOR);
    w.b("keepRGB", NV_EDGE_PARAM_KEEP_RGB);
    w.b("smoothEdge", NV_EDGE_PARAM_SMOOTH_EDGE);
    w.f("sharpIntensity", NV_EDGE_PARAM_SHARP_INTENSITY);
    w.b("edgeShining", NV_EDGE_PARAM_SHINING);
}
// "edge glow" has no effect of its own in the engine; it reads the ids of "outer glow".
NV_SB_PARAMS(GlowParams)
{
    NV_SB_W;
    w.f("blurRadius", NV_OUTER_GLOW_PARAM_BLUR_RADIUS);
    w.f("intensity", NV_OUTER_GLOW_PARAM_INTENSITY);
}
NV_SB_PARAMS(AlphaGlowParams)
{
    NV_SB_W;
    w.f("blurRadius", NV_ALPHA_GLOW_PARAM_BLUR_RADIUS);
    w.f("intensity", NV_ALPHA_GLOW_PARAM_INTENSITY);
    w.f("inflation", NV_ALPHA_GLOW_PARAM_INFLATION);
    w.col("color", NV_ALPHA_GLOW_PARAM_COLOR);
    w.f("threshold", NV_ALPHA_GLOW_PARAM_THRESHOLD);
}
NV_SB_PARAMS(LiquefactionParams)
{
    NV_SB_W;
    w.f("radius", NV_LIQUEFACTION_PARAM_RADIUS);
    w.f("pointX", NV_LIQUEFACTION_PARAM_POINT_X);
    w.f("pointY", NV_LIQUEFACTION_PARAM_POINT_Y);
    w.strAt("type", NV_LIQUEFACTION_PARAM_TYPE);
}
// "vortex" and "particle blur" share this mapping: their ids agree.
static_assert(NV_VORTEX_PARAM_RADIUS == NV_PARTICLE_BLUR_PARAM_RADIUS &&
              NV_VORTEX_PARAM_ANGLE == NV_PARTICLE_BLUR_PARAM_ANGLE);
NV_SB_PARAMS(RadiusAngleParams)
{
    NV_SB_W;
    w.f("radius", NV_VORTEX_PARAM_RADIUS);
    w.f("angle", NV_VORTEX_PARAM_ANGLE);
}
NV_SB_PARAMS(MidtonesParams)
{
    NV_SB_W;
    w.f("colorTolerance", NV_MIDTONES_PARAM_TOLERANCE);
    w.f("grayMin", NV_MIDTONES_PARAM_GRAY_MIN);
    w.f("grayMax", NV_MIDTONES_PARAM_GRAY_MAX);
    w.b("inverse", NV_MIDTONES_PARAM_INVERSE);
}
NV_SB_PARAMS(HdrParams)
{
    NV_SB_W;
    w.f("luminance", NV_HDR_PARAM_LUMINANCE);
    w.strAt("type", NV_HDR_PARAM_TRANSFER);
}

// Used for the fill modes and the postprocess type of the two line filters, so "Gradient" and
// "gradient" mean the same there. The page curl, grid and shape mappings compare exactly instead.
bool EqualsIgnoringCase(const CNvString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

NV_SB_PARAMS(LineRefinerParams)
{
    NV_SB_W;
    w.f("widthGain", NV_LINE_REFINER_PARAM_WIDTH_GAIN);
    w.col("color", NV_LINE_REFINER_PARAM_COLOR);
    w.b("transparentBackground", NV_LINE_REFINER_PARAM_TRANSPARENT_BACKGROUND);
    // Menu parameters take an index, not a text. Anything other than "gradient", an empty or
    // misspelt text included, selects entry 0.
    w.menu(NV_LINE_REFINER_PARAM_FILL_MODE, EqualsIgnoringCase(w.text("fillMode"), "gradient") ? 1 : 0);
    w.str("gradientDesc", NV_LINE_REFINER_PARAM_GRADIENT_DESC);
}
NV_SB_PARAMS(LineColorParams)
{
    NV_SB_W;
    w.menu(NV_LINE_COLOR_PARAM_FILL_MODE, EqualsIgnoringCase(w.text("fillMode"), "gradient") ? 1 : 0);
    w.menu(NV_LINE_COLOR_PARAM_POSTPROCESS_TYPE,
           EqualsIgnoringCase(w.text("postprocessType"), "glow") ? 1 : 0);
    w.col("color", NV_LINE_COLOR_PARAM_COLOR);
    w.str("gradientDesc", NV_LINE_COLOR_PARAM_GRADIENT_DESC);
    w.b("transparentBackground", NV_LINE_COLOR_PARAM_TRANSPARENT_BACKGROUND);
}
NV_SB_PARAMS(PageCurlParams)
{
    NV_SB_W;
    // Only the exact text "turning" selects entry 0. Every other value, an empty one included,
    // selects entry 1, so here the fallback is not the first entry.
    w.menu(NV_PAGE_CURL_PARAM_MODE, w.text("curlMode") == QLatin1String("turning") ? 0 : 1);
    w.f("progress", NV_PAGE_CURL_PARAM_PROGRESS);
    w.f("curlingAngle", NV_PAGE_CURL_PARAM_ANGLE);
    w.f("curlingRadius", NV_PAGE_CURL_PARAM_RADIUS);
    w.b("lightIsVisible", NV_PAGE_CURL_PARAM_SHADOW);
    w.f("lightColorRed", NV_PAGE_CURL_PARAM_LIGHT_RED);
    w.f("lightColorGreen", NV_PAGE_CURL_PARAM_LIGHT_GREEN);
    w.f("lightColorBlue", NV_PAGE_CURL_PARAM_LIGHT_BLUE);
    w.f("lightStrength", NV_PAGE_CURL_PARAM_LIGHT_STRENGTH);
    w.f("lightRotationX", NV_PAGE_CURL_PARAM_LIGHT_ROTATION_X);
    w.f("lightRotationY", NV_PAGE_CURL_PARAM_LIGHT_ROTATION_Y);
    w.f("lightRotationZ", NV_PAGE_CURL_PARAM_LIGHT_ROTATION_Z);
}
NV_SB_PARAMS(LutParams)
{
    NV_SB_W;
    // An empty file name still writes the package folder as the path, unlike the pathIfSet
    // mappings, which write an empty string in that case.
    w.folderPath("dataFileName", NV_LUT_PARAM_PATH);
    w.f("intensity", NV_LUT_PARAM_INTENSITY);
}
NV_SB_PARAMS(SharpenParams)
{
    NV_SB_W;
    w.f("radius", NV_SHARPEN_PARAM_RADIUS);
    w.f("amount", NV_SHARPEN_PARAM_AMOUNT);
}
NV_SB_PARAMS(GridParams)
{
    NV_SB_W;
    w.f("amplitude", NV_GRID_PARAM_AMPLITUDE);
    const CNvString mode = w.text("mode");
    // "point" gives 2, "line" gives 1 and any other text gives 0; the comparison is
    // case-sensitive, so "Line" gives 0 too.
    w.menu(NV_GRID_PARAM_MODE, mode == QLatin1String("point") ? 2 : mode == QLatin1String("line") ? 1 : 0);
}
NV_SB_PARAMS(WaterRippleParams)
{
    NV_SB_W;
    // No pattern named: the effect draws its own ripple (the folder alone is no picture to load).
    const CNvString p = w.text("patternPath").isEmpty() ? CNvString() : w.path("patternPath");
    // Also covers a refused name: path has reported it and returned an empty string. In both cases
    // the parameter is not written at all, so the settings keep the value they were created with.
    if (!p.isEmpty())
        settings->SetStringParam(NV_WATER_RIPPLE_PARAM_PATTERN_PATH, p);
    // This effect gets its time with the fraction of a millisecond kept; a time of 16.25 arrives
    // as 16250 microseconds.
    w.timesUs();
}
NV_SB_PARAMS(NoiseWaveParams)
{
    NV_SB_W;
    const double a = w.real("waveLength"), b = w.real("waveAmplify"), c = w.real("noiseMagnitude"),
                 d = w.real("waveFrequency");
    settings->SetFloatParam(NV_NOISE_WAVE_PARAM_WAVE_LENGTH, a);
    settings->SetFloatParam(NV_NOISE_WAVE_PARAM_WAVE_AMPLIFY, b);
    settings->SetFloatParam(NV_NOISE_WAVE_PARAM_NOISE_MAGNITUDE, c);
    settings->SetFloatParam(NV_NOISE_WAVE_PARAM_WAVE_FREQUENCY, d);
    w.timesUs();
}
// An empty "cgeFile" writes the folder itself, and the time is cut to whole milliseconds: 40.7 is
// set as 40000 microseconds.
NV_SB_PARAMS(BrokenParams) { NV_SB_W; w.folderPath("cgeFile", 100); w.timesMs(); }
NV_SB_PARAMS(LineParams)
{
    NV_SB_W;
    w.str("style", NV_LINE_PARAM_STYLE);
    w.f("angle", NV_LINE_PARAM_ANGLE);
    w.f("progress", NV_LINE_PARAM_PROGRESS);
    w.f("sheerAngle", NV_LINE_PARAM_SKEW);
}
NV_SB_PARAMS(MultiShotsParams)
{
    NV_SB_W;
    // Shot counts may be animated as real numbers but reach the effect as integers cut towards
    // zero, so a value moving from 2 to 3 stays at 2 until it reaches 3.
    w.i("horizontalShotCount", NV_MULTI_SHOTS_PARAM_HORIZONTAL);
    w.i("verticalShotCount", NV_MULTI_SHOTS_PARAM_VERTICAL);
}
NV_SB_PARAMS(VignetteParams)
{
    NV_SB_W;
    w.f("degree", NV_VIGNETTE_PARAM_DEGREE);
    w.col("color", NV_VIGNETTE_PARAM_COLOR);
    w.f("minAlpha", NV_VIGNETTE_PARAM_MIN_ALPHA);
    w.f("maxAlpha", NV_VIGNETTE_PARAM_MAX_ALPHA);
}
NV_SB_PARAMS(CameraDistortionParams)
{
    NV_SB_W;
    w.f("intensity", NV_CAMERA_DISTORTION_PARAM_INTENSITY);
    w.f("centerX", NV_CAMERA_DISTORTION_PARAM_CENTER_X);
    w.f("centerY", NV_CAMERA_DISTORTION_PARAM_CENTER_Y);
    w.f("k1X", NV_CAMERA_DISTORTION_PARAM_K1_X);
    w.f("k2X", NV_CAMERA_DISTORTION_PARAM_K2_X);
    w.f("k3X", NV_CAMERA_DISTORTION_PARAM_K3_X);
    w.f("k1Y", NV_CAMERA_DISTORTION_PARAM_K1_Y);
    w.f("k2Y", NV_CAMERA_DISTORTION_PARAM_K2_Y);
    w.f("k3Y", NV_CAMERA_DISTORTION_PARAM_K3_Y);
    w.str("wrapMode", NV_CAMERA_DISTORTION_PARAM_WRAP_MODE);
}
NV_SB_PARAMS(OpticalCompensationParams)
{
    NV_SB_W;
    w.f("fov", NV_OPTICAL_COMPENSATION_PARAM_FOV);
    w.b("invert", NV_OPTICAL_COMPENSATION_PARAM_INVERT);
    w.str("fovAxis", NV_OPTICAL_COMPENSATION_PARAM_FOV_AXIS);
    w.str("wrapMode", NV_OPTICAL_COMPENSATION_PARAM_WRAP_MODE);
    w.b("enableAxisX", NV_OPTICAL_COMPENSATION_PARAM_ENABLE_X);
    w.b("enableAxisY", NV_OPTICAL_COMPENSATION_PARAM_ENABLE_Y);
    w.f("centerX", NV_OPTICAL_COMPENSATION_PARAM_CENTER_X);
    w.f("centerY", NV_OPTICAL_COMPENSATION_PARAM_CENTER_Y);
    w.strAt("compensationMode", NV_OPTICAL_COMPENSATION_PARAM_MODE);
}
NV_SB_PARAMS(SignalGeneratorParams)
{
    NV_SB_W;
    w.f("startTime", NV_SIGNAL_GENERATOR_PARAM_START_TIME);
    w.f("period", NV_SIGNAL_GENERATOR_PARAM_PERIOD);
    w.f("amplitude", NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE);
    w.f("amplitudeThresh", NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE_THRESH);
    w.b("repeat", NV_SIGNAL_GENERATOR_PARAM_REPEAT);
    w.f("angle", NV_SIGNAL_GENERATOR_PARAM_ANGLE);
    w.timesMs();
}
NV_SB_PARAMS(TextureStyleParams)
{
    NV_SB_W;
    w.f("intensity", NV_TEXTURE_STYLE_PARAM_INTENSITY);
    w.pathIfSet("texFilePath", NV_TEXTURE_STYLE_PARAM_TEX_FILE_PATH);
    w.f("texScale", NV_TEXTURE_STYLE_PARAM_TEX_SCALE);
}
NV_SB_PARAMS(TextureWarpParams)
{
    NV_SB_W;
    w.pathIfSet("texFilePath", NV_TEXTURE_WARP_PARAM_TEX_FILE_PATH);
    // The horizontal and the vertical shift are separate storyboard parameters but a single 2D
    // parameter of the effect.
    w.xy("shiftXByLuma", "shiftYByLuma", NV_TEXTURE_WARP_PARAM_SHIFT_BY_LUMA);
    w.timesMs();
}
NV_SB_PARAMS(EmptinessParams)
{
    NV_SB_W;
    w.f("length", NV_EMPTINESS_PARAM_LENGTH);
}
NV_SB_PARAMS(NoiseParams)
{
    NV_SB_W;
    w.f("intensity", NV_NOISE_PARAM_INTENSITY);
    w.f("density", NV_NOISE_PARAM_DENSITY);
    w.b("grayscale", NV_NOISE_PARAM_GRAYSCALE);
    w.pathIfSet("texFilePath", NV_NOISE_PARAM_TEX_FILE_PATH);
    w.f("texIntensity", NV_NOISE_PARAM_TEX_INTENSITY);
    w.f("texScale", NV_NOISE_PARAM_TEX_SCALE);
    w.f("rGain", NV_NOISE_PARAM_R_GAIN);
    w.f("gGain", NV_NOISE_PARAM_G_GAIN);
    w.f("bGain", NV_NOISE_PARAM_B_GAIN);
    w.f("blurRadius", NV_NOISE_PARAM_BLUR_RADIUS);
    w.f("noiseSize", NV_NOISE_PARAM_NOISE_SIZE);
    w.timesMs();
}
NV_SB_PARAMS(StaticFrameParams)
{
    NV_SB_W;
    // The start and the interval are written as integers, so fractions are dropped and values
    // beyond the int32 range are clamped.
    w.i("startTime", NV_STATIC_FRAME_PARAM_START_TIME);
    w.i("interval", NV_STATIC_FRAME_PARAM_INTERVAL);
    w.timesMs();
}
NV_SB_PARAMS(FillColorParams)
{
    NV_SB_W;
    w.col("color", NV_FILL_COLOR_PARAM_COLOR);
    w.b("fillLuma", NV_FILL_COLOR_PARAM_FILL_LUMA);
}
NV_SB_PARAMS(ColorOffsetParams)
{
    NV_SB_W;
    w.col("color", NV_COLOR_OFFSET_PARAM_COLOR);
}
NV_SB_PARAMS(GlitterParams)
{
    NV_SB_W;
    w.folderPath("sourceFile", NV_GLITTER_PARAM_SOURCE_PATH);
    w.f("quantity", NV_GLITTER_PARAM_QUANTITY);
    w.f("glitterSize", NV_GLITTER_PARAM_GLITTER_SIZE);
}
// Builds a single polygon region from the "region" text and hands it to the "shape mask" effect as
// an object; the remaining parameters are written directly. The region is built again on each
// call, since its text is read at the current time.
NV_SB_PARAMS(MaskGeneratorParams)
{
    NV_SB_W;
    SNvMaskRegion region;
    region.shapeType = NV_MASK_REGION_POLYGON;
    // Keeping the empty parts holds each later number at its index: "0.1,,0.3" gives 0.1, 0, 0.3
    // rather than moving 0.3 forward. A part that is no number also counts as 0, and an empty text
    // yields a single 0.
    for (const CNvString& part : w.textAt("region").split(QLatin1Char(','), Qt::KeepEmptyParts))
        region.vertices.append(ToFloatOrZero(part));
    auto* regions = new CNvMaskGeneratorRegionInfo;
    regions->AddRegion(region);
    settings->SetObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, regions);
    // Gives up the reference held since the object was created. It has to come after
    // SetObjectParam, which is still handed the pointer, and the object must not be touched
    // through this variable afterwards.
    regions->Release();
    w.f("featherWidth", NV_SHAPE_MASK_PARAM_FEATHER_WIDTH);
    w.b("keepRGB", NV_SHAPE_MASK_PARAM_KEEP_RGB);
    w.b("inverseRegion", NV_SHAPE_MASK_PARAM_INVERSE_REGION);
    w.str("coordinateSystem", NV_SHAPE_MASK_PARAM_COORDINATE_SYSTEM);
    w.b("featherCompensation", NV_SHAPE_MASK_PARAM_FEATHER_COMPENSATION);
}
NV_SB_PARAMS(ChromaticAberrationParams)
{
    NV_SB_W;
    w.xy("RshiftX", "RshiftY", NV_CHROMATIC_ABERRATION_PARAM_R_SHIFT);
    w.xy("GshiftX", "GshiftY", NV_CHROMATIC_ABERRATION_PARAM_G_SHIFT);
    w.xy("BshiftX", "BshiftY", NV_CHROMATIC_ABERRATION_PARAM_B_SHIFT);
    w.str("blendingmode", NV_CHROMATIC_ABERRATION_PARAM_BLENDING_MODE);
    w.str("variationMode", NV_CHROMATIC_ABERRATION_PARAM_VARIATION_MODE);
    w.str("wrapMode", NV_CHROMATIC_ABERRATION_PARAM_WRAP_MODE);
    w.f("blurRadius", NV_CHROMATIC_ABERRATION_PARAM_BLUR_RADIUS);
    w.b("grayscale", NV_CHROMATIC_ABERRATION_PARAM_GRAYSCALE);
}
// Reads two numbers and two lists separated by '|', and passes the lists on as array objects. Each
// array is filled first, then given to the settings and only then released.
NV_SB_PARAMS(VideoEchoParams)
{
    NV_SB_W;
    const double count = w.real("frameCount"), interval = w.real("frameInterval");
    settings->SetIntParam(NV_VIDEO_ECHO_PARAM_COUNT, NvStoryboardSaturatedInt(count));
    settings->SetIntParam(NV_VIDEO_ECHO_PARAM_INTERVAL, NvStoryboardSaturatedInt(interval));
    auto* opacities = new CNvFloatArray;
    // Each part yields one entry, so an empty or unreadable opacity becomes 0 and keeps its place:
    // "1|0.5||0.2" gives 1, 0.5, 0, 0.2. An empty text gives one entry of 0.
    for (const CNvString& part : w.textAt("opacityArray").split(QLatin1Char('|'), Qt::KeepEmptyParts))
        opacities->Append(ToFloatOrZero(part));
    settings->SetObjectParam(NV_VIDEO_ECHO_PARAM_OPACITY_ARRAY, opacities);
    opacities->Release();
    auto* colours = new CNvColorArray;
    for (const CNvString& part : w.textAt("colorArray").split(QLatin1Char('|'), Qt::KeepEmptyParts)) {
        const QStringList pieces = part.split(QLatin1Char(','), Qt::KeepEmptyParts);
        // A colour needs exactly four numbers, and any other part is left out rather than
        // replaced. "1,0,0,1|1,0|0,0,1,1" therefore yields two colours, with the last one at index
        // 1, and an empty text yields an empty array. Within a colour of four pieces, an
        // unreadable piece counts as 0.
        if (pieces.size() != 4)
            continue;
        colours->Append(SNvColor{ToFloatOrZero(pieces[0]), ToFloatOrZero(pieces[1]), ToFloatOrZero(pieces[2]),
                                 ToFloatOrZero(pieces[3])});
    }
    settings->SetObjectParam(NV_VIDEO_ECHO_PARAM_COLOR_ARRAY, colours);
    colours->Release();
}
NV_SB_PARAMS(MosaicParams)
{
    NV_SB_W;
    w.f("unitSize", NV_MOSAIC_PARAM_UNIT_SIZE);
    w.b("alignCenter", NV_MOSAIC_PARAM_ALIGN_CENTER);
}
NV_SB_PARAMS(FlyingDotParams) { NV_SB_W; w.f("progress", 100); w.f("dotAlpha", 200); }
NV_SB_PARAMS(PointNetParams)
{
    NV_SB_W;
    w.pathIfSet("texFilePath", NV_POINT_NET_PARAM_TEX_FILE_PATH);
    w.f("texScale", NV_POINT_NET_PARAM_TEX_SCALE);
    w.f("intensity", NV_POINT_NET_PARAM_INTENSITY);
    w.timesMs();
}
NV_SB_PARAMS(SegmentationEdgeParams)
{
    NV_SB_W;
    w.f("width", NV_SEGMENTATION_EDGE_PARAM_WIDTH);
    w.col("color", NV_SEGMENTATION_EDGE_PARAM_COLOR);
}
// Copies no storyboard parameters and sets only the time. What is particular to a plugin element
// comes with the user object of the instance context, which IsIdentity and Render fetch for this
// form and pass to the effect.
NV_SB_PARAMS(PluginParams)
{
    (void)filter;
    (void)context;
    // Keeps fractions of a millisecond like timesUs, but passes the lowest int64 as the third
    // argument where the writer's two time functions pass 0, so those cannot stand in for this
    // call.
    settings->SetTimes(SaturatedMicroseconds(time * 1000.0), 0, std::numeric_limits<int64_t>::min());
}

#undef NV_SB_W
#undef NV_SB_PARAMS

// Wraps construction in a plain function, since a constructor's address cannot be stored in the
// table. Each instance has the signature of the make column. The new object passes to the caller.
template <typename T>
CNvStoryboardBaseFilter* Make(const SNvStoryboardFilterMember* member, const CNvStoryboardEffectType* type,
                              INvVideoEffectResourceManager* host)
{
    return new T(member, type, host);
}

// Matches the signature of the make column but ignores the row: the class takes only the type and
// the host and does not read its behaviour from the table.
CNvStoryboardBaseFilter* MakeWrapping(const SNvStoryboardFilterMember*, const CNvStoryboardEffectType* type,
                                      INvVideoEffectResourceManager* host)
{
    return new CNvStoryboardWrapping(type, host);
}

// Ignores its row for the same reason as MakeWrapping.
CNvStoryboardBaseFilter* MakeHueColorCorrection(const SNvStoryboardFilterMember*,
                                                const CNvStoryboardEffectType* type,
                                                INvVideoEffectResourceManager* host)
{
    return new CNvStoryboardHueColorCorrection(type, host);
}

} // namespace

// One class per member over the standard anatomy; the row says what differs.
#define NV_SB_MEMBER_CLASS(Name)                                                                                 \
    class Name final : public CNvStoryboardStandardFilter                                                        \
    {                                                                                                            \
    public:                                                                                                      \
        using CNvStoryboardStandardFilter::CNvStoryboardStandardFilter;                                          \
    };
// The inherited constructor takes the row, the type and the host, which is just what Make passes.
// A class listed here is only reached through a row of kMembers, so a new filter needs both
// entries.
NV_SB_MEMBER_CLASS(CNvStoryboardBasicCC)
NV_SB_MEMBER_CLASS(CNvStoryboardFastBlur)
NV_SB_MEMBER_CLASS(CNvStoryboardGaussianBlur)
NV_SB_MEMBER_CLASS(CNvStoryboardDirBlur)
NV_SB_MEMBER_CLASS(CNvStoryboardZoomBlur)
NV_SB_MEMBER_CLASS(CNvStoryboardSpiralBlur)
NV_SB_MEMBER_CLASS(CNvStoryboardHorror)
NV_SB_MEMBER_CLASS(CNvStoryboardColorRemap)
NV_SB_MEMBER_CLASS(CNvStoryboardDistortion)
NV_SB_MEMBER_CLASS(CNvStoryboardEdge)
NV_SB_MEMBER_CLASS(CNvStoryboardOuterGlow)
NV_SB_MEMBER_CLASS(CNvStoryboardAlphaGlow)
NV_SB_MEMBER_CLASS(CNvStoryboardLiquefaction)
NV_SB_MEMBER_CLASS(CNvStoryboardPixelGapFill)
NV_SB_MEMBER_CLASS(CNvStoryboardVortex)
NV_SB_MEMBER_CLASS(CNvStoryboardMidTones)
NV_SB_MEMBER_CLASS(CNvStoryboardHDR)
NV_SB_MEMBER_CLASS(CNvStoryboardLineRefiner)
NV_SB_MEMBER_CLASS(CNvStoryboardLineColor)
NV_SB_MEMBER_CLASS(CNvStoryboardPageCurl)
NV_SB_MEMBER_CLASS(CNvStoryboardLut)
NV_SB_MEMBER_CLASS(CNvStoryboardSharpen)
NV_SB_MEMBER_CLASS(CNvStoryboardShape)
NV_SB_MEMBER_CLASS(CNvStoryboardGrid)
NV_SB_MEMBER_CLASS(CNvStoryboardWaterRipple)
NV_SB_MEMBER_CLASS(CNvStoryboardNoiseWave)
NV_SB_MEMBER_CLASS(CNvStoryboardLine)
NV_SB_MEMBER_CLASS(CNvStoryboardMultiShots)
NV_SB_MEMBER_CLASS(CNvStoryboardVignette)
NV_SB_MEMBER_CLASS(CNvStoryboardCameraDistortion)
NV_SB_MEMBER_CLASS(CNvStoryboardOpticalCompensation)
NV_SB_MEMBER_CLASS(CNvStoryboardSignalGenerator)
NV_SB_MEMBER_CLASS(CNvStoryboardTextureStyle)
NV_SB_MEMBER_CLASS(CNvStoryboardTextureWarp)
NV_SB_MEMBER_CLASS(CNvStoryboardEmptiness)
NV_SB_MEMBER_CLASS(CNvStoryboardNoise)
NV_SB_MEMBER_CLASS(CNvStoryboardStaticFrame)
NV_SB_MEMBER_CLASS(CNvStoryboardFillColor)
NV_SB_MEMBER_CLASS(CNvStoryboardColorOffset)
NV_SB_MEMBER_CLASS(CNvStoryboardGlitter)
NV_SB_MEMBER_CLASS(CNvStoryboardMaskGenerator)
NV_SB_MEMBER_CLASS(CNvStoryboardChromaticAberration)
NV_SB_MEMBER_CLASS(CNvStoryboardVideoEcho)
NV_SB_MEMBER_CLASS(CNvStoryboardMosaic)
NV_SB_MEMBER_CLASS(CNvStoryboardPointNet)
NV_SB_MEMBER_CLASS(CNvStoryboardSegmentationEdge)
NV_SB_MEMBER_CLASS(CNvStoryboardParticleBlur)
NV_SB_MEMBER_CLASS(CNvStoryboardPluginFx)
NV_SB_MEMBER_CLASS(CNvStoryboardEdgeGlow)
NV_SB_MEMBER_CLASS(CNvStoryboardBroken)
NV_SB_MEMBER_CLASS(CNvStoryboardFlyingDot)
#undef NV_SB_MEMBER_CLASS

namespace {

// Each row holds the element name, the internal effect name, the form, the parameter mapping and
// the factory. The effect name is null for the two NV_SB_FORM_OWN rows. The mapping is null where
// there is nothing to copy, as for "pixelGapFill", or where it is done elsewhere, as for "shape"
// in FillShapeSettings. Element and effect names need not resemble each other: "maskGenerator"
// runs "shape mask". The table is constant and shared, and filters keep a pointer to their row.
const SNvStoryboardFilterMember kMembers[] = {
    {"wrapping", nullptr, NV_SB_FORM_OWN, nullptr, &MakeWrapping},
    {"basicCC", "basic cc", NV_SB_FORM_STANDARD, &BasicCCParams, &Make<CNvStoryboardBasicCC>},
    {"fastBlur", "fast blur", NV_SB_FORM_STANDARD, &BlurRadiusParams, &Make<CNvStoryboardFastBlur>},
    {"gaussianBlur", "gaussian blur", NV_SB_FORM_NOT_IDENTITY_WHEN_MISSING, &BlurRadiusParams,
     &Make<CNvStoryboardGaussianBlur>},
    {"dirBlur", "dir blur", NV_SB_FORM_STANDARD, &DirBlurParams, &Make<CNvStoryboardDirBlur>},
    {"zoomBlur", "zoom blur", NV_SB_FORM_STANDARD, &ZoomBlurParams, &Make<CNvStoryboardZoomBlur>},
    {"spiralBlur", "spiral blur", NV_SB_FORM_STANDARD, &SpiralBlurParams, &Make<CNvStoryboardSpiralBlur>},
    {"horror", "horror", NV_SB_FORM_WITHOUT_SETTINGS, nullptr, &Make<CNvStoryboardHorror>},
    {"colorRemap", "color remap", NV_SB_FORM_NEVER_IDENTITY, &ColorRemapParams, &Make<CNvStoryboardColorRemap>},
    {"distortion", "distortion", NV_SB_FORM_STANDARD, &DistortionParams, &Make<CNvStoryboardDistortion>},
    {"hueColorCorrection", nullptr, NV_SB_FORM_OWN, nullptr, &MakeHueColorCorrection},
    {"edge", "edge", NV_SB_FORM_STANDARD, &EdgeParams, &Make<CNvStoryboardEdge>},
    {"outerGlow", "outer glow", NV_SB_FORM_STANDARD, &GlowParams, &Make<CNvStoryboardOuterGlow>},
    {"alphaGlow", "alpha glow", NV_SB_FORM_STANDARD, &AlphaGlowParams, &Make<CNvStoryboardAlphaGlow>},
    {"liquefaction", "liquefaction", NV_SB_FORM_STANDARD, &LiquefactionParams, &Make<CNvStoryboardLiquefaction>},
    {"pixelGapFill", "pixel gap fill", NV_SB_FORM_STANDARD, nullptr, &Make<CNvStoryboardPixelGapFill>},
    {"vortex", "vortex", NV_SB_FORM_STANDARD, &RadiusAngleParams, &Make<CNvStoryboardVortex>},
    {"midtones", "midtones", NV_SB_FORM_STANDARD, &MidtonesParams, &Make<CNvStoryboardMidTones>},
    {"hdr", "hdr", NV_SB_FORM_STANDARD, &HdrParams, &Make<CNvStoryboardHDR>},
    {"lineRefiner", "line refiner", NV_SB_FORM_WITH_CONTEXT, &LineRefinerParams, &Make<CNvStoryboardLineRefiner>},
    {"lineColor", "line color", NV_SB_FORM_WITH_CONTEXT, &LineColorParams, &Make<CNvStoryboardLineColor>},
    {"pageCurl", "page curl", NV_SB_FORM_STANDARD, &PageCurlParams, &Make<CNvStoryboardPageCurl>},
    {"lut", "lut", NV_SB_FORM_STANDARD, &LutParams, &Make<CNvStoryboardLut>},
    {"sharpen", "sharpen", NV_SB_FORM_STANDARD, &SharpenParams, &Make<CNvStoryboardSharpen>},
    {"shape", "shape", NV_SB_FORM_SHAPE, nullptr, &Make<CNvStoryboardShape>},
    {"grid", "grid", NV_SB_FORM_STANDARD, &GridParams, &Make<CNvStoryboardGrid>},
    {"waterRipple", "water ripple", NV_SB_FORM_STANDARD, &WaterRippleParams, &Make<CNvStoryboardWaterRipple>},
    {"noiseWave", "noise wave", NV_SB_FORM_STANDARD, &NoiseWaveParams, &Make<CNvStoryboardNoiseWave>},
    {"line", "line", NV_SB_FORM_STANDARD, &LineParams, &Make<CNvStoryboardLine>},
    {"multiShots", "multi shots", NV_SB_FORM_STANDARD, &MultiShotsParams, &Make<CNvStoryboardMultiShots>},
    {"vignette", "vignette", NV_SB_FORM_STANDARD, &VignetteParams, &Make<CNvStoryboardVignette>},
    {"cameraDistortion", "camera distortion", NV_SB_FORM_STANDARD, &CameraDistortionParams,
     &Make<CNvStoryboardCameraDistortion>},
    {"opticalCompensation", "optical compensation", NV_SB_FORM_STANDARD, &OpticalCompensationParams,
     &Make<CNvStoryboardOpticalCompensation>},
    {"signalGenerator", "signal generator", NV_SB_FORM_STANDARD, &SignalGeneratorParams,
     &Make<CNvStoryboardSignalGenerator>},
    {"textureStyle", "texture style", NV_SB_FORM_STANDARD, &TextureStyleParams, &Make<CNvStoryboardTextureStyle>},
    {"textureWarp", "texture warp", NV_SB_FORM_STANDARD, &TextureWarpParams, &Make<CNvStoryboardTextureWarp>},
    {"emptiness", "emptiness", NV_SB_FORM_STANDARD, &EmptinessParams, &Make<CNvStoryboardEmptiness>},
    {"noise", "noise", NV_SB_FORM_STANDARD, &NoiseParams, &Make<CNvStoryboardNoise>},
    {"staticFrame", "static frame", NV_SB_FORM_WITH_CONTEXT, &StaticFrameParams, &Make<CNvStoryboardStaticFrame>},
    {"fillColor", "fill color", NV_SB_FORM_STANDARD, &FillColorParams, &Make<CNvStoryboardFillColor>},
    {"colorOffset", "color offset", NV_SB_FORM_STANDARD, &ColorOffsetParams, &Make<CNvStoryboardColorOffset>},
    {"glitter", "glitter", NV_SB_FORM_STANDARD, &GlitterParams, &Make<CNvStoryboardGlitter>},
    {"maskGenerator", "shape mask", NV_SB_FORM_STANDARD, &MaskGeneratorParams, &Make<CNvStoryboardMaskGenerator>},
    {"chromaticAberration", "chromatic aberration", NV_SB_FORM_STANDARD, &ChromaticAberrationParams,
     &Make<CNvStoryboardChromaticAberration>},
    {"videoEcho", "video echo", NV_SB_FORM_WITH_CONTEXT, &VideoEchoParams, &Make<CNvStoryboardVideoEcho>},
    {"mosaic", "mosaic", NV_SB_FORM_STANDARD, &MosaicParams, &Make<CNvStoryboardMosaic>},
    {"pointNet", "point net", NV_SB_FORM_STANDARD, &PointNetParams, &Make<CNvStoryboardPointNet>},
    {"segmentationEdge", "segmentation edge", NV_SB_FORM_STANDARD, &SegmentationEdgeParams,
     &Make<CNvStoryboardSegmentationEdge>},
    {"particleBlur", "particle blur", NV_SB_FORM_STANDARD, &RadiusAngleParams, &Make<CNvStoryboardParticleBlur>},
    {"plugin:", "plugin video fx", NV_SB_FORM_PLUGIN, &PluginParams, &Make<CNvStoryboardPluginFx>},
    {"edgeGlow", "edge glow", NV_SB_FORM_STANDARD, &GlowParams, &Make<CNvStoryboardEdgeGlow>},
    {"broken", "broken", NV_SB_FORM_STANDARD, &BrokenParams, &Make<CNvStoryboardBroken>},
    {"flyingDot", "flying dot", NV_SB_FORM_STANDARD, &FlyingDotParams, &Make<CNvStoryboardFlyingDot>},
};

// The scene rectangle an image covers, read from the property the filter manager sets on it; false
// when it has none.
bool SceneBounding(INvVideoFrame* image, CNvRectF* rect)
{
    // A variant of the invalid type is how a frame without the property shows itself. The caller's
    // rectangle is then left as it was, so the return value must be checked before using it.
    const CNvVariant value = image->GetProperty(NV_FRAME_PROPERTY_SCENE_BOUNDING);
    if (value.Type() == NV_VARIANT_INVALID)
        return false;
    float r[4] = {0, 0, 0, 0};
    value.ToRectF(r);
    *rect = CNvRectF(r[0], r[1], r[2], r[3]);
    return true;
}

// Computes the rectangle that a frame takes up when shown, from its size, pixel aspect ratio and
// proxy scale. The results of the getters are not checked; the initial values, an empty size and
// ratios of 1 to 1, stand for whatever a getter does not write.
CNvRectF DisplayRect(INvVideoFrame* frame)
{
    SNvImagePosition position{0, 0, 0, 0};
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    frame->GetImagePosition(&position);
    frame->GetPixelAspectRatio(&aspect);
    frame->GetProxyScale(&proxy);
    // The clamp comes before the unsigned cast because a width of -1 would otherwise turn into
    // 4294967295. A negative size becomes 0 instead.
    CNvCenteredRect centred{uint32_t(std::max(0, position.width)), uint32_t(std::max(0, position.height)),
                            position.reserved1, position.reserved2};
    return centred.ToRectF(aspect, proxy);
}

} // namespace

// Finds the row for an element, or null if there is none. All names beginning with "plugin:" share
// the one "plugin:" row, whatever follows the colon, while other names must match in full and in
// case: "fastBlur" is found and "fastblur" is not. The pointer leads into the static table, so it
// stays valid and must not be freed.
const SNvStoryboardFilterMember* NvFindStoryboardFilterMember(const CNvString& element)
{
    const bool plugin = element.startsWith(QLatin1String("plugin:"));
    for (const SNvStoryboardFilterMember& member : kMembers)
        if (plugin ? std::strcmp(member.element, "plugin:") == 0 : element == QLatin1String(member.element))
            return &member;
    return nullptr;
}

// Searches only the table here and returns null for a null type or an unknown name, so the caller
// must check the result. A filter that is returned was made with new and belongs to the caller.
CNvStoryboardBaseFilter* NvCreateStoryboardFilter(const CNvStoryboardEffectType* type,
                                                  INvVideoEffectResourceManager* host)
{
    if (!type)
        return nullptr;
    const SNvStoryboardFilterMember* member = NvFindStoryboardFilterMember(type->Name());
    return member ? member->make(member, type, host) : nullptr;
}

// --- the standard anatomy -----------------------------------------------------------------------

CNvStoryboardStandardFilter::CNvStoryboardStandardFilter(const SNvStoryboardFilterMember* member,
                                                         const CNvStoryboardEffectType* type,
                                                         INvVideoEffectResourceManager* host)
    : CNvStoryboardBaseFilter(type, host), m_member(member)
{
}

// Runs the mapping of the row, if it has one. For rows without a mapping, or with a null context
// or settings, it does nothing and the settings stay as they are.
void CNvStoryboardStandardFilter::ApplyParams(CNvStoryboardEffectInstanceContext* context, double time,
                                              INvEffectSettings* settings)
{
    if (m_member->applyParams && context && settings)
        m_member->applyParams(this, context, time, settings);
}

// The mappings run again for each frame and for the identity test as well, so the set of names
// already seen keeps one bad path from filling the log. Inserting succeeds only the first time,
// which limits the message to once per name for each filter object.
void CNvStoryboardStandardFilter::ReportRefusedPath(const CNvString& name)
{
    if (m_refusedPaths.insert(name).second)
        NvError() << "Refused storyboard filter file outside its package: " << name;
}

// Writes the shape's parameters and, when an image is given, the transform from scene to display
// size. IsIdentity calls it with a null image and Render with its input, so only the settings used
// for drawing carry a transform. If the image lacks a usable scene rectangle, an error is logged
// and the other parameters still apply.
void CNvStoryboardStandardFilter::FillShapeSettings(CNvStoryboardEffectInstanceContext* context, double time,
                                                    INvEffectSettings* settings, INvVideoFrame* image)
{
    if (!context || !settings)
        return;
    const SWriter w{this, context, time, settings};
    const CNvString type = w.text("type");
    // "ellipse" gives 1, "path" gives 2 and any other text gives 0. The comparison is exact, and
    // so is that of the fill mode further down.
    w.menu(NV_SHAPE_PARAM_TYPE, type == QLatin1String("ellipse") ? 1 : type == QLatin1String("path") ? 2 : 0);
    // Pairs names with ids explicitly instead of deriving the ids from the position, so rows can
    // be reordered freely. All twelve values are evaluated at the given time.
    static const struct
    {
        const char* name;
        int32_t id;
    } kReals[12] = {{"anchorX", NV_SHAPE_PARAM_ANCHOR_X},   {"anchorY", NV_SHAPE_PARAM_ANCHOR_Y},
                    {"scaleX", NV_SHAPE_PARAM_SCALE_X},     {"scaleY", NV_SHAPE_PARAM_SCALE_Y},
                    {"rotationZ", NV_SHAPE_PARAM_ROTATION}, {"transX", NV_SHAPE_PARAM_TRANS_X},
                    {"transY", NV_SHAPE_PARAM_TRANS_Y},     {"centerX", NV_SHAPE_PARAM_CENTER_X},
                    {"centerY", NV_SHAPE_PARAM_CENTER_Y},   {"width", NV_SHAPE_PARAM_WIDTH},
                    {"height", NV_SHAPE_PARAM_HEIGHT},      {"borderRadius", NV_SHAPE_PARAM_BORDER_RADIUS}};
    for (const auto& real : kReals)
        w.f(real.name, real.id);
    w.str("pathDesc", NV_SHAPE_PARAM_PATH_DESC);
    w.menu(NV_SHAPE_PARAM_FILL_MODE, w.text("fillMode") == QLatin1String("gradient") ? 1 : 0);
    w.col("color", NV_SHAPE_PARAM_COLOR);
    w.str("gradientDesc", NV_SHAPE_PARAM_GRADIENT_DESC);
    w.b("antialiasing", NV_SHAPE_PARAM_ANTIALIASING);
    // The parameters above are all that the identity test needs; the transform below depends on
    // the frame.
    if (!image)
        return;
    CNvRectF scene;
    if (!SceneBounding(image, &scene)) {
        NvError() << "The shape filter's image has no scene bounding; no transform written";
        return;
    }
    // The scales are the display size divided by the scene size. For a scene rectangle of 1920 by
    // 1080 and a display rectangle of 960 by 540, both sx and sy are 0.5.
    const CNvRectF display = DisplayRect(image);
    const float sceneWidth = scene.right - scene.left;
    // The y axis points up, so the top is the larger value and the height is top minus bottom.
    // Swapping them would give a negative scale and flip the shape.
    const float sceneHeight = scene.top - scene.bottom;
    const float sx = (display.right - display.left) / sceneWidth;
    const float sy = (display.top - display.bottom) / sceneHeight;
    // A scene rectangle without extent maps nothing: a division by its zero size is no transform.
    if (sceneWidth == 0 || sceneHeight == 0 || !std::isfinite(sx) || !std::isfinite(sy)) {
        NvError() << "The shape filter's scene bounding has no extent; no transform written";
        return;
    }
    // Two rows of three: sx and sy lie on the diagonal and the rest is 0. It scales only, so an
    // offset between the centres of the two rectangles is not carried over.
    const float matrix[6] = {sx, 0, 0, 0, sy, 0};
    settings->SetFloatArray(-100, matrix, 6);
}

// Answers whether the element would leave its input unchanged at this time. The form can settle it
// at once; otherwise the effect itself is asked, with the same parameters that Render would write.
// Settings are requested for this question alone and dropped afterwards, so nothing is kept for
// Render.
bool CNvStoryboardStandardFilter::IsIdentity(CNvStoryboardEffectInstanceContext* context,
                                             const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* input)
{
    const ENvStoryboardFilterForm form = m_member->form;
    // These forms, used by "colorRemap" and "horror", are always drawn, so neither the effect nor
    // any settings are fetched for them here.
    if (form == NV_SB_FORM_NEVER_IDENTITY || form == NV_SB_FORM_WITHOUT_SETTINGS)
        return false;
    // When the effect or its settings cannot be had, most forms count as identity, so the element
    // can be skipped. "gaussianBlur" answers false instead; its Render then finds the same thing
    // missing and returns false.
    const bool missingAnswer = form != NV_SB_FORM_NOT_IDENTITY_WHEN_MISSING;
    CNvComPtr<INvVideoEffect> effect;
    GetInternalEffect(m_member->internalName, effect.ReleaseAndGetAddressOf());
    if (!effect)
        return missingAnswer;
    CNvComPtr<INvEffectSettings> settings;
    effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    if (!settings)
        return missingAnswer;
    CNvComPtr<INvEffectContext> userObject;
    // Besides plugins, this concerns the line refiner, line color, static frame and video echo
    // rows. The object comes from the instance context, not from the filter, because one filter
    // serves every element of its type.
    if ((form == NV_SB_FORM_WITH_CONTEXT || form == NV_SB_FORM_PLUGIN) && context)
        userObject = CNvComPtr<INvEffectContext>::Adopt(context->GetUserObject());
    // A plugin element without a user object has nothing to run, so it counts as identity. The
    // test has to precede the query below, which would otherwise pass the effect a null object.
    if (form == NV_SB_FORM_PLUGIN && !userObject)
        return true;
    if (form == NV_SB_FORM_SHAPE)
        FillShapeSettings(context, info.time, settings.Get(), nullptr);
    else
        FillEffectSettings(context, info, settings.Get());
    INvVideoFrame* inputs[1] = {input};
    int32_t index = 0;
    // The effect is given one input, so the index it writes back says nothing new and only the yes
    // or no is used.
    return effect->QueryPassThroughInput(inputs, 1, settings.Get(), userObject.Get(), 0, &index);
}

// Draws the input through the internal effect into the output and returns whether that worked.
// False means the effect or its settings were missing or the effect failed, and the output must
// then not be used. The settings are requested anew for each call, so a parameter that a mapping
// leaves out falls back to its initial value rather than to that of the previous frame.
bool CNvStoryboardStandardFilter::Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                                         const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output)
{
    const ENvStoryboardFilterForm form = m_member->form;
    CNvComPtr<INvVideoEffect> effect;
    GetInternalEffect(m_member->internalName, effect.ReleaseAndGetAddressOf());
    if (!effect)
        return false;
    INvVideoFrame* inputs[1] = {input};
    // The "horror" row ends here: its effect takes neither settings nor a user object, so both are
    // passed as null and no parameter or time reaches it.
    if (form == NV_SB_FORM_WITHOUT_SETTINGS)
        return NV_SUCCEEDED(effect->Render(inputs, 1, output, nullptr, nullptr, 0));
    CNvComPtr<INvEffectSettings> settings;
    effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    if (!settings)
        return false;
    CNvComPtr<INvEffectContext> userObject;
    // Forms outside this list, and calls without a context, leave the object null, and the effect
    // is then rendered with a null user object.
    if ((form == NV_SB_FORM_WITH_CONTEXT || form == NV_SB_FORM_PLUGIN || form == NV_SB_FORM_SHAPE) && context)
        userObject = CNvComPtr<INvEffectContext>::Adopt(context->GetUserObject());
    if (form == NV_SB_FORM_PLUGIN && !userObject)
        return true; // nothing to draw; the identity test has skipped such elements already
    // The input is passed along this time, because its scene bounding and display size give the
    // shape its transform. The shape row has no mapping in the table, so its parameters are
    // written by this call.
    if (form == NV_SB_FORM_SHAPE)
        FillShapeSettings(context, info.time, settings.Get(), input);
    else
        FillEffectSettings(context, info, settings.Get());
    // A failed render leaves the output undefined: the chain ends and the frame before it stands.
    return NV_SUCCEEDED(effect->Render(inputs, 1, output, settings.Get(), userObject.Get(), 0));
}
