#pragma once
// CNvComPtr<T>: an owning holder of one reference to a counted object, for COM-style interfaces
// and for CNvRefCountedObjBase classes alike (anything with AddRef and Release).

#include <utility>

template <typename T> class CNvComPtr
{
public:
    CNvComPtr() = default;
    CNvComPtr(std::nullptr_t) {}
    // Takes an additional reference: the caller keeps its own.
    explicit CNvComPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CNvComPtr(const CNvComPtr& other) : CNvComPtr(other.m_p) {}
    CNvComPtr(CNvComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~CNvComPtr() { Reset(); }

    CNvComPtr& operator=(const CNvComPtr& other)
    {
        CNvComPtr(other).Swap(*this);
        return *this;
    }
    CNvComPtr& operator=(CNvComPtr&& other) noexcept
    {
        CNvComPtr(std::move(other)).Swap(*this);
        return *this;
    }

    // Adopts a reference that was handed over (the result of a create or query call).
    static CNvComPtr Adopt(T* p)
    {
        CNvComPtr r;
        r.m_p = p;
        return r;
    }
    void Attach(T* p)
    {
        Reset();
        m_p = p;
    }
    // Hands the reference over to the caller.
    T* Detach() { return std::exchange(m_p, nullptr); }

    void Reset()
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    void Swap(CNvComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    // For out-pointer parameters: releases what is held and returns the slot to fill.
    T** ReleaseAndGetAddressOf()
    {
        Reset();
        return &m_p;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const CNvComPtr& o) const { return m_p == o.m_p; }
    bool operator!=(const CNvComPtr& o) const { return m_p != o.m_p; }

private:
    T* m_p = nullptr;
};
