#pragma once
// INvVideoEffectResourceManager: what every effect of one rendering thread shares: the thread's
// frame allocators, the built-in effects other code uses as tools, the fork-join runner of host
// effects and the cache of common GPU passes. The manager belongs to the thread that made it;
// getters marked "lend" add no reference.
//
// The manager itself is made by the effect registry's side of the engine. The per-thread render
// context reaches it through the factory installed with NvSetVideoEffectResourceManagerFactory, so
// that this layer never depends on the registry.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_result.h"

class CNvCommonPipelines;
class CNvParallelRunner;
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
void NvSetVideoEffectResourceManagerFactory(NvVideoEffectResourceManagerFactory factory);
// 0x86666009 when no factory is installed; 0x86666002 for a null out pointer.
NvResult NvCreateVideoEffectResourceManager(INvVideoFrameAllocator* hostAllocator,
                                            INvVideoFrameAllocator* gpuAllocator, bool threadChecked,
                                            INvVideoEffectResourceManager** manager);
