#include "engine/foundation/nv_xml_markup_scan.h"

#include "engine/foundation/nv_log.h"

#include <QRegularExpression>
#include <QTextCodec>

#include <algorithm>
#include <cstring>

namespace {

// Character access and search over the markup's bytes (ASCII-compatible encodings) or its decoded
// text (the others); searches give the size when nothing is found.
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

// Comments, CDATA sections, processing instructions, declarations and end tags are stepped over
// whole; in a start tag every "=" outside a quoted value begins an attribute's value, and a start
// tag that does not end in "/>" opens an element. Each character is looked at a bounded number of
// times.
template <typename Text> SNvXmlMarkupScan ScanMarkup(const Text& text, const SNvXmlMarkupLimits& limits)
{
    const int size = text.size;
    // The line is counted only for a refusal, from the start: the pass itself jumps from one
    // markup character to the next.
    const auto refuse = [&](int offset, ENvXmlMarkupProblem problem) {
        SNvXmlMarkupScan scan;
        scan.problem = problem;
        scan.line = text.lineAt(offset);
        return scan;
    };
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
    int32_t depth = 0;
    int i = 0;
    while ((i = text.find('<', i)) < size) {
        const int tag = i;
        if (startsWith(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsWith(i, "<!DOCTYPE")) {
            if (limits.refuseDocumentType)
                return refuse(tag, ENvXmlMarkupProblem::DocumentType);
            // Quoted identifiers are stepped over; a "[" outside them opens an internal subset.
            for (i += 9; i < size; ++i) {
                const int c = text.at(i);
                if (c == '"' || c == '\'') {
                    i = text.find(c, i + 1);
                    if (i >= size)
                        break;
                } else if (c == '[') {
                    return refuse(tag, ENvXmlMarkupProblem::InternalSubset);
                } else if (c == '>' || c == '<') {
                    break;
                }
            }
        } else if (startsWith(i, "<?")) {
            i = skipPast(i + 2, "?>");
        } else if (startsWith(i, "</")) {
            if (depth > 0)
                --depth;
            i = skipPast(i + 2, ">");
        } else if (startsWith(i, "<!")) {
            i = skipPast(i + 2, ">");
        } else {
            int32_t attributes = 0;
            int last = 0; // the last character outside quoted values
            for (++i; i < size; ++i) {
                const int c = text.at(i);
                if (c == '"' || c == '\'') {
                    i = text.find(c, i + 1);
                    if (i >= size)
                        break;
                } else if (c == '=') {
                    if (++attributes > limits.maxAttributes)
                        return refuse(tag, ENvXmlMarkupProblem::TooManyAttributes);
                } else if (c == '>' || c == '<') {
                    break; // "<" ends a broken tag; the reader refuses it itself
                }
                last = c;
            }
            if (i < size && text.at(i) == '>') {
                ++i;
                // An empty element ("/>") is as deep as one with content, and closes at once.
                if (limits.maxDepth > 0 && depth + 1 > limits.maxDepth)
                    return refuse(tag, ENvXmlMarkupProblem::TooDeep);
                if (last != '/')
                    ++depth;
            }
        }
    }
    return SNvXmlMarkupScan();
}

// The codec of text whose markup is not ASCII: UTF-16 or UTF-32, told by a byte order mark or by
// zero bytes around the first "<", or another encoding its declaration names (as the reader
// honours it). Null for UTF-8 and the single-byte encodings whose markup bytes are plain ASCII.
QTextCodec* NonAsciiCodec(const CNvByteArray& xml)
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
    static const QRegularExpression declared(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const QRegularExpressionMatch match = declared.match(QString::fromLatin1(xml.left(256)));
    if (!match.hasMatch())
        return nullptr;
    QTextCodec* codec = QTextCodec::codecForName(match.captured(1).toLatin1());
    if (!codec || codec->mibEnum() == 106 || codec->mibEnum() == 4 || codec->mibEnum() == 3)
        return nullptr; // unknown (the reader refuses it), UTF-8, Latin-1, ASCII
    return codec;
}

bool Logged(const SNvXmlMarkupScan& scan, const char* what, int32_t maxAttributes)
{
    if (scan.IsWithinLimits())
        return true;
    if (scan.problem == ENvXmlMarkupProblem::InternalSubset) {
        NvError() << "Refused " << what << ": the document type declaration at line " << scan.line
                  << " declares entities or attributes of its own";
        return false;
    }
    NvError() << "Refused " << what << ": an element at line " << scan.line << " has more than "
              << maxAttributes << " attributes";
    return false;
}

} // namespace

SNvXmlMarkupScan NvScanXmlMarkup(const CNvByteArray& xml, const SNvXmlMarkupLimits& limits)
{
    if (QTextCodec* codec = NonAsciiCodec(xml))
        return NvScanXmlMarkup(codec->toUnicode(xml), limits);
    return ScanMarkup(SBytes{xml.constData(), xml.size()}, limits);
}

SNvXmlMarkupScan NvScanXmlMarkup(const CNvString& xml, const SNvXmlMarkupLimits& limits)
{
    return ScanMarkup(SChars{xml.constData(), xml.size()}, limits);
}

bool NvXmlMarkupWithinLimits(const CNvByteArray& xml, const char* what, int32_t maxAttributes)
{
    SNvXmlMarkupLimits limits;
    limits.maxAttributes = maxAttributes;
    return Logged(NvScanXmlMarkup(xml, limits), what, maxAttributes);
}

bool NvXmlMarkupWithinLimits(const CNvString& xml, const char* what, int32_t maxAttributes)
{
    SNvXmlMarkupLimits limits;
    limits.maxAttributes = maxAttributes;
    return Logged(NvScanXmlMarkup(xml, limits), what, maxAttributes);
}
