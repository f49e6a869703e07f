/*
 * Rewrites attributes in a caption's XML description, which is held as a string, and returns the
 * result as a new string. The setters turn a value into text and pass it to
 * NvSetTextTrackAttributes, which finds the first textTrack tag, has NvSetXmlElementAttributes
 * rebuild it and splices it back between the untouched text on either side. Rebuilding has two
 * routes: a tag spelled as Qt's writer spells it is copied by offsets, any other goes through a
 * stream reader and writer. Retiming instead streams the whole document, because one new duration
 * can touch many elements. No state is kept between calls, so edits are chained by feeding one
 * result into the next. NvAlignedRect stands apart as plain geometry.
 */
#include "engine/captions/nv_caption_description_edit.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_value_parsers.h"
#include "engine/project/nv_proj_utils.h"
#include "engine/text/nv_font.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Compared with qualified names while retiming, so a prefixed element does not count as a text
// track there.
const QLatin1String kTextTrack("textTrack");

// Characters XML 1.0 cannot carry at all (control characters other than tab and line breaks,
// unpaired surrogates, U+FFFE and U+FFFF): the writer would copy them and leave a description
// that no reader accepts, so user text loses them on the way in.
bool IsXmlChar(const QString& text, int i, int* width)
{
    *width = 1;
    const ushort u = text.at(i).unicode();
    if (u < 0x20)
        return u == 0x09 || u == 0x0A || u == 0x0D;
    if (u == 0xFFFE || u == 0xFFFF)
        return false;
    if (QChar::isHighSurrogate(u)) {
        // A valid pair takes two code units, and the caller must step over both: stopping on the
        // second half would make it look like an unpaired surrogate and drop it.
        if (i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            *width = 2;
            return true;
        }
        return false;
    }
    return !QChar::isLowSurrogate(u);
}

// Drops what IsXmlChar refuses and keeps the rest in order: "a", U+0001, "b" becomes "ab". The
// first loop only looks for a bad character, so ordinary text is returned without building a
// second string.
CNvString XmlSafe(const CNvString& value)
{
    int width = 1;
    int i = 0;
    for (; i < value.size(); i += width)
        if (!IsXmlChar(value, i, &width))
            break;
    // The index lands exactly on the size, never past it, because a width of 2 is reported only
    // when a second unit exists.
    if (i == value.size())
        return value;
    CNvString out = value.left(i);
    for (; i < value.size(); i += width)
        if (IsXmlChar(value, i, &width))
            out += value.mid(i, width);
    return out;
}

// Gives the fallback for text that does not parse as a description integer. Callers that must tell
// a parsed value from the fallback pass `ok`.
int32_t IntOr(const QStringRef& text, int32_t fallback, bool* ok = nullptr)
{
    int v = 0;
    const bool parsed = NvParseDescriptionInt(QStringView(text.data(), text.size()), &v);
    if (ok)
        *ok = parsed;
    return parsed ? v : fallback;
}

// Retiming adds in 64 bits, and this brings the sum back into the range IntOr can read again:
// 2500000000 becomes 2147483647.
int32_t ClampToInt32(int64_t v)
{
    return int32_t(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Writes every attribute except `replaced`, then `replaced` = value.
void WriteAttributesReplacing(QXmlStreamWriter* writer, const QXmlStreamAttributes& attributes,
                              const QLatin1String& replaced, int64_t value)
{
    for (const QXmlStreamAttribute& a : attributes)
        if (a.qualifiedName() != replaced)
            writer->writeAttribute(a.qualifiedName().toString(), a.value().toString());
    // Written even if the element had no such attribute, so this adds as well as replaces. The
    // attribute ends up last, whatever its place was before.
    writer->writeAttribute(replaced, QString::number(ClampToInt32(value)));
}

void WriteAllAttributes(QXmlStreamWriter* writer, const QXmlStreamAttributes& attributes)
{
    for (const QXmlStreamAttribute& a : attributes)
        writer->writeAttribute(a.qualifiedName().toString(), a.value().toString());
}

bool IsAsciiLetter(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Digits, '-' and '.' are allowed only after the first character of a name part. The colon is left
// out because ReadPlainName counts it itself.
bool IsAsciiNameChar(char16_t c)
{
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A plain ASCII name, or two joined by one colon: what every reader takes, with or without
// namespace processing. Other names are left to the reader to judge.
int ReadPlainName(const QChar* s, int n, int p)
{
    // Returns the index just past the name, or -1. "a:b" gives 3 when read from 0, while "a:" and
    // ":a" give -1.
    const int start = p;
    bool colon = false;
    while (p < n) {
        const char16_t c = s[p].unicode();
        // The character after a colon has to start a name again, so "a:1" fails. The test for `p
        // == start` comes first, which keeps s[p - 1] from reading ahead of the name.
        if (p == start || s[p - 1] == QLatin1Char(':')) {
            if (!IsAsciiLetter(c))
                return -1;
        } else if (c == ':' && !colon) {
            colon = true;
        } else if (!IsAsciiNameChar(c)) {
            // Stops at the first character that cannot continue the name, including a second colon
            // or a non-ASCII letter. That is not a failure here: the caller refuses the tag when
            // the next character is not one it expects.
            break;
        }
        ++p;
    }
    return p > start && s[p - 1] != QLatin1Char(':') ? p : -1;
}

// Characters a written value carries as they stand: none the writer escapes, none a reader refuses.
bool IsPlainValueChar(const QChar* s, int n, int i, int* width)
{
    *width = 1;
    // Tab and line breaks fall under the 0x20 limit because the writer turns them into references.
    // '&' is not tested, so the caller has to handle it before asking.
    const char16_t c = s[i].unicode();
    if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == 0xFFFE || c == 0xFFFF)
        return false;
    if (QChar::isHighSurrogate(c)) {
        if (i + 1 < n && s[i + 1].isLowSurrogate()) {
            *width = 2;
            return true;
        }
        return false;
    }
    return !QChar::isLowSurrogate(c);
}

// These pairs must agree with the switch in AppendEscapedValue, since one reads what the other
// writes. No entry is the start of another, so their order does not matter. Other spellings of the
// same character, such as "&#x9;" or "&apos;", are deliberately not matched.
const struct
{
    QLatin1String reference;
    char16_t c;
} kWrittenReferences[] = {{QLatin1String("&lt;"), '<'},  {QLatin1String("&gt;"), '>'},
                          {QLatin1String("&amp;"), '&'}, {QLatin1String("&quot;"), '"'},
                          {QLatin1String("&#9;"), '\t'}, {QLatin1String("&#10;"), '\n'},
                          {QLatin1String("&#13;"), '\r'}};

// The length of the reference the writer writes at `i`, 0 for any other.
int WrittenReferenceAt(QStringView text, int i, char16_t* c)
{
    const QStringView rest = text.mid(i);
    for (const auto& r : kWrittenReferences) {
        if (rest.startsWith(r.reference)) {
            *c = r.c;
            // The length counts the '&' and the ';', so "&lt;" gives 4 and the caller can step
            // over the whole reference.
            return r.reference.size();
        }
    }
    return 0;
}

// The value escaped as QXmlStreamWriter::writeAttribute escapes it.
void AppendEscapedValue(const CNvString& value, CNvString* out)
{
    const QChar* s = value.constData();
    const int n = value.size();
    // For "a<b", the '<' at index 1 flushes "a", moves `plain` to 2 and adds "&lt;"; the tail "b"
    // is appended after the loop.
    int plain = 0; // the characters from here on are copied as they stand, in one piece
    for (int i = 0; i < n; ++i) {
        const QChar c = s[i];
        switch (c.unicode()) {
        case '<':
        case '>':
        case '&':
        case '"':
        case '\t':
        case '\n':
        case '\r':
            break;
        default:
            // Continues the for loop, not the switch: an ordinary character only lengthens the
            // pending run. The `break` above leaves the switch and reaches the flush.
            continue;
        }
        out->append(s + plain, i - plain);
        plain = i + 1;
        switch (c.unicode()) {
        case '<':
            *out += QLatin1String("&lt;");
            break;
        case '>':
            *out += QLatin1String("&gt;");
            break;
        case '&':
            *out += QLatin1String("&amp;");
            break;
        case '"':
            *out += QLatin1String("&quot;");
            break;
        case '\t':
            *out += QLatin1String("&#9;");
            break;
        case '\n':
            *out += QLatin1String("&#10;");
            break;
        case '\r':
            *out += QLatin1String("&#13;");
            break;
        }
    }
    // The run after the last escaped character, or the whole value when nothing needed escaping.
    // It is empty when the value ends in an escaped character.
    out->append(s + plain, n - plain);
}

// NvSetXmlElementAttributes for a tag spelled as the writer spells it, without a reader or a
// writer; false, `out` untouched, for any other tag.
bool SetWrittenTagAttributes(const CNvString& tag, const NvAttributeMap& attributes, CNvString* out)
{
    SNvWrittenXmlTag t;
    // The tag must fill the string exactly. Text after the closing '>' sends the call to the
    // slower route, as any unusual spelling does.
    if (!NvReadWrittenXmlTag(tag.constData(), tag.size(), 0, &t) || t.end != tag.size())
        return false;
    const QChar* s = tag.constData();
    CNvString result;
    result.reserve(tag.size() + 64);
    // The tag was read from index 0, so this copies the '<' together with the name.
    result.append(s, t.nameEnd);
    for (const SNvWrittenXmlAttribute& a : t.attributes) {
        // The lookup key borrows the tag's characters instead of copying them. That holds only
        // while `tag` is alive, so the key must not be stored.
        if (attributes.contains(QString::fromRawData(s + a.nameStart, a.nameEnd - a.nameStart)))
            continue;
        result += QLatin1Char(' ');
        // Copies from the name through the closing quote, hence the + 1. The value is already
        // escaped, and decoding and escaping it again would give the same bytes.
        result.append(s + a.nameStart, a.valueEnd + 1 - a.nameStart);
    }
    CNvStringList names = attributes.keys();
    // A hash has no dependable order. Sorting matches the reader and writer route, so both give
    // the same text for the same edit.
    std::sort(names.begin(), names.end());
    for (const CNvString& name : names) {
        result += QLatin1Char(' ');
        result += name;
        result += QLatin1String("=\"");
        // Characters XML cannot carry are removed before escaping, because escaping handles only
        // the seven characters that have a written reference.
        AppendEscapedValue(XmlSafe(attributes.value(name)), &result);
        result += QLatin1Char('"');
    }
    result += t.empty ? QLatin1String("/>") : QLatin1String(">");
    *out = result;
    return true;
}

} // namespace

// Decodes in one pass: "a&lt;b" gives "a<b". On failure `out` holds what was decoded up to the
// unknown reference, so callers must check the result before using it.
bool NvUnescapeWrittenXmlValue(QStringView raw, QString* out)
{
    out->clear();
    out->reserve(raw.size());
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] != QLatin1Char('&')) {
            out->append(raw[i]);
            continue;
        }
        char16_t c = 0;
        const int length = WrittenReferenceAt(raw, i, &c);
        if (length == 0)
            return false;
        out->append(QChar(c));
        // The loop's own ++i supplies the last step past the ';'.
        i += length - 1;
    }
    return true;
}

// Walks the text once, with `p` at the character after the name or after a closing quote. For <a
// b="1"> read from 0, the name is 1..2, the attribute name 3..4, the value 6..7 and `end` is 9. On
// false, `tag` may be partly filled and its offsets must not be used.
bool NvReadWrittenXmlTag(const QChar* s, int n, int at, SNvWrittenXmlTag* tag)
{
    // The caller may reuse one tag object for several reads, so leftovers from the last one are
    // cleared first.
    tag->attributes.clear();
    tag->empty = false;
    if (at < 0 || at >= n || s[at] != QLatin1Char('<'))
        return false;
    tag->nameStart = at + 1;
    tag->nameEnd = ReadPlainName(s, n, at + 1);
    if (tag->nameEnd < 0)
        return false;
    int p = tag->nameEnd;
    const QStringView text(s, n);
    while (p < n) {
        const char16_t c = s[p].unicode();
        if (c == '>') {
            tag->end = p + 1;
            return true;
        }
        if (c == '/') {
            if (p + 1 >= n || s[p + 1] != QLatin1Char('>'))
                return false;
            tag->empty = true;
            tag->end = p + 2;
            return true;
        }
        // Exactly one space is accepted before each attribute. A second space, or one ahead of
        // '>', fails in ReadPlainName because no name starts there.
        if (c != ' ')
            return false;
        SNvWrittenXmlAttribute a;
        a.nameStart = p + 1;
        a.nameEnd = ReadPlainName(s, n, a.nameStart);
        // The bounds test on nameEnd + 1 comes before both reads, so text cut off right after the
        // name or the '=' is refused without reading past the end.
        if (a.nameEnd < 0 || a.nameEnd + 1 >= n || s[a.nameEnd] != QLatin1Char('=') ||
            s[a.nameEnd + 1] != QLatin1Char('"'))
            return false;
        const QStringView name = text.mid(a.nameStart, a.nameEnd - a.nameStart);
        // A repeated name is not well-formed XML. Refusing it here leaves the verdict to the
        // reader, which reports the error.
        for (const SNvWrittenXmlAttribute& before : tag->attributes)
            if (text.mid(before.nameStart, before.nameEnd - before.nameStart) == name)
                return false;
        p = a.valueStart = a.nameEnd + 2;
        while (p < n && s[p] != QLatin1Char('"')) {
            const char16_t c = s[p].unicode();
            // Most of a text: nothing the writer escapes, no surrogate.
            if (c >= 0x20 && c < 0xD800 && c != '<' && c != '>' && c != '&') {
                ++p;
                continue;
            }
            int width = 1;
            if (c == '&') {
                char16_t unused = 0;
                // The whole reference is stepped over at once. An '&' that starts none of the
                // known references ends the quick route.
                width = WrittenReferenceAt(text, p, &unused);
                if (width == 0)
                    return false;
            } else if (!IsPlainValueChar(s, n, p, &width)) {
                return false;
            }
            p += width;
        }
        // The text ended inside the quoted value.
        if (p >= n)
            return false;
        // `valueEnd` stays on the closing quote while `p` moves past it, ready for a space, '/' or
        // '>'.
        a.valueEnd = p++;
        tag->attributes.append(a);
    }
    return false;
}

// The range found is half open, so joining `before`, `tag` and `after` gives the description back
// unchanged.
SNvCaptionDescriptionParts NvSplitAtTextTrackTag(const CNvString& description)
{
    SNvCaptionDescriptionParts parts;
    int start = 0;
    int end = 0;
    if (!NvFindXmlElementRange(description, kTextTrack, &start, &end)) {
        parts.before = description;
        return parts;
    }
    parts.before = description.left(start);
    parts.tag = description.mid(start, end - start);
    parts.after = description.mid(end);
    return parts;
}

CNvString NvSetXmlElementAttribute(const CNvString& tag, const CNvString& name, const CNvString& value)
{
    NvAttributeMap map;
    map.insert(name, value);
    return NvSetXmlElementAttributes(tag, map);
}

// Set attributes move behind the untouched ones even if their value stays the same: setting a to 1
// in <x a="1" b="2"> gives <x b="2" a="1">. Repeating that edit changes nothing more.
CNvString NvSetXmlElementAttributes(const CNvString& tag, const NvAttributeMap& attributes)
{
    // A tag the writer wrote (every tag these setters wrote before) needs neither: typing sets the
    // text this way at each keystroke.
    CNvString written;
    if (SetWrittenTagAttributes(tag, attributes, &written))
        return written;
    QXmlStreamReader reader(tag);
    // Prefixed attribute names are copied as they stand; their declarations lie outside the tag.
    reader.setNamespaceProcessing(false);
    // Reading stops at the start element, so an opening tag without its end tag is no error here:
    // the reader never gets to the point of missing it.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            break;
        if (token == QXmlStreamReader::Invalid) {
            NvError() << "Malformed element, attributes not set: " << reader.errorString();
            return tag;
        }
    }
    if (reader.tokenType() != QXmlStreamReader::StartElement)
        return tag;

    CNvString out;
    QXmlStreamWriter writer(&out);
    writer.writeStartElement(reader.qualifiedName().toString());
    for (const QXmlStreamAttribute& a : reader.attributes()) {
        const CNvString name = a.qualifiedName().toString();
        if (!attributes.contains(name))
            writer.writeAttribute(name, a.value().toString());
    }
    // Set attributes in name order, so that the same edit always gives the same text.
    CNvStringList names = attributes.keys();
    std::sort(names.begin(), names.end());
    for (const CNvString& name : names)
        writer.writeAttribute(name, XmlSafe(attributes.value(name)));
    writer.writeEndElement();
    // Closing an element without content makes the writer end it with "/>". If the input was an
    // opening tag, those two characters are swapped for '>', or the content that follows in the
    // description would fall outside the element.
    if (!tag.endsWith(QLatin1String("/>"))) {
        out.chop(2);
        out += QLatin1Char('>');
    }
    return out;
}

CNvString NvSetTextTrackAttribute(const CNvString& description, const CNvString& name, const CNvString& value)
{
    NvAttributeMap map;
    map.insert(name, value);
    return NvSetTextTrackAttributes(description, map);
}

CNvString NvSetTextTrackAttributes(const CNvString& description, const NvAttributeMap& attributes)
{
    // With nothing to set, even the tag's spelling is left alone; the reader and writer route
    // could otherwise change its quotes or spacing.
    if (attributes.isEmpty())
        return description;
    int start = 0;
    int end = 0;
    if (!NvFindXmlElementRange(description, kTextTrack, &start, &end))
        return description;
    const CNvString old = description.mid(start, end - start);
    const CNvString tag = NvSetXmlElementAttributes(old, attributes);
    // Covers both a tag that could not be parsed, which comes back as it was, and an edit that
    // makes no difference.
    if (tag == old)
        return description;
    CNvString out;
    out.reserve(description.size() - old.size() + tag.size());
    out.append(description.constData(), start);
    out += tag;
    out.append(description.constData() + end, description.size() - end);
    return out;
}

CNvString NvDescriptionNumber(double value)
{
    // QString::number ignores the user's locale, so the decimal separator is a point everywhere.
    return QString::number(value, 'g', 6);
}

namespace {

// A number that is not finite never reaches a description: the setter changes nothing.
CNvString SetNumber(const CNvString& description, const char* name, float value)
{
    if (!std::isfinite(value)) {
        NvError() << "Not a finite value for " << name;
        return description;
    }
    // Six digits also hide the float's rounding: 0.15f widens to about 0.150000006 and is still
    // written as "0.15".
    return NvSetTextTrackAttribute(description, QLatin1String(name), NvDescriptionNumber(value));
}

bool IsFiniteColor(const SNvColor& c)
{
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

CNvString SetColor(const CNvString& description, const char* name, const SNvColor& color)
{
    if (!IsFiniteColor(color)) {
        NvError() << "Not a finite value for " << name;
        return description;
    }
    return NvSetTextTrackAttribute(description, QLatin1String(name), NvColorToString(color));
}

CNvString BoolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

CNvString NvSetDescriptionFontFamily(const CNvString& description, const CNvString& family)
{
    return NvSetTextTrackAttribute(description, QStringLiteral("fontFamily"), family);
}

CNvString NvSetDescriptionTextSource(const CNvString& description, const CNvString& text)
{
    // Line breaks survive as "&#10;" and tabs as "&#9;". Written raw inside an attribute, a reader
    // would turn them into spaces.
    return NvSetTextTrackAttribute(description, QStringLiteral("source"), text);
}

CNvString NvSetDescriptionTextColor(const CNvString& description, const SNvColor& color)
{
    return SetColor(description, "color", color);
}

CNvString NvSetDescriptionBackgroundColor(const CNvString& description, const SNvColor& color)
{
    return SetColor(description, "backgroundColor", color);
}

CNvString NvSetDescriptionBackgroundRadius(const CNvString& description, float radius)
{
    return SetNumber(description, "backgroundRadius", radius);
}

CNvString NvSetDescriptionFontSize(const CNvString& description, float size)
{
    // The font size is stored under the attribute name "height".
    return SetNumber(description, "height", size);
}

CNvString NvSetDescriptionPaddingFontSizeRatio(const CNvString& description, float ratio)
{
    return SetNumber(description, "paddingFontSizeRatio", ratio);
}

CNvString NvSetDescriptionLetterSpacing(const CNvString& description, float spacing)
{
    return SetNumber(description, "letterSpacing", spacing);
}

CNvString NvSetDescriptionLineSpacing(const CNvString& description, float spacing)
{
    return SetNumber(description, "lineSpacing", spacing);
}

CNvString NvSetDescriptionLetterSpacingType(const CNvString& description, bool absolute)
{
    return NvSetTextTrackAttribute(description, QStringLiteral("letterSpacingType"),
                                   NvLetterSpacingTypeName(absolute));
}

CNvString NvSetDescriptionTextAlign(const CNvString& description, int32_t alignment)
{
    return NvSetTextTrackAttribute(description, QStringLiteral("textAlign"), NvAlignmentName(alignment));
}

CNvString NvSetDescriptionInnerTextAlign(const CNvString& description, int32_t alignment)
{
    return NvSetTextTrackAttribute(description, QStringLiteral("innerTextAlign"), NvAlignmentName(alignment));
}

CNvString NvSetDescriptionItalic(const CNvString& description, bool italic)
{
    return NvSetTextTrackAttribute(description, QStringLiteral("italic"), BoolText(italic));
}

CNvString NvSetDescriptionFontWeight(const CNvString& description, int32_t qtWeight)
{
    const int32_t css = NvQtWeightToFontWeight(std::clamp(qtWeight, 0, 99));
    return NvSetTextTrackAttribute(description, QStringLiteral("weight"), QString::number(css));
}

CNvString NvSetDescriptionOutline(const CNvString& description, bool draw, const SNvColor& color, float width)
{
    // All values are checked before any is written, so the outline attributes change together or
    // not at all.
    if (!IsFiniteColor(color) || !std::isfinite(width)) {
        NvError() << "Not a finite value for the outline";
        return description;
    }
    // One map means one search and one rebuild of the tag, where three separate calls would each
    // scan the description again.
    NvAttributeMap map;
    map.insert(QStringLiteral("drawOutline"), BoolText(draw));
    map.insert(QStringLiteral("outlineColor"), NvColorToString(color));
    map.insert(QStringLiteral("outlineWidth"), NvDescriptionNumber(width));
    return NvSetTextTrackAttributes(description, map);
}

CNvString NvSetDescriptionShadow(const CNvString& description, bool draw, const SNvColor& color,
                                 float offsetX, float offsetY, float feather)
{
    // As for the outline, one bad number leaves the whole shadow as it was.
    if (!IsFiniteColor(color) || !std::isfinite(offsetX) || !std::isfinite(offsetY) ||
        !std::isfinite(feather)) {
        NvError() << "Not a finite value for the shadow";
        return description;
    }
    NvAttributeMap map;
    map.insert(QStringLiteral("drawShadow"), BoolText(draw));
    map.insert(QStringLiteral("shadowColor"), NvColorToString(color));
    map.insert(QStringLiteral("shadowOffsetX"), NvDescriptionNumber(offsetX));
    map.insert(QStringLiteral("shadowOffsetY"), NvDescriptionNumber(offsetY));
    map.insert(QStringLiteral("shadowFeather"), NvDescriptionNumber(feather));
    return NvSetTextTrackAttributes(description, map);
}

// The first text track's timing gives one delta for the document. With clipStart 500, clipDuration
// 3000 and a new duration of 5000, delta is 1500: a "changeDuration" track of 3500 grows to 5000,
// a "translation" track starting at 3000 moves to 4500, and the text track's clipDuration becomes
// 4500.
CNvString NvAmendDescriptionDuration(const CNvString& description, int32_t durationMs)
{
    if (durationMs <= 0) {
        NvError() << "Invalid duration!";
        return description;
    }
    CNvString tag;
    NvFindXmlElement(tag, description, kTextTrack);
    CNvHash<CNvString, CNvString> timing;
    NvParseXmlElementAttributes(timing, tag, {QStringLiteral("clipStart"), QStringLiteral("clipDuration")});
    // Named locals, because the QStringRef passed to IntOr only points at the string; one made
    // from a temporary would outlive its text.
    const QString startText = timing.value(QStringLiteral("clipStart"));
    const QString lengthText = timing.value(QStringLiteral("clipDuration"));
    const int32_t start = std::max(0, IntOr(QStringRef(&startText), 0));
    // Past this check the text track's new clipDuration, durationMs - start, is at least 1.
    if (start >= durationMs) {
        NvError() << "Duration is too small!";
        return description;
    }
    const int64_t length = std::max(1, IntOr(QStringRef(&lengthText), 0));
    // Kept in 64 bits because delta is later added to values read from other tracks, and such a
    // sum can leave the 32-bit range.
    const int64_t delta = int64_t(durationMs) - length - start;
    // Already the right length: returning here keeps the text byte-identical, which a pass through
    // the reader and writer would not promise.
    if (delta == 0)
        return description;

    QXmlStreamReader reader(description);
    reader.setNamespaceProcessing(false);
    CNvString out;
    QXmlStreamWriter writer(&out);
    writer.writeStartDocument();
    const QLatin1String kTrack("track");
    const QLatin1String kTrackGroup("trackGroup");
    const QLatin1String kMode("timeAmendmentMode");
    const QLatin1String kClipDuration("clipDuration");
    const QLatin1String kClipStart("clipStart");
    const QLatin1String kDuration("duration");
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringRef name = reader.qualifiedName();
            const QXmlStreamAttributes attributes = reader.attributes();
            writer.writeStartElement(name.toString());
            // Empty when the attribute is absent, so an unmarked track or group reaches the last
            // branch and is copied as it is.
            const QStringRef mode = attributes.value(kMode);
            if (name == kTrack && mode == QLatin1String("changeDuration")) {
                // A track may not shrink to nothing or less.
                const int64_t v = IntOr(attributes.value(kClipDuration), 0) + delta;
                // Shrinking by more than the track has stops at 1: 3500 with a delta of -4000
                // would be -500.
                WriteAttributesReplacing(&writer, attributes, kClipDuration, std::max<int64_t>(1, v));
            } else if (name == kTrack && mode == QLatin1String("translation")) {
                const int64_t v = IntOr(attributes.value(kClipStart), 0) + delta;
                WriteAttributesReplacing(&writer, attributes, kClipStart, std::max<int64_t>(0, v));
            } else if (name == kTextTrack) {
                // Set outright instead of shifted by delta, so a missing or unreadable old
                // clipDuration does not affect the result.
                WriteAttributesReplacing(&writer, attributes, kClipDuration, int64_t(durationMs) - start);
            } else if (name == kTrackGroup && mode == QLatin1String("changeDuration")) {
                // An absent, unreadable or non-positive group duration counts as 1 before delta is
                // added.
                const int64_t v = std::max(1, IntOr(attributes.value(kDuration), 0)) + delta;
                WriteAttributesReplacing(&writer, attributes, kDuration, std::max<int64_t>(1, v));
            } else {
                WriteAllAttributes(&writer, attributes);
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        // The document start needs no action, as the declaration was written before the loop.
        // Comments and processing instructions also land here and are not copied.
        default:
            break;
        }
    }
    // An error makes atEnd() true as well, so the loop ends the same way for complete and broken
    // input; only this test tells them apart.
    if (reader.hasError()) {
        // A shortened document would be stored as the caption's look: keep the one there was.
        NvError() << "Malformed description, not retimed: " << reader.errorString();
        return description;
    }
    writer.writeEndDocument();
    return out;
}

// For x = 100 and width 40 the horizontal span is 100..140 with type 1, 60..100 with type 2 and
// 80..120 otherwise. For y = 50 and height 20 the vertical span is 50..70, 30..50 and 40..60. As y
// points up, `top` is the larger number when the height is positive.
CNvRectF NvAlignedRect(float x, float y, int32_t horizontalType, int32_t verticalType, float width,
                       float height)
{
    CNvRectF r;
    if (horizontalType == 1) {
        r.left = x;
        r.right = x + width;
    } else if (horizontalType == 2) {
        r.right = x;
        r.left = x - width;
    } else {
        r.left = x - width / 2;
        r.right = r.left + width;
    }
    if (verticalType == 1) {
        r.bottom = y;
        r.top = y + height;
    } else if (verticalType == 2) {
        r.top = y;
        r.bottom = y - height;
    } else {
        r.bottom = y - height / 2;
        r.top = r.bottom + height;
    }
    return r;
}
