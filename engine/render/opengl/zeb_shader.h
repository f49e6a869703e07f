#pragma once
// A compiled shader: one stage's reflection and its GLSL source variants for the shading-language
// versions a GL context may accept, read from a ".kvc" container (embedded under ":/shaders/").
//
// Container layout: a 4-byte big-endian payload size, then a zlib stream holding the payload.
// Payload (little-endian, counts 16-bit, strings as a 32-bit byte length and the bytes): version
// (1), stage code, the reflection tables (see zeb_shader_desc.h), the variants {kind, version,
// language flags, source, entry point, variant flags} and the binding maps {kind, version, language
// flags, pairs {binding, first, second}}.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/render/opengl/zeb_shader_desc.h"

#include <QHash>
#include <QPair>
#include <cstdint>
#include <map>

// Stage codes of a container.
enum EZebShaderStageCode : int32_t
{
    ZEB_SHADER_STAGE_VERTEX = 0,
    ZEB_SHADER_STAGE_FRAGMENT = 4,
    ZEB_SHADER_STAGE_COMPUTE = 5,
};

// Source kinds and language flags of a variant key.
constexpr int32_t ZEB_SHADER_SOURCE_GLSL = 1;
constexpr int32_t ZEB_SHADER_LANGUAGE_ES = 0x1;

// Variant flags: the source declares real std140 uniform blocks / emulated blocks are plain
// uniforms named instance_member.
constexpr int32_t ZEB_SHADER_VARIANT_UNIFORM_BLOCKS = 0x1;
constexpr int32_t ZEB_SHADER_VARIANT_UNDERSCORE_UNIFORMS = 0x2;

struct SZebShaderKey
{
    int32_t kind = 0;    // 1 GLSL
    int32_t version = 0; // 100, 120, 150, 300 ...
    int32_t flags = 0;   // bit 0: GLSL ES

    bool operator<(const SZebShaderKey& other) const
    {
        if (kind != other.kind)
            return kind < other.kind;
        if (version != other.version)
            return version < other.version;
        return flags < other.flags;
    }
    bool operator==(const SZebShaderKey& other) const
    {
        return kind == other.kind && version == other.version && flags == other.flags;
    }
};

struct SZebShaderVariant
{
    CNvByteArray source;
    CNvByteArray entryPoint;
    int32_t flags = 0;
};

using CZebShaderBindingMap = QHash<uint16_t, QPair<uint16_t, uint16_t>>;

class CZebShader : public CNvRefCountedObjBase
{
public:
    // A new shader with one reference, never null. A damaged, truncated or unknown-version
    // container gives a shader with fewer or no variants: HasVariants is the validity test.
    static CZebShader* Deserialize(const CNvByteArray& container);

    // The variant stored under the key, or two empty strings and 0.
    SZebShaderVariant FindVariant(const SZebShaderKey& key) const;
    bool HasVariants() const { return !m_variants.empty(); }

    int32_t Version() const { return m_version; }
    int32_t Stage() const { return m_stage; }
    // The reflection, or null; owned by the shader.
    const CZebShaderDesc* Description() const { return m_description.Get(); }
    const std::map<SZebShaderKey, SZebShaderVariant>& Variants() const { return m_variants; }
    const std::map<SZebShaderKey, CZebShaderBindingMap>& BindingMaps() const { return m_bindingMaps; }

protected:
    ~CZebShader() override = default;

private:
    CZebShader() = default;

    int32_t m_version = 1;
    int32_t m_stage = ZEB_SHADER_STAGE_VERTEX;
    CNvComPtr<CZebShaderDesc> m_description;
    std::map<SZebShaderKey, SZebShaderVariant> m_variants;
    std::map<SZebShaderKey, CZebShaderBindingMap> m_bindingMaps;
};
