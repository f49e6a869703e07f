#pragma once
// OpenGL pipeline states: a linked GL program shared through the context's program map plus a copy
// of the fixed-function state applied when the pipeline is bound.

#include "engine/foundation/nv_types.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/opengl/nv_opengl_functions.h"

#include <unordered_map>
#include <vector>

class CZebOglContext;

// A uniform of a block that is not a GL uniform block: its value is sent with glUniform* from
// the bound buffer's host copy.
struct SZebOglEmulatedUniform
{
    int32_t type = 0;
    int32_t location = -1;
    int32_t binding = 0;
    int32_t offset = 0; // bytes in the bound buffer
    int32_t size = 0;
    int32_t arrayCount = 0;
};

struct SZebOglUniformValue
{
    int32_t components = 0;
    uint32_t values[4] = {0, 0, 0, 0};
};

struct SZebOglUniformBlockBinding
{
    GLuint index = 0;
    int32_t binding = 0;
};

struct SZebOglSamplerUniform
{
    GLint location = -1;
    int32_t binding = 0;
};

// One linked program per distinct program key and context; use count = pipelines holding it.
struct SZebOglProgram
{
    int32_t useCount = 1;
    CNvByteArray key;
    GLuint program = 0;
    std::vector<SZebOglEmulatedUniform> emulatedUniforms;
    std::unordered_map<GLint, SZebOglUniformValue> uniformCache;
    std::vector<SZebOglUniformBlockBinding> uniformBlocks;
    std::vector<SZebOglSamplerUniform> samplers;

    bool HasUniformBlockBinding(int32_t binding) const
    {
        for (const SZebOglUniformBlockBinding& b : uniformBlocks)
            if (b.binding == binding)
                return true;
        return false;
    }
};

class CZebOglGraphicsPipelineState : public CZebGraphicsPipelineState
{
public:
    CZebOglGraphicsPipelineState(CZebOglContext* context, const SZebGraphicsPipelineDesc& desc);
    bool Init();
    bool IsValidImpl() const override { return m_program && m_program->program != 0; }

    const SZebGraphicsPipelineDesc& Desc() const { return m_desc; }
    GLenum PrimitiveMode() const { return m_mode; }
    SZebOglProgram* Program() const { return m_program; }

protected:
    ~CZebOglGraphicsPipelineState() override;

private:
    CZebOglContext* OglContext() const;

    SZebGraphicsPipelineDesc m_desc;
    GLenum m_mode = GL_TRIANGLE_STRIP;
    SZebOglProgram* m_program = nullptr;
};

class CZebOglComputePipelineState : public CZebComputePipelineState
{
public:
    CZebOglComputePipelineState(CZebOglContext* context, const SZebShaderStage& stage);
    bool Init();
    bool IsValidImpl() const override { return m_program && m_program->program != 0; }
    SZebOglProgram* Program() const { return m_program; }

protected:
    ~CZebOglComputePipelineState() override;

private:
    CZebOglContext* OglContext() const;

    SZebShaderStage m_stage;
    SZebOglProgram* m_program = nullptr;
};

// GL primitive mode of a topology (triangle strips for anything unknown).
GLenum ZebOglPrimitiveMode(int32_t topology);
