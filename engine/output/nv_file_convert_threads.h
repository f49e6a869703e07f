#pragma once
// The threads of a file convert engine (its worker, its two readers and its writer) outlive the
// engine: an engine that ends leaves each of its threads, idle, for the next engine to take.
// Memory a thread has not touched yet (the heap its allocations come from, where the encoder
// opened on the writer thread keeps its pictures) costs a page fault per 4 KB at first write,
// which on a virtual machine is dearer than the work itself; the reverse command makes a new
// convertor for every conversion and would pay that on each one. One idle thread of each kind is
// kept; a thread returned while one of its kind is kept is ended.

#include "engine/foundation/nv_types.h"

#include <cstdint>

class CNvObject;
class CNvThread;

enum ENvConvertThreadKind : int32_t
{
    NV_CONVERT_THREAD_WORKER = 0,
    NV_CONVERT_THREAD_VIDEO_READER = 1,
    NV_CONVERT_THREAD_AUDIO_READER = 2,
    NV_CONVERT_THREAD_WRITER = 3,
    NV_CONVERT_THREAD_KIND_COUNT = 4,
};

// A running thread of that kind, into which `object` (living in the calling thread) is moved: the
// kept one, or a new one named `name` and started with `priority`.
CNvThread* NvTakeConvertThread(ENvConvertThreadKind kind, CNvObject* object, const CNvString& name,
                               int priority);
// Deletes `object` on `thread` and waits for that; then keeps the thread for the next engine, or
// ends it when one of its kind is kept already. Called on `thread` itself, the object is deleted
// as the thread ends and the thread is not kept.
void NvReturnConvertThread(ENvConvertThreadKind kind, CNvThread* thread, CNvObject* object);
// How many idle threads are kept now, and ending them (what runs on them has gone before).
int32_t NvKeptConvertThreadCount();
void NvEndKeptConvertThreads();
