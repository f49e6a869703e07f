/*
 * Points file descriptor 2 at an unlinked temporary file while the object lives, then reads that
 * file back by position.
 */
#include "tests/support/capture_stderr.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vantrel::test {

CapturedStderr::CapturedStderr()
{
    std::fflush(stderr);
    char name[] = "/tmp/vantrel-stderr-XXXXXX";
    m_fileFd = ::mkstemp(name);
    if (m_fileFd >= 0) {
        ::unlink(name);
        // Duplicated before dup2 replaces descriptor 2, because the destructor restores stderr
        // from this copy.
        m_savedFd = ::dup(STDERR_FILENO);
        ::dup2(m_fileFd, STDERR_FILENO);
    }
}

CapturedStderr::~CapturedStderr()
{
    std::fflush(stderr);
    if (m_savedFd >= 0) {
        ::dup2(m_savedFd, STDERR_FILENO);
        ::close(m_savedFd);
    }
    if (m_fileFd >= 0)
        ::close(m_fileFd);
}

QByteArray CapturedStderr::Take()
{
    QByteArray out = Peek();
    m_readOffset += out.size();
    return out;
}

QByteArray CapturedStderr::Peek() const
{
    std::fflush(stderr);
    QByteArray out;
    if (m_fileFd < 0)
        return out;
    char buffer[4096];
    for (;;) {
        // After dup2 both descriptors share one file offset, so pread is used: read or lseek would
        // move the place where stderr writes next.
        const ssize_t n = ::pread(m_fileFd, buffer, sizeof buffer, m_readOffset + out.size());
        if (n <= 0)
            break;
        out.append(buffer, int(n));
    }
    return out;
}

} // namespace vantrel::test
