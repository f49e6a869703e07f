// The check a project document passes before the reader applies any of it: every broken input is
// refused with its reason and line, whatever part of the document it is in.

#include "app/persistence/jn_xml_document_check.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTextCodec>

namespace {

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

QByteArray Project(const QByteArray& timelineAttributes, const QByteArray& body = QByteArray())
{
    return QByteArray(kHeader) + "<JNProject version=\"1.0\">\n    <timeline " + timelineAttributes + ">" +
           body + "</timeline>\n</JNProject>\n";
}

const QByteArray kGoodTimeline = "resWidth=\"1280\" resHeight=\"720\" fps=\"25/1\" sampleRate=\"48000\"";

struct SBrokenCase
{
    const char* name;
    QByteArray xml;
    const char* reasonPart; // a piece of the reason the check gives
    qint64 line;            // 0: not checked
};

// An element of `count` attributes (and one more) on line 4 of a project.
QByteArray Wide(int count)
{
    QByteArray attributes;
    for (int i = 0; i < count; ++i)
        attributes += " a" + QByteArray::number(i) + "='" + QByteArray::number(i) + "'";
    return QByteArray(kHeader) + "<JNProject>\n<!-- a > \" ' = -->\n<obj" + attributes +
           " note=\"a=b > c\"/>\n</JNProject>\n";
}

// Elements `depth` deep below the root, the deepest empty ("<n/>") when asked.
QByteArray Nested(int depth, bool emptyLast = false)
{
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < depth - (emptyLast ? 1 : 0); ++i) {
        open += "<n>";
        close.prepend("</n>");
    }
    if (emptyLast)
        open += "<n/>";
    return QByteArray(kHeader) + "<JNProject>" + open + close + "</JNProject>";
}

TEST(XmlDocumentCheck, AcceptsWellFormedProjectsAndFragments)
{
    SJNXmlDocumentProblem problem;
    EXPECT_TRUE(JNCheckXmlDocument(Project(kGoodTimeline), &problem)) << problem.reason.toStdString();
    // Rate and sample rate are optional: the reader falls back to the main timeline's.
    EXPECT_TRUE(JNCheckXmlDocument(Project("resWidth=\"1079\" resHeight=\"607\""), &problem))
        << problem.reason.toStdString();
    // A fragment (one clip element) has no timeline to check.
    EXPECT_TRUE(JNCheckXmlDocument(QByteArray(kHeader) + "<video path=\"a.mp4\"/>", &problem));
    // Latin-1 declared and used is still well-formed XML.
    EXPECT_TRUE(
        JNCheckXmlDocument("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><video path=\"\xe9.mp4\"/>"));
    // Depth 11 is what the writer itself produces; the cap leaves room.
    EXPECT_TRUE(JNCheckXmlDocument(Nested(40)));
    // A few dozen attributes is what the writer makes; "=" and ">" in comments and values count
    // for nothing.
    EXPECT_TRUE(JNCheckXmlDocument(Wide(255), &problem)) << problem.reason.toStdString();
    // A "timeline" that is not a child of the root is not the project's timeline.
    EXPECT_TRUE(JNCheckXmlDocument(QByteArray(kHeader) + "<JNProject><x><timeline/></x></JNProject>"));
}

TEST(XmlDocumentCheck, RefusesBrokenDocumentsWithReasonAndLine)
{
    const QByteArray whole =
        Project(kGoodTimeline, "\n<videoTracks>\n<videoTrack uiIndex=\"-1\"/>\n</videoTracks>\n");
    const std::vector<SBrokenCase> cases = {
        {"empty", QByteArray(), "Premature end", 0},
        {"declaration only", kHeader, "Premature end", 0},
        {"truncated in a tag", whole.left(whole.indexOf("uiIndex") + 4), "", 0},
        {"truncated before the root ends", whole.left(whole.lastIndexOf("</JNProject>")), "Premature end", 0},
        {"mismatched tags",
         QByteArray(kHeader) + "<JNProject>\n<timeline " + kGoodTimeline + ">\n</videoTracks>\n</JNProject>",
         "mismatch", 4},
        {"two roots", QByteArray(kHeader) + "<JNProject/>\n<JNProject/>", "Extra content", 0},
        {"bad UTF-8 in an attribute", QByteArray(kHeader) + "<JNProject>\n<a x=\"\xc3\x28\"/></JNProject>",
         "encoded", 0},
        {"encoded surrogate", QByteArray(kHeader) + "<JNProject>\xed\xa0\x80</JNProject>", "encoded", 0},
        {"undeclared entity", QByteArray(kHeader) + "<JNProject>\n&boom;</JNProject>", "not declared", 3},
        {"bad character reference", QByteArray(kHeader) + "<JNProject>&#0;</JNProject>", "character", 0},
        {"entity expansion",
         QByteArray(kHeader) +
             "<!DOCTYPE JNProject [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
             "<JNProject>&b;</JNProject>",
         "document type", 0},
        {"external entity",
         QByteArray(kHeader) + "<!DOCTYPE JNProject SYSTEM \"file:///etc/passwd\">\n<JNProject/>",
         "document type", 0},
        {"deep nesting", Nested(65), "nested deeper", 0},
        {"deep nesting down to an empty element", Nested(64, true), "nested deeper", 0},
        {"too many attributes", Wide(256), "more than 256 attributes", 4},
        {"too many attributes in UTF-16",
         QTextCodec::codecForName("UTF-16LE")->fromUnicode(QStringLiteral("\uFEFF") +
                                                           QString::fromUtf8(Wide(256)).replace("UTF-8", "UTF-16")),
         "more than 256 attributes", 4},
        {"a document type declaration after a comment", QByteArray(kHeader) + "<!-- x -->\n<!DOCTYPE a []><a/>",
         "document type", 3},
        {"no element", QByteArray(kHeader) + "<!-- nothing -->", "", 0},
        {"timeline without size", Project("fps=\"25/1\""), "resWidth", 3},
        {"timeline width malformed", Project("resWidth=\"12x0\" resHeight=\"720\""), "size", 3},
        {"timeline width overflowing", Project("resWidth=\"99999999999999999999\" resHeight=\"720\""), "size",
         3},
        {"timeline width zero", Project("resWidth=\"0\" resHeight=\"720\""), "size", 3},
        {"timeline width negative", Project("resWidth=\"-1280\" resHeight=\"720\""), "size", 3},
        {"timeline too many pixels", Project("resWidth=\"65536\" resHeight=\"65536\""), "size", 3},
        {"fps one part", Project("resWidth=\"1280\" resHeight=\"720\" fps=\"25\""), "fps", 3},
        {"fps three parts", Project("resWidth=\"1280\" resHeight=\"720\" fps=\"25/1/1\""), "fps", 3},
        {"fps zero denominator", Project("resWidth=\"1280\" resHeight=\"720\" fps=\"25/0\""), "fps", 3},
        {"fps negative", Project("resWidth=\"1280\" resHeight=\"720\" fps=\"-25/-1\""), "fps", 3},
        {"fps too fast", Project("resWidth=\"1280\" resHeight=\"720\" fps=\"1000/1\""), "fps", 3},
        {"fps overflowing", Project("resWidth=\"1280\" resHeight=\"720\" fps=\"4294967321/1\""), "fps", 3},
        {"sample rate malformed", Project("resWidth=\"1280\" resHeight=\"720\" sampleRate=\"48k\""),
         "sampleRate", 3},
        {"sample rate out of range", Project("resWidth=\"1280\" resHeight=\"720\" sampleRate=\"8000\""),
         "sampleRate", 3},
    };
    for (const SBrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        SJNXmlDocumentProblem problem;
        EXPECT_FALSE(JNCheckXmlDocument(c.xml, &problem));
        EXPECT_FALSE(problem.reason.isEmpty());
        EXPECT_TRUE(problem.reason.contains(QLatin1String(c.reasonPart), Qt::CaseInsensitive))
            << problem.reason.toStdString();
        if (c.line) {
            EXPECT_EQ(problem.line, c.line);
        }
    }
}

// The part of the check that needs no parse, which the project reader makes before its own single
// pass: it refuses size, document types, depth and wide elements with their line, and leaves
// what only a parse finds (here a mismatched tag) to that pass.
TEST(XmlDocumentCheck, ScanRefusesWhatNeedsNoParse)
{
    SJNXmlDocumentProblem problem;
    EXPECT_TRUE(JNScanXmlDocument(Nested(63, true), &problem)) << problem.reason.toStdString();
    EXPECT_TRUE(JNScanXmlDocument(Wide(255)));
    EXPECT_TRUE(JNScanXmlDocument(QByteArray(kHeader) + "<JNProject>\n</videoTracks>\n</JNProject>"));
    const std::vector<SBrokenCase> cases = {
        {"deep nesting", Nested(65), "nested deeper", 2},
        {"deep nesting down to an empty element", Nested(64, true), "nested deeper", 2},
        {"too many attributes", Wide(256), "more than 256 attributes", 4},
        {"a document type declaration", QByteArray(kHeader) + "<!-- x -->\n<!DOCTYPE a []><a/>",
         "document type", 3},
        {"oversize", QByteArray(SJNXmlDocumentLimits().maxBytes + 1, ' '), "larger", 0},
    };
    for (const SBrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        problem = SJNXmlDocumentProblem();
        EXPECT_FALSE(JNScanXmlDocument(c.xml, &problem));
        EXPECT_TRUE(problem.reason.contains(QLatin1String(c.reasonPart))) << problem.reason.toStdString();
        EXPECT_EQ(problem.line, c.line);
    }
}

TEST(XmlDocumentCheck, RefusesOversizeInputBeforeParsing)
{
    SJNXmlDocumentLimits limits;
    limits.maxBytes = 1000;
    QByteArray xml = Project(kGoodTimeline);
    xml += QByteArray(1000, ' ');
    SJNXmlDocumentProblem problem;
    EXPECT_FALSE(JNCheckXmlDocument(xml, &problem, limits));
    EXPECT_TRUE(problem.reason.contains(QLatin1String("larger")));
    EXPECT_EQ(problem.line, 0);

    // The default cap refuses what no project comes near.
    const QByteArray huge(SJNXmlDocumentLimits().maxBytes + 1, ' ');
    EXPECT_FALSE(JNCheckXmlDocument(huge, &problem));
    EXPECT_TRUE(problem.reason.contains(QLatin1String("larger")));
}

} // namespace
