/*
 * Creates the device for a backend and tracks the registered contexts under a mutex, so threads
 * that each have their own context can add and remove them concurrently.
 */
#include "engine/render/abstraction/zeb_device.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/opengl/zeb_ogl_context.h"

CZebDevice* CZebDevice::Create(int32_t backendType)
{
    if (backendType != ZEB_BACKEND_OPENGL)
        return nullptr;
    return new CZebOglDevice();
}

CZebDevice::CZebDevice(int32_t backendType) : m_backendType(backendType) {}

CZebDevice::~CZebDevice()
{
    // The set holds plain pointers, so contexts still listed are only counted in the log and not
    // destroyed here.
    std::lock_guard<std::mutex> lock(m_contextsLock);
    if (!m_contexts.empty())
        NvErrorF("~CZebDevice(): Found %d undestroyed ZEBA contexts!", static_cast<int>(m_contexts.size()));
}

void CZebDevice::Register(CZebContext* context)
{
    std::lock_guard<std::mutex> lock(m_contextsLock);
    m_contexts.insert(context);
}

void CZebDevice::Unregister(CZebContext* context)
{
    std::lock_guard<std::mutex> lock(m_contextsLock);
    m_contexts.erase(context);
}

int32_t CZebDevice::ContextCount() const
{
    std::lock_guard<std::mutex> lock(m_contextsLock);
    return static_cast<int32_t>(m_contexts.size());
}
