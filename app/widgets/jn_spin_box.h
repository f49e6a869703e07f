#pragma once
// CJNDoubleSpinBox and CJNSpinBox: spin boxes whose value the user changes by dragging the mouse
// sideways over the text (the cursor is put back after every step, so a drag goes on without
// limit), with tracking signals around every change gesture. Keys never step the value.

#include <QDoubleSpinBox>
#include <QPoint>
#include <QSpinBox>

struct JNSpinBoxDrag;

class CJNDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit CJNDoubleSpinBox(QWidget* parent = nullptr);
    void stepBy(int steps) override;
    bool isDragging() const { return m_dragging; }

signals:
    void startTracking();
    void endTracking();
    void showFunctionMenu(bool& handled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // As the sliders: the wheel steps the value only while the box has the focus.
    void wheelEvent(QWheelEvent* event) override;

private:
    friend struct JNSpinBoxDrag;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressPoint;
    QPoint m_lastPoint;
};

class CJNSpinBox : public QSpinBox
{
    Q_OBJECT
public:
    explicit CJNSpinBox(QWidget* parent = nullptr);
    void stepBy(int steps) override;
    bool isDragging() const { return m_dragging; }

signals:
    void startTracking();
    void endTracking();
    void showFunctionMenu(bool& handled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // As the sliders: the wheel steps the value only while the box has the focus.
    void wheelEvent(QWheelEvent* event) override;

private:
    friend struct JNSpinBoxDrag;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressPoint;
    QPoint m_lastPoint;
};
