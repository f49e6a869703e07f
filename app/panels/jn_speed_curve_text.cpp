/*
 * Converts speed curves between text and points laid over a width, where height stands for speed.
 * The text holds three groups per key point: the point, then its left and right handles; reading
 * keeps the first of each three, and writing computes the handles anew. Text that cannot be used
 * is logged and replaced by the flat curve at speed 1, so callers get points either way.
 * JNSpeedCurveMinGap, given the writer's scale, yields the gap that keeps neighbouring points from
 * writing the same x.
 */
#include "app/panels/jn_speed_curve_text.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// The engine's range of clip speeds.
constexpr double kMinCurveSpeed = 0.1;
constexpr double kMaxCurveSpeed = 10.0;
// Written x has two decimals: neighbours this far apart in data units (a hair over 0.01, against
// the rounding of binary fractions) never write the same x.
constexpr double kMinWrittenGap = 0.0105;

QVector<QPointF> rejected(const char* why, double width)
{
    qDebug() << "speed curve text not usable, flat curve shown:" << why;
    return JNDefaultSpeedCurvePoints(width);
}

} // namespace

double JNCurveSpeedFromY(double y)
{
    // Two linear pieces meet at speed 1: y 0 gives 10, half the middle gives 1 + 9 * 0.5 = 5.5,
    // and twice the middle gives 0.2. JNCurveYFromSpeed is the inverse and must change together
    // with this.
    if (y < kJNCurveMiddle)
        return 1 + 9 * (kJNCurveMiddle - y) / kJNCurveMiddle;
    if (y > kJNCurveMiddle)
        return 0.2 + 0.8 * (kJNCurveMiddle - (y - kJNCurveMiddle)) / kJNCurveMiddle;
    return 1;
}

double JNCurveYFromSpeed(double speed)
{
    if (speed > 1)
        return kJNCurveMiddle - (speed - 1) / 9 * kJNCurveMiddle;
    if (speed < 1)
        return kJNCurveMiddle - (speed - 0.2) / 0.8 * kJNCurveMiddle + kJNCurveMiddle;
    return kJNCurveMiddle;
}

QVector<QPointF> JNDefaultSpeedCurvePoints(double width)
{
    // The step is cut to a whole number: width 402 gives 0, 100, 200, 300 and 400. Without a
    // usable width all five points share x 0.
    const int step = std::isfinite(width) && width > 0 ? int(width / 4) : 0;
    QVector<QPointF> points;
    for (int i = 0; i <= 4; ++i)
        points.append(QPointF(i * step, kJNCurveMiddle));
    return points;
}

QVector<QPointF> JNReadSpeedCurveText(const QString& text, double width, double minGap)
{
    if (text.isEmpty())
        return JNDefaultSpeedCurvePoints(width);

    // Every third group is a key point; its two handles follow it and are not needed here.
    const QStringList parts = text.split(QLatin1Char(')'));
    QVector<float> xs;
    QVector<float> speeds;
    // Splitting at the closing parenthesis leaves one piece after the last one, which the bound
    // size() - 1 skips.
    for (int i = 0; i < parts.size() - 1; i += 3) {
        const QString group = parts.at(i).trimmed();
        if (!group.startsWith(QLatin1Char('(')))
            return rejected("a group does not open with a parenthesis", width);
        const QStringList numbers = group.mid(1).split(QLatin1Char(','));
        if (numbers.size() != 2)
            return rejected("a group without two numbers", width);
        bool okX = false;
        bool okY = false;
        const float x = numbers.at(0).trimmed().toFloat(&okX);
        const float speed = numbers.at(1).trimmed().toFloat(&okY);
        if (!okX || !okY || !std::isfinite(x) || !std::isfinite(speed))
            return rejected("a group without two finite numbers", width);
        xs.append(x);
        speeds.append(speed);
    }
    if (xs.size() < 2)
        return rejected("fewer than two key points", width);
    for (int i = 1; i < xs.size(); ++i) {
        if (!(xs.at(i) > xs.at(i - 1)))
            return rejected(xs.size() == 2 ? "equal end x" : "key points not in increasing x", width);
    }
    if (!(std::isfinite(width) && width > 0))
        return rejected("no width to lay the curve over", 0);

    // The curve always spans the whole width, whatever the text's x range.
    const float first = xs.first();
    const float range = xs.last() - first;
    // Two finite floats can differ by more than a float holds, so the range is tested before
    // anything is divided by it.
    if (!std::isfinite(range) || range <= 0)
        return rejected("equal end x", width);
    QVector<QPointF> points;
    bool clamped = false;
    for (int i = 0; i < xs.size(); ++i) {
        // Text x 2, 4 and 10 over width 400 become 0, 100 and 400. The last point takes the width
        // itself, so rounding cannot leave it short.
        const float x = i == xs.size() - 1 ? float(width) : float(width) * ((xs.at(i) - first) / range);
        if (!std::isfinite(x))
            return rejected("a key point outside the number range", width);
        const double speed = std::clamp(double(speeds.at(i)), kMinCurveSpeed, kMaxCurveSpeed);
        clamped = clamped || speed != double(speeds.at(i));
        points.append(QPointF(x, float(JNCurveYFromSpeed(speed))));
    }
    if (clamped)
        qDebug() << "speed curve text: speeds outside 0.1 … 10 brought inside";

    // Key points closer than the gap would write the same x; the ends always stay.
    QVector<QPointF> kept{points.first()};
    // With gap 10, x 0, 4, 95 and 100 end as 0 and 100: 4 is too near 0, and 95 is taken out again
    // to make room for the last point. The size test keeps the first point from being removed.
    for (int i = 1; i < points.size(); ++i) {
        const bool last = i == points.size() - 1;
        if (!last && points.at(i).x() - kept.last().x() < minGap)
            continue;
        while (last && kept.size() > 1 && points.at(i).x() - kept.last().x() < minGap)
            kept.removeLast();
        kept.append(points.at(i));
    }
    if (kept.size() != points.size())
        qDebug() << "speed curve text: key points too close together dropped";
    if (kept.last().x() - kept.first().x() < minGap)
        return rejected("no room between the end points", width);
    return kept;
}

QString JNWriteSpeedCurveText(const QVector<QPointF>& points, double xScale)
{
    QString text;
    const auto group = [&text](double x, double y) {
        text += QLatin1Char('(') + QString::number(x, 'f', 2) + QLatin1Char(',') + QString::number(y, 'f', 2) +
                QLatin1Char(')');
    };
    const int count = points.size();
    for (int i = 0; i < count; ++i) {
        const double x = points.at(i).x() * xScale;
        const double speed = JNCurveSpeedFromY(points.at(i).y());
        const double toNext = i + 1 < count ? points.at(i + 1).x() * xScale - x : 0;
        const double fromPrev = i > 0 ? x - points.at(i - 1).x() * xScale : 0;
        double left = 0;
        double right = 0;
        // Handles lie a third of the way to the neighbour, at the point's own speed; end points
        // mirror their one known distance outwards. Scaled x 0, 3 and 9 give the handle pairs -1
        // and 1, 2 and 5, 7 and 11.
        if (i == 0) {
            left = x - toNext / 3;
            right = x + toNext / 3;
        } else if (i == count - 1) {
            left = x - fromPrev / 3;
            right = x + fromPrev / 3;
        } else {
            left = x - fromPrev / 3;
            right = x + toNext / 3;
        }
        group(x, speed);
        group(left, speed);
        group(right, speed);
    }
    return text;
}

double JNSpeedCurveMinGap(double xScale, double radius)
{
    if (!(std::isfinite(xScale) && xScale > 0))
        return radius;
    // Turns the written gap into point units, rounded up: scale 0.001 needs 10.5, so 11, which
    // wins over a radius of 6.
    return std::max(radius, std::ceil(kMinWrittenGap / xScale));
}
