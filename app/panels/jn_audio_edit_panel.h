#pragma once
// CJNAudioEditPanel: the sound page of a clip: volume, fade lengths and, for clips of audio tracks,
// one voice effect and a constant speed with or without pitch keeping. It edits the clip through
// its wrapper and keeps no copy of the values; the clip is held weakly.

#include "app/model/jn_clip.h"
#include "app/model/jn_track.h"

#include <QFrame>
#include <QPointer>

class CJNIconItem;
class QAbstractButton;
class QButtonGroup;
class QEvent;
class QHideEvent;

namespace Ui {
class CJNAudioEditPanel;
}

class CJNAudioEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNAudioEditPanel(QWidget* parent = nullptr);
    ~CJNAudioEditPanel() override;

    // One-time set-up before the first setClip.
    void initPanel();
    // Shows a clip (audio or video); writes nothing. A null clip changes nothing.
    void setClip(CJNClip* clip);

    CJNClip* clip() const { return m_clip.data(); }
    double sourceSeconds() const { return m_sourceSeconds; }
    double lastSpeed() const { return m_lastSpeed; }

signals:
    void signalApplyAllClip(CJNClip* in_pJClip);
    void signalAudioChange();
    void signalSaveCurrentOperator(QString str);
    void signalSpeedChange();

private slots:
    void onGroupBtnClicked(QAbstractButton* button);
    void onAudioFxitemClicked();
    void onAudioFadeValueChanged(double dValue);
    void onbtnResetClicked();
    void onbtnApplyClicked();
    void onbtnParaphonialicked();
    void onSliderVolumValueChanged(int nValue);
    void onSpinboxVolumValueChanged(int nValue);
    void onSpinboxTimeValueChange(double dValue);
    void onSpinBoxMultipleValueChange(double dValue);
    void onSliderMultipleValueChange(int);
    void onSliderMouseRelease();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The slider, factor box and time box, for the speed rule both pages share.
    struct SJNSpeedControls speedControls() const;
    void initBasePage();
    void initSpeedPage();
    void applyVoiceItem(CJNIconItem* tile, bool takeSnapshot);
    void applySpeed(double speed);
    void setParaphoniaChecked(bool checked);
    // Connects or disconnects the value handlers of the volume and fade controls.
    void connectBaseValues(bool on);
    void connectSpeedValues(bool on);
    // The end of a volume gesture (a release, the end of a text drag): one step when it changed.
    void finishVolumeGesture();
    // The end of a speed gesture: the factor shown is applied once when it moved.
    void finishSpeedGesture();

    // Set while the panel moves its speed controls itself: their handlers then do nothing, while
    // the controls' own reactions (the slider's snapping) still run.
    bool m_quietSpeed = false;
    Ui::CJNAudioEditPanel* m_form = nullptr;
    CJNIconItem* m_noneTile = nullptr;
    QPointer<CJNClip> m_clip;
    double m_sourceSeconds = 15.0;
    double m_lastSpeed = 1.0;
    QButtonGroup* m_tabGroup = nullptr;
    bool m_initialised = false;
    // The volume changed since the last recorded step.
    bool m_volumeChanged = false;
    // The fade lengths as last shown or recorded.
    double m_recordedFadeIn = 0;
    double m_recordedFadeOut = 0;
    // The factor box's value as last applied or shown.
    double m_reportedSpeed = 1.0;
};
