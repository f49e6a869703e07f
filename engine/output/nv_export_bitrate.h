#pragma once
// The target video bit rate of an export, from the output size and the export configuration. The
// export writer uses it for its rate-controlled encoders and the export feed reports it.

#include "engine/output/nv_av_file_writer.h"

#include <cstdint>

// Bits per second: a non-zero "video-bitrate" as it is; otherwise the size scaled from a basis of
// 720×576 at 1 Mb/s ("video-bitrate-grade" 0), 720×576 at 1.5 Mb/s (grade 1) or 1280×720 at 6 Mb/s
// (any other grade, 2 by default), times "video-bitrate-multiplier" (1.0 by default), truncated.
int64_t NvComputeExportVideoBitrate(uint32_t width, uint32_t height, const CNvFileWriterOptions& options);

// The rate-controlled writer's decoder buffer, in bits: one second of the rate. The encoder never
// spends more than the rate over any stretch plus this buffer, so the video of a d-second export
// stays under rate × d + this, whatever the pictures.
int64_t NvExportVideoBufferBits(int64_t rate);
