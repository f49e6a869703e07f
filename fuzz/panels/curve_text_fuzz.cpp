// Speed-curve text reaches the curve editor from project files, presets and downloaded packages.
// Feeds arbitrary bytes (as UTF-8 and as Latin-1) to the editor's reader at a width and a point gap
// picked from the input, and checks what it gives: finite points, either the flat default or at
// least two points from 0 to the width in increasing x kept the gap apart, and text written back
// from them that the engine takes as a speed curve.

#include "app/panels/jn_speed_curve_text.h"
#include "engine/foundation/nv_keyframe_curve.h"
#include "engine/foundation/nv_speed_curve.h"

#include <QString>
#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

bool EngineTakes(const QString& text)
{
    CNvKeyframeCurveList* raw = NvParseKeyframeCurveText(text);
    const bool valid = raw && NvValidateSpeedCurve(raw);
    CNvKeyframeCurveList::Destroy(raw);
    CNvKeyframeCurveList* parsed = NvParseSpeedCurveText(text);
    const bool parses = parsed != nullptr;
    CNvKeyframeCurveList::Destroy(parsed);
    return valid && parses;
}

void CheckRead(const QString& text, double width, double radius)
{
    const double xScale = 1.0 / width;
    const double gap = JNSpeedCurveMinGap(xScale, radius);
    const QVector<QPointF> points = JNReadSpeedCurveText(text, width, gap);
    for (const QPointF& point : points)
        Check(std::isfinite(point.x()) && std::isfinite(point.y()));
    const QVector<QPointF> flat = JNDefaultSpeedCurvePoints(width);
    if (points == flat)
        return;
    Check(points.size() >= 2);
    Check(points.first().x() == 0);
    Check(points.last().x() == width);
    for (int i = 1; i < points.size(); ++i)
        Check(points[i].x() - points[i - 1].x() >= gap);
    for (const QPointF& point : points) {
        const double speed = JNCurveSpeedFromY(point.y());
        Check(speed >= 0.1 - 1e-6 && speed <= 10 + 1e-6);
    }
    Check(EngineTakes(JNWriteSpeedCurveText(points, xScale)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler(&Quiet);
        return true;
    }();
    (void)quiet;
    static const double widths[] = {120, 300, 500, 777, 1000, 1920};
    const double width = size > 0 ? widths[data[0] % 6] : 500;
    const double radius = size > 1 ? 1 + data[1] % 8 : 5;
    const char* text = reinterpret_cast<const char*>(data) + (size > 2 ? 2 : size);
    const int length = int(size > 2 ? size - 2 : 0);
    CheckRead(QString::fromUtf8(text, length), width, radius);
    CheckRead(QString::fromLatin1(text, length), width, radius);
    return 0;
}
