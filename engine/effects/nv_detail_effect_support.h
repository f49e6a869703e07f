#pragma once
// What the detail effects (bilateral filter, denoise, sharpen, beauty, edge, definition) share:
// parameter reads kept inside their declared ranges, intermediate frames like the output, sub-effects
// looked up by name and rendered with settings of their own, and quad programs with a blend state.
// Everything runs on the thread whose render context is current.

#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_result.h"

#include <cstdint>

class CNvBaseVideoEffect;
class CZebBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
class INvEffectSettings;
class INvVideoEffectResourceManager;
class QString;
struct SZebBlendState;

// Settings keep whatever was set (values below the minimum): integer reads go through this, which
// clamps to the declared range (float reads use NvReadFloatParam).
int32_t NvReadIntInRange(INvEffectSettings* settings, int32_t id, int32_t lo, int32_t hi);

// A frame allocated like the output (format, image position, pixel aspect, proxy scale, rotation 0),
// optionally of another size (width and height > 0) or format (> 0). The allocator's or the
// allocation's failure code; out is null then.
NvResult NvAllocateIntermediate(INvVideoEffectResourceManager* manager, INvVideoFrame* like,
                                INvVideoFrame** out, int32_t width = 0, int32_t height = 0,
                                int32_t format = 0);

// The sub-effect attached under the name (null when absent).
CNvComPtr<INvVideoEffect> NvNamedSubEffect(CNvBaseVideoEffect* parent, const char* name);

// A fresh settings object of the sub-effect carrying the parent's render values (times, HDR gain).
CNvComPtr<INvEffectSettings> NvSubEffectSettings(INvVideoEffect* sub, INvEffectSettings* parentSettings);

// Renders the sub-effect from one input into the output with flags 0 (its argument checks run).
NvResult NvRenderSubEffect(INvVideoEffect* sub, INvVideoFrame* input, INvVideoFrame* output,
                           INvEffectSettings* settings);

// NvCreateQuadProgram with a blend state on the colour target.
CZebGraphicsPipelineState* NvCreateBlendedQuadProgram(CZebContext* context, bool halfFloat,
                                                      const QString& vertexShader,
                                                      const QString& fragmentShader, int32_t attributeCount,
                                                      const SZebBlendState& blend, const char* failure,
                                                      const QByteArray& effectName);

// Writes size bytes at offset into a dynamic buffer; false when it cannot be mapped.
bool NvWriteGpuBufferAt(CZebBuffer* buffer, int32_t offset, const void* data, int32_t size);

// Makes the next `count` buffer writes of NvWriteGpuBufferAt fail as an unmappable buffer does,
// process-wide (0 ends it), so that the effects' handling of a failed mapping can be exercised.
void NvFailGpuBufferWritesForTests(int32_t count);
