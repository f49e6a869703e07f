#pragma once
// CJNOnlineUnavailableLine: the short line a material page shows under its lists when the material
// service did not answer its query: "Online materials are unavailable" and a Retry button. The
// built-in materials above it stay in use.

#include <QWidget>

class QPushButton;

class CJNOnlineUnavailableLine : public QWidget
{
    Q_OBJECT
public:
    explicit CJNOnlineUnavailableLine(QWidget* parent = nullptr);

    QPushButton* retryButton() const { return m_retry; }

signals:
    // Retry was clicked; the line hides itself until the next failure is said.
    void retryClicked();

private:
    QPushButton* m_retry = nullptr;
};
