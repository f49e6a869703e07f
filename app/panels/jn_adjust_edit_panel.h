#pragma once
// CJNAdjustEditPanel: the colour-adjustment page. Nine sliders drive parameters of the built-in
// effects "BasicImageAdjust", "Sharpen" and "Tint", either a video clip's raw effects or the three
// timeline effects of an adjust clip. The page is handed the effect wrappers and finds, from their
// descriptions, which wrapper owns each slider's parameter; it holds the wrappers weakly, so
// wrappers replaced by an undo are simply no longer written.

#include "app/model/jn_filter.h"

#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVector>

class CJNDoubleSlider;
class CNvAppParamDesc;

namespace Ui {
class CJNAdjustEditPanel;
}

class CJNAdjustEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNAdjustEditPanel(QWidget* parent = nullptr);
    ~CJNAdjustEditPanel() override;

    // One-time set-up before the first setFilters.
    void initPanel();
    // Shows the given effects: clip effects (CJNVideoClipFilter) or, in timeline mode, timeline
    // effects (CJNTimelineFilter); wrappers of the other kind are skipped.
    void setFilters(const QVector<CJNFilter*>& filters, bool timelineMode);

    bool isTimelineMode() const { return m_timelineMode; }
    // The live wrapper that owns a parameter, or null.
    CJNFilter* ownerOf(const QString& paramName) const;
    // The slider of a parameter, or null.
    CJNDoubleSlider* sliderOf(const QString& paramName) const;

signals:
    void signalAdjustChange();
    void signalAdjustApplyAll(QVector<CJNFilter*> filters);
    void signalSaveCurrentOperator(QString str);

private slots:
    void on_slideValudeChange(double dValue);
    void on_btnResetClicked();
    void on_btnApplyAllClicked();
    void on_slidermouseRelease();

private:
    void initSliders();
    // The parameter's description from its owner's effect: minimum, maximum and default.
    bool findParamInfo(const QString& name, double* minimum, double* maximum, double* defaultValue) const;
    // The engine's parameter names the slider map shows, in key order.
    QString paramNameOf(const QObject* slider) const;

    Ui::CJNAdjustEditPanel* m_form = nullptr;
    QMap<QString, CJNDoubleSlider*> m_sliders;
    QMap<QString, QPointer<CJNFilter>> m_owners;
    QVector<QPointer<CJNFilter>> m_filters;
    bool m_timelineMode = false;
    bool m_initialised = false;
    // Set while the panel fills its sliders, so showing never writes.
    bool m_filling = false;
    // Each slider's value as last shown or recorded, so a release without a change records nothing.
    QMap<QString, double> m_recordedValues;
};
