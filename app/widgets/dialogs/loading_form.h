#pragma once
// CLoadingForm: the overlay a list shows over itself while it loads. The animation runs only while
// the overlay is visible.

#include <QWidget>

class QMovie;

class CLoadingForm : public QWidget
{
    Q_OBJECT
public:
    explicit CLoadingForm(QWidget* parent = nullptr);

    QMovie* movie() const { return m_movie; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QMovie* m_movie = nullptr;
};
