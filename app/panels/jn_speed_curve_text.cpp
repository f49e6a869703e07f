#include "app/panels/jn_speed_curve_text.h"

double JNCurveSpeedFromY(double) { return 1; }
double JNCurveYFromSpeed(double) { return kJNCurveMiddle; }
QVector<QPointF> JNDefaultSpeedCurvePoints(double) { return {}; }
QVector<QPointF> JNReadSpeedCurveText(const QString&, double, double) { return {}; }
QString JNWriteSpeedCurveText(const QVector<QPointF>&, double) { return {}; }
double JNSpeedCurveMinGap(double, double radius) { return radius; }
