/*
 * Draws a page being rolled up around a cylinder, over a second picture or over opaque black. The
 * page is first cut into strips parallel to the fold, then its vertices are moved round the
 * cylinder, given normals and sorted by height, all on the CPU. Drawing goes background, optional
 * shadow, front faces, back faces, with no depth buffer, so that order decides what covers what.
 * Shadow and page share one vertex buffer and one uniform buffer, which are rewritten between the
 * passes. The programs must be prepared before the first page pass.
 */
#include "engine/effects/nv_page_curl.h"

#include "engine/effects/nv_culled_effect_program.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_panorama_view.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char* const kVertexShader = ":/shaders/PageCurl.vert.kvc";
const char* const kFragmentShader = ":/shaders/PageCurl.frag.kvc";
// Sum of the block DrawPage fills: two 64-byte matrices, 48 bytes of normal matrix, 16 of light
// and two 4-byte flags, 64 + 64 + 48 + 16 + 8 = 200.
constexpr int32_t kUniformBytes = 200;
constexpr double kPi = 3.14159265358979323846;
// An absolute tolerance, used alike for angles in degrees, determinants and squared lengths.
constexpr double kExact = 1e-13;
// The shadow's point light sits at (0, kLight, kLight).
constexpr double kLight = 900.0;

// Serves as a position on the page's plane, as a direction, and as a texture coordinate pair in
// the axis-aligned meshes.
struct SPoint
{
    double x = 0, y = 0;
};

bool Near(double a, double b)
{
    return std::fabs(a - b) < kExact;
}

// Adds the point unless one within 0.001 in x and y is already there.
void AddUnique(std::vector<SPoint>* list, SPoint p)
{
    // The first of two close points wins and the order of arrival is kept, which matters because
    // the two lists are later paired by index.
    for (const SPoint& q : *list)
        if (std::fabs(q.x - p.x) < 0.001 && std::fabs(q.y - p.y) < 0.001)
            return;
    list->push_back(p);
}

SPoint Lerp(SPoint a, SPoint b, double f)
{
    // f is not clamped here: 0 gives a, 1 gives b, and a larger value overshoots, which is why the
    // sampling loops cap theirs at 1.
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

// Both lists cut to the shorter, list 1 then list 2, texture coordinates from the position on a page
// centred on the origin.
int32_t FinishFlatMesh(const std::vector<SPoint>& list1, const std::vector<SPoint>& list2, double W, double H,
                       bool flip, std::vector<SNvPageCurlVertex>* out)
{
    // Entry i of both lists are the two ends of one cut, so an entry without a partner is dropped.
    // BuildCurledMesh relies on the second half of the output starting at count / 2.
    const size_t n = std::min(list1.size(), list2.size());
    out->clear();
    out->reserve(n * 2);
    for (const std::vector<SPoint>* list : {&list1, &list2})
        for (size_t i = 0; i < n; ++i) {
            SNvPageCurlVertex v;
            v.x = float((*list)[i].x);
            v.y = float((*list)[i].y);
            // With H = 1080, y = −540 gives 0 and y = 540 gives 1.
            const double t = (*list)[i].y / H + 0.5;
            v.s = float((*list)[i].x / W + 0.5);
            v.t = float(flip ? 1 - t : t);
            out->push_back(v);
        }
    return int32_t(out->size());
}

// Fold-parallel cuts at 100 even steps from the anchor to the farthest corner and through every
// corner; each cut's ends on the page's edges go to list 2 (the end further along the fold, turned
// towards the top) and list 1.
void StripFlatPage(const CNvRectF& page, double k, bool caseA, SPoint anchor, SPoint inwards,
                   std::vector<SPoint>* list1, std::vector<SPoint>* list2)
{
    // The y axis points up, so top is the larger value.
    const double L = page.left, R = page.right, T = page.top, B = page.bottom;
    const SPoint corners[4] = {{L, B}, {L, T}, {R, B}, {R, T}};
    double farthest = 0;
    for (const SPoint& c : corners)
        farthest = std::max(farthest, (c.x - anchor.x) * inwards.x + (c.y - anchor.y) * inwards.y);
    // Even steps, and a cut through every corner so that no corner is cut off.
    std::vector<double> steps;
    for (int i = 0; i <= 100; ++i)
        steps.push_back(farthest * i / 100.0);
    for (const SPoint& c : corners) {
        const double d = (c.x - anchor.x) * inwards.x + (c.y - anchor.y) * inwards.y;
        // Corners at distance 0 or at the farthest distance are left out because the even steps
        // already include both ends. The distances are true lengths because inwards has length 1.
        if (d > 0 && d < farthest)
            steps.push_back(d);
    }
    std::sort(steps.begin(), steps.end());
    // Two cuts at practically the same distance would make a strip with no width, and so no usable
    // normal.
    steps.erase(std::unique(steps.begin(), steps.end(), [](double a, double b) { return b - a < 1e-9; }),
                steps.end());
    // The fold runs along (1, k). With k negative the sign turns that round to (−1, −k), so in
    // both cases the larger key is the upper end of the cut.
    const double sign = caseA ? 1.0 : -1.0;
    list1->clear();
    list2->clear();
    for (const double d : steps) {
        // The cut: points p with (p − anchor)·inwards = d, i.e. a·x + b·y + c = 0.
        const double a = inwards.x, b = inwards.y, c = -(a * anchor.x + b * anchor.y) - d;
        std::vector<SPoint> ends;
        double x = 0, y = 0;
        // The edge y = T is written as 0·x + 1·y − T = 0, and the other three likewise. The slack
        // of 1e-6 keeps hits that rounding put just outside the page; the clamp below brings them
        // back onto it.
        if (NvIntersectLines(a, b, c, 0, 1, -T, &x, &y) && x >= L - 1e-6 && x <= R + 1e-6)
            ends.push_back({x, T});
        if (NvIntersectLines(a, b, c, 0, 1, -B, &x, &y) && x >= L - 1e-6 && x <= R + 1e-6)
            ends.push_back({x, B});
        if (NvIntersectLines(a, b, c, 1, 0, -L, &x, &y) && y >= B - 1e-6 && y <= T + 1e-6)
            ends.push_back({L, y});
        if (NvIntersectLines(a, b, c, 1, 0, -R, &x, &y) && y >= B - 1e-6 && y <= T + 1e-6)
            ends.push_back({R, y});
        // A cut that only grazes a corner may miss all four edges through rounding. minmax_element
        // on an empty list would return end(), which is dereferenced below.
        if (ends.empty())
            ends.push_back(anchor);
        auto key = [&](const SPoint& p) { return sign * (p.x + k * p.y); };
        // A cut through a corner meets two edges there and can give more than two ends; the
        // extremes along the fold are the pair wanted. A single end serves as both, closing the
        // strip to a point.
        const auto [low, high] = std::minmax_element(
            ends.begin(), ends.end(), [&](const SPoint& p, const SPoint& q) { return key(p) < key(q); });
        list1->push_back({std::clamp(low->x, L, R), std::clamp(low->y, B, T)});
        list2->push_back({std::clamp(high->x, L, R), std::clamp(high->y, B, T)});
    }
}

QVector3D Position(const SNvPageCurlVertex& v)
{
    return QVector3D(v.x, v.y, v.z);
}

void SetNormal(SNvPageCurlVertex* v, const QVector3D& n)
{
    v->nx = n.x();
    v->ny = n.y();
    v->nz = n.z();
}

} // namespace

// Solves a·x + b·y + c = 0 for both lines by Cramer's rule. For y = 5 as (0, 1, −5) and x = 3 as
// (1, 0, −3), det is −1, x = −3 / −1 = 3 and y = −5 / −1 = 5. Parallel lines return false and
// leave x and y untouched.
bool NvIntersectLines(double a1, double b1, double c1, double a2, double b2, double c2, double* x, double* y)
{
    const double det = a1 * b2 - a2 * b1;
    if ((std::fabs(a1 - a2) < kExact && std::fabs(b1 - b2) < kExact) || std::fabs(det) < kExact)
        return false;
    *x = (b1 * c2 - b2 * c1) / det;
    *y = (a2 * c1 - a1 * c2) / det;
    return true;
}

// Finds the foot of the perpendicular from the point to the line. The point (3, 4) and the line x
// = 1, given as (1, 0, −1), have distance 2 and norm 1, so the foot is (1, 4). The normal need not
// have length 1, since the division by norm makes up for it.
bool NvProjectPointOnLine(double px, double py, double a, double b, double c, double* x, double* y)
{
    const double norm = a * a + b * b;
    // With a and b both zero there is no line. The callers below ignore the result because their
    // normals, (1, k) and (cos, sin), cannot vanish.
    if (norm < kExact)
        return false;
    const double distance = a * px + b * py + c;
    if (std::fabs(distance) < kExact) {
        *x = px;
        *y = py;
        return true;
    }
    *x = px - a * distance / norm;
    *y = py - b * distance / norm;
    return true;
}

void CNvPageCurlDesc::DefineParams()
{
    // The numbers are default, minimum and maximum. DrawPage repeats them for the float parameters
    // it reads, so a change here has to be made there too.
    DefineFloatParam(NV_PAGE_CURL_PARAM_PROGRESS, 0, 0, 1);
    DefineFloatParam(NV_PAGE_CURL_PARAM_TRANSITION_PROGRESS, 0, 0, 1);
    DefineFloatParam(NV_PAGE_CURL_PARAM_ANGLE, 70, 0, 360);
    DefineFloatParam(NV_PAGE_CURL_PARAM_RADIUS, 0.5, 0.01, 1);
    DefineMenuParam(NV_PAGE_CURL_PARAM_MODE, 0, 2);
    DefineFloatParam(NV_PAGE_CURL_PARAM_LIGHT_RED, 1, 0, 1);
    DefineFloatParam(NV_PAGE_CURL_PARAM_LIGHT_GREEN, 1, 0, 1);
    DefineFloatParam(NV_PAGE_CURL_PARAM_LIGHT_BLUE, 1, 0, 1);
    DefineFloatParam(NV_PAGE_CURL_PARAM_LIGHT_STRENGTH, 0.4, 0, 10);
    DefineFloatParam(NV_PAGE_CURL_PARAM_LIGHT_ROTATION_X, 0, 0, 360);
    DefineFloatParam(NV_PAGE_CURL_PARAM_LIGHT_ROTATION_Y, 0, 0, 360);
    DefineFloatParam(NV_PAGE_CURL_PARAM_LIGHT_ROTATION_Z, 0, 0, 360);
    DefineBoolParam(NV_PAGE_CURL_PARAM_SHADOW, true);
}

// Cuts the page along lines of slope tan(angle) and returns the vertex count: first the list 1
// ends of the cuts, then the list 2 ends in the same order. The order of the cuts and the choice
// of list keep the quads counter-clockwise at every angle, which the face culling depends on.
int32_t CNvPageCurl::BuildFlatMesh(const CNvRectF& page, double angle, bool flip,
                                   std::vector<SNvPageCurlVertex>* out)
{
    const double L = page.left, R = page.right, T = page.top, B = page.bottom;
    const double W = R - L, H = T - B;
    std::vector<SPoint> list1, list2;
    std::vector<SPoint> tex1, tex2; // texture coordinates of the axis-aligned cases
    bool explicitTex = true;
    // At these angles tan is 0 or has no finite value, and the general case divides by it as well
    // as multiplying. The cuts are therefore laid out directly: 101 of them, making 100 strips.
    if (Near(angle, 0) || Near(angle, 180) || Near(angle, 360)) {
        double v = 0;
        for (int i = 0; i <= 100; ++i, v += 0.01) {
            list1.push_back({L, B + H * v});
            list2.push_back({R, B + H * v});
            tex1.push_back({0, v});
            tex2.push_back({1, v});
        }
    } else if (Near(angle, 90)) {
        double v = 0;
        for (int i = 0; i <= 100; ++i, v += 0.01) {
            // At 90 degrees the cuts run from right to left with list 1 at the bottom. At 270 they
            // run from left to right with list 1 at the top, so the winding stays the same.
            list1.push_back({R + (L - R) * v, B});
            list2.push_back({R + (L - R) * v, T});
            tex1.push_back({1 - v, 0});
            tex2.push_back({1 - v, 1});
        }
    } else if (Near(angle, 270)) {
        double v = 0;
        for (int i = 0; i <= 100; ++i, v += 0.01) {
            list1.push_back({L + W * v, T});
            list2.push_back({L + W * v, B});
            tex1.push_back({v, 1});
            tex2.push_back({v, 0});
        }
    } else {
        explicitTex = false;
        const double k = std::tan(angle * kPi / 180.0);
        // Case A has k > 0: the cuts rise to the right, and the first corner they meet coming from
        // the right is the bottom right one. With k < 0 it is the top right one.
        const bool caseA = (angle > 0 && angle < 90) || (angle > 180 && angle < 270);
        const double yF = caseA ? B : T, yN = caseA ? T : B;
        const SPoint anchor{R, yF};
        // The sampling line through the anchor, across the fold lines (slope −1/k).
        const double sa = 1, sb = k, sc = -(anchor.x + k * anchor.y);
        SPoint E;
        // E is where the sampling line leaves the page, on the edge opposite the anchor or else on
        // the left edge. For a page 100 wide and 50 high centred on the origin and k = 1, xE = 50
        // − 50 = 0, which is on the page, so E = (0, 25). At 50 wide and 100 high xE = 25 − 100 =
        // −75 lies left of −25, so E = (−25, 0).
        const double xE = R + (yN - yF) * (-k);
        if (xE >= L)
            E = {xE, yN};
        else
            E = {L, yF + (L - R) * (-1.0 / k)};
        SPoint f1, f2;
        // These project the two corners next to the anchor. Sampling exactly there puts a cut
        // through each, so the outline keeps its corners. The sampling line runs leftwards from
        // the anchor, so the larger x is the nearer one.
        NvProjectPointOnLine(R, yN, sa, sb, sc, &f1.x, &f1.y);
        NvProjectPointOnLine(L, yF, sa, sb, sc, &f2.x, &f2.y);
        const SPoint pNear = f1.x >= f2.x ? f1 : f2, pFar = f1.x >= f2.x ? f2 : f1;
        // How far along the sampling line, into the page, a point lies.
        const double norm = std::sqrt(1 + k * k);
        const SPoint inwards = caseA ? SPoint{-k / norm, 1 / norm} : SPoint{k / norm, -1 / norm};
        auto along = [&](SPoint p) { return (p.x - anchor.x) * inwards.x + (p.y - anchor.y) * inwards.y; };
        // The cut through E meets the edge y = yN at X1 and the left edge at Y2. Both must lie on
        // the page, within half a unit, for the last corner to be filled from there.
        const double X1 = E.x + (yN - E.y) / k, Y2 = E.y + k * (L - E.x);
        const bool inOrder = along(pNear) <= along(pFar) + 1e-6 && along(pFar) <= along(E) + 1e-6 &&
                             X1 >= L - 0.5 && X1 <= R + 0.5 && Y2 >= B - 0.5 && Y2 <= T + 0.5;
        if (!inOrder) {
            // A page long and thin across the fold: its corners do not follow one another along
            // the sampling line as the cut expects, and the cut would fold strips back over each
            // other. The page is cut instead into 100 strips at even steps up to its farthest corner.
            StripFlatPage(page, k, caseA, anchor, inwards, &list1, &list2);
            return FinishFlatMesh(list1, list2, W, H, flip, out);
        }
        std::vector<SPoint> samples;
        // 33 · 0.03 = 0.99, so this run stops just short of pNear and the next begins on it. The
        // last run goes to 34, where 1.02 is capped to 1 and the sample falls on E.
        for (int i = 0; i <= 33; ++i)
            samples.push_back(Lerp(anchor, pNear, std::min(1.0, i * 0.03)));
        for (int i = 0; i <= 33; ++i)
            samples.push_back(Lerp(pNear, pFar, std::min(1.0, i * 0.03)));
        for (int i = 0; i <= 34; ++i)
            samples.push_back(Lerp(pFar, E, std::min(1.0, i * 0.03)));
        // Edge points are placed on whole units inside the page: edges at −50.5 and 50.5 give −50
        // and 50.
        const double left = std::ceil(L), right = std::floor(R), bottom = std::ceil(B), top = std::floor(T);
        auto within = [](double v, double lo, double hi) { return v >= lo - 0.1 && v <= hi + 0.1; };
        for (const SPoint& s : samples) {
            // The fold-parallel line through the sample: k·x − y + (s.y − k·s.x) = 0.
            const double a = k, b = -1, c = s.y - k * s.x;
            double x = 0, y = 0;
            // A cut that passes through a corner hits two edges at the same place; AddUnique keeps
            // the second hit out, so the lists stay in step.
            if (NvIntersectLines(a, b, c, 0, 1, -T, &x, &y) && within(x, left, right))
                AddUnique(&list2, {x, top});
            // The right end of a rising cut is its upper end and goes to list 2; that of a falling
            // cut is its lower end and goes to list 1. The left edge is the mirror image.
            if (NvIntersectLines(a, b, c, 1, 0, -R, &x, &y) && within(y, bottom, top))
                AddUnique(caseA ? &list2 : &list1, {right, y});
            if (NvIntersectLines(a, b, c, 0, 1, -B, &x, &y) && within(x, left, right))
                AddUnique(&list1, {x, bottom});
            if (NvIntersectLines(a, b, c, 1, 0, -L, &x, &y) && within(y, bottom, top))
                AddUnique(caseA ? &list1 : &list2, {left, y});
        }
        // The corner beyond E, up to the far corner, along its two edges.
        for (int i = 1; i <= 34; ++i) {
            // Starts at i = 1 because the cut through E has been sampled already. At i = 34 f is 1
            // and both points reach the corner (L, yN), closing the last strip.
            const double f = std::min(1.0, i * 0.03);
            const SPoint alongN{X1 + (L - X1) * f, yN}, alongLeft{L, Y2 + (yN - Y2) * f};
            (caseA ? list2 : list1).push_back(alongN);
            (caseA ? list1 : list2).push_back(alongLeft);
        }
    }
    if (!explicitTex)
        return FinishFlatMesh(list1, list2, W, H, flip, out);
    // Only the axis-aligned cases get here. Their texture coordinates were recorded along with the
    // points, so they do not depend on where the page lies.
    const size_t n = std::min(list1.size(), list2.size());
    out->clear();
    out->reserve(n * 2);
    for (int l = 0; l < 2; ++l) {
        const std::vector<SPoint>& list = l == 0 ? list1 : list2;
        const std::vector<SPoint>& tex = l == 0 ? tex1 : tex2;
        for (size_t i = 0; i < n; ++i) {
            SNvPageCurlVertex v;
            v.x = float(list[i].x);
            v.y = float(list[i].y);
            v.s = float(tex[i].x);
            v.t = float(flip ? 1 - tex[i].y : tex[i].y);
            out->push_back(v);
        }
    }
    return int32_t(out->size());
}

// Moves the flat mesh round the cylinder, then turns each strip into a quad with four vertices of
// its own, smooths the normals between neighbours, sorts the quads by height and writes six
// indices for each. Progress 0 puts the fold where no strip has started to curl.
void CNvPageCurl::BuildCurledMesh(const SNvPageCurlShape& shape, bool flip, const CNvRectF& page,
                                  std::vector<uint16_t>* indices, std::vector<SNvPageCurlVertex>* vertices)
{
    std::vector<SNvPageCurlVertex> flat;
    const double theta = shape.angle;
    const int32_t count = BuildFlatMesh(page, theta, flip, &flat);
    const double L = page.left, R = page.right, T = page.top, B = page.bottom;
    const double W = R - L, H = T - B;
    // For a page 1920 wide and a radius setting of 0.5 this is 1920 · 0.3 · 0.5 = 288.
    const double r = W * 0.3 * shape.radius, thetaR = theta * 3.1415927 / 180.0;
    const double p = shape.progress;
    // Picks the corner that lifts first: at 70 degrees the lower right, at 110 the upper right, at
    // 250 the upper left and at 290 the lower left. A boundary angle belongs to the lower
    // quadrant, so 90 counts as 1.
    const int q = theta >= 0 && theta <= 90     ? 1
                  : theta > 90 && theta <= 180  ? 2
                  : theta > 180 && theta <= 270 ? 3
                                                : 4;
    // Quadrants 3 and 4 start from the far end of the same path, so the fold travels from left to
    // right there.
    const double travel = q <= 2 ? p : 1 - p;
    // The curl is worked out on a page shifted by half its size; the shift is taken off again once
    // the vertices have been moved.
    const double Rs = R + W / 2, Ls = L + W / 2, Ts = T + H / 2, Bs = B + H / 2;

    const bool oddQuadrant = q == 1 || q == 3;
    const double phi = oddQuadrant ? kPi / 2 - thetaR : kPi - thetaR;
    const SPoint anchor = oddQuadrant ? SPoint{Rs, Bs} : SPoint{Rs, Ts};
    const SPoint opposite = oddQuadrant ? SPoint{Ls, Ts} : SPoint{Ls, Bs};
    // The line through the anchor across the fold (slope −1/tan θ), written by its normal, which is
    // the fold's direction, so that it stays defined at 0 and 90 degrees.
    SPoint P;
    // P is where the fold passes through the opposite corner, so a path from the anchor to P
    // sweeps the whole page.
    NvProjectPointOnLine(opposite.x, opposite.y, std::cos(thetaR), std::sin(thetaR),
                         -(std::cos(thetaR) * anchor.x + std::sin(thetaR) * anchor.y), &P.x, &P.y);
    SPoint start, end;
    const double c = std::cos(phi), s = std::sin(phi);
    switch (q) {
    case 1:
        start = anchor;
        // cos φ is sin θ and sin φ is cos θ here, so this goes 2r beyond P at right angles to the
        // fold. At 90 degrees it is simply P.x − 2r.
        end = {P.x - 2 * r * c, P.y + 2 * r * s};
        break;
    case 2:
        start = anchor;
        end = {P.x - (r * c + r), P.y - (r * s + r)};
        break;
    case 3:
        // In this quadrant and the next, the path runs past the anchor corner, so at progress 1
        // the fold has left the page behind.
        start = {Rs + r * c + 2 * r, Bs - (r * s + 2 * r)};
        end = P;
        break;
    default:
        start = {Rs + r * c + 2 * r, Ts + r * s + 2 * r};
        end = P;
        break;
    }
    const SPoint F = Lerp(start, end, travel);
    SPoint D;
    if (Near(theta, 90) || Near(theta, 270)) {
        D = {1, 0};
    } else {
        const double t = std::tan(thetaR);
        // D is perpendicular to the fold, scaled so that its larger component is 1 in size; this
        // avoids dividing by a tangent near 0. At 70 degrees t is about 2.75 and D about (1,
        // −0.36).
        if (t >= -1 && t <= 1)
            D = {t, -1};
        else if (t > 1)
            D = {1, -1 / t};
        else
            D = {-1, 1 / t};
    }
    // D is not of length 1 in general, at 45 degrees it is (1, −1), so d counts multiples of D. X
    // − d·D then lies on the fold whatever D's length.
    const double dd = D.x * D.x + D.y * D.y;
    // D points towards the curling side in quadrants 1 and 4 and away from it in 2 and 3, hence
    // the two signs of d below.
    const bool curlsPositive = q == 1 || q == 4;
    for (SNvPageCurlVertex& v : flat) {
        double X = v.x + W / 2, Y = v.y + H / 2, z = 0;
        const double d = ((X - F.x) * D.x + (Y - F.y) * D.y) / dd;
        if (curlsPositive ? d > 0 : d < 0) {
            const double X0 = X - d * D.x, Y0 = Y - d * D.y;
            // Mode 0 rolls the page through half a turn and then lays it out flat, upside down, at
            // height 2r. With r = 100 and d = 400, 400 − 314.16 = 85.84 is what runs back past the
            // fold, at z = 200.
            if (shape.mode == 0 && std::fabs(d) > kPi * r) {
                const double beyond = curlsPositive ? d - kPi * r : d + kPi * r;
                X = X0 - beyond * D.x;
                Y = Y0 - beyond * D.y;
                z = 2 * r;
            } else {
                const double alpha = d / r;
                // Mode 1 keeps rolling. Beyond a full turn the radius shrinks with progress, so
                // the inner layers do not coincide with the outer one: r = 100 at progress 0.4
                // gives 80.
                const double rho = shape.mode == 1 && std::fabs(d) > 2 * kPi * r ? r * (1 - p * 0.5) : r;
                X = X0 + D.x * std::sin(alpha) * rho;
                Y = Y0 + D.y * std::sin(alpha) * rho;
                z = (1 - std::cos(alpha)) * rho;
            }
        }
        v.x = float(X - W / 2);
        v.y = float(Y - H / 2);
        v.z = float(z);
    }

    const int32_t n = count / 2;
    // An empty mesh would otherwise give −1, which becomes a huge size in the cast to size_t.
    const int32_t quadCount = std::max(n - 1, 0);
    // Neighbouring quads hold separate copies of the cut they share, so that each can be moved
    // whole by the sort.
    struct SQuad
    {
        SNvPageCurlVertex m[4];
    };
    std::vector<SQuad> quads(static_cast<size_t>(quadCount));
    QVector3D previous;
    for (int32_t k = 0; k < quadCount; ++k) {
        SQuad& quad = quads[size_t(k)];
        // m[0] and m[1] are the list 2 and list 1 ends of cut k, m[2] and m[3] those of cut k + 1.
        // The normals, the sort and the index pattern all assume this order.
        quad.m[0] = flat[size_t(n + k)];
        quad.m[1] = flat[size_t(k)];
        quad.m[2] = flat[size_t(n + k + 1)];
        quad.m[3] = flat[size_t(k + 1)];
        // On a page lying flat this normal points towards −z. A quad without area gives a zero
        // vector, which normalized() leaves at zero.
        const QVector3D normal = QVector3D::crossProduct(Position(quad.m[0]) - Position(quad.m[2]),
                                                         Position(quad.m[3]) - Position(quad.m[2]))
                                     .normalized();
        if (k == 0) {
            SetNormal(&quad.m[0], normal);
            SetNormal(&quad.m[1], normal);
        } else {
            // The average goes to both copies of the shared cut, or the shading would show an edge
            // between strips. previous holds the neighbour's own normal, not the average.
            const QVector3D shared = (previous + normal).normalized();
            SetNormal(&quad.m[0], shared);
            SetNormal(&quad.m[1], shared);
            SetNormal(&quads[size_t(k - 1)].m[2], shared);
            SetNormal(&quads[size_t(k - 1)].m[3], shared);
        }
        if (k == quadCount - 1) {
            SetNormal(&quad.m[2], normal);
            SetNormal(&quad.m[3], normal);
        }
        previous = normal;
    }
    // No depth buffer: the highest parts of the curl are drawn last.
    std::stable_sort(quads.begin(), quads.end(), [](const SQuad& a, const SQuad& b) {
        // One side is enough, since both ends of a cut are equally far from the fold and so
        // equally high.
        return a.m[1].z + a.m[3].z < b.m[1].z + b.m[3].z;
    });
    indices->clear();
    vertices->clear();
    indices->reserve(quads.size() * 6);
    vertices->reserve(quads.size() * 4);
    for (size_t k = 0; k < quads.size(); ++k) {
        for (const SNvPageCurlVertex& v : quads[k].m)
            vertices->push_back(v);
        // An axis-aligned page makes 100 quads, so 400 vertices, far below the 65536 that 16-bit
        // indices can reach.
        const uint16_t base = uint16_t(4 * k);
        // The triangles are (0, 2, 1) and (1, 2, 3), both counter-clockwise seen from the camera
        // while the page lies flat.
        for (uint16_t offset : {0, 2, 1, 1, 2, 3})
            indices->push_back(uint16_t(base + offset));
    }
}

// The curl is at most 2r high and must stay below the light, or ShadowOf would divide by zero or a
// negative number. A page 1920 wide casts a shadow at radius 0.5 (576) but not at 1 (1152).
bool CNvPageCurl::ShadowCast(const SNvPageCurlShape& shape, const CNvRectF& page)
{
    const double r = double(page.right - page.left) * 0.3 * shape.radius;
    return 2 * r < kLight;
}

// Follows the ray from the light through the vertex down to z = 0. The vertex (100, 0, 450) has w
// = 450 and lands at (200, −900), while one already at z = 0 stays put. Normal and texture
// coordinates are carried over.
SNvPageCurlVertex CNvPageCurl::ShadowOf(const SNvPageCurlVertex& v)
{
    // Rows (900, 0, 0, 0), (0, 900, −900, 0), (0, 0, 0, 0), (0, 0, −1, 900) applied to (x, y, z, 1).
    const double w = kLight - v.z;
    SNvPageCurlVertex shadow = v;
    shadow.x = float(kLight * v.x / w);
    shadow.y = float((kLight * v.y - kLight * v.z) / w);
    shadow.z = 0;
    return shadow;
}

CNvPageCurl::~CNvPageCurl()
{
    DoCleanupRenderer();
}

NvResult CNvPageCurl::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    if (!CachedSampler(&m_nearest, 0, 1, 0)) {
        NvError() << "Failed to create the sampler! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // Only the kind of buffer is fixed here; DrawPage asks for the sizes once it knows the mesh.
    m_indices.Init(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC);
    m_vertices.Init(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC);
    return NV_NOERROR;
}

void CNvPageCurl::PreparePrograms()
{
    // Builds both face passes of variant 0 ahead of time. Variant 1 is left to the first
    // RenderEffect that needs it.
    PrepareProgram(0, 0);
    PrepareProgram(0, 1);
}

bool CNvPageCurl::PrepareProgram(int variant, int facePass)
{
    // A reference into the table, so the program created below is kept for later frames.
    CZebGraphicsPipelineState*& slot = m_programs[variant][facePass];
    CZebContext* context = CZebContext::GetCurrent();
    // Nothing can be created without a current context, so the answer is whether an earlier call
    // has already made both objects.
    if (!context)
        return slot != nullptr && m_uniforms != nullptr;
    if (!slot) {
        // Each pair is a float count and a byte offset: 3 floats at 0, 2 at 3 · 4 = 12 and 3 at 12
        // + 2 · 4 = 20. SNvPageCurlVertex has to keep this layout.
        static const SNvProgramAttribute kAttributes[3] = {{3, 0}, {2, 12}, {3, 20}};
        SNvProgramDesc desc;
        desc.vertexShader = QString::fromLatin1(kVertexShader);
        desc.fragmentShader = QString::fromLatin1(kFragmentShader);
        desc.stride = int32_t(sizeof(SNvPageCurlVertex));
        desc.attributes = kAttributes;
        desc.attributeCount = 3;
        desc.blend = true;
        desc.srcFactor = desc.srcAlpha = ZEB_BLEND_SRC_ALPHA;
        desc.dstFactor = desc.dstAlpha = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
        desc.topology = 0;
        // The front-face pass drops the faces turned away, the back-face pass the ones turned to
        // the camera; front faces wind counter-clockwise.
        slot = NvCreateCulledEffectProgram(context, variant == 1, desc, facePass == 1 ? 2 : 1,
                                           "Failed to build the page curl program!", EffectName());
    }
    // One uniform buffer serves all variants and face passes, so it is made once, after the first
    // program.
    if (slot && !m_uniforms)
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    return slot != nullptr && m_uniforms != nullptr;
}

void CNvPageCurl::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_uniforms);
    for (auto& variant : m_programs)
        for (auto& p : variant)
            NvReleaseRef(p);
    m_indices.Release();
    m_vertices.Release();
}

NvResult CNvPageCurl::RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                   INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    // This failure is returned as it is; the later ones go through CopyInputAndFail with the input
    // and the output.
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    // Both programs are checked before anything is drawn, so a missing one cannot leave a
    // background without its page.
    if (!PrepareProgram(start.variant, 0) || !PrepareProgram(start.variant, 1))
        return CopyInputAndFail(input, output, NV_E_FAIL);
    // inputs[0] is the page and inputs[1] what shows beneath it. A null second input counts as one
    // input, which also changes the progress parameter DrawPage reads.
    const bool twoInputs = count == 2 && inputs[1];
    // A pass that cannot be drawn fails the frame rather than leave part of it stale.
    if (const NvResult drawn = DrawBackground(start.variant, twoInputs ? inputs[1] : nullptr, output);
        NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    if (const NvResult drawn = DrawPage(start.variant, input, output, settings, twoInputs); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult CNvPageCurl::DrawBackground(int variant, INvVideoFrame* background, INvVideoFrame* output)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* target = output->GetTexture();
    if (!background) {
        // One input: the page curls off opaque black.
        SZebClearValue black{};
        black.color[3] = 1.0f;
        const SZebSize size = target->Size();
        if (!context || !context->ClearTexture(target, black, 0, 0, size.width, size.height, 0, 0)) {
            NvError() << "Failed to clear the background! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        return NV_NOERROR;
    }
    CNvCommonPipelines* pipelines = ResourceManager() ? ResourceManager()->GetCommonPipelines() : nullptr;
    CZebTexture* source = background->GetTexture();
    if (!source) {
        NvError() << "A frame has no texture! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    const SZebResourceBinding entries[1] = {SZebResourceBinding::InitTexture(0, 2, source, m_nearest)};
    SQuadPass pass;
    pass.pipelines = pipelines;
    pass.program = pipelines ? pipelines->GetCopyTexture2D(variant == 1 ? 2 : 0).pipeline : nullptr;
    pass.oriented = source;
    pass.target = target;
    pass.bindings = entries;
    pass.bindingCount = 1;
    return DrawQuadPass(pass);
}

NvResult CNvPageCurl::DrawPage(int variant, INvVideoFrame* input, INvVideoFrame* output,
                               INvEffectSettings* settings, bool twoInputs)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    const CNvRectF page = NvFrameCanvasRect(input);
    const float W = page.right - page.left, H = page.top - page.bottom;
    // Written with ! so that a NaN size is turned away too; both values are divided by later on.
    if (!(W > 0) || !(H > 0)) {
        NvError() << "The page has no area! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    CNvMatrix4x4 view;
    view.lookAt(QVector3D(0, 0, 3000), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    CNvMatrix4x4 projection;
    // The angle is chosen so that the plane z = 0 exactly fills the output from 3000 away. For H =
    // 1080 it is 2 · atan(540 / 3000), about 20.4 degrees. Parts lifted towards the camera look
    // larger.
    projection.perspective(float(2.0 * std::atan(H * 0.5 / 3000.0) * 57.29578), W / H, 0.1f, 10000.0f);
    // Multiplied from the left, so it acts after the projection.
    if (!context->GetClipSpaceCorrection().isIdentity())
        projection = context->GetClipSpaceCorrection() * projection;

    SNvPageCurlShape shape;
    shape.angle = NvReadFloatParam(settings, NV_PAGE_CURL_PARAM_ANGLE, 70.0, 0.0, 360.0);
    // Any menu value other than 1 falls back to mode 0.
    shape.mode = settings->GetMenuParam(NV_PAGE_CURL_PARAM_MODE) == 1 ? 1 : 0;
    shape.radius = NvReadFloatParam(settings, NV_PAGE_CURL_PARAM_RADIUS, 0.5, 0.01, 1.0);
    shape.progress = twoInputs
                         ? NvReadFloatParam(settings, NV_PAGE_CURL_PARAM_TRANSITION_PROGRESS, 0.0, 0.0, 1.0)
                         : NvReadFloatParam(settings, NV_PAGE_CURL_PARAM_PROGRESS, 0.0, 0.0, 1.0);
    const bool flip = !input->GetTexture()->IsBottomUp();
    std::vector<uint16_t> indices;
    std::vector<SNvPageCurlVertex> vertices;
    BuildCurledMesh(shape, flip, page, &indices, &vertices);
    // With no strips to draw, the background alone is the finished frame.
    if (indices.empty())
        return NV_NOERROR;

    const float strength =
        float(NvReadFloatParam(settings, NV_PAGE_CURL_PARAM_LIGHT_STRENGTH, 0.4, 0.0, 10.0));
    uint8_t block[kUniformBytes] = {};
    std::memcpy(block, view.constData(), 64);
    std::memcpy(block + 64, projection.constData(), 64);
    const QMatrix3x3 normal = view.normalMatrix();
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) {
            const float value = normal(row, col);
            // The 3×3 matrix is stored by columns, each padded to 16 bytes: column 2, row 1 lands
            // at 128 + 32 + 4 = 164. The padding is why the light starts at 176.
            std::memcpy(block + 128 + col * 16 + row * 4, &value, 4);
        }
    const float light[4] = {
        float(NvReadFloatParam(settings, NV_PAGE_CURL_PARAM_LIGHT_RED, 1.0, 0.0, 1.0)) * strength,
        float(NvReadFloatParam(settings, NV_PAGE_CURL_PARAM_LIGHT_GREEN, 1.0, 0.0, 1.0)) * strength,
        float(NvReadFloatParam(settings, NV_PAGE_CURL_PARAM_LIGHT_BLUE, 1.0, 0.0, 1.0)) * strength, strength};
    std::memcpy(block + 176, light, sizeof(light));
    // The block starts out set for the shadow pass. The two flags at 192 and 196 are later
    // rewritten on their own, and the rest stays as uploaded.
    const int32_t drawingShadow = 1, drawingBack = 0;
    std::memcpy(block + 192, &drawingShadow, 4);
    std::memcpy(block + 196, &drawingBack, 4);
    if (!NvWriteGpuBufferAt(m_uniforms, 0, block, kUniformBytes)) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    const int32_t indexBytes = int32_t(indices.size() * sizeof(uint16_t));
    const int32_t vertexBytes = int32_t(vertices.size() * sizeof(SNvPageCurlVertex));
    // The indices are written once because the shadow keeps the page's vertex order. The vertices
    // wait, as their contents differ between the passes.
    if (!m_indices.Ensure(indexBytes, false) || !m_vertices.Ensure(vertexBytes, false) ||
        !NvWriteGpuBufferAt(m_indices.buffer, 0, indices.data(), indexBytes)) {
        NvError() << "Failed to upload the page's mesh! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    const int32_t indexCount = int32_t(indices.size());

    if (settings->GetBoolParam(NV_PAGE_CURL_PARAM_SHADOW) && ShadowCast(shape, page)) {
        std::vector<SNvPageCurlVertex> shadow(vertices.size());
        std::transform(vertices.begin(), vertices.end(), shadow.begin(), &CNvPageCurl::ShadowOf);
        if (!NvWriteGpuBufferAt(m_vertices.buffer, 0, shadow.data(), vertexBytes)) {
            NvError() << "Failed to upload the page's shadow! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        if (const NvResult drawn = DrawPagePass(variant, 1, input, output, indexCount); NV_FAILED(drawn))
            return drawn;
    }
    const int32_t notShadow = 0, back = 1;
    // Replaces the shadow's positions with the page's own and clears the shadow flag. This has to
    // come after the shadow's draw, which reads the same buffers.
    if (!NvWriteGpuBufferAt(m_vertices.buffer, 0, vertices.data(), vertexBytes) ||
        !NvWriteGpuBufferAt(m_uniforms, 192, &notShadow, 4)) {
        NvError() << "Failed to upload the page! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    if (const NvResult drawn = DrawPagePass(variant, 1, input, output, indexCount); NV_FAILED(drawn))
        return drawn;
    if (!NvWriteGpuBufferAt(m_uniforms, 196, &back, 4)) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // The undersides come last because the part that has rolled over shows its back and lies above
    // the rest of the page.
    return DrawPagePass(variant, 0, input, output, indexCount);
}

NvResult CNvPageCurl::DrawPagePass(int variant, int facePass, INvVideoFrame* input, INvVideoFrame* output,
                                   int32_t indexCount)
{
    const SZebResourceBinding entries[2] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 2, input->GetTexture(), m_nearest)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    // RenderEffect has already made sure that this slot is filled for both face passes.
    pass.pipeline = m_programs[variant][facePass];
    pass.vertices = m_vertices.buffer;
    pass.indices = m_indices.buffer;
    pass.indexCount = indexCount;
    pass.bindings = entries;
    pass.bindingCount = 2;
    pass.loadAction = 1; // over what is there
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreatePageCurlDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvPageCurlDesc>(name, descriptor);
}

NvResult NvCreatePageCurlEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect)
{
    // Uses the descriptor class that NvCreatePageCurlDescriptor creates, so the parameters are
    // declared in one place.
    return NvCreateBuiltinVideoEffect<CNvPageCurl, CNvPageCurlDesc>(name, manager, managerFlag, effect);
}
