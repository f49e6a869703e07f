/*
 * Turns float z-values into whole numbers and detects NaN and infinity, so that wrappers can
 * refuse such values before they reach the engine.
 */
#include "app/model/jn_track_item_values.h"

#include <QDebug>

#include <cmath>
#include <limits>

int32_t JNTruncatedZValue(float z)
{
    if (!std::isfinite(z))
        return 0;
    // Double holds both 32-bit limits exactly, which float does not; 2.9 gives 2, -2.9 gives -2
    // and 3e9 gives 2147483647.
    const double t = std::trunc(double(z));
    if (t <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (t >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(t);
}

bool JNCheckFinite(const char* operation, float value)
{
    if (std::isfinite(value))
        return true;
    qWarning().noquote() << QString("%1: the value is not a finite number").arg(operation);
    return false;
}

bool JNCheckFinite(const char* operation, const QPointF& value)
{
    if (std::isfinite(value.x()) && std::isfinite(value.y()))
        return true;
    qWarning().noquote() << QString("%1: the point is not finite").arg(operation);
    return false;
}
