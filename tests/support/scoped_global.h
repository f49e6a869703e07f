#pragma once
// A process-wide value (a registered service, a factory, a switch) set for the life of a test's
// scope: the value found is put back at the end, so the next test, in whatever order it runs,
// starts from what the program set up, not from what the last test left.

#include <QByteArray>

#include <functional>
#include <utility>

namespace vantrel::test {

template <typename T>
class CScopedGlobal
{
public:
    CScopedGlobal(const std::function<T()>& get, std::function<void(T)> set, T value)
        : m_set(std::move(set)), m_found(get())
    {
        m_set(std::move(value));
    }
    ~CScopedGlobal() { m_set(m_found); }
    CScopedGlobal(const CScopedGlobal&) = delete;
    CScopedGlobal& operator=(const CScopedGlobal&) = delete;

    // Sets another value; the one found first is still what comes back.
    void Set(T value) { m_set(std::move(value)); }
    const T& Found() const { return m_found; }

private:
    std::function<void(T)> m_set;
    T m_found;
};

// An environment variable set (or, with a null value, removed) for the life of the scope; what was
// there before comes back at the end.
class CScopedEnvironmentVariable
{
public:
    CScopedEnvironmentVariable(const char* name, const char* value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_found(qgetenv(name))
    {
        Set(value);
    }
    ~CScopedEnvironmentVariable()
    {
        if (m_had)
            qputenv(m_name.constData(), m_found);
        else
            qunsetenv(m_name.constData());
    }
    CScopedEnvironmentVariable(const CScopedEnvironmentVariable&) = delete;
    CScopedEnvironmentVariable& operator=(const CScopedEnvironmentVariable&) = delete;

    void Set(const char* value)
    {
        if (value)
            qputenv(m_name.constData(), QByteArray(value));
        else
            qunsetenv(m_name.constData());
    }

private:
    QByteArray m_name;
    bool m_had;
    QByteArray m_found;
};

} // namespace vantrel::test
