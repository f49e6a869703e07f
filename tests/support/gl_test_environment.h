#pragma once
// GL tests need a real GL context (Mesa's llvmpipe under Xvfb on the build machines). This helper
// probes once, with plain Qt, whether a context can be had. Without one a GL test fails loudly when
// the environment variable CI is "true" and is skipped with the reason otherwise.

#include <QString>

#include <functional>

namespace vantrel::test {

// True when an OpenGL context can be created and made current; otherwise the reason.
bool GlContextAvailable(QString* reason = nullptr);
bool IsContinuousIntegration();

// Runs fn on a new thread while the calling (GUI) thread keeps processing events, so that the
// thread may ask the GUI thread for offscreen surfaces. Returns when fn has returned.
void RunOnThreadPumpingEvents(const std::function<void()>& fn);

} // namespace vantrel::test

// First statement of every GL test (also usable in SetUp).
#define VANTREL_REQUIRE_GL()                                                                                 \
    do {                                                                                                     \
        QString vantrelGlReason;                                                                             \
        if (!::vantrel::test::GlContextAvailable(&vantrelGlReason)) {                                        \
            if (::vantrel::test::IsContinuousIntegration())                                                  \
                FAIL() << "No OpenGL context under CI: " << vantrelGlReason.toStdString();                   \
            else                                                                                             \
                GTEST_SKIP() << "No OpenGL context, GL test skipped: " << vantrelGlReason.toStdString();     \
        }                                                                                                    \
    } while (0)
