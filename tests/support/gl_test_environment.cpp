/*
 * Tries once per process to make an OpenGL context current on an offscreen surface, and keeps the
 * outcome with its reason for later callers. Also runs a function on a worker thread while the
 * caller goes on processing Qt events.
 */
#include "tests/support/gl_test_environment.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace vantrel::test {

namespace {

struct SProbe
{
    bool available = false;
    QString reason;
};

SProbe RunProbe()
{
    SProbe probe;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        probe.reason = "the test executable has no QGuiApplication";
        return probe;
    }
    QOpenGLContext context;
    if (!context.create()) {
        probe.reason = QString("QOpenGLContext::create() failed on platform '%1' (no display or "
                               "no GL driver; run under xvfb-run)")
                           .arg(QGuiApplication::platformName());
        return probe;
    }
    QOffscreenSurface surface;
    // The surface takes the format the context really got, since makeCurrent needs the two to be
    // compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid()) {
        probe.reason = "no valid offscreen surface";
        return probe;
    }
    if (!context.makeCurrent(&surface)) {
        probe.reason = "the probe context cannot be made current";
        return probe;
    }
    context.doneCurrent();
    probe.available = true;
    return probe;
}

} // namespace

bool GlContextAvailable(QString* reason)
{
    static std::once_flag once;
    static SProbe probe;
    // Concurrent first callers wait here for the one probe. A failure is kept as well and is not
    // tried again.
    std::call_once(once, []() { probe = RunProbe(); });
    if (reason)
        *reason = probe.reason;
    return probe.available;
}

bool IsContinuousIntegration()
{
    return qgetenv("CI") == "true";
}

void RunOnThreadPumpingEvents(const std::function<void()>& fn)
{
    std::atomic<bool> done{false};
    std::thread worker([&]() {
        fn();
        done.store(true);
    });
    // A plain join here would deadlock as soon as fn waited for something the calling thread must
    // do in its event loop.
    while (!done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    worker.join();
}

} // namespace vantrel::test
