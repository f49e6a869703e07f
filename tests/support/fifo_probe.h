#pragma once
// A FIFO that tells whether anything opened it for reading. Code given its path must refuse it
// without opening it: an open for reading blocks until a writer comes, which on a rendering
// thread is forever. The probe's own writer stands by, so code that does open the FIFO is let
// through (and reads an empty file) instead of hanging the test, and the probe reports it.

#include <QString>

#include <atomic>
#include <thread>

namespace vantrel::test {

class CFifoProbe
{
public:
    // Makes the FIFO `name` in a new temporary folder.
    explicit CFifoProbe(const QString& name = QStringLiteral("description.xml"));
    ~CFifoProbe();
    CFifoProbe(const CFifoProbe&) = delete;
    CFifoProbe& operator=(const CFifoProbe&) = delete;

    const QString& Path() const { return m_path; }
    // Whether the code under test opened the FIFO for reading. Call once, after that code returned.
    bool WasOpened();

private:
    QString m_path;
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_released{false};
    std::thread m_writer;
};

} // namespace vantrel::test
