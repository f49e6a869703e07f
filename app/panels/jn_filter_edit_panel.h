#pragma once
// CJNFilterEditPanel: the page of a timeline filter block. It edits the filter's strength ("Filter
// Intensity", shown as 0..100) and resets it to full strength. Each change is written to the filter
// at once and reported to the host, which refreshes the preview and takes the undo snapshot when
// the slider pair reports the end of the edit.
//
// The filter is held guarded: an undo rebuild deletes it behind the page's back, and from then on
// the controls do nothing (no write, no signal) until another filter is loaded.

#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include "app/model/jn_filter.h"

class CJNDoubleSlider;
class QLabel;
class QPushButton;
class QToolButton;

class CJNFilterEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNFilterEditPanel(QWidget* parent = nullptr);

    // Shows the filter; with the slider still connected, so a loaded strength that differs from the
    // slider's previous value is written back unchanged and refreshes the preview.
    void setFilter(const QPointer<CJNFilter>& filter, const QString& displayName);
    CJNFilter* filter() const { return m_filter.data(); }

    CJNDoubleSlider* slider() const { return m_slider; }
    QPushButton* resetButton() const { return m_resetButton; }
    QLabel* nameLabel() const { return m_nameLabel; }

signals:
    void signalFilterReset(double value);
    void signalFilterParamChange();
    void signalSaveCurrentOperator(QString operation);

public slots:
    void on_sliderValueChange(double value);
    void on_btnFilterResetClicked(bool checked);
    void onSliderMouseRelease();

private:
    QPointer<CJNFilter> m_filter;
    CJNDoubleSlider* m_slider = nullptr;
    QPushButton* m_resetButton = nullptr;
    QLabel* m_nameLabel = nullptr;
    QToolButton* m_titleButton = nullptr;
};
