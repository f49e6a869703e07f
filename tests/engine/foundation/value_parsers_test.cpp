/*
 * Checks the parsers that turn text into booleans, colours, vectors and single numbers, and the
 * functions that write values back as text. The boolean and colour tests walk a table and send
 * every row through both the QString and the QStringRef entry point, so the two must agree. The
 * number test reuses its output variables from call to call, which shows what a failed parse
 * leaves behind.
 */
#include "engine/foundation/nv_value_parsers.h"

#include <gtest/gtest.h>

namespace {

struct BoolCase
{
    const char* text;
    bool expected;
};

TEST(ValueParsers, BooleansFollowIntegerThenWordRule)
{
    // Text that reads as an integer is true when it is not zero, hence "-3". "1.0" is neither an
    // integer nor an accepted word, and 99999999999 does not fit 32 bits, so both are false.
    const BoolCase cases[] = {
        {"", false},     {"0", false},   {" 0 ", false}, {"1.0", false}, {"no", false},
        {"off", false},  {"on", false},  {"1", true},    {"+7", true},   {"-3", true},
        {" 1 ", true},   {"true", true}, {"TRUE", true}, {"yes", true},  {"YES", true},
        {"Yes", true},   {"truex", false}, {"99999999999", false},
    };
    for (const BoolCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(NvStringToBool(text), c.expected) << c.text;
        // The reference covers only the middle of "<...>": a parser that read past its bounds
        // would meet the brackets.
        const QString holder = QStringLiteral("<") + text + QStringLiteral(">");
        EXPECT_EQ(NvStringRefToBool(holder.midRef(1, text.size())), c.expected) << c.text;
    }
}

struct ColorCase
{
    const char* text;
    SNvColor expected;
};

TEST(ValueParsers, ColoursReadCommaSeparatedFloatsWithMissingPartsZero)
{
    // An unreadable or non-finite part becomes 0 and the parts after it are still read. An empty
    // part is dropped instead, so "1,,0.5,1" shifts left to 1, 0.5, 1, 0, while a part of blanks
    // keeps its place as 0.
    const ColorCase cases[] = {
        {"", {0, 0, 0, 0}},
        {"0.2", {0.2f, 0, 0, 0}},
        {"1,1,1,1,5", {1, 1, 1, 1}},
        {"a,1,1,1", {0, 1, 1, 1}},
        {"1;1;1;1", {0, 0, 0, 0}},
        {"1,0.5", {1, 0.5f, 0, 0}},
        {"1,,0.5,1", {1, 0.5f, 1, 0}},
        {"1, 0.5, 0.25, 1", {1, 0.5f, 0.25f, 1}},
        {"1e999,nan,inf,2", {0, 0, 0, 2}},
        {"1e-3,-1,  ,4", {0.001f, -1, 0, 4}},
    };
    for (const ColorCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(NvStringToColor(text), c.expected) << c.text;
        EXPECT_EQ(NvStringRefToColor(QStringRef(&text)), c.expected) << c.text;
    }
    const QString two = QStringLiteral("1,2");
    EXPECT_EQ(NvStringRefToVec3(QStringRef(&two)), (SNvVec3f{1, 2, 0}));
    const QString three = QStringLiteral("3,4,5");
    EXPECT_EQ(NvStringRefToVec2(QStringRef(&three)), (SNvVec2f{3, 4}));
}

TEST(ValueParsers, NumbersAreStrictDecimalText)
{
    float f = -1;
    EXPECT_TRUE(NvParseDescriptionFloat(u"\u00a0 2.5e1 \t", &f));
    EXPECT_FLOAT_EQ(f, 25.0f);

    EXPECT_FALSE(NvParseDescriptionFloat(u"2,5", &f));
    // The failed parse has overwritten the 25 from the call before.
    EXPECT_EQ(f, 0.0f);
    EXPECT_FALSE(NvParseDescriptionFloat(u"1e39", &f)) << "beyond the float range";
    EXPECT_FALSE(NvParseDescriptionFloat(u"nan", &f));
    EXPECT_FALSE(NvParseDescriptionFloat(u"-inf", &f));
    EXPECT_FALSE(NvParseDescriptionFloat(u"", &f));
    EXPECT_TRUE(NvParseDescriptionFloat(u"1e-60", &f)) << "underflow reads as 0 or tiny";
    EXPECT_EQ(f, 0.0f);

    int i = -1;
    EXPECT_TRUE(NvParseDescriptionInt(u" -2147483648 ", &i));
    EXPECT_EQ(i, -2147483647 - 1);
    EXPECT_FALSE(NvParseDescriptionInt(u"2147483648", &i));
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(NvParseDescriptionInt(u"12px", &i));
    EXPECT_FALSE(NvParseDescriptionInt(u"- 1", &i));
    EXPECT_FALSE(NvParseDescriptionInt(u"\u0661", &i)) << "digits are ASCII";
}

TEST(ValueParsers, TextFormsWrittenBack)
{
    EXPECT_EQ(NvColorToString({1, 0, 0, 1}), QStringLiteral("1,0,0,1"));
    EXPECT_EQ(NvColorToString({0.333333343f, 0, 0, 1}), QStringLiteral("0.333333,0,0,1"));
    EXPECT_EQ(NvColorToString({0.5f, 0.25f, 0, 1}), QStringLiteral("0.5,0.25,0,1"));
    // Codes 0 to 5 have names of their own; 6 falls back to "left", as -1 does below.
    const char* names[] = {"left", "center", "right", "top", "bottom", "vcenter", "left"};
    for (int code = 0; code <= 6; ++code)
        EXPECT_EQ(NvAlignmentName(code), QLatin1String(names[code])) << code;
    EXPECT_EQ(NvAlignmentName(-1), QStringLiteral("left"));
    EXPECT_EQ(NvLetterSpacingTypeName(true), QStringLiteral("absolute"));
    EXPECT_EQ(NvLetterSpacingTypeName(false), QStringLiteral("percentage"));
}

} // namespace
