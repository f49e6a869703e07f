#pragma once
// INvVideoEffectResourceManager: what every effect of one rendering thread shares: the thread's
// frame allocators, the built-in effects other code uses as tools, the fork-join runner of host
// effects and the cache of common GPU passes. The manager belongs to the thread that made it;
// getters marked "lend" add no reference.
//
// CNvVideoEffectResourceManager is the engine's manager; NvCreateVideoEffectResourceManager makes
// it unless another factory was installed (tests install stand-ins).

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_result.h"

#include <cstdint>
#include <memory>

class CNvCafAsyncCacheManager;
class CNvCommonPipelines;
class CNvParallelRunner;
class CNvThreadPool;
struct SNvSystemInfo;
class INvVideoEffect;
class INvVideoFrameAllocator;

// {b24e151a-eab7-4dc5-a71a-9c772ca07518}
constexpr SNvGuid IID_INvVideoEffectResourceManager = {
    0xb24e151a, 0xeab7, 0x4dc5, {0xa7, 0x1a, 0x9c, 0x77, 0x2c, 0xa0, 0x75, 0x18}};

class INvVideoEffectResourceManager : public INvUnknown
{
public:
    virtual NvResult GetHostVideoFrameAllocator(INvVideoFrameAllocator** allocator) = 0;
    virtual NvResult GetGpuVideoFrameAllocator(INvVideoFrameAllocator** allocator) = 0;
    virtual NvResult GetHostGpuCopier(INvVideoEffect** effect) = 0;
    virtual NvResult GetHostCopier(INvVideoEffect** effect) = 0;
    virtual NvResult GetGpuResizer(INvVideoEffect** effect) = 0;
    virtual NvResult GetGpuTransform2D(INvVideoEffect** effect) = 0;
    virtual NvResult GetSetAlphaEffect(INvVideoEffect** effect) = 0;
    virtual NvResult GetFastBlur(INvVideoEffect** effect) = 0;
    virtual NvResult GetGaussianBlur(INvVideoEffect** effect) = 0;
    virtual NvResult GetGpuCompositor(INvVideoEffect** effect) = 0;
    // Lend; null when none can be started or on a wrong thread.
    virtual CNvParallelRunner* GetParallelRunner() = 0;
    // The process-wide record; any thread.
    virtual SNvSystemInfo* GetSystemInfo() = 0;
    // Lend; the frame-sequence decode cache of the thread, made when create is true; null when it
    // does not exist or on a wrong thread. Valid while the manager lives.
    virtual CNvCafAsyncCacheManager* GetCafCacheManager(bool create) = 0;
    // Lend; valid until Shutdown.
    virtual CNvCommonPipelines* GetCommonPipelines() = 0;
    virtual void ReleaseCaches() = 0;
    virtual void Shutdown() = 0;

protected:
    ~INvVideoEffectResourceManager() override = default;
};

// Makes a manager for the calling thread. gpuAllocator may be null (a thread without GL).
using NvVideoEffectResourceManagerFactory = NvResult (*)(INvVideoFrameAllocator* hostAllocator,
                                                         INvVideoFrameAllocator* gpuAllocator,
                                                         bool threadChecked,
                                                         INvVideoEffectResourceManager** manager);
// Null puts the engine's own manager back.
void NvSetVideoEffectResourceManagerFactory(NvVideoEffectResourceManagerFactory factory);
// 0x86666002 for a null out pointer; otherwise what the installed factory answers.
NvResult NvCreateVideoEffectResourceManager(INvVideoFrameAllocator* hostAllocator,
                                            INvVideoFrameAllocator* gpuAllocator, bool threadChecked,
                                            INvVideoEffectResourceManager** manager);

// The engine's manager. Tools, the runner and the frame-sequence cache are made on first demand and
// kept for the life of the thread; with the thread check on, every operation that makes, hands out
// or destroys thread-bound objects refuses other threads (0x8666600D, null or nothing, logged).
// The owner calls Shutdown on its thread, with its render context current, before it lets go.
class CNvVideoEffectResourceManager : public CNvLightUnknown, public INvVideoEffectResourceManager
{
public:
    NV_DECLARE_IUNKNOWN

    CNvVideoEffectResourceManager(INvVideoFrameAllocator* hostAllocator, INvVideoFrameAllocator* gpuAllocator,
                                  bool threadChecked);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult GetHostVideoFrameAllocator(INvVideoFrameAllocator** allocator) override;
    NvResult GetGpuVideoFrameAllocator(INvVideoFrameAllocator** allocator) override;
    NvResult GetHostGpuCopier(INvVideoEffect** effect) override;
    NvResult GetHostCopier(INvVideoEffect** effect) override;
    NvResult GetGpuResizer(INvVideoEffect** effect) override;
    NvResult GetGpuTransform2D(INvVideoEffect** effect) override;
    NvResult GetSetAlphaEffect(INvVideoEffect** effect) override;
    NvResult GetFastBlur(INvVideoEffect** effect) override;
    NvResult GetGaussianBlur(INvVideoEffect** effect) override;
    NvResult GetGpuCompositor(INvVideoEffect** effect) override;
    CNvParallelRunner* GetParallelRunner() override;
    SNvSystemInfo* GetSystemInfo() override;
    CNvCafAsyncCacheManager* GetCafCacheManager(bool create) override;
    CNvCommonPipelines* GetCommonPipelines() override;
    void ReleaseCaches() override;
    void Shutdown() override;

    // The tool effects, always handled in this order.
    enum ETool : int32_t
    {
        TOOL_HOST_GPU_COPIER,
        TOOL_HOST_COPIER,
        TOOL_GPU_RESIZER,
        TOOL_GPU_TRANSFORM_2D,
        TOOL_SET_ALPHA,
        TOOL_FAST_BLUR,
        TOOL_GAUSSIAN_BLUR,
        TOOL_GPU_COMPOSITOR,
        TOOL_COUNT,
    };

protected:
    ~CNvVideoEffectResourceManager() override;

private:
    // False (with the logged error) when the check is on and the caller is not the owner.
    bool IsOwnerThread() const;
    NvResult GetTool(ETool tool, INvVideoEffect** effect);

    const bool m_threadChecked;
    const uint64_t m_ownerThreadId;
    CNvComPtr<INvVideoFrameAllocator> m_hostAllocator;
    CNvComPtr<INvVideoFrameAllocator> m_gpuAllocator;
    std::unique_ptr<CNvCommonPipelines> m_commonPipelines;
    CNvComPtr<INvVideoEffect> m_tools[TOOL_COUNT];
    std::unique_ptr<CNvParallelRunner> m_parallelRunner;
    std::unique_ptr<CNvThreadPool> m_cafDecodePool; // declared before the cache it serves
    std::unique_ptr<CNvCafAsyncCacheManager> m_cafCacheManager;
};
