#pragma once
// Builds compiled shader containers byte by byte for the reader's tests, written from the format's
// description and independent of the build-time compiler, so that the two check each other.

#include <QByteArray>
#include <QtEndian>
#include <cstdint>
#include <initializer_list>
#include <zlib.h>

namespace vantrel::test {

class CKvcBytes
{
public:
    CKvcBytes& U8(uint8_t v)
    {
        m_data.append(char(v));
        return *this;
    }
    CKvcBytes& U16(uint16_t v)
    {
        U8(uint8_t(v & 0xFF));
        return U8(uint8_t(v >> 8));
    }
    CKvcBytes& I32(int32_t v)
    {
        const uint32_t u = uint32_t(v);
        U16(uint16_t(u & 0xFFFF));
        return U16(uint16_t(u >> 16));
    }
    CKvcBytes& Str(const QByteArray& s)
    {
        I32(int32_t(s.size()));
        m_data.append(s);
        return *this;
    }
    CKvcBytes& Raw(const QByteArray& bytes)
    {
        m_data.append(bytes);
        return *this;
    }
    // An interface variable without array dimensions.
    CKvcBytes& Variable(const QByteArray& name, uint16_t type, uint16_t location, uint16_t binding)
    {
        Str(name).U16(type).U16(location).U16(binding).U16(0).U16(0).I32(0);
        return U16(0);
    }
    // A plain (non-structure) member without array dimensions or nested members.
    CKvcBytes& Member(const QByteArray& name, uint16_t type, int32_t offset, int32_t size)
    {
        Str(name).U16(type).I32(offset).I32(size).U16(0).U16(0).U16(0).U8(0);
        return U16(0);
    }
    // Seven empty tables and a zero work-group size.
    CKvcBytes& EmptyDescription()
    {
        for (int i = 0; i < 7; ++i)
            U16(0);
        return I32(0).I32(0).I32(0);
    }
    CKvcBytes& Variant(int32_t kind, int32_t version, int32_t flags, const QByteArray& source,
                       const QByteArray& entry = "main", int32_t variantFlags = 0)
    {
        I32(kind).I32(version).I32(flags).Str(source).Str(entry);
        return I32(variantFlags);
    }
    const QByteArray& Data() const { return m_data; }
    int Size() const { return m_data.size(); }

private:
    QByteArray m_data;
};

// The outer layer: big-endian payload size, then the zlib stream.
inline QByteArray KvcWrap(const QByteArray& payload, uint32_t announcedSize)
{
    uLongf compressedSize = compressBound(uLong(payload.size()));
    QByteArray out(4 + int(compressedSize), Qt::Uninitialized);
    qToBigEndian<uint32_t>(announcedSize, out.data());
    compress2(reinterpret_cast<Bytef*>(out.data() + 4), &compressedSize,
              reinterpret_cast<const Bytef*>(payload.constData()), uLong(payload.size()), 9);
    out.resize(4 + int(compressedSize));
    return out;
}
inline QByteArray KvcWrap(const QByteArray& payload)
{
    return KvcWrap(payload, uint32_t(payload.size()));
}

// A vertex container with an empty description and the given variants.
inline CKvcBytes KvcHeader(uint16_t version = 1, uint16_t stage = 0)
{
    CKvcBytes bytes;
    bytes.U16(version).U16(stage);
    return bytes;
}

} // namespace vantrel::test
