#pragma once
// CJNSpeedArrowLabel: the small painted arrow between a clip's source length and its length after
// a speed change.

#include <QLabel>

class CJNSpeedArrowLabel : public QLabel
{
public:
    explicit CJNSpeedArrowLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
