#pragma once
// CJNReminderWidget: a short notice that shows for two seconds and then deletes itself; hiding it
// any other way deletes it too. It appears over the widget that raised it (its parent), centred
// near that widget's bottom.

#include <QFrame>

class QLabel;

class CJNReminderWidget : public QFrame
{
    Q_OBJECT
public:
    explicit CJNReminderWidget(const QString& text, QWidget* parent = nullptr);

    void popup();
    int displayDuration() const { return m_duration; }
    // Where popup() puts the notice's top-left corner, in screen coordinates.
    QPoint popupPosition() const;

public slots:
    void onTimeupDestroy();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QString m_text;
    int m_duration = 2000;
    QLabel* m_label = nullptr;
};
