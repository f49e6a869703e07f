#pragma once
// CJNWaitingDialog: the dimmed "please wait" dialog shown while speech captions are recognised.
// Its dots cycle once a second; the cycle position is shared by all waiting dialogs, so a later
// dialog continues where the previous one stopped.

#include <QDialog>
#include <QStringList>

class QLabel;
class QTimer;

class CJNWaitingDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CJNWaitingDialog(const QString& text, QWidget* parent = nullptr);

    QLabel* textLabel() const { return m_textLabel; }
    QTimer* loadingTimer() const { return m_timer; }

signals:
    void signalbtnCancelclicked();

public slots:
    void onCancelclicked();
    void onLoading();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_textLabel = nullptr;
    QStringList m_texts;
    QTimer* m_timer = nullptr;
};
