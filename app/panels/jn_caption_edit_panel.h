#pragma once
// CJNCaptionEditPanel: the page of a caption block.
// Until that page is built it shows nothing and keeps nothing: its operations accept their
// arguments and do nothing, and it never emits.

#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QString>

#include "app/model/jn_track_caption.h"

#include <QPointer>

#include <vector>

class CJNTrackCaption;

class CJNCaptionEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNCaptionEditPanel(QWidget* parent = nullptr);

    void setCaption(CJNTrackCaption* caption) { Q_UNUSED(caption) }
    void clearCaption() {}
    bool textEditHasFocus() const { return false; }
    void setIdentifiedCaptions(const std::vector<QPointer<CJNTrackCaption>>& captions) { Q_UNUSED(captions) }
    void setRotationFromCanvas(float degrees) { Q_UNUSED(degrees) }
    void translateFromCanvas(const CNvPointF& offset) { Q_UNUSED(offset) }
    void setScaleFromCanvas(float scaleX, float scaleY)
    {
        Q_UNUSED(scaleX)
        Q_UNUSED(scaleY)
    }

signals:
    void signalCaptionAnimatioChange(QObject* caption, ANIMATIONTYPE type);
    void signalSaveCurrentOperator(QString operation);
    void signalCaptionChange(CJNTrackCaption* caption, EDITOPERATION operation);
};
