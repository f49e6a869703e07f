#pragma once
// The check every project XML document passes before the reader applies anything of it. The
// reader edits the live timeline as it goes, so a document that breaks half way would leave a
// half-loaded project behind (and the next auto-save would keep it). The check makes one pass
// over the whole input first and refuses it when it is not well formed, declares a document type
// (the only way to internal entities and their expansion), nests too deep, is too large, or
// carries a "timeline" whose size, frame rate or sample rate the engine cannot take, or has an
// element with more attributes than any the writer makes.

#include <QByteArray>
#include <QString>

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

// How many documents were checked in this process (each check is one pass over the document; an
// open should make one).
int JNXmlDocumentChecksMade();

// The single log line of a refused document: "project XML refused: <reason> (line N, column M)".
void JNLogRefusedXmlDocument(const char* entry, const SJNXmlDocumentProblem& problem);
