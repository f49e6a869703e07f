#pragma once
// CNvBaseHostVideoEffect: the base of video effects computed on the CPU over host frames. One
// render is split into slices run at once on the thread's fork-join runner; the effect gets one
// preparation call with the slice count, one call per slice and one completion call.
// SNvAlignedBuffer is the small 64-byte aligned scratch buffer host-side effects keep between frames.

#include "engine/effects/nv_base_video_effect.h"

#include <cstdint>

class CNvBaseHostVideoEffect : public CNvBaseVideoEffect
{
protected:
    CNvBaseHostVideoEffect() = default;
    ~CNvBaseHostVideoEffect() override = default;

    // Called once per render before any slice; a failure ends the render.
    virtual NvResult PrepareRender(INvVideoFrame** /*inputs*/, uint32_t /*count*/, INvVideoFrame* /*output*/,
                                   INvEffectSettings* /*settings*/, INvEffectContext* /*context*/,
                                   int32_t /*renderFlags*/, int32_t /*sliceCount*/)
    {
        return NV_NOERROR;
    }
    // Runs on sliceCount threads at once: slices must write disjoint parts of the output.
    virtual NvResult RenderEffectInThread(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                          INvEffectSettings* settings, INvEffectContext* context,
                                          int32_t renderFlags, int32_t sliceIndex, int32_t sliceCount) = 0;
    // Called once after every slice has returned, whatever they answered.
    virtual void FinishRender(INvVideoFrame** /*inputs*/, uint32_t /*count*/, INvVideoFrame* /*output*/,
                              INvEffectSettings* /*settings*/, INvEffectContext* /*context*/,
                              int32_t /*renderFlags*/)
    {
    }

    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    static void RunSliceJob(void* job, int sliceIndex, int sliceCount);
};

// Logical processors of the machine, read once at program start.
int NvHostEffectProcessorCount();

// Rows [first, end) of slice `index` out of `count` over `rows` rows: every boundary but the frame's
// end is even, the last slice ends exactly at `rows`.
void NvGetSliceRows(uint32_t rows, uint32_t index, uint32_t count, uint32_t* first, uint32_t* end);

struct SNvAlignedBuffer
{
    explicit SNvAlignedBuffer(uint32_t alignmentUnit = 64) : alignmentUnit(alignmentUnit ? alignmentUnit : 1)
    {
    }
    ~SNvAlignedBuffer() { Free(); }
    SNvAlignedBuffer(const SNvAlignedBuffer&) = delete;
    SNvAlignedBuffer& operator=(const SNvAlignedBuffer&) = delete;

    // Keeps the memory and its contents when it is large enough; otherwise replaces it by at least
    // size bytes rounded up to the alignment unit. False (and empty) when that cannot be had,
    // including sizes that do not fit 32 bits once rounded.
    bool EnsureCapacity(uint64_t size);
    void Free();

    uint8_t* memory = nullptr;
    const uint32_t alignmentUnit;
    uint32_t capacity = 0;
};
