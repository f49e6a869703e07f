#include "app/shell/jn_frameless_main_window.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>

CJNFramelessMainWindow::CJNFramelessMainWindow(QWidget* parent) : QWidget(parent) {}

CJNFramelessMainWindow::~CJNFramelessMainWindow() = default;

void CJNFramelessMainWindow::setTitleBar(QWidget* titleBar)
{
    m_titleBar = titleBar;
}

void CJNFramelessMainWindow::setMaximizeButton(QAbstractButton* button)
{
    m_maxButton = button;
}

void CJNFramelessMainWindow::maximizeToDesktop() {}
void CJNFramelessMainWindow::updateResizeRegion() {}

bool CJNFramelessMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

void CJNFramelessMainWindow::on_btnMinClicked() {}
void CJNFramelessMainWindow::on_btnMaxClicked() {}
void CJNFramelessMainWindow::on_btnCloseClicked() {}

QList<QRect> CJNFramelessMainWindow::availableScreenGeometries() const
{
    QList<QRect> rects;
    return rects;
}

bool CJNFramelessMainWindow::titleBarEvent(QEvent*)
{
    return false;
}
bool CJNFramelessMainWindow::windowEvent(QEvent*)
{
    return false;
}
void CJNFramelessMainWindow::resizeTo(const QPoint&) {}
void CJNFramelessMainWindow::reportUiScale() {}
void CJNFramelessMainWindow::cacheScreenAt(const QPoint&) {}
void CJNFramelessMainWindow::snapTo(const QRect&, const QRect&) {}
