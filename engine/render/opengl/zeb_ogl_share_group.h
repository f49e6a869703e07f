#pragma once
// One record per GL share group the render contexts live in. GL names of textures, buffers,
// samplers, render buffers, fences, programs and shaders belong to the share group, not to one
// context: when a render context is gone, whatever of it is still released lands here, and the next
// render context of the group made current on its thread deletes it. The record lives as long as the
// toolkit's share group does (or longer while cores refer to it); when the toolkit's group dies, so
// do its GL objects, and the queue is dropped unused.

#include "engine/foundation/nv_ref_counted_obj_base.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class QOpenGLContext;
class QOpenGLContextGroup;

// Kinds of GL names waiting for deletion.
enum class EZebOglDeferredKind
{
    Buffer,
    Texture,
    Sampler,
    RenderBuffer,
    Sync,
    Program,
    Shader,
};

using SZebOglDeferredName = std::pair<EZebOglDeferredKind, uintptr_t>;

class CZebOglShareGroup : public CNvRefCountedObjBase
{
public:
    // The record of the share group of a toolkit context (the context must be alive), with one
    // reference for the caller; null for a null context.
    static CZebOglShareGroup* Acquire(QOpenGLContext* context);

    // True when a GL context of this share group is current on the calling thread.
    bool IsCurrentOnThisThread() const;
    // False once the toolkit's share group (and every GL object in it) is gone.
    bool IsAlive() const;

    // Queues a name of a context that is gone; dropped when the share group is gone too.
    void Defer(EZebOglDeferredKind kind, uintptr_t name);
    void DeferAll(std::vector<SZebOglDeferredName>&& names);
    // Appends the queued names to the list and empties the queue.
    void TakeQueued(std::vector<SZebOglDeferredName>& names);
    size_t QueuedCount() const;

private:
    explicit CZebOglShareGroup(QOpenGLContextGroup* native) : m_native(native) {}
    ~CZebOglShareGroup() override = default;
    // The toolkit's group is being destroyed.
    void Forget();

    mutable std::mutex m_lock;
    QOpenGLContextGroup* m_native; // compared, never dereferenced; null once gone
    std::vector<SZebOglDeferredName> m_queue;
};
