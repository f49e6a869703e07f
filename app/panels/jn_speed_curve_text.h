#pragma once
// The speed-curve text the editor exchanges with the clip and the presets: per key point three
// groups "(x,y)" (the point, its left handle, its right handle), numbers with two decimals, y the
// speed factor. These functions read it into the editor's pixel space and write it back; the
// editor's vertical scale runs over 120 pixels from 10× at the top through 1× at 60 to 0.2× at the
// bottom.

#include <QPointF>
#include <QString>
#include <QVector>

// The editor's height in pixels and its 1× line.
constexpr double kJNCurveHeight = 120.0;
constexpr double kJNCurveMiddle = 60.0;

// Pixel y → speed factor, and back.
double JNCurveSpeedFromY(double y);
double JNCurveYFromSpeed(double speed);

// The flat 1× curve of five evenly spaced key points over a width (whole pixels apart).
QVector<QPointF> JNDefaultSpeedCurvePoints(double width);

// Reads the key points of a text, stretched over [0, width] with y in pixels. A text that gives no
// usable curve (fewer than two key points, equal end x, a group without two numbers, values that
// are not finite, key points out of order) gives the flat default curve, and the reason is logged;
// an empty text gives the default silently. Speeds outside the engine's [0.1, 10] are brought
// inside it, and key points closer than minGap pixels to the one before are dropped, so the text
// written back from the result always passes the engine's check.
QVector<QPointF> JNReadSpeedCurveText(const QString& text, double width, double minGap = 0.0);

// Writes key points (pixels, sorted by x) as curve text, x in data units of xScale per pixel.
// An empty list gives an empty text.
QString JNWriteSpeedCurveText(const QVector<QPointF>& points, double xScale);

// The smallest pixel distance between neighbouring key points at which their written x (two
// decimals of pixel × xScale) always differ, and never less than radius.
double JNSpeedCurveMinGap(double xScale, double radius);
