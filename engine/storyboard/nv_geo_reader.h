#pragma once
// Reader of ".cge" geometry model files: a 24-byte header, a table of 140-byte frame entries and per
// frame the arrays of positions, texture coordinates, normals and indices at absolute offsets. Every
// frame of a file becomes one custom mesh; the layer draws them all together. Counts and offsets
// come from outside input, so every size is computed in 64 bits and checked against the file size
// before anything is allocated or read.

#include "engine/foundation/nv_types.h"
#include "engine/storyboard/nv_3d_basic_geometry.h"

#include <QFile>

#include <cstdint>
#include <vector>

// The in-memory form of a frame entry (the file's reserved word is dropped).
struct SNvGeoFrameInfo
{
    uint32_t primitiveType = 0; // 1 line list, 2 triangle strip, 4 triangle fan, 8 triangle list
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    uint32_t indexSize = 0; // 1, 2 or 4 bytes
    uint64_t positionOffset = 0;
    uint64_t texCoordOffset = 0; // 0: none
    uint64_t normalOffset = 0;   // 0: none
    uint64_t indexOffset = 0;    // 0: none
    SNv3DBoundingBox boundingBox;
    float matrix[16] = {};
};

// Limits on what one model may ask for; a file past them is refused, logged.
constexpr uint32_t kNvGeoMaxFrames = 4096;
constexpr uint32_t kNvGeoMaxVerticesPerFrame = 4u * 1024 * 1024;
constexpr uint32_t kNvGeoMaxIndicesPerFrame = 16u * 1024 * 1024;

class CNvGeoReader
{
public:
    explicit CNvGeoReader(const CNvString& path);
    ~CNvGeoReader();
    CNvGeoReader(const CNvGeoReader&) = delete;
    CNvGeoReader& operator=(const CNvGeoReader&) = delete;

    bool IsOpen() const { return m_file.isOpen(); }
    uint32_t Version() const { return m_version; }
    uint32_t FrameCount() const { return m_frameCount; }
    uint64_t FrameIndexTableOffset() const { return m_tableOffset; }
    void GetFrameIndexTable(std::vector<SNvGeoFrameInfo>* table) const { *table = m_table; }

    // Replaces each out array by the bytes read; arrays whose offset is 0 are left as given.
    bool ReadFrame(uint32_t index, CNvByteArray* positions, CNvByteArray* texCoords, CNvByteArray* normals,
                   CNvByteArray* indices);
    // Checks frame index's counts and every array's range against the file, logged; reads nothing.
    bool CheckFrame(uint32_t index) const;
    // Reads the frame's arrays straight into the given memory, each at least as large as its count
    // asks for; a null destination or a zero offset skips that array.
    bool ReadFrameInto(uint32_t index, void* positions, void* texCoords, void* normals, void* indices);

private:
    bool ReadHeader();
    bool ReadFrameIndexTable();
    // Reads size bytes at offset when they lie wholly inside the file.
    bool ReadRange(uint64_t offset, uint64_t size, CNvByteArray* out);
    bool ReadRangeInto(uint64_t offset, uint64_t size, void* out);

    CNvString m_path;
    uint32_t m_version = 0;
    uint32_t m_frameCount = 0;
    uint64_t m_tableOffset = 0;
    uint64_t m_fileSize = 0;
    QFile m_file;
    std::vector<SNvGeoFrameInfo> m_table;
};

// Reads every frame of the file into a custom mesh; the caller owns and deletes the meshes. True
// also when no frame produced a mesh; false when the file cannot be read at all.
bool ReadGeometryFile(const CNvString& path, std::vector<CNv3DGeometryCustom*>* meshes);
