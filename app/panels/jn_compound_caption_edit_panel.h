#pragma once
// CJNCompoundCaptionEditPanel: the page of a compound caption block.
// Until that page is built it shows nothing and keeps nothing: its operations accept their
// arguments and do nothing, and it never emits.

#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QString>

class CJNTrackCompoundCaption;

class CJNCompoundCaptionEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNCompoundCaptionEditPanel(QWidget* parent = nullptr);

    void setCompoundCaption(CJNTrackCompoundCaption* caption) { Q_UNUSED(caption) }
    void selectItem(int index) { Q_UNUSED(index) }
    void setRotationFromCanvas(float degrees) { Q_UNUSED(degrees) }
    void translateFromCanvas(const CNvPointF& offset) { Q_UNUSED(offset) }
    void setScaleFromCanvas(float scaleX, float scaleY)
    {
        Q_UNUSED(scaleX)
        Q_UNUSED(scaleY)
    }

signals:
    void signalCaptionChange(CJNTrackCompoundCaption* caption, EDITOPERATION operation);
    void signalSaveCurrentOperator(QString operation);
};
