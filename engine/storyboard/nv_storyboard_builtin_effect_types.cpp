// The parameters of every built-in storyboard effect type, in definition order: the words a
// description uses in "param" and "animation" elements, their defaults and the ranges animation keys
// are clamped into.

#include "engine/storyboard/nv_storyboard_effect_catalog.h"

namespace {

constexpr double kTrans = 1000000;    // translations and anchors of layers
constexpr double kScale = 1000;       // scale factors
// Equals 10000 full turns, so an animation can keep spinning in one direction through large key
// values before the clamp takes hold.
constexpr double kRotation = 3600000; // rotations in degrees

// A small writer that keeps the tables below one line per parameter group.
struct SDefiner
{
    // Borrowed: CreateBuiltinStoryboardEffectType makes the type and returns it, and this helper
    // just forwards definitions to it.
    CNvStoryboardEffectType* t;

    // One call gives the same default and range to every name in the list, so parameters that
    // differ in either need a call of their own. The default is passed on as given and has to lie
    // within lo and hi.
    void Real(std::initializer_list<const char*> names, double d, double lo, double hi) const
    {
        for (const char* n : names)
            t->DefineFloatParam(QString::fromLatin1(n), d, lo, hi);
    }
    // Symmetric range ±r.
    void Sym(std::initializer_list<const char*> names, double d, double r) const { Real(names, d, -r, r); }
    void Bool(std::initializer_list<const char*> names, bool d) const
    {
        for (const char* n : names)
            t->DefineBoolParam(QString::fromLatin1(n), d);
    }
    // Defines one parameter that holds four components. Types that name their components
    // separately, such as borderColorRed in alphaPattern, use Real instead and can animate each
    // one alone.
    void Color(const char* name, float r, float g, float b, float a) const
    {
        t->DefineColorParam(QString::fromLatin1(name), SNvColor{r, g, b, a});
    }
    // The kind is handed to DefineStringParam as it is and applies to every name in the list.
    // Because it is the last argument, a call that sets it must also spell out the default, even
    // an empty one.
    void Str(std::initializer_list<const char*> names, const char* d = "", int32_t kind = 0) const
    {
        for (const char* n : names)
            t->DefineStringParam(QString::fromLatin1(n), kind, QString::fromLatin1(d));
    }
};

// The position in this table is the type's index, and CategoryOf and the case labels below rely on
// the same numbers, so inserting a name in the middle would shift the meaning of every later
// index. Null entries (53 to 55 and 62) are indices without a type. New names go at the end,
// together with the array size and the upper limit in CreateBuiltinStoryboardEffectType.
const char* const kTypeNames[69] = {"alphaPattern",
                                    "transform",
                                    "camera",
                                    "layer",
                                    "pointLight",
                                    "directionalLight",
                                    "axis",
                                    "plane",
                                    "cube",
                                    "sphere",
                                    "bilinearSurface",
                                    "bicubicSurface",
                                    "geometryLoader",
                                    "wrapping",
                                    "basicCC",
                                    "fastBlur",
                                    "gaussianBlur",
                                    "dirBlur",
                                    "zoomBlur",
                                    "spiralBlur",
                                    "horror",
                                    "colorRemap",
                                    "distortion",
                                    "hueColorCorrection",
                                    "edge",
                                    "edgeGlow",
                                    "outerGlow",
                                    "alphaGlow",
                                    "liquefaction",
                                    "pixelGapFill",
                                    "vortex",
                                    "hdr",
                                    "lineRefiner",
                                    "lineColor",
                                    "pageCurl",
                                    "lut",
                                    "sharpen",
                                    "shape",
                                    "line",
                                    "vignette",
                                    "cameraDistortion",
                                    "opticalCompensation",
                                    "signalGenerator",
                                    "textureStyle",
                                    "textureWarp",
                                    "emptiness",
                                    "noise",
                                    "staticFrame",
                                    "fillColor",
                                    "colorOffset",
                                    "grid",
                                    "waterRipple",
                                    "broken",
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    "glitter",
                                    "maskGenerator",
                                    "chromaticAberration",
                                    "mosaic",
                                    "flyingDot",
                                    "pointNet",
                                    nullptr,
                                    "segmentationEdge",
                                    "particleBlur",
                                    "videoEcho",
                                    "multiShots",
                                    "noiseWave",
                                    "midtones"};

// The tests run in rising order, each taking what the earlier ones left: index 9 fails the first
// two and is a geometry, and 13 upwards are filters. The index is not checked here; the caller has
// done so.
int32_t CategoryOf(int32_t index)
{
    if (index <= 1)
        return NV_SB_CATEGORY_LAYER;
    if (index <= 6)
        return NV_SB_CATEGORY_3D_NODE;
    if (index <= 12)
        return NV_SB_CATEGORY_3D_GEOMETRY;
    return NV_SB_CATEGORY_FILTER;
}

// Handles indices 0 to 12. Any other index falls to the default and defines nothing, without an
// error.
void DefineLayerAndGeometryParams(int32_t index, const SDefiner& p)
{
    switch (index) {
    case 0: // alphaPattern
        p.Str({"source", "alphaChannelSource"}, "", 2);
        p.Real({"progress"}, 0, 0, 1);
        p.Real({"border"}, 0, 0, 0.5);
        p.Real({"borderColorRed", "borderColorGreen", "borderColorBlue", "borderColorAlpha",
                "borderColorSoftness"},
               0, 0, 1);
        // The same word can start differently in each type: the anchor is 0.5 here and 0 in
        // transform. Defaults therefore cannot be shared by name.
        p.Sym({"anchorX", "anchorY"}, 0.5, kTrans);
        p.Sym({"scaleX", "scaleY"}, 1, kScale);
        p.Sym({"rotationZ"}, 0, kRotation);
        p.Sym({"transX", "transY"}, 0, kTrans);
        p.Bool({"intuitiveTransform"}, false);
        break;
    case 1: // transform
        p.Sym({"anchorX", "anchorY"}, 0, kTrans);
        p.Sym({"scaleX", "scaleY"}, 1, kScale);
        p.Sym({"rotationX", "rotationY", "rotationZ"}, 0, kRotation);
        p.Sym({"transX", "transY"}, 0, kTrans);
        p.Real({"opacity"}, 1, 0, 1);
        break;
    case 2: // camera
        // The defaults belong together: an angle of 20.4079 degrees seen from a distance of 2000
        // spans 2 * 2000 * tan(10.204 degrees), about 720 units, which is the height of the
        // default surfaces below (y from -360 to 360). Changing either one alone rescales a scene
        // that relies on defaults. The range stays clear of 0 and 180, where the tangent of the
        // half angle is zero or unbounded.
        p.Real({"fovY"}, 20.4079, 1, 175);
        p.Sym({"transX", "transY"}, 0, kTrans);
        p.Sym({"transZ"}, 2000, kTrans);
        p.Sym({"rotX", "rotY", "rotZ"}, 0, kRotation);
        p.Sym({"anchorX", "anchorY", "anchorZ"}, 0, kTrans);
        break;
    case 3: // layer
        p.Sym({"transX", "transY", "transZ"}, 0, kTrans);
        p.Sym({"rotX", "rotY", "rotZ"}, 0, kRotation);
        // The range is symmetric, so negative factors, which mirror the layer, and zero are both
        // valid values.
        p.Sym({"scaleX", "scaleY", "scaleZ"}, 1, kScale);
        p.Sym({"anchorX", "anchorY", "anchorZ"}, 0, kTrans);
        p.Real({"opacity"}, 1, 0, 1);
        // Glossiness and the colour defaults below agree with the initial values of
        // SNvStoryboard3DMaterial: 20, diffuse and specular 1, ambient and emitted 0. Keep the two
        // in step.
        p.Real({"glossiness"}, 20, 0, 100);
        p.Sym({"diffuseR", "diffuseG", "diffuseB", "specularR", "specularG", "specularB"}, 1, 100000);
        p.Sym({"ambientR", "ambientG", "ambientB", "emittedR", "emittedG", "emittedB"}, 0, 100000);
        break;
    case 4: // pointLight
        p.Sym({"colorR", "colorG", "colorB"}, 1, 100000);
        p.Real({"intensity"}, 1, 0, 100000);
        p.Str({"decayMode"}, "noDecay");
        // The lower limit is 0.1 and not 0, so a clamped distance is always positive.
        p.Real({"halfDecayDistance"}, 1000, 0.1, 100000);
        p.Sym({"transX", "transY"}, 0, kTrans);
        // Needs its own call because only z starts away from 0, at half the camera's default
        // distance of 2000.
        p.Sym({"transZ"}, 1000, kTrans);
        break;
    case 5: // directionalLight
        p.Sym({"colorR", "colorG", "colorB"}, 1, 100000);
        p.Real({"intensity"}, 1, 0, 100000);
        p.Sym({"rotX", "rotY", "rotZ"}, 0, kRotation);
        p.Sym({"transX", "transY"}, 0, kTrans);
        p.Sym({"transZ"}, 1000, kTrans);
        break;
    // Repeats the transform words, defaults and ranges of layer, without the opacity and material
    // parameters.
    case 6: // axis
        p.Sym({"transX", "transY", "transZ"}, 0, kTrans);
        p.Sym({"rotX", "rotY", "rotZ"}, 0, kRotation);
        p.Sym({"scaleX", "scaleY", "scaleZ"}, 1, kScale);
        p.Sym({"anchorX", "anchorY", "anchorZ"}, 0, kTrans);
        break;
    // The empty case records that the type exists on purpose without parameters; its index still
    // yields a valid type.
    case 7: // plane: no parameters
        break;
    case 8: // cube
        p.Real({"width", "height", "depth"}, 100, 0, 1000000);
        p.Str({"fillMode"});
        break;
    case 9: // sphere
        p.Real({"radius"}, 100, 0, 1000000);
        break;
    case 10: { // bilinearSurface
        struct
        {
            const char* corner;
            double x, y;
        } corners[] = {{"upperLeft", -640, 360},
                       {"lowerLeft", -640, -360},
                       {"upperRight", 640, 360},
                       {"lowerRight", 640, -360}};
        // Corner defaults differ in x and y, so they come from a table. Together they form a 1280
        // by 720 rectangle centred on the origin in the plane z = 0. The names are built by
        // joining, as in upperLeftX, which is why the type is called directly and not through
        // Real.
        for (const auto& c : corners) {
            const QString base = QString::fromLatin1(c.corner);
            p.t->DefineFloatParam(base + "X", c.x, -kTrans, kTrans);
            p.t->DefineFloatParam(base + "Y", c.y, -kTrans, kTrans);
            p.t->DefineFloatParam(base + "Z", 0, -kTrans, kTrans);
        }
        p.Str({"fillMode"});
        break;
    }
    case 11: { // bicubicSurface
        struct
        {
            const char* corner;
            // Nine values in the order of the suffixes below: position, backward tangent, forward
            // tangent. The corners run upper-left, lower-left, lower-right, upper-right, the order
            // SNvStoryboard3DPatchPoints uses too. Forward points to the next corner and backward
            // to the previous one: from the upper left, forward is (0, -240, 0), down, and
            // backward is (425, 0, 0), to the right. The lengths are about a third of the edges,
            // 240 of 720 and 425 of 1280.
            double v[9];
        } corners[] = {{"upperLeft", {-640, 360, 0, 425, 0, 0, 0, -240, 0}},
                       {"lowerLeft", {-640, -360, 0, 0, 240, 0, 425, 0, 0}},
                       {"lowerRight", {640, -360, 0, -425, 0, 0, 0, 240, 0}},
                       {"upperRight", {640, 360, 0, 0, -240, 0, -425, 0, 0}}};
        const char* suffixes[9] = {"X", "Y", "Z", "BwdTgX", "BwdTgY", "BwdTgZ", "FwdTgX", "FwdTgY", "FwdTgZ"};
        for (const auto& c : corners) {
            // The index picks the suffix and the value together, so both arrays must keep the same
            // order: for the first corner, i = 7 defines upperLeftFwdTgY with -240.
            for (int32_t i = 0; i < 9; ++i)
                p.t->DefineFloatParam(QString::fromLatin1(c.corner) + QString::fromLatin1(suffixes[i]),
                                      c.v[i], -kTrans, kTrans);
        }
        break;
    }
    case 12: // geometryLoader
        p.Str({"modelFile"}, "", 2);
        p.Str({"reflectivity", "animationWrapMode"});
        break;
    default:
        break;
    }
}

// Defines the same twelve parameters for one group. Called four times for basicCC, it gives 48
// floats that differ only in their prefix.
void DefineBasicCcGroup(const SDefiner& p, const char* group)
{
    const QString prefix = QString::fromLatin1(group);
    auto name = [&prefix](const char* base) {
        QString n = QString::fromLatin1(base);
        // Without a prefix the word stays as it is, as in redGain. With one, its first letter is
        // raised before joining, so the shadow group gets shadowRedGain.
        if (prefix.isEmpty())
            return n;
        n[0] = n[0].toUpper();
        return prefix + n;
    };
    for (const char* n : {"saturation", "contrast"})
        p.t->DefineFloatParam(name(n), 1, 0, 10);
    // Unlike the rotations defined through Sym, this angle starts at 0 and cannot go negative.
    p.t->DefineFloatParam(name("balanceHue"), 0, 0, kRotation);
    p.t->DefineFloatParam(name("balanceStrength"), 0, 0, 10);
    for (const char* n : {"mainGain", "redGain", "greenGain", "blueGain"})
        p.t->DefineFloatParam(name(n), 1, 0, 10);
    for (const char* n : {"mainOffset", "redOffset", "greenOffset", "blueOffset"})
        p.t->DefineFloatParam(name(n), 0, -10, 10);
}

// Handles indices from 13 up. Indices without a name never get here, because
// CreateBuiltinStoryboardEffectType returns null for them first.
void DefineFilterParams(int32_t index, const SDefiner& p)
{
    switch (index) {
    case 13: // wrapping
        p.Str({"wrapMode"}, "", 4);
        // Here the anchor is limited to 0 to 1 and the translation to ±10, far narrower than the
        // ±1000000 the layer types allow for the same words.
        p.Real({"anchorX", "anchorY"}, 0.5, 0, 1);
        p.Sym({"scaleX", "scaleY"}, 1, 10);
        p.Sym({"rotationZ"}, 0, kRotation);
        p.Sym({"transX", "transY"}, 0, 10);
        break;
    case 14: // basicCC
        // The empty group comes first and gives the unprefixed words; the other three repeat the
        // set under their own prefix.
        for (const char* group : {"", "shadow", "midtone", "highlight"})
            DefineBasicCcGroup(p, group);
        p.Bool({"processTones"}, false);
        break;
    case 15: // fastBlur
        p.Real({"radius"}, 32, 0, 64);
        break;
    case 16: // gaussianBlur
        p.Real({"radius"}, 5, 0, 1000);
        break;
    case 17: // dirBlur
        p.Real({"length"}, 50, 0, 500);
        p.Sym({"angle"}, 0, kRotation);
        p.Bool({"mipmap"}, false);
        break;
    case 18: // zoomBlur
        p.Real({"length"}, 50, 0, 500);
        // This centre runs from -1 to 1 with 0 in the middle, whereas pointX and pointY of
        // liquefaction run from 0 to 1 with 0.5 in the middle. Values cannot be carried from one
        // type to the other unchanged.
        p.Sym({"centerX", "centerY"}, 0, 1);
        p.Bool({"mipmap"}, false);
        break;
    case 19: // spiralBlur
        p.Sym({"centerX", "centerY"}, 0, 1);
        p.Real({"radius"}, 2000, 0, 10000);
        p.Sym({"angle"}, 10, kRotation);
        // The spaces in this name and in the one below are part of the word, so they must stay for
        // a description to match.
        p.Sym({"rotation angle"}, 0, kRotation);
        p.Bool({"full screen"}, true);
        p.Bool({"mipmap"}, false);
        break;
    case 20: // horror: no parameters
        break;
    case 21: // colorRemap
        p.Str({"curveRGB", "curveRed", "curveGreen", "curveBlue"},
              "(0,0),(0,0),(0.333333,0),(1,0),(0.666667,0),(1,0)");
        // Builds names such as minInputRGB and maxOutputBlue, four for each channel. The defaults
        // run from 0 to 1 on both the input and the output side, so a channel starts with equal
        // input and output ranges.
        for (const char* channel : {"RGB", "Red", "Green", "Blue"}) {
            const QString c = QString::fromLatin1(channel);
            p.t->DefineFloatParam("minInput" + c, 0, 0, 1);
            p.t->DefineFloatParam("maxInput" + c, 1, 0, 1);
            p.t->DefineFloatParam("minOutput" + c, 0, 0, 1);
            p.t->DefineFloatParam("maxOutput" + c, 1, 0, 1);
        }
        p.Real({"saturation"}, 1, 0, 10);
        break;
    case 22: // distortion (the default curve is stored exactly as the format has always written it)
        p.Str({"curve"},
              "(0,0),(0,0),(0.118,0.118),(0.5,0),(0.382,0.118),(0.618,-0.118)(1,0),(0.882,-0.118),(1,0)");
        p.Bool({"isVertical"}, false);
        p.Sym({"intensity"}, 1, 100);
        p.Str({"warpMode"}, "repeat");
        break;
    case 23: // hueColorCorrection
        p.Sym({"hueGain"}, 0, 180);
        p.Sym({"saturationGain", "valueGain"}, 0, 100);
        p.Real({"rGain", "gGain", "bGain"}, 1, 0, 2);
        p.Sym({"rOffset", "gOffset", "bOffset"}, 0, 1);
        // Left limits start at the low end and right limits at the high end, so by default the hue
        // window spans -180 to 180 and the saturation window below spans 0 to 100. Each limit
        // needs its own call because its default differs.
        p.Sym({"softLeft"}, -180, 180);
        p.Sym({"softRight"}, 180, 180);
        p.Sym({"hardLeft"}, -180, 180);
        p.Sym({"hardRight"}, 180, 180);
        p.Real({"satSoftLeft"}, 0, 0, 100);
        p.Real({"satSoftRight"}, 100, 0, 100);
        p.Real({"satHardLeft"}, 0, 0, 100);
        p.Real({"satHardRight"}, 100, 0, 100);
        break;
    case 24: // edge
        p.Str({"type"}, "Sobel");
        p.Real({"strength"}, 0.5, 0, 1);
        p.Real({"width"}, 1, 1, 10);
        p.Real({"threshold"}, 0, 0, 1);
        p.Bool({"keepRGB"}, false);
        p.Color("color", 1, 1, 1, 1);
        p.Bool({"smoothEdge"}, false);
        p.Real({"sharpIntensity"}, 0.5, 0, 1);
        p.Bool({"edgeShining"}, false);
        break;
    case 25: // edgeGlow
    // Two types share these definitions, so an edit here changes both. Both parameters start at 0.
    case 26: // outerGlow
        p.Real({"blurRadius"}, 0, 0, 1000);
        p.Real({"intensity"}, 0, 0, 1);
        break;
    case 27: // alphaGlow
        p.Real({"blurRadius"}, 0, 0, 1000);
        p.Real({"intensity", "inflation"}, 0, 0, 1);
        p.Color("color", 1, 1, 1, 1);
        p.Real({"threshold"}, 0, 0, 1);
        break;
    case 28: // liquefaction
        p.Str({"type"}, "in");
        p.Real({"radius"}, 0.25, 0, 1);
        p.Real({"pointX", "pointY"}, 0.5, 0, 1);
        break;
    case 29: // pixelGapFill: no parameters
        break;
    case 30: // vortex
        p.Real({"radius"}, 0.5, 0, 1);
        // One turn either way is the limit here, not the large rotation range most other angles
        // get.
        p.Sym({"angle"}, 0, 360);
        break;
    case 31: // hdr
        // The upper limit of 10000 matches the peak luminance, in candelas per square metre, that
        // the ST 2084 curve can express.
        p.Real({"luminance"}, 500, 0, 10000);
        p.Str({"type"}, "st2084");
        break;
    case 32: // lineRefiner
        p.Bool({"transparentBackground"}, false);
        p.Color("color", 0, 0, 0, 1);
        p.Sym({"widthGain"}, 0, 1);
        p.Str({"fillMode"}, "color", 4);
        p.Str({"gradientDesc"});
        break;
    case 33: // lineColor
        p.Str({"fillMode"}, "color", 4);
        // Components are red, green, blue, alpha, so this default is opaque black; fillColor and
        // colorOffset further down start with alpha 0 instead.
        p.Color("color", 0, 0, 0, 1);
        p.Str({"gradientDesc"});
        p.Bool({"transparentBackground"}, false);
        p.Str({"postprocessType"}, "none", 4);
        break;
    case 34: // pageCurl
        p.Str({"curlMode"}, "curling");
        p.Real({"progress"}, 0, 0, 1);
        p.Real({"curlingAngle"}, 70, 0, 360);
        // The radius stops at 0.01, so clamped keys never bring it down to zero.
        p.Real({"curlingRadius"}, 0.5, 0.01, 1);
        p.Real({"lightColorRed", "lightColorGreen", "lightColorBlue"}, 1, 0, 1);
        p.Real({"lightStrength"}, 0.4, 0, 10);
        p.Real({"lightRotationX", "lightRotationY", "lightRotationZ"}, 0, 0, 360);
        p.Bool({"lightIsVisible"}, true);
        break;
    case 35: // lut
        p.Str({"dataFileName"}, "", 2);
        p.Real({"intensity"}, 1, 0, 4);
        break;
    case 36: // sharpen
        p.Real({"radius"}, 5.1, 0, 10);
        p.Real({"amount"}, 1, 0, 5);
        break;
    case 37: // shape
        p.Str({"type"}, "rectangle");
        // Positions and sizes of a shape are limited to 100000, a tenth of what kTrans allows for
        // layers.
        p.Sym({"anchorX", "anchorY"}, 0, 100000);
        p.Sym({"scaleX", "scaleY"}, 1, kScale);
        p.Sym({"rotationZ"}, 0, kRotation);
        p.Sym({"transX", "transY", "centerX", "centerY"}, 0, 100000);
        // Sizes default to 0, so a shape has no width or height until the description sets them.
        p.Real({"width", "height", "borderRadius"}, 0, 0, 100000);
        p.Str({"pathDesc"});
        p.Str({"fillMode"}, "color");
        p.Color("color", 1, 1, 1, 1);
        p.Str({"gradientDesc"});
        p.Bool({"antialiasing"}, true);
        break;
    case 38: // line
        p.Str({"style"});
        p.Real({"angle"}, 0, 0, 360);
        p.Real({"progress"}, 0, 0, 1);
        p.Sym({"sheerAngle"}, 0, 90);
        break;
    case 39: // vignette
        p.Real({"degree"}, 0, 0, 1);
        p.Color("color", 0, 0, 0, 1);
        // The two alphas are clamped separately to 0 to 1; the ranges do not keep the minimum
        // below the maximum.
        p.Real({"minAlpha"}, 0, 0, 1);
        p.Real({"maxAlpha"}, 1, 0, 1);
        break;
    case 40: // cameraDistortion
        p.Real({"intensity"}, 0.5, 0, 1);
        p.Str({"wrapMode"}, "mirror");
        p.Sym({"centerX", "centerY"}, 0, 1);
        // The default of 1 is also the upper limit, so animation can only lower these
        // coefficients, down to -1.
        p.Sym({"k1X", "k2X", "k3X", "k1Y", "k2Y", "k3Y"}, 1, 1);
        break;
    case 41: // opticalCompensation
        // Both ends, 0 and 180, are within range here, while the camera's fovY stops at 1 and 175.
        p.Real({"fov"}, 45, 0, 180);
        p.Bool({"invert"}, false);
        p.Str({"fovAxis"}, "x");
        p.Str({"wrapMode"}, "mirror");
        p.Bool({"enableAxisX", "enableAxisY"}, true);
        p.Sym({"centerX", "centerY"}, 0, 1);
        p.Str({"compensationMode"}, "wild");
        break;
    case 42: // signalGenerator
        p.Real({"startTime"}, 0, 0, 1000000);
        p.Real({"period"}, 0.5, 0, 1000000);
        p.Real({"amplitude"}, 0.025, 0, 1000000);
        p.Real({"amplitudeThresh"}, 0, 0, 1000000);
        p.Real({"angle"}, 90, 0, 360);
        p.Bool({"repeat"}, true);
        break;
    case 43: // textureStyle
        p.Real({"intensity"}, 0.5, 0, 1);
        p.Str({"texFilePath"}, "", 2);
        p.Real({"texScale"}, 1, 0, 1000);
        break;
    case 44: // textureWarp
        p.Str({"texFilePath"}, "", 2);
        // Split from the line below because the defaults differ: 0.05 on X and 0 on Y, so the
        // default shift is on X alone.
        p.Sym({"shiftXByLuma"}, 0.05, 1);
        p.Sym({"shiftYByLuma"}, 0, 1);
        break;
    case 45: // emptiness
        p.Real({"length"}, 40, 0, 1000);
        break;
    case 46: // noise
        p.Real({"intensity", "density"}, 0.5, 0, 1);
        p.Bool({"grayscale"}, false);
        p.Str({"texFilePath"}, "", 2);
        p.Real({"texIntensity"}, 1, 0, 1);
        p.Real({"texScale"}, 1, 0, 1000);
        p.Sym({"rGain", "gGain", "bGain"}, 0, 1);
        p.Real({"blurRadius"}, 0, 0, 10);
        p.Real({"noiseSize"}, 1, 1, 10);
        break;
    case 47: // staticFrame
        p.Real({"startTime", "interval"}, 0, 0, 1000000);
        break;
    case 48: // fillColor
        p.Color("color", 0, 0, 0, 0);
        p.Bool({"fillLuma"}, false);
        break;
    case 49: // colorOffset
        p.Color("color", 0, 0, 0, 0);
        break;
    case 50: // grid
        p.Real({"amplitude"}, 1, 0, 3);
        p.Str({"mode"}, "", 4);
        break;
    case 51: // waterRipple
        p.Str({"patternPath"}, "", 2);
        break;
    case 52: // broken
        p.Str({"cgeFile"}, "", 2);
        break;
    // The labels jump from 52 to 56 to match the three null names in kTypeNames. Giving one of
    // those slots a name without adding a case here would create a type with no parameters.
    case 56: // glitter
        p.Str({"sourceFile"}, "", 2);
        p.Real({"quantity", "glitterSize"}, 0.5, 0, 1);
        break;
    case 57: // maskGenerator
        p.Str({"region"});
        p.Real({"featherWidth"}, 0, 0, 1000);
        p.Bool({"keepRGB", "inverseRegion"}, false);
        p.Str({"coordinateSystem"});
        p.Bool({"featherCompensation"}, true);
        break;
    case 58: // chromaticAberration
        p.Sym({"RshiftX", "RshiftY", "GshiftX", "GshiftY", "BshiftX", "BshiftY"}, 0, 1);
        p.Str({"blendingmode", "variationMode"});
        p.Str({"wrapMode"}, "clamp");
        p.Real({"blurRadius"}, 0, 0, 100);
        p.Bool({"grayscale"}, false);
        break;
    case 59: // mosaic
        p.Real({"unitSize"}, 0.05, 0, 1);
        p.Bool({"alignCenter"}, false);
        break;
    case 60: // flyingDot
        p.Real({"progress"}, 0, 0, 1);
        p.Real({"dotAlpha"}, 1, 0, 1);
        break;
    case 61: // pointNet
        p.Str({"texFilePath"}, "", 2);
        // The lower limit is 0.001, so the scale stays positive; textureStyle and noise let the
        // same word reach 0.
        p.Real({"texScale"}, 0.01, 0.001, 1000);
        p.Real({"intensity"}, 1, 0, 1);
        break;
    case 63: // segmentationEdge
        p.Real({"width"}, 5, 0, 1000);
        p.Color("color", 1, 1, 1, 1);
        break;
    case 64: // particleBlur
        p.Real({"radius"}, 50, 0, 100);
        p.Real({"angle"}, 45, 0, 360);
        break;
    case 65: // videoEcho
        // The helper has no integer form, so counts are defined as floats. Keys between whole
        // numbers stay within the range, and a reader that needs a whole count has to convert it.
        p.Real({"frameCount"}, 15, 2, 22);
        p.Real({"frameInterval"}, 1, 1, 5);
        p.Str({"opacityArray", "colorArray"});
        break;
    case 66: // multiShots
        // With both counts at their limit the picture is split into 3 * 3 = 9 shots; the lower
        // limit of 1 rules out an empty row or column.
        p.Real({"horizontalShotCount", "verticalShotCount"}, 1, 1, 3);
        break;
    case 67: // noiseWave
        p.Real({"waveLength"}, 0.05, 0, 0.5);
        p.Real({"waveAmplify"}, 0.01, 0, 0.1);
        p.Real({"noiseMagnitude"}, 0.01, 0, 0.5);
        p.Real({"waveFrequency"}, 1, 0, 50);
        break;
    case 68: // midtones
        p.Real({"colorTolerance", "grayMin", "grayMax"}, 0, 0, 1);
        p.Bool({"inverse"}, false);
        break;
    default:
        break;
    }
}

} // namespace

// Each call builds a new type with its parameters already defined, and the caller owns it. Null
// means the index is out of range or has no name.
CNvStoryboardEffectType* CreateBuiltinStoryboardEffectType(int32_t index)
{
    // The range tests must come before the table lookup, which would otherwise read outside the
    // array.
    if (index < 0 || index > 68 || !kTypeNames[index])
        return nullptr;
    auto* type =
        new CNvStoryboardEffectType(index, CategoryOf(index), QString::fromLatin1(kTypeNames[index]));
    const SDefiner definer{type};
    // The split at 12 has to agree with the case labels of the two functions. An index sent to the
    // wrong one would reach its default and leave the type without parameters.
    if (index <= 12)
        DefineLayerAndGeometryParams(index, definer);
    else
        DefineFilterParams(index, definer);
    return type;
}
