#pragma once
// Effect programs that drop the faces turned one way: the meshes drawn in perspective (a curling
// page) draw their front and their back in separate passes.

#include "engine/effects/nv_gpu_image_effect_helpers.h"

#include <cstdint>

class QByteArray;

// NvCreateEffectProgram with face culling: cullMode 0 none, 1 front faces, 2 back faces; front
// faces wind counter-clockwise.
CZebGraphicsPipelineState* NvCreateCulledEffectProgram(CZebContext* context, bool halfFloat,
                                                       const SNvProgramDesc& program, int32_t cullMode,
                                                       const char* failure, const QByteArray& effectName);
