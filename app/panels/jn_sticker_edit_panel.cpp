#include "app/panels/jn_sticker_edit_panel.h"

CJNStickerEditPanel::CJNStickerEditPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CJNStickerEditPanel"));
}
