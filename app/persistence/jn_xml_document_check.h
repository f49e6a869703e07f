#pragma once
// The checks a project XML document passes before the reader keeps anything of it. The reader edits
// the live timeline as it goes, so a document that breaks half way must not leave a half-loaded
// project behind (the next auto-save would keep it). A document is refused when it is not well
// formed, declares a document type (the only way to internal entities and their expansion), nests
// too deep, is too large, carries a "timeline" whose size, frame rate or sample rate the engine
// cannot take, or has an element with more attributes than any the writer makes.
//
// The checks that need no parse (size, document type, depth, attributes per element) are one
// linear scan of the bytes; the rest needs the stream reader. The project reader makes the scan
// and then checks the rest during its own single pass, undoing what it applied when the pass
// fails; JNCheckXmlDocument makes the scan and a whole stream pass of its own, for callers that
// want the answer before reading.

#include <QByteArray>
#include <QString>

class QXmlStreamReader;

struct SJNXmlDocumentLimits
{
    // A 2,000-clip project with effects on every clip stays well below this.
    qint64 maxBytes = qint64(64) * 1024 * 1024;
    // The writer's deepest element (a mask shape of a clip effect) sits at depth 11.
    int maxDepth = 64;
    // The writer's widest element (a caption) carries a few dozen attributes. The stream reader's
    // work per element grows with the square of its attribute count, so this is counted before
    // the reader sees the element.
    int maxAttributes = 256;
};

struct SJNXmlDocumentProblem
{
    QString reason;  // a short English sentence
    qint64 line = 0; // 1-based line of the problem (0 when it is the input as a whole)
    qint64 column = 0;
};

// True when the document may be read. Otherwise false with the reason and position in *problem
// (when given). Nothing is logged here: the caller says what it refused.
bool JNCheckXmlDocument(const QByteArray& xml, SJNXmlDocumentProblem* problem = nullptr,
                        const SJNXmlDocumentLimits& limits = SJNXmlDocumentLimits());

// The part of the check that needs no parse, in one linear pass over the bytes: the size, a
// document type declaration, elements nested deeper or carrying more attributes than the limits.
// The line of the offending tag is given; the column is 0.
bool JNScanXmlDocument(const QByteArray& xml, SJNXmlDocumentProblem* problem = nullptr,
                       const SJNXmlDocumentLimits& limits = SJNXmlDocumentLimits());

// The attributes of the project's "timeline" element (the reader stands on its start tag): the
// size, frame rate and sample rate the reader acts on before anything else.
bool JNCheckTimelineAttributes(const QXmlStreamReader& reader, SJNXmlDocumentProblem* problem);

// Whole stream-reader passes over project documents made in this process: the check's and the
// project reader's each count one. Opening a draft makes one.
void JNCountXmlDocumentPass();
int JNXmlDocumentPassesMade();

// The single log line of a refused document: "project XML refused: <reason> (line N, column M)".
void JNLogRefusedXmlDocument(const char* entry, const SJNXmlDocumentProblem& problem);
