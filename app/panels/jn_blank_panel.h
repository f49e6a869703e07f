#pragma once
// CJNBlankPanel: the page the panel host shows while no timeline object is selected: an empty title
// strip over a centred notice.

#include <QFrame>

class CJNBlankPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNBlankPanel(QWidget* parent = nullptr);
};
