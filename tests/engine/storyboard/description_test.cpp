/*
 * Checks what the storyboard reader makes of a piece of XML: the tracks, groups, effects, text
 * styles and times it keeps, the values it clamps or defaults, and the lines it logs. Most tests
 * are tables whose rows pair XML with an expected log text and a callback that inspects the
 * resulting description. A row starts capturing stderr, parses, matches the captured text and then
 * runs its callback. Rows of one test share the fixture's parse context. The font weight mapper
 * and the complex render reader are hooks installed outside that context, so the tests that set
 * them put null back afterwards.
 */
#include "engine/foundation/nv_xml_markup_scan.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_description_slot.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_text_style.h"

#include "tests/engine/storyboard/storyboard_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <functional>

using vantrel::test::CapturedStderr;
using vantrel::test::DescriptionPtr;
using vantrel::test::ParseDescriptionText;
using vantrel::test::Scene;

namespace {

using Check = std::function<void(const CNvStoryboardDescription&)>;

// Gives null both for an index past the end and for a child that is a group, so a check can test
// the pointer to learn that a plain track stands at that place. The description keeps ownership of
// the track.
const SNvStoryboardTrack* TrackAt(const CNvStoryboardDescription& d, size_t i)
{
    // The size test has to come first: it keeps the index from being used on a list that turned
    // out shorter than expected.
    return i < d.children.size() && !d.children[i].IsGroup() ? d.children[i].track.get() : nullptr;
}

// One table row: the XML is read with the given flags, the log is matched against the expected
// text, and the callback then looks at the description.
struct SDescriptionCase
{
    // Attached to failures through SCOPED_TRACE; without it a failure in the shared code of Run
    // would not tell which row it belongs to.
    const char* name;
    QString xml;
    // 0 for an ordinary storyboard, otherwise one of the NV_SB_PARSE_ flags, which change what the
    // reader accepts and which defaults it uses.
    int32_t flags;
    const char* log; // a line the reading must log; empty: no error at all
    Check check;
};

class DescriptionTest : public ::testing::Test
{
protected:
    // Handles a single row. The ASSERT leaves this function and not the test, so a row whose parse
    // gives null fails alone and the loop in the test goes on with the next one.
    void Run(const SDescriptionCase& c)
    {
        SCOPED_TRACE(c.name);
        // The capture has to start before the parse, or the reader's messages would be missing
        // from the text checked below.
        CapturedStderr err;
        DescriptionPtr d = ParseDescriptionText(&m_context, c.xml, c.flags);
        ASSERT_TRUE(d);
        const QByteArray log = err.Take();
        // Exactly one occurrence is wanted, so a message logged twice fails just like one that is
        // missing. Other lines in the log are not looked at in this branch.
        if (*c.log) {
            EXPECT_EQ(log.count(c.log), 1) << log.constData();
        } else {
            // Leaving out the first letter matches "Error" as well as "error". The next check is
            // the stricter one; this one makes a failure show whether the unexpected output was an
            // error.
            EXPECT_FALSE(log.contains("rror")) << log.constData();
            EXPECT_TRUE(log.isEmpty()) << log.constData();
        }
        // The log checks above are EXPECTs, so the description is inspected even when the log was
        // wrong. An ASSERT inside the callback ends the callback only.
        c.check(*d);
    }

    // GoogleTest builds a new fixture for each test, so this context lives through all rows of one
    // table but carries nothing over to the next test.
    CNvStoryboardParseContext m_context;
};

// A valid track for rows that need one child sure to be kept: it has a size, a source and a clip
// of 1000.
const QString kImage = "<track source=\"a.png\" width=\"100\" height=\"50\" clipDuration=\"1000\"/>";

// Reads ordinary storyboards, covering the scene attributes, which tracks and groups are kept or
// dropped, and how clip times are clamped and combined into the duration.
TEST_F(DescriptionTest, RootTracksAndTheirTiming)
{
    // Some rows have one-line checks that rest on arithmetic. In "poster time" the expected 599 is
    // the last moment of "two", whose clip covers 500 to 600, although "three" starts later. Near
    // the int32 limit the clip end stops at 2147483647, so the poster time is one less,
    // 2147483646. The most negative hint must not pull the time before the clip's start at 300.
    const SDescriptionCase cases[] = {
        {"no width", Scene(kImage, "sceneWidth=\"0\" sceneHeight=\"1080\""), 0, "",
         [](const CNvStoryboardDescription& d) {
             // The track itself is valid; the zero scene width alone makes the description empty,
             // and the track is not kept either.
             EXPECT_TRUE(d.IsEmpty());
             EXPECT_TRUE(d.children.empty());
         }},
        {"negative width", Scene(kImage, "sceneWidth=\"-5\" sceneHeight=\"1080\""), 0, "",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.IsEmpty()); }},
        {"non-finite width", Scene(kImage, "sceneWidth=\"nan\" sceneHeight=\"1080\""), 0, "",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.IsEmpty()); }},
        {"scene",
         Scene(kImage, "sceneWidth=\"1920\" sceneHeight=\"1080\" stickerCenterX=\"10\" stickerCenterY=\"-4\" "
                       "stickerPosterTimeHint=\"-7\""),
         0, "",
         [](const CNvStoryboardDescription& d) {
             // Rectangles are given as left, top, right, bottom around a centre origin with y
             // pointing up, so 1920 by 1080 becomes -960, 540, 960, -540.
             EXPECT_FALSE(d.IsEmpty());
             EXPECT_EQ(d.sceneRect, CNvRectF(-960, 540, 960, -540));
             EXPECT_EQ(d.stickerCenterX, 10);
             EXPECT_EQ(d.stickerCenterY, -4);
             // The hint of -7 is raised to 0, whereas a negative sticker centre is a valid
             // position and stays as written.
             EXPECT_EQ(d.stickerPosterTimeHint, 0);
             const SNvStoryboardTrack* t = TrackAt(d, 0);
             ASSERT_TRUE(t);
             // With no centre given the track lies around the origin: half of 100 and half of 50
             // to each side.
             EXPECT_EQ(t->rect, CNvRectF(-50, 25, 50, -25));
             EXPECT_EQ(t->clipEnd, 1000);
             EXPECT_EQ(d.duration, 1000);
             EXPECT_TRUE(d.imageFiles.contains("a.png"));
         }},
        {"empty source", Scene("<track source=\"\" width=\"1\" height=\"1\"/>"), 0, "Source is empty!",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.children.empty()); }},
        {"empty text source", Scene("<textTrack source=\"\" height=\"10\"/>"), 0, "",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.children.empty()); }},
        {"degenerate rectangles",
         Scene("<track source=\"w.png\" width=\"100\" height=\"0\"/><track source=\"z.png\"/>"
               "<track source=\":1\"/><textTrack source=\"hi\"/>"),
         0, "",
         [](const CNvStoryboardDescription& d) {
             // Four elements go in and three children come out: z.png has neither width nor height
             // and is dropped. One side other than zero is enough to keep w.png, and the input
             // video and the text need no size at all.
             ASSERT_EQ(d.children.size(), 3u);
             EXPECT_EQ(TrackAt(d, 0)->source, "w.png");
             EXPECT_EQ(TrackAt(d, 1)->sourceKind, NV_SB_SOURCE_INPUT_VIDEO);
             EXPECT_EQ(TrackAt(d, 2)->sourceKind, NV_SB_SOURCE_TEXT);
             EXPECT_TRUE(d.usesInputVideo);
             ASSERT_EQ(d.textTracks.size(), 1u);
             // Compares pointers: the text track list refers to the very track held in the tree,
             // not to a copy of it.
             EXPECT_EQ(d.textTracks.front(), TrackAt(d, 2));
         }},
        {"clip clamps",
         Scene("<track source=\"a.png\" width=\"1\" height=\"1\" clipStart=\"-5\" clipDuration=\"0\"/>"), 0,
         "",
         [](const CNvStoryboardDescription& d) {
             // The start of -5 is raised to 0, and a duration of 0 still gives an end one past the
             // start, so the clip is never empty.
             EXPECT_EQ(TrackAt(d, 0)->clipStart, 0);
             EXPECT_EQ(TrackAt(d, 0)->clipEnd, 1);
         }},
        {"dropped track still times",
         Scene("<track source=\"a.png\" clipStart=\"8000\" clipDuration=\"1000\"/>"), 0, "",
         [](const CNvStoryboardDescription& d) {
             // The track has no size and is dropped, yet its clip end of 8000 + 1000 = 9000 still
             // counts towards the duration of the storyboard.
             EXPECT_TRUE(d.children.empty());
             EXPECT_EQ(d.duration, 9000);
         }},
        {"clip end near the int32 limit",
         Scene("<track source=\"a.png\" width=\"1\" height=\"1\" clipStart=\"2147483000\" "
               "clipDuration=\"2000\"/>"
               "<track source=\"b.png\" width=\"1\" height=\"1\" clipStart=\"2147483647\" "
               "clipDuration=\"5\"/>"),
         0, "",
         [](const CNvStoryboardDescription& d) {
             // For the first track 2147483000 + 2000 would pass the int32 range, so the end stops
             // at 2147483647. The second starts at that limit, where no later end fits, and one
             // child is left.
             ASSERT_EQ(d.children.size(), 1u);
             EXPECT_EQ(TrackAt(d, 0)->clipEnd, 2147483647);
             EXPECT_EQ(d.duration, 2147483647.0);
         }},
        {"external image", Scene("<track source=\":$2\" width=\"1\" height=\"1\"/>"), 0, "",
         [](const CNvStoryboardDescription& d) {
             // The number in the source counts from 1 and the index from 0: ":$2" gives index 1,
             // while the set of external image numbers keeps the 2. Such a source must not appear
             // among the image files.
             EXPECT_EQ(TrackAt(d, 0)->sourceKind, NV_SB_SOURCE_EXTERNAL_IMAGE);
             EXPECT_EQ(TrackAt(d, 0)->externalIndex, 1);
             EXPECT_TRUE(d.externalImageNumbers.contains(2));
             EXPECT_TRUE(d.imageFiles.isEmpty());
         }},
        {"bad external image", Scene("<track source=\":$x\" width=\"1\" height=\"1\"/>"), 0,
         "Invalid external source!",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.children.empty()); }},
        {"external input", Scene("<track source=\":!1b\" width=\"1\" height=\"1\"/>"), 0, "",
         [](const CNvStoryboardDescription& d) {
             // The letter after the number does not make the source invalid, unlike the ":$x" of
             // the row above, which has no number at all.
             EXPECT_EQ(TrackAt(d, 0)->sourceKind, NV_SB_SOURCE_EXTERNAL_INPUT);
         }},
        {"frame sequences",
         Scene("<track source=\"A.CAF\" width=\"1\" height=\"1\" cafLoopMode=\"default\"/>"
               "<track source=\"b.caf\" width=\"1\" height=\"1\"/>"
               "<track source=\"c.caf\" width=\"1\" height=\"1\" cafLoopMode=\"Repeat\"/>"),
         0, "",
         [](const CNvStoryboardDescription& d) {
             // The upper-case extension is recognised too, while the path collected further down
             // keeps its spelling.
             EXPECT_EQ(TrackAt(d, 0)->sourceKind, NV_SB_SOURCE_FRAME_SEQUENCE);
             // "default" gives -1. A missing attribute and the spelling "Repeat" both end at 0,
             // without a log line.
             EXPECT_EQ(TrackAt(d, 0)->cafLoopMode, -1);
             EXPECT_EQ(TrackAt(d, 1)->cafLoopMode, 0);
             EXPECT_EQ(TrackAt(d, 2)->cafLoopMode, 0);
             CNvList<SNvStoryboardCafSource> sources;
             d.CollectCafSources(&sources);
             // One entry comes out for each of the three tracks, and the first carries the path
             // and loop mode of the first track.
             ASSERT_EQ(sources.size(), 3);
             EXPECT_EQ(sources[0].path, "A.CAF");
             EXPECT_EQ(sources[0].loopMode, -1);
         }},
        {"regions of interest",
         Scene("<track source=\"a.png\" width=\"10\" height=\"10\" endROI=\"0,1,0,1\" clipDuration=\"40\"/>"
               "<track source=\"b.png\" width=\"10\" height=\"20\" startROI=\"0.5,0.2\"/>"
               "<track source=\"c.png\" width=\"10\" height=\"0\" startROI=\"0.5,0.2\"/>"
               "<track source=\"d.png\" width=\"10\" height=\"10\" startROI=\"x,nan,,0.25,0.75\"/>"),
         0, "",
         [](const CNvStoryboardDescription& d) {
             const SNvStoryboardTrack* a = TrackAt(d, 0);
             // Values are read as left, right, bottom, top, so "0,1,0,1" becomes the rectangle 0,
             // 1, 1, 0. With only the end region given, the start is the whole image from -1 to 1,
             // and the movement lasts for the clip duration of 40.
             EXPECT_TRUE(a->roiPresent);
             EXPECT_EQ(a->startRoi, CNvRectF(-1, 1, 1, -1));
             EXPECT_EQ(a->endRoi, CNvRectF(0, 1, 1, 0));
             EXPECT_EQ(a->roiDuration, 40);
             const SNvStoryboardTrack* b = TrackAt(d, 1);
             // Left is 0.5 and right is 0.2; a right edge before the left one is moved to it,
             // giving 0.5 for both. The two values not given keep the full range of 1 and -1.
             EXPECT_EQ(b->startRoi, CNvRectF(0.5f, 1, 0.5f, -1));
             // Without an end region the start region is used for both ends, so nothing moves.
             EXPECT_EQ(b->endRoi, b->startRoi);
             EXPECT_EQ(b->roiWidth, 10);
             EXPECT_EQ(b->roiHeight, 20);
             // The region is dropped when the track has a zero side, here the height, although the
             // track itself is kept.
             EXPECT_FALSE(TrackAt(d, 2)->roiPresent);
             // The empty item between the commas is skipped and takes no place, so 0.25 and 0.75
             // are the third and fourth values, bottom and top. "x" and "nan" hold the first two
             // places and leave left and right at -1 and 1.
             EXPECT_EQ(TrackAt(d, 3)->startRoi, CNvRectF(-1, 0.75f, 1, 0.25f));
         }},
        {"non-finite geometry",
         Scene("<track source=\"a.png\" width=\"inf\" height=\"100\" centerX=\"1e999\" centerY=\"nan\"/>"), 0,
         "",
         [](const CNvStoryboardDescription& d) {
             // The infinite width counts as 0, as do both centre coordinates, where 1e999 is
             // beyond the range of floating point. The height of 100 is valid and keeps the track.
             ASSERT_EQ(d.children.size(), 1u);
             EXPECT_EQ(TrackAt(d, 0)->rect, CNvRectF(0, 50, 0, -50));
         }},
        {"blending modes",
         Scene("<track source=\"a.png\" width=\"1\" height=\"1\" blendingMode=\"Normal\"/>"
               "<track source=\"b.png\" width=\"1\" height=\"1\" blendingMode=\"difference\"/>"),
         0, "Invalid blending mode Normal",
         [](const CNvStoryboardDescription& d) {
             // The refused name leaves the mode at 0 and the track in place; the second track
             // shows that reading goes on with its own mode.
             EXPECT_EQ(TrackAt(d, 0)->blendingMode, 0);
             EXPECT_EQ(TrackAt(d, 1)->blendingMode, 18);
         }},
        {"flags and glyph motion",
         Scene(
             "<track source=\"a.png\" width=\"1\" height=\"1\" disableAntiAliasing=\"yes\" "
             "captionConstraint=\"x\" "
             "hasGlyphMotion=\"1\" horAlignToGlyph=\"right\" vertAlignToGlyph=\"top\" offsetToGlyph=\"5000\" "
             "heightMapToGlyph=\"-3\" glyphMotionMode=\"parabolaDown\" captionRole=\"out\" "
             "frameIntervalPerGlyphInCaf=\"3\"/>"
             "<track source=\"b.png\" width=\"1\" height=\"1\" horAlignToGlyph=\"right\"/>"),
         0, "",
         [](const CNvStoryboardDescription& d) {
             // Flags are read loosely: "yes", "x" and "1" all count as true here.
             const SNvStoryboardTrack* t = TrackAt(d, 0);
             EXPECT_TRUE(t->disableAntiAliasing);
             EXPECT_TRUE(t->captionConstraint);
             EXPECT_TRUE(t->hasGlyphMotion);
             // Glyph motion on one track is also noted on the description as a whole.
             EXPECT_TRUE(d.hasGlyphMotion);
             EXPECT_EQ(t->horAlignToGlyph, 2);
             EXPECT_EQ(t->vertAlignToGlyph, 3);
             // Limited to 1000 from 5000, and the height map on the next line is raised from -3 to
             // 0.
             EXPECT_EQ(t->offsetToGlyph, 1000);
             EXPECT_EQ(t->heightMapToGlyph, 0);
             EXPECT_EQ(t->glyphMotionMode, 3);
             EXPECT_EQ(t->captionRole, 2);
             EXPECT_EQ(t->frameIntervalPerGlyphInCaf, 3);
             // This track asks for the same "right" alignment but has no hasGlyphMotion, so the
             // attribute is ignored and the default of 1 stays instead of 2.
             EXPECT_EQ(TrackAt(d, 1)->horAlignToGlyph, 1);
         }},
        {"repeat and stretch",
         Scene("<track source=\"a.png\" width=\"1\" height=\"1\" repeat=\"true\" repeatInterval=\"-4\" "
               "stretch=\"1\"/>"
               "<track source=\"b.png\" width=\"1\" height=\"1\" stretch=\"1\"/>"
               "<trackGroup stretch=\"1\"><track source=\"c.png\" width=\"1\" height=\"1\"/>"
               "<track source=\"d.png\" width=\"1\" height=\"1\" repeat=\"1\"/>"
               "<trackGroup><track source=\"e.png\" width=\"1\" height=\"1\"/></trackGroup></trackGroup>"),
         0, "",
         [](const CNvStoryboardDescription& d) {
             // Repeating wins over stretching when a track asks for both, and the negative
             // interval becomes 0.
             EXPECT_TRUE(TrackAt(d, 0)->repeat);
             EXPECT_EQ(TrackAt(d, 0)->repeatInterval, 0);
             EXPECT_FALSE(TrackAt(d, 0)->stretch);
             EXPECT_TRUE(TrackAt(d, 1)->stretch);
             const SNvStoryboardTrackGroup* g = d.children[2].group.get();
             ASSERT_TRUE(g);
             // Stretching is handed down from the group to its tracks, to the nested group and to
             // the track inside that. The repeating track in the group is the exception, by the
             // same precedence as at the root.
             EXPECT_TRUE(g->stretch);
             EXPECT_TRUE(g->children[0].track->stretch);
             EXPECT_FALSE(g->children[1].track->stretch);
             EXPECT_TRUE(g->children[2].group->stretch);
             EXPECT_TRUE(g->children[2].group->children[0].track->stretch);
         }},
        {"group effects",
         Scene("<trackGroup duration=\"-40\" disableAntiAliasing=\"1\"><track source=\"a.png\" width=\"1\" "
               "height=\"1\">"
               "<effect name=\"alphaPattern\"><param name=\"source\" value=\"m1.png\"/></effect>"
               "<effect name=\"alphaPattern\"><param name=\"alphaChannelSource\" "
               "value=\"m.caf\"/></effect></track>"
               "<effect name=\"alphaPattern\"/><effect name=\"alphaPattern\"/><effect name=\"transform\"/>"
               "<effect name=\"fastBlur\"/><effect name=\"unknownThing\"/></trackGroup>"),
         0, "You can't have more than one effect alphaPattern",
         [](const CNvStoryboardDescription& d) {
             // A negative group duration is kept as written, unlike the clip times, which are
             // clamped.
             const SNvStoryboardTrackGroup* g = d.children[0].group.get();
             ASSERT_TRUE(g);
             EXPECT_EQ(g->duration, -40);
             EXPECT_TRUE(g->disableAntiAliasing);
             // A group holds a single alpha pattern, so its second one is refused with the logged
             // message. The track inside may carry two. The unknown effect ends up in neither the
             // transform list nor the filter list.
             EXPECT_TRUE(g->alphaPatternEffect);
             EXPECT_EQ(g->transformEffects.size(), 1);
             EXPECT_EQ(g->filterEffects.size(), 1);
             EXPECT_EQ(g->children[0].track->alphaPatternEffects.size(), 2);
             // The file named by the "source" parameter of the effect counts as an image of the
             // storyboard; the one given as "alphaChannelSource" does not.
             EXPECT_TRUE(d.imageFiles.contains("m1.png"));
             EXPECT_FALSE(d.imageFiles.contains("m.caf"));
         }},
        {"empty groups drop",
         Scene("<trackGroup><track source=\"\"/><effect name=\"transform\"/></trackGroup>"
               "<trackGroup><trackGroup/><textTrack source=\"gone\" clipStart=\"2147483647\"/></trackGroup>"),
         0, "Source is empty!",
         [](const CNvStoryboardDescription& d) {
             // The first group holds nothing but a refused track, and its effect alone does not
             // keep it. The second holds an empty group and a text whose clip starts at the int32
             // limit, so it goes as well.
             EXPECT_TRUE(d.children.empty());
             EXPECT_TRUE(d.IsEmpty());
             // The text track went with its group, so its entry must go too; otherwise the list
             // would refer to a track that is no longer in the tree.
             EXPECT_TRUE(d.textTracks.empty());
         }},
        {"text tracks of dropped groups leave the queue",
         Scene("<trackGroup><trackGroup><textTrack source=\"inner\" height=\"10\"/></trackGroup></trackGroup>"
               "<textTrack source=\"top\" height=\"10\"/>"),
         0, "",
         [](const CNvStoryboardDescription& d) {
             // Both texts are kept, and the list follows the order of the document, not the
             // nesting: the one two groups deep comes before the one at the root.
             ASSERT_EQ(d.textTracks.size(), 2u);
             EXPECT_EQ(d.textTracks[0]->source, "inner");
             EXPECT_EQ(d.textTracks[1]->source, "top");
         }},
        {"poster time",
         Scene("<textTrack source=\"one\" clipStart=\"0\" clipDuration=\"100\"/>"
               "<textTrack source=\"two\" clipStart=\"500\" clipDuration=\"100\" posterTimeHint=\"900\"/>"
               "<textTrack source=\"three\" clipStart=\"700\" posterTimeHint=\"5\"/>"),
         0, "", [](const CNvStoryboardDescription& d) { EXPECT_EQ(d.posterTime, 599); }},
        {"poster time near the int32 limit",
         Scene("<textTrack source=\"x\" clipStart=\"2147483000\" clipDuration=\"2000\" "
               "posterTimeHint=\"2000000000\"/>"),
         0, "", [](const CNvStoryboardDescription& d) { EXPECT_EQ(d.posterTime, 2147483646); }},
        {"negative poster hint",
         Scene("<textTrack source=\"x\" clipStart=\"300\" posterTimeHint=\"-2147483648\"/>"), 0, "",
         [](const CNvStoryboardDescription& d) { EXPECT_EQ(d.posterTime, 300); }},
        {"unknown elements", Scene("<image source=\"a.png\"/><wipeSrcTrack/>" + kImage), 0, "",
         [](const CNvStoryboardDescription& d) {
             // The image element and, outside wipe mode, the wipe source element are passed over
             // without a log line, and the track after them is still read.
             EXPECT_EQ(d.children.size(), 1u);
             EXPECT_FALSE(d.wipeSrcPresent);
         }},
    };
    for (const SDescriptionCase& c : cases)
        Run(c);
}

// In wipe mode the reader uses another default blending mode, refuses input video, external
// sources and text with a message for each, and accepts the wipe source and destination elements.
// The last row uses the stretch flag instead.
TEST_F(DescriptionTest, WipeMode)
{
    // Three effects of which only the transform may stay. The refusal has to be logged once, not
    // once for each of the other two.
    const QString wipeSrc =
        "<wipeSrcTrack><effect name=\"transform\"><param name=\"transX\" value=\"5\"/></effect>"
        "<effect name=\"fastBlur\"/><effect name=\"nothing\"/></wipeSrcTrack>";
    // In the "second source" row left(14) cuts out just the opening tag, whose text is 14
    // characters long. The first source is thus empty, and the transform sits in the refused
    // second one, so the effect list must stay empty.
    const SDescriptionCase cases[] = {
        {"add by default",
         Scene(kImage + "<track source=\"b.png\" width=\"1\" height=\"1\" blendingMode=\"screen\"/>"),
         NV_SB_PARSE_WIPE, "",
         [](const CNvStoryboardDescription& d) {
             // Without an attribute the mode is 4 in wipe mode; the second track shows that a mode
             // given explicitly, here "screen", still wins.
             EXPECT_EQ(TrackAt(d, 0)->blendingMode, 4);
             EXPECT_EQ(TrackAt(d, 1)->blendingMode, 3);
         }},
        {"input video", Scene("<track source=\":1\"/>"), NV_SB_PARSE_WIPE,
         "You can't use input video as source in wipe storyboard!",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.children.empty()); }},
        {"external input", Scene("<track source=\":!1\"/>"), NV_SB_PARSE_WIPE,
         "You can't use external input video as source in wipe storyboard!",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.children.empty()); }},
        {"external image", Scene("<track source=\":$1\"/>"), NV_SB_PARSE_WIPE,
         "You can't external image as source in wipe storyboard!",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.children.empty()); }},
        {"text", Scene("<textTrack source=\"t\"/>"), NV_SB_PARSE_WIPE,
         "Text track is not allowed in wipe storyboard!",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.children.empty()); }},
        {"wipe tracks", Scene(wipeSrc + "<wipeDstTrack/>"), NV_SB_PARSE_WIPE,
         "You can only add transform effect!",
         [](const CNvStoryboardDescription& d) {
             EXPECT_TRUE(d.wipeSrcPresent);
             EXPECT_TRUE(d.wipeDstPresent);
             EXPECT_EQ(d.wipeSrcEffects.size(), 1);
         }},
        {"second source",
         Scene(wipeSrc.left(14) + "</wipeSrcTrack><wipeSrcTrack><effect name=\"transform\"/>"
                                  "</wipeSrcTrack>"),
         NV_SB_PARSE_WIPE, "Only one wipe source track is allowed!",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.wipeSrcEffects.isEmpty()); }},
        {"second destination", Scene("<wipeDstTrack/><wipeDstTrack/>"), NV_SB_PARSE_WIPE,
         "Only one wipe destination track is allowed!",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(d.wipeDstPresent); }},
        {"every track stretches", Scene(kImage), NV_SB_PARSE_STRETCH_ALL, "",
         [](const CNvStoryboardDescription& d) { EXPECT_TRUE(TrackAt(d, 0)->stretch); }},
    };
    for (const SDescriptionCase& c : cases)
        Run(c);
}

// Builds groups nested to the given depth with one image in each level. The image matters: a group
// without any usable child would be dropped and the depth could not be measured afterwards. Depth
// 2 gives a group with an image and a second group, which again holds an image.
QString NestedGroups(int depth)
{
    QString xml;
    for (int i = 0; i < depth; ++i)
        xml += "<trackGroup>" + kImage;
    for (int i = 0; i < depth; ++i)
        xml += "</trackGroup>";
    return Scene(xml);
}

// Measures the longest chain of groups below a list: 0 without groups, 1 for a group that holds
// only tracks. It calls itself once per level, which stays shallow because the reader caps the
// nesting.
int GroupDepth(const std::vector<SNvStoryboardChild>& children)
{
    int depth = 0;
    for (const SNvStoryboardChild& c : children) {
        if (c.IsGroup())
            depth = std::max(depth, 1 + GroupDepth(c.group->children));
    }
    return depth;
}

// Checks both sides of the nesting limit: the last depth that is read in full and silently, and
// depths beyond it that are cut.
TEST_F(DescriptionTest, GroupNestingIsBounded)
{
    {
        CapturedStderr err;
        DescriptionPtr d = ParseDescriptionText(&m_context, NestedGroups(64));
        EXPECT_EQ(GroupDepth(d->children), 64);
        EXPECT_TRUE(err.Take().isEmpty());
    }
    // 65 is the first depth over the limit. 20000 makes sure the surplus levels are skipped
    // without a call for each level, which could exhaust the stack, and that the message still
    // comes once.
    for (int depth : {65, 20000}) {
        SCOPED_TRACE(depth);
        CapturedStderr err;
        DescriptionPtr d = ParseDescriptionText(&m_context, NestedGroups(depth));
        EXPECT_EQ(GroupDepth(d->children), 64);
        EXPECT_EQ(err.Take().count("Track groups are nested too deeply!"), 1);
        // What follows the refused group is still read.
        CNvList<SNvStoryboardLayerEntry> layers;
        d->BuildLayerList(0, nullptr, 1, 1, nullptr, &layers);
        // Each kept level contributes its one image, so 64 layers mean that no kept level lost its
        // track and no refused level added one.
        EXPECT_EQ(layers.size(), 64);
        // The layer entries are released by hand here, while the description they were built from
        // is still alive.
        NvFreeStoryboardLayers(&layers);
    }
}

// The second track breaks off inside its start tag. The parse still gives a description, and it
// holds the first track, which was complete before the error.
TEST_F(DescriptionTest, BrokenXmlIsLoggedAndKeepsWhatWasRead)
{
    CapturedStderr err;
    DescriptionPtr d =
        ParseDescriptionText(&m_context, "<storyboard sceneWidth=\"10\" sceneHeight=\"10\">" + kImage +
                                             "<track source=\"b.png\" width=\"1\" <<");
    EXPECT_TRUE(err.Take().contains("Storyboard description is not well-formed XML"));
    EXPECT_EQ(d->children.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Text tracks

int32_t TestWeightMapper(int32_t css)
{
    // Turns 700 into 70, a value that differs from both the normal weight of 50 and the bold one
    // of 75, so a row can tell that the mapper was used.
    return css / 10;
}

// A row of the text table. Unlike the rows above it does not hold a whole scene, only the parts
// that are put into one text track, and its callback sees that track's style.
struct STextCase
{
    const char* name;
    // Goes into the start tag of the text track, and the children go between its tags.
    QString attrs;
    QString children;
    const char* log;
    std::function<void(const SNvStoryboardTextStyle&)> check;
};

// An element with more attributes than any description uses is refused before the stream reader
// (whose duplicate check costs the square of the count) sees it.
TEST_F(DescriptionTest, ElementsWithTooManyAttributesAreRefused)
{
    QString attributes;
    // Runs up to and including the limit, so there is one attribute more than allowed: 1025 when
    // the limit is 1024. Each has its own name, so duplicates cannot be the reason for the
    // refusal.
    for (int i = 0; i <= kNvXmlMaxAttributes; ++i)
        attributes += QStringLiteral(" a%1=\"%1\"").arg(i);
    CapturedStderr err;
    // The whole description is refused with null, although a valid track follows the oversized
    // element.
    EXPECT_EQ(ParseStoryboardDescriptionText(&m_context, Scene("<track" + attributes + "/>" + kImage), 0),
              nullptr);
    EXPECT_EQ(err.Take().count(
                  "Refused storyboard description: an element at line 1 has more than 1024 attributes"),
              1);
    // The same context reads an ordinary scene afterwards, so the refusal leaves nothing behind in
    // it that would block later parses.
    DescriptionPtr within(ParseStoryboardDescriptionText(&m_context, Scene(kImage), 0));
    EXPECT_TRUE(within);
}

// Checks how the attributes and child elements of a text track become its style: defaults, limits,
// attributes that count only when a switch is on, and character animations.
TEST_F(DescriptionTest, TextTrackStyles)
{
    // Two rows rely on silence. In "animations off" the invalid phase mode is not even reported,
    // because the charAnimation switch is missing. In the last row no complex render reader is
    // installed, so the element is passed over and the style holds no object.
    const STextCase cases[] = {
        {"size rounds", "height=\"36.6\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             // 36.6 rounds to 37. The other values are what a text gets when no attribute sets
             // them.
             EXPECT_EQ(s.size, 37);
             EXPECT_EQ(s.weight, 50);
             EXPECT_EQ(s.letterSpacing, 100);
             EXPECT_EQ(s.color, (SNvColor{1, 1, 1, 1}));
         }},
        {"no height", "", "", "", [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.size, 0); }},
        {"non-finite height", "height=\"nan\"", "", "",
         [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.size, 0); }},
        // Nothing taller than four times the scene's longer side shows in it.
        {"height beyond the scene", "height=\"1e9\"", "", "",
         [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.size, 4 * 1920); }},
        // Outline and shadow feather reach the glyph's size, and never less than 100.
        {"outline and feather of small text",
         "height=\"50\" drawOutline=\"1\" outlineWidth=\"1e6\" drawShadow=\"1\" shadowFeather=\"1000000\"",
         "", "",
         [](const SNvStoryboardTextStyle& s) {
             EXPECT_EQ(s.outlineWidth, 100);
             EXPECT_EQ(s.shadowFeather, 100);
         }},
        {"outline and feather of large text",
         "height=\"400\" drawOutline=\"1\" outlineWidth=\"inf\" drawShadow=\"1\" shadowFeather=\"3e38\"", "",
         "",
         [](const SNvStoryboardTextStyle& s) {
             EXPECT_EQ(s.outlineWidth, 2) << "not a number: the default stays";
             EXPECT_EQ(s.shadowFeather, 400);
         }},
        // Letter and line spacing reach ten glyph sizes (of at least 100 units) either way.
        {"spacing of small text", "height=\"50\" letterSpacing=\"1e20\" lineSpacing=\"-3e38\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             // Size 50 counts as 100, so the reach is 1000. Letter spacing stops at 1100, which is
             // 1000 above its default of 100; line spacing stops at -1000.
             EXPECT_EQ(s.letterSpacing, 1100);
             EXPECT_EQ(s.lineSpacing, -1000);
         }},
        {"absolute spacing of large text",
         "height=\"400\" letterSpacingType=\"absolute\" letterSpacing=\"-1e20\" lineSpacing=\"1e20\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             // Absolute spacing has 0 as its default, so the limits are plainly ten times the size
             // of 400 in either direction.
             EXPECT_EQ(s.letterSpacing, -4000);
             EXPECT_EQ(s.lineSpacing, 4000);
         }},
        {"spacing within reach stays", "height=\"400\" letterSpacing=\"250\" lineSpacing=\"-30\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             EXPECT_EQ(s.letterSpacing, 250);
             EXPECT_EQ(s.lineSpacing, -30);
         }},
        {"outline and feather within the glyph stay",
         "height=\"400\" drawOutline=\"1\" outlineWidth=\"12.5\" drawShadow=\"1\" shadowFeather=\"399\"", "",
         "",
         [](const SNvStoryboardTextStyle& s) {
             EXPECT_EQ(s.outlineWidth, 12.5f);
             EXPECT_EQ(s.shadowFeather, 399);
         }},
        {"frame caption keeps its frame",
         "frameCaption=\"1\" posX=\"40\" textFrameTop=\"9\" textVertAlign=\"middle\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             // Only the top of the text frame follows its attribute; the other edges match the
             // frame. The position is ignored for a frame caption, so posX stays 0 in spite of the
             // 40.
             EXPECT_EQ(s.frame, CNvRectF(-200, 50, 200, -50));
             EXPECT_EQ(s.textFrame, CNvRectF(-200, 9, 200, -50));
             EXPECT_EQ(s.posX, 0);
             EXPECT_EQ(s.verticalTextAlignment, 5);
         }},
        {"position", "posX=\"40\" posY=\"inf\" alignX=\"right\" alignY=\"Top\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             // Without frameCaption the same posX of 40 is used. The infinite posY falls back to
             // 0.
             EXPECT_EQ(s.posX, 40);
             EXPECT_EQ(s.posY, 0);
             EXPECT_EQ(s.horizontalAnchor, 2);
             EXPECT_EQ(s.verticalAnchor, 0);
         }},
        {"alignment", "textAlign=\"right\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             // The inner alignment follows textAlign unless it has an attribute of its own, as the
             // next row shows.
             EXPECT_EQ(s.textAlignment, 2);
             EXPECT_EQ(s.innerTextAlignment, 2);
         }},
        {"inner alignment", "textAlign=\"right\" innerTextAlign=\"center\"", "", "",
         [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.innerTextAlignment, 1); }},
        {"bold", "bold=\"true\"", "", "", [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.weight, 75); }},
        {"weight wins over bold", "weight=\"700\" bold=\"false\"", "", "",
         [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.weight, 70); }},
        {"absolute spacing", "letterSpacingType=\"absolute\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             // Switching the type also changes the default spacing, from 100 to 0.
             EXPECT_EQ(s.letterSpacingType, 1);
             EXPECT_EQ(s.letterSpacing, 0);
         }},
        {"shadow", "drawShadow=\"1\" shadowOffsetX=\"nan\" shadowOffsetY=\"3\" shadowColor=\"1,0,0,1\"", "",
         "",
         [](const SNvStoryboardTextStyle& s) {
             // "nan" leaves the default offset of 10 while the valid attributes beside it are
             // used. The next row leaves out drawShadow, and there even a valid offset is ignored.
             EXPECT_EQ(s.shadowOffsetX, 10);
             EXPECT_EQ(s.shadowOffsetY, 3);
             EXPECT_EQ(s.shadowColor, (SNvColor{1, 0, 0, 1}));
         }},
        {"no shadow", "shadowOffsetY=\"3\"", "", "",
         [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.shadowOffsetY, -10); }},
        {"outline off", "drawOutline=\"0\" outlineColor=\"1,1,1,1\" outlineWidth=\"9\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             // With the outline off, its colour and width are not read and keep their defaults.
             EXPECT_EQ(s.outlineColor, (SNvColor{0, 0, 0, 1}));
             EXPECT_EQ(s.outlineWidth, 2);
         }},
        {"background", "backgroundRadius=\"-3\" paddingFontSizeRatio=\"0.5\" glyphBGImageScale=\"-1\"", "",
         "",
         [](const SNvStoryboardTextStyle& s) {
             // Negative radius and scale are raised to 0; the ratio is in range and stays.
             EXPECT_EQ(s.backgroundRadius, 0);
             EXPECT_EQ(s.paddingFontSizeRatio, 0.5f);
             EXPECT_EQ(s.glyphBackgroundImageScale, 0);
         }},
        {"glyph images", "glyphBGImages=\"a.png,,b.png,\" patternImage=\"p.png\"", "", "",
         [](const SNvStoryboardTextStyle& s) {
             // Empty names, between two commas or after the last one, are left out of the list.
             EXPECT_EQ(s.glyphBackgroundImages, QStringList({"a.png", "b.png"}));
             EXPECT_EQ(s.patternImage, "p.png");
         }},
        {"karaoke off", "karaokeMode=\"opaqueFill\"", "", "",
         [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.karaokeMode, 0); }},
        {"karaoke", "hasKaraoke=\"1\" karaokeMode=\"opaqueFill\"", "", "",
         [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.karaokeMode, 2); }},
        {"animations off", "", "<charAnimationDesc phaseMode=\"bogus\"/>", "",
         [](const SNvStoryboardTextStyle& s) { EXPECT_TRUE(s.charAnimationDescs.empty()); }},
        {"phase none", "charAnimation=\"1\"", "<charAnimationDesc phaseMode=\"none\" phaseTime=\"300\"/>", "",
         [](const SNvStoryboardTextStyle& s) {
             // With phase mode "none" the phase time of 300 is discarded. The padding time was not
             // given and defaults to 1.
             ASSERT_EQ(s.charAnimationDescs.size(), 1u);
             EXPECT_EQ(s.charAnimationDescs[0]->phaseTime, 0);
             EXPECT_EQ(s.charAnimationDescs[0]->paddingTime, 1);
         }},
        {"phase", "charAnimation=\"1\"",
         "<charAnimationDesc phaseMode=\"globalRandom\" phaseTime=\"-3\" maxPhaseDiff=\"40\" "
         "applyMode=\"single\" "
         "paddingTime=\"7\" captionRole=\"in\"/>",
         "",
         [](const SNvStoryboardTextStyle& s) {
             const SNvStoryboardCharAnimationDesc& d = *s.charAnimationDescs.at(0);
             EXPECT_EQ(d.phaseMode, 12);
             // A negative phase time is raised to 0, while the other values of the row are taken
             // as written.
             EXPECT_EQ(d.phaseTime, 0);
             EXPECT_EQ(d.maxPhaseDiff, 40);
             EXPECT_EQ(d.applyMode, 1);
             EXPECT_EQ(d.paddingTime, 7);
             EXPECT_EQ(d.captionRole, 1);
         }},
        {"bad phase", "charAnimation=\"1\"", "<charAnimationDesc phaseMode=\"sideways\"/>",
         "Invalid phase mode sideways",
         [](const SNvStoryboardTextStyle& s) { EXPECT_EQ(s.charAnimationDescs.at(0)->phaseMode, 0); }},
        {"periodic index", "charAnimation=\"1\"",
         "<charAnimationDesc><charAnimation firstIndex=\"5\" period=\"3\"><effect name=\"transform\" "
         "anchorMode=\"lineTop\" applyToCharCenterPosition=\"yes\" valueMultiplierIncreament=\"0.5\" "
         "valueMultiplierIncreamentMode=\"awayFromCenterCharInLine\"/></charAnimation>"
         "<charAnimation period=\"0\"><effect name=\"transform\"/></charAnimation></charAnimationDesc>",
         "",
         [](const SNvStoryboardTextStyle& s) {
             const SNvStoryboardCharAnimationDesc& d = *s.charAnimationDescs.at(0);
             ASSERT_EQ(d.animations.size(), 2u);
             // The first index is reduced to its place within the period: 5 modulo 3 is 2. The
             // period of 0 in the second animation is raised to 1, which keeps that division
             // possible.
             EXPECT_EQ(d.animations[0]->firstIndex, 2);
             EXPECT_EQ(d.animations[1]->period, 1);
             CNvStoryboardEffectElement* e = d.animations[0]->transformEffects.at(0).get();
             EXPECT_EQ(e->GetAttribute("anchorMode").ToInt(), 9);
             EXPECT_TRUE(e->GetAttribute("applyToCharCenterPosition").ToBool());
             EXPECT_EQ(e->GetAttribute("valueMultiplierIncreament").ToFloat(), 0.5f);
             EXPECT_EQ(e->GetAttribute("valueMultiplierIncreamentMode").ToInt(), 1);
             // The anchor mode is stored on the effect even when it is missing in the XML, as 0.
             // The other attributes are stored only when given, so a user of the element has to
             // test IsValid before relying on them.
             CNvStoryboardEffectElement* plain = d.animations[1]->transformEffects.at(0).get();
             EXPECT_EQ(plain->GetAttribute("anchorMode").ToInt(), 0);
             EXPECT_FALSE(plain->GetAttribute("applyToCharCenterPosition").IsValid());
             EXPECT_FALSE(plain->GetAttribute("valueMultiplierIncreament").IsValid());
         }},
        {"filter only", "charAnimation=\"1\"",
         "<charAnimationDesc><charAnimation><effect name=\"fastBlur\"/></charAnimation></charAnimationDesc>",
         "Only transform effect is allowed!",
         [](const SNvStoryboardTextStyle& s) {
             // The blur is refused, which leaves the animation without effects, so it is dropped
             // while the description around it stays.
             EXPECT_TRUE(s.charAnimationDescs.at(0)->animations.empty());
         }},
        {"bad rule", "charAnimation=\"1\"",
         "<charAnimationDesc><charAnimation charMatchRule=\"middle\"><effect "
         "name=\"transform\"/></charAnimation>"
         "</charAnimationDesc>",
         "Invalid character match rule middle",
         [](const SNvStoryboardTextStyle& s) {
             // An invalid rule costs only the attribute: it falls back to 0 and the animation with
             // its effect is kept.
             EXPECT_EQ(s.charAnimationDescs.at(0)->animations.at(0)->charMatchRule, 0);
         }},
        {"bad anchor", "charAnimation=\"1\"",
         "<charAnimationDesc><charAnimation><effect name=\"transform\" "
         "anchorMode=\"nowhere\"/></charAnimation>"
         "</charAnimationDesc>",
         "Invalid anchor mode nowhere",
         [](const SNvStoryboardTextStyle& s) {
             EXPECT_EQ(s.charAnimationDescs.at(0)
                           ->animations.at(0)
                           ->transformEffects.at(0)
                           ->GetAttribute("anchorMode")
                           .ToInt(),
                       0);
         }},
        {"complex render without a reader", "", "<complexRender><layer/></complexRender>", "",
         [](const SNvStoryboardTextStyle& s) { EXPECT_FALSE(s.complexRender); }},
    };
    // Has to be in place before the rows are parsed: "weight wins over bold" expects 70, which is
    // 700 passed through the mapper.
    NvSetStoryboardFontWeightMapper(&TestWeightMapper);
    for (const STextCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStderr err;
        // The three-argument form of arg fills all places in one pass, so a percent sign in a
        // row's text would not be taken for another place. The image after the text track shows
        // that reading goes on correctly behind the row's children.
        DescriptionPtr d = ParseDescriptionText(
            &m_context,
            Scene(
                QString("<textTrack source=\"Hello\" %1>%2</textTrack>%3").arg(c.attrs, c.children, kImage)));
        const QByteArray log = err.Take();
        if (*c.log) {
            EXPECT_EQ(log.count(c.log), 1) << log.constData();
        } else {
            EXPECT_TRUE(log.isEmpty()) << log.constData();
        }
        ASSERT_EQ(d->children.size(), 2u);
        const SNvStoryboardTrack* t = TrackAt(*d, 0);
        // Both pointers are tested here because the callbacks take the style by reference and do
        // not check it again.
        ASSERT_TRUE(t && t->textStyle);
        c.check(*t->textStyle);
    }
    NvSetStoryboardFontWeightMapper(nullptr);
    DescriptionPtr unmapped =
        ParseDescriptionText(&m_context, Scene("<textTrack source=\"x\" weight=\"700\" bold=\"1\"/>"));
    // With no mapper the weight attribute has no effect and bold decides: 75 here, against 70 with
    // the mapper installed.
    EXPECT_EQ(TrackAt(*unmapped, 0)->textStyle->weight, 75);
}

// Stands in for a complex render object and counts its living instances, which lets the test see
// whether the description releases what the registered reader created.
class CFakeComplexRender : public CNvRefCountedObjBase
{
public:
    static int alive;
    CFakeComplexRender() { ++alive; }

protected:
    // Being protected, the destructor rules out a plain delete or a local object; the object ends
    // through its reference count.
    ~CFakeComplexRender() override { --alive; }
};
int CFakeComplexRender::alive = 0;

// Plays the registered reader. It has to consume its whole element, up to the end tag, so that the
// caller can go on with the next one. The new object is left to the caller to release.
CNvRefCountedObjBase* ReadFakeComplexRender(QXmlStreamReader* reader)
{
    reader->skipCurrentElement();
    return new CFakeComplexRender;
}

TEST_F(DescriptionTest, ComplexRenderGoesThroughTheRegisteredReader)
{
    NvSetStoryboardComplexRenderReader(&ReadFakeComplexRender);
    {
        // Offers three elements: two in the text track and one in an image track.
        DescriptionPtr d = ParseDescriptionText(
            &m_context, Scene("<textTrack source=\"x\"><complexRender/><complexRender/></textTrack>"
                              "<track source=\"a.png\" width=\"1\" height=\"1\"><complexRender/></track>"));
        EXPECT_TRUE(TrackAt(*d, 0)->textStyle->complexRender);
        // Of the three elements a single object is left alive, the one held by the text style.
        EXPECT_EQ(CFakeComplexRender::alive, 1);
    }
    // The description went out of scope with the block above, and the count of 0 shows that it
    // gave up its reference to the object.
    EXPECT_EQ(CFakeComplexRender::alive, 0);
    NvSetStoryboardComplexRenderReader(nullptr);
}

} // namespace
