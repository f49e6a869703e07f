#include "engine/render/opengl/zeb_shader.h"

#include "engine/foundation/nv_log.h"

#include <QBuffer>
#include <zlib.h>

// The engine's compiled containers are embedded into this library by the build (see
// engine/render/tools/). A static library keeps only the object files something refers to, so the
// container reader, which every user of the containers links, registers them at start-up.
int qInitResources_vantrel_shaders();
namespace {
[[maybe_unused]] const int kShaderResourcesRegistered = qInitResources_vantrel_shaders();
} // namespace

namespace {

constexpr uint16_t kContainerVersion = 1;

// deflate never compresses better than about 1032:1; a size prefix beyond that (or beyond any
// shader's plausible size) cannot match its stream and is refused before anything is allocated.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint32_t kMaxPayloadSize = 256u << 20;

// The payload, inflated into a buffer of exactly the size the prefix announces; a stream that
// ends early, runs past that size or is damaged gives false.
bool InflateContainer(const CNvByteArray& container, CNvByteArray& payload)
{
    if (container.size() < 4)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(container.constData());
    const uint32_t expected = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                              (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
    const uint32_t inputSize = uint32_t(container.size() - 4);
    if (expected > kMaxPayloadSize || expected > uint64_t(inputSize) * kMaxInflateRatio + 64)
        return false;

    payload.resize(int(expected));
    char spare = 0; // an empty payload still needs room to show that the stream holds more
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    zs.next_in = const_cast<Bytef*>(bytes + 4);
    zs.avail_in = inputSize;
    zs.next_out = reinterpret_cast<Bytef*>(expected ? payload.data() : &spare);
    zs.avail_out = expected ? expected : 1;
    const int status = inflate(&zs, Z_FINISH);
    const bool ok = status == Z_STREAM_END && zs.total_out == expected;
    inflateEnd(&zs);
    if (!ok)
        payload.clear();
    return ok;
}

SZebShaderKey ReadKey(SZebShaderStream& stream)
{
    SZebShaderKey key;
    key.kind = stream.ReadInt32();
    key.version = stream.ReadInt32();
    key.flags = stream.ReadInt32();
    return key;
}

} // namespace

CZebShader* CZebShader::Deserialize(const CNvByteArray& container)
{
    CZebShader* shader = new CZebShader;

    CNvByteArray payload;
    InflateContainer(container, payload); // a failure leaves the payload empty
    QBuffer buffer(&payload);
    buffer.open(QIODevice::ReadOnly);
    SZebShaderStream stream(&buffer);

    const uint16_t version = stream.ReadUInt16();
    if (version != kContainerVersion) {
        NvErrorF("Attempted to deserialize CZebShader with unknown version %d", int(version));
        return shader;
    }
    shader->m_version = version;
    shader->m_stage = stream.ReadUInt16();
    shader->m_description = CNvComPtr<CZebShaderDesc>::Adopt(CZebShaderDesc::Read(stream));

    // Only records read whole are kept: a variant cut short by a damaged payload would hand the
    // compiler part of a source.
    const uint16_t variantCount = stream.ReadUInt16();
    for (uint16_t i = 0; i < variantCount && !stream.error; ++i) {
        const SZebShaderKey key = ReadKey(stream);
        SZebShaderVariant variant;
        variant.source = stream.ReadString();
        variant.entryPoint = stream.ReadString();
        variant.flags = stream.ReadInt32();
        if (!stream.error)
            shader->m_variants[key] = std::move(variant); // a repeated key: the last one wins
    }

    const uint16_t mapCount = stream.ReadUInt16();
    for (uint16_t i = 0; i < mapCount && !stream.error; ++i) {
        const SZebShaderKey key = ReadKey(stream);
        CZebShaderBindingMap map;
        const uint16_t pairCount = stream.ReadUInt16();
        for (uint16_t p = 0; p < pairCount && !stream.error; ++p) {
            const uint16_t binding = stream.ReadUInt16();
            const uint16_t first = stream.ReadUInt16();
            const uint16_t second = stream.ReadUInt16();
            if (!stream.error && !map.contains(binding)) // a repeated binding keeps its first pair
                map.insert(binding, qMakePair(first, second));
        }
        if (!stream.error)
            shader->m_bindingMaps.emplace(key, std::move(map)); // a repeated key: the first one wins
    }
    return shader;
}

SZebShaderVariant CZebShader::FindVariant(const SZebShaderKey& key) const
{
    const auto it = m_variants.find(key);
    return it == m_variants.end() ? SZebShaderVariant() : it->second;
}
