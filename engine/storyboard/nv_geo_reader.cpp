/*
 * Turns a geometry model file into custom meshes. ReadGeometryFile builds a CNvGeoReader, whose
 * constructor parses the header and then the frame table, and closes the file if either fails, so
 * IsOpen doubles as the success signal. It then walks a copy of the table, skips frames it cannot
 * use, and has the reader fill the mesh of a usable frame. The reads share one file handle and its
 * position, so they seek to their range first; the table read alone may skip that when already in
 * place. The file size is taken once at opening and bounds every later range.
 */
#include "engine/storyboard/nv_geo_reader.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_regular_file.h"

#include <cstring>
#include <memory>

namespace {

// Both sizes are fixed by the field offsets used below: the header ends with an 8-byte value at
// 16, and a frame entry ends with sixteen floats at 76, so 76 + 64 = 140.
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kEntrySize = 140;

uint32_t ReadU32(const uint8_t* p)
{
    // Assembling byte by byte works at unaligned addresses and on hosts of either byte order. The
    // bytes 01 02 00 00 give 1 + (2 << 8) = 513. The casts come before the shifts because a plain
    // uint8_t would be promoted to signed int, which a shift by 24 can overflow.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t ReadU64(const uint8_t* p)
{
    return uint64_t(ReadU32(p)) | (uint64_t(ReadU32(p + 4)) << 32);
}

float ReadF32(const uint8_t* p)
{
    // The bits are copied, not converted, and memcpy does this without breaking the aliasing
    // rules. NaN and infinity can come through here, hence the finite test on bounding boxes in
    // ReadGeometryFile.
    const uint32_t bits = ReadU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// True when [offset, offset + size) lies inside a file of fileSize bytes, without wrapping.
bool InsideFile(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // The subtraction cannot wrap because the first test has already shown offset <= fileSize,
    // whereas offset + size could. With a file of 100 bytes, offset 90 and size 20 fail since 20 >
    // 10, and offset 100 with size 0 passes as an empty range at the end.
    return offset <= fileSize && size <= fileSize - offset;
}

} // namespace

CNvGeoReader::CNvGeoReader(const CNvString& path) : m_path(path), m_file(path)
{
    if (!NvOpenRegularFile(m_file, path, "file "))
        return;
    m_fileSize = uint64_t(m_file.size());
    // The header must come first: it supplies the version, frame count and table offset that
    // ReadFrameIndexTable works from.
    if (!ReadHeader()) {
        NvError() << "Failed to read header of " << path;
        m_file.close();
        return;
    }
    if (!ReadFrameIndexTable()) {
        NvError() << "Failed to read frame index table of " << path;
        m_file.close();
    }
}

CNvGeoReader::~CNvGeoReader()
{
    if (m_file.isOpen())
        m_file.close();
}

bool CNvGeoReader::ReadHeader()
{
    uint8_t word[4];
    if (m_file.read(reinterpret_cast<char*>(word), 4) != 4)
        return false;
    // The signature is tested before the other words, so a file of another kind is reported as
    // such and not as a wrong version.
    if (std::memcmp(word, ".CGE", 4) != 0) {
        NvError() << "Invalid signature in " << m_path;
        return false;
    }
    if (m_file.read(reinterpret_cast<char*>(word), 4) != 4)
        return false;
    const uint32_t version = ReadU32(word);
    if (version != 1) {
        NvError() << "Unsupported file version(" << version << ") in " << m_path;
        return false;
    }
    if (m_file.read(reinterpret_cast<char*>(word), 4) != 4)
        return false;
    const uint32_t headerSize = ReadU32(word);
    if (headerSize != kHeaderSize) {
        NvError() << "Invalid header size in " << m_path;
        return false;
    }
    uint8_t header[kHeaderSize];
    // The header is read again from the start so that the offsets below count from the beginning
    // of the file. This leaves the position at byte 24, which is where a table directly behind the
    // header begins.
    if (!m_file.seek(0) || m_file.read(reinterpret_cast<char*>(header), kHeaderSize) != kHeaderSize)
        return false;
    const uint32_t frameCount = ReadU32(header + 12);
    const uint64_t tableOffset = ReadU64(header + 16);
    // A table starting before byte 24 would overlap the header. The upper end is checked later,
    // once the table's length is known.
    if (tableOffset < headerSize) {
        NvError() << "Invalid frame index table offset in " << m_path;
        return false;
    }
    // The members are set only after every check has passed, so a rejected header leaves them at
    // zero.
    m_version = version;
    m_frameCount = frameCount;
    m_tableOffset = tableOffset;
    return true;
}

bool CNvGeoReader::ReadFrameIndexTable()
{
    // The version stays 0 until ReadHeader succeeds, so this also refuses a table read without a
    // valid header.
    if (m_version != 1)
        return false;
    if (m_frameCount == 0) {
        m_table.clear();
        return true;
    }
    // The cap bounds the allocation below: 4096 entries of 140 bytes are 573440 bytes. An empty
    // table, handled above, is valid and needs no offset check.
    if (m_frameCount > kNvGeoMaxFrames) {
        NvError() << "Geometry file " << m_path << " has " << m_frameCount << " frames, more than "
                  << kNvGeoMaxFrames;
        return false;
    }
    const uint64_t tableBytes = uint64_t(m_frameCount) * kEntrySize;
    if (!InsideFile(m_tableOffset, tableBytes, m_fileSize)) {
        NvError() << "Frame index table runs past the end of " << m_path;
        return false;
    }
    // The seek is skipped when the table directly follows the header, since ReadHeader left the
    // position there.
    if (uint64_t(m_file.pos()) != m_tableOffset && !m_file.seek(qint64(m_tableOffset)))
        return false;
    const CNvByteArray bytes = m_file.read(qint64(tableBytes));
    if (uint64_t(bytes.size()) != tableBytes)
        return false;
    m_table.resize(m_frameCount);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    // Fields are picked out at fixed offsets instead of by casting to a struct, because the layout
    // does not match natural alignment: the word at 40 is skipped and the 8-byte index offset
    // starts at 44. The box is stored as minimum and maximum per axis, x first.
    for (uint32_t i = 0; i < m_frameCount; ++i, p += kEntrySize) {
        SNvGeoFrameInfo& info = m_table[i];
        info.primitiveType = ReadU32(p);
        info.vertexCount = ReadU32(p + 4);
        info.indexCount = ReadU32(p + 8);
        info.indexSize = ReadU32(p + 12);
        info.positionOffset = ReadU64(p + 16);
        info.texCoordOffset = ReadU64(p + 24);
        info.normalOffset = ReadU64(p + 32);
        info.indexOffset = ReadU64(p + 44);
        info.boundingBox.minX = ReadF32(p + 52);
        info.boundingBox.maxX = ReadF32(p + 56);
        info.boundingBox.minY = ReadF32(p + 60);
        info.boundingBox.maxY = ReadF32(p + 64);
        info.boundingBox.minZ = ReadF32(p + 68);
        info.boundingBox.maxZ = ReadF32(p + 72);
        for (int m = 0; m < 16; ++m)
            info.matrix[m] = ReadF32(p + 76 + 4 * m);
    }
    return true;
}

bool CNvGeoReader::ReadRange(uint64_t offset, uint64_t size, CNvByteArray* out)
{
    if (!InsideFile(offset, size, m_fileSize)) {
        NvError() << "Geometry data at offset " << qint64(offset) << " runs past the end of " << m_path;
        return false;
    }
    if (!m_file.seek(qint64(offset)))
        return false;
    // The bytes go to a local array first, so a short read leaves the caller's array as it was.
    CNvByteArray bytes = m_file.read(qint64(size));
    if (uint64_t(bytes.size()) != size)
        return false;
    *out = std::move(bytes);
    return true;
}

bool CNvGeoReader::ReadRangeInto(uint64_t offset, uint64_t size, void* out)
{
    if (!InsideFile(offset, size, m_fileSize)) {
        NvError() << "Geometry data at offset " << qint64(offset) << " runs past the end of " << m_path;
        return false;
    }
    if (!m_file.seek(qint64(offset)))
        return false;
    // An empty range succeeds even with a null destination. Otherwise null fails, and a short read
    // fails after possibly writing part of the destination.
    return size == 0 || (out && m_file.read(static_cast<char*>(out), qint64(size)) == qint64(size));
}

// Works from the table entry alone, so it can run before any memory is set aside for the frame.
// Both read methods call it again, which keeps them usable on their own.
bool CNvGeoReader::CheckFrame(uint32_t index) const
{
    if (!IsOpen() || index >= m_table.size())
        return false;
    const SNvGeoFrameInfo& info = m_table[index];
    if (info.vertexCount > kNvGeoMaxVerticesPerFrame) {
        NvError() << "Geometry frame " << index << " of " << m_path << " has " << info.vertexCount
                  << " vertices, more than " << kNvGeoMaxVerticesPerFrame;
        return false;
    }
    if (info.indexCount > kNvGeoMaxIndicesPerFrame) {
        NvError() << "Geometry frame " << index << " of " << m_path << " has " << info.indexCount
                  << " indices, more than " << kNvGeoMaxIndicesPerFrame;
        return false;
    }
    // Widening to 64 bits keeps the products below exact: the largest allowed count, 4194304
    // vertices of 12 bytes, gives 50331648.
    const uint64_t vertices = info.vertexCount;
    auto inside = [&](uint64_t offset, uint64_t size) {
        if (InsideFile(offset, size, m_fileSize))
            return true;
        NvError() << "Geometry data at offset " << qint64(offset) << " runs past the end of " << m_path;
        return false;
    };
    // Positions have no value for "none", so their range is checked even at offset 0, unlike the
    // three optional arrays.
    if (!inside(info.positionOffset, vertices * 12))
        return false;
    if (info.texCoordOffset != 0 && !inside(info.texCoordOffset, vertices * 8))
        return false;
    if (info.normalOffset != 0 && !inside(info.normalOffset, vertices * 12))
        return false;
    // The index size matters only when there is an index array; 36 indices of 2 bytes must then
    // have 72 bytes in the file. A frame with an index count but no array passes here and is
    // dropped by ReadGeometryFile.
    if (info.indexOffset != 0) {
        if (info.indexSize != 1 && info.indexSize != 2 && info.indexSize != 4)
            return false;
        if (!inside(info.indexOffset, uint64_t(info.indexCount) * info.indexSize))
            return false;
    }
    return true;
}

// Reading stops at the first failure, and arrays read before it have already been replaced, so the
// outputs are usable only when this returns true.
bool CNvGeoReader::ReadFrame(uint32_t index, CNvByteArray* positions, CNvByteArray* texCoords,
                             CNvByteArray* normals, CNvByteArray* indices)
{
    if (!CheckFrame(index))
        return false;
    const SNvGeoFrameInfo& info = m_table[index];
    const uint64_t vertices = info.vertexCount;
    if (!ReadRange(info.positionOffset, vertices * 12, positions))
        return false;
    if (info.texCoordOffset != 0 && !ReadRange(info.texCoordOffset, vertices * 8, texCoords))
        return false;
    if (info.normalOffset != 0 && !ReadRange(info.normalOffset, vertices * 12, normals))
        return false;
    if (info.indexOffset != 0 && !ReadRange(info.indexOffset, uint64_t(info.indexCount) * info.indexSize, indices))
        return false;
    return true;
}

bool CNvGeoReader::ReadFrameInto(uint32_t index, void* positions, void* texCoords, void* normals, void* indices)
{
    if (!CheckFrame(index))
        return false;
    const SNvGeoFrameInfo& info = m_table[index];
    const uint64_t vertices = info.vertexCount;
    // Positions are required: a null destination here fails unless the frame has no vertices. The
    // other three may be null, which lets a mesh built without an array skip it.
    if (!ReadRangeInto(info.positionOffset, vertices * 12, positions))
        return false;
    if (texCoords && info.texCoordOffset != 0 && !ReadRangeInto(info.texCoordOffset, vertices * 8, texCoords))
        return false;
    if (normals && info.normalOffset != 0 && !ReadRangeInto(info.normalOffset, vertices * 12, normals))
        return false;
    if (indices && info.indexOffset != 0 &&
        !ReadRangeInto(info.indexOffset, uint64_t(info.indexCount) * info.indexSize, indices))
        return false;
    return true;
}

// Meshes are appended to the vector, which is not cleared. One bad frame is skipped without giving
// up the rest, so the number of meshes may be lower than the frame count and their positions need
// not match frame numbers.
bool ReadGeometryFile(const CNvString& path, std::vector<CNv3DGeometryCustom*>* meshes)
{
    if (path.isEmpty())
        return false;
    CNvGeoReader reader(path);
    if (!reader.IsOpen()) {
        NvError() << "Failed to create GEO reader for " << path;
        return false;
    }
    std::vector<SNvGeoFrameInfo> table;
    reader.GetFrameIndexTable(&table);
    if (table.size() != reader.FrameCount())
        return false;
    for (uint32_t i = 0; i < table.size(); ++i) {
        const SNvGeoFrameInfo& info = table[i];
        // Every size and offset is checked against the file before anything is allocated; the arrays
        // are then read straight into the mesh's block, with no intermediate copy.
        if (!reader.CheckFrame(i))
            continue;
        // An index count without an index array cannot be drawn as indexed, and drawing it
        // unindexed would give a different shape.
        if (info.indexCount != 0 && info.indexOffset == 0)
            continue;
        int32_t topology;
        // The file's own primitive codes are mapped to the engine's topologies; a frame with
        // another code is left out.
        switch (info.primitiveType) {
        case 8:
            topology = NV_3D_TOPOLOGY_TRIANGLE_LIST;
            break;
        case 2:
            topology = NV_3D_TOPOLOGY_TRIANGLE_STRIP;
            break;
        case 4:
            topology = NV_3D_TOPOLOGY_TRIANGLE_FAN;
            break;
        case 1:
            topology = NV_3D_TOPOLOGY_LINE_LIST;
            break;
        default:
            continue;
        }
        const bool indexed = info.indexCount != 0;
        int32_t indexType = NV_3D_INDEX_UINT16;
        // An indexed frame has a non-zero index offset by now, so CheckFrame has limited its size
        // to 1, 2 or 4. With 1 refused here, whatever is not 4 must be 2.
        if (indexed) {
            if (info.indexSize == 1) {
                NvError() << "Zeba can't support unsigned byte index type.";
                continue;
            }
            indexType = info.indexSize == 4 ? NV_3D_INDEX_UINT32 : NV_3D_INDEX_UINT16;
        }
        // A box that is not a number would poison every bound the layer computes from it.
        if (!IsFiniteBoundingBox(info.boundingBox)) {
            NvError() << "Geometry frame " << i << " of " << path << " has an invalid bounding box";
            continue;
        }
        // An array is present when its offset is set and it holds at least one byte.
        uint32_t flags = NV_3D_ATTRIB_POSITION;
        if (info.texCoordOffset != 0 && info.vertexCount != 0)
            flags |= NV_3D_ATTRIB_TEXCOORD;
        if (info.normalOffset != 0 && info.vertexCount != 0)
            flags |= NV_3D_ATTRIB_NORMAL;
        auto mesh = std::make_unique<CNv3DGeometryCustom>();
        const bool built = mesh->BuildInPlace(
            info.boundingBox, topology, info.vertexCount, indexed, indexType, info.indexCount, flags,
            [&](CNv3DBasicGeometry& m) {
                if (reader.ReadFrameInto(i, m.Positions(), m.TexCoords(), m.Normals(), m.Indices()))
                    return true;
                NvError() << "Failed to read geometry frame " << i << " of " << path;
                return false;
            });
        // The unique_ptr still owns the mesh, so skipping the frame deletes it. Ownership passes
        // to the caller only at the release below.
        if (!built)
            continue;
        // No host copy is asked for: once uploaded, nothing reads a model's vertices again (its
        // bounds come from the frame entry, texture fits go through the layer's matrix, and a
        // renderer set up again reads the file anew), so a copy would only cost time and memory.
        meshes->push_back(mesh.release());
    }
    return true;
}
