#pragma once
// SNvSystemInfo: the process-wide description of the machine the engine runs on. The record is
// made on first use; the streaming context fills the processor count and the primary screen's size
// when it starts, and any component may read it afterwards.

#include "engine/foundation/nv_types.h"

struct SNvSystemInfo
{
    // Descriptive texts of the machine, "Unknown" until someone learns better.
    CNvString descriptions[3];
    int32_t cpuCount = 0;
    int32_t primaryScreenWidth = 0;
    int32_t primaryScreenHeight = 0;
};

// Never null; the same record for the life of the process.
SNvSystemInfo* NvGetSystemInfo();
