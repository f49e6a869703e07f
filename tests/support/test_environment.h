#pragma once
// Every test executable runs with HOME and the XDG folders pointed at a fresh folder of its own,
// so tests never read or write the real user's drafts, logs, caches or settings.

#include <QString>

#if defined(__SANITIZE_THREAD__)
#define VANTREL_TEST_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_TEST_THREAD_SANITIZED 1
#endif
#endif

namespace vantrel::test {

// Whether this program runs under the thread sanitizer, many times slower than a normal build:
// tests that count how many pictures real-time playback or capture gets through in a span of wall
// time leave those counts out there (they would measure the sanitizer), and check the rest.
#if defined(VANTREL_TEST_THREAD_SANITIZED)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif

// Points HOME, XDG_*_HOME, XDG_RUNTIME_DIR and TMPDIR at a new folder (or at $VANTREL_TEST_HOME
// when set, which a test uses to hand its folder to a child process) and sets the organisation and
// application names the program uses. Returns the folder.
QString SetUpTestHome();
// Removes the folder made by SetUpTestHome (never one handed in through VANTREL_TEST_HOME).
void TearDownTestHome();
// Points the web service address settings at a closed local port (done by SetUpTestHome).
void PointWebServicesAtNothing();
// The folder of this test executable's run.
QString TestHome();
// A new empty folder under the test home.
QString MakeTempDir(const QString& prefix = QStringLiteral("tmp"));

// The path of the running test executable, for tests that start it again as a child process.
QString SelfExecutablePath();

} // namespace vantrel::test
