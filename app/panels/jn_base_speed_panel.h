#pragma once
// CJNBaseSpeedPanel: the constant-speed page of the speed panel: a speed factor set by slider or
// spin box, the length after the change that can be typed instead, and the pitch switch. It keeps
// no clip: it shows what it is given and reports every change as signalSpeedChange.

#include <QFrame>

class QEvent;

namespace Ui {
class CJNBaseSpeedPanel;
}

class CJNBaseSpeedPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNBaseSpeedPanel(QWidget* parent = nullptr);
    ~CJNBaseSpeedPanel() override;

    // Shows a clip's source length (µs), speed factor and keep-pitch flag; emits nothing.
    void setClipInfo(double sourceMicroseconds, double speed, bool keepAudioPitch);

    double sourceSeconds() const { return m_sourceSeconds; }
    double speed() const { return m_speed; }

signals:
    void signalSpeedChange(double speed, bool keepAudioPitch);

private slots:
    void onSpinboxTimeValueChange(double dValue);
    void onSpinBoxMultipleValueChange(double dValue);
    void onSliderMultipleValueChange(int);
    void onbtnParaphonialicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The slider, factor box and time box, for the speed rule both pages share.
    struct SJNSpeedControls speedControls() const;
    void initControls();
    void setParaphoniaChecked(bool checked);
    // Reports the factor box's value when it differs from the last one reported or shown.
    void reportSpeed();

    // Set while the panel moves its speed controls itself: their handlers then do nothing, while
    // the controls' own reactions (the slider's snapping) still run.
    bool m_quietSpeed = false;
    Ui::CJNBaseSpeedPanel* m_form = nullptr;
    double m_sourceSeconds = 15.0;
    double m_speed = 1.0;
    // The factor box's value when the last change was reported or shown.
    double m_reportedSpeed = 1.0;
};
