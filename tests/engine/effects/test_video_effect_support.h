/*
 * The two classes here let a test drive code that takes frames and a resource manager without real
 * media behind them. The frame holds no pixels: its setters write straight into fields inherited
 * from the base frame, and it hands out empty planes and no texture. The manager answers requests
 * for allocators and effects from public smart pointers that the test fills beforehand, through
 * one helper that adds a reference for the caller. Shutdown empties those pointers along with the
 * runner and the pipelines, so later requests for them fail or yield null.
 */
#pragma once
// Stand-ins for the render-entry tests: a frame whose format, location and geometry are set
// freely, and a resource manager that only lends a fork-join runner (or none).

#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_parallel_runner.h"
#include "engine/media/frames/nv_base_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"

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
    // Success comes with zeroed planes, so code under test that looks only at the result gets no
    // usable pixel pointers. The out pointer is written without a check and must not be null.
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
        // The cast picks the interface base among the two bases of this class; other identifiers
        // are left to the base class.
        if (iid == IID_INvVideoEffectResourceManager)
            return GetInterface(static_cast<INvVideoEffectResourceManager*>(this), out);
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    NvResult GetHostVideoFrameAllocator(INvVideoFrameAllocator** a) override
    {
        return Lend(hostAllocator, a);
    }
    NvResult GetGpuVideoFrameAllocator(INvVideoFrameAllocator** a) override { return Lend(gpuAllocator, a); }
    NvResult GetHostGpuCopier(INvVideoEffect** e) override { return Lend(hostGpuCopier, e); }
    NvResult GetHostCopier(INvVideoEffect** e) override { return Lend(hostCopier, e); }
    NvResult GetGpuResizer(INvVideoEffect** e) override { return Lend(resizer, e); }
    NvResult GetGpuTransform2D(INvVideoEffect** e) override { return Lend(transform2d, e); }
    NvResult GetSetAlphaEffect(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetFastBlur(INvVideoEffect** e) override { return Lend(fastBlur, e); }
    NvResult GetGaussianBlur(INvVideoEffect**) override { return NV_E_NOT_IMPLEMENTED; }
    NvResult GetGpuCompositor(INvVideoEffect** e) override { return Lend(compositor, e); }
    // Unlike the tools handed out by Lend, this is a borrowed pointer: the manager keeps
    // ownership, and the pointer dangles once Shutdown has run or the manager is gone.
    CNvParallelRunner* GetParallelRunner() override { return m_runner.get(); }
    SNvSystemInfo* GetSystemInfo() override { return nullptr; }
    CNvCafAsyncCacheManager* GetCafCacheManager(bool) override { return nullptr; }
    CNvCommonPipelines* GetCommonPipelines() override { return m_pipelines.get(); }
    void ReleaseCaches() override {}
    void Shutdown() override
    {
        m_runner.reset();
        m_pipelines.reset();
        hostGpuCopier.Reset();
        hostCopier.Reset();
        resizer.Reset();
        transform2d.Reset();
        fastBlur.Reset();
        compositor.Reset();
        gpuAllocator.Reset();
        hostAllocator.Reset();
    }

    // What the manager lends; a missing tool answers 0x86666009.
    CNvComPtr<INvVideoFrameAllocator> hostAllocator, gpuAllocator;
    CNvComPtr<INvVideoEffect> hostGpuCopier, hostCopier, resizer, transform2d, fastBlur, compositor;

protected:
    ~CFakeResourceManager() override = default;

private:
    template <typename T> static NvResult Lend(const CNvComPtr<T>& held, T** out)
    {
        if (!out)
            return NV_E_NULL_POINTER;
        // This path leaves the caller's pointer as it was, so callers must go by the result code.
        if (!held)
            return NV_E_NOT_IMPLEMENTED;
        // The copy takes its own reference and Detach gives that one away unreleased, so the
        // caller must release it while the manager's own stays untouched.
        CNvComPtr<T> copy = held;
        *out = copy.Detach();
        return NV_NOERROR;
    }

    std::unique_ptr<CNvParallelRunner> m_runner;
    std::unique_ptr<CNvCommonPipelines> m_pipelines = std::make_unique<CNvCommonPipelines>();
};

} // namespace vantrel::test
