// The markup scan that every description reader and the project reader make before the toolkit's
// stream reader sees outside XML. The first byte of the input chooses the limits (a small attribute
// limit, a depth limit or none, document types refused or not); the rest is the markup, scanned as
// bytes and as decoded text. Whatever the scan accepts, the stream reader then reads (as far as it
// can) without meeting an element with more attributes of the document's own than the limit, an
// element nested deeper than the depth limit, or a document type declaration where those are
// refused: otherwise the scan let through what it is there to keep from the reader.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_xml_markup_scan.h"

#include <QString>
#include <QXmlStreamReader>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(QXmlStreamReader& reader, const SNvXmlMarkupLimits& limits)
{
    int32_t depth = 0;
    // A reader can be led through entity expansions for a long time; what matters here is every
    // element it reports, and a few thousand tokens reach past any input the fuzzer makes.
    for (int tokens = 0; !reader.atEnd() && tokens < 100000; ++tokens) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (limits.refuseDocumentType) {
                std::fprintf(stderr, "a document type declaration passed a scan that refuses them\n");
                std::abort();
            }
            break;
        case QXmlStreamReader::StartElement: {
            ++depth;
            if (limits.maxDepth > 0 && depth > limits.maxDepth) {
                std::fprintf(stderr, "an element at depth %d passed a depth limit of %d\n", depth,
                             limits.maxDepth);
                std::abort();
            }
            int32_t own = 0;
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                own += attribute.isDefault() ? 0 : 1;
            if (own > limits.maxAttributes) {
                std::fprintf(stderr, "an element with %d attributes passed a limit of %d\n", own,
                             limits.maxAttributes);
                std::abort();
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NvSetLogLevel(0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    SNvXmlMarkupLimits limits;
    limits.maxAttributes = data[0] & 0x07;   // 0 to 7
    limits.maxDepth = (data[0] >> 3) & 0x07; // 0 (any depth) to 7
    limits.refuseDocumentType = (data[0] & 0x40) != 0;
    const QByteArray xml(reinterpret_cast<const char*>(data + 1), int(size - 1));

    const SNvXmlMarkupScan bytes = NvScanXmlMarkup(xml, limits);
    if (!bytes.IsWithinLimits() && bytes.line < 1)
        std::abort();
    if (bytes.IsWithinLimits()) {
        QXmlStreamReader reader(xml);
        Check(reader, limits);
    }
    // Callers that hold the description as text scan the text and hand the reader that text.
    const QString text = QString::fromUtf8(xml);
    if (NvScanXmlMarkup(text, limits).IsWithinLimits()) {
        QXmlStreamReader reader(text);
        Check(reader, limits);
    }
    return 0;
}
