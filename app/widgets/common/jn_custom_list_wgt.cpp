/*
 * Sets up a list with a default name, size and title, and leaves mouse moves unhandled.
 */
#include "app/widgets/common/jn_custom_list_wgt.h"

#include <QCoreApplication>
#include <QMouseEvent>

CJNCustomListWgt::CJNCustomListWgt(QWidget* parent) : QListWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName("CJNCustomListWgt");
    resize(400, 300);
    setWindowTitle(QCoreApplication::translate("CJNCustomListWgt", "Form"));
    QMetaObject::connectSlotsByName(this);
}

void CJNCustomListWgt::mouseMoveEvent(QMouseEvent* event)
{
    // QListWidget's own handler is not called, so a move with the button held neither extends the
    // selection nor starts an item drag.
    event->ignore();
}
