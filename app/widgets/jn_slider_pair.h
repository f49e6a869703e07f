#pragma once
// CJNDoubleSlider and CJNIntSlider: a CJNSlider and a spin box side by side, kept in step, with a
// tag map in which the panels keep, under "operator", the name of the undo step a change makes.
// The double pair's slider holds value × 1000, the int pair's value × 100.

#include <QFrame>
#include <QLinearGradient>
#include <QMap>
#include <QString>

class CJNSlider;
class CJNDoubleSpinBox;
class CJNSpinBox;

class CJNDoubleSlider : public QFrame
{
    Q_OBJECT
public:
    explicit CJNDoubleSlider(QWidget* parent = nullptr);

    void setRange(double min, double max);
    void setValue(double value);
    double value() const;
    void setSuffix(const QString& suffix);
    void setGrooveGradient(const QLinearGradient& gradient);
    void setTagValue(const QString& key, const QString& value);
    QString tagValue(const QString& key) const;

    CJNSlider* slider() const { return m_slider; }
    CJNDoubleSpinBox* spinBox() const { return m_spinBox; }

signals:
    void valueChanged(double value);
    void sliderMouseRelease();
    void sliderMouseReleaseValueChange(double value);

public slots:
    void onSpinBoxValueChanged(double value);
    void onSliderValueChanged(int value);
    void onSpinBoxEndTracking();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CJNSlider* m_slider = nullptr;
    CJNDoubleSpinBox* m_spinBox = nullptr;
    bool m_changed = false;
    bool m_endTracking = false;
    QMap<QString, QString> m_tags;
};

class CJNIntSlider : public QFrame
{
    Q_OBJECT
public:
    explicit CJNIntSlider(QWidget* parent = nullptr);

    void setRange(int min, int max);
    // Sets the spin box to the value truncated toward zero.
    void setValue(double value);
    void setSuffix(const QString& suffix);
    void setTagValue(const QString& key, const QString& value);
    QString tagValue(const QString& key) const;

    CJNSlider* slider() const { return m_slider; }
    CJNSpinBox* spinBox() const { return m_spinBox; }

signals:
    void valueChanged(int value);
    void sliderMouseRelease();

public slots:
    void onSpinBoxValueChanged(int value);
    void onSliderValueChanged(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CJNSlider* m_slider = nullptr;
    CJNSpinBox* m_spinBox = nullptr;
    QMap<QString, QString> m_tags;
};
