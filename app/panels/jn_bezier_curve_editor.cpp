#include "app/panels/jn_bezier_curve_editor.h"

CJNBezierCurveEditor::CJNBezierCurveEditor(QWidget* parent) : QWidget(parent) { setFixedHeight(120); }
void CJNBezierCurveEditor::setCurve(const QString&) {}
void CJNBezierCurveEditor::addKeyPointAtLine() {}
void CJNBezierCurveEditor::deleteKeyPointAtLine() {}
void CJNBezierCurveEditor::resetCurve() {}
void CJNBezierCurveEditor::setCurTimeLinePos(double) {}
QString CJNBezierCurveEditor::curveText() const { return {}; }
double CJNBezierCurveEditor::minimumGap() const { return m_radius; }
void CJNBezierCurveEditor::mousePressEvent(QMouseEvent*) {}
void CJNBezierCurveEditor::mouseReleaseEvent(QMouseEvent*) {}
void CJNBezierCurveEditor::mouseMoveEvent(QMouseEvent*) {}
void CJNBezierCurveEditor::paintEvent(QPaintEvent*) {}
void CJNBezierCurveEditor::resizeEvent(QResizeEvent*) {}
void CJNBezierCurveEditor::hideEvent(QHideEvent*) {}
