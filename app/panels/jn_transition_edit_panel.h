#pragma once
// CJNTransitionEditPanel: the page of a transition block.
// Until that page is built it shows nothing and keeps nothing: its operations accept their
// arguments and do nothing, and it never emits.

#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QString>

#include <cstdint>

class CJNVideoTransition;

class CJNTransitionEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNTransitionEditPanel(QWidget* parent = nullptr);

    void setTransition(CJNVideoTransition* transition, const QString& displayName, int64_t durationLimit)
    {
        Q_UNUSED(transition)
        Q_UNUSED(displayName)
        Q_UNUSED(durationLimit)
    }
    void clearTransition() {}

signals:
    void signalTransitionApplyAll(uint cut);
    void signalTransitionParamChange();
    void signalSaveCurrentOperator(QString operation);
};
