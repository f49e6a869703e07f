/*
 * Holds one value of a type known at run time and converts it on request to numbers, text, bytes,
 * a rectangle or a matrix. A type tag tells which member of the value union is live; small values
 * sit in the union itself, while strings, byte arrays, matrices and four-element arrays live on
 * the heap and belong to one variant. Copying duplicates such a payload, moving hands it over, and
 * clearing frees it. The converters switch on the tag, starting from success and reporting failure
 * through an optional flag. Two string hashes close the code.
 */
#include "engine/foundation/nv_variant.h"

#include "engine/foundation/nv_rounding.h"

#include <QMatrix4x4>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Lets callers pass no flag at all; the converters below report through it without testing for
// null themselves.
void SetOk(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

// Any text but an empty one, "0" or "false" counts as true, so "no" and "0.0" are true. This is
// looser than NvStringToBool, which accepts only nonzero integers, "true" and "yes".
bool TextToBool(const CNvString& text)
{
    if (text.isEmpty())
        return false;
    const CNvString lower = text.toLower();
    return lower != QLatin1String("0") && lower != QLatin1String("false");
}

// Cuts at an embedded terminator: the five bytes "ab", zero, "cd" give "ab". Without a zero the
// array comes back whole.
CNvByteArray UpToFirstZero(const CNvByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

} // namespace

CNvVariant::CNvVariant(bool value) : m_type(NV_VARIANT_BOOL) { m_value.b = value; }
CNvVariant::CNvVariant(int32_t value) : m_type(NV_VARIANT_INT) { m_value.i = value; }
CNvVariant::CNvVariant(uint32_t value) : m_type(NV_VARIANT_UINT) { m_value.u = value; }
CNvVariant::CNvVariant(int64_t value) : m_type(NV_VARIANT_INT64) { m_value.i64 = value; }
CNvVariant::CNvVariant(uint64_t value) : m_type(NV_VARIANT_UINT64) { m_value.u64 = value; }
CNvVariant::CNvVariant(float value) : m_type(NV_VARIANT_FLOAT) { m_value.f = value; }
CNvVariant::CNvVariant(double value) : m_type(NV_VARIANT_DOUBLE) { m_value.d = value; }
// Only the address is kept; the variant neither copies nor deletes what it points to.
CNvVariant::CNvVariant(void* pointer) : m_type(NV_VARIANT_POINTER) { m_value.p = pointer; }
CNvVariant::CNvVariant(const CNvString& value) : m_type(NV_VARIANT_STRING) { m_value.string = new CNvString(value); }
CNvVariant::CNvVariant(const CNvByteArray& value) : m_type(NV_VARIANT_BYTE_ARRAY)
{
    m_value.bytes = new CNvByteArray(value);
}

CNvVariant::CNvVariant(const QMatrix4x4& matrix) : m_type(NV_VARIANT_MATRIX4X4)
{
    m_value.matrix = new SNvMatrix4x4;
    std::memcpy(m_value.matrix->values, matrix.constData(), sizeof m_value.matrix->values);
    // QMatrix4x4 keeps its classification flags right behind the sixteen floats.
    static_assert(sizeof(QMatrix4x4) == sizeof(SNvMatrix4x4), "QMatrix4x4 layout");
    // Reads the flags by offset, 64 bytes in, because they follow the floats directly. The size
    // check above stops the build if the two layouts differ in size.
    std::memcpy(&m_value.matrix->flags, reinterpret_cast<const char*>(&matrix) + sizeof(float) * 16,
                sizeof(int32_t));
}

CNvVariant::CNvVariant(const SNvMatrix4x4& matrix) : m_type(NV_VARIANT_MATRIX4X4)
{
    m_value.matrix = new SNvMatrix4x4(matrix);
}

CNvVariant::CNvVariant(int32_t a, int32_t b, int32_t c, int32_t d) : m_type(NV_VARIANT_INT4)
{
    m_value.int4 = new int32_t[4]{a, b, c, d};
}

CNvVariant::CNvVariant(float a, float b, float c, float d) : m_type(NV_VARIANT_FLOAT4)
{
    m_value.float4 = new float[4]{a, b, c, d};
}

CNvVariant::CNvVariant(const CNvVariant& other) { Copy(other); }

// Relies on the order of the type enumeration: each heap-held type must be numbered from
// NV_VARIANT_STRING up. One placed below it would stay tagged in the source, and both variants
// would delete the same payload.
CNvVariant::CNvVariant(CNvVariant&& other) noexcept : m_type(other.m_type), m_value(other.m_value)
{
    // Owned payloads move; in-place values stay in the source as they were.
    if (m_type >= NV_VARIANT_STRING)
        other.m_type = NV_VARIANT_INVALID;
}

CNvVariant& CNvVariant::operator=(const CNvVariant& other)
{
    // On self-assignment Clear would free the payload that Copy is about to read.
    if (this != &other) {
        Clear();
        Copy(other);
    }
    return *this;
}

CNvVariant& CNvVariant::operator=(CNvVariant&& other) noexcept
{
    if (this != &other) {
        Clear();
        m_type = other.m_type;
        m_value = other.m_value;
        // Retagging the source as invalid is what transfers ownership: its destructor then skips
        // the delete, although its union still holds the old address.
        if (m_type >= NV_VARIANT_STRING)
            other.m_type = NV_VARIANT_INVALID;
    }
    return *this;
}

CNvVariant::~CNvVariant() { Clear(); }

// Overwrites tag and value without freeing anything, so a variant that may own a payload must go
// through Clear first, as the assignment operator does.
void CNvVariant::Copy(const CNvVariant& source)
{
    m_type = source.m_type;
    switch (m_type) {
    case NV_VARIANT_STRING: m_value.string = new CNvString(*source.m_value.string); break;
    case NV_VARIANT_BYTE_ARRAY: m_value.bytes = new CNvByteArray(*source.m_value.bytes); break;
    case NV_VARIANT_MATRIX4X4: m_value.matrix = new SNvMatrix4x4(*source.m_value.matrix); break;
    case NV_VARIANT_INT4: {
        const int32_t* s = source.m_value.int4;
        m_value.int4 = new int32_t[4]{s[0], s[1], s[2], s[3]};
        break;
    }
    case NV_VARIANT_FLOAT4: {
        const float* s = source.m_value.float4;
        m_value.float4 = new float[4]{s[0], s[1], s[2], s[3]};
        break;
    }
    default: m_value = source.m_value; break;
    }
}

// Chooses delete or delete[] to match how the constructors and Copy allocated. Resetting the tag
// afterwards makes a second call harmless, which matters because assignment clears and the
// destructor clears again.
void CNvVariant::Clear()
{
    switch (m_type) {
    case NV_VARIANT_STRING: delete m_value.string; break;
    case NV_VARIANT_BYTE_ARRAY: delete m_value.bytes; break;
    case NV_VARIANT_MATRIX4X4: delete m_value.matrix; break;
    case NV_VARIANT_INT4: delete[] m_value.int4; break;
    case NV_VARIANT_FLOAT4: delete[] m_value.float4; break;
    default: break;
    }
    m_type = NV_VARIANT_INVALID;
    m_value.u64 = 0;
}

// For text the flag stays true whatever the words are, since every string has a truth value here.
// Pointers, matrices and four-element arrays have none and give false with the flag cleared.
bool CNvVariant::ToBool(bool* ok) const
{
    SetOk(ok, true);
    switch (m_type) {
    case NV_VARIANT_BOOL: return m_value.b;
    case NV_VARIANT_INT: return m_value.i != 0;
    case NV_VARIANT_UINT: return m_value.u != 0;
    case NV_VARIANT_INT64: return m_value.i64 != 0;
    case NV_VARIANT_UINT64: return m_value.u64 != 0;
    case NV_VARIANT_FLOAT: return m_value.f != 0.0f; // NaN != 0 holds: NaN counts as true
    case NV_VARIANT_DOUBLE: return m_value.d != 0.0;
    case NV_VARIANT_STRING: return TextToBool(*m_value.string);
    case NV_VARIANT_BYTE_ARRAY: return TextToBool(QString::fromUtf8(*m_value.bytes));
    default: SetOk(ok, false); return false;
    }
}

// Wider integers keep their low 32 bits and still report success: the 64-bit value 4294967297
// gives 1, and the unsigned value 4294967295 gives -1. Text is read strictly in base 10, so "010"
// is 10, while "2.7" fails with 0 although the double 2.7 would be rounded.
int32_t CNvVariant::ToInt(bool* ok) const
{
    SetOk(ok, true);
    switch (m_type) {
    case NV_VARIANT_BOOL: return m_value.b ? 1 : 0;
    case NV_VARIANT_INT: return m_value.i;
    case NV_VARIANT_UINT: return int32_t(m_value.u);
    case NV_VARIANT_INT64: return int32_t(uint32_t(uint64_t(m_value.i64)));
    case NV_VARIANT_UINT64: return int32_t(uint32_t(m_value.u64));
    case NV_VARIANT_FLOAT: return NvRoundSaturating<int32_t>(m_value.f, ok);
    case NV_VARIANT_DOUBLE: return NvRoundSaturating<int32_t>(m_value.d, ok);
    case NV_VARIANT_STRING: return m_value.string->toInt(ok, 10);
    case NV_VARIANT_BYTE_ARRAY: return m_value.bytes->toInt(ok, 10);
    default: SetOk(ok, false); return 0;
    }
}

uint32_t CNvVariant::ToUInt(bool* ok) const
{
    SetOk(ok, true);
    switch (m_type) {
    case NV_VARIANT_BOOL: return m_value.b ? 1 : 0;
    case NV_VARIANT_INT: return uint32_t(m_value.i);
    case NV_VARIANT_UINT: return m_value.u;
    case NV_VARIANT_INT64: return uint32_t(uint64_t(m_value.i64));
    case NV_VARIANT_UINT64: return uint32_t(m_value.u64);
    // Rounds through 64 bits because values such as 3000000000 fit an unsigned 32-bit integer but
    // not a signed one. The low 32 bits are then taken, so -1.0 becomes 4294967295.
    case NV_VARIANT_FLOAT: return uint32_t(uint64_t(NvRoundSaturating<int64_t>(m_value.f, ok)));
    case NV_VARIANT_DOUBLE: return uint32_t(uint64_t(NvRoundSaturating<int64_t>(m_value.d, ok)));
    case NV_VARIANT_STRING: return m_value.string->toUInt(ok, 10);
    case NV_VARIANT_BYTE_ARRAY: return m_value.bytes->toUInt(ok, 10);
    default: SetOk(ok, false); return 0;
    }
}

int64_t CNvVariant::ToInt64(bool* ok) const
{
    SetOk(ok, true);
    switch (m_type) {
    case NV_VARIANT_BOOL: return m_value.b ? 1 : 0;
    case NV_VARIANT_INT: return m_value.i;
    case NV_VARIANT_UINT: return m_value.u;
    case NV_VARIANT_INT64: return m_value.i64;
    // Values from 2^63 up wrap to negative without clearing the flag: 2^64 - 1 reads as -1.
    case NV_VARIANT_UINT64: return int64_t(m_value.u64);
    case NV_VARIANT_FLOAT: return NvRoundSaturating<int64_t>(m_value.f, ok);
    case NV_VARIANT_DOUBLE: return NvRoundSaturating<int64_t>(m_value.d, ok);
    case NV_VARIANT_STRING: return m_value.string->toLongLong(ok, 10);
    case NV_VARIANT_BYTE_ARRAY: return m_value.bytes->toLongLong(ok, 10);
    default: SetOk(ok, false); return 0;
    }
}

namespace {
// Values from 2^63 up do not fit a signed 64-bit integer: convert them as unsigned.
template <typename Float> uint64_t RoundToUInt64(Float x, bool* ok)
{
    // Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
    const Float r = std::floor(x + Float(0.5));
    const Float two63 = Float(9223372036854775808.0);
    if (r >= two63) {
        // Converting a float of 2^64 or more to a 64-bit integer is undefined in C++, so such
        // values saturate before the cast: 1e20 gives the maximum and a cleared flag.
        if (r >= two63 * Float(2)) {
            SetOk(ok, false);
            return std::numeric_limits<uint64_t>::max();
        }
        return uint64_t(r);
    }
    // Negative values pass through the signed type, so -1.0 wraps to 2^64 - 1. NaN also arrives
    // here, as it fails the comparison above.
    return uint64_t(NvRoundSaturating<int64_t>(x, ok));
}
} // namespace

uint64_t CNvVariant::ToUInt64(bool* ok) const
{
    SetOk(ok, true);
    switch (m_type) {
    case NV_VARIANT_BOOL: return m_value.b ? 1 : 0;
    // Sign extension carries negatives over: -1 becomes 2^64 - 1.
    case NV_VARIANT_INT: return uint64_t(int64_t(m_value.i));
    case NV_VARIANT_UINT: return m_value.u;
    case NV_VARIANT_INT64: return uint64_t(m_value.i64);
    case NV_VARIANT_UINT64: return m_value.u64;
    case NV_VARIANT_FLOAT: return RoundToUInt64(m_value.f, ok);
    case NV_VARIANT_DOUBLE: return RoundToUInt64(m_value.d, ok);
    case NV_VARIANT_STRING: return m_value.string->toULongLong(ok, 10);
    case NV_VARIANT_BYTE_ARRAY: return m_value.bytes->toULongLong(ok, 10);
    default: SetOk(ok, false); return 0;
    }
}

double CNvVariant::ToDouble(bool* ok) const
{
    SetOk(ok, true);
    switch (m_type) {
    case NV_VARIANT_BOOL: return m_value.b ? 1.0 : 0.0;
    case NV_VARIANT_INT: return m_value.i;
    case NV_VARIANT_UINT: return m_value.u;
    // Integers beyond 2^53 may lose low digits with the flag still true: 9007199254740993 reads as
    // 9007199254740992. In ToFloat the same happens beyond 2^24.
    case NV_VARIANT_INT64: return double(m_value.i64);
    case NV_VARIANT_UINT64: return double(m_value.u64);
    case NV_VARIANT_FLOAT: return m_value.f;
    case NV_VARIANT_DOUBLE: return m_value.d;
    case NV_VARIANT_STRING: return m_value.string->toDouble(ok);
    case NV_VARIANT_BYTE_ARRAY: return m_value.bytes->toDouble(ok);
    default: SetOk(ok, false); return 0.0;
    }
}

float CNvVariant::ToFloat(bool* ok) const
{
    SetOk(ok, true);
    switch (m_type) {
    case NV_VARIANT_BOOL: return m_value.b ? 1.0f : 0.0f;
    case NV_VARIANT_INT: return float(m_value.i);
    case NV_VARIANT_UINT: return float(m_value.u);
    case NV_VARIANT_INT64: return float(m_value.i64);
    case NV_VARIANT_UINT64: return float(m_value.u64);
    case NV_VARIANT_FLOAT: return m_value.f;
    case NV_VARIANT_DOUBLE: return float(m_value.d);
    case NV_VARIANT_STRING: return m_value.string->toFloat(ok);
    case NV_VARIANT_BYTE_ARRAY: return m_value.bytes->toFloat(ok);
    default: SetOk(ok, false); return 0.0f;
    }
}

CNvString CNvVariant::ToString(bool* ok) const
{
    SetOk(ok, true);
    switch (m_type) {
    case NV_VARIANT_BOOL: return m_value.b ? QStringLiteral("true") : QStringLiteral("false");
    case NV_VARIANT_INT: return QString::number(m_value.i);
    case NV_VARIANT_UINT: return QString::number(m_value.u);
    case NV_VARIANT_INT64: return QString::number(qlonglong(m_value.i64));
    case NV_VARIANT_UINT64: return QString::number(qulonglong(m_value.u64));
    // Six significant digits make the text lossy: 1234567.0 becomes "1.23457e+06". They also hide
    // the widening to double, so 0.1f prints as "0.1".
    case NV_VARIANT_FLOAT: return QString::number(double(m_value.f), 'g', 6);
    case NV_VARIANT_DOUBLE: return QString::number(m_value.d, 'g', 6);
    case NV_VARIANT_STRING: return *m_value.string;
    case NV_VARIANT_BYTE_ARRAY: return QString::fromUtf8(UpToFirstZero(*m_value.bytes));
    default: SetOk(ok, false); return CNvString();
    }
}

// Byte arrays come back whole, zero bytes included, unlike in ToString. Other types take their
// text form, so the integer 42 gives the two bytes "42"; ToString sets the flag for them, and a
// type without text yields an empty array.
CNvByteArray CNvVariant::ToByteArray(bool* ok) const
{
    SetOk(ok, true);
    switch (m_type) {
    case NV_VARIANT_STRING: return m_value.string->toUtf8();
    case NV_VARIANT_BYTE_ARRAY: return *m_value.bytes;
    default: return ToString(ok).toUtf8();
    }
}

// A stored null pointer and a value of another type look the same to the caller.
void* CNvVariant::ToPointer() const { return m_type == NV_VARIANT_POINTER ? m_value.p : nullptr; }

// Writes the four elements in stored order, so the caller must supply room for four floats. Other
// types fill it with zeros, with no flag to tell that from a real zero rectangle.
void CNvVariant::ToRectF(float out[4]) const
{
    for (int k = 0; k < 4; ++k) {
        if (m_type == NV_VARIANT_FLOAT4)
            out[k] = m_value.float4[k];
        else if (m_type == NV_VARIANT_INT4)
            out[k] = float(m_value.int4[k]);
        else
            out[k] = 0.0f;
    }
}

SNvMatrix4x4 CNvVariant::ToMatrix4x4(bool* ok) const
{
    if (m_type == NV_VARIANT_MATRIX4X4) {
        SetOk(ok, true);
        return *m_value.matrix;
    }
    SetOk(ok, false);
    SNvMatrix4x4 identity{};
    const QMatrix4x4 id;
    std::memcpy(identity.values, id.constData(), sizeof identity.values);
    // Qt picks its matrix shortcuts by these flags, so they have to agree with the values copied
    // above.
    identity.flags = 0; // QMatrix4x4::Identity
    return identity;
}

// Multiplies by 31 and adds each UTF-16 unit, wrapping modulo 2^32: "ab" with seed 0 gives 97 * 31
// + 98 = 3105. Empty text returns the seed, and passing one result as the next seed hashes the
// texts as if joined.
uint32_t NvHashString(const CNvString& text, uint32_t seed)
{
    uint32_t h = seed;
    const ushort* units = text.utf16();
    for (int k = 0, n = text.size(); k < n; ++k)
        h = h * 31u + units[k];
    return h;
}

uint32_t NvHashByteArray(const CNvByteArray& bytes, uint32_t seed)
{
    uint32_t h = seed;
    // Reading the bytes as unsigned keeps those from 0x80 up positive where char is signed. ASCII
    // bytes hash like the same string, but other text differs: "é" with seed 0 gives 233 as a
    // string and 6214 as UTF-8.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (int k = 0, n = bytes.size(); k < n; ++k)
        h = h * 31u + p[k];
    return h;
}
