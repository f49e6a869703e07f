#pragma once
// Builds geometry model files byte by byte for the reader tests: a header, a frame table at a chosen
// offset and each frame's arrays after it, with every field open to being set to a bad value.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vantrel::test {

struct SCgeFrame
{
    uint32_t primitiveType = 8;
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> texCoords;  // 2 per vertex, empty: none
    std::vector<float> normals;    // 3 per vertex, empty: none
    std::vector<uint32_t> indices; // written at indexSize bytes each
    uint32_t indexSize = 2;
    float box[6] = {-1, 1, -1, 1, 0, 0};
    // Overrides of what the entry says (the arrays are written as given).
    int64_t vertexCountOverride = -1;
    int64_t indexCountOverride = -1;
    bool zeroIndexOffset = false;
    int64_t positionOffsetOverride = -1;
};

// The engine's usual quad: a triangle list of 4 vertices, 6 16-bit indices, texture coordinates.
inline SCgeFrame CgeQuad(float half = 1)
{
    SCgeFrame f;
    f.positions = {-half, half, 0, -half, -half, 0, half, half, 0, half, -half, 0};
    f.texCoords = {0, 1, 0, 0, 1, 1, 1, 0};
    f.indices = {0, 1, 2, 2, 1, 3};
    f.box[0] = -half;
    f.box[1] = half;
    f.box[2] = -half;
    f.box[3] = half;
    return f;
}

struct SCgeFile
{
    char signature[4] = {'.', 'C', 'G', 'E'};
    uint32_t version = 1;
    uint32_t headerSize = 24;
    int64_t frameCountOverride = -1;
    uint64_t tableOffset = 32;
    std::vector<SCgeFrame> frames;
};

inline void PutU32(QByteArray& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[int(at + i)] = char((v >> (8 * i)) & 0xFF);
}
inline void PutU64(QByteArray& b, size_t at, uint64_t v)
{
    PutU32(b, at, uint32_t(v));
    PutU32(b, at + 4, uint32_t(v >> 32));
}
inline void PutF32(QByteArray& b, size_t at, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(b, at, v);
}

inline QByteArray CgeBytes(const SCgeFile& file)
{
    const size_t tableOffset = size_t(file.tableOffset);
    size_t dataStart = std::max<size_t>(tableOffset + file.frames.size() * 140, 24);
    QByteArray b(int(dataStart), '\0');
    std::memcpy(b.data(), file.signature, 4);
    PutU32(b, 4, file.version);
    PutU32(b, 8, file.headerSize);
    PutU32(b, 12, file.frameCountOverride >= 0 ? uint32_t(file.frameCountOverride) : uint32_t(file.frames.size()));
    PutU64(b, 16, file.tableOffset);
    auto append = [&](const void* data, size_t bytes) -> uint64_t {
        if (bytes == 0)
            return 0;
        const uint64_t at = uint64_t(b.size());
        b.append(static_cast<const char*>(data), int(bytes));
        return at;
    };
    for (size_t i = 0; i < file.frames.size(); ++i) {
        const SCgeFrame& f = file.frames[i];
        const size_t e = tableOffset + 140 * i;
        const uint32_t vertices = uint32_t(f.positions.size() / 3);
        PutU32(b, e, f.primitiveType);
        PutU32(b, e + 4, f.vertexCountOverride >= 0 ? uint32_t(f.vertexCountOverride) : vertices);
        PutU32(b, e + 8, f.indexCountOverride >= 0 ? uint32_t(f.indexCountOverride) : uint32_t(f.indices.size()));
        PutU32(b, e + 12, f.indexSize);
        uint64_t positionAt = append(f.positions.data(), f.positions.size() * 4);
        if (f.positionOffsetOverride >= 0)
            positionAt = uint64_t(f.positionOffsetOverride);
        PutU64(b, e + 16, positionAt);
        PutU64(b, e + 24, append(f.texCoords.data(), f.texCoords.size() * 4));
        PutU64(b, e + 32, append(f.normals.data(), f.normals.size() * 4));
        QByteArray packed;
        for (uint32_t index : f.indices)
            packed.append(reinterpret_cast<const char*>(&index), int(f.indexSize));
        const uint64_t indexAt = append(packed.constData(), size_t(packed.size()));
        PutU64(b, e + 44, f.zeroIndexOffset ? 0 : indexAt);
        for (int k = 0; k < 6; ++k)
            PutF32(b, e + 52 + 4 * k, f.box[k]);
        for (int k = 0; k < 16; ++k)
            PutF32(b, e + 76 + 4 * k, (k % 5 == 0) ? 1.0f : 0.0f);
    }
    return b;
}

inline bool WriteCgeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace vantrel::test
