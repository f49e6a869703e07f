/*
 * Computes the numbers and decisions needed to draw a storyboard frame: how a layer blends, where
 * it and its pattern are placed, which time is evaluated and which path a source resolves to. The
 * functions keep no state, so each result depends on the arguments alone and calls need no
 * particular order. Many replace degenerate input, such as a zero softness or an unusable aspect,
 * before it can reach a division. Paths are handled as text, without looking at the file system.
 */
#include "engine/storyboard/nv_storyboard_render_math.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>

// Modes 0 to 5 map to the kind one higher, and the odd ones drop to 0 on half-float targets.
// StoryboardDrawsDirect must stay in step: it is true exactly where this answer is not 0.
int32_t SelectStoryboardDrawProgram(int32_t blendMode, bool halfFloat)
{
    switch (blendMode) {
    case 0:
        return 1;
    case 1:
        return halfFloat ? 0 : 2;
    case 2:
        return 3;
    case 3:
        return halfFloat ? 0 : 4;
    case 4:
        return 5;
    case 5:
        return halfFloat ? 0 : 6;
    default:
        return 0;
    }
}

bool StoryboardDrawsDirect(int32_t blendMode, bool halfFloat)
{
    if (blendMode == 0 || blendMode == 2 || blendMode == 4)
        return true;
    if (blendMode == 1 || blendMode == 3 || blendMode == 5)
        return !halfFloat;
    return false;
}

float StoryboardLayerRgbGain(int32_t sourceKind, bool plainImageProgram, float hdrGain)
{
    if (sourceKind == 3 || sourceKind == 5 || sourceKind == -1)
        return 1.0f;
    // Kinds 0, 1, 2 and 6 keep the HDR gain even in the plain image program. Kind 4, for example,
    // gets 1 there and the HDR gain in other programs.
    if (plainImageProgram && sourceKind != 0 && sourceKind != 1 && sourceKind != 2 && sourceKind != 6)
        return 1.0f;
    return hdrGain;
}

bool NvStoryboardLayerBoxIsDrawable(const CNvRectF& rect, const CNvTransform& transform, const CNvRectF& view)
{
    const float entries[] = {transform.m11(), transform.m12(), transform.m13(),
                             transform.m21(), transform.m22(), transform.m23(),
                             transform.dx(),  transform.dy(),  transform.m33()};
    // These finite checks come first because a perspective transform returns before the corner
    // test, leaving them as its only gate.
    for (float v : entries)
        if (!std::isfinite(v))
            return false;
    const float xs[2] = {rect.left, rect.right}, ys[2] = {rect.bottom, rect.top};
    for (float v : {xs[0], xs[1], ys[0], ys[1]})
        if (!std::isfinite(v))
            return false;
    // A perspective view may place corners far off near its horizon and still draw correctly.
    if (transform.m13() != 0 || transform.m23() != 0)
        return true;
    const double cx = (double(view.left) + double(view.right)) / 2,
                 cy = (double(view.bottom) + double(view.top)) / 2;
    // The lower bound of 1 gives an empty view a usable reach. A view of 1920 by 1080 allows
    // corners up to 19,200,000 units from its centre on each axis.
    const double side =
        std::max({std::fabs(double(view.right) - view.left), std::fabs(double(view.top) - view.bottom), 1.0});
    const double reach = kNvStoryboardLayerReach * side;
    for (float x : xs) {
        for (float y : ys) {
            float tx = 0, ty = 0;
            transform.map(x, y, &tx, &ty);
            // Finite inputs can still overflow to infinity when multiplied as floats, so the
            // mapped corner is tested again.
            if (!std::isfinite(tx) || !std::isfinite(ty) || std::fabs(tx - cx) > reach ||
                std::fabs(ty - cy) > reach)
                return false;
        }
    }
    return true;
}

// Slides a ramp as wide as the softness across 0 to 1: it ends at 0 for progress 0 and starts at 1
// for progress 1. Progress 0.5 with softness 0.2 gives 0.4 to 0.6. The minimum width keeps the two
// ends apart, and either output may be null.
void ComputeSoftProgressRange(float progress, float softness, float* start, float* end)
{
    const float s = std::max(softness, 0.001f);
    const float a = progress * (1 + s) - s;
    if (start)
        *start = a;
    if (end)
        *end = a + s;
}

// Slides a band as wide as the border in the same way: progress 0.5 and border 0.2 give low 0.4,
// middle 0.5 and high 0.6. With softness 0.25, the solid half is 0.075 and the soft one 0.1.
SNvStoryboardPatternWindow ComputeAlphaPatternWindow(float progress, float border, float softness)
{
    SNvStoryboardPatternWindow w;
    const float u = std::max(border, 0.001f);
    w.low = (u + 1) * progress - u;
    w.middle = w.low + u / 2;
    w.high = w.low + u;
    const float half = u / 2;
    w.solidBorder = (1 - softness) * half;
    // Keeps the soft edge beyond the solid one: at softness 0 both would equal half the border, so
    // the soft edge moves out by 0.001.
    w.softBorder = std::max(half, w.solidBorder + 0.001f);
    return w;
}

void MapStoryboardPatternCorners(const SNvStoryboardPatternTransform& t, float aspect, int32_t orientation,
                                 float points[8])
{
    // The non-intuitive form applies the transform to the corners themselves, in unit coordinates
    // and without the aspect. Orientation 1 reverses vertical movement and rotation through the
    // sign, while orientation 0 flips y instead.
    if (!t.intuitive) {
        const float sign = orientation == 1 ? -1.0f : 1.0f;
        CNvTransform m;
        m.translate(t.transX + t.anchorX, sign * t.transY + t.anchorY);
        if (std::fabs(t.rotationZ) > 0.001f)
            m.rotate(sign * t.rotationZ);
        m.scale(t.scaleX, t.scaleY);
        m.translate(-t.anchorX, -t.anchorY);
        if (orientation == 0) {
            m.translate(0, 1);
            m.scale(1, -1);
        }
        for (int i = 0; i < 4; ++i)
            m.map(points[2 * i], points[2 * i + 1], &points[2 * i], &points[2 * i + 1]);
        return;
    }
    // With nothing to transform, the anchor has no effect, so only the vertical flip remains, and
    // the corners avoid the rounding of a matrix and its inverse.
    const bool neutral = t.scaleX == 1 && t.scaleY == 1 && t.rotationZ == 0 && t.transX == 0 && t.transY == 0;
    if (neutral) {
        if (orientation != 1)
            for (int i = 0; i < 4; ++i)
                points[2 * i + 1] = 1 - points[2 * i + 1];
        return;
    }
    // The aspect is divided by further down, so zero, infinity and NaN are replaced by 1.
    const float a = aspect != 0 && std::isfinite(aspect) ? aspect : 1.0f;
    // Works around the centre with x widened by the aspect, so that a rotation turns the pattern
    // without skewing it.
    const float ax = (t.anchorX - 0.5f) * a;
    const float ay = t.anchorY - 0.5f;
    CNvTransform m;
    m.translate(a * t.transX + ax, ay + t.transY);
    if (std::fabs(t.rotationZ) > 0.001f)
        m.rotate(t.rotationZ);
    m.scale(t.scaleX, t.scaleY);
    m.translate(-ax, -ay);
    // The corners are looked up in the texture, so the transform is inverted to make the pattern
    // itself grow or move. With anchors at 0.5 and scale 2, corners at 0 and 1 read the texture at
    // 0.25 and 0.75, showing its middle half at double size.
    const CNvTransform inverse = m.inverted();
    for (int i = 0; i < 4; ++i) {
        float qx = 0, qy = 0;
        inverse.map((points[2 * i] - 0.5f) * a, points[2 * i + 1] - 0.5f, &qx, &qy);
        points[2 * i] = qx / a + 0.5f;
        points[2 * i + 1] = orientation == 1 ? qy + 0.5f : 1 - (qy + 0.5f);
    }
}

// Places the scene's rectangle in the output, then expresses the output's edges in scene units
// with the origin at the scene's centre.
CNvRectF ComputeSceneViewRect(const CNvRectF& r, double sceneWidth, double sceneHeight, int32_t fillMode)
{
    const float w = float(sceneWidth);
    const float h = float(sceneHeight);
    CNvRectF s = r;
    if (fillMode != 2 && sceneWidth > 0 && sceneHeight > 0) {
        // The aspect is passed as whole numbers, so sizes are capped before rounding. A size that
        // rounds to 0 skips the fit, and the scene then fills the output.
        const int32_t an = int32_t(std::lround(std::min(sceneWidth, 1e6)));
        const int32_t ad = int32_t(std::lround(std::min(sceneHeight, 1e6)));
        if (an > 0 && ad > 0)
            s = r.FitToAspect(an, ad, 0, fillMode == 1 ? 0.0f : 1.0f);
    }
    const float sw = s.right - s.left;
    const float sh = s.top - s.bottom;
    // Stretching shows exactly the whole scene. An empty fitted rectangle takes the same answer,
    // which avoids dividing by zero below.
    if (fillMode == 2 || sw == 0 || sh == 0)
        return CNvRectF(-w / 2, h / 2, w / 2, -h / 2);
    CNvRectF v;
    // If an output from 0 to 1600 holds a 600-unit-wide scene fitted between 200 and 1400, the
    // view runs from -400 to 400, which is 100 units past the scene on either side.
    v.left = (r.left - s.left) / sw * w - w / 2;
    v.right = (r.right - s.left) / sw * w - w / 2;
    v.top = (r.top - s.bottom) / sh * h - h / 2;
    v.bottom = (r.bottom - s.bottom) / sh * h - h / 2;
    return v;
}

// Differences below the thresholds do not count alone: a scale of 1.0005 without movement or
// rotation gives the identity and false. Once rotation counts, the scale is applied too, however
// small. The output pointer may be null when only the answer matters.
bool ComputeCaptionTransform(const SNvStoryboardCaptionParams& p, CNvTransform* out)
{
    const bool scaling = std::fabs(p.scaleX - 1) >= 0.001f || std::fabs(p.scaleY - 1) >= 0.001f;
    const bool translating = std::fabs(p.transX) >= 0.01f || std::fabs(p.transY) >= 0.01f;
    const bool rotating = std::fabs(p.rotation) >= 0.01f;
    CNvTransform m;
    if (!scaling && !translating && !rotating) {
        if (out)
            *out = m;
        return false;
    }
    CNvTransform a;
    if (scaling || rotating) {
        a.translate(p.anchorX, p.anchorY);
        a.rotate(p.rotation);
        a.scale(p.scaleX, p.scaleY);
        a.translate(-p.anchorX, -p.anchorY);
    }
    CNvTransform t;
    if (translating)
        t.translate(p.transX, p.transY);
    m = a * t;
    if (out)
        *out = m;
    return true;
}

CNvTransform ComputeStickerTransform(const SNvStoryboardStickerParams& p)
{
    // A flip is a negative scale. At scale 1, a flipped axis has -1, which is far enough from 1
    // for the scale step below to run.
    const float sx = p.flipHorizontal ? -p.scale : p.scale;
    const float sy = p.flipVertical ? -p.scale : p.scale;
    CNvTransform m;
    m.translate(p.transX + p.offsetX + p.centreX, p.transY + p.offsetY + p.centreY);
    if (std::fabs(p.rotation) > 0.001f)
        m.rotate(p.rotation);
    if (std::fabs(sx - 1) > 0.001f || std::fabs(sy - 1) > 0.001f)
        m.scale(sx, sy);
    return m;
}

SNvStoryboardFrameTime ComputeStoryboardFrameTime(const SNvStoryboardTimeInputs& in)
{
    SNvStoryboardFrameTime out;
    if (in.current == INT64_MIN || in.start == INT64_MIN)
        return out;
    out.valid = true;
    // Converting before subtracting keeps distant 64-bit times from overflowing; dividing by 1000
    // turns microseconds into milliseconds.
    const double elapsed = (double(in.current) - double(in.start)) / 1000.0;
    if (in.captionPoster)
        out.time = in.posterTime;
    else if (!in.stickerMode)
        out.time = elapsed;
    else if (in.stickerPoster)
        out.time = in.stickerPosterTime;
    else
        out.time = elapsed;
    const bool endSet = in.end != INT64_MIN;
    const double span = endSet ? (double(in.end) - double(in.start)) / 1000.0 : 0.0;
    // A span of zero or less has nothing to stretch over.
    const bool stretchable = endSet && span > 0 && std::isfinite(in.duration);
    if (stretchable) {
        // A description of 3000 ms over a span of 6000 ms gives 0.5, so 2000 ms elapsed are
        // evaluated at 1000 ms.
        const double factor = in.duration / span;
        out.stretchFactor = factor < 0.0001 ? 1.0 : factor;
        if (in.stretchTime)
            out.time *= factor;
    }
    // Poster times are fixed moments of the description, so they are set again in case stretching
    // has just scaled them.
    if (in.captionPoster)
        out.time = in.posterTime;
    else if (in.stickerMode && in.stickerPoster)
        out.time = in.stickerPosterTime;
    return out;
}

CNvRectF AdjustRectToAspect(const CNvRectF& rect, double aspect)
{
    CNvRectF r = rect;
    if (!(aspect > 0) || !std::isfinite(aspect))
        return r;
    // Without a width, it is derived from the height: height 100 and aspect 2 give 200. A positive
    // width instead determines the height, replacing whatever height there was.
    if (r.left >= r.right) {
        const float cx = (r.left + r.right) / 2;
        const float w = float((r.top - r.bottom) * aspect);
        r.left = cx - w / 2;
        r.right = cx + w / 2;
    } else {
        const float cy = (r.top + r.bottom) / 2;
        const float h = float((r.right - r.left) / aspect);
        r.bottom = cy - h / 2;
        r.top = cy + h / 2;
    }
    return r;
}

int32_t SaturatedSequenceBytes(const int64_t* widths, const int64_t* heights, const int64_t* counts, int32_t n)
{
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t w = std::max<int64_t>(0, widths[i]);
        const int64_t h = std::max<int64_t>(0, heights[i]);
        const int64_t c = std::max<int64_t>(0, counts[i]);
        // Each factor is checked against what is left, so nothing overflows on the way.
        if (w == 0 || h == 0 || c == 0)
            continue;
        const int64_t left = kMax - total;
        // Dividing what is left avoids forming a product that could overflow. From an empty total,
        // 1000 by 1000 images leave room for 536 frames, so 600 frames saturate and 500 add
        // 2,000,000,000 bytes.
        if (w > left / 4 || h > left / 4 / w || c > left / 4 / w / h)
            return int32_t(kMax);
        total += w * h * c * 4;
    }
    return int32_t(std::min(total, kMax));
}

CNvString GetStoryboardResourceDir(const CNvString& resourceParam, bool fromFile, const CNvString& directory)
{
    CNvString dir;
    if (!resourceParam.isEmpty())
        dir = resourceParam;
    else if (fromFile && !directory.isEmpty())
        dir = directory;
    else
        return QStringLiteral(":/");
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

namespace {

// The path must already be cleaned, since this is a prefix comparison. An empty root matches
// nothing; without that test it would become "/" and match every absolute path.
bool IsUnder(const CNvString& path, const CNvString& root)
{
    if (root.isEmpty())
        return false;
    CNvString base = root == QLatin1String(":/") ? root : QDir::cleanPath(root);
    // The closing slash makes the prefix end at a folder boundary, so "/data/pack" does not match
    // "/data/package/a.png".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return path.startsWith(base);
}

} // namespace

CNvString ResolveStoryboardSource(const CNvString& source, const CNvString& resourceDir, const CNvString& extraRoot)
{
    // Only plain relative names go on; rooted paths, schemes, drive letters and resource paths are
    // refused before anything is joined.
    if (source.isEmpty() || source.startsWith(QLatin1Char('/')) || source.startsWith(QLatin1Char('\\')) ||
        source.contains(QLatin1String("://")) || (source.size() > 1 && source.at(1) == QLatin1Char(':')) ||
        source.startsWith(QLatin1Char(':')))
        return CNvString();
    const CNvString dir = resourceDir.isEmpty() ? QStringLiteral(":/") : resourceDir;
    CNvString joined = dir;
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    joined += source;
    // The colon is taken off while cleaning, so an embedded path is treated as an ordinary
    // absolute one. In folder ":/a/", the source "../b.png" becomes ":/b.png".
    const CNvString clean = joined.startsWith(QLatin1String(":/"))
                                ? QStringLiteral(":") + QDir::cleanPath(joined.mid(1))
                                : QDir::cleanPath(joined);
    // Tested after cleaning, when ".." steps are resolved: in "/pack/", the source "x/../y.png"
    // gives "/pack/y.png" and is accepted, while "../y.png" gives "/y.png" and needs the extra
    // root to cover it.
    if (IsUnder(clean, dir) || IsUnder(clean, extraRoot))
        return clean;
    return CNvString();
}
