#include "engine/effects/nv_video_effect_resource_manager.h"

#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_parallel_runner.h"
#include "engine/foundation/nv_system_info.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_thread_pool.h"
#include "engine/media/caf/nv_caf_cache_manager.h"
#include "engine/render/abstraction/nv_common_pipelines.h"

#include <algorithm>
#include <atomic>

namespace {

NvResult CreateEngineManager(INvVideoFrameAllocator* hostAllocator, INvVideoFrameAllocator* gpuAllocator,
                             bool threadChecked, INvVideoEffectResourceManager** manager)
{
    if (!manager)
        return NV_E_NULL_POINTER;
    *manager = new CNvVideoEffectResourceManager(hostAllocator, gpuAllocator, threadChecked);
    return NV_NOERROR;
}

std::atomic<NvVideoEffectResourceManagerFactory> g_factory{&CreateEngineManager};

struct SToolRow
{
    const char* name;
    const char* failure;
};

// By CNvVideoEffectResourceManager::ETool.
const SToolRow kTools[CNvVideoEffectResourceManager::TOOL_COUNT] = {
    {"host_gpu_copier", "Failed to create host/gpu copier effect!"},
    {"host_copier", "Failed to create host copier effect!"},
    {"gpu_resizer", "Failed to create GPU resizer effect!"},
    {"gpu_transform2d", "Failed to create GPU transform 2D effect!"},
    {"set alpha", "Failed to create Set Alpha effect!"},
    {"fast blur", "Failed to create fast blur effect!"},
    {"gaussian blur", "Failed to create gaussian blur effect!"},
    {"gpu_compositor", "Failed to create GPU compositor effect!"},
};

constexpr uint32_t kRunnerStackSize = 0x20000;
constexpr int kInheritPriority = 7;
constexpr uint32_t kCafCacheFrames = 2048;

} // namespace

void NvSetVideoEffectResourceManagerFactory(NvVideoEffectResourceManagerFactory factory)
{
    g_factory.store(factory ? factory : &CreateEngineManager, std::memory_order_release);
}

NvResult NvCreateVideoEffectResourceManager(INvVideoFrameAllocator* hostAllocator,
                                            INvVideoFrameAllocator* gpuAllocator, bool threadChecked,
                                            INvVideoEffectResourceManager** manager)
{
    if (!manager)
        return NV_E_NULL_POINTER;
    *manager = nullptr;
    return g_factory.load(std::memory_order_acquire)(hostAllocator, gpuAllocator, threadChecked, manager);
}

CNvVideoEffectResourceManager::CNvVideoEffectResourceManager(INvVideoFrameAllocator* hostAllocator,
                                                             INvVideoFrameAllocator* gpuAllocator,
                                                             bool threadChecked)
    : m_threadChecked(threadChecked), m_ownerThreadId(NvCurrentThreadId()), m_hostAllocator(hostAllocator),
      m_gpuAllocator(gpuAllocator), m_commonPipelines(std::make_unique<CNvCommonPipelines>())
{
}

CNvVideoEffectResourceManager::~CNvVideoEffectResourceManager()
{
    // The cache's decode tasks run on the pool and use the cache: they must all have ended before
    // the cache goes, and the cache must be gone before the pool's workers are joined.
    if (m_cafCacheManager) {
        m_cafCacheManager->Clear(); // waits for every pending decode
        m_cafCacheManager.reset();
    }
    m_cafDecodePool.reset();
    for (int32_t i = TOOL_COUNT - 1; i >= 0; --i)
        m_tools[i].Reset();
    if (m_parallelRunner) {
        m_parallelRunner->Shutdown();
        m_parallelRunner.reset();
    }
    m_commonPipelines.reset();
    m_gpuAllocator.Reset();
    m_hostAllocator.Reset();
}

NvResult CNvVideoEffectResourceManager::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvVideoEffectResourceManager)
        return GetInterface(static_cast<INvVideoEffectResourceManager*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CNvVideoEffectResourceManager::IsOwnerThread() const
{
    if (!m_threadChecked || uint64_t(NvCurrentThreadId()) == m_ownerThreadId)
        return true;
    NvError() << "Calling method of video effect resource manager from a wrong thread!";
    return false;
}

NvResult CNvVideoEffectResourceManager::GetHostVideoFrameAllocator(INvVideoFrameAllocator** allocator)
{
    if (!allocator)
        return NV_E_NULL_POINTER;
    CNvComPtr<INvVideoFrameAllocator> copy = m_hostAllocator;
    *allocator = copy.Detach();
    return NV_NOERROR;
}

NvResult CNvVideoEffectResourceManager::GetGpuVideoFrameAllocator(INvVideoFrameAllocator** allocator)
{
    if (!IsOwnerThread())
        return NV_E_WRONG_THREAD;
    if (!allocator)
        return NV_E_NULL_POINTER;
    CNvComPtr<INvVideoFrameAllocator> copy = m_gpuAllocator;
    *allocator = copy.Detach();
    return NV_NOERROR;
}

NvResult CNvVideoEffectResourceManager::GetTool(ETool tool, INvVideoEffect** effect)
{
    if (!IsOwnerThread())
        return NV_E_WRONG_THREAD;
    if (!effect)
        return NV_E_NULL_POINTER;
    CNvComPtr<INvVideoEffect>& held = m_tools[tool];
    if (!held) {
        const NvResult r =
            NvCreateVideoEffect(kTools[tool].name, this, m_threadChecked, held.ReleaseAndGetAddressOf());
        if (NV_FAILED(r) || !held) {
            NvWarning() << kTools[tool].failure;
            held.Reset();
            return NV_FAILED(r) ? r : NV_E_FAIL;
        }
    }
    CNvComPtr<INvVideoEffect> copy = held;
    *effect = copy.Detach();
    return NV_NOERROR;
}

NvResult CNvVideoEffectResourceManager::GetHostGpuCopier(INvVideoEffect** effect)
{
    return GetTool(TOOL_HOST_GPU_COPIER, effect);
}

NvResult CNvVideoEffectResourceManager::GetHostCopier(INvVideoEffect** effect)
{
    return GetTool(TOOL_HOST_COPIER, effect);
}

NvResult CNvVideoEffectResourceManager::GetGpuResizer(INvVideoEffect** effect)
{
    return GetTool(TOOL_GPU_RESIZER, effect);
}

NvResult CNvVideoEffectResourceManager::GetGpuTransform2D(INvVideoEffect** effect)
{
    return GetTool(TOOL_GPU_TRANSFORM_2D, effect);
}

NvResult CNvVideoEffectResourceManager::GetSetAlphaEffect(INvVideoEffect** effect)
{
    return GetTool(TOOL_SET_ALPHA, effect);
}

NvResult CNvVideoEffectResourceManager::GetFastBlur(INvVideoEffect** effect)
{
    return GetTool(TOOL_FAST_BLUR, effect);
}

NvResult CNvVideoEffectResourceManager::GetGaussianBlur(INvVideoEffect** effect)
{
    return GetTool(TOOL_GAUSSIAN_BLUR, effect);
}

NvResult CNvVideoEffectResourceManager::GetGpuCompositor(INvVideoEffect** effect)
{
    return GetTool(TOOL_GPU_COMPOSITOR, effect);
}

CNvParallelRunner* CNvVideoEffectResourceManager::GetParallelRunner()
{
    if (!IsOwnerThread())
        return nullptr;
    if (m_parallelRunner)
        return m_parallelRunner.get();
    auto runner = std::make_unique<CNvParallelRunner>();
    if (!runner->Startup(NvCpuCount(), kRunnerStackSize, kInheritPriority)) {
        NvError() << "Failed to startup parallel runner!";
        runner->Shutdown();
        return nullptr;
    }
    NvDebug() << "Parallel runner with " << runner->WorkerCount() << " threads has been created.";
    m_parallelRunner = std::move(runner);
    return m_parallelRunner.get();
}

SNvSystemInfo* CNvVideoEffectResourceManager::GetSystemInfo()
{
    return NvGetSystemInfo();
}

CNvCafAsyncCacheManager* CNvVideoEffectResourceManager::GetCafCacheManager(bool create)
{
    if (!IsOwnerThread())
        return nullptr;
    if (m_cafCacheManager || !create)
        return m_cafCacheManager.get();
    if (!m_cafDecodePool)
        m_cafDecodePool =
            std::make_unique<CNvThreadPool>(CNvString("CafDecodePool"), std::min(NvCpuCount(), 2));
    m_cafCacheManager = std::make_unique<CNvCafAsyncCacheManager>(m_cafDecodePool.get(), kCafCacheFrames);
    return m_cafCacheManager.get();
}

CNvCommonPipelines* CNvVideoEffectResourceManager::GetCommonPipelines()
{
    return m_commonPipelines.get();
}

void CNvVideoEffectResourceManager::ReleaseCaches()
{
    if (!IsOwnerThread())
        return;
    for (const CNvComPtr<INvVideoEffect>& tool : m_tools)
        if (tool)
            tool->TrimCachedResources();
    if (m_cafCacheManager)
        m_cafCacheManager->Clear();
}

void CNvVideoEffectResourceManager::Shutdown()
{
    if (!IsOwnerThread())
        return;
    m_hostAllocator.Reset();
    m_gpuAllocator.Reset();
    for (CNvComPtr<INvVideoEffect>& tool : m_tools) {
        if (!tool)
            continue;
        tool->CleanupRenderer();
        tool.Reset();
    }
    if (m_parallelRunner) {
        m_parallelRunner->Stop();
        m_parallelRunner->Shutdown();
        m_parallelRunner.reset();
    }
    m_commonPipelines.reset();
}
