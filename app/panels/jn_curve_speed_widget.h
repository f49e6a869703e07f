#pragma once
// CJNCurveSpeedWidget: the frame of the speed panel's curve page. It wraps the curve editor with a
// time row (the clip's source length, an arrow, the length after the speed change) and a button
// row (Reset, and one toggle that adds or deletes a key point at the editor's time line). The
// editor's curve text is passed on unchanged; its time line, a fraction of the width, is turned
// into microseconds of the clip's source material and back.

#include "app/panels/jn_bezier_curve_editor.h"

#include <QWidget>

class CJNSpeedArrowLabel;
class QLabel;
class QPushButton;

class CJNCurveSpeedWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CJNCurveSpeedWidget(QWidget* parent = nullptr);

    // Gives the editor a curve; the editor answers with its own text (signalCurveSpeedChange) and
    // its key-point status.
    void setCurve(const QString& text);
    // The editor's time line at an offset into the source material, µs (0 without a length).
    void setCurrentTimeLine(double offset);
    // The clip's source length, µs; call before setSpeed and setCurrentTimeLine.
    void setDuration(double length);
    // The speed factor for the length after the change.
    void setSpeed(double speed);

    CJNBezierCurveEditor* editor() const { return m_editor; }
    double duration() const { return m_duration; }
    double speed() const { return m_speed; }
    // True while Reset restores the editor's curve, before signaleReserCurve asks the owner for
    // the curve to apply: the text the editor emits meanwhile is about to be replaced.
    bool isResetting() const { return m_resetting; }

signals:
    void signalCurveSpeedChange(QString text);
    void signalCurveVLinePosChange(double offset);
    void signaleReserCurve();

public slots:
    void onbtnAddClicked();
    void onbtnResetClicked();
    void onkeyPointIntersectStatus(CJNBezierCurveEditor::IntersectStatus status);
    void on_curCurveVLinePosChange(double fraction);

private:
    QPushButton* m_btnReset = nullptr;
    QPushButton* m_btnAddDel = nullptr;
    QLabel* m_labelTime = nullptr;
    CJNSpeedArrowLabel* m_labelArrow = nullptr;
    QLabel* m_labelAfterTime = nullptr;
    CJNBezierCurveEditor* m_editor = nullptr;
    double m_duration = 0.0;
    double m_speed = 1.0;
    bool m_resetting = false;
};
