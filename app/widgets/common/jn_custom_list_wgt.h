#pragma once
// CJNCustomListWgt: a plain list form that ignores mouse moves (no drag-selection sweep).

#include <QListWidget>

class CJNCustomListWgt : public QListWidget
{
    Q_OBJECT
public:
    explicit CJNCustomListWgt(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
