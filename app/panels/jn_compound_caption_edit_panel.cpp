#include "app/panels/jn_compound_caption_edit_panel.h"

CJNCompoundCaptionEditPanel::CJNCompoundCaptionEditPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CJNCompoundCaptionEditPanel"));
}
