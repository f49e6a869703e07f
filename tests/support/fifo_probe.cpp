#include "tests/support/fifo_probe.h"

#include "tests/support/test_environment.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::test {

CFifoProbe::CFifoProbe(const QString& name)
    : m_path(MakeTempDir(QStringLiteral("fifo")) + QLatin1Char('/') + name)
{
    const QByteArray native = QFile::encodeName(m_path);
    if (::mkfifo(native.constData(), 0600) != 0)
        return;
    // The writer's open returns once a reader opens the FIFO; the reader then sees the file end
    // when the writer closes. The flag is set before the close, so a reader that returned has set it.
    m_writer = std::thread([this, native] {
        const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (!m_released.load())
                m_opened.store(true);
            ::close(fd);
        }
    });
}

bool CFifoProbe::WasOpened()
{
    const bool opened = m_opened.load();
    if (m_writer.joinable()) {
        // Lets a writer still waiting go: an open for reading of our own.
        m_released.store(true);
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_writer.join();
        if (fd >= 0)
            ::close(fd);
    }
    return opened;
}

CFifoProbe::~CFifoProbe()
{
    WasOpened();
}

} // namespace vantrel::test
