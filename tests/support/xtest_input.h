#pragma once
// Real pointer, button, wheel, key and modifier input on the X server, through the XTEST extension of
// the server the tests run on (Xvfb): the events reach the application as any user's would, through
// xcb. The client libraries are loaded at run time, so no development headers are needed.

#include <QElapsedTimer>
#include <QPoint>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <dlfcn.h>

#include <cstdlib>

namespace vantrel::test {

class XTestInput
{
public:
    XTestInput()
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW);
        m_xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!m_x11 || !m_xtst)
            return;
        openDisplay = reinterpret_cast<OpenDisplay>(dlsym(m_x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(m_x11, "XCloseDisplay"));
        sync = reinterpret_cast<Sync>(dlsym(m_x11, "XSync"));
        keysymToKeycode = reinterpret_cast<KeysymToKeycode>(dlsym(m_x11, "XKeysymToKeycode"));
        fakeButton = reinterpret_cast<FakeButton>(dlsym(m_xtst, "XTestFakeButtonEvent"));
        fakeMotion = reinterpret_cast<FakeMotion>(dlsym(m_xtst, "XTestFakeMotionEvent"));
        fakeKey = reinterpret_cast<FakeKey>(dlsym(m_xtst, "XTestFakeKeyEvent"));
        if (openDisplay && closeDisplay && sync && keysymToKeycode && fakeButton && fakeMotion && fakeKey)
            m_display = openDisplay(std::getenv("DISPLAY"));
    }
    ~XTestInput()
    {
        if (m_display)
            closeDisplay(m_display);
        if (m_xtst)
            dlclose(m_xtst);
        if (m_x11)
            dlclose(m_x11);
    }
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    bool isAvailable() const { return m_display != nullptr; }

    void moveTo(QPoint global) { flush(fakeMotion(m_display, -1, global.x(), global.y(), 0)); }
    void press(unsigned button = 1) { flush(fakeButton(m_display, button, 1, 0)); }
    void release(unsigned button = 1) { flush(fakeButton(m_display, button, 0, 0)); }
    // One wheel notch: up (towards the user's screen top) is button 4, down 5, left 6, right 7.
    void wheel(unsigned button)
    {
        press(button);
        release(button);
    }
    void controlDown(bool down) { key(0xffe3, down); }
    void shiftDown(bool down) { key(0xffe1, down); }
    // One key pressed and let go, by its X keysym (XK_b is 0x62, XK_equal 0x3d, XK_space 0x20...).
    void tap(unsigned long keysym)
    {
        key(keysym, true);
        key(keysym, false);
    }

    // A drag with the left button in `steps` small steps. Once the pointer has moved far enough the
    // toolkit's drag runs a loop of its own that ends only when the server reports the button
    // released. So every step, the release included, is a tick of one timer that only sends to the
    // server and never waits for events itself: the ticks run in whichever loop runs (the drag's,
    // started by any of the steps, or the wait below), so the release comes whenever the drag began.
    void dragInSteps(QPoint from, QPoint to, int steps)
    {
        moveTo(from);
        press();
        m_dragging = true;
        int tick = 0;
        bool done = false;
        // After the press, then one tick a step, then a pause over the target before the release.
        constexpr int kTickMs = 40, kFirstStepTick = 4, kPauseTicks = 5;
        QTimer ticker;
        ticker.setInterval(kTickMs);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++tick;
            const int step = tick - kFirstStepTick + 1;
            if (step >= 1 && step <= steps) {
                fakeMotion(m_display, -1, from.x() + (to.x() - from.x()) * step / steps,
                           from.y() + (to.y() - from.y()) * step / steps, 0);
                sync(m_display, 0);
            } else if (step > steps + kPauseTicks) {
                ticker.stop();
                fakeButton(m_display, 1, 0, 0);
                sync(m_display, 0);
                m_dragging = false;
                done = true;
            }
        });
        ticker.start();
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        settle(400);
    }
    // True from the press of dragInSteps to its release: a drag the application starts then is the
    // gesture's.
    bool isDragging() const { return m_dragging; }

    // Lets the application take what the server sent.
    static void settle(int ms = 60)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

private:
    using Display = void;
    using OpenDisplay = Display* (*)(const char*);
    using CloseDisplay = int (*)(Display*);
    using Sync = int (*)(Display*, int);
    using KeysymToKeycode = unsigned char (*)(Display*, unsigned long);
    using FakeButton = int (*)(Display*, unsigned, int, unsigned long);
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using FakeKey = int (*)(Display*, unsigned, int, unsigned long);

    void key(unsigned long keysym, bool down) { flush(fakeKey(m_display, keysymToKeycode(m_display, keysym), down, 0)); }
    void flush(int)
    {
        sync(m_display, 0);
        settle(30);
    }

    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    Display* m_display = nullptr;
    bool m_dragging = false;
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    Sync sync = nullptr;
    KeysymToKeycode keysymToKeycode = nullptr;
    FakeButton fakeButton = nullptr;
    FakeMotion fakeMotion = nullptr;
    FakeKey fakeKey = nullptr;
};

} // namespace vantrel::test
