#pragma once
// CJNStickerEditPanel: the page of a sticker block.
// Until that page is built it shows nothing and keeps nothing: its operations accept their
// arguments and do nothing, and it never emits.

#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QString>

class CJNTrackSticker;

class CJNStickerEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNStickerEditPanel(QWidget* parent = nullptr);

    void setSticker(CJNTrackSticker* sticker) { Q_UNUSED(sticker) }
    void setRotationFromCanvas(float degrees) { Q_UNUSED(degrees) }
    void translateFromCanvas(const CNvPointF& offset) { Q_UNUSED(offset) }
    void setScaleFromCanvas(float scale) { Q_UNUSED(scale) }

signals:
    void signalStickerChange(CJNTrackSticker* sticker, EDITOPERATION operation);
    void signalSaveCurrentOperator(QString operation);
    void signalStickterAnimationChange();
};
