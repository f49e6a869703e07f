#pragma once
// The OpenGL part of a render context's core: the context's GL entry-point table (a copy that lives
// as long as anything refers to the core, so a fence waited on another thread never reads a freed
// table), the queue of GL names released where they could not be deleted, and the program records.
// Released objects decide here how their GL names go: now, through the owner's current GL context;
// later, through the owner; or, once the context is gone, through the next render context of the
// share group made current.

#include "engine/render/abstraction/zeb_context_core.h"
#include "engine/render/opengl/nv_opengl_functions.h"
#include "engine/render/opengl/zeb_ogl_share_group.h"

#include <vector>

class CZebOglContext;
class QOpenGLContext;
struct SZebOglProgramRegistry;

// Where a GL object released by the calling thread goes.
struct SZebOglReleaseSite
{
    // The owning context when the calling thread owns it (null on other threads and once the
    // context is gone).
    CZebOglContext* owner = nullptr;
    // The owner's GL context is current here: the names can be deleted now.
    bool deleteNow = false;
    // Released on a thread that does not own the live context (worth a message).
    bool wrongThread = false;
};

class CZebOglContextCore : public CZebContextCore
{
public:
    CZebOglContextCore();

    // The context's entry points; the context fills the table once, at initialisation.
    CNvOpenGLFunctions* GL() { return &m_gl; }
    const CNvOpenGLFunctions* GL() const { return &m_gl; }
    // Joins the share group of the toolkit context (at initialisation).
    void JoinShareGroup(QOpenGLContext* context);
    CZebOglShareGroup* ShareGroup() const { return m_shareGroup; }
    bool SharesObjectsWith(const CZebContextCore* other) const override;

    SZebOglReleaseSite ReleaseSite() const;
    // Queues a GL name for the owner; once the context is gone, for the share group.
    void DeferDeletion(EZebOglDeferredKind kind, uintptr_t name);
    // Appends the owner's queue to the list and empties it.
    void TakeDeferred(std::vector<SZebOglDeferredName>& names);
    size_t DeferredCount() const;

    // Program records and shader caches; the program map is guarded by the registry's own lock
    // (pipelines may be released on any thread), the rest belongs to the owner thread.
    SZebOglProgramRegistry* ProgramRegistry() const { return m_programs; }

    // Also hands the owner's queue to the share group.
    void Detach() override;

protected:
    ~CZebOglContextCore() override;

private:
    CNvOpenGLFunctions m_gl;
    CZebOglShareGroup* m_shareGroup = nullptr; // counted; set once, before any resource exists
    std::vector<SZebOglDeferredName> m_deferred; // under m_lock
    SZebOglProgramRegistry* m_programs;
};
