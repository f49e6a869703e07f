#pragma once
// ".kvlut" colour tables written for tests and their fixtures.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vantrel::test {

// Writes a three-dimensional ".kvlut" table: the levels, then for every (red, green, blue) level
// index, blue fastest, the colour `table` gives at those level values (indexed 0 to 2 for red,
// green and blue), rounded to 8 bits.
template <typename Table>
bool WriteKvLut(const QString& path, const std::vector<float>& levels, const Table& table)
{
    const uint32_t n = uint32_t(levels.size());
    QByteArray bytes(48, '\0');
    std::memcpy(bytes.data(), ".KV-LUT ", 8);
    auto* h = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<quint32>(1, h + 8);
    qToLittleEndian<quint32>(n, h + 12);
    qToLittleEndian<quint32>(1, h + 20);
    qToLittleEndian<quint64>(48, h + 32);
    for (float v : levels) {
        uchar le[4];
        qToLittleEndian<float>(v, le);
        bytes.append(reinterpret_cast<const char*>(le), 4);
    }
    for (uint32_t r = 0; r < n; ++r)
        for (uint32_t g = 0; g < n; ++g)
            for (uint32_t b = 0; b < n; ++b) {
                const auto c = table(levels[r], levels[g], levels[b]);
                for (int ch = 0; ch < 3; ++ch)
                    bytes.append(char(uint8_t(std::clamp(double(c[ch]), 0.0, 1.0) * 255.0 + 0.5)));
            }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// `n` levels evenly from 0 to 1.
inline std::vector<float> EvenLevels(int n)
{
    std::vector<float> levels;
    for (int i = 0; i < n; ++i)
        levels.push_back(float(i) / float(n - 1));
    return levels;
}

} // namespace vantrel::test
