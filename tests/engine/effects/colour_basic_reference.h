/*
 * Turns premultiplied pixels into the results a test expects, with pure functions that share
 * nothing but constant matrices. A pixel function divides the colour by alpha, runs the maths on
 * three channels and multiplies by the unchanged alpha again. Such a function can be carried over
 * a picture by MapPixels. The image adjustment instead has its own picture function, because its
 * second pass pivots on the mean of the stored first pass. TintPixel takes a matrix that
 * TintMatrix builds beforehand, so one matrix serves a whole picture.
 */
#pragma once
// Double-precision host computations of the basic colour effects, written from their formulas apart
// from the shaders: the Y'UV of the colour corrector (BT.709 luma weights) and its balance push, the
// sRGB transfer curve, "basicimageadjust" (both passes and the picture mean), "tint" (white points,
// the Bradford adaptation matrix and the XYZ round trip) and "basic cc" (tone weights, the master and
// the tone passes). Pixels are premultiplied RGBA; every step works on the straight colour.

#include "tests/engine/effects/gpu_image_effect_test_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace vantrel::test {
// Inline, so these names are also reachable directly in vantrel::test; the nested adjust namespace
// is not inline and must be spelled out.
inline namespace colour_basic {

using SVec3 = std::array<double, 3>;

// ---------------------------------------------------------------------------------------------------
// Y'UV (BT.709 luma weights)

inline SVec3 RgbToYuv(const SVec3& c)
{
    // The U and V rows each sum to zero, so a grey has no chroma, and the Y row sums to 1.
    return {0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2], -0.09991 * c[0] - 0.33609 * c[1] + 0.436 * c[2],
            0.615 * c[0] - 0.55861 * c[1] - 0.05639 * c[2]};
}

// Inverts RgbToYuv up to the rounding of its coefficients; nothing is clamped, so out-of-range
// colours survive the round trip.
inline SVec3 YuvToRgb(const SVec3& c)
{
    return {c[0] + 1.28033 * c[2], c[0] - 0.21482 * c[1] - 0.38059 * c[2], c[0] + 2.12798 * c[1]};
}

// The fully saturated, full-value colour of a hue in degrees (any real number).
inline SVec3 HueColour(double degrees)
{
    double h = std::fmod(degrees, 360.0);
    // fmod keeps the sign of its argument, so a negative hue is moved up one turn: -30 becomes
    // 330.
    if (h < 0)
        h += 360.0;
    // Each channel is the same trapezoid over the six hue sectors, shifted by n. At hue 0, red has
    // k = 5 and gives 1, while green (k = 3) and blue (k = 1) give 0.
    auto channel = [h](double n) {
        const double k = std::fmod(n + h / 60.0, 6.0);
        return 1.0 - std::max(0.0, std::min({k, 4.0 - k, 1.0}));
    };
    return {channel(5), channel(3), channel(1)};
}

// The (U, V) push of a balance hue and strength.
inline std::array<double, 2> BalancePush(double hue, double strength)
{
    const SVec3 c = HueColour(hue);
    const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    // These are the U and V that RgbToYuv would give the hue's colour, scaled by strength. For hue
    // 0 and strength 1 the push is about (-0.1, 0.615), the red column of that matrix.
    return {(c[2] - y) * 0.436 / (1 - 0.0722) * strength, (c[0] - y) * 0.615 / (1 - 0.2126) * strength};
}

// ---------------------------------------------------------------------------------------------------
// Straight colour and the sRGB curve

inline SVec3 Straight(const SRgba& p)
{
    // The floor avoids a division by zero on transparent pixels. Below it the colour comes out
    // darker than its true straight value: 0.0005 at alpha 0.0005 gives 0.5, not 1.
    const double a = std::max(p.a, 0.001);
    return {p.r / a, p.g / a, p.b / a};
}

// Takes the pixel's real alpha, not the floored one from Straight, so alpha 0 yields a fully zero
// pixel.
inline SRgba Premultiplied(const SVec3& c, double a)
{
    return {c[0] * a, c[1] * a, c[2] * a, a};
}

// The fractions are the usual constants in whole numbers: 25/323 is 1/12.92 and (200x + 11)/211 is
// (x + 0.055)/1.055. Negative values stay on the linear piece, so pow never sees a negative base,
// and values above 1 continue along the curve.
inline double SrgbToLinear(double x)
{
    return x < 0.04045 ? x * 25.0 / 323.0 : std::pow((200.0 * x + 11.0) / 211.0, 2.4);
}

inline double LinearToSrgb(double x)
{
    return x < 0.0031308 ? x * 323.0 / 25.0 : (211.0 * std::pow(x, 1.0 / 2.4) - 11.0) / 200.0;
}

inline SVec3 Clamp01(SVec3 c)
{
    for (double& v : c)
        v = std::clamp(v, 0.0, 1.0);
    return c;
}

// ---------------------------------------------------------------------------------------------------
// Basic image adjustment

struct SAdjustment
{
    // Zero is neutral for each amount: the passes skip a step whose amount is within 0.001 of
    // zero.
    double exposure = 0, highlight = 0, shadow = 0, brightness = 0, contrast = 0, blackpoint = 0,
           saturation = 0, vibrance = 0;
    bool videoMode = false;
};

namespace adjust {

// These luma weights differ from the BT.709 ones used for Y'UV above, so the two must not be
// exchanged.
inline double Gray(const SVec3& c)
{
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}

inline SVec3 ToYiq(const SVec3& c)
{
    return {Gray(c), 0.5959 * c[0] - 0.2746 * c[1] - 0.3213 * c[2], 0.2115 * c[0] - 0.5227 * c[1] + 0.3112 * c[2]};
}

inline SVec3 FromYiq(const SVec3& c)
{
    return {c[0] + 0.956 * c[1] + 0.619 * c[2], c[0] - 0.272 * c[1] - 0.647 * c[2],
            c[0] - 1.106 * c[1] + 1.703 * c[2]};
}

// The clamp bounds the working range to 0 … 1. For half floats the colour arrives divided by ten,
// so straight values up to 10 pass and larger ones are cut there.
inline SVec3 Decode(const SVec3& c)
{
    return Clamp01({SrgbToLinear(c[0]), SrgbToLinear(c[1]), SrgbToLinear(c[2])});
}

inline SVec3 Encode(const SVec3& c)
{
    return Clamp01({LinearToSrgb(c[0]), LinearToSrgb(c[1]), LinearToSrgb(c[2])});
}

// Mixes the largest channel with the luma. Pure red gives 0.37 at f = 0.9 but 0.93 at f = 0.1, so
// Highlight and Shadow, which pass these factors, judge a saturated colour differently.
inline double ToneBlend(const SVec3& c, double f)
{
    return (1 - f) * std::max({c[0], c[1], c[2]}) + f * Gray(c);
}

// A smooth weight that keeps 0 and 1 in place and holds middle values low: with sh = 0.5, an input
// of 0.5 gives about 0.15. The input must not be negative, since the exponent is fractional.
inline double GF(double i, double sh)
{
    const double f = std::pow(1 - sh, 2.5);
    const double x = std::pow(i, 1 + 9 * f);
    return x * ((1 - f) + f * x * (3 - 2 * x));
}

inline SVec3 Exposure(const SVec3& c, double e, double a)
{
    const double m = e <= 0 ? 1 + e * a : std::pow(3.0, e);
    return Clamp01({c[0] * m, c[1] * m, c[2] * m});
}

// Bends each channel towards 1 for positive s and leaves 0 and 1 fixed; s = 0 changes nothing.
// With exp(s) = 2, 0.5 becomes 0.75. Channels must not exceed 1, or pow gets a negative base.
inline SVec3 GA3(const SVec3& c, double s)
{
    SVec3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = 1 - std::pow(1 - c[i], std::exp(s));
    return r;
}

// Pulls a channel down in proportion to its distance from 1, so white stays put. With k = 1 and a
// = 0.055, 0.5 becomes 0.4725 and black is clamped back to 0.
inline SVec3 Blackpoint(const SVec3& c, double k, double a)
{
    SVec3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = c[i] - (1 - c[i]) * k * a;
    return Clamp01(r);
}

inline SVec3 HighlightContrast(const SVec3& c, double h)
{
    // Both branches give amount 1, and so exponent 1, at h = 0, which makes the curve continuous
    // there. At h = -1 the amount is about 0.67 and the exponent p about 1.66, which darkens.
    const double amount = h <= 0 ? 0.55 + 0.45 * std::exp(-h * h / 0.75) : 1.45 - 0.45 * std::exp(-h * h / 0.75);
    const double p = 3 - 2 * amount;
    const SVec3 yRgb = Clamp01({std::pow(c[0], p), std::pow(c[1], p), std::pow(c[2], p)});
    if (h >= 0)
        return yRgb;
    // For negative h the per-channel curve is mixed with one applied to luma alone, which leaves
    // the chroma as it was. The mix is nearly even close to h = 0 and entirely per-channel at h =
    // -1.
    SVec3 yiq = ToYiq(c);
    yiq[0] = std::clamp(std::pow(yiq[0], p), 0.0, 1.0);
    const SVec3 yYcc = Clamp01(FromYiq(yiq));
    const double w = 0.5 + 0.5 * h * h;
    SVec3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = yRgb[i] * w + yYcc[i] * (1 - w);
    return Clamp01(r);
}

// Pixels with a channel above 1 bypass Highlight and Shadow in half-float mode. That also keeps
// the inputs of GF and GA3 within the range their powers need.
inline bool KeepsHdr(const SVec3& c, bool hdr)
{
    return hdr && (c[0] > 1 || c[1] > 1 || c[2] > 1);
}

inline SVec3 Highlight(const SVec3& c, double h, bool hdr)
{
    if (KeepsHdr(c, hdr))
        return c;
    const double w = GF(ToneBlend(c, 0.9), 0.5);
    SVec3 r;
    if (h >= 0) {
        const SVec3 g = GA3(c, h);
        for (int i = 0; i < 3; ++i)
            r[i] = c[i] + (g[i] - c[i]) * w;
    } else {
        // The exponential weakens the pull on channels above the pixel's luma and strengthens it
        // on those below. The contrast curve then enters only above 0.4, with a share m of 0.45 at
        // 0.8 and 0.675 at 1.
        const SVec3 g = Exposure(c, h, 0.3);
        const SVec3 hc = HighlightContrast(c, h);
        for (int i = 0; i < 3; ++i) {
            const double a = c[i] + (g[i] - c[i]) * w * std::exp(2 * (Gray(c) - c[i]));
            const double m = std::clamp((c[i] - 0.4) * 0.45 / 0.4, 0.0, 1.0);
            r[i] = a + (hc[i] - a) * m;
        }
    }
    return Clamp01(r);
}

inline SVec3 Shadow(const SVec3& c, double s, bool hdr)
{
    if (s > 0)
        s *= 0.6;
    if (KeepsHdr(c, hdr))
        return c;
    // The weight runs opposite to the one in Highlight: it is 1 for black and 0 for white.
    const double w = GF(1 - ToneBlend(c, 0.1), 0.5);
    const SVec3 g = s >= 0 ? GA3(c, 2 * s) : Blackpoint(c, -s, 0.05);
    SVec3 r;
    // When lifting, channels above the luma move further than those below it, which keeps colour
    // in brightened shadows; darkening uses no such factor.
    for (int i = 0; i < 3; ++i)
        r[i] = c[i] + (g[i] - c[i]) * w * (s > 0 ? std::exp(1.5 * (c[i] - Gray(c))) : 1.0);
    return Clamp01(r);
}

inline SVec3 Brightness(const SVec3& c, double b)
{
    SVec3 r;
    for (int i = 0; i < 3; ++i) {
        if (b >= 0) {
            // The clamp keeps the base of the power non-negative, because scaled-up half-float
            // channels can exceed 1 here. Black and white are fixed points; with b = 1, 0.5
            // becomes about 0.83.
            const double m = std::clamp(1 - c[i], 0.0, 1.0);
            r[i] = 1 - std::pow(m, b + 1) + 0.85 * m * b * (1 - m * m) / ((b + 1) * (b + 1));
        } else {
            const double p = 1 - b, y = Gray(c);
            // A fifth of the result scales the channel by a power of the luma rather than its own;
            // the 0.001 avoids 0/0 on black.
            r[i] = 0.8 * std::pow(c[i], p) + 0.2 * c[i] * std::pow(y, p) / (y + 0.001);
        }
    }
    return Clamp01(r);
}

inline SVec3 ExposureGA3(const SVec3& c, double e)
{
    // Darkening is a plain gain, 0.4 at e = -1, while brightening uses the curve that fixes white:
    // at e = 1, 0.5 becomes about 0.92.
    if (e <= 0)
        return Clamp01({c[0] * (1 + 0.6 * e), c[1] * (1 + 0.6 * e), c[2] * (1 + 0.6 * e)});
    return Clamp01(GA3(c, 1.3 * e));
}

inline SVec3 Scaled(SVec3 c, double k)
{
    for (double& v : c)
        v *= k;
    return c;
}

// The first pass on one straight colour (already divided by ten for half floats).
inline SVec3 FirstPass(const SVec3& colour, const SAdjustment& p, bool hdr)
{
    // The steps run in a fixed order and each clamps, so swapping them changes the result. Even
    // with every amount at zero, Decode and Encode still clip the colour.
    SVec3 l = Decode(colour);
    // Half floats are multiplied back to their real scale for highlight, shadow and brightness,
    // whose curves are anchored at 1, and then divided by ten again. Exposure and blackpoint below
    // work on the divided values.
    if (std::abs(p.highlight) > 0.001)
        l = hdr ? Scaled(Highlight(Scaled(l, 10), p.highlight > 0 ? p.highlight * 10 : p.highlight * 2.5, true), 0.1)
                : Highlight(l, p.highlight, false);
    if (std::abs(p.shadow) > 0.001)
        l = hdr ? Scaled(Shadow(Scaled(l, 10), p.shadow, true), 0.1) : Shadow(l, p.shadow, false);
    if (std::abs(p.brightness) > 0.001)
        l = hdr ? Scaled(Brightness(Scaled(l, 10), p.brightness), 0.1) : Brightness(l, p.brightness);
    if (std::abs(p.exposure) > 0.001)
        l = ExposureGA3(l, p.exposure);
    if (std::abs(p.blackpoint) > 0.001)
        l = Blackpoint(l, p.blackpoint, 0.055);
    return Encode(l);
}

// Moves a centre towards 0.5 when db and dw are below 1, with both pieces meeting at 0.5. With
// 0.65, the fixed centre 0.25 becomes about 0.32.
inline double Tempering(double l, double db, double dw)
{
    const double t = 0.5;
    return l < 0.5 ? std::pow(t, 1 - dw) * std::pow(l, dw) : 1 - std::pow(1 - t, 1 - db) * std::pow(1 - l, db);
}

// Works on square roots and moves x towards the centre for positive m and away from it for
// negative m, with 0, 1 and the centre itself fixed. For x = 0.25, centre 0.36 and m = -3, the
// root goes from 0.5 to 0.425 and the result is about 0.18.
inline double ContrastNonLinear(double x, double m, double centre)
{
    const double s = std::sqrt(x), d = s * (1 - s);
    const double c = std::sqrt(centre) * m + (1 - m) * s;
    const double r = std::clamp((1 - d) * s + d * c, 0.0, 1.0);
    return r * r;
}

inline SVec3 Contrast(const SVec3& c, double k, double centre)
{
    centre = Tempering(centre, 0.65, 0.65);
    k *= 3;
    SVec3 yiq = ToYiq(c);
    // The sign is flipped because ContrastNonLinear pulls towards the centre for positive m,
    // whereas positive contrast must push away from it.
    yiq[0] = std::clamp(ContrastNonLinear(yiq[0], -k, centre), 0.0, 1.0);
    const SVec3 ycc = Clamp01(FromYiq(yiq));
    SVec3 r;
    for (int i = 0; i < 3; ++i) {
        const double rgb = std::clamp(ContrastNonLinear(c[i], -k, centre), 0.0, 1.0);
        r[i] = rgb * 0.75 + ycc[i] * 0.25;
    }
    return Clamp01(r);
}

// Scales the distance from the plain channel average, not from Gray. s = 1 gives a factor of 1.65,
// s = -1 gives grey, and the floor at 0 stops lower values from inverting the colour.
inline SVec3 Saturation(const SVec3& c, double s)
{
    const double factor = s >= 0 ? 0.65 : 1.0;
    const double m = (c[0] + c[1] + c[2]) / 3;
    const double k = std::max(0.0, 1 + s * factor);
    return Clamp01({m + (c[0] - m) * k, m + (c[1] - m) * k, m + (c[2] - m) * k});
}

inline SVec3 Vibrance(const SVec3& c, double v)
{
    SVec3 c1, delta, sat;
    for (int i = 0; i < 3; ++i) {
        // Keeps the channels off 0 and 1 for the ratios below; what was cut away is held in delta
        // and added back at the end.
        c1[i] = std::clamp(c[i], 0.0001, 0.9999);
        delta[i] = c[i] - c1[i];
    }
    const double m = (c1[0] + c1[1] + c1[2]) / 3;
    const double mi = 1 / (m + 0.001), mii = 1 / (1 - m + 0.001);
    // Measures how far each channel lies from the mean, relative to the room towards 1 or towards
    // 0. The cap below 1 keeps 1 - s positive for the power that follows.
    for (int i = 0; i < 3; ++i)
        sat[i] = std::min(std::max((c1[i] - m) * mii, (m - c1[i]) * mi), 0.99999);
    const double s = std::max({sat[0], sat[1], sat[2]});
    // Large where red exceeds green and twice green exceeds blue. After rescaling to 0.15 … 0.85
    // it damps the change for such colours without ever cancelling it.
    double skin = std::clamp(4 * std::min(c1[0] - c1[1], 2 * c1[1] - c1[2]) * (1 - sat[0]) * mi, 0.0, 1.0);
    skin = 0.7 * skin + 0.15;
    // With v = 1 and s = 0.5, t is 0.75, so the colour is spread by roughly half before the skin
    // damping and the doubling. As s nears 1, t / s nears 1 too, so strongly saturated colours
    // hardly change. The floor of -1 stops at grey.
    const double t = 1 - std::pow(1 - s, 1 + v);
    const double boost = std::max(-1.0, 2 * ((1 - skin) * (t / (s + 0.001) - 1)));
    const double m2 = (c[0] + c[1] + c[2]) / 3;
    SVec3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = std::clamp(std::clamp(c[i] + (c[i] - m2) * boost, 0.0, 1.0) + delta[i], 0.0, 1.0);
    return r;
}

// The second pass on one straight colour (divided by ten for half floats) about a centre.
inline SVec3 SecondPass(const SVec3& colour, const SAdjustment& p, double centre)
{
    // No step here scales half floats back up: colour and centre both stay divided by ten, so they
    // remain comparable.
    SVec3 l = Decode(colour);
    if (std::abs(p.contrast) > 0.001)
        l = Contrast(l, p.contrast, centre);
    if (std::abs(p.saturation) > 0.001)
        l = Saturation(l, p.saturation);
    if (std::abs(p.vibrance) > 0.001)
        l = Vibrance(l, p.vibrance);
    return Encode(l);
}

} // namespace adjust

// What a frame of the format stores of a value: 8-bit rounding, clamped, or the nearest half float.
inline double StoredValue(double v, bool eightBit)
{
    // The 8-bit path clamps first and rounds to the nearest step, so 0.5 is stored as 128/255.
    // Half floats keep values below 0 and above 1.
    return eightBit ? std::round(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0 : double(float(qfloat16(float(v))));
}

inline SPicture StoredPicture(SPicture p, bool eightBit)
{
    for (SRgba& c : p.px)
        for (int ch = 0; ch < 4; ++ch)
            c[ch] = StoredValue(c[ch], eightBit);
    return p;
}

// The exact mean of a premultiplied picture (all four channels).
inline SRgba PictureMean(const SPicture& p)
{
    // Averaging premultiplied values weights each colour by its alpha: one opaque white and one
    // transparent pixel average to a straight white. The picture needs at least one pixel, or this
    // divides by zero.
    SRgba sum;
    for (const SRgba& c : p.px)
        for (int ch = 0; ch < 4; ++ch)
            sum[ch] += c[ch];
    for (int ch = 0; ch < 4; ++ch)
        sum[ch] /= double(p.px.size());
    return sum;
}

// The contrast centre of a picture after the first pass: its mean straight colour's average.
inline double AdjustmentCentre(const SRgba& mean, bool hdr, bool videoMode)
{
    // Video mode ignores the mean, so the centre cannot change from frame to frame.
    if (videoMode)
        return 0.25;
    SVec3 m = Straight(mean);
    // The mean comes from the stored picture at full scale, so it needs the same division by ten
    // as the pixels of the second pass.
    if (hdr)
        m = adjust::Scaled(m, 0.1);
    m = Clamp01(m);
    return (m[0] + m[1] + m[2]) / 3;
}

inline SRgba AdjustFirstPixel(const SRgba& p, const SAdjustment& a, bool hdr)
{
    SVec3 c = Straight(p);
    if (hdr)
        c = adjust::Scaled(c, 0.1);
    c = adjust::FirstPass(c, a, hdr);
    if (hdr)
        c = adjust::Scaled(c, 10);
    return Premultiplied(c, p.a);
}

inline SRgba AdjustSecondPixel(const SRgba& p, const SAdjustment& a, bool hdr, double centre)
{
    SVec3 c = Straight(p);
    if (hdr)
        c = adjust::Scaled(c, 0.1);
    c = adjust::SecondPass(c, a, centre);
    if (hdr)
        c = adjust::Scaled(c, 10);
    return Premultiplied(c, p.a);
}

// The whole effect: the first pass into a stored intermediate, its exact mean, the second pass.
inline SPicture BasicImageAdjustReference(const SPicture& in, const SAdjustment& a, bool eightBit)
{
    SPicture first = in;
    for (SRgba& c : first.px)
        c = AdjustFirstPixel(c, a, !eightBit);
    // Rounding must come before the mean and the second pass, as both read the stored
    // intermediate. The final result is left unrounded.
    first = StoredPicture(first, eightBit);
    const double centre = AdjustmentCentre(PictureMean(first), !eightBit, a.videoMode);
    SPicture out = first;
    for (SRgba& c : out.px)
        c = AdjustSecondPixel(c, a, !eightBit, centre);
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Temperature and tint

using SMat3 = std::array<std::array<double, 3>, 3>;

// In the product a·b applied to a column vector, b acts first; TintMatrix relies on this order.
inline SMat3 MatMul(const SMat3& a, const SMat3& b)
{
    SMat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

inline SVec3 MatApply(const SMat3& m, const SVec3& v)
{
    SVec3 r{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            r[i] += m[i][k] * v[k];
    return r;
}

inline const SMat3& BradfordMatrix()
{
    static const SMat3 b = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    return b;
}

inline const SMat3& InverseBradfordMatrix()
{
    static const SMat3 b = {
        {{0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}}};
    return b;
}

// The white point of a temperature position from a table of (x, y) rows 0 … 390.
template <class Table> SVec3 TintWhitePoint(double s, const Table& chromaticity)
{
    // Position 0 is row 55, 1 is row 390 and -1 is row 30, so the two directions have different
    // step sizes. s must lie in -1 … 1 or the rows leave the table. For s = 0.5, p is 222.5 and
    // rows 222 and 223 are averaged.
    const double p = s >= 0 ? 55 * (1 - s) + 390 * s : 55 * (1 - std::abs(s)) + 30 * std::abs(s);
    const int i = int(std::floor(p));
    // At s = 1 the row is already 390, so the neighbour is held at the last row.
    const int j = std::min(i + 1, 390);
    const double f = p - i;
    const auto a = chromaticity(i), b = chromaticity(j);
    const double x = (1 - f) * a[0] + f * b[0], y = (1 - f) * a[1] + f * b[1];
    // Converts (x, y) to XYZ with Y = 1, so white points differ in colour and not in luminance.
    return {x / y, 1.0, (1 - x - y) / y};
}

template <class Table> SMat3 TintMatrix(double temperature, double tint, const Table& chromaticity)
{
    // Tint scales only the second cone response, from 1.3 at tint -1 to 0.7 at tint 1.
    const double g = 1 - 0.3 * tint;
    const SVec3 reference = TintWhitePoint(0, chromaticity);
    // The sign is reversed, so positive temperatures move towards row 30 and negative ones towards
    // row 390. The positive side also gets an extra shift in X and Z.
    SVec3 target = TintWhitePoint(-temperature, chromaticity);
    if (temperature > 0) {
        target[0] += 0.15 * temperature;
        target[2] -= 0.15 * temperature;
    }
    const SVec3 lmsR = MatApply(BradfordMatrix(), reference), lmsT = MatApply(BradfordMatrix(), target);
    SMat3 d{};
    d[0][0] = lmsT[0] / lmsR[0];
    d[1][1] = lmsT[1] / lmsR[1] * g;
    d[2][2] = lmsT[2] / lmsR[2];
    // Goes to cone responses, scales them by the ratio of target to reference white, and comes
    // back. With temperature and tint at 0 this is the identity up to the rounding of the inverse
    // matrix.
    return MatMul(InverseBradfordMatrix(), MatMul(d, BradfordMatrix()));
}

inline SRgba TintPixel(const SRgba& p, const SMat3& m)
{
    const SVec3 s = Straight(p);
    const SVec3 l = {SrgbToLinear(s[0]), SrgbToLinear(s[1]), SrgbToLinear(s[2])};
    static const SMat3 toXyz = {{{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}}};
    static const SMat3 fromXyz = {{{3.2406254, -1.5372080, -0.4986286},
                                   {-0.9689307, 1.8757561, 0.0415175},
                                   {0.0557101, -0.2040210, 1.0569960}}};
    const SVec3 back = MatApply(fromXyz, MatApply(m, MatApply(toXyz, l)));
    // Nothing is clamped, so colours the matrix pushes outside 0 … 1 reach the caller unchanged.
    return Premultiplied({LinearToSrgb(back[0]), LinearToSrgb(back[1]), LinearToSrgb(back[2])}, p.a);
}

// ---------------------------------------------------------------------------------------------------
// Basic colour correction

struct SCCGroup
{
    // The defaults are neutral: at strength 0 the hue has no effect. The per-channel gains
    // multiply the common gain, and the per-channel offsets add to the common offset.
    double saturation = 1, contrast = 1, hue = 0, strength = 0, gain = 1, gainRgb[3] = {1, 1, 1}, offset = 0,
           offsetRgb[3] = {0, 0, 0};
};

// The three tone weights (shadow, midtone, highlight) of entry i of n, as doubles.
inline std::array<double, 3> ToneWeights(int i, int n, double a, double b)
{
    // n must be at least 2. The ends are set exactly, because the Gaussian of the opposite end
    // would still leave a tiny share there.
    const double c = double(i) / (n - 1);
    if (c <= 0)
        return {1, 0, 0};
    if (c >= 1)
        return {0, 0, 1};
    const double s = std::exp(-c * c / (2 * a * a)), h = std::exp(-(1 - c) * (1 - c) / (2 * b * b));
    // The midtones take what the other two leave, about 0.91 at c = 0.5 with a = b = 0.2. The
    // floor at 0 matters for wide curves, whose sum can pass 1.
    return {s, std::max(0.0, 1 - s - h), h};
}

// The master pass; `gain` scales the injected colour (offsets and the balance push).
inline SRgba BasicCCPixel(const SRgba& p, const SCCGroup& g, double gain = 1)
{
    SVec3 yuv = RgbToYuv(Straight(p));
    const auto push = BalancePush(g.hue, g.strength);
    yuv[1] = yuv[1] * g.saturation + push[0] * gain;
    yuv[2] = yuv[2] * g.saturation + push[1] * gain;
    SVec3 rgb = YuvToRgb(yuv);
    for (int i = 0; i < 3; ++i) {
        // Contrast comes after gain and offset and pivots on 0.5, so it amplifies the offset too:
        // 0.6 plus 0.1 at contrast 2 gives 0.9.
        rgb[i] = rgb[i] * g.gain * g.gainRgb[i] + (g.offset + g.offsetRgb[i]) * gain;
        rgb[i] = 0.5 + (rgb[i] - 0.5) * g.contrast;
    }
    return Premultiplied(rgb, p.a);
}

// The tone pass with the groups in the order shadows, midtones, highlights, master; the weights are
// the stored bytes of the 128-entry table nearest to the luma.
inline SRgba BasicToneCCPixel(const SRgba& p, const SCCGroup groups[4], double gain = 1)
{
    SVec3 yuv = RgbToYuv(Straight(p));
    // The weights come from the input luma before any correction, so no group's change affects
    // another's weight. Luma 0.5 selects entry 64, and the clamp keeps the entry within 0 … 127.
    const int entry = int(std::floor(std::clamp(yuv[0], 0.0, 1.0) * 127 + 0.5));
    const auto t = ToneWeights(entry, 128, 0.2, 0.2);
    const double w[4] = {std::trunc(t[0] * 255 + 0.5) / 255, std::trunc(t[1] * 255 + 0.5) / 255,
                         std::trunc(t[2] * 255 + 0.5) / 255, 1.0};
    double sat = 1, du = 0, dv = 0;
    for (int k = 0; k < 4; ++k) {
        // Saturations multiply while pushes add, so their group order does not matter, unlike that
        // of the RGB steps below. A weight of 0 gives a factor of 1.
        sat *= 1 + (groups[k].saturation - 1) * w[k];
        const auto push = BalancePush(groups[k].hue, groups[k].strength);
        du += push[0] * gain * w[k];
        dv += push[1] * gain * w[k];
    }
    yuv[1] = yuv[1] * sat + du;
    yuv[2] = yuv[2] * sat + dv;
    SVec3 rgb = YuvToRgb(yuv);
    // The master first at full weight, then shadows, midtones, highlights by their weights.
    for (int k : {3, 0, 1, 2}) {
        const double wk = w[k];
        // Gain and contrast fade towards 1 and offset towards 0 as the weight falls, so a group
        // with weight 0 changes nothing. With gain 2 and weight 0.5 the factor is 1.5.
        const double con = 1 + (groups[k].contrast - 1) * wk;
        for (int i = 0; i < 3; ++i) {
            const double gainK = groups[k].gain * groups[k].gainRgb[i];
            const double offsetK = (groups[k].offset + groups[k].offsetRgb[i]) * gain;
            rgb[i] = rgb[i] * (1 + (gainK - 1) * wk) + offsetK * wk;
            rgb[i] = 0.5 + (rgb[i] - 0.5) * con;
        }
    }
    return Premultiplied(rgb, p.a);
}

// Works on its own copy, so the caller's picture stays intact; f sees one pixel at a time and
// never its position.
inline SPicture MapPixels(SPicture p, const std::function<SRgba(const SRgba&)>& f)
{
    for (SRgba& c : p.px)
        c = f(c);
    return p;
}

} // namespace colour_basic
} // namespace vantrel::test
