#pragma once
// CJNTransitionEditPanel: the page of a transition block. It edits the transition's duration in
// seconds, within 0.1 s and the limit the host gives for the cut, and asks the host to copy the
// transition to every cut. Loading shows the duration without writing it back.
//
// The transition is held guarded: an undo rebuild deletes it behind the page's back, and from then
// on the controls do nothing (no write, no signal) until another transition is loaded.

#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <cstdint>

class CJNDoubleSlider;
class CJNVideoTransition;
class QLabel;
class QPushButton;
class QToolButton;

class CJNTransitionEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNTransitionEditPanel(QWidget* parent = nullptr);

    // `durationLimit` is in whole seconds; below 0.1 s the slider can show 0.1 s only.
    void setTransition(CJNVideoTransition* transition, const QString& displayName, int64_t durationLimit);
    void clearTransition();
    CJNVideoTransition* transition() const;

    CJNDoubleSlider* slider() const { return m_slider; }
    QPushButton* applyAllButton() const { return m_applyAllButton; }
    QLabel* nameLabel() const { return m_nameLabel; }

signals:
    void signalTransitionApplyAll(uint cut);
    void signalTransitionParamChange();
    void signalSaveCurrentOperator(QString operation);

public slots:
    void on_sliderValueChange(double value);
    void on_btnApplyAllClicked(bool checked);
    void onSliderMouseRelease();

private:
    void connectSlider();
    void disconnectSlider();

    QPointer<CJNVideoTransition> m_transition;
    CJNDoubleSlider* m_slider = nullptr;
    QPushButton* m_applyAllButton = nullptr;
    QLabel* m_nameLabel = nullptr;
    QToolButton* m_titleButton = nullptr;
};
