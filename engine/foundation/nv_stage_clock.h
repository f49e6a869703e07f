#pragma once
// Busy time of the export's stages, summed over every thread that works in a stage: how long the
// decoders, the GPU work, the downloads and the encoder were each kept busy. The export benchmark
// divides these by the wall time of an export to see which stage bounds it; the counters run
// always (two clock reads per measured call) and only ever grow.

#include <cstdint>

enum ENvStage : int32_t
{
    NV_STAGE_DECODE = 0,   // video readers decoding pictures
    NV_STAGE_GPU = 1,      // the video processor's graph work (uploads, effects, compositing)
    NV_STAGE_DOWNLOAD = 2, // the export feed bringing finished pictures to host memory
    NV_STAGE_ENCODE = 3,   // the writer's encode and mux calls
    NV_STAGE_COUNT = 4,
};

void NvAddStageBusyNs(ENvStage stage, int64_t nanoseconds);
// The busy time of a stage since the process began, in nanoseconds.
int64_t NvStageBusyNs(ENvStage stage);
int64_t NvStageClockNowNs();

// Adds the time from its construction to its destruction to a stage.
class CNvStageTimer
{
public:
    explicit CNvStageTimer(ENvStage stage) : m_stage(stage), m_start(NvStageClockNowNs()) {}
    ~CNvStageTimer() { NvAddStageBusyNs(m_stage, NvStageClockNowNs() - m_start); }
    CNvStageTimer(const CNvStageTimer&) = delete;
    CNvStageTimer& operator=(const CNvStageTimer&) = delete;

private:
    const ENvStage m_stage;
    const int64_t m_start;
};
