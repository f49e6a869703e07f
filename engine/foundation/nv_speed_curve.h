#pragma once
// A clip speed that varies along the clip: a keyframe curve whose y is the playback speed and
// whose x runs along the clip's timeline range. The area under the curve is source time, so the
// clip turns a timeline position into a source position through AreaAt and back through
// PositionForArea. Also holds the text form the application exchanges and the piecewise-linear
// speed map the audio side derives its tempo changes from. No lock: the owning clip's covers it.

#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <map>

class CNvKeyframeCurveList;

// Speeds lie in [0.1, 10].
constexpr double kNvMinClipSpeed = 0.1;
constexpr double kNvMaxClipSpeed = 10.0;

class CNvClipSpeedCurve
{
public:
    CNvClipSpeedCurve() = default;
    CNvClipSpeedCurve(const CNvClipSpeedCurve& other);
    CNvClipSpeedCurve& operator=(const CNvClipSpeedCurve& other) = delete;
    ~CNvClipSpeedCurve();

    // Takes ownership of the list (also on failure) and fills the area table; false with fewer than
    // two keys or with keys of equal x.
    bool ComputeSegmentAreas(CNvKeyframeCurveList* list);
    // Area from x0 to x (x is clamped into [x0, x1]); −1 when the areas cannot be computed.
    double AreaAt(double x);
    // Offset from x0 at which the area reaches the target.
    double PositionForArea(double target) const;
    // 0 when the areas cannot be computed.
    double TotalArea();
    // A piecewise-linear speed profile from x0: position → speed. step is curve x per microsecond.
    bool BuildRampMap(CNvMap<double, double>* out, double step) const;
    // The application's text form; empty when not computed or degenerate.
    CNvString ToText() const;
    void Reset();

    bool IsComputed() const { return m_computed != 0; }
    const CNvKeyframeCurveList* Keys() const { return m_keys; }
    double X0() const { return m_x0; }
    double X1() const { return m_x1; }

private:
    bool EnsureComputed();
    // The areas of all segments added in x order (0 when none are computed).
    double SumOfAreas() const;

    CNvKeyframeCurveList* m_keys = nullptr;
    std::map<double, double> m_areas; // segment start x → area under the segment
    int32_t m_computed = 0;
    double m_x0 = 0;
    double m_x1 = 0;
};

// Parses the application's text form into a key list in engine form (x along the timeline), or null.
CNvKeyframeCurveList* NvParseSpeedCurveText(const CNvString& text);
// True when the list is a usable speed curve: two keys or more, speeds within [0.1, 10] also
// between the keys, and handles that do not cross in x.
bool NvValidateSpeedCurve(const CNvKeyframeCurveList* list);
// Appends "(x,y)" for the point, the in-handle and the out-handle, ten decimals each.
void NvAppendSpeedKeyText(CNvString* text, const double point[2], const double inHandle[2], const double outHandle[2]);
