#pragma once
// SNvStreamingOperation belongs to the video pipeline; the streaming engine only hands it on, or,
// while it is stopped, drops it. The pipeline registers here how an operation is deleted, so the
// engine can drop one without knowing its definition.

#include <atomic>

struct SNvStreamingOperation;

using NvStreamingOperationDeleter = void (*)(SNvStreamingOperation* operation);

inline std::atomic<NvStreamingOperationDeleter>& NvStreamingOperationDeleterSlot()
{
    static std::atomic<NvStreamingOperationDeleter> slot{nullptr};
    return slot;
}

// Registers the deleter (null unregisters); it stays until replaced.
inline void NvSetStreamingOperationDeleter(NvStreamingOperationDeleter deleter)
{
    NvStreamingOperationDeleterSlot().store(deleter, std::memory_order_release);
}

// Deletes an operation through the registered deleter; false (the operation is kept) without one.
inline bool NvDeleteStreamingOperation(SNvStreamingOperation* operation)
{
    if (!operation)
        return true;
    NvStreamingOperationDeleter deleter = NvStreamingOperationDeleterSlot().load(std::memory_order_acquire);
    if (!deleter)
        return false;
    deleter(operation);
    return true;
}
