// The project XML value forms: what the writer formats and what the reader parses back.

#include "app/persistence/jn_xml_value_codec.h"

#include "engine/foundation/nv_rect.h"
#include "tests/support/capture_stderr.h"

#include <QXmlStreamAttributes>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks the codec in both directions: values to their exact text, text back to values, and
// unusable text to an empty optional. Tables of cases stream the input into the failure message,
// because a failure inside a loop would not otherwise tell which entry broke. Round trips compare
// text with text, since six digits lose precision and the value itself need not come back. Later
// tests build on the number forms: lists of floats, attributes that log bad values, variants with
// a kind, and finally attachment keys and texts that must fit into XML.
struct FloatForm
{
    double value;
    const char* text;
};

TEST(XmlValueCodec, FloatsUseSixSignificantDigitsInGeneralForm)
{
    // The exponent form starts where the decimal exponent is below -4 or reaches 6: 123456 and
    // 0.0001 stay plain, while 1234567 becomes 1.23457e+06 and 0.00001 becomes 1e-05. Trailing
    // zeros are dropped, and an exponent has at least two digits.
    const FloatForm cases[] = {
        {1.0, "1"},         {0.5, "0.5"},         {4.0 / 3.0, "1.33333"},
        {1e6, "1e+06"},     {123456.0, "123456"}, {1234567.0, "1.23457e+06"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"},   {-2.5, "-2.5"},
        {0.0, "0"},         {100.0, "100"},       {1e100, "1e+100"},
        {0.1f, "0.1"}, // single precision widened, then rounded to six digits
    };
    for (const FloatForm& c : cases)
        EXPECT_EQ(JNXmlFromDouble(c.value), QString::fromLatin1(c.text)) << c.text;
    EXPECT_EQ(JNXmlFromFloat(0.1f), QStringLiteral("0.1"));
    EXPECT_EQ(JNXmlFromFloat(1.0f / 3.0f), QStringLiteral("0.333333"));
}

TEST(XmlValueCodec, WrittenFloatsReadBackToTheSameText)
{
    // The values may lose digits but the text must be stable, or a project would change with each
    // save. 1.0 / 3.0 is written as 0.333333, which reads back as a slightly different number that
    // is again written as 0.333333. All of them lie within the range of a float, so both parsers
    // can take them.
    const double values[] = {1.0, 0.5, 1.0 / 3.0, 1e6, 1234567.0, 1e-5, -0.125, 3.14159265, 1e30, 7e-30};
    for (double v : values) {
        const QString text = JNXmlFromDouble(v);
        const std::optional<float> parsed = JNXmlToFloat(text);
        ASSERT_TRUE(parsed.has_value()) << qPrintable(text);
        EXPECT_EQ(JNXmlFromFloat(*parsed), text);
        const std::optional<double> parsedDouble = JNXmlToDouble(text);
        ASSERT_TRUE(parsedDouble.has_value());
        EXPECT_EQ(JNXmlFromDouble(*parsedDouble), text);
    }
}

TEST(XmlValueCodec, IntegersAndTimes)
{
    EXPECT_EQ(JNXmlFromInt(std::numeric_limits<qint64>::min()), QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(JNXmlFromUInt(4294967295u), QStringLiteral("4294967295"));
    // The lowest value has no positive counterpart in 64 bits: a parser that reads the digits
    // first and negates afterwards would overflow here.
    EXPECT_EQ(JNXmlToInt64(QStringLiteral("-9223372036854775808")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(JNXmlToInt64(QStringLiteral("40000000")), 40000000);
    // One leading plus is accepted; a lone "+" and "+-1" are refused in the next test.
    EXPECT_EQ(JNXmlToInt32(QStringLiteral("+7")), 7);
    EXPECT_EQ(JNXmlToUInt32(QStringLiteral("4294967295")), 4294967295u);
}

// Malformed or overflowing numbers are absent: a bad "volume" must not become 0 and mute a clip.
TEST(XmlValueCodec, MalformedOrOverflowingNumbersAreAbsent)
{
    // Number parsing is strict: no surrounding spaces, fractions, exponents, hexadecimal or digits
    // outside ASCII. The last two entries are one past the upper and lower limits of 64 bits.
    const char* badIntegers[] = {"",
                                 " 1",
                                 "1 ",
                                 "1.5",
                                 "12a",
                                 "0x10",
                                 "--1",
                                 "+-1",
                                 "+",
                                 "1e3",
                                 "١٢",
                                 "9223372036854775808",
                                 "-9223372036854775809"};
    // The table holds digits outside ASCII, so the text has to be decoded as UTF-8; Latin-1 would
    // turn them into other characters.
    for (const char* text : badIntegers)
        EXPECT_FALSE(JNXmlToInt64(QString::fromUtf8(text)).has_value()) << text;
    EXPECT_FALSE(JNXmlToInt32(QStringLiteral("2147483648")).has_value());
    // A negative number must be refused, not wrapped round to 4294967295.
    EXPECT_FALSE(JNXmlToUInt32(QStringLiteral("-1")).has_value());
    EXPECT_FALSE(JNXmlToUInt32(QStringLiteral("4294967296")).has_value());

    // "nan", "inf" and hexadecimal floats are forms that the C library's strtod accepts, so the
    // codec has to be stricter than that. "1,5" is refused because the comma separates list items
    // and is no decimal point.
    const char* badFloats[] = {"",    "abc",  "1,5",   "1.5x",  " 1", "nan",
                               "inf", "-inf", "1e999", "0x1p3", "1e", "."};
    for (const char* text : badFloats) {
        EXPECT_FALSE(JNXmlToDouble(QString::fromLatin1(text)).has_value()) << text;
        EXPECT_FALSE(JNXmlToFloat(QString::fromLatin1(text)).has_value()) << text;
    }
    // A double that a float cannot hold overflows the single-precision parse.
    EXPECT_TRUE(JNXmlToDouble(QStringLiteral("1e300")).has_value());
    EXPECT_FALSE(JNXmlToFloat(QStringLiteral("1e300")).has_value());
    // Underflow is not malformed: it is (nearly) zero.
    EXPECT_EQ(JNXmlToFloat(QStringLiteral("1e-60")), 0.0f);
    // 1e-60 is below the smallest float and 1e-400 below the smallest double, so both round to 0
    // instead of being refused as 1e999 is.
    EXPECT_EQ(JNXmlToDouble(QStringLiteral("1e-400")), 0.0);
}

TEST(XmlValueCodec, BooleanRules)
{
    struct Case
    {
        const char* text;
        bool boolValue;
        bool flagValue;
    };
    // The two readings part only at "no" and "on". JNXmlToBool takes words it does not know as
    // false, while JNXmlToFlag takes text as true unless it is empty, "false" or "0". Both ignore
    // case and count a non-zero number such as -3 as true.
    const Case cases[] = {{"", false, false},  {"true", true, true},    {"TRUE", true, true},
                          {"yes", true, true}, {"false", false, false}, {"False", false, false},
                          {"0", false, false}, {"1", true, true},       {"-3", true, true},
                          {"no", false, true}, {"on", false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(JNXmlToBool(QString::fromLatin1(c.text)), c.boolValue) << c.text;
        EXPECT_EQ(JNXmlToFlag(QString::fromLatin1(c.text)), c.flagValue) << c.text;
    }
    EXPECT_EQ(JNXmlFromBool(true), QStringLiteral("true"));
    EXPECT_EQ(JNXmlFromBool(false), QStringLiteral("false"));
}

TEST(XmlValueCodec, ColoursRectanglesPointsAndFrameRates)
{
    const float rgba[4] = {1.0f, 0.5f, 0.0f, 0.25f};
    EXPECT_EQ(JNXmlFromColor(rgba), QStringLiteral("1,0.5,0,0.25"));
    const std::optional<std::array<float, 4>> colour = JNXmlToColor(QStringLiteral("1,0.5,0,0.25"));
    ASSERT_TRUE(colour.has_value());
    EXPECT_EQ((*colour)[1], 0.5f);
    EXPECT_EQ((*colour)[3], 0.25f);
    // A colour needs exactly four numbers: too few, too many, an empty item, a non-number and an
    // empty text are each refused as a whole, with no partial result.
    for (const char* bad : {"1,0.5,0", "1,0.5,0,0.25,1", "1,,0,1", "1,0.5,x,1", ""})
        EXPECT_FALSE(JNXmlToColor(QString::fromLatin1(bad)).has_value()) << bad;

    EXPECT_EQ(JNXmlFromRect(CNvRectF(-1, 1, 1, -1)), QStringLiteral("-1,1,1,-1"));
    const std::optional<CNvRectF> rect = JNXmlToRect(QStringLiteral("-0.5,0.75,0.5,-0.75"));
    ASSERT_TRUE(rect.has_value());
    // The four values differ from each other, so two swapped sides would be noticed. The order in
    // the text is left, top, right, bottom.
    EXPECT_EQ(rect->left, -0.5f);
    EXPECT_EQ(rect->top, 0.75f);
    EXPECT_EQ(rect->right, 0.5f);
    EXPECT_EQ(rect->bottom, -0.75f);

    EXPECT_EQ(JNXmlFromPoint(0.5f, -2.0f), QStringLiteral("0.5,-2"));
    EXPECT_EQ(JNXmlFromPoint(1.0f, 2.0f, 3.5f), QStringLiteral("1,2,3.5"));
    // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside would split the macro's arguments.
    EXPECT_EQ(JNXmlToPoint2D(QStringLiteral("0.5,-2")), (std::array<float, 2>{0.5f, -2.0f}));
    EXPECT_FALSE(JNXmlToPoint2D(QStringLiteral("0.5,-2,1")).has_value());
    EXPECT_EQ(JNXmlToPoint3D(QStringLiteral("1,2,3.5")), (std::array<float, 3>{1.0f, 2.0f, 3.5f}));

    const float vertices[4] = {0.5f, 0.25f, 1.0f, 0.0f};
    EXPECT_EQ(JNXmlFromFloatList(vertices, 4), QStringLiteral("0.5,0.25,1,0"));
    // With a count of 0 the pointer must not be read, so null is allowed.
    EXPECT_EQ(JNXmlFromFloatList(nullptr, 0), QString());
    // An empty text is a valid list of no items, unlike a colour, where it is refused. A list with
    // an empty item, as in "0.5,,1", is still malformed.
    EXPECT_EQ(JNXmlToFloatList(QString())->size(), 0);
    EXPECT_EQ(JNXmlToFloatList(QStringLiteral("0.5,0.25,1"))->size(), 3);
    EXPECT_FALSE(JNXmlToFloatList(QStringLiteral("0.5,,1")).has_value());

    EXPECT_EQ(JNXmlFromFrameRate(25, 1), QStringLiteral("25/1"));
    EXPECT_EQ(JNXmlToFrameRate(QStringLiteral("30000/1001")), (std::array<int, 2>{30000, 1001}));
    // Both parts must be present and numeric, and the denominator must be above zero, so later
    // arithmetic cannot divide by it.
    for (const char* bad : {"25", "25/0", "25/-1", "/1", "25/1/1", "a/1"})
        EXPECT_FALSE(JNXmlToFrameRate(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST(XmlValueCodec, AttributeHelpersTellAbsentFromMalformedAndLogTheLatter)
{
    QXmlStreamAttributes attributes;
    attributes.append(QStringLiteral("volume"), QStringLiteral("oops"));
    attributes.append(QStringLiteral("inPoint"), QStringLiteral("40000"));
    attributes.append(QStringLiteral("bold"), QStringLiteral("yes"));

    // Capturing starts before the first helper call, so the log taken below holds the messages of
    // all of them.
    vantrel::test::CapturedStderr captured;
    // A malformed value gives the same empty result as a missing attribute; only the log line
    // tells them apart.
    EXPECT_FALSE(JNXmlAttrFloat(attributes, QLatin1String("volume")).has_value());
    EXPECT_EQ(JNXmlAttrInt64(attributes, QLatin1String("inPoint")), 40000);
    EXPECT_FALSE(JNXmlAttrInt64(attributes, QLatin1String("outPoint")).has_value());
    EXPECT_EQ(JNXmlAttrBool(attributes, QLatin1String("bold")), true);
    EXPECT_FALSE(JNXmlAttrBool(attributes, QLatin1String("italic")).has_value());
    EXPECT_EQ(JNXmlAttrString(attributes, QLatin1String("inPoint")), QStringLiteral("40000"));
    const QByteArray log = captured.Take();
    EXPECT_NE(log.indexOf("malformed value of attribute volume: oops"), -1) << log.constData();
    // Exactly one message: the missing outPoint and italic must stay silent, because leaving out
    // an attribute is normal.
    EXPECT_EQ(log.count("malformed"), 1) << log.constData();
}

// Expression variables keep their kind across a write and a read.
TEST(XmlValueCodec, VariantsKeepTheirKind)
{
    // The integers are chosen so that a narrower kind cannot hold them: 1 << 40 does not fit 32
    // bits, and 1 << 63 is one more than the signed 64-bit maximum. The text with commas must come
    // back whole and not be split like a list.
    const CNvVariant values[] = {CNvVariant(true),
                                 CNvVariant(int32_t(-7)),
                                 CNvVariant(uint32_t(7)),
                                 CNvVariant(int64_t(1) << 40),
                                 CNvVariant(uint64_t(1) << 63),
                                 CNvVariant(0.25f),
                                 CNvVariant(1.0 / 3.0),
                                 CNvVariant(QStringLiteral("a text, with commas")),
                                 CNvVariant(QByteArray("bytes"))};
    for (const CNvVariant& value : values) {
        const QString type = JNXmlVariantTypeName(value);
        // An empty name would be read back as a float, as shown below, and the kind would be lost
        // without an error.
        ASSERT_FALSE(type.isEmpty());
        const std::optional<CNvVariant> back = JNXmlToVariant(type, JNXmlFromVariant(value));
        ASSERT_TRUE(back.has_value()) << qPrintable(type);
        EXPECT_EQ(back->Type(), value.Type()) << qPrintable(type);
        // Compared as text because 1.0 / 3.0 keeps only six digits, so the value read back is not
        // the one written.
        EXPECT_EQ(JNXmlFromVariant(*back), JNXmlFromVariant(value)) << qPrintable(type);
    }
    EXPECT_EQ(JNXmlFromVariant(CNvVariant(true)), QStringLiteral("true"));
    EXPECT_EQ(JNXmlFromVariant(CNvVariant(0.5)), QStringLiteral("0.5"));
    // Documents written before kinds were kept hold float values without "type".
    EXPECT_EQ(JNXmlToVariant(QString(), QStringLiteral("2"))->Type(), int(NV_VARIANT_FLOAT));
    // A value that does not fit its declared kind, or a kind that is not known, gives nothing;
    // there is no fall-back to float.
    EXPECT_FALSE(JNXmlToVariant(QStringLiteral("bool"), QStringLiteral("maybe")).has_value());
    EXPECT_FALSE(JNXmlToVariant(QStringLiteral("int"), QStringLiteral("1.5")).has_value());
    EXPECT_FALSE(JNXmlToVariant(QStringLiteral("matrix"), QStringLiteral("1")).has_value());
    // A variant of four floats has no type name, so a caller has to check for an empty name before
    // writing one.
    EXPECT_TRUE(JNXmlVariantTypeName(CNvVariant(1.0f, 2.0f, 3.0f, 4.0f)).isEmpty());
}

} // namespace

namespace {

// Attachment keys: plain XML names stay as they are, everything else is escaped and decodes back.
TEST(XmlValueCodec, AttachmentKeysEscapeReversiblyAndLeavePlainNames)
{
    // XML names may hold letters beyond ASCII, so accented and Chinese characters stay readable
    // and are not escaped.
    const QStringList plain{"oriPath", "a", "_x", "été", "with-dash.dot", "名前"};
    for (const QString& key : plain)
        EXPECT_EQ(JNXmlEncodeAttachmentKey(key), key) << key.toStdString();
    // None of these can stand as a plain name: empty, holding a space or colon, starting with a
    // digit, dash or dot, or starting with "xml" in any case, which XML reserves. Keys that
    // already start with "_-" are escaped too, or decoding would take them for escapes. Lone
    // surrogates are not valid characters at all.
    const QStringList odd{"",
                          " ",
                          "1a",
                          "a:b",
                          "xmlns",
                          "XmlX",
                          "_-",
                          "_-0041",
                          "a b",
                          "-lead",
                          ".lead",
                          QString(QChar(0xdfff)),
                          QString(QChar(0xd800)) + "a"};
    for (const QString& key : odd) {
        const QString name = JNXmlEncodeAttachmentKey(key);
        // The mark is how decoding tells an escaped name from a plain one, so each escaped key has
        // to start with it, even the empty key.
        EXPECT_TRUE(name.startsWith("_-")) << key.toStdString();
        EXPECT_EQ(JNXmlDecodeAttachmentKey(name), key) << name.toStdString();
    }
    // A name carrying the mark without a well-formed escape is kept as it is.
    EXPECT_EQ(JNXmlDecodeAttachmentKey(QStringLiteral("_-12")), QStringLiteral("_-12"));
    EXPECT_EQ(JNXmlDecodeAttachmentKey(QStringLiteral("_-zzzz")), QStringLiteral("_-zzzz"));
}

TEST(XmlValueCodec, TextsAreCleanedOfWhatXmlCannotHold)
{
    const QString clean = QStringLiteral("tab\tline\nreturn\r and \U0001F600");
    // Clean text must come back sharing its data, not as an equal copy, so the usual case costs no
    // allocation. Tab, line feed and carriage return are the only control characters below 0x20
    // that XML 1.0 allows, and the emoji is a proper surrogate pair that must not be broken up.
    EXPECT_TRUE(JNXmlSanitizeText(clean).isSharedWith(clean));
    // One of each kind that XML forbids: a control character, a high surrogate followed by a
    // letter, a low surrogate without a high one, and 0xffff. Each is replaced by one U+FFFD, so
    // the text keeps its length of six.
    const QString dirty =
        QStringLiteral("a") + QChar(0x01) + QChar(0xd800) + "b" + QChar(0xdc00) + QChar(0xffff);
    EXPECT_EQ(JNXmlSanitizeText(dirty),
              QStringLiteral("a") + QChar(0xfffd) + QChar(0xfffd) + "b" + QChar(0xfffd) + QChar(0xfffd));
}

} // namespace
