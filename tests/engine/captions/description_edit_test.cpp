// Rewriting caption descriptions as text: only the first text track's tag changes, values are
// written in the description syntax, retiming moves and stretches tracks, and malformed input is
// never cut short.

#include "engine/captions/nv_caption_description_edit.h"
#include "engine/captions/nv_caption_style_info.h"
#include "tests/support/capture_stderr.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using vantrel::test::CapturedStderr;

namespace {

// The reader is run to the end because errors show up only as tokens are read. atEnd() also turns
// true on an error, so the loop stops on malformed input too, and hasError() then tells the two
// endings apart. An element left open at the end of the text counts as an error, which is how a
// cut-short description is caught.
bool IsWellFormedXml(const QString& text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// Head, tag and tail are kept apart so that a test can join them into a description and later
// compare the result with the same head and tail around a different tag. The comment and the
// indentation would show up a setter that wrote the whole document anew.
const QString kEditHead =
    QStringLiteral("<storyboard sceneWidth=\"1280\" sceneHeight=\"720\">\n  <!-- keep -->\n  ");
// The source stands before the colour on purpose: a set attribute moves to the end of the tag, so
// setting the source gives color first and source second. The tag is open, not self-closing, and
// has to stay so because the tail holds its end tag.
const QString kEditTag = QStringLiteral("<textTrack source=\"Hi\" color=\"1,1,1,1\">");
// The single-quoted value with an entity would be respelled by any writer that touched it, and the
// second text track would change if a setter went past the first one.
const QString kEditTail =
    QStringLiteral("\n    <child a='&amp;'/>\n  </textTrack>\n  <textTrack source=\"two\"/>\n"
                   "</storyboard>\n");

// What setting attributes means, spelled with a reader and a writer: the tag read, its untouched
// attributes written again in order, then the set ones in name order, without the characters XML
// cannot carry.
QString SetAttributesThroughQtXml(const QString& tag, const NvAttributeMap& attributes)
{
    // The tag is read on its own, without its content or end tag. Reading stops at the start
    // element, so the missing end tag of an open tag is never reached and is not taken for an
    // error.
    QXmlStreamReader reader(tag);
    // With namespace processing on, a prefixed name such as k:mark would be refused, since the
    // lone tag does not carry the declaration of its prefix.
    reader.setNamespaceProcessing(false);
    // A tag the reader refuses, such as one with a repeated attribute or with its closing quote
    // cut off, comes back exactly as it was given. This is the refusal the rewriting under test
    // has to match.
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement)
        if (reader.tokenType() == QXmlStreamReader::Invalid)
            return tag;
    if (reader.tokenType() != QXmlStreamReader::StartElement)
        return tag;
    QString out;
    QXmlStreamWriter writer(&out);
    writer.writeStartElement(reader.qualifiedName().toString());
    // Attributes about to be set are left out here and written after the others, so a replaced
    // attribute changes its place as well as its value.
    for (const QXmlStreamAttribute& a : reader.attributes())
        if (!attributes.contains(a.qualifiedName().toString()))
            writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
    QStringList names = attributes.keys();
    // Sorting makes the order of the new attributes independent of the order in which the map
    // gives its keys.
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QString value = attributes.value(name);
        QString safe;
        for (int i = 0; i < value.size(); ++i) {
            const ushort u = value.at(i).unicode();
            // A character beyond the basic plane takes two UTF-16 units and is copied as a pair.
            // The i++ inside mid() steps over the low half, so that the next turn does not meet it
            // alone and drop it.
            if (QChar::isHighSurrogate(u) && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
                safe += value.mid(i++, 2);
                continue;
            }
            // Of the control characters below 0x20 only tab, line feed and carriage return are
            // kept. A surrogate that gets this far has no partner and is dropped, while 0x7F and
            // 0x85 pass.
            if ((u >= 0x20 || u == 0x09 || u == 0x0A || u == 0x0D) && u != 0xFFFE && u != 0xFFFF &&
                !QChar::isSurrogate(u))
                safe += value.at(i);
        }
        writer.writeAttribute(name, safe);
    }
    writer.writeEndElement();
    // The writer closes an element without content as "/>". For an open tag those two characters
    // are replaced by ">", so <textTrack a="1"/> becomes <textTrack a="1"> and still fits the end
    // tag that follows it in the document.
    if (!tag.endsWith(QLatin1String("/>"))) {
        out.chop(2);
        out += QLatin1Char('>');
    }
    return out;
}

} // namespace

// The tag name has to match as a whole, so textTrackStyle is passed over. When there is no text
// track, or its tag is never closed, the whole text is in "before" and the tag is empty, which
// leaves a setter nothing to change.
TEST(CaptionDescriptionSplit, FindsTheFirstCompleteTextTrackTag)
{
    struct
    {
        QString text;
        QString before;
        QString tag;
    } cases[] = {
        {"<a/><textTrack x=\"1\"/><b/>", "<a/>", "<textTrack x=\"1\"/>"},
        // A '>' inside a quoted value belongs to the value.
        {"<s><textTrack source=\"a > b\" k='>'>t</textTrack></s>", "<s>",
         "<textTrack source=\"a > b\" k='>'>"},
        {"<s><textTrackStyle/><textTrack/></s>", "<s><textTrackStyle/>", "<textTrack/>"},
        {"<s><track/></s>", "<s><track/></s>", ""},
        {"<s><textTrack source=\"cut", "<s><textTrack source=\"cut", ""},
    };
    for (const auto& c : cases) {
        const SNvCaptionDescriptionParts parts = NvSplitAtTextTrackTag(c.text);
        EXPECT_EQ(parts.before, c.before) << c.text.toStdString();
        EXPECT_EQ(parts.tag, c.tag) << c.text.toStdString();
        // The expected "after" is not listed in the cases. Joining the three parts back into the
        // input checks it, and also shows that no character is lost or repeated at the cuts.
        EXPECT_EQ(parts.before + parts.tag + parts.after, c.text);
    }
}

TEST(CaptionDescriptionSetters, WriteGoldenTagsAndLeaveTheRestByteIdentical)
{
    const QString description = kEditHead + kEditTag + kEditTail;
    using Setter = std::function<QString(const QString&)>;
    struct
    {
        const char* what;
        Setter set;
        // The expected tags also fix how values are written: numbers get six significant digits,
        // so 1234567 becomes 1.23457e+06, and an alignment outside the known ones, such as 9, is
        // written as left.
        QString tag;
    } cases[] = {
        {"font family", [](const QString& d) { return NvSetDescriptionFontFamily(d, "Noto Sans"); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" fontFamily=\"Noto Sans\">"},
        {"text", [](const QString& d) { return NvSetDescriptionTextSource(d, "Hello"); },
         "<textTrack color=\"1,1,1,1\" source=\"Hello\">"},
        {"colour",
         [](const QString& d) {
             return NvSetDescriptionTextColor(d, {0.5f, 0.25f, 0, 1});
         },
         "<textTrack source=\"Hi\" color=\"0.5,0.25,0,1\">"},
        {"background",
         [](const QString& d) {
             return NvSetDescriptionBackgroundColor(d, {1, 0, 0, 1});
         },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" backgroundColor=\"1,0,0,1\">"},
        {"radius", [](const QString& d) { return NvSetDescriptionBackgroundRadius(d, 0.15f); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" backgroundRadius=\"0.15\">"},
        {"size", [](const QString& d) { return NvSetDescriptionFontSize(d, 1234567.0f); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" height=\"1.23457e+06\">"},
        {"padding", [](const QString& d) { return NvSetDescriptionPaddingFontSizeRatio(d, 0.3f); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" paddingFontSizeRatio=\"0.3\">"},
        {"letter spacing", [](const QString& d) { return NvSetDescriptionLetterSpacing(d, 72); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" letterSpacing=\"72\">"},
        {"line spacing", [](const QString& d) { return NvSetDescriptionLineSpacing(d, -2.5f); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" lineSpacing=\"-2.5\">"},
        {"spacing type", [](const QString& d) { return NvSetDescriptionLetterSpacingType(d, true); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" letterSpacingType=\"absolute\">"},
        {"align", [](const QString& d) { return NvSetDescriptionTextAlign(d, 2); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" textAlign=\"right\">"},
        {"inner align", [](const QString& d) { return NvSetDescriptionInnerTextAlign(d, 9); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" innerTextAlign=\"left\">"},
        {"italic", [](const QString& d) { return NvSetDescriptionItalic(d, true); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" italic=\"1\">"},
        {"weight", [](const QString& d) { return NvSetDescriptionFontWeight(d, 75); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" weight=\"700\">"},
        // Qt weights end at 99: a larger one is the heaviest, a negative one the lightest.
        {"weight above", [](const QString& d) { return NvSetDescriptionFontWeight(d, 100); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" weight=\"900\">"},
        {"weight below", [](const QString& d) { return NvSetDescriptionFontWeight(d, -4); },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" weight=\"100\">"},
        {"outline",
         [](const QString& d) {
             // One call sets three attributes, and they are appended in name order: drawOutline,
             // outlineColor, outlineWidth.
             return NvSetDescriptionOutline(d, true, {0, 0, 1, 1}, 3);
         },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" drawOutline=\"1\" outlineColor=\"0,0,1,1\" "
         "outlineWidth=\"3\">"},
        {"shadow",
         [](const QString& d) {
             // The arguments are offset x, offset y and feather, yet the feather comes before the
             // offsets in the tag because of the name order. Switching the shadow off writes
             // drawShadow="0" and still stores the colour, feather and offsets.
             return NvSetDescriptionShadow(d, false, {0, 0, 0, 0.5f}, 4, -4, 2);
         },
         "<textTrack source=\"Hi\" color=\"1,1,1,1\" drawShadow=\"0\" shadowColor=\"0,0,0,0.5\" "
         "shadowFeather=\"2\" shadowOffsetX=\"4\" shadowOffsetY=\"-4\">"},
        // Numbers that are not finite never reach the description.
        {"size nan", [](const QString& d) { return NvSetDescriptionFontSize(d, std::nanf("")); }, kEditTag},
        {"radius inf",
         [](const QString& d) {
             return NvSetDescriptionBackgroundRadius(d, std::numeric_limits<float>::infinity());
         },
         kEditTag},
        {"colour nan",
         [](const QString& d) {
             // One component that is not a number refuses the whole colour, although the other
             // three are finite. The compound caption's SetTextColor differs: there such a
             // component ends up as 0 and the edit is taken.
             return NvSetDescriptionTextColor(d, {std::nanf(""), 0, 0, 1});
         },
         kEditTag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = c.set(description);
        // The whole document is compared, not just the tag, so a changed quote or space in the
        // head or tail fails the test as well.
        EXPECT_EQ(out, kEditHead + c.tag + kEditTail);
        EXPECT_TRUE(IsWellFormedXml(out));
    }
}

TEST(CaptionDescriptionSetters, TextWithMarkupCharactersStaysInItsValue)
{
    const QString description = kEditHead + kEditTag + kEditTail;
    // The newline and the tab are here because an XML reader turns them into spaces when they
    // stand raw in an attribute value. They survive the round trip only if they are written as
    // character references.
    const QString texts[] = {"say \"hi\"", "a & b", "1 < 2 > 0", "line\nbreak", "tab\tand 'single'", "世界"};
    for (const QString& text : texts) {
        const QString out = NvSetDescriptionTextSource(description, text);
        EXPECT_TRUE(IsWellFormedXml(out)) << out.toStdString();
        EXPECT_EQ(NvGetCaptionTextSource(out), text);
        EXPECT_TRUE(out.endsWith(kEditTail));
        // A second edit finds the same tag again, whatever the value holds.
        EXPECT_EQ(NvGetCaptionTextSource(NvSetDescriptionTextSource(out, "again")), QString("again"));
    }
    // Characters XML cannot carry are dropped rather than stored into a description no reader takes.
    const QString out =
        NvSetDescriptionTextSource(description, QString("a") + QChar(0x01) + "b" + QChar(0xD800));
    // The U+D800 stands at the very end, with no low half after it, so it is dropped like the
    // U+0001 and only "ab" is left.
    EXPECT_TRUE(IsWellFormedXml(out));
    EXPECT_EQ(NvGetCaptionTextSource(out), QString("ab"));
}

TEST(CaptionDescriptionSetters, OnlyTheFirstCompleteTextTrackChanges)
{
    struct
    {
        const char* what;
        QString in;
        QString out;
    } cases[] = {
        {"no text track", "<storyboard><track/></storyboard>", "<storyboard><track/></storyboard>"},
        {"two text tracks", "<s><textTrack source=\"a\"/><textTrack source=\"b\"/></s>",
         "<s><textTrack source=\"x\"/><textTrack source=\"b\"/></s>"},
        {"empty-element tag", "<textTrack/>", "<textTrack source=\"x\"/>"},
        {"prefixed attribute", "<s><textTrack ns:a=\"1\">t</textTrack></s>",
         "<s><textTrack ns:a=\"1\" source=\"x\">t</textTrack></s>"},
        {"quoted '>' before the end", "<s><textTrack k=\"a>b\" source=\"old\">t</textTrack></s>",
         "<s><textTrack k=\"a&gt;b\" source=\"x\">t</textTrack></s>"},
    };
    // The case with the quoted '>' shows that untouched attributes keep their value but not always
    // their spelling: the tag is read and written again, so a>b comes out as a&gt;b.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NvSetDescriptionTextSource(c.in, "x"), c.out);
    }
    EXPECT_EQ(NvSetTextTrackAttributes(kEditTag, {}), kEditTag);
}

TEST(CaptionDescriptionSetters, MalformedTagIsReturnedUnchangedAndLogged)
{
    // A repeated attribute, a value without quotes and a raw '<' inside a value. In each case the
    // end of the tag can be found, so the refusal comes from reading the tag and not from the
    // split.
    const QString inputs[] = {"<s><textTrack a=\"1\" a=\"2\">t</textTrack></s>",
                              "<s><textTrack a=1>t</textTrack></s>",
                              "<s><textTrack a=\"<\">t</textTrack></s>"};
    for (const QString& in : inputs) {
        // The capture is made anew for each input, so a message logged for an earlier one cannot
        // satisfy the check.
        CapturedStderr err;
        EXPECT_EQ(NvSetDescriptionTextSource(in, "x"), in);
        EXPECT_TRUE(err.Take().contains("Malformed element")) << in.toStdString();
    }
}

TEST(CaptionDescriptionRetiming, StretchesTracksMovesTranslatedOnesAndKeepsTheRest)
{
    // The first text track ends at 1000 and the new length is 3000, so the change is 2000. A
    // changeDuration track grows from 1000 to 3000 and a translation track moves from 500 to 2500.
    // Text tracks are set to the new length and not stretched by the change: the last one goes
    // from 5 to 3000, not to 2005.
    const QString in =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- comment -->\n"
        "<storyboard sceneWidth=\"1280\">\n"
        "<textTrack clipStart=\"0\" clipDuration=\"1000\" source=\"a&amp;b\"/>\n"
        "<track clipStart=\"0\" clipDuration=\"1000\" timeAmendmentMode=\"changeDuration\"/>\n"
        "<track clipStart=\"500\" clipDuration=\"500\" timeAmendmentMode=\"translation\"/>\n"
        "<track clipStart=\"7\" clipDuration=\"9\" timeAmendmentMode=\"noChange\"/>\n"
        "<trackGroup duration=\"1000\" timeAmendmentMode=\"changeDuration\"><x>t</x></trackGroup>\n"
        "<trackGroup duration=\"1000\" timeAmendmentMode=\"translation\"/>\n"
        "<textTrack clipDuration=\"5\"/>\n"
        "</storyboard>";
    // White space outside the root is no part of the document and is not copied.
    const QString expected =
        "<?xml version=\"1.0\"?>"
        "<storyboard sceneWidth=\"1280\">\n"
        "<textTrack clipStart=\"0\" source=\"a&amp;b\" clipDuration=\"3000\"/>\n"
        "<track clipStart=\"0\" timeAmendmentMode=\"changeDuration\" clipDuration=\"3000\"/>\n"
        "<track clipDuration=\"500\" timeAmendmentMode=\"translation\" clipStart=\"2500\"/>\n"
        "<track clipStart=\"7\" clipDuration=\"9\" timeAmendmentMode=\"noChange\"/>\n"
        "<trackGroup timeAmendmentMode=\"changeDuration\" duration=\"3000\"><x>t</x></trackGroup>\n"
        "<trackGroup duration=\"1000\" timeAmendmentMode=\"translation\"/>\n"
        "<textTrack clipDuration=\"3000\"/>\n"
        "</storyboard>\n";
    // Unlike the setters, retiming writes the whole document again. The encoding and the comment
    // ahead of the root are gone from the result, a newline follows the root, and changed
    // attributes move to the end of their tags.
    EXPECT_EQ(NvAmendDescriptionDuration(in, 3000).toStdString(), expected.toStdString());
}

TEST(CaptionDescriptionRetiming, ShrinkingKeepsTracksAtLeastOneLongAndNotBeforeZero)
{
    // Going from 3000 to 1000 is a change of -2000, more than any of the other tracks can take.
    // The lengths 500 and 20 would fall below zero and are held at 1, and the start at 100 is held
    // at 0 while that track keeps its length of 50.
    const QString in = "<storyboard><textTrack clipStart=\"0\" clipDuration=\"3000\"/>"
                       "<track clipStart=\"0\" clipDuration=\"500\" timeAmendmentMode=\"changeDuration\"/>"
                       "<track clipStart=\"100\" clipDuration=\"50\" timeAmendmentMode=\"translation\"/>"
                       "<trackGroup duration=\"20\" timeAmendmentMode=\"changeDuration\"/></storyboard>";
    const QString out = NvAmendDescriptionDuration(in, 1000);
    EXPECT_TRUE(
        out.contains("<track clipStart=\"0\" timeAmendmentMode=\"changeDuration\" clipDuration=\"1\"/>"))
        << out.toStdString();
    EXPECT_TRUE(
        out.contains("<track clipDuration=\"50\" timeAmendmentMode=\"translation\" clipStart=\"0\"/>"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("<trackGroup timeAmendmentMode=\"changeDuration\" duration=\"1\"/>"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("<textTrack clipStart=\"0\" clipDuration=\"1000\"/>")) << out.toStdString();
}

TEST(CaptionDescriptionRetiming, RefusalsReturnTheInputAndSayWhy)
{
    // The text track starts at 1000, so a new length of 1000 would leave it no time at all. That
    // is refused, not clamped to 1 as it is for the other tracks.
    const QString plain = "<storyboard><textTrack clipStart=\"1000\" clipDuration=\"1000\"/></storyboard>";
    // Asking for the length the description already has is no failure, so the input comes back and
    // nothing is logged.
    const QString exact = "<storyboard><textTrack clipStart=\"0\" clipDuration=\"1001\"/></storyboard>";
    const QString broken =
        "<storyboard><textTrack clipStart=\"0\" clipDuration=\"1000\"/><track></storyboard>";
    struct
    {
        const char* what;
        QString in;
        int32_t duration;
        const char* log; // null: nothing logged
    } cases[] = {
        {"zero", plain, 0, "Invalid duration!"},
        {"negative", plain, -5, "Invalid duration!"},
        {"start not before the end", plain, 1000, "Duration is too small!"},
        {"already that long", exact, 1001, nullptr},
        // A shortened document would become the caption's look.
        {"malformed", broken, 3000, "Malformed description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedStderr err;
        // Comparing with the input also catches a needless rewrite, since a rewritten document
        // ends with a newline that these inputs do not have.
        EXPECT_EQ(NvAmendDescriptionDuration(c.in, c.duration), c.in);
        const QByteArray log = err.Take();
        if (c.log)
            EXPECT_TRUE(log.contains(c.log)) << log.constData();
        else
            EXPECT_TRUE(log.isEmpty()) << log.constData();
    }
}

TEST(CaptionAlignedRect, AnchorsEachSideByType)
{
    struct
    {
        // For h, 0 centres the rectangle on the point, 1 puts its left side there and 2 its right
        // side. For v, 0 centres it, 1 puts its bottom on the point and 2 its top. Other values,
        // such as 7 and -1, centre it.
        int32_t h, v;
        // The y axis points up, so top is the larger value: a centred height of 50 runs from 25
        // down to -25.
        float left, top, right, bottom;
    } cases[] = {
        {0, 0, -50, 25, 50, -25},
        {1, 2, 0, 0, 100, -50},
        {2, 1, -100, 50, 0, 0},
        {7, -1, -50, 25, 50, -25},
    };
    for (const auto& c : cases) {
        const CNvRectF r = NvAlignedRect(0, 0, c.h, c.v, 100, 50);
        EXPECT_FLOAT_EQ(r.left, c.left) << c.h << "," << c.v;
        EXPECT_FLOAT_EQ(r.top, c.top) << c.h << "," << c.v;
        EXPECT_FLOAT_EQ(r.right, c.right) << c.h << "," << c.v;
        EXPECT_FLOAT_EQ(r.bottom, c.bottom) << c.h << "," << c.v;
    }
}

TEST(CaptionDescriptionSetters, TextSetIsTextReadBackWhereverTheTagStands)
{
    // A prefix declared on the root is not in the tag cut out of the document.
    const QString in = "<storyboard xmlns:k=\"urn:k\"><textTrack k:mark=\"1\" source=\"a\"/></storyboard>";
    // A reader that resolves namespaces would refuse k:mark in the lone tag, and the edit would
    // then come back as the unchanged input with the text still "a".
    const QString out = NvSetDescriptionTextSource(in, "b");
    EXPECT_EQ(out.toStdString(),
              "<storyboard xmlns:k=\"urn:k\"><textTrack k:mark=\"1\" source=\"b\"/></storyboard>");
    EXPECT_EQ(NvGetCaptionTextSource(out), QString("b"));
}

// Tags the setters wrote before are rewritten without a reader or a writer: for every tag, spelled
// as the writer spells it or not, and every set of values, the answer must be what reading and
// writing the tag gives.
TEST(CaptionDescriptionSetters, WrittenTagsGiveWhatAReaderAndAWriterGive)
{
    // Tags in the second group must still give what the reader and writer make of them. A value
    // spelled &#x66;&apos;&#65; comes out as f'A, and a tag the reader refuses comes back as it
    // is.
    const QString tags[] = {
        // as the writer spells them
        "<textTrack/>",
        "<textTrack>",
        "<textTrack source=\"Hi\" color=\"1,1,1,1\">",
        "<textTrack source=\"Hi\" color=\"1,1,1,1\"/>",
        "<textTrack source=\"&lt;a&gt; &amp; &quot;b&quot;&#9;&#10;&#13;\" height=\"40\"/>",
        "<textTrack k:mark=\"1\" source=\"世界 😀\" x-y.z_1=\"\" source2=\"'\">",
        // spelled otherwise, or refused by a reader
        "<textTrack source='Hi'/>",
        "<textTrack source=\"a>b\"/>",
        "<textTrack source=\"a\tb\"/>",
        "<textTrack source=\"&#x66;&apos;&#65;\"/>",
        "<textTrack  source=\"a\"/>",
        "<textTrack source=\"a\" />",
        "<textTrack source = \"a\"/>",
        "<textTrack a=\"1\" a=\"2\"/>",
        "<textTrack 1a=\"1\"/>",
        "<textTrack a:b:c=\"1\"/>",
        "<textTrack :a=\"1\"/>",
        "<textTrack a:=\"1\"/>",
        "<textTrack é=\"1\"/>",
        "<textTrack source=\"a&b\"/>",
        QString("<textTrack source=\"a") + QChar(0xD800) + "b\"/>",
        QString("<textTrack source=\"a") + QChar(0x01) + "b\"/>",
        "<textTrack source=\"cut",
        "<textTrack source=\"a\"",
    };
    // The empty set is not idle: a tag spelled otherwise, such as one with single quotes, is still
    // respelled with double ones. The last set mixes a prefixed name with a plain one, to check
    // replacing k:mark and the name order.
    const NvAttributeMap sets[] = {
        {},
        {{"source", "Caption text 字幕 b"}},
        {{"source", QString("<x> & \"y\" 'z'\t\n\r end ") + QChar(0x01) + QChar(0xDC00) + "😀"}},
        {{"source", ""}, {"color", "0.5,0.25,0,1"}, {"height", "40"}},
        {{"k:mark", "2"}, {"a", "1"}},
    };
    CapturedStderr err; // tags a reader refuses are logged
    int written = 0;
    for (const QString& tag : tags)
        for (const NvAttributeMap& set : sets) {
            SCOPED_TRACE(tag.toStdString() + " with " + QStringList(set.keys()).join(',').toStdString());
            const QString expected = SetAttributesThroughQtXml(tag, set);
            EXPECT_EQ(NvSetXmlElementAttributes(tag, set).toStdString(), expected.toStdString());
            // Counts the cases where the expected tag differs from the input. If both sides merely
            // handed the tag back, the comparison above would pass without testing anything. There
            // are 24 tags and 5 sets, so the limit of 60 asks for more than half of the 120 cases.
            written += expected != tag;
        }
    // Most of them really changed.
    EXPECT_GT(written, 60);

    // Values drawn from the characters that need care, set and set again on a written tag.
    const QString alphabet = QString::fromUtf8("ab <>&\"'\t\n\r;#=/字😀") + QChar(0x01) + QChar(0xD800) +
                             QChar(0xDC00) + QChar(0xFFFE) + QChar(0x7F) + QChar(0x85) + QChar(0x2028);
    // The seed is fixed, so every run draws the same values and a failing round can be repeated.
    uint32_t seed = 12345;
    // The upper bits are used because the low bits of such a generator repeat after a short
    // period. The unsigned arithmetic wraps around by definition.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    QString tag = "<textTrack source=\"Hi\" color=\"1,1,1,1\">";
    for (int round = 0; round < 300; ++round) {
        QString value;
        // Lengths run from 0 to 11, so empty values are drawn too. Characters are picked by UTF-16
        // unit, so the halves of the emoji come up singly as well as, by chance, in pairs.
        const int length = int(next() % 12);
        for (int i = 0; i < length; ++i)
            value += alphabet.at(int(next() % uint32_t(alphabet.size())));
        // Every third round sets k:v and the others set source, so the attributes keep changing
        // places. Round 0 gives source, color, k:v; round 1 moves source to the end and gives
        // color, k:v, source.
        const NvAttributeMap set{{round % 3 ? "source" : "k:v", value}};
        const QString expected = SetAttributesThroughQtXml(tag, set);
        ASSERT_EQ(NvSetXmlElementAttributes(tag, set).toStdString(), expected.toStdString()) << round;
        // Each round starts from the tag of the one before, so a value with escapes in it also has
        // to survive being the untouched attribute while the other one is set.
        tag = expected;
    }
}
