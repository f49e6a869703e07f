#include "engine/foundation/nv_value_parsers.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool IsDescriptionSpace(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r' || u == 0x85 ||
           u == 0xA0;
}

QStringView Trimmed(QStringView text)
{
    int begin = 0;
    int end = int(text.size());
    while (begin < end && IsDescriptionSpace(text[begin]))
        ++begin;
    while (end > begin && IsDescriptionSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Numbers are plain ASCII; anything else in the text makes it no number. The copy keeps the C
// conversions away from the text's encoding and from the user's locale (see below).
bool ToAscii(QStringView text, char* out, size_t capacity)
{
    if (text.isEmpty() || size_t(text.size()) >= capacity)
        return false;
    for (int i = 0; i < int(text.size()); ++i) {
        const ushort u = text[i].unicode();
        if (u == 0 || u > 0x7F)
            return false;
        out[i] = char(u);
    }
    out[text.size()] = '\0';
    return true;
}

template <typename Ref> SNvColor ParseComponents(const Ref& text, int count)
{
    float parts[4] = {0, 0, 0, 0};
    int found = 0;
    int start = 0;
    const int size = int(text.size());
    for (int i = 0; i <= size && found < count; ++i) {
        if (i < size && text.at(i) != QLatin1Char(','))
            continue;
        if (i > start) {
            float v = 0.0f;
            NvParseDescriptionFloat(QStringView(text.data() + start, i - start), &v);
            parts[found++] = v;
        }
        start = i + 1;
    }
    SNvColor c;
    c.r = parts[0];
    c.g = parts[1];
    c.b = parts[2];
    c.a = parts[3];
    return c;
}

bool BoolFrom(QStringView text)
{
    if (text.isEmpty())
        return false;
    int value = 0;
    if (NvParseDescriptionInt(text, &value))
        return value != 0;
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool NvParseDescriptionInt(QStringView text, int* value)
{
    *value = 0;
    char buffer[64];
    if (!ToAscii(Trimmed(text), buffer, sizeof buffer))
        return false;
    // strtoll itself skips leading white space; the trim above already removed it, so a sign
    // followed by a space ("- 1") is refused here as in any strict reader.
    if (buffer[0] != '+' && buffer[0] != '-' && (buffer[0] < '0' || buffer[0] > '9'))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(buffer, &end, 10);
    if (end == buffer || *end != '\0' || errno == ERANGE || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
        return false;
    *value = int(v);
    return true;
}

bool NvParseDescriptionFloat(QStringView text, float* value)
{
    *value = 0.0f;
    char buffer[128];
    if (!ToAscii(Trimmed(text), buffer, sizeof buffer))
        return false;
    // strtod accepts "inf", "nan" and hexadecimal forms; description numbers are decimal, and a
    // non-finite value must never reach a transform.
    for (const char* p = buffer; *p; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            return false;
    }
    // QByteArray::toDouble and QLocale::c() would do as well; strtod_l with the C locale keeps the
    // decimal point a full stop whatever locale the process runs in, without allocating.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    errno = 0;
    char* end = nullptr;
    const double d = cLocale ? strtod_l(buffer, &end, cLocale) : std::strtod(buffer, &end);
    if (end == buffer || *end != '\0')
        return false;
    if (errno == ERANGE && (d == HUGE_VAL || d == -HUGE_VAL))
        return false;
    if (!std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<float>::max()))
        return false;
    *value = float(d);
    return true;
}

bool NvStringToBool(const QString& text)
{
    return BoolFrom(QStringView(text));
}

bool NvStringRefToBool(const QStringRef& text)
{
    return BoolFrom(QStringView(text));
}

SNvColor NvStringToColor(const QString& text)
{
    return ParseComponents(text, 4);
}

SNvColor NvStringRefToColor(const QStringRef& text)
{
    return ParseComponents(text, 4);
}

SNvVec2f NvStringRefToVec2(const QStringRef& text)
{
    const SNvColor c = ParseComponents(text, 2);
    return SNvVec2f{c.r, c.g};
}

SNvVec3f NvStringRefToVec3(const QStringRef& text)
{
    const SNvColor c = ParseComponents(text, 3);
    return SNvVec3f{c.r, c.g, c.b};
}

QString NvColorToString(const SNvColor& color)
{
    static const QString pattern = QStringLiteral("%1,%2,%3,%4");
    return pattern.arg(double(color.r), 0, 'g', 6)
        .arg(double(color.g), 0, 'g', 6)
        .arg(double(color.b), 0, 'g', 6)
        .arg(double(color.a), 0, 'g', 6);
}

QString NvAlignmentName(int alignment)
{
    switch (alignment) {
    case 1: return QStringLiteral("center");
    case 2: return QStringLiteral("right");
    case 3: return QStringLiteral("top");
    case 4: return QStringLiteral("bottom");
    case 5: return QStringLiteral("vcenter");
    default: return QStringLiteral("left");
    }
}

QString NvLetterSpacingTypeName(bool absolute)
{
    return absolute ? QStringLiteral("absolute") : QStringLiteral("percentage");
}
