#pragma once
// CNvLutData: one binary colour-look file (".kvlut") read into memory for the LUT effect, which
// builds its textures from the level table and the RGB triples. LUT files come from projects and
// downloaded packages, so every offset and size in them is checked against the file before it is
// used.
//
// Layout (little-endian): ".KV-LUT " signature, uint32 version (1), uint32 level count n (1..65),
// uint32 reserved (0), uint32 3D flag, 8 unread bytes, uint64 level-table offset, 8 unread bytes.
// At the offset: n float32 levels, followed at once by n*n*n (3D) or n (1D) 8-bit RGB triples.

#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <vector>

class CNvLutData
{
public:
    static constexpr uint32_t kMaxLevelCount = 65;
    static constexpr int kHeaderSize = 48;

    explicit CNvLutData(const CNvString& path);
    ~CNvLutData();
    CNvLutData(const CNvLutData&) = delete;
    CNvLutData& operator=(const CNvLutData&) = delete;

    // True once the level table was loaded: the LUT effect's "loaded".
    bool HasLevelValues() const { return !m_levelValues.empty(); }
    int LevelCount() const { return static_cast<int>(m_levelValues.size()); }
    const float* LevelValues() const { return m_levelValues.empty() ? nullptr : m_levelValues.data(); }
    bool Is3D() const { return m_is3D; }
    // n*n*n*3 (3D) or n*3 (1D) bytes, 64-byte aligned; null when not loaded.
    const uint8_t* Data() const { return m_data; }
    size_t DataSize() const { return m_data ? DataSizeFor(LevelCount(), m_is3D) : 0; }
    int32_t Version() const { return m_version; }
    const CNvString& Path() const { return m_path; }

    void Free();

    static size_t DataSizeFor(int levelCount, bool is3D)
    {
        const size_t n = static_cast<size_t>(levelCount);
        return (is3D ? n * n * n : n) * 3;
    }

private:
    void Load();

    CNvString m_path;
    int32_t m_version = 0;
    bool m_is3D = true;
    std::vector<float> m_levelValues;
    void* m_block = nullptr;   // what was allocated
    uint8_t* m_data = nullptr; // its first 64-byte aligned byte
};
