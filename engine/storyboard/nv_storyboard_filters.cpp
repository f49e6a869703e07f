#include "engine/storyboard/nv_storyboard_filters.h"

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_float_array.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/effects/nv_video_effect.h"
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

int32_t NvStoryboardSaturatedInt(double value)
{
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    if (t >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (t <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(t);
}

CNvString NvStoryboardFilterPath(const CNvString& folder, const CNvString& name)
{
    if (name.isEmpty())
        return folder;
    // Package values are confined as description sources are: they name files of the package only.
    return ResolveStoryboardSource(name, folder);
}

namespace {

int64_t SaturatedMicroseconds(double us)
{
    if (!std::isfinite(us))
        return 0;
    const double t = std::trunc(us);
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
    bool ok = false;
    const float v = text.toFloat(&ok);
    return ok && std::isfinite(v) ? v : 0.0f;
}

// Reading one parameter and writing it under an id, in the short forms of the mapping tables.
struct SWriter
{
    CNvStoryboardStandardFilter* filter;
    CNvStoryboardEffectInstanceContext* c;
    double t;
    INvEffectSettings* s;

    double real(const char* n) const { return c->GetFloatParam(QLatin1String(n), t); }
    void f(const char* n, int32_t id) const { s->SetFloatParam(id, real(n)); }
    void f32(const char* n, int32_t id) const { s->SetFloatParam(id, double(float(real(n)))); }
    void i(const char* n, int32_t id) const { s->SetIntParam(id, NvStoryboardSaturatedInt(real(n))); }
    void b(const char* n, int32_t id) const { s->SetBoolParam(id, c->GetBoolParam(QLatin1String(n))); }
    CNvString text(const char* n) const { return c->GetStringParam(QLatin1String(n)); }
    CNvString textAt(const char* n) const { return c->GetStringParam(QLatin1String(n), t); }
    void str(const char* n, int32_t id) const { s->SetStringParam(id, text(n)); }
    void strAt(const char* n, int32_t id) const { s->SetStringParam(id, textAt(n)); }
    void col(const char* n, int32_t id) const
    {
        const SNvColor v = c->GetColorParam(QLatin1String(n));
        s->SetColorParam(id, v.r, v.g, v.b, v.a);
    }
    void xy(const char* nx, const char* ny, int32_t id) const { s->SetPosition2DParam(id, float(real(nx)), float(real(ny))); }
    void menu(int32_t id, uint32_t index) const { s->SetMenuParam(id, index); }
    CNvString path(const char* n) const
    {
        const CNvString name = text(n);
        const CNvString joined = NvStoryboardFilterPath(filter->ResourceFolder(), name);
        if (!name.isEmpty() && joined.isEmpty())
            filter->ReportRefusedPath(name);
        return joined;
    }
    // "folder + name": the folder stands alone for an empty name.
    void folderPath(const char* n, int32_t id) const { s->SetStringParam(id, path(n)); }
    // "folder + name if set": an empty name stays empty.
    void pathIfSet(const char* n, int32_t id) const
    {
        s->SetStringParam(id, text(n).isEmpty() ? CNvString() : path(n));
    }
    void timesUs() const { s->SetTimes(SaturatedMicroseconds(t * 1000.0), 0, 0); }
    void timesMs() const { s->SetTimes(SaturatedMicroseconds(std::trunc(std::isfinite(t) ? t : 0.0) * 1000.0), 0, 0); }
};

#define NV_SB_PARAMS(fn)                                                                                         \
    void fn(CNvStoryboardStandardFilter* filter, CNvStoryboardEffectInstanceContext* context, double time,        \
            INvEffectSettings* settings)
#define NV_SB_W const SWriter w{filter, context, time, settings}

void ToneGroup(const SWriter& w, const char* prefix, const int32_t ids[12])
{
    static const char* const kNames[12] = {"Saturation", "Contrast",  "BalanceHue",  "BalanceStrength",
                                           "MainGain",   "RedGain",   "GreenGain",   "BlueGain",
                                           "MainOffset", "RedOffset", "GreenOffset", "BlueOffset"};
    for (int k = 0; k < 12; ++k) {
        const QByteArray name = QByteArray(prefix) + kNames[k];
        w.f(name.constData(), ids[k]);
    }
}

NV_SB_PARAMS(BasicCCParams)
{
    NV_SB_W;
    static const char* const kMain[12] = {"saturation", "contrast",  "balanceHue",  "balanceStrength",
                                          "mainGain",   "redGain",   "greenGain",   "blueGain",
                                          "mainOffset", "redOffset", "greenOffset", "blueOffset"};
    for (int k = 0; k < 12; ++k)
        w.f(kMain[k], 100 * (k + 1));
    w.b("processTones", 6000);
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

NV_SB_PARAMS(BlurRadiusParams) { NV_SB_W; w.f("radius", 100); }
NV_SB_PARAMS(DirBlurParams) { NV_SB_W; w.f("length", 100); w.f("angle", 200); w.b("mipmap", 300); }
NV_SB_PARAMS(ZoomBlurParams)
{
    NV_SB_W;
    w.f("length", 100); w.f("centerX", 200); w.f("centerY", 300); w.b("mipmap", 400);
}
NV_SB_PARAMS(SpiralBlurParams)
{
    NV_SB_W;
    w.f("centerX", 100); w.f("centerY", 200); w.f("radius", 300); w.f("angle", 400);
    w.f("rotation angle", 500); w.b("full screen", 600); w.b("mipmap", 700);
}
NV_SB_PARAMS(ColorRemapParams)
{
    NV_SB_W;
    w.str("curveRGB", 100); w.str("curveRed", 200); w.str("curveGreen", 300); w.str("curveBlue", 400);
    static const char* const kLevels[16] = {
        "minInputRGB",   "maxInputRGB",   "minOutputRGB",   "maxOutputRGB",   "minInputRed",  "maxInputRed",
        "minOutputRed",  "maxOutputRed",  "minInputGreen",  "maxInputGreen",  "minOutputGreen",
        "maxOutputGreen", "minInputBlue", "maxInputBlue",   "minOutputBlue",  "maxOutputBlue"};
    for (int k = 0; k < 16; ++k)
        w.f32(kLevels[k], 500 + 100 * k);
    w.f32("saturation", 2100);
}
NV_SB_PARAMS(DistortionParams)
{
    NV_SB_W;
    w.str("curve", 100); w.b("isVertical", 200); w.f("intensity", 300); w.str("warpMode", 400);
}
NV_SB_PARAMS(EdgeParams)
{
    NV_SB_W;
    w.strAt("type", 100); w.f("strength", 200); w.f("threshold", 300); w.f("width", 400); w.col("color", 500);
    w.b("keepRGB", 600); w.b("smoothEdge", 800); w.f("sharpIntensity", 700); w.b("edgeShining", 900);
}
NV_SB_PARAMS(GlowParams) { NV_SB_W; w.f("blurRadius", 100); w.f("intensity", 200); }
NV_SB_PARAMS(AlphaGlowParams)
{
    NV_SB_W;
    w.f("blurRadius", 100); w.f("intensity", 200); w.f("inflation", 300); w.col("color", 400);
    w.f("threshold", 500);
}
NV_SB_PARAMS(LiquefactionParams)
{
    NV_SB_W;
    w.f("radius", 300); w.f("pointX", 100); w.f("pointY", 200); w.strAt("type", 400);
}
NV_SB_PARAMS(RadiusAngleParams) { NV_SB_W; w.f("radius", 100); w.f("angle", 200); }
NV_SB_PARAMS(MidtonesParams)
{
    NV_SB_W;
    w.f("colorTolerance", 100); w.f("grayMin", 200); w.f("grayMax", 300); w.b("inverse", 400);
}
NV_SB_PARAMS(HdrParams) { NV_SB_W; w.f("luminance", 200); w.strAt("type", 100); }

bool EqualsIgnoringCase(const CNvString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

NV_SB_PARAMS(LineRefinerParams)
{
    NV_SB_W;
    w.f("widthGain", 100); w.col("color", 200); w.b("transparentBackground", 300);
    w.menu(400, EqualsIgnoringCase(w.text("fillMode"), "gradient") ? 1 : 0);
    w.str("gradientDesc", 500);
}
NV_SB_PARAMS(LineColorParams)
{
    NV_SB_W;
    w.menu(100, EqualsIgnoringCase(w.text("fillMode"), "gradient") ? 1 : 0);
    w.menu(500, EqualsIgnoringCase(w.text("postprocessType"), "glow") ? 1 : 0);
    w.col("color", 200); w.str("gradientDesc", 300); w.b("transparentBackground", 400);
}
NV_SB_PARAMS(PageCurlParams)
{
    NV_SB_W;
    w.menu(100, w.text("curlMode") == QLatin1String("turning") ? 0 : 1);
    w.f("progress", 1400); w.f("curlingAngle", 300); w.f("curlingRadius", 400); w.b("lightIsVisible", 1200);
    w.f("lightColorRed", 500); w.f("lightColorGreen", 600); w.f("lightColorBlue", 700);
    w.f("lightStrength", 800); w.f("lightRotationX", 900); w.f("lightRotationY", 1000);
    w.f("lightRotationZ", 1100);
}
NV_SB_PARAMS(LutParams) { NV_SB_W; w.folderPath("dataFileName", 100); w.f("intensity", 200); }
NV_SB_PARAMS(SharpenParams) { NV_SB_W; w.f("radius", 100); w.f("amount", 200); }
NV_SB_PARAMS(GridParams)
{
    NV_SB_W;
    w.f("amplitude", 100);
    const CNvString mode = w.text("mode");
    w.menu(200, mode == QLatin1String("point") ? 2 : mode == QLatin1String("line") ? 1 : 0);
}
NV_SB_PARAMS(WaterRippleParams)
{
    NV_SB_W;
    // No pattern named: the effect draws its own ripple (the folder alone is no picture to load).
    const CNvString p = w.text("patternPath").isEmpty() ? CNvString() : w.path("patternPath");
    if (!p.isEmpty())
        settings->SetStringParam(100, p);
    w.timesUs();
}
NV_SB_PARAMS(NoiseWaveParams)
{
    NV_SB_W;
    const double a = w.real("waveLength"), b = w.real("waveAmplify"), c = w.real("noiseMagnitude"),
                 d = w.real("waveFrequency");
    settings->SetFloatParam(100, a);
    settings->SetFloatParam(200, b);
    settings->SetFloatParam(300, c);
    settings->SetFloatParam(400, d);
    w.timesUs();
}
NV_SB_PARAMS(BrokenParams) { NV_SB_W; w.folderPath("cgeFile", 100); w.timesMs(); }
NV_SB_PARAMS(LineParams)
{
    NV_SB_W;
    w.str("style", 300); w.f("angle", 100); w.f("progress", 200); w.f("sheerAngle", 400);
}
NV_SB_PARAMS(MultiShotsParams) { NV_SB_W; w.i("horizontalShotCount", 100); w.i("verticalShotCount", 200); }
NV_SB_PARAMS(VignetteParams)
{
    NV_SB_W;
    w.f("degree", 100); w.col("color", 110); w.f("minAlpha", 120); w.f("maxAlpha", 130);
}
NV_SB_PARAMS(CameraDistortionParams)
{
    NV_SB_W;
    w.f("intensity", 100); w.f("centerX", 300); w.f("centerY", 400); w.f("k1X", 500); w.f("k2X", 600);
    w.f("k3X", 700); w.f("k1Y", 800); w.f("k2Y", 900); w.f("k3Y", 1000); w.str("wrapMode", 200);
}
NV_SB_PARAMS(OpticalCompensationParams)
{
    NV_SB_W;
    w.f("fov", 100); w.b("invert", 200); w.str("fovAxis", 300); w.str("wrapMode", 400); w.b("enableAxisX", 500);
    w.b("enableAxisY", 600); w.f("centerX", 700); w.f("centerY", 800); w.strAt("compensationMode", 900);
}
NV_SB_PARAMS(SignalGeneratorParams)
{
    NV_SB_W;
    w.f("startTime", 100); w.f("period", 200); w.f("amplitude", 300); w.f("amplitudeThresh", 400);
    w.b("repeat", 500); w.f("angle", 600); w.timesMs();
}
NV_SB_PARAMS(TextureStyleParams)
{
    NV_SB_W;
    w.f("intensity", 100); w.pathIfSet("texFilePath", 200); w.f("texScale", 300);
}
NV_SB_PARAMS(TextureWarpParams)
{
    NV_SB_W;
    w.pathIfSet("texFilePath", 100); w.xy("shiftXByLuma", "shiftYByLuma", 200); w.timesMs();
}
NV_SB_PARAMS(EmptinessParams) { NV_SB_W; w.f("length", 100); }
NV_SB_PARAMS(NoiseParams)
{
    NV_SB_W;
    w.f("intensity", 100); w.f("density", 200); w.b("grayscale", 300); w.pathIfSet("texFilePath", 400);
    w.f("texIntensity", 500); w.f("texScale", 600); w.f("rGain", 700); w.f("gGain", 800); w.f("bGain", 900);
    w.f("blurRadius", 1000); w.f("noiseSize", 1100); w.timesMs();
}
NV_SB_PARAMS(StaticFrameParams) { NV_SB_W; w.i("startTime", 100); w.i("interval", 200); w.timesMs(); }
NV_SB_PARAMS(FillColorParams) { NV_SB_W; w.col("color", 100); w.b("fillLuma", 200); }
NV_SB_PARAMS(ColorOffsetParams) { NV_SB_W; w.col("color", 100); }
NV_SB_PARAMS(GlitterParams)
{
    NV_SB_W;
    w.folderPath("sourceFile", 100); w.f("quantity", 200); w.f("glitterSize", 400);
}
NV_SB_PARAMS(MaskGeneratorParams)
{
    NV_SB_W;
    SNvMaskRegion region;
    region.shapeType = NV_MASK_REGION_POLYGON;
    for (const CNvString& part : w.textAt("region").split(QLatin1Char(','), Qt::KeepEmptyParts))
        region.vertices.append(ToFloatOrZero(part));
    auto* regions = new CNvMaskGeneratorRegionInfo;
    regions->AddRegion(region);
    settings->SetObjectParam(200, regions);
    regions->Release();
    w.f("featherWidth", 100); w.b("keepRGB", 300); w.b("inverseRegion", 400); w.str("coordinateSystem", 500);
    w.b("featherCompensation", 600);
}
NV_SB_PARAMS(ChromaticAberrationParams)
{
    NV_SB_W;
    w.xy("RshiftX", "RshiftY", 100); w.xy("GshiftX", "GshiftY", 200); w.xy("BshiftX", "BshiftY", 300);
    w.str("blendingmode", 400); w.str("variationMode", 500); w.str("wrapMode", 550); w.f("blurRadius", 600);
    w.b("grayscale", 700);
}
NV_SB_PARAMS(VideoEchoParams)
{
    NV_SB_W;
    const double count = w.real("frameCount"), interval = w.real("frameInterval");
    settings->SetIntParam(100, NvStoryboardSaturatedInt(count));
    settings->SetIntParam(200, NvStoryboardSaturatedInt(interval));
    auto* opacities = new CNvFloatArray;
    for (const CNvString& part : w.textAt("opacityArray").split(QLatin1Char('|'), Qt::KeepEmptyParts))
        opacities->Append(ToFloatOrZero(part));
    settings->SetObjectParam(300, opacities);
    opacities->Release();
    auto* colours = new CNvColorArray;
    for (const CNvString& part : w.textAt("colorArray").split(QLatin1Char('|'), Qt::KeepEmptyParts)) {
        const QStringList pieces = part.split(QLatin1Char(','), Qt::KeepEmptyParts);
        if (pieces.size() != 4)
            continue;
        colours->Append(SNvColor{ToFloatOrZero(pieces[0]), ToFloatOrZero(pieces[1]), ToFloatOrZero(pieces[2]),
                                 ToFloatOrZero(pieces[3])});
    }
    settings->SetObjectParam(400, colours);
    colours->Release();
}
NV_SB_PARAMS(MosaicParams) { NV_SB_W; w.f("unitSize", 100); w.b("alignCenter", 200); }
NV_SB_PARAMS(FlyingDotParams) { NV_SB_W; w.f("progress", 100); w.f("dotAlpha", 200); }
NV_SB_PARAMS(PointNetParams)
{
    NV_SB_W;
    w.pathIfSet("texFilePath", 100); w.f("texScale", 200); w.f("intensity", 300); w.timesMs();
}
NV_SB_PARAMS(SegmentationEdgeParams) { NV_SB_W; w.f("width", 100); w.col("color", 200); }
NV_SB_PARAMS(PluginParams)
{
    (void)filter;
    (void)context;
    settings->SetTimes(SaturatedMicroseconds(time * 1000.0), 0, std::numeric_limits<int64_t>::min());
}

#undef NV_SB_W
#undef NV_SB_PARAMS

template <typename T>
CNvStoryboardBaseFilter* Make(const SNvStoryboardFilterMember* member, const CNvStoryboardEffectType* type,
                              INvVideoEffectResourceManager* host)
{
    return new T(member, type, host);
}

CNvStoryboardBaseFilter* MakeWrapping(const SNvStoryboardFilterMember*, const CNvStoryboardEffectType* type,
                                      INvVideoEffectResourceManager* host)
{
    return new CNvStoryboardWrapping(type, host);
}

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
    const CNvVariant value = image->GetProperty(NV_FRAME_PROPERTY_SCENE_BOUNDING);
    if (value.Type() == NV_VARIANT_INVALID)
        return false;
    float r[4] = {0, 0, 0, 0};
    value.ToRectF(r);
    *rect = CNvRectF(r[0], r[1], r[2], r[3]);
    return true;
}

CNvRectF DisplayRect(INvVideoFrame* frame)
{
    SNvImagePosition position{0, 0, 0, 0};
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    frame->GetImagePosition(&position);
    frame->GetPixelAspectRatio(&aspect);
    frame->GetProxyScale(&proxy);
    CNvCenteredRect centred{uint32_t(std::max(0, position.width)), uint32_t(std::max(0, position.height)),
                            position.reserved1, position.reserved2};
    return centred.ToRectF(aspect, proxy);
}

} // namespace

const SNvStoryboardFilterMember* NvFindStoryboardFilterMember(const CNvString& element)
{
    const bool plugin = element.startsWith(QLatin1String("plugin:"));
    for (const SNvStoryboardFilterMember& member : kMembers)
        if (plugin ? std::strcmp(member.element, "plugin:") == 0 : element == QLatin1String(member.element))
            return &member;
    return nullptr;
}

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

void CNvStoryboardStandardFilter::ApplyParams(CNvStoryboardEffectInstanceContext* context, double time,
                                              INvEffectSettings* settings)
{
    if (m_member->applyParams && context && settings)
        m_member->applyParams(this, context, time, settings);
}

void CNvStoryboardStandardFilter::ReportRefusedPath(const CNvString& name)
{
    if (m_refusedPaths.insert(name).second)
        NvError() << "Refused storyboard filter file outside its package: " << name;
}

void CNvStoryboardStandardFilter::FillShapeSettings(CNvStoryboardEffectInstanceContext* context, double time,
                                                    INvEffectSettings* settings, INvVideoFrame* image)
{
    if (!context || !settings)
        return;
    const SWriter w{this, context, time, settings};
    const CNvString type = w.text("type");
    w.menu(100, type == QLatin1String("ellipse") ? 1 : type == QLatin1String("path") ? 2 : 0);
    static const char* const kReals[12] = {"anchorX", "anchorY", "scaleX",  "scaleY", "rotationZ", "transX",
                                           "transY",  "centerX", "centerY", "width",  "height",    "borderRadius"};
    for (int k = 0; k < 12; ++k)
        w.f(kReals[k], 200 + 100 * k);
    w.str("pathDesc", 1400);
    w.menu(1500, w.text("fillMode") == QLatin1String("gradient") ? 1 : 0);
    w.col("color", 1600);
    w.str("gradientDesc", 1700);
    w.b("antialiasing", 1800);
    if (!image)
        return;
    CNvRectF scene;
    if (!SceneBounding(image, &scene)) {
        NvError() << "The shape filter's image has no scene bounding; no transform written";
        return;
    }
    const CNvRectF display = DisplayRect(image);
    const float sceneWidth = scene.right - scene.left;
    const float sceneHeight = scene.top - scene.bottom;
    const float sx = (display.right - display.left) / sceneWidth;
    const float sy = (display.top - display.bottom) / sceneHeight;
    // A scene rectangle without extent maps nothing: a division by its zero size is no transform.
    if (sceneWidth == 0 || sceneHeight == 0 || !std::isfinite(sx) || !std::isfinite(sy)) {
        NvError() << "The shape filter's scene bounding has no extent; no transform written";
        return;
    }
    const float matrix[6] = {sx, 0, 0, 0, sy, 0};
    settings->SetFloatArray(-100, matrix, 6);
}

bool CNvStoryboardStandardFilter::IsIdentity(CNvStoryboardEffectInstanceContext* context,
                                             const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* input)
{
    const ENvStoryboardFilterForm form = m_member->form;
    if (form == NV_SB_FORM_NEVER_IDENTITY || form == NV_SB_FORM_WITHOUT_SETTINGS)
        return false;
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
    if ((form == NV_SB_FORM_WITH_CONTEXT || form == NV_SB_FORM_PLUGIN) && context)
        userObject = CNvComPtr<INvEffectContext>::Adopt(context->GetUserObject());
    if (form == NV_SB_FORM_PLUGIN && !userObject)
        return true;
    if (form == NV_SB_FORM_SHAPE)
        FillShapeSettings(context, info.time, settings.Get(), nullptr);
    else
        FillEffectSettings(context, info, settings.Get());
    INvVideoFrame* inputs[1] = {input};
    int32_t index = 0;
    return effect->QueryPassThroughInput(inputs, 1, settings.Get(), userObject.Get(), 0, &index);
}

bool CNvStoryboardStandardFilter::Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                                         const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output)
{
    const ENvStoryboardFilterForm form = m_member->form;
    CNvComPtr<INvVideoEffect> effect;
    GetInternalEffect(m_member->internalName, effect.ReleaseAndGetAddressOf());
    if (!effect)
        return false;
    INvVideoFrame* inputs[1] = {input};
    if (form == NV_SB_FORM_WITHOUT_SETTINGS)
        return NV_SUCCEEDED(effect->Render(inputs, 1, output, nullptr, nullptr, 0));
    CNvComPtr<INvEffectSettings> settings;
    effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    if (!settings)
        return false;
    CNvComPtr<INvEffectContext> userObject;
    if ((form == NV_SB_FORM_WITH_CONTEXT || form == NV_SB_FORM_PLUGIN || form == NV_SB_FORM_SHAPE) && context)
        userObject = CNvComPtr<INvEffectContext>::Adopt(context->GetUserObject());
    if (form == NV_SB_FORM_PLUGIN && !userObject)
        return true; // nothing to draw; the identity test has skipped such elements already
    if (form == NV_SB_FORM_SHAPE)
        FillShapeSettings(context, info.time, settings.Get(), input);
    else
        FillEffectSettings(context, info, settings.Get());
    // A failed render leaves the output undefined: the chain ends and the frame before it stands.
    return NV_SUCCEEDED(effect->Render(inputs, 1, output, settings.Get(), userObject.Get(), 0));
}
