#pragma once
// Captures what the process writes to stderr (the engine's debugger output) while it lives.

#include <QByteArray>

namespace vantrel::test {

class CapturedStderr
{
public:
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // Everything written since construction (or the last Take), and starts afresh.
    QByteArray Take();
    // What Take would answer now, left in place. Safe from another thread while this one does not Take.
    QByteArray Peek() const;

private:
    int m_savedFd = -1;
    int m_fileFd = -1;
    long m_readOffset = 0;
};

} // namespace vantrel::test
