#include "engine/foundation/nv_speed_curve.h"

#include "engine/foundation/nv_bezier.h"
#include "engine/foundation/nv_keyframe_curve.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kAreaTolerance = 1e-5;
constexpr int kMaxIterations = 5000;
// Rounding in the Bezier range must not refuse a curve that only touches the slowest speed.
constexpr double kSpeedSlack = 1e-9;

SNvCubicBezier1D XRecord(const SNvKeyframeCurveKey* s, const SNvKeyframeCurveKey* e)
{
    return {s->x, s->effectiveOutX, e->effectiveInX, e->x};
}

SNvCubicBezier1D YRecord(const SNvKeyframeCurveKey* s, const SNvKeyframeCurveKey* e)
{
    return {s->y, s->effectiveOutY, e->effectiveInY, e->y};
}

// The smallest parameter at which the x record reaches x; the linear guess when none does.
double ParameterAt(const SNvCubicBezier1D& xr, double x)
{
    double roots[3];
    if (xr.SolveForValue(x, roots) > 0)
        return roots[0];
    const double span = xr.p3 - xr.p0;
    return span != 0 ? std::clamp((x - xr.p0) / span, 0.0, 1.0) : 0.0;
}

} // namespace

CNvClipSpeedCurve::CNvClipSpeedCurve(const CNvClipSpeedCurve& other)
    : m_areas(other.m_areas), m_computed(other.m_computed), m_x0(other.m_x0), m_x1(other.m_x1)
{
    if (other.m_keys) {
        m_keys = CNvKeyframeCurveList::Create();
        if (CNvKeyframeCurveList::CopyKeys(other.m_keys, m_keys) != 0) {
            CNvKeyframeCurveList::Destroy(m_keys);
            m_keys = nullptr;
            m_areas.clear();
            m_computed = 0;
        }
    }
}

CNvClipSpeedCurve::~CNvClipSpeedCurve() { Reset(); }

void CNvClipSpeedCurve::Reset()
{
    CNvKeyframeCurveList::Destroy(m_keys);
    m_keys = nullptr;
    m_areas.clear();
    m_x0 = m_x1 = 0;
    m_computed = 0;
}

bool CNvClipSpeedCurve::ComputeSegmentAreas(CNvKeyframeCurveList* list)
{
    if (list != m_keys) {
        CNvKeyframeCurveList::Destroy(m_keys);
        m_keys = list;
    }
    m_areas.clear();
    m_computed = 0;
    if (CNvKeyframeCurveList::GetKeyCount(list) < 2)
        return false;
    int segments = 0;
    const SNvKeyframeCurveKey* s = CNvKeyframeCurveList::First(list);
    m_x0 = s->x;
    for (const SNvKeyframeCurveKey* e = s->next; e; s = e, e = e->next) {
        m_areas[s->x] = XRecord(s, e).AreaUnder(YRecord(s, e), 1.0);
        ++segments;
    }
    m_x1 = s->x;
    if (int(m_areas.size()) < segments)
        return false; // keys of equal x
    m_computed = 1;
    return true;
}

bool CNvClipSpeedCurve::EnsureComputed()
{
    if (m_computed)
        return true;
    return m_keys && ComputeSegmentAreas(m_keys);
}

double CNvClipSpeedCurve::AreaAt(double x)
{
    if (!EnsureComputed() || std::isnan(x))
        return -1;
    // Positions a hair outside the curve (rounding in the caller's mapping) count as its ends.
    x = std::clamp(x, m_x0, m_x1);
    double t = 0;
    const SNvKeyframeCurveKey* s = CNvKeyframeCurveList::FindSegment(m_keys, x, &t);
    if (!s)
        return -1;
    double sum = 0;
    for (auto it = m_areas.begin(); it != m_areas.end() && it->first < s->x; ++it)
        sum += it->second;
    const SNvKeyframeCurveKey* e = s->next;
    if (!e)
        return sum;
    if (std::fabs(t - 1) < 1e-8)
        return sum + m_areas[s->x];
    return sum + XRecord(s, e).AreaUnder(YRecord(s, e), t);
}

double CNvClipSpeedCurve::SumOfAreas() const
{
    double sum = 0;
    for (const auto& entry : m_areas)
        sum += entry.second;
    return sum;
}

double CNvClipSpeedCurve::TotalArea()
{
    if (!EnsureComputed())
        return 0;
    return SumOfAreas();
}

double CNvClipSpeedCurve::PositionForArea(double target) const
{
    if (m_areas.empty() || !m_keys)
        return -m_x0;
    const double total = SumOfAreas();
    // Checked up front: subtracting the segments one by one can leave a rounding crumb.
    if (target >= total)
        return m_x1 - m_x0;
    double r = target;
    auto it = m_areas.begin();
    while (it != m_areas.end() && r >= it->second) {
        r -= it->second;
        ++it;
    }
    if (it == m_areas.end() || std::isnan(r))
        return m_x1 - m_x0;

    const SNvKeyframeCurveKey* s = CNvKeyframeCurveList::LowerBound(m_keys, it->first);
    if (!s || !s->next)
        return m_x1 - m_x0;
    // The run of equal x cannot occur here (the table has one entry per segment), so s starts it.
    const SNvKeyframeCurveKey* e = s->next;

    // Normalise the segment's x to [0, 10] so that the tolerances mean the same on every scale.
    const double f = (e->x - s->x) / 10;
    const SNvCubicBezier1D xr{0, (s->effectiveOutX - s->x) / f, (e->effectiveInX - s->x) / f, (e->x - s->x) / f};
    const SNvCubicBezier1D yr = YRecord(s, e);
    const double goal = r / f;
    auto residual = [&](double p) { return xr.AreaResidual(yr, goal, ParameterAt(xr, p)); };

    double p = 5, lo = 0, hi = 10;
    bool settled = false;
    for (int i = 0; i < kMaxIterations; ++i) {
        const double res = residual(p);
        if (std::fabs(res) < kAreaTolerance) {
            settled = true;
            break;
        }
        double next;
        if (res < 0) {
            next = p + (hi - p) / 2;
            lo = p;
        } else {
            hi = p;
            next = lo + (p - lo) / 2;
        }
        const bool small = std::fabs(next - p) < kAreaTolerance;
        p = next;
        if (small) {
            settled = true;
            break;
        }
    }
    if (!settled) {
        // Newton's method along x: the derivative of the area with respect to x is the speed
        // (the integrand y·x′ is the derivative with respect to the curve parameter instead).
        p = r / it->second * 10;
        for (int i = 0; i < kMaxIterations; ++i) {
            const double speed = yr.ValueAt(ParameterAt(xr, p));
            if (std::fabs(speed) <= 1e-8)
                break;
            const double next = p - residual(p) / speed;
            if (std::fabs(next - p) < kAreaTolerance || std::fabs(residual(next)) < kAreaTolerance) {
                p = next;
                break;
            }
            p = next;
        }
    }
    // The area tolerance alone leaves a position error of up to 1e-5 divided by the speed; a few
    // Newton steps from the settled point make the inverse exact to rounding at every speed.
    // The area's derivative along x is the speed itself.
    for (int i = 0; i < 3; ++i) {
        const double res = residual(p);
        const double speed = yr.ValueAt(ParameterAt(xr, p));
        if (res == 0 || !(std::fabs(speed) > 1e-8))
            break;
        const double next = std::clamp(p - res / speed, 0.0, 10.0);
        if (!(std::fabs(residual(next)) < std::fabs(res)))
            break;
        p = next;
    }
    return s->x + p * f - m_x0;
}

bool CNvClipSpeedCurve::BuildRampMap(CNvMap<double, double>* out, double step) const
{
    if (!out || !m_computed || m_areas.empty() || !m_keys)
        return false;
    const SNvKeyframeCurveKey* first = CNvKeyframeCurveList::First(m_keys);
    double a = first->y;
    double c = 0;
    out->insert(0, a);
    for (const auto& entry : m_areas) {
        const SNvKeyframeCurveKey* s = CNvKeyframeCurveList::LowerBound(m_keys, entry.first);
        if (!s || !s->next)
            break;
        const SNvKeyframeCurveKey* e = s->next;
        double d = entry.second;
        double start = c;
        if (step != 0 && std::fabs(a - s->y) > 0.1) {
            // The running speed drifted from the key's speed: return to it over ten microseconds.
            const double correction = (s->y + a) * step / 2;
            if (d - correction > 0) {
                out->insert(c + 10 * step, s->y);
                d -= correction;
                a = s->y;
                start = c + 10 * step;
            }
        }
        const double end = e->x - m_x0;
        double f = a;
        if (end - start > 0) {
            f = 2 * d / (end - start) - a;
            if (f < kNvMinClipSpeed) {
                // A linear ramp would dip below the slowest speed: ramp down to it and hold it.
                if (a > kNvMinClipSpeed)
                    out->insert(start + (2 * d - 0.2 * (end - start)) / (a - kNvMinClipSpeed), kNvMinClipSpeed);
                f = kNvMinClipSpeed;
            }
        }
        out->insert(end, f);
        c = end;
        a = f;
    }
    return true;
}

void NvAppendSpeedKeyText(CNvString* text, const double point[2], const double inHandle[2], const double outHandle[2])
{
    if (!text || !point || !inHandle || !outHandle)
        return;
    for (const double* pair : {point, inHandle, outHandle}) {
        text->append(QLatin1Char('('));
        text->append(QString::number(pair[0], 'f', 10));
        text->append(QLatin1Char(','));
        text->append(QString::number(pair[1], 'f', 10));
        text->append(QLatin1Char(')'));
    }
}

CNvString CNvClipSpeedCurve::ToText() const
{
    CNvString text;
    if (!m_computed || !m_keys)
        return text;
    const double total = SumOfAreas();
    const double range = m_x1 - m_x0;
    if (total == 0 || range == 0)
        return text;

    const SNvKeyframeCurveKey* s = CNvKeyframeCurveList::First(m_keys);
    double d = m_x0;
    // S's point and in-handle in text positions, carried from the previous segment.
    double sPoint[2] = {s->x, s->y};
    double sIn[2] = {s->x, s->y};
    for (const SNvKeyframeCurveKey* e = s->next; e; s = e, e = e->next) {
        const auto found = m_areas.find(s->x);
        const double area = found != m_areas.end() ? found->second : 0;
        const double h = ((e->x - s->x) / range) / (area / total);
        const double sOut[2] = {(s->outX - s->x) / h + d, s->outY};
        const double ePoint[2] = {(e->x - s->x) / h + d, e->y};
        const double eIn[2] = {(e->inX - s->x) / h + d, e->inY};
        NvAppendSpeedKeyText(&text, sPoint, sIn, sOut);
        sPoint[0] = ePoint[0];
        sPoint[1] = ePoint[1];
        sIn[0] = eIn[0];
        sIn[1] = eIn[1];
        d = ePoint[0];
    }
    NvAppendSpeedKeyText(&text, sPoint, sIn, sPoint);
    return text;
}

bool NvValidateSpeedCurve(const CNvKeyframeCurveList* list)
{
    if (CNvKeyframeCurveList::GetKeyCount(list) < 2)
        return false;
    const SNvKeyframeCurveKey* prev = nullptr;
    for (const SNvKeyframeCurveKey* k = CNvKeyframeCurveList::First(list); k; prev = k, k = k->next) {
        if (!(k->y >= kNvMinClipSpeed && k->y <= kNvMaxClipSpeed))
            return false;
        if (!(k->effectiveInX <= k->x && k->x <= k->effectiveOutX))
            return false;
        if (prev) {
            if (!(prev->effectiveOutX <= k->effectiveInX))
                return false;
            // Handles may pull the speed below the slowest one between keys; the source position
            // would then crawl or run backwards.
            double lo = 0, hi = 0;
            NvCubicBezierRange(prev->y, prev->effectiveOutY, k->effectiveInY, k->y, &lo, &hi);
            if (lo < kNvMinClipSpeed - kSpeedSlack)
                return false;
        }
    }
    return true;
}

CNvKeyframeCurveList* NvParseSpeedCurveText(const CNvString& text)
{
    CNvKeyframeCurveList* parsed = NvParseKeyframeCurveText(text);
    if (!parsed)
        return nullptr;
    if (!NvValidateSpeedCurve(parsed)) {
        CNvKeyframeCurveList::Destroy(parsed);
        return nullptr;
    }
    CNvClipSpeedCurve measure; // owns `parsed` from here on
    if (!measure.ComputeSegmentAreas(parsed))
        return nullptr;
    const double sum = measure.TotalArea();
    const double x0 = measure.X0();
    const double range = measure.X1() - x0;
    if (sum == 0 || range == 0 || !std::isfinite(sum) || !std::isfinite(range))
        return nullptr;

    CNvKeyframeCurveList* result = CNvKeyframeCurveList::Create();
    if (!result)
        return nullptr;
    // Each segment's width becomes its share of the source time, over a range of 10.
    const SNvKeyframeCurveKey* s = CNvKeyframeCurveList::First(parsed);
    double v = x0;
    double sPoint[2] = {s->x, s->y};
    double sIn[2] = {s->x, s->y};
    bool ok = true;
    for (const SNvKeyframeCurveKey* e = s->next; e && ok; s = e, e = e->next) {
        const double area = XRecord(s, e).AreaUnder(YRecord(s, e), 1.0);
        const double w = (area / sum) / ((e->x - s->x) / range) * (range / 10);
        const double sOut[2] = {(s->outX - s->x) / w + v, s->outY};
        const double ePoint[2] = {(e->x - s->x) / w + v, e->y};
        const double eIn[2] = {(e->inX - s->x) / w + v, e->inY};
        ok = CNvKeyframeCurveList::AddKey(result, sPoint, sIn, sOut) != nullptr;
        sPoint[0] = ePoint[0];
        sPoint[1] = ePoint[1];
        sIn[0] = eIn[0];
        sIn[1] = eIn[1];
        v = ePoint[0];
    }
    if (ok)
        ok = CNvKeyframeCurveList::AddKey(result, sPoint, sIn, sPoint) != nullptr;
    if (!ok) {
        CNvKeyframeCurveList::Destroy(result);
        return nullptr;
    }
    return result;
}
