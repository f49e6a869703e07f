/*
 * Checks storyboard expressions from text to value: a text is parsed into an owned tree, which is
 * then evaluated against built-in and named variables. Tables of texts cover accepted arithmetic
 * and refused input, where parsing returns null and sometimes prints a message to stderr. Further
 * tests cover constant folding, random values with and without the keep flag, the number generator
 * beneath them, and the limits on text length and nesting. A capture of stderr has to exist before
 * the call whose message is examined.
 */
#include "engine/storyboard/nv_storyboard_expression.h"

#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using vantrel::test::CapturedStderr;

namespace {

using Expr = std::unique_ptr<CNvStoryboardExpression>;

// Takes ownership of the raw parser result, so a null pointer here means the text was refused.
Expr Parse(const char* text, int32_t flags = 0)
{
    return Expr(CNvStoryboardExpression::Parse(CNvByteArray(text), flags));
}

struct SValueCase
{
    const char* text;
    double time;
    double expected;
};

TEST(StoryboardExpression, EvaluatesArithmeticFunctionsAndGroups)
{
    // Division by a value very close to zero gives 0 instead of a huge number: 1e-12 already
    // counts as zero, 1e-11 does not. Equal operators group from the left, so 2-3-4 is -5; mod
    // keeps the sign of the dividend, and round moves halves away from zero.
    const SValueCase cases[] = {
        {"1-2*3+4", 0, -1},
        {"2*-3+1", 0, -5},
        {"8/2/2", 0, 2},
        {"2-3-4", 0, -5},
        {"-2*3", 0, -6},
        {"+4", 0, 4},
        {"8/0", 0, 0},
        {"8/0.000000000001", 0, 0},
        {"1/0.00000000001", 0, 1e11},
        {"pow(2, 10)", 0, 1024},
        {"pow(3,3)", 0, 27},
        {"mod(-7, 3)", 0, -1},
        {"round(-2.5)", 0, -3},
        {"round(2.5)", 0, 3},
        {"min(3, 3)", 0, 3},
        {"max(2, 5)", 0, 5},
        {"floor(-1.5)+ceil(1.2)+trunc(-1.7)", 0, -2 + 2 - 1},
        {"degreesToRadians(180)", 0, 3.141592653589793},
        {"radiansToDegrees(C_PI)", 0, 180},
        {"exp(0)+log(C_E)+sqrt(16)", 0, 6},
        // A parenthesised group gives its value to the enclosing level.
        {"(TIME/1000)", 2500, 2.5},
        {"((1))", 0, 1},
        {"(2+3)*4", 0, 20},
        {"pow((1+1),10)", 0, 1024},
        {"pow((1+1),(5+5))", 0, 1024},
        {"sin((C_PI/2))", 0, 1},
        {"max((1),(2))", 0, 2},
        {"TIME * 2", 21, 42},
    };
    for (const SValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        Expr e = Parse(c.text);
        ASSERT_TRUE(e);
        NvStoryboardBuiltinVariables builtins;
        CNvStoryboardExpression::SetBuiltinVariable(&builtins, NV_STORYBOARD_VAR_TIME, c.time);
        const NvExpressionVariables variables{&builtins, nullptr};
        // The tolerance is relative for large results and never below 1e-9: 1e11 may be off by
        // 0.1, while 2.5 gets the 1e-9 floor.
        EXPECT_NEAR(e->Evaluate(&variables).ToDouble(), c.expected,
                    std::max(1e-9, std::fabs(c.expected) * 1e-12));
    }
}

TEST(StoryboardExpression, NamedVariablesAndStrings)
{
    NvStoryboardNamedVariables named;
    named.insert("x", CNvVariant(0.5));
    named.insert("a", CNvVariant(CNvString("ab")));
    named.insert("b", CNvVariant(CNvString("cd")));
    // The struct points at the map, so names inserted later, such as c below, are visible without
    // building it again.
    const NvExpressionVariables variables{nullptr, &named};

    Expr sinX = Parse("sin((x))");
    ASSERT_TRUE(sinX);
    EXPECT_DOUBLE_EQ(sinX->Evaluate(&variables).ToDouble(), std::sin(0.5));

    Expr concat = Parse("a+b");
    ASSERT_TRUE(concat);
    const CNvVariant joined = concat->Evaluate(&variables);
    EXPECT_EQ(joined.Type(), NV_VARIANT_STRING);
    EXPECT_EQ(joined.ToString(), "abcd");

    named.insert("c", CNvVariant(CNvString("ef")));
    Expr three = Parse("a+b+c");
    EXPECT_EQ(three->Evaluate(&variables).ToString(), "abcdef");
    // Plus joins only when both sides are strings. With a number on one side the string counts as
    // 0, so this is (0+1)+0 = 1, and the joined "abcd" times 2 below is 0.
    EXPECT_EQ(Parse("a+1+b")->Evaluate(&variables).ToDouble(), 1);
    EXPECT_EQ(Parse("(a+b)*2")->Evaluate(&variables).ToDouble(), 0);
    EXPECT_EQ(Parse("-a")->Evaluate(&variables).Type(), NV_VARIANT_DOUBLE);

    Expr mixed = Parse("a+2");
    EXPECT_DOUBLE_EQ(mixed->Evaluate(&variables).ToDouble(), 2);

    // An unknown name reads as 0 and is no error, hence 0*3+1 = 1.
    Expr unknown = Parse("nobody*3+1");
    EXPECT_DOUBLE_EQ(unknown->Evaluate(&variables).ToDouble(), 1);
    // TIME without any built-in map reads 0.
    Expr time = Parse("TIME * 2");
    // Covers both ways of having no built-ins: no variables at all, and variables whose built-in
    // pointer is null.
    EXPECT_DOUBLE_EQ(time->Evaluate(nullptr).ToDouble(), 0);
    EXPECT_DOUBLE_EQ(time->Evaluate(&variables).ToDouble(), 0);
}

struct SFailureCase
{
    const char* text;
    const char* message; // empty: refused without a particular line
};

TEST(StoryboardExpression, RefusesMalformedText)
{
    const SFailureCase cases[] = {
        {"", ""},
        {"__", "Expression: Identifier with only underscore is illegal!"},
        {"1.2.3", "Expression: Found more than one decimal point in a number!"},
        {"1$2", "Expression: Invalid character $"},
        {"sin 3", ""},
        {"(1", ""},
        {"1)", ""},
        {")", ""},
        {"1,2", ""},
        {"(1,2)", ""},
        {"1 2", ""},
        {"*", ""},
    };
    for (const SFailureCase& c : cases) {
        SCOPED_TRACE(c.text);
        CapturedStderr err;
        EXPECT_FALSE(Parse(c.text));
        // Rows with an empty message check the null result alone; whatever they print is ignored.
        if (*c.message) {
            EXPECT_TRUE(err.Take().contains(c.message));
        }
    }
}

// A wrong argument count is no parse error. Folding evaluates the call once during parsing, prints
// the warning and keeps 0 as a constant, so the later evaluation has nothing left to call and
// stays silent.
TEST(StoryboardExpression, FunctionWithoutArgumentsParsesAndWarnsWhileFolding)
{
    CapturedStderr err;
    Expr e = Parse("sin()");
    ASSERT_TRUE(e);
    const QByteArray log = err.Take();
    EXPECT_EQ(log.count("Expression: Invalid function or parameter count!"), 1);
    EXPECT_TRUE(e->IsConstant());
    EXPECT_DOUBLE_EQ(e->Evaluate(nullptr).ToDouble(), 0);
    EXPECT_TRUE(err.Take().isEmpty());
}

// TIME and random may differ between evaluations, so a tree that holds one must not be reduced to
// a constant, even if its other operands are constant.
TEST(StoryboardExpression, FoldsOnlyConstantSubtrees)
{
    EXPECT_TRUE(Parse("C_PI * 2")->IsConstant());
    EXPECT_DOUBLE_EQ(Parse("C_PI * 2")->Evaluate(nullptr).ToDouble(), 2 * 3.141592653589793);
    EXPECT_FALSE(Parse("TIME + C_PI")->IsConstant());
    EXPECT_FALSE(Parse("random(2)")->IsConstant());
}

TEST(StoryboardExpression, RandomKeepsItsDrawOnlyWithTheKeepFlag)
{
    Expr kept = Parse("random(5)", CNvStoryboardExpression::kKeepRandomValues);
    const double first = kept->Evaluate(nullptr).ToDouble();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 5);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(kept->Evaluate(nullptr).ToDouble(), first);

    Expr fresh = Parse("random(10, 20)", 0);
    // Without the flag two evaluations of the same tree draw separately.
    const double a = fresh->Evaluate(nullptr).ToDouble();
    const double b = fresh->Evaluate(nullptr).ToDouble();
    EXPECT_NE(a, b);
    EXPECT_GE(a, 10);
    EXPECT_LE(b, 20);
}

TEST(StoryboardExpression, WiggleStaysWithinItsAmplitude)
{
    Expr e = Parse("wiggle(2, 10)");
    ASSERT_TRUE(e);
    NvStoryboardBuiltinVariables builtins;
    const NvExpressionVariables variables{&builtins, nullptr};
    // Steps of 7.3 make the samples fall at changing places between the wiggle's random points, up
    // to a time of about 73000. The 1e-4 leaves room for rounding.
    for (int i = 0; i < 10000; ++i) {
        CNvStoryboardExpression::SetBuiltinVariable(&builtins, NV_STORYBOARD_VAR_TIME, i * 7.3);
        const double v = e->Evaluate(&variables).ToDouble();
        ASSERT_LE(std::fabs(v), 10.0 + 1e-4) << i;
    }
    // Without a built-in map wiggle cannot know the time.
    CapturedStderr err;
    EXPECT_DOUBLE_EQ(e->Evaluate(nullptr).ToDouble(), 0);
    EXPECT_TRUE(err.Take().contains("Expression: Invalid function or parameter count!"));

    // Negative times evaluate at 0.
    Expr kept = Parse("wiggle(2, 10)", CNvStoryboardExpression::kKeepRandomValues);
    CNvStoryboardExpression::SetBuiltinVariable(&builtins, NV_STORYBOARD_VAR_TIME, 0);
    const double atZero = kept->Evaluate(&variables).ToDouble();
    CNvStoryboardExpression::SetBuiltinVariable(&builtins, NV_STORYBOARD_VAR_TIME, -50);
    // Exact equality works because the kept draws are the same; without the flag the two
    // evaluations could use different random points.
    EXPECT_EQ(kept->Evaluate(&variables).ToDouble(), atZero);
    // Within one period the kept wiggle moves along a straight line.
    CNvStoryboardExpression::SetBuiltinVariable(&builtins, NV_STORYBOARD_VAR_TIME, 100);
    const double at100 = kept->Evaluate(&variables).ToDouble();
    CNvStoryboardExpression::SetBuiltinVariable(&builtins, NV_STORYBOARD_VAR_TIME, 200);
    const double at200 = kept->Evaluate(&variables).ToDouble();
    EXPECT_NEAR(at200 - at100, at100 - atZero, 1e-4);
}

// With the multiplier 16807 the product for the largest state is about 3.6e13, far beyond 32 bits,
// so it has to be formed in a wider type before the modulus is taken.
TEST(StoryboardExpression, ParkMillerProductDoesNotWrap)
{
    // The generator's published check value: from state 1 the 10000th state is 1043618065.
    int32_t state = 1;
    for (int i = 0; i < 10000; ++i)
        NextParkMillerRandom(&state);
    EXPECT_EQ(state, 1043618065);
    // The largest state stays inside the range and the value inside [0, 1].
    state = 2147483646;
    const float v = NextParkMillerRandom(&state);
    EXPECT_GT(state, 0);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
}

TEST(StoryboardExpression, RefusesOversizedAndDeeplyNestedText)
{
    struct SCapCase
    {
        QByteArray text;
        bool parses;
        const char* message;
    };
    const QByteArray within = QByteArray(256, '(') + "1" + QByteArray(256, ')');
    // The limits are tested on both sides: 256 brackets pass and 257 fail, 65536 bytes pass and
    // 65537 fail. Leading minus signs count as nesting too, since a chain of them also deepens the
    // tree.
    const SCapCase cases[] = {
        {within, true, ""},
        {QByteArray(257, '(') + "1" + QByteArray(257, ')'), false,
         "Expression: Expression is nested too deeply!"},
        {QByteArray(60000, '(') + "1", false, "Expression: Expression is nested too deeply!"},
        {QByteArray(300, '-') + "1", false, "Expression: Expression is nested too deeply!"},
        {QByteArray(200, '-') + "1", true, ""},
        {"1" + QByteArray(64 * 1024, ' '), false, "Expression: Expression text is too long!"},
        {QByteArray(64 * 1024 - 1, ' ') + "1", true, ""},
    };
    for (const SCapCase& c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        CapturedStderr err;
        Expr e(CNvStoryboardExpression::Parse(c.text, 0));
        EXPECT_EQ(bool(e), c.parses);
        const QByteArray log = err.Take();
        if (*c.message) {
            // Exactly one message: the refusal must not be repeated at the outer levels as the
            // parser backs out.
            EXPECT_EQ(log.count(c.message), 1);
        }
        if (e) {
            // Accepted trees are evaluated as well, so the nesting limit has to suit evaluation
            // and not just parsing.
            EXPECT_TRUE(std::isfinite(e->Evaluate(nullptr).ToDouble()));
        }
    }
}

} // namespace
