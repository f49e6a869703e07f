#pragma once
// The render device: one per engine. It knows its backend and keeps the set of live contexts.

#include "engine/foundation/nv_ref_counted_obj_base.h"

#include <cstdint>
#include <mutex>
#include <unordered_set>

class CZebContext;

enum : int32_t
{
    ZEB_BACKEND_OPENGL = 0,
};

class CZebDevice : public CNvRefCountedObjBase
{
public:
    // 0 creates the OpenGL device; any other backend gives null.
    static CZebDevice* Create(int32_t backendType);

    explicit CZebDevice(int32_t backendType);

    int32_t BackendType() const { return m_backendType; }
    void Register(CZebContext* context);
    void Unregister(CZebContext* context);
    int32_t ContextCount() const;

protected:
    ~CZebDevice() override;

private:
    int32_t m_backendType;
    mutable std::mutex m_contextsLock;
    std::unordered_set<CZebContext*> m_contexts;
};
