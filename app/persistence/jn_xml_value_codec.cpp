/*
 * Converts numbers, flags, colours, points, frame rates, variants and attachment keys to XML
 * attribute text and back. On the reading side text goes through ToAscii into ParseInteger or
 * ParseDouble, the JNXmlTo functions add their own range and format rules, and the JNXmlAttr
 * helpers look an attribute up by name before parsing it. A parse failure comes back as an empty
 * optional, except in JNXmlToBool and JNXmlToFlag, which settle on true or false for whatever they
 * get. Doubles are written with six significant digits, so a value read back can differ slightly
 * from the one written. The last part makes strings fit for XML: it replaces forbidden characters
 * in texts and escapes keys that cannot serve as attribute names, reversibly.
 */
#include "app/persistence/jn_xml_value_codec.h"

#include "engine/foundation/nv_rect.h"

#include <QDebug>
#include <QXmlStreamAttributes>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Numbers are plain ASCII; anything else (or anything longer than a number can be) is malformed.
constexpr int kMaxNumberLength = 64;

// Copies the text into a caller's buffer of at least kMaxNumberLength chars, because from_chars
// works on char and not on UTF-16. The buffer gets no terminating zero; callers must go by
// *length, which is set only on success.
bool ToAscii(QStringView text, char* buffer, int* length)
{
    const int size = int(text.size());
    if (size == 0 || size > kMaxNumberLength)
        return false;
    const QChar* data = text.data();
    for (int i = 0; i < size; ++i) {
        // The lower bound shuts out the space as well as control characters, so " 12" or "12 " is
        // malformed and not trimmed.
        const ushort unit = data[i].unicode();
        if (unit > 0x7e || unit <= 0x20)
            return false;
        buffer[i] = char(unit);
    }
    *length = size;
    return true;
}

// Accepts a decimal integer that fills the whole text and fits Int. "+5" gives 5; "+-5" keeps its
// plus sign, which from_chars then refuses.
template <typename Int> std::optional<Int> ParseInteger(QStringView text)
{
    char buffer[kMaxNumberLength];
    int length = 0;
    if (!ToAscii(text, buffer, &length))
        return std::nullopt;
    const char* begin = buffer;
    const char* end = buffer + length;
    // from_chars takes no '+'; the writer never writes one but a hand-made file may.
    if (*begin == '+' && length > 1 && begin[1] != '-')
        ++begin;
    Int value{};
    const auto result = std::from_chars(begin, end, value, 10);
    // Both tests are needed: overflow is reported in ec, while trailing characters as in "12px"
    // leave ec clear and only stop ptr before the end.
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

// The double value of a number text; a value too small for a double becomes (signed) zero, one too
// large for it is out of range.
std::optional<double> ParseDouble(QStringView text)
{
    char buffer[kMaxNumberLength];
    int length = 0;
    if (!ToAscii(text, buffer, &length))
        return std::nullopt;
    const char* begin = buffer;
    const char* end = buffer + length;
    if (*begin == '+' && length > 1 && begin[1] != '-')
        ++begin;
    // from_chars would take "inf", "nan" and hexadecimal-free forms alike; only decimals are numbers here.
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // Tested before the range error because from_chars still consumes the whole number when it is
    // out of range: "1e-400" gets past this line, while "1-2" stops at the second sign and is
    // refused.
    if (result.ptr != end)
        return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // Out of range either way: tiny magnitudes have a negative exponent.
        const char* e = std::find_if(begin, end, [](char c) { return c == 'e' || c == 'E'; });
        // "1e-400" gives 0.0 and "-1e-400" gives -0.0, whereas "1e400" falls through and has no
        // value.
        if (e != end && e + 1 != end && e[1] == '-')
            return (*begin == '-') ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (result.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Compares the qualified name, prefix included, and returns the first match. The pointer refers
// into the attributes object, so it is good only while that object lives unchanged.
const QXmlStreamAttribute* FindAttribute(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.qualifiedName() == name)
            return &attribute;
    }
    return nullptr;
}

void LogMalformed(QLatin1String name, const QStringRef& value)
{
    qDebug().noquote() << "malformed value of attribute" << QString(name) + ':' << value.toString();
}

// Looks the attribute up and runs the given parser on its value. The caller gets the same empty
// optional for a missing and for a malformed attribute; only the malformed one is logged, here
// where the attribute's name is still known.
template <typename T, typename Parse>
std::optional<T> AttributeValue(const QXmlStreamAttributes& attributes, QLatin1String name, Parse parse)
{
    const QXmlStreamAttribute* attribute = FindAttribute(attributes, name);
    if (!attribute)
        return std::nullopt;
    const QStringRef value = attribute->value();
    std::optional<T> parsed = parse(QStringView(value));
    if (!parsed)
        LogMalformed(name, value);
    return parsed;
}

// Splits at commas with empty parts kept and parses each part as a float into out[0..count-1];
// false unless there are exactly `count` parts and all parse.
bool ParseFloats(QStringView text, float* out, int count)
{
    int part = 0;
    qsizetype start = 0;
    // The loop runs one step past the last character so that the end of the text closes the last
    // part like a comma. For "1,2" the parts end at i = 1 and i = 3; the size test comes first so
    // that text[3] is not read.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QLatin1Char(','))
            continue;
        // Refuses a surplus part before it could be written beyond out. On failure the earlier
        // elements of out may already be overwritten, so callers must drop them.
        if (part >= count)
            return false;
        const std::optional<float> value = JNXmlToFloat(text.mid(start, i - start));
        if (!value)
            return false;
        out[part++] = *value;
        start = i + 1;
    }
    return part == count;
}

bool EqualsIgnoringCase(QStringView text, QLatin1String word)
{
    return text.compare(word, Qt::CaseInsensitive) == 0;
}

} // namespace

// ---- Writing ----

QString JNXmlFromInt(qint64 value)
{
    return QString::number(qlonglong(value));
}

QString JNXmlFromUInt(quint64 value)
{
    return QString::number(qulonglong(value));
}

QString JNXmlFromDouble(double value)
{
    // Same text as printf's "%.6g" in the C locale, without touching the process locale.
    char buffer[48];
    // Six significant digits: 0.1 gives "0.1" and 1234567 gives "1.23457e+06". Infinity and NaN
    // come out as words, which ParseDouble refuses when reading. to_chars adds no terminating
    // zero, hence the length taken from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString JNXmlFromBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString JNXmlFromFloatList(const float* values, int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += JNXmlFromFloat(values[i]);
    }
    return text;
}

QString JNXmlFromColor(const float rgba[4])
{
    return JNXmlFromFloatList(rgba, 4);
}

// The order left, top, right, bottom is part of the file format; changing it would alter the
// meaning of rectangles already saved.
QString JNXmlFromRect(const CNvRectF& rect)
{
    const float values[4] = {rect.left, rect.top, rect.right, rect.bottom};
    return JNXmlFromFloatList(values, 4);
}

QString JNXmlFromPoint(float x, float y)
{
    const float values[2] = {x, y};
    return JNXmlFromFloatList(values, 2);
}

QString JNXmlFromPoint(float x, float y, float z)
{
    const float values[3] = {x, y, z};
    return JNXmlFromFloatList(values, 3);
}

// Writes for example "30000/1001", keeping the exact ratio. A denominator of zero or less is
// written as it is, but JNXmlToFrameRate will not read it back.
QString JNXmlFromFrameRate(int numerator, int denominator)
{
    return QString::number(numerator) + QLatin1Char('/') + QString::number(denominator);
}

// ---- Reading ----

std::optional<qint64> JNXmlToInt64(QStringView text)
{
    return ParseInteger<qint64>(text);
}

std::optional<qint32> JNXmlToInt32(QStringView text)
{
    return ParseInteger<qint32>(text);
}

// A negative number has no value here instead of wrapping round to a large one, and anything above
// 4294967295 fails as out of range.
std::optional<quint32> JNXmlToUInt32(QStringView text)
{
    if (!text.isEmpty() && text[0] == QLatin1Char('-'))
        return std::nullopt;
    return ParseInteger<quint32>(text);
}

std::optional<double> JNXmlToDouble(QStringView text)
{
    return ParseDouble(text);
}

// Parses as double first, which settles the syntax and shows the magnitude, and then picks one of
// three ways to a float: too large, too small for a normal float, or the ordinary range.
std::optional<float> JNXmlToFloat(QStringView text)
{
    const std::optional<double> value = ParseDouble(text);
    if (!value)
        return std::nullopt;
    const double magnitude = std::fabs(*value);
    // "3.4028235e38" is slightly above the largest float as a double, yet rounds to that float and
    // is accepted; "1e39" is refused.
    if (magnitude > double(std::numeric_limits<float>::max())) {
        // Rounding may still land on the largest float; only values that would become infinite overflow.
        char buffer[kMaxNumberLength];
        int length = 0;
        float single = 0;
        if (ToAscii(text, buffer, &length)) {
            const char* begin = (buffer[0] == '+') ? buffer + 1 : buffer;
            const auto result = std::from_chars(begin, buffer + length, single, std::chars_format::general);
            if (result.ec == std::errc() && std::isfinite(single))
                return single;
        }
        return std::nullopt;
    }
    // Covers zero and magnitudes below the smallest normal float. Narrowing the double gives a
    // subnormal or a signed zero, so "1e-50" becomes 0 and is not reported as malformed.
    if (magnitude < double(std::numeric_limits<float>::min()))
        return float(*value);
    // Parse the text itself as single precision so the value is rounded once, not twice.
    char buffer[kMaxNumberLength];
    int length = 0;
    // The result needs no test: ParseDouble has already put this same text through ToAscii. It has
    // also refused "+-", so dropping a leading plus sign below cannot expose a minus.
    ToAscii(text, buffer, &length);
    const char* begin = (buffer[0] == '+') ? buffer + 1 : buffer;
    float single = 0;
    const auto result = std::from_chars(begin, buffer + length, single, std::chars_format::general);
    if (result.ec != std::errc())
        return float(*value);
    return single;
}

// Leans towards false: only a non-zero integer, "true" or "yes" in whatever case count as true.
// "-1" is true; "1.0", "on" and an empty text are false.
bool JNXmlToBool(QStringView text)
{
    if (text.isEmpty())
        return false;
    if (const std::optional<qint64> number = ParseInteger<qint64>(text))
        return *number != 0;
    return EqualsIgnoringCase(text, QLatin1String("true")) || EqualsIgnoringCase(text, QLatin1String("yes"));
}

// Leans the other way from JNXmlToBool: whatever is not empty, "0" or "false" is true. "no" and
// "00" are therefore true here and false there, so the two cannot be swapped.
bool JNXmlToFlag(QStringView text)
{
    return !(text.isEmpty() || text == QLatin1String("0") ||
             EqualsIgnoringCase(text, QLatin1String("false")));
}

std::optional<std::array<float, 4>> JNXmlToColor(QStringView text)
{
    std::array<float, 4> values{};
    if (!ParseFloats(text, values.data(), 4))
        return std::nullopt;
    return values;
}

std::optional<CNvRectF> JNXmlToRect(QStringView text)
{
    float values[4];
    if (!ParseFloats(text, values, 4))
        return std::nullopt;
    return CNvRectF(values[0], values[1], values[2], values[3]);
}

std::optional<std::array<float, 2>> JNXmlToPoint2D(QStringView text)
{
    std::array<float, 2> values{};
    if (!ParseFloats(text, values.data(), 2))
        return std::nullopt;
    return values;
}

std::optional<std::array<float, 3>> JNXmlToPoint3D(QStringView text)
{
    std::array<float, 3> values{};
    if (!ParseFloats(text, values.data(), 3))
        return std::nullopt;
    return values;
}

// Unlike the fixed-size parsers, takes any number of parts, and an empty text is a valid empty
// list. An empty part is still an error, so "1,,2" and "1," have no value.
std::optional<QVector<float>> JNXmlToFloatList(QStringView text)
{
    QVector<float> values;
    if (text.isEmpty())
        return values;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QLatin1Char(','))
            continue;
        const std::optional<float> value = JNXmlToFloat(text.mid(start, i - start));
        if (!value)
            return std::nullopt;
        values.append(*value);
        start = i + 1;
    }
    return values;
}

// "30000/1001" gives {30000, 1001}. A plain "25" has no slash and is refused, as is "30/1/1",
// whose remainder "1/1" is not an integer. The numerator may be zero or negative here; limits on
// the rate itself are left to the caller.
std::optional<std::array<int, 2>> JNXmlToFrameRate(QStringView text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    const std::optional<qint32> numerator = JNXmlToInt32(text.left(slash));
    const std::optional<qint32> denominator = JNXmlToInt32(text.mid(slash + 1));
    if (!numerator || !denominator || *denominator <= 0)
        return std::nullopt;
    return std::array<int, 2>{*numerator, *denominator};
}

// ---- Attribute helpers ----

std::optional<qint64> JNXmlAttrInt64(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    return AttributeValue<qint64>(attributes, name, JNXmlToInt64);
}

std::optional<qint32> JNXmlAttrInt32(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    return AttributeValue<qint32>(attributes, name, JNXmlToInt32);
}

std::optional<float> JNXmlAttrFloat(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    return AttributeValue<float>(attributes, name, JNXmlToFloat);
}

std::optional<double> JNXmlAttrDouble(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    return AttributeValue<double>(attributes, name, JNXmlToDouble);
}

// An empty optional means only that the attribute is absent. A present value always gives an
// answer, so an unrecognised word reads as false and is not logged, unlike in the numeric helpers.
std::optional<bool> JNXmlAttrBool(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    const QXmlStreamAttribute* attribute = FindAttribute(attributes, name);
    if (!attribute)
        return std::nullopt;
    return JNXmlToBool(QStringView(attribute->value()));
}

std::optional<std::array<float, 4>> JNXmlAttrColor(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    return AttributeValue<std::array<float, 4>>(attributes, name, JNXmlToColor);
}

std::optional<CNvRectF> JNXmlAttrRect(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    return AttributeValue<CNvRectF>(attributes, name, JNXmlToRect);
}

// Tells a missing attribute (no value) from an empty one (an empty string). The text is copied, so
// it may outlive the attributes.
std::optional<QString> JNXmlAttrString(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    const QXmlStreamAttribute* attribute = FindAttribute(attributes, name);
    if (!attribute)
        return std::nullopt;
    return attribute->value().toString();
}

// ---- Expression variables ----

QString JNXmlVariantTypeName(const CNvVariant& value)
{
    switch (value.Type()) {
    case NV_VARIANT_BOOL:
        return QStringLiteral("bool");
    case NV_VARIANT_INT:
        return QStringLiteral("int");
    case NV_VARIANT_UINT:
        return QStringLiteral("uint");
    case NV_VARIANT_INT64:
        return QStringLiteral("int64");
    case NV_VARIANT_UINT64:
        return QStringLiteral("uint64");
    case NV_VARIANT_FLOAT:
        return QStringLiteral("float");
    case NV_VARIANT_DOUBLE:
        return QStringLiteral("double");
    case NV_VARIANT_STRING:
        return QStringLiteral("string");
    case NV_VARIANT_BYTE_ARRAY:
        return QStringLiteral("bytes");
    // With an unsupported type both the name and the text from JNXmlFromVariant are empty.
    // JNXmlToVariant takes the empty name for float, fails on the empty text and so yields no
    // value.
    default:
        return QString();
    }
}

QString JNXmlFromVariant(const CNvVariant& value)
{
    switch (value.Type()) {
    case NV_VARIANT_BOOL:
        return JNXmlFromBool(value.ToBool());
    case NV_VARIANT_INT:
    case NV_VARIANT_INT64:
        return JNXmlFromInt(value.ToInt64());
    case NV_VARIANT_UINT:
    case NV_VARIANT_UINT64:
        return JNXmlFromUInt(value.ToUInt64());
    case NV_VARIANT_FLOAT:
        return JNXmlFromFloat(value.ToFloat());
    case NV_VARIANT_DOUBLE:
        return JNXmlFromDouble(value.ToDouble());
    case NV_VARIANT_STRING:
    case NV_VARIANT_BYTE_ARRAY:
        return value.ToString();
    default:
        return QString();
    }
}

// Rebuilds a variant from its type name and text. A missing type name means float, and an unknown
// one has no value.
std::optional<CNvVariant> JNXmlToVariant(QStringView typeName, QStringView text)
{
    if (typeName.isEmpty() || typeName == QLatin1String("float")) {
        if (const std::optional<float> v = JNXmlToFloat(text))
            return CNvVariant(*v);
        return std::nullopt;
    }
    if (typeName == QLatin1String("double")) {
        if (const std::optional<double> v = JNXmlToDouble(text))
            return CNvVariant(*v);
        return std::nullopt;
    }
    // Stricter than JNXmlToBool: only the exact lower-case words that JNXmlFromBool writes are
    // taken, so "1" or "True" has no value.
    if (typeName == QLatin1String("bool")) {
        if (text == QLatin1String("true"))
            return CNvVariant(true);
        if (text == QLatin1String("false"))
            return CNvVariant(false);
        return std::nullopt;
    }
    if (typeName == QLatin1String("int")) {
        if (const std::optional<qint32> v = JNXmlToInt32(text))
            return CNvVariant(int32_t(*v));
        return std::nullopt;
    }
    if (typeName == QLatin1String("uint")) {
        if (const std::optional<quint32> v = JNXmlToUInt32(text))
            return CNvVariant(uint32_t(*v));
        return std::nullopt;
    }
    if (typeName == QLatin1String("int64")) {
        // The cast matters because qint64 is long long, which on some platforms is a different
        // type from int64_t even at the same width.
        if (const std::optional<qint64> v = JNXmlToInt64(text))
            return CNvVariant(int64_t(*v));
        return std::nullopt;
    }
    if (typeName == QLatin1String("uint64")) {
        if (!text.isEmpty() && text[0] == QLatin1Char('-'))
            return std::nullopt;
        // Parsed directly as unsigned, since JNXmlToInt64 would refuse the upper half of the
        // range, from 9223372036854775808 on.
        if (const std::optional<quint64> v = ParseInteger<quint64>(text))
            return CNvVariant(uint64_t(*v));
        return std::nullopt;
    }
    if (typeName == QLatin1String("string"))
        return CNvVariant(text.toString());
    if (typeName == QLatin1String("bytes"))
        return CNvVariant(text.toString().toUtf8());
    return std::nullopt;
}

// ---- Texts and attachment keys ----

namespace {

constexpr ushort kReplacementCharacter = 0xfffd;
// Starts an escaped key. An underscore may begin an XML name and a hyphen may follow it, so the
// mark plus hex digits is always a legal attribute name.
const QLatin1String kKeyEscapeMark("_-");

// Judges a single unit and lets surrogates through, so callers must check separately that these
// come in pairs.
bool IsXmlChar(ushort unit)
{
    if (unit < 0x20)
        return unit == 0x09 || unit == 0x0a || unit == 0x0d;
    return unit != 0xfffe && unit != 0xffff;
}

// XML 1.0 (fifth edition) name characters, over UTF-16 units; surrogates (the planes above the
// basic one) count as name characters only as a pair, checked by the caller.
bool IsNameStartUnit(ushort c)
{
    // The colon is left out although XML allows it in names, because a namespace-aware reader
    // would take it as the end of a prefix. A key such as "a:b" is therefore escaped.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xc0 && c <= 0xd6) ||
           (c >= 0xd8 && c <= 0xf6) || (c >= 0xf8 && c <= 0x2ff) || (c >= 0x370 && c <= 0x37d) ||
           (c >= 0x37f && c <= 0x1fff) || (c >= 0x200c && c <= 0x200d) || (c >= 0x2070 && c <= 0x218f) ||
           (c >= 0x2c00 && c <= 0x2fef) || (c >= 0x3001 && c <= 0xd7ff) || (c >= 0xf900 && c <= 0xfdcf) ||
           (c >= 0xfdf0 && c <= 0xfffd);
}

bool IsNameUnit(ushort c)
{
    return IsNameStartUnit(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xb7 ||
           (c >= 0x300 && c <= 0x36f) || (c >= 0x203f && c <= 0x2040);
}

bool IsPlainAttributeName(const QString& key)
{
    const int size = key.size();
    // A key that already begins with the mark must be escaped too, or decoding would mistake it
    // for an escaped one. Names beginning with "xml" are reserved, and "xmlns" would even declare
    // a namespace.
    if (size == 0 || key.startsWith(kKeyEscapeMark) ||
        key.startsWith(QLatin1String("xml"), Qt::CaseInsensitive))
        return false;
    const QChar* data = key.constData();
    for (int i = 0; i < size; ++i) {
        const ushort c = data[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            // Planes 1 to 14 are name characters (U+10000..U+EFFFF), start or not.
            if (i + 1 >= size || !QChar::isLowSurrogate(data[i + 1].unicode()))
                return false;
            const uint code = QChar::surrogateToUcs4(c, data[i + 1].unicode());
            if (code > 0xeffff)
                return false;
            ++i;
            continue;
        }
        if (QChar::isLowSurrogate(c))
            return false;
        // The first position has the stricter rule: "a1" is plain, while "1a" has to be escaped.
        if (i == 0 ? !IsNameStartUnit(c) : !IsNameUnit(c))
            return false;
    }
    return true;
}

int HexValue(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Replaces each unit that XML 1.0 forbids, lone surrogates included, and keeps valid pairs. The
// length stays the same, but the replaced characters cannot be recovered.
QString JNXmlSanitizeText(const QString& text)
{
    const int size = text.size();
    const QChar* data = text.constData();
    int i = 0;
    // Fast path: most texts are clean and are handed back shared.
    for (; i < size; ++i) {
        const ushort c = data[i].unicode();
        if (c >= 0x20 && c < 0xd800)
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(data[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (!QChar::isSurrogate(c) && IsXmlChar(c))
            continue;
        break;
    }
    if (i == size)
        return text;
    QString clean = text;
    // data() detaches the copy from the caller's string, so only the copy is changed. The loop
    // goes on from i, the first offending unit, as everything before it has passed.
    QChar* out = clean.data();
    for (; i < size; ++i) {
        const ushort c = out[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(out[i + 1].unicode())) {
            ++i;
            continue;
        }
        // The surrogate test has to stand beside IsXmlChar, which would accept a lone half.
        if (QChar::isSurrogate(c) || !IsXmlChar(c))
            out[i] = QChar(kReplacementCharacter);
    }
    return clean;
}

// Returns a usable key unchanged; otherwise writes the mark and four hex digits for each UTF-16
// unit. "1a" becomes "_-00310061", and the empty key becomes the bare mark. Working on units keeps
// even a lone surrogate intact.
QString JNXmlEncodeAttachmentKey(const QString& key)
{
    if (IsPlainAttributeName(key))
        return key;
    static const char digits[] = "0123456789abcdef";
    QString name;
    name.reserve(2 + 4 * key.size());
    name += kKeyEscapeMark;
    for (const QChar ch : key) {
        const ushort c = ch.unicode();
        name += QLatin1Char(digits[(c >> 12) & 0xf]);
        name += QLatin1Char(digits[(c >> 8) & 0xf]);
        name += QLatin1Char(digits[(c >> 4) & 0xf]);
        name += QLatin1Char(digits[c & 0xf]);
    }
    return name;
}

// Undoes JNXmlEncodeAttachmentKey. A name without the mark is the key itself, and "_-" alone gives
// the empty key.
QString JNXmlDecodeAttachmentKey(QStringView name)
{
    if (!name.startsWith(kKeyEscapeMark))
        return name.toString();
    const QStringView hex = name.mid(2);
    // A name that has the mark but not whole groups of four hex digits is no escape, so it is
    // returned as it stands, mark included. "_-abc" stays "_-abc"; a bad digit further on likewise
    // discards what was decoded so far.
    if (hex.size() % 4 != 0)
        return name.toString();
    QString key;
    key.reserve(int(hex.size() / 4));
    for (qsizetype i = 0; i < hex.size(); i += 4) {
        int unit = 0;
        for (qsizetype k = 0; k < 4; ++k) {
            const int v = HexValue(hex[i + k].unicode());
            if (v < 0)
                return name.toString();
            unit = (unit << 4) | v;
        }
        key += QChar(ushort(unit));
    }
    return key;
}
