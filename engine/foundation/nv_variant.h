#pragma once
// CNvVariant: the engine's tagged value. Configuration maps, frame and sample properties and effect
// settings keep their values in it, and every reader goes through the conversions, so a value stored
// as a string reads as a number and the reverse.

#include "engine/foundation/nv_types.h"

class QMatrix4x4;

enum ENvVariantType : int32_t
{
    NV_VARIANT_INVALID = -1,
    NV_VARIANT_BOOL = 0,
    NV_VARIANT_INT = 1,
    NV_VARIANT_UINT = 2,
    NV_VARIANT_INT64 = 3,
    NV_VARIANT_UINT64 = 4,
    NV_VARIANT_FLOAT = 5,
    NV_VARIANT_DOUBLE = 6,
    NV_VARIANT_POINTER = 7,
    NV_VARIANT_STRING = 8,
    NV_VARIANT_BYTE_ARRAY = 9,
    NV_VARIANT_MATRIX4X4 = 10,
    NV_VARIANT_INT4 = 11,
    NV_VARIANT_FLOAT4 = 12,
};

// A 4x4 float matrix as the GUI toolkit stores it: sixteen floats (column-major) and its
// classification flags.
struct SNvMatrix4x4
{
    float values[16];
    int32_t flags;
};

class CNvVariant
{
public:
    CNvVariant() = default;
    CNvVariant(bool value);
    CNvVariant(int32_t value);
    CNvVariant(uint32_t value);
    CNvVariant(int64_t value);
    CNvVariant(uint64_t value);
    CNvVariant(float value);
    CNvVariant(double value);
    CNvVariant(void* pointer);
    CNvVariant(const CNvString& value);
    CNvVariant(const char* utf8) = delete; // ambiguous between string and pointer: say which
    CNvVariant(const CNvByteArray& value);
    CNvVariant(const QMatrix4x4& matrix);
    CNvVariant(const SNvMatrix4x4& matrix);
    CNvVariant(int32_t a, int32_t b, int32_t c, int32_t d);
    CNvVariant(float a, float b, float c, float d);

    CNvVariant(const CNvVariant& other);
    CNvVariant(CNvVariant&& other) noexcept;
    CNvVariant& operator=(const CNvVariant& other);
    CNvVariant& operator=(CNvVariant&& other) noexcept;
    ~CNvVariant();

    void Copy(const CNvVariant& source);
    void Clear();

    int32_t Type() const { return m_type; }
    bool IsValid() const { return m_type != NV_VARIANT_INVALID; }

    // Conversions. When ok is given it is set to true, then to false when the stored kind cannot
    // become the asked one (or the text does not parse, or a floating value is NaN or out of range).
    bool ToBool(bool* ok = nullptr) const;
    int32_t ToInt(bool* ok = nullptr) const;
    uint32_t ToUInt(bool* ok = nullptr) const;
    int64_t ToInt64(bool* ok = nullptr) const;
    uint64_t ToUInt64(bool* ok = nullptr) const;
    double ToDouble(bool* ok = nullptr) const;
    float ToFloat(bool* ok = nullptr) const;
    CNvString ToString(bool* ok = nullptr) const;
    CNvByteArray ToByteArray(bool* ok = nullptr) const;
    void* ToPointer() const;
    // Four floats: a float quadruple as stored, an integer quadruple converted, otherwise zeros.
    void ToRectF(float out[4]) const;
    // The stored matrix, or identity for any other kind.
    SNvMatrix4x4 ToMatrix4x4(bool* ok = nullptr) const;

private:
    int32_t m_type = NV_VARIANT_INVALID;
    union {
        bool b;
        int32_t i;
        uint32_t u;
        int64_t i64;
        uint64_t u64;
        float f;
        double d;
        void* p;
        CNvString* string;
        CNvByteArray* bytes;
        SNvMatrix4x4* matrix;
        int32_t* int4;
        float* float4;
    } m_value{};
};

// The engine's hash of strings and byte arrays: h = h * 31 + unit over the UTF-16 code units
// (or bytes), in unsigned 32-bit arithmetic, starting from the seed.
uint32_t NvHashString(const CNvString& text, uint32_t seed = 0);
uint32_t NvHashByteArray(const CNvByteArray& bytes, uint32_t seed = 0);

// Hasher for standard unordered containers keyed by engine strings or byte arrays.
struct SNvStringHash
{
    size_t operator()(const CNvString& s) const { return NvHashString(s, 0); }
    size_t operator()(const CNvByteArray& b) const { return NvHashByteArray(b, 0); }
};
