#pragma once
// Stand-ins for the render-entry tests: a frame whose format, location and geometry are set
// freely, and a resource manager that only lends a fork-join runner (or none).

#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_parallel_runner.h"
#include "engine/media/frames/nv_base_video_frame.h"

#include <memory>

namespace vantrel::test {

class CFakeFrame : public CNvBaseVideoFrame
{
public:
    CFakeFrame(int32_t format, int32_t location, int32_t width = 16, int32_t height = 8)
    {
        m_pixelFormat = format;
        m_memoryLocation = location;
        m_imagePosition = {width, height, 0, 0};
    }
    void SetFormat(int32_t f) { m_pixelFormat = f; }
    void SetLocation(int32_t l) { m_memoryLocation = l; }
    void SetPar(SNvRational r) { m_pixelAspectRatio = r; }
    void SetProxy(SNvRational r) { m_proxyScale = r; }
    void SetCentre(int32_t x, int32_t y)
    {
        m_imagePosition.reserved1 = x;
        m_imagePosition.reserved2 = y;
    }
    NvResult GetPlanes(SNvVideoFramePlanes* out) override
    {
        *out = {};
        return NV_NOERROR;
    }
    CZebTexture* GetTexture() override { return nullptr; }
};

class CFakeResourceManager : public CNvLightUnknown, public INvVideoEffectResourceManager
{
public:
    NV_DECLARE_IUNKNOWN
    // workers 0: no runner is lent.
    explicit CFakeResourceManager(int workers)
    {
        if (workers > 0) {
            m_runner = std::make_unique<CNvParallelRunner>();
            m_runner->Startup(workers, 0, 7);
        }
    }
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        if (iid == IID_INvVideoEffectResourceManager)
            return GetInterface(static_cast<INvVideoEffectResourceManager*>(this), out);
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    NvResult GetHostVideoFrameAllocator(INvVideoFrameAllocator**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetGpuVideoFrameAllocator(INvVideoFrameAllocator**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetHostGpuCopier(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetHostCopier(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetGpuResizer(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetGpuTransform2D(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetSetAlphaEffect(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetFastBlur(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetGaussianBlur(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetGpuCompositor(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    CNvParallelRunner* GetParallelRunner() override { return m_runner.get(); }
    CNvCommonPipelines* GetCommonPipelines() override { return nullptr; }
    void ReleaseCaches() override {}
    void Shutdown() override { m_runner.reset(); }

protected:
    ~CFakeResourceManager() override = default;

private:
    std::unique_ptr<CNvParallelRunner> m_runner;
};

} // namespace vantrel::test
