// The scan made before the stream reader sees a description: an element with more attributes than
// the limit is refused (the reader's duplicate check costs the square of the count), counted only
// in start tags and outside quoted values, comments, CDATA sections and processing instructions.

#include "engine/foundation/nv_xml_markup_scan.h"
#include "tests/support/capture_stderr.h"

#include <QTextCodec>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

QString Attributes(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral(" a%1=\"%1\"").arg(i);
    return text;
}

TEST(XmlMarkupScanTest, ElementsWithinTheLimitPassAndWiderOnesAreRefused)
{
    const QString limit = Attributes(kNvXmlMaxAttributes);
    const QString over = Attributes(kNvXmlMaxAttributes + 1);
    struct SCase
    {
        const char* name;
        QString xml;
        bool within;
    };
    const SCase cases[] = {
        {"at the limit", "<root><e" + limit + "/></root>", true},
        {"one past it", "<root>\n<e" + over + "/></root>", false},
        {"past it on an element with content", "<root" + over + "><e/></root>", false},
        {"quoted equals signs", "<e a=\"" + QString(3000, '=') + "\" b='==>'/>", true},
        {"in a comment", "<root><!--<e" + over + "/>--></root>", true},
        {"in CDATA", "<root><![CDATA[<e" + over + "/>]]></root>", true},
        {"in a processing instruction", "<?pi <e" + over + "/>?><root/>", true},
        {"in text", "<root>" + QString(5000, '=') + "</root>", true},
        {"on an end tag", "<root></root" + over + ">", true},
        {"unterminated", "<root" + over, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        vantrel::test::CapturedStderr err;
        EXPECT_EQ(NvXmlMarkupWithinLimits(c.xml, "test description"), c.within);
        EXPECT_EQ(NvXmlMarkupWithinLimits(c.xml.toUtf8(), "test description"), c.within);
        const QByteArray log = err.Take();
        EXPECT_EQ(log.count("Refused test description: an element at line "), c.within ? 0 : 2)
            << log.constData();
    }
    vantrel::test::CapturedStderr err;
    EXPECT_FALSE(
        NvXmlMarkupWithinLimits(QStringLiteral("<root>\n\n<e") + over + "/></root>", "test description"));
    EXPECT_TRUE(err.Take().contains("an element at line 3 has more than 1024 attributes"));
}

TEST(XmlMarkupScanTest, WideEncodingsAreDecodedFirst)
{
    const QString xml = "<root><e" + Attributes(kNvXmlMaxAttributes + 1) + "/></root>";
    for (const char* name : {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"}) {
        SCOPED_TRACE(name);
        QTextCodec* codec = QTextCodec::codecForName(name);
        ASSERT_TRUE(codec);
        vantrel::test::CapturedStderr err;
        EXPECT_FALSE(NvXmlMarkupWithinLimits(codec->fromUnicode(xml), "test description"));
        EXPECT_TRUE(NvXmlMarkupWithinLimits(codec->fromUnicode(QStringLiteral("<root a=\"1\"/>")),
                                            "test description"));
    }
}

// The reader honours an encoding its declaration names, so markup in an encoding whose bytes are
// not ASCII (EBCDIC here) is decoded before it is scanned: its bytes hold no "<" or "=" at all.
TEST(XmlMarkupScanTest, DeclaredEncodingsAreDecodedFirst)
{
    QTextCodec* ebcdic = QTextCodec::codecForName("IBM037");
    ASSERT_TRUE(ebcdic);
    const QByteArray wide = QByteArray("<?xml version=\"1.0\" encoding=\"IBM037\"?>") +
                            ebcdic->fromUnicode("<e" + Attributes(kNvXmlMaxAttributes + 1) + "/>");
    // The reader does find the wide element in it.
    QXmlStreamReader reader(wide);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    ASSERT_EQ(reader.attributes().size(), kNvXmlMaxAttributes + 1) << reader.errorString().toStdString();

    vantrel::test::CapturedStderr err;
    EXPECT_FALSE(NvXmlMarkupWithinLimits(wide, "test description"));
    EXPECT_TRUE(NvXmlMarkupWithinLimits(
        QByteArray("<?xml version=\"1.0\" encoding=\"IBM037\"?>") + ebcdic->fromUnicode("<e a=\"1\"/>"),
        "test description"));
}

// The limits the project reader's check adds: nesting depth (an empty element counts as a level)
// and document type declarations, each refused with its line.
TEST(XmlMarkupScanTest, DepthAndDocumentTypesAreRefusedWhereAsked)
{
    SNvXmlMarkupLimits limits;
    limits.maxAttributes = 2;
    limits.maxDepth = 3;
    limits.refuseDocumentType = true;
    struct SCase
    {
        const char* name;
        QByteArray xml;
        ENvXmlMarkupProblem problem;
        int64_t line;
    };
    const SCase cases[] = {
        {"within", "<a><b><c/></b><b><c></c></b></a>", ENvXmlMarkupProblem::None, 0},
        {"end tags lower the depth", "<a><b><c/></b></a><a><b><c/></b></a>", ENvXmlMarkupProblem::None, 0},
        {"too deep", "<a>\n<b>\n<c>\n<d>", ENvXmlMarkupProblem::TooDeep, 4},
        {"too deep down to an empty element", "<a><b><c>\n<d/>", ENvXmlMarkupProblem::TooDeep, 2},
        {"too wide", "<a x='1' y='2'>\n<b x='1' y='2' z='3'/>", ENvXmlMarkupProblem::TooManyAttributes, 2},
        {"document type", "<!-- x -->\n<!DOCTYPE a []><a/>", ENvXmlMarkupProblem::DocumentType, 2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SNvXmlMarkupScan scan = NvScanXmlMarkup(c.xml, limits);
        EXPECT_EQ(scan.problem, c.problem);
        EXPECT_EQ(scan.line, c.line);
        EXPECT_EQ(NvScanXmlMarkup(QString::fromUtf8(c.xml), limits).problem, c.problem);
    }
    // Without those limits, depth and document types pass.
    SNvXmlMarkupLimits plain;
    plain.maxAttributes = 2;
    EXPECT_TRUE(NvScanXmlMarkup(QByteArray("<!DOCTYPE a SYSTEM \"a.dtd\"><a><b><c><d><e/></d></c></b></a>"), plain)
                    .IsWithinLimits());
}

// An internal subset is where the reader takes markup from beyond the tags a scan counts: each of
// these gives an element more than two attributes of its own or declared defaults, which the scan
// passed before (the "<" of an entity's value stood inside a declaration it stepped over, or the
// tag was hidden behind a comment opened inside a quoted value). An external identifier alone
// brings nothing in: the reader loads no external definitions.
TEST(XmlMarkupScanTest, InternalSubsetsAreRefused)
{
    const char* const refused[] = {
        "<!DOCTYPE r [<!ENTITY e \"<x a='1' b='2' c='3'/>\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e \"&#60;x a='1' b='2' c='3'/>\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY y \"x><!--\">]><r a='1' b='2' c='3'/><!-- -->",
        "<!DOCTYPE r [<!ATTLIST r a CDATA 'x' b CDATA 'y' c CDATA 'z'>]><r/>",
        "<!DOCTYPE r PUBLIC \"p>\" 's' [ ]>\n<r/>",
    };
    for (const char* xml : refused) {
        SCOPED_TRACE(xml);
        vantrel::test::CapturedStderr err;
        EXPECT_FALSE(NvXmlMarkupWithinLimits(QByteArray(xml), "test description", 2));
        EXPECT_FALSE(NvXmlMarkupWithinLimits(QString::fromUtf8(xml), "test description", 2));
        EXPECT_EQ(err.Take().count("Refused test description: the document type declaration at line 1 "
                                   "declares entities or attributes of its own"),
                  2);
    }
    EXPECT_TRUE(NvXmlMarkupWithinLimits(QByteArray("<!DOCTYPE r SYSTEM \"a[b].dtd\">\n<r a='1'/>"),
                                        "test description", 2));
}

} // namespace
