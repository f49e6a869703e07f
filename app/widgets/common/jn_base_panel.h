#pragma once
// CJNBasePanel: the frame of the browser, player and clip edit panels; the style sheet draws it by
// its object name.

#include <QFrame>

class CJNBasePanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNBasePanel(QWidget* parent = nullptr);
};
