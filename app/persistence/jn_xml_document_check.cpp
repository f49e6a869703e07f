#include "app/persistence/jn_xml_document_check.h"

#include "app/persistence/jn_xml_value_codec.h"

#include <QDebug>
#include <QRegularExpression>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The largest picture any engine context accepts; the timeline's own context may take less, which
// the reader finds out before it changes anything.
constexpr quint64 kMaxTimelinePixels = 132710400;
constexpr qint64 kMaxTimelineSide = 65536;

bool Fail(SJNXmlDocumentProblem* problem, const QString& reason, const QXmlStreamReader* reader)
{
    if (problem) {
        problem->reason = reason;
        problem->line = reader ? reader->lineNumber() : 0;
        problem->column = reader ? reader->columnNumber() : 0;
    }
    return false;
}

// The "timeline" attributes the reader acts on before anything else: the picture size (the
// existing timeline is resized to it, a new one made with it), the frame rate and the sample
// rate (a new timeline is made with them).
bool CheckTimelineAttributes(const QXmlStreamReader& reader, SJNXmlDocumentProblem* problem)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    if (!attributes.hasAttribute(QLatin1String("resWidth")) ||
        !attributes.hasAttribute(QLatin1String("resHeight")))
        return Fail(problem, QStringLiteral("timeline without resWidth or resHeight"), &reader);
    const std::optional<qint64> parsedWidth = JNXmlToInt64(attributes.value(QLatin1String("resWidth")));
    const std::optional<qint64> parsedHeight = JNXmlToInt64(attributes.value(QLatin1String("resHeight")));
    if (!parsedWidth || !parsedHeight)
        return Fail(problem, QStringLiteral("timeline size is not a number"), &reader);
    const qint64 width = *parsedWidth;
    const qint64 height = *parsedHeight;
    if (width <= 0 || height <= 0 || width > kMaxTimelineSide || height > kMaxTimelineSide)
        return Fail(problem, QStringLiteral("timeline size out of range"), &reader);
    // The size the timeline gets: width up to a multiple of 4, an odd height up to even.
    const quint64 roundedWidth = quint64((width + 3) / 4 * 4);
    const quint64 roundedHeight = quint64(height + (height % 2));
    if (roundedWidth * roundedHeight > kMaxTimelinePixels)
        return Fail(problem, QStringLiteral("timeline size out of range"), &reader);

    if (attributes.hasAttribute(QLatin1String("fps"))) {
        const std::optional<std::array<int, 2>> rate =
            JNXmlToFrameRate(attributes.value(QLatin1String("fps")));
        if (!rate)
            return Fail(problem, QStringLiteral("timeline fps is not a frame rate"), &reader);
        const qint64 num = (*rate)[0];
        const qint64 den = (*rate)[1];
        // The engine's range: a rate from 1 to 60 frames per second.
        if (den <= 0 || num < den || num > den * 60)
            return Fail(problem, QStringLiteral("timeline fps out of range"), &reader);
    }
    if (attributes.hasAttribute(QLatin1String("sampleRate"))) {
        const std::optional<qint64> rate = JNXmlToInt64(attributes.value(QLatin1String("sampleRate")));
        if (!rate)
            return Fail(problem, QStringLiteral("timeline sampleRate is not a number"), &reader);
        if (*rate < 16000 || *rate > 128000)
            return Fail(problem, QStringLiteral("timeline sampleRate out of range"), &reader);
    }
    return true;
}

// The text the stream reader will see: a byte order mark or zero bytes at the start mean UTF-16 or
// UTF-32, and an encoding declaration names any other; null for UTF-8 and the single-byte
// encodings whose markup bytes are plain ASCII (their bytes are scanned as they are).
QTextCodec* NonAsciiCompatibleCodec(const QByteArray& xml)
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

// Character access and search over the document's bytes (ASCII-compatible encodings) or its
// decoded text (the others); searches give the size when nothing is found.
struct SByteText
{
    const char* data;
    int size;
    int at(int i) const { return static_cast<unsigned char>(data[i]); }
    int find(char c, int from) const
    {
        if (from >= size)
            return size;
        const void* hit = std::memchr(data + from, c, size_t(size - from));
        return hit ? int(static_cast<const char*>(hit) - data) : size;
    }
    qint64 lineAt(int offset) const { return 1 + std::count(data, data + offset, '\n'); }
};

struct SUnicodeText
{
    const QString& text;
    int size;
    int at(int i) const { return text.at(i).unicode(); }
    int find(char c, int from) const
    {
        const int hit = from < size ? text.indexOf(QLatin1Char(c), from) : -1;
        return hit < 0 ? size : hit;
    }
    qint64 lineAt(int offset) const { return 1 + text.leftRef(offset).count(QLatin1Char('\n')); }
};

// Counts the attributes of every start tag in one linear pass over the markup, before the stream
// reader sees it: the reader compares each attribute with every earlier one of its element, so an
// element of many thousands of attributes would hold it for minutes. Also refuses a document type
// declaration at once, before the reader parses it, and elements nested past the depth limit (the
// start and end tags counted here are the stream reader's elements in every well-formed document;
// one that is not well formed is refused by the reader's own pass). Characters are compared as
// ASCII: markup is ASCII in every accepted encoding, and a bad tag found here is found by the
// reader too.
template <typename Text>
bool ScanMarkup(const Text& text, const SJNXmlDocumentLimits& limits, SJNXmlDocumentProblem* problem)
{
    const int size = text.size;
    // The line is counted only for a refusal, from the start: the pass itself jumps from one
    // markup character to the next.
    const auto fail = [&](int offset, const QString& reason) {
        if (problem) {
            problem->reason = reason;
            problem->line = text.lineAt(offset);
            problem->column = 0;
        }
        return false;
    };
    const auto startsWith = [&](int i, const char* literal) {
        for (int k = 0; literal[k]; ++k) {
            if (i + k >= size || text.at(i + k) != literal[k])
                return false;
        }
        return true;
    };
    // The index after the first `end` from i on (the size when there is none).
    const auto skipPast = [&](int i, const char* end) {
        for (i = text.find(end[0], i); i < size; i = text.find(end[0], i + 1)) {
            if (startsWith(i, end))
                return i + int(std::strlen(end));
        }
        return size;
    };
    int depth = 0;
    int i = 0;
    while ((i = text.find('<', i)) < size) {
        const int tag = i;
        if (startsWith(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsWith(i, "<!DOCTYPE")) {
            return fail(tag, QStringLiteral("document type declarations are not accepted"));
        } else if (startsWith(i, "<?")) {
            i = skipPast(i + 2, "?>");
        } else if (startsWith(i, "</")) {
            if (depth > 0)
                --depth;
            i = skipPast(i + 2, ">");
        } else if (startsWith(i, "<!")) {
            i = skipPast(i + 2, ">");
        } else {
            // A start tag: every "=" outside a quoted value begins an attribute's value; one that
            // does not end in "/>" opens an element.
            int attributes = 0;
            int last = 0; // the last character outside quoted values
            for (++i; i < size; ++i) {
                const int t = text.at(i);
                if (t == '"' || t == '\'') {
                    i = text.find(char(t), i + 1);
                    if (i >= size)
                        break;
                } else if (t == '=') {
                    if (++attributes > limits.maxAttributes) {
                        return fail(tag, QStringLiteral("an element with more than %1 attributes")
                                             .arg(limits.maxAttributes));
                    }
                } else if (t == '>' || t == '<') {
                    break;
                }
                last = t;
            }
            if (i < size && text.at(i) == '>') {
                ++i;
                // An empty element ("/>") is as deep as one with content, and closes at once.
                if (depth + 1 > limits.maxDepth)
                    return fail(tag, QStringLiteral("elements nested deeper than %1").arg(limits.maxDepth));
                if (last != '/')
                    ++depth;
            }
        }
    }
    return true;
}

std::atomic<int> g_passes{0};

} // namespace

bool JNScanXmlDocument(const QByteArray& xml, SJNXmlDocumentProblem* problem,
                       const SJNXmlDocumentLimits& limits)
{
    if (xml.size() > limits.maxBytes)
        return Fail(problem, QStringLiteral("document larger than %1 bytes").arg(limits.maxBytes), nullptr);
    if (QTextCodec* codec = NonAsciiCompatibleCodec(xml)) {
        const QString text = codec->toUnicode(xml);
        return ScanMarkup(SUnicodeText{text, text.size()}, limits, problem);
    }
    return ScanMarkup(SByteText{xml.constData(), xml.size()}, limits, problem);
}

bool JNCheckTimelineAttributes(const QXmlStreamReader& reader, SJNXmlDocumentProblem* problem)
{
    return CheckTimelineAttributes(reader, problem);
}

void JNCountXmlDocumentPass()
{
    ++g_passes;
}

int JNXmlDocumentPassesMade()
{
    return g_passes.load();
}

bool JNCheckXmlDocument(const QByteArray& xml, SJNXmlDocumentProblem* problem,
                        const SJNXmlDocumentLimits& limits)
{
    if (!JNScanXmlDocument(xml, problem, limits))
        return false;

    JNCountXmlDocumentPass();
    QXmlStreamReader reader(xml);
    int depth = 0;
    bool rootIsProject = false;
    bool sawRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return Fail(problem, QStringLiteral("document type declarations are not accepted"), &reader);
        case QXmlStreamReader::EntityReference:
            // Only reported for entities a document type declared, which is refused above.
            return Fail(problem, QStringLiteral("entity references are not accepted"), &reader);
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth > limits.maxDepth)
                return Fail(problem, QStringLiteral("elements nested deeper than %1").arg(limits.maxDepth),
                            &reader);
            if (depth == 1) {
                sawRoot = true;
                rootIsProject = reader.name() == QLatin1String("JNProject");
            } else if (depth == 2 && rootIsProject && reader.name() == QLatin1String("timeline")) {
                if (!CheckTimelineAttributes(reader, problem))
                    return false;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return Fail(problem, reader.errorString(), &reader);
    if (!sawRoot)
        return Fail(problem, QStringLiteral("document without an element"), &reader);
    return true;
}

void JNLogRefusedXmlDocument(const char* entry, const SJNXmlDocumentProblem& problem)
{
    qWarning().noquote() << QStringLiteral("%1: project XML refused: %2 (line %3, column %4)")
                                .arg(QLatin1String(entry), problem.reason)
                                .arg(problem.line)
                                .arg(problem.column);
}
