#include "app/persistence/jn_xml_document_check.h"

#include "app/model/jn_project_xml_names.h"
#include "app/persistence/jn_xml_value_codec.h"
#include "engine/foundation/nv_xml_markup_scan.h"

#include <QDebug>
#include <QXmlStreamReader>

#include <atomic>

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
    if (!attributes.hasAttribute(QLatin1String(JNXmlAttr::kResWidth)) ||
        !attributes.hasAttribute(QLatin1String(JNXmlAttr::kResHeight)))
        return Fail(problem, QStringLiteral("timeline without resWidth or resHeight"), &reader);
    const std::optional<qint64> parsedWidth =
        JNXmlToInt64(attributes.value(QLatin1String(JNXmlAttr::kResWidth)));
    const std::optional<qint64> parsedHeight =
        JNXmlToInt64(attributes.value(QLatin1String(JNXmlAttr::kResHeight)));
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

    if (attributes.hasAttribute(QLatin1String(JNXmlAttr::kFps))) {
        const std::optional<std::array<int, 2>> rate =
            JNXmlToFrameRate(attributes.value(QLatin1String(JNXmlAttr::kFps)));
        if (!rate)
            return Fail(problem, QStringLiteral("timeline fps is not a frame rate"), &reader);
        const qint64 num = (*rate)[0];
        const qint64 den = (*rate)[1];
        // The engine's range: a rate from 1 to 60 frames per second.
        if (den <= 0 || num < den || num > den * 60)
            return Fail(problem, QStringLiteral("timeline fps out of range"), &reader);
    }
    if (attributes.hasAttribute(QLatin1String(JNXmlAttr::kSampleRate))) {
        const std::optional<qint64> rate =
            JNXmlToInt64(attributes.value(QLatin1String(JNXmlAttr::kSampleRate)));
        if (!rate)
            return Fail(problem, QStringLiteral("timeline sampleRate is not a number"), &reader);
        if (*rate < 16000 || *rate > 128000)
            return Fail(problem, QStringLiteral("timeline sampleRate out of range"), &reader);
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
    // The engine's markup scan, which its own description readers make too: one linear pass that
    // counts the attributes of every start tag before the stream reader sees it (the reader
    // compares each attribute with every earlier one of its element), refuses a document type
    // declaration before the reader parses it, and counts nesting from the start and end tags.
    SNvXmlMarkupLimits markupLimits;
    markupLimits.maxAttributes = limits.maxAttributes;
    markupLimits.maxDepth = limits.maxDepth;
    markupLimits.refuseDocumentType = true;
    const SNvXmlMarkupScan scan = NvScanXmlMarkup(xml, markupLimits);
    if (scan.IsWithinLimits())
        return true;
    if (problem) {
        switch (scan.problem) {
        case ENvXmlMarkupProblem::DocumentType:
        case ENvXmlMarkupProblem::InternalSubset:
            problem->reason = QStringLiteral("document type declarations are not accepted");
            break;
        case ENvXmlMarkupProblem::TooManyAttributes:
            problem->reason = QStringLiteral("an element with more than %1 attributes").arg(limits.maxAttributes);
            break;
        case ENvXmlMarkupProblem::TooDeep:
        case ENvXmlMarkupProblem::None:
            problem->reason = QStringLiteral("elements nested deeper than %1").arg(limits.maxDepth);
            break;
        }
        problem->line = scan.line;
        problem->column = 0;
    }
    return false;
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
                rootIsProject = reader.name() == QLatin1String(JNXmlTag::kJNProject);
            } else if (depth == 2 && rootIsProject && reader.name() == QLatin1String(JNXmlTag::kTimeline)) {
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
