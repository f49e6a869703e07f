/*
 * Pins down how a variant converts its stored value to integers, booleans, floating numbers, text,
 * rectangles, pointers and matrices, what copying, moving and clearing leave behind, and how the
 * string hashes are computed. Integer conversions run as a parameterised table, one test for each
 * row; booleans and text loop over local tables. Many checks also read the success flag, because a
 * failed conversion still returns a definite value such as 0 or the nearest limit.
 */
#include "engine/foundation/nv_variant.h"

#include <gtest/gtest.h>

#include <QMatrix4x4>
#include <cmath>
#include <limits>

namespace {

// One stored value with its four expected integer readings. They share a single success flag, so a
// value that converts for one width but fails for another, such as 3e9, cannot be a row here and
// is tested separately.
struct IntRow
{
    const char* name;
    CNvVariant value;
    int32_t toInt;
    uint32_t toUInt;
    int64_t toInt64;
    uint64_t toUInt64;
    bool ok;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IntRow. A failing row is then reported by its name.
void PrintTo(const IntRow& row, std::ostream* os) { *os << row.name; }

class VariantIntegerConversions : public ::testing::TestWithParam<IntRow>
{
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST_P(VariantIntegerConversions, Row)
{
    const IntRow& row = GetParam();
    // The flag starts as the opposite of what is expected, and is reset before each call, so a
    // conversion that never writes it fails the test.
    bool ok = !row.ok;
    EXPECT_EQ(row.value.ToInt(&ok), row.toInt);
    EXPECT_EQ(ok, row.ok);
    ok = !row.ok;
    EXPECT_EQ(row.value.ToUInt(&ok), row.toUInt);
    EXPECT_EQ(ok, row.ok);
    ok = !row.ok;
    EXPECT_EQ(row.value.ToInt64(&ok), row.toInt64);
    EXPECT_EQ(ok, row.ok);
    ok = !row.ok;
    EXPECT_EQ(row.value.ToUInt64(&ok), row.toUInt64);
    EXPECT_EQ(ok, row.ok);
}

// Integers keep their low bits and still succeed: 0x100000005 reads as 5 in 32 bits. Halves round
// upwards, so 2.5 gives 3 and -2.5 gives -2, which is 0xFFFFFFFE unsigned. Doubles beyond 64 bits
// clamp and report failure, and NaN gives 0. The unsigned 32-bit result for -inf is 0 because
// those are the low bits of the clamped 0x8000000000000000.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantIntegerConversions,
    ::testing::Values(
        IntRow{"bool true", CNvVariant(true), 1, 1, 1, 1, true},
        IntRow{"int -1", CNvVariant(int32_t(-1)), -1, 0xFFFFFFFFu, -1, 0xFFFFFFFFFFFFFFFFull, true},
        IntRow{"uint max", CNvVariant(uint32_t(0xFFFFFFFFu)), -1, 0xFFFFFFFFu, 0xFFFFFFFFll, 0xFFFFFFFFull, true},
        IntRow{"int64 low bits", CNvVariant(int64_t(0x100000005ll)), 5, 5, 0x100000005ll, 0x100000005ull, true},
        IntRow{"uint64 max", CNvVariant(uint64_t(~0ull)), -1, 0xFFFFFFFFu, -1, ~0ull, true},
        IntRow{"double 2.5", CNvVariant(2.5), 3, 3, 3, 3, true},
        IntRow{"double -2.5", CNvVariant(-2.5), -2, 0xFFFFFFFEu, -2, 0xFFFFFFFFFFFFFFFEull, true},
        IntRow{"float 2.5f", CNvVariant(2.5f), 3, 3, 3, 3, true},
        IntRow{"double 1e20", CNvVariant(1e20), std::numeric_limits<int32_t>::max(), 0xFFFFFFFFu,
               std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max(), false},
        IntRow{"NaN", CNvVariant(kNaN), 0, 0, 0, 0, false},
        IntRow{"+inf", CNvVariant(kInf), std::numeric_limits<int32_t>::max(), 0xFFFFFFFFu,
               std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max(), false},
        IntRow{"-inf", CNvVariant(-kInf), std::numeric_limits<int32_t>::min(), 0,
               std::numeric_limits<int64_t>::min(), 0x8000000000000000ull, false},
        IntRow{"float 1e30", CNvVariant(1e30f), std::numeric_limits<int32_t>::max(), 0xFFFFFFFFu,
               std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max(), false},
        IntRow{"string 42", CNvVariant(QStringLiteral("42")), 42, 42, 42, 42, true},
        IntRow{"string junk", CNvVariant(QStringLiteral("4x")), 0, 0, 0, 0, false},
        IntRow{"bytes 17", CNvVariant(QByteArray("17")), 17, 17, 17, 17, true},
        IntRow{"invalid", CNvVariant(), 0, 0, 0, 0, false},
        IntRow{"pointer", CNvVariant(static_cast<void*>(nullptr)), 0, 0, 0, 0, false},
        IntRow{"float4", CNvVariant(1.f, 2.f, 3.f, 4.f), 0, 0, 0, 0, false}));

TEST(Variant, UnsignedReadingsOfLargeDoubles)
{
    bool ok = false;
    // From 2^63 up a double still fits an unsigned 64-bit value.
    EXPECT_EQ(CNvVariant(9223372036854775808.0).ToUInt64(&ok), 9223372036854775808ull);
    EXPECT_TRUE(ok);
    // This is 2^64 - 2048, the largest double below 2^64.
    EXPECT_EQ(CNvVariant(18446744073709549568.0).ToUInt64(&ok), 18446744073709549568ull);
    EXPECT_TRUE(ok);
    // 2^63 is one more than the largest signed value, so the signed reading clamps and fails where
    // the unsigned one succeeded.
    EXPECT_EQ(CNvVariant(9223372036854775808.0).ToInt64(&ok), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(ok);

    EXPECT_EQ(CNvVariant(3e9).ToInt(&ok), std::numeric_limits<int32_t>::max());
    EXPECT_FALSE(ok);
    // The unsigned 32-bit reading keeps the low bits of the 64-bit value, which is defined.
    EXPECT_EQ(CNvVariant(3e9).ToUInt(&ok), 3000000000u);
    EXPECT_TRUE(ok);
}

TEST(Variant, BoolConversions)
{
    // Text is compared whole and without regard to case: "FALSE" is false, but "False " with its
    // trailing blank is true, and so is "no". This differs from NvStringToBool, which reads "no"
    // as false. NaN counts as true, and 1 << 40 is true although its low 32 bits are all zero.
    const struct
    {
        CNvVariant value;
        bool expected;
        bool ok;
    } rows[] = {
        {CNvVariant(QStringLiteral("FALSE")), false, true}, {CNvVariant(QStringLiteral("0")), false, true},
        {CNvVariant(QString()), false, true},              {CNvVariant(QStringLiteral("no")), true, true},
        {CNvVariant(QStringLiteral("False ")), true, true}, {CNvVariant(QByteArray("false")), false, true},
        {CNvVariant(QByteArray("yes")), true, true},        {CNvVariant(kNaN), true, true},
        {CNvVariant(0.0f), false, true},                    {CNvVariant(int64_t(1) << 40), true, true},
        {CNvVariant(), false, false},                        {CNvVariant(1, 2, 3, 4), false, false},
    };
    for (const auto& row : rows) {
        bool ok = !row.ok;
        EXPECT_EQ(row.value.ToBool(&ok), row.expected) << row.value.ToString().toStdString();
        EXPECT_EQ(ok, row.ok);
    }
}

TEST(Variant, FloatingConversions)
{
    bool ok = false;
    EXPECT_EQ(CNvVariant(uint64_t(~0ull)).ToDouble(&ok), 18446744073709551615.0);
    EXPECT_TRUE(ok);
    // A reading through a signed type would give -1 here.
    EXPECT_GT(CNvVariant(uint64_t(~0ull)).ToDouble(), 0.0);
    EXPECT_EQ(CNvVariant(uint64_t(~0ull)).ToFloat(), 18446744073709551615.0f);
    EXPECT_EQ(CNvVariant(int32_t(-3)).ToDouble(), -3.0);
    EXPECT_EQ(CNvVariant(true).ToFloat(), 1.0f);
    // A double too large for a float becomes infinity and is not clamped to the largest float.
    EXPECT_EQ(CNvVariant(1e300).ToFloat(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(CNvVariant(QStringLiteral("2.25")).ToDouble(&ok), 2.25);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CNvVariant(QByteArray("0.5")).ToFloat(&ok), 0.5f);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CNvVariant(QStringLiteral("abc")).ToDouble(&ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CNvVariant().ToDouble(&ok), 0.0);
    EXPECT_FALSE(ok);
}

TEST(Variant, TextConversions)
{
    // Floating values are written with six significant digits, so 1234567.0 becomes 1.23457e+06. A
    // byte array read as text ends at its first zero byte, which leaves "ab" of the five bytes.
    const struct
    {
        CNvVariant value;
        const char* text;
    } rows[] = {
        {CNvVariant(true), "true"},
        {CNvVariant(false), "false"},
        {CNvVariant(int32_t(-12)), "-12"},
        {CNvVariant(uint32_t(4000000000u)), "4000000000"},
        {CNvVariant(int64_t(-9000000000ll)), "-9000000000"},
        {CNvVariant(uint64_t(~0ull)), "18446744073709551615"},
        {CNvVariant(0.1f), "0.1"},
        {CNvVariant(1234567.0), "1.23457e+06"},
        {CNvVariant(QStringLiteral("\u4e2d")), "\xE4\xB8\xAD"},
        {CNvVariant(QByteArray("ab\0cd", 5)), "ab"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.value.ToString(), QString::fromUtf8(row.text));
        // Byte arrays are left out because they return all their bytes, while the expected text
        // stops at the zero byte.
        if (row.value.Type() != NV_VARIANT_BYTE_ARRAY) {
            EXPECT_EQ(row.value.ToByteArray(), QByteArray(row.text));
        }
    }
    // A byte array reads back as itself, zero bytes included.
    EXPECT_EQ(CNvVariant(QByteArray("ab\0cd", 5)).ToByteArray(), QByteArray("ab\0cd", 5));
    bool ok = true;
    EXPECT_TRUE(CNvVariant(static_cast<void*>(&ok)).ToString(&ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(CNvVariant().ToByteArray().isEmpty());
}

TEST(Variant, RectsPointersAndMatrices)
{
    float r[4];
    CNvVariant(1, 2, 3, 4).ToRectF(r);
    EXPECT_EQ(r[0], 1.0f);
    EXPECT_EQ(r[1], 2.0f);
    EXPECT_EQ(r[2], 3.0f);
    EXPECT_EQ(r[3], 4.0f);
    CNvVariant(0.5f, 1.5f, 2.5f, 3.5f).ToRectF(r);
    EXPECT_EQ(r[3], 3.5f);
    // A value that is no rectangle writes zeros over the 0.5 and 3.5 left by the call before.
    CNvVariant(7.0).ToRectF(r);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[3], 0.0f);

    int x = 0;
    EXPECT_EQ(CNvVariant(static_cast<void*>(&x)).ToPointer(), &x);
    EXPECT_EQ(CNvVariant(int32_t(5)).ToPointer(), nullptr);

    QMatrix4x4 m;
    m.translate(1, 2, 3);
    const CNvVariant matrix(m);
    EXPECT_EQ(matrix.Type(), NV_VARIANT_MATRIX4X4);
    const CNvVariant copy(matrix);
    bool ok = false;
    // Read from the copy, so the matrix must survive copying as well as conversion. The values are
    // in column-major order, which puts the translation at indexes 12 to 14.
    const SNvMatrix4x4 back = copy.ToMatrix4x4(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back.values[12], 1.0f);
    EXPECT_EQ(back.values[13], 2.0f);
    EXPECT_EQ(back.values[14], 3.0f);
}

TEST(Variant, CopyMoveAndClear)
{
    CNvVariant text(QStringLiteral("hello"));
    CNvVariant copy = text;
    EXPECT_EQ(copy.ToString(), QStringLiteral("hello"));
    const CNvVariant& same = copy;
    // An assignment that released the old string before taking the new one would lose the text
    // here.
    copy = same; // self-assignment keeps the value
    EXPECT_EQ(copy.ToString(), QStringLiteral("hello"));

    // Moving a string takes it out of the source, which becomes invalid; the integer below stays
    // readable in both variants.
    CNvVariant moved(std::move(text));
    EXPECT_FALSE(text.IsValid()); // NOLINT(bugprone-use-after-move): the rule under test
    EXPECT_EQ(moved.ToString(), QStringLiteral("hello"));

    CNvVariant number(int32_t(7));
    CNvVariant movedNumber(std::move(number));
    EXPECT_EQ(number.ToInt(), 7); // NOLINT(bugprone-use-after-move): in-place values stay
    EXPECT_EQ(movedNumber.ToInt(), 7);

    CNvVariant quad(1, 2, 3, 4);
    CNvVariant target(QByteArray("x"));
    // The target already holds a byte array, which the move has to replace. The four-float source
    // ends up invalid, like the string and unlike the integer.
    target = std::move(quad);
    EXPECT_FALSE(quad.IsValid()); // NOLINT(bugprone-use-after-move)
    float r[4];
    target.ToRectF(r);
    EXPECT_EQ(r[2], 3.0f);

    target.Clear();
    EXPECT_FALSE(target.IsValid());
    EXPECT_FALSE(CNvVariant().IsValid());
}

TEST(StringHash, MultipliesBy31OverCodeUnits)
{
    // Each step multiplies the hash by 31 and adds the next unit: 97 * 31 + 98 = 3105.
    EXPECT_EQ(NvHashString(QStringLiteral("ab")), 97u * 31u + 98u);
    EXPECT_EQ(NvHashString(QStringLiteral("ab")), 3105u);
    // The second argument is the starting hash, so an empty string returns it unchanged.
    EXPECT_EQ(NvHashString(QString(), 77u), 77u);
    EXPECT_EQ(NvHashString(QStringLiteral("a"), 1u), 31u + 97u);
    EXPECT_EQ(NvHashByteArray(QByteArray("ab")), 3105u);
    // UTF-16 code units, not bytes: U+4E2D is one unit of 0x4E2D.
    EXPECT_EQ(NvHashString(QStringLiteral("\u4e2d")), 0x4E2Du);
    // Bytes count as unsigned: 0xFF adds 255, where a signed char would add -1.
    EXPECT_EQ(NvHashByteArray(QByteArray("\xFF")), 255u);
    // Wraps in 32 bits.
    uint32_t expected = 0;
    // A hundred characters overflow 32 bits many times over. The expected value is built in
    // uint32_t, whose arithmetic wraps modulo 2^32 by definition.
    const QString longText(100, QLatin1Char('z'));
    for (int k = 0; k < 100; ++k)
        expected = expected * 31u + uint32_t('z');
    EXPECT_EQ(NvHashString(longText), expected);
}
