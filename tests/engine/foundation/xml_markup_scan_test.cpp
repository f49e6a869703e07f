// The scan made before the stream reader sees a description: an element with more attributes than
// the limit is refused (the reader's duplicate check costs the square of the count), counted only
// in start tags and outside quoted values, comments, CDATA sections and processing instructions.

#include "engine/foundation/nv_xml_markup_scan.h"
#include "tests/support/capture_stderr.h"

#include <QTextCodec>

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

} // namespace
