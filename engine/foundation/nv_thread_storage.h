#pragma once
// Per-thread storage slots: one CNvThreadStorage per kind of per-thread value (a thread's render
// context, its current GL context, per-thread plug-in state). Each thread has its own value under
// the slot; values left when a thread ends are destroyed on that thread with the slot's destructor.
// A slot id is not given to a new storage object while any thread still holds a value under it.

#include <cstdint>
#include <vector>

using NvThreadStorageDestructor = void (*)(void*);

// Owns one slot id and its destructor entry in the process-wide table.
class CNvThreadStorageData
{
public:
    explicit CNvThreadStorageData(NvThreadStorageDestructor destructor);
    ~CNvThreadStorageData();
    CNvThreadStorageData(const CNvThreadStorageData&) = delete;
    CNvThreadStorageData& operator=(const CNvThreadStorageData&) = delete;

    int32_t id() const { return m_id; }

private:
    int32_t m_id;
};

class CNvThreadStorage
{
public:
    // destructor is called with every value this storage drops (may be null: values are then
    // only forgotten).
    explicit CNvThreadStorage(NvThreadStorageDestructor destructor);

    // The calling thread's slot, or null when it holds no value.
    void** get() const;
    // Stores a value for the calling thread, destroying the value it replaces; returns the slot.
    void** set(void* value);

    int32_t id() const { return m_data.id(); }

    // Destroys a finished thread's values, highest id first; runs on that thread.
    static void finish(std::vector<void*>& values);

private:
    CNvThreadStorageData m_data;
};
