/*
 * Splits one CPU render into slices. RenderEffect prepares the effect, packs the call's arguments
 * into a job on its own stack and hands it to the parallel runner, whose calls come back through
 * RunSliceJob and leave one result per slice; with a single processor the same hooks run directly
 * as slice 0 of 1. NvGetSliceRows and SNvAlignedBuffer stand outside that path and give effects a
 * row split and reusable scratch memory.
 */
#include "engine/effects/nv_base_host_video_effect.h"

#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_parallel_runner.h"
#include "engine/foundation/nv_thread.h"

#include <cstdlib>
#include <vector>

namespace {

const int g_processorCount = NvCpuCount();

// Shared by all slices of one Run call and gone when RenderEffect returns. The pointers are
// borrowed; RunSliceJob writes only its own element of results, so the slices need no lock.
struct SNvSliceJob
{
    CNvBaseHostVideoEffect* effect;
    INvVideoFrame** inputs;
    uint32_t count;
    INvVideoFrame* output;
    INvEffectSettings* settings;
    INvEffectContext* context;
    int32_t renderFlags;
    std::vector<NvResult> results;
};

} // namespace

int NvHostEffectProcessorCount()
{
    return g_processorCount;
}

void CNvBaseHostVideoEffect::RunSliceJob(void* data, int sliceIndex, int sliceCount)
{
    auto* job = static_cast<SNvSliceJob*>(data);
    job->results[size_t(sliceIndex)] =
        job->effect->RenderEffectInThread(job->inputs, job->count, job->output, job->settings, job->context,
                                          job->renderFlags, sliceIndex, sliceCount);
}

NvResult CNvBaseHostVideoEffect::RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                              INvEffectSettings* settings, INvEffectContext* context,
                                              int32_t renderFlags)
{
    if (NvHostEffectProcessorCount() > 1) {
        INvVideoEffectResourceManager* manager = ResourceManager();
        CNvParallelRunner* runner = manager ? manager->GetParallelRunner() : nullptr;
        if (!runner) {
            NvError() << "Failed to get parallel runner object for video effect " << EffectName();
            return NV_E_OUT_OF_MEMORY;
        }
        const int n = runner->WorkerCount();
        // The effect hears the slice count that also sizes results, so per-slice storage can be
        // set up before any thread starts.
        NvResult r = PrepareRender(inputs, count, output, settings, context, renderFlags, n);
        if (NV_FAILED(r)) {
            NvError() << "PrepareRender() failed for video effect " << EffectName();
            return r;
        }
        SNvSliceJob job{
            this,     inputs,  count,       output,
            settings, context, renderFlags, std::vector<NvResult>(size_t(n > 0 ? n : 1), NV_NOERROR)};
        const bool ran = runner->Run(&CNvBaseHostVideoEffect::RunSliceJob, &job);
        if (!ran) {
            NvError() << "Failed to get parallel runner object for video effect " << EffectName();
            return NV_E_OUT_OF_MEMORY;
        }
        // Every slice has returned; the first failure decides the render.
        for (NvResult sliceResult : job.results) {
            if (NV_FAILED(sliceResult)) {
                NvError() << "RenderEffectInThread() failed for video effect " << EffectName();
                FinishRender(inputs, count, output, settings, context, renderFlags);
                return sliceResult;
            }
        }
    } else {
        NvResult r = PrepareRender(inputs, count, output, settings, context, renderFlags, 1);
        if (NV_FAILED(r)) {
            NvError() << "PrepareRender() failed for video effect " << EffectName();
            return r;
        }
        r = RenderEffectInThread(inputs, count, output, settings, context, renderFlags, 0, 1);
        if (NV_FAILED(r)) {
            NvError() << "RenderEffectInThread() failed for video effect " << EffectName();
            return r;
        }
    }
    FinishRender(inputs, count, output, settings, context, renderFlags);
    return NV_NOERROR;
}

// A slice's end uses the same formula as the next slice's start, so slices meet without gap or
// overlap. 10 rows in 4 slices give [0,2), [2,4), [4,6), [6,10): 2.5, 5 and 7.5 round down to 2, 4
// and 6. With few rows the early slices can be empty.
void NvGetSliceRows(uint32_t rows, uint32_t index, uint32_t count, uint32_t* first, uint32_t* end)
{
    uint32_t f = 0, e = 0;
    if (rows != 0 && count != 0) {
        // 64-bit products: rows × (index + 1) passes 32 bits for tall frames in many slices.
        f = uint32_t(uint64_t(rows) * index / count) & ~1u;
        e = index + 1 >= count ? rows : uint32_t(uint64_t(rows) * (index + 1) / count) & ~1u;
    }
    if (first)
        *first = f;
    if (end)
        *end = e;
}

bool SNvAlignedBuffer::EnsureCapacity(uint64_t size)
{
    if (capacity >= size)
        return true;
    // The old block goes before the new one is requested, so growing loses the contents.
    Free();
    const uint64_t unit = alignmentUnit;
    // With a unit of 100, 130 bytes become a capacity of 200, while aligned_alloc is asked for 256
    // because its size has to be a multiple of 64.
    const uint64_t rounded = (size + unit - 1) / unit * unit;
    void* p = nullptr;
    if (rounded > 0 && rounded <= UINT32_MAX)
        p = std::aligned_alloc(64, size_t((rounded + 63) / 64 * 64));
    if (!p) {
        if (rounded >= 524288)
            NvError() << "Failed to allocate " << static_cast<unsigned long long>(size) << " bytes";
        return false;
    }
    memory = static_cast<uint8_t*>(p);
    capacity = uint32_t(rounded);
    return true;
}

void SNvAlignedBuffer::Free()
{
    std::free(memory);
    memory = nullptr;
    capacity = 0;
}
