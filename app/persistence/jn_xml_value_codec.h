#pragma once
// The value forms of project XML, both ways: the writer formats every number, flag, colour, point,
// rectangle and time through these functions and the reader parses them back through the same
// ones, so the two cannot drift apart.
//
// Forms:
// - times, in-points, durations: signed 64-bit microseconds in decimal; other integers in decimal;
// - floating values: general notation with 6 significant digits, fixed when the decimal exponent
//   lies in -4..5, else exponent notation with a sign and at least two digits; trailing zeros and
//   a trailing point dropped (1, 0.5, 1.33333, 1e+06);
// - booleans: "true" / "false";
// - colour: red, green, blue, alpha; rectangle: left, top, right, bottom; point: x, y (and z); each
//   component in the floating form, joined by commas without blanks;
// - frame rate: numerator "/" denominator.
//
// Parsing is strict and locale-free: a number with blanks, group separators, trailing text, no
// digits, or one that does not fit its type (or is not finite) is malformed and reads as absent
// (std::nullopt), never as 0. The attribute helpers log such a value with the attribute's name.

#include "engine/foundation/nv_variant.h"

#include <QString>
#include <QStringView>
#include <QVector>

#include <array>
#include <optional>

class CNvRectF;
class QXmlStreamAttributes;

// ---- Writing ----
QString JNXmlFromInt(qint64 value);
QString JNXmlFromUInt(quint64 value);
QString JNXmlFromDouble(double value);
inline QString JNXmlFromFloat(float value)
{
    return JNXmlFromDouble(double(value));
}
QString JNXmlFromBool(bool value);
QString JNXmlFromColor(const float rgba[4]);
QString JNXmlFromRect(const CNvRectF& rect);
QString JNXmlFromPoint(float x, float y);
QString JNXmlFromPoint(float x, float y, float z);
// Any number of floats joined by commas (mask vertices); an empty list gives "".
QString JNXmlFromFloatList(const float* values, int count);
QString JNXmlFromFrameRate(int numerator, int denominator);

// ---- Reading (absent on a malformed or out-of-range value) ----
std::optional<qint64> JNXmlToInt64(QStringView text);
std::optional<qint32> JNXmlToInt32(QStringView text);
std::optional<quint32> JNXmlToUInt32(QStringView text);
std::optional<double> JNXmlToDouble(QStringView text);
// Parsed as single precision: a finite value beyond the float range is out of range.
std::optional<float> JNXmlToFloat(QStringView text);
// An empty value is false; a base-10 integer is true when non-zero; otherwise true exactly for
// "true" or "yes" in any case.
bool JNXmlToBool(QStringView text);
// The rule of the two caption flags: false for "", "0" and "false" (any case), true for anything else.
bool JNXmlToFlag(QStringView text);
// Exactly four comma-separated floats.
std::optional<std::array<float, 4>> JNXmlToColor(QStringView text);
std::optional<CNvRectF> JNXmlToRect(QStringView text);
std::optional<std::array<float, 2>> JNXmlToPoint2D(QStringView text);
std::optional<std::array<float, 3>> JNXmlToPoint3D(QStringView text);
// Comma-separated floats, empty parts kept (so "1,,2" is malformed); "" is the empty list.
std::optional<QVector<float>> JNXmlToFloatList(QStringView text);
// "num/den" with both parts integers and den > 0.
std::optional<std::array<int, 2>> JNXmlToFrameRate(QStringView text);

// ---- Attribute helpers: absent when the attribute is missing; a malformed value is logged
// ("malformed value of attribute <name>: <value>") and also absent. ----
std::optional<qint64> JNXmlAttrInt64(const QXmlStreamAttributes& attributes, QLatin1String name);
std::optional<qint32> JNXmlAttrInt32(const QXmlStreamAttributes& attributes, QLatin1String name);
std::optional<float> JNXmlAttrFloat(const QXmlStreamAttributes& attributes, QLatin1String name);
std::optional<double> JNXmlAttrDouble(const QXmlStreamAttributes& attributes, QLatin1String name);
std::optional<bool> JNXmlAttrBool(const QXmlStreamAttributes& attributes, QLatin1String name);
std::optional<std::array<float, 4>> JNXmlAttrColor(const QXmlStreamAttributes& attributes,
                                                   QLatin1String name);
std::optional<CNvRectF> JNXmlAttrRect(const QXmlStreamAttributes& attributes, QLatin1String name);
std::optional<QString> JNXmlAttrString(const QXmlStreamAttributes& attributes, QLatin1String name);

// ---- Expression variables keep their kind: "exprVar" carries "type" with one of these names. ----
// The kind name of a variant ("bool", "int", "uint", "int64", "uint64", "float", "double",
// "string", "bytes"), or empty for kinds the format does not hold (pointers, matrices, quadruples).
QString JNXmlVariantTypeName(const CNvVariant& value);
// The value text of a variant of a held kind (numbers in the forms above, byte arrays as UTF-8).
QString JNXmlFromVariant(const CNvVariant& value);
// A variant of the named kind parsed from text; absent for an unknown kind or a malformed value.
// An empty kind name means a document written before kinds were kept: the value is a float.
std::optional<CNvVariant> JNXmlToVariant(QStringView typeName, QStringView text);

// ---- Texts and attachment keys ----
// The text with every character that XML 1.0 cannot hold (control characters other than tab, line
// feed and carriage return, unpaired surrogates, U+FFFE, U+FFFF) replaced by U+FFFD; a clean text
// is returned as it is (shared, no copy).
QString JNXmlSanitizeText(const QString& text);
// Attachment keys become attribute names. A key that is a plain XML name (no colon, not starting
// with "xml" in any case, not starting with the escape mark) is written unchanged; any other key
// (empty, blank, digit first, colon, "xmlns…", lone surrogates…) is written as the mark "_-"
// followed by four hexadecimal digits per UTF-16 unit of the key, which decodes back exactly.
QString JNXmlEncodeAttachmentKey(const QString& key);
// The reverse; a name that starts with the mark but is not a well-formed escape is kept as it is.
QString JNXmlDecodeAttachmentKey(QStringView name);

// ---- "fxParam" kinds beyond the four plain ones ("int", "float", "bool", "string") and "mask" ----
// "menu": the selected item's index in decimal; "color": a colour; "position2D"/"position3D": a point.
inline constexpr char kJNXmlParamMenu[] = "menu";
inline constexpr char kJNXmlParamColor[] = "color";
inline constexpr char kJNXmlParamPosition2D[] = "position2D";
inline constexpr char kJNXmlParamPosition3D[] = "position3D";
