#pragma once
// CJNSlider: a slider that paints itself (flat groove, a span filled from value 0 to the handle,
// the handle image, optional step ticks and labels), jumps to the clicked position and can snap to
// whole page steps. CJNStepSlider: a framed CJNSlider with one labelled position per item text.

#include <QFrame>
#include <QLinearGradient>
#include <QSlider>
#include <QStaticText>
#include <QVector>
#include <QStringList>

class CJNSlider : public QSlider
{
    Q_OBJECT
public:
    CJNSlider(QWidget* parent, bool stepSnap);

    void setStepSnap(bool on);
    bool stepSnap() const { return m_stepSnap; }
    void setLabels(const QStringList& labels);
    QStringList labels() const { return m_labels; }
    // Where label `index` is drawn: under its position, the first starting at the left edge and
    // any that would pass an edge moved inside (the last one ends at the right edge). Empty when
    // labels are not shown or there is no such label.
    QRect labelRect(int index) const;

    void setGrooveGradient(const QLinearGradient& gradient);

    // The value a press or drag at this point jumps to: computed in 64 bits, since a wide range
    // times a coordinate leaves 32 bits, and kept inside the range.
    int valueAtPoint(const QPoint& pos) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The wheel changes the value only while the slider has the focus: a wheel that scrolls a
    // panel must not change every slider that passes under the pointer. Otherwise it goes on to
    // the panel.
    void wheelEvent(QWheelEvent* event) override;

private slots:
    void onValueChanged(int value);

private:
    bool m_stepSnap = false;
    bool m_showLabels = false;
    QStringList m_labels;
    QColor m_grooveColor{"#56565A"};
    QColor m_fillColor{"#EDEDED"};
    bool m_gradient = false;
    QLinearGradient m_grooveGradient;
    // Label layout kept between repaints: texts, their widths and the label band's height.
    QVector<QStaticText> m_labelTexts;
    QVector<int> m_labelWidths;
    int m_labelHeight = 2;
    int m_labelFontHeight = 0;
    // The handle image at the handle's current size.
    QPixmap m_scaledHandle;
};

class CJNStepSlider : public QFrame
{
    Q_OBJECT
public:
    explicit CJNStepSlider(QWidget* parent);

    void setItems(const QStringList& items);
    QString currentText() const;
    int value() const;
    CJNSlider* slider() const { return m_slider; }

signals:
    void valueChanged(int value);

private:
    CJNSlider* m_slider = nullptr;
    QStringList m_items;
};
