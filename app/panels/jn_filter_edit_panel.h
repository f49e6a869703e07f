#pragma once
// CJNFilterEditPanel: the page of a timeline filter block.
// Until that page is built it shows nothing and keeps nothing: its operations accept their
// arguments and do nothing, and it never emits.

#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QString>

#include "app/model/jn_filter.h"

#include <QPointer>

class CJNFilter;

class CJNFilterEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNFilterEditPanel(QWidget* parent = nullptr);

    void setFilter(const QPointer<CJNFilter>& filter, const QString& displayName)
    {
        Q_UNUSED(filter)
        Q_UNUSED(displayName)
    }

signals:
    void signalSaveCurrentOperator(QString operation);
    void signalFilterParamChange();
    void signalFilterReset();
};
