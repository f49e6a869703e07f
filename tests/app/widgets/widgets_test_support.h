#pragma once
// What the widget tests share: acting on a modal dialog or pop-up once it is up (exec() and
// menus block the test, so the action is queued on a timer first), and waiting for a deletion.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace widgets_test {

// A queued action on a dialog or pop-up that is not up yet. Dropping the handle cancels the
// action, so an action never outlives the test whose locals it uses.
class [[nodiscard]] PendingAction
{
public:
    explicit PendingAction(QTimer* timer) : m_timer(timer) {}
    PendingAction(PendingAction&& other) noexcept : m_timer(other.m_timer) { other.m_timer.clear(); }
    PendingAction(const PendingAction&) = delete;
    PendingAction& operator=(const PendingAction&) = delete;
    ~PendingAction() { delete m_timer.data(); }

private:
    QPointer<QTimer> m_timer;
};

// Polls until the application has an active modal widget (or pop-up with popup = true), then
// runs the action on it once, from whichever event loop runs then (the dialog's or menu's own loop
// included). It watches for as long as the handle lives, with no time limit of its own: a loaded
// machine that is slow to show the dialog cannot make it miss the dialog (and the dialog's loop
// then wait for ever), and dropping the handle at the end of the test ends the watch.
inline PendingAction whenUp(std::function<void(QWidget*)> action, bool popup = false)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, action, popup]() {
        QWidget* up = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        if (up && up->isVisible()) {
            timer->stop();
            action(up);
        }
    });
    timer->start();
    return PendingAction(timer);
}

// Runs the event loop, deferred deletions included, until the object is gone or the bound ends.
inline bool waitForDeletion(const QPointer<QObject>& object, int boundMs = 10000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (object && elapsed.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return object.isNull();
}

} // namespace widgets_test
