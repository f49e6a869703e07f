#pragma once
// Small helpers shared by the benchmark programs.

#include <fcntl.h>
#include <unistd.h>

// Sends stderr to /dev/null while it lives, so that log lines written during a measured loop cost
// what the program does and not what the terminal does.
class QuietStderr
{
public:
    QuietStderr() : m_saved(::dup(STDERR_FILENO))
    {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStderr()
    {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int m_saved;
};
