#include "app/panels/jn_caption_edit_panel.h"

CJNCaptionEditPanel::CJNCaptionEditPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CJNCaptionEditPanel"));
}
