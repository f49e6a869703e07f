// Curve text arrives from project files and downloaded packages. Feeds arbitrary bytes to the
// keyframe-curve and speed-curve parsers and exercises what the engine then does with a parsed
// curve (evaluation, segment search, splitting, areas, the area → position inverse, text output),
// checking the invariants that must hold for any accepted input.

#include "engine/foundation/nv_keyframe_curve.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_speed_curve.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Aborts instead of using assert, so a failed check still ends the run as a crash in builds that
// define NDEBUG.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads the list without taking it over; the caller still destroys it.
void ExerciseKeyframes(const CNvKeyframeCurveList* list)
{
    Check(CNvKeyframeCurveList::IsConsistent(list));
    const int count = CNvKeyframeCurveList::GetKeyCount(list);
    if (count == 0)
        return;
    const double x0 = CNvKeyframeCurveList::First(list)->x;
    const double x1 = CNvKeyframeCurveList::Last(list)->x;
    // Eleven samples reach one eighth of the range past either end: keys spanning 0 to 8 are
    // sampled at -1, 0, ... 9. With a single key every sample falls on it.
    for (int i = -1; i <= 9; ++i) {
        const double x = x0 + (x1 - x0) * i / 8.0;
        CNvKeyframeCurveList::Evaluate(list, x, true);
        CNvKeyframeCurveList::ValueAt(list, x);
        // Starts out of range, so a search that reports success without setting t fails the check.
        double t = -1;
        if (CNvKeyframeCurveList::FindSegment(list, x, &t))
            Check(t >= 0 && t <= 1);
    }
    CNvKeyframeCurveList* left = nullptr;
    CNvKeyframeCurveList* right = nullptr;
    // On success both halves are lists of their own, destroyed here separately from the source.
    if (CNvKeyframeCurveList::SplitAt(list, x0 + (x1 - x0) * 0.37, &left, &right)) {
        Check(CNvKeyframeCurveList::IsConsistent(left));
        Check(CNvKeyframeCurveList::IsConsistent(right));
        CNvKeyframeCurveList::Destroy(left);
        CNvKeyframeCurveList::Destroy(right);
    }
}

void ExerciseSpeed(const QString& text)
{
    CNvKeyframeCurveList* list = NvParseSpeedCurveText(text);
    if (!list)
        return;
    // A list that fails validation must still hold at least two keys.
    Check(NvValidateSpeedCurve(list) || CNvKeyframeCurveList::GetKeyCount(list) >= 2);
    CNvClipSpeedCurve curve;
    if (!curve.ComputeSegmentAreas(list))
        return;
    const double total = curve.TotalArea();
    const double range = curve.X1() - curve.X0();
    for (int i = 0; i <= 4; ++i) {
        const double area = curve.AreaAt(curve.X0() + range * i / 4.0);
        const double position = curve.PositionForArea(area);
        // Positions count from X0, not from zero: for X0 = 2 and X1 = 6 the result must lie in 0
        // to 4, give or take rounding. Non-finite or non-positive totals still run the inverse,
        // but its result is not judged.
        if (std::isfinite(total) && std::isfinite(range) && total > 0)
            Check(position >= -1e-6 * (1 + std::fabs(range)) && position <= range * (1 + 1e-9) + 1e-6);
    }
    CNvMap<double, double> ramp;
    curve.BuildRampMap(&ramp, range / 1e6);
    for (auto it = ramp.cbegin(); it != ramp.cend(); ++it)
        Check(!(it.value() < kNvMinClipSpeed));
    curve.ToText();
    CNvClipSpeedCurve copy(curve);
    copy.TotalArea();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        NvSetLogLevel(0); // the parsers' warnings are expected here
        return true;
    }();
    (void)quiet;
    // Exactly 65536 bytes still runs.
    if (size > 1 << 16)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    CNvKeyframeCurveList* list = NvParseKeyframeCurveText(text);
    if (list) {
        ExerciseKeyframes(list);
        CNvKeyframeCurveList::Destroy(list);
    }
    // Runs even when the keyframe parser refused the same text.
    ExerciseSpeed(text);
    return 0;
}
