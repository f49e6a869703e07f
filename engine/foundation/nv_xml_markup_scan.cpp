#include "engine/foundation/nv_xml_markup_scan.h"

#include "engine/foundation/nv_log.h"

#include <QTextCodec>

#include <algorithm>
#include <cstring>

namespace {

struct SBytes
{
    const char* data;
    int size;
    int at(int i) const { return static_cast<unsigned char>(data[i]); }
    int find(int c, int from) const
    {
        if (from >= size)
            return size;
        const void* hit = std::memchr(data + from, c, size_t(size - from));
        return hit ? int(static_cast<const char*>(hit) - data) : size;
    }
    int64_t lineAt(int offset) const { return 1 + std::count(data, data + offset, '\n'); }
};

struct SChars
{
    const QChar* data;
    int size;
    int at(int i) const { return data[i].unicode(); }
    int find(int c, int from) const
    {
        for (int i = std::max(from, 0); i < size; ++i)
            if (data[i].unicode() == c)
                return i;
        return size;
    }
    int64_t lineAt(int offset) const
    {
        return 1 + std::count_if(data, data + offset, [](QChar c) { return c == QLatin1Char('\n'); });
    }
};

// The offset of the first start tag with more than `limit` attributes, or -1. Comments, CDATA
// sections, processing instructions, declarations and end tags are stepped over whole; in a start
// tag every "=" outside a quoted value begins an attribute's value. Each character is looked at a
// bounded number of times.
template <typename Text> int FindWideTag(const Text& text, int32_t limit)
{
    const int size = text.size;
    const auto startsWith = [&](int i, const char* literal) {
        for (int k = 0; literal[k]; ++k)
            if (i + k >= size || text.at(i + k) != static_cast<unsigned char>(literal[k]))
                return false;
        return true;
    };
    // The index after the first `end` from i on (the size when there is none).
    const auto skipPast = [&](int i, const char* end) {
        for (i = text.find(static_cast<unsigned char>(end[0]), i); i < size;
             i = text.find(static_cast<unsigned char>(end[0]), i + 1)) {
            if (startsWith(i, end))
                return i + int(std::strlen(end));
        }
        return size;
    };
    int i = 0;
    while ((i = text.find('<', i)) < size) {
        const int tag = i;
        if (startsWith(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsWith(i, "<?")) {
            i = skipPast(i + 2, "?>");
        } else if (startsWith(i, "</") || startsWith(i, "<!")) {
            i = skipPast(i + 2, ">");
        } else {
            int32_t attributes = 0;
            for (++i; i < size; ++i) {
                const int c = text.at(i);
                if (c == '"' || c == '\'') {
                    i = text.find(c, i + 1);
                    if (i >= size)
                        break;
                } else if (c == '=') {
                    if (++attributes > limit)
                        return tag;
                } else if (c == '>' || c == '<') {
                    break; // "<" ends a broken tag; the reader refuses it itself
                }
            }
        }
    }
    return -1;
}

template <typename Text> bool Check(const Text& text, const char* what, int32_t limit)
{
    const int tag = FindWideTag(text, limit);
    if (tag < 0)
        return true;
    NvError() << "Refused " << what << ": an element at line " << text.lineAt(tag) << " has more than "
              << limit << " attributes";
    return false;
}

// The codec of text in UTF-16 or UTF-32, told by a byte order mark or by zero bytes around the
// first "<"; null for text whose markup bytes are ASCII.
QTextCodec* WideCodec(const CNvByteArray& xml)
{
    if (QTextCodec* byMark = QTextCodec::codecForUtfText(xml, nullptr))
        return byMark->mibEnum() == 106 ? nullptr : byMark; // 106: UTF-8
    if (xml.size() >= 4) {
        const char* b = xml.constData();
        if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == '<')
            return QTextCodec::codecForName("UTF-32BE");
        if (b[0] == '<' && b[1] == 0 && b[2] == 0 && b[3] == 0)
            return QTextCodec::codecForName("UTF-32LE");
        if (b[0] == 0 && b[1] == '<')
            return QTextCodec::codecForName("UTF-16BE");
        if (b[0] == '<' && b[1] == 0)
            return QTextCodec::codecForName("UTF-16LE");
    }
    return nullptr;
}

} // namespace

bool NvXmlMarkupWithinLimits(const CNvByteArray& xml, const char* what, int32_t maxAttributes)
{
    if (QTextCodec* codec = WideCodec(xml))
        return NvXmlMarkupWithinLimits(codec->toUnicode(xml), what, maxAttributes);
    return Check(SBytes{xml.constData(), xml.size()}, what, maxAttributes);
}

bool NvXmlMarkupWithinLimits(const CNvString& xml, const char* what, int32_t maxAttributes)
{
    return Check(SChars{xml.constData(), xml.size()}, what, maxAttributes);
}
