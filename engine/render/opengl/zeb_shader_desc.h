#pragma once
// Reflection tables of one compiled shader stage: what the OpenGL backend needs to bind attribute
// locations, uniform blocks and samplers and to check the vertex-fragment interface. The tables are
// produced offline with the shader's GLSL variants and read from the compiled shader container.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <vector>

class QIODevice;

// Little-endian reader over a shader container payload. A short read yields 0, an empty string or
// false and sets the error flag; callers read on and test the flag once at the end.
struct SZebShaderStream
{
    explicit SZebShaderStream(QIODevice* device) : device(device) {}

    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    int32_t ReadInt32() { return int32_t(ReadUInt32()); }
    // 32-bit byte length, then the bytes (no terminator, no encoding conversion).
    CNvByteArray ReadString();
    bool ReadFlag();

    QIODevice* device;
    bool error = false;
};

// Type codes of the reflection tables (the values the uniform upload and flattening switch on).
enum EZebShaderTypeCode : uint16_t
{
    ZEB_SHADER_TYPE_FLOAT = 1,
    ZEB_SHADER_TYPE_VEC2 = 2,
    ZEB_SHADER_TYPE_VEC3 = 3,
    ZEB_SHADER_TYPE_VEC4 = 4,
    ZEB_SHADER_TYPE_MAT2 = 5,
    ZEB_SHADER_TYPE_MAT3 = 8,
    ZEB_SHADER_TYPE_MAT4 = 11,
    ZEB_SHADER_TYPE_INT = 14,
    ZEB_SHADER_TYPE_IVEC2 = 15,
    ZEB_SHADER_TYPE_IVEC3 = 16,
    ZEB_SHADER_TYPE_IVEC4 = 17,
    ZEB_SHADER_TYPE_UINT = 18,
    ZEB_SHADER_TYPE_UVEC2 = 19,
    ZEB_SHADER_TYPE_UVEC3 = 20,
    ZEB_SHADER_TYPE_UVEC4 = 21,
    ZEB_SHADER_TYPE_BOOL = 22,
    ZEB_SHADER_TYPE_BVEC2 = 23,
    ZEB_SHADER_TYPE_BVEC3 = 24,
    ZEB_SHADER_TYPE_BVEC4 = 25,
    ZEB_SHADER_TYPE_SAMPLER2D = 40,
    ZEB_SHADER_TYPE_STRUCT = 64,
};

// Location or binding value meaning "none".
constexpr uint16_t ZEB_SHADER_NO_SLOT = 0xFFFF;

// One member of a block, possibly a structure with members of its own.
struct SZebShaderMember
{
    CNvByteArray name;
    uint16_t type = 0;
    int32_t offset = 0; // bytes from the start of the block
    int32_t size = 0;   // bytes
    std::vector<int32_t> arrayDims;
    uint16_t arrayStride = 0;
    uint16_t matrixStride = 0;
    bool rowMajor = false;
    std::vector<SZebShaderMember> members;
};

// A stage input or output, a combined image sampler or a storage image.
struct SZebShaderVariable
{
    CNvByteArray name;
    uint16_t type = 0;
    uint16_t location = ZEB_SHADER_NO_SLOT;
    uint16_t binding = ZEB_SHADER_NO_SLOT;
    uint16_t descriptorSet = 0;
    uint16_t imageFormat = 0;
    int32_t imageFlags = 0;
    std::vector<int32_t> arrayDims;
};

// A uniform or storage block.
struct SZebShaderBlock
{
    CNvByteArray typeName;
    CNvByteArray instanceName;
    int32_t size = 0;
    uint16_t binding = ZEB_SHADER_NO_SLOT;
    uint16_t descriptorSet = 0;
    std::vector<SZebShaderMember> members;
};

struct SZebShaderPushConstantBlock
{
    CNvByteArray name;
    int32_t size = 0;
    std::vector<SZebShaderMember> members;
};

class CZebShaderDesc : public CNvRefCountedObjBase
{
public:
    // A new description with one reference, filled from the stream. Reading never stops at a
    // short read: the stream's error flag tells the caller, and only records read whole are kept.
    static CZebShaderDesc* Read(SZebShaderStream& stream);

    // True when any of the seven tables has an entry.
    bool HasReflection() const;

    // Turns struct-declared uniform blocks into one plain uniform per member named
    // instance_member and rewrites the member accesses to match. A null description or one without
    // uniform blocks returns the text unchanged.
    static CNvByteArray RewriteUniformBlocks(const CZebShaderDesc* desc, const CNvByteArray& glsl);
    CNvByteArray RewriteUniformBlocks(const CNvByteArray& glsl) const
    {
        return RewriteUniformBlocks(this, glsl);
    }

    std::vector<SZebShaderVariable> inputs;
    std::vector<SZebShaderVariable> outputs;
    std::vector<SZebShaderBlock> uniformBlocks;
    std::vector<SZebShaderPushConstantBlock> pushConstantBlocks;
    std::vector<SZebShaderBlock> storageBlocks;
    std::vector<SZebShaderVariable> samplers; // combined image samplers
    std::vector<SZebShaderVariable> storageImages;
    int32_t workGroupSize[3] = {0, 0, 0};

protected:
    ~CZebShaderDesc() override = default;
};
