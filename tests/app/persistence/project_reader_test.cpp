// The project reader on a live engine timeline: broken documents change nothing, faulty elements
// are passed over while the rest loads, a hand-written document of edge cases loads to its values,
// missing media stand in with the user's link, and applying a clip element replaces effect lists.

#include "tests/app/persistence/project_xml_test_support.h"

#include "app/model/jn_track_caption.h"
#include "app/persistence/jn_xml_document_check.h"
#include "engine/foundation/nv_variant.h"
#include "engine/project/nv_font_service.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <sys/stat.h>

using namespace vantrel::test::projectxml;

namespace {

// The comma expression runs the registration while this file's statics are initialised, before
// main hands control to GoogleTest, and yields true merely to have a value to store. Nothing reads
// the constant, hence the attribute that silences the unused warning.
[[maybe_unused]] const bool kEnvironment = (RegisterManagerEnvironment(), true);

// GoogleTest builds a new fixture object for a test, so the reader, the timeline and the media
// paths start fresh. The engine manager does not: it is a singleton, and what one test leaves in
// it, such as the ruler slider value or the list of recognised captions, is still there for the
// next. A test that checks such state therefore sets it first or reads a document that does.
class ProjectReader : public ::testing::Test
{
protected:
    // The steps are ordered by need: the engine context, then the services the reader works
    // through, then the timeline and the media. A fatal failure in SetUp keeps GoogleTest from
    // running the test body, so the bodies may use the timeline and the paths without checking
    // them again.
    void SetUp() override
    {
        // Checked before anything else because the timeline below belongs to this engine; without
        // a context the later failures would hide the cause.
        ASSERT_TRUE(CJNEngineManager::getInstance()->streamingContext());
        // The reader rebuilds tracks through the project XML service: registered here, not left to
        // whichever test of the program happened to register it first.
        JNSetProjectXmlService(JNRegisterProjectXml());
        CKeepingCaptionPart::Install();
        timeline = MakeTimeline();
        ASSERT_TRUE(timeline);
        video = VideoFile();
        image = ImageFile();
        audio = AudioFile();
        // The paths are pasted into the documents, and the reader passes over a clip whose path is
        // empty. Without this check a fixture that could not be made would show up much later as a
        // wrong clip count.
        ASSERT_FALSE(video.isEmpty() || image.isEmpty() || audio.isEmpty());
    }

    // A small project with one of each: the state broken documents must leave alone.
    QByteArray Baseline() const
    {
        // The video fills 0 to 2 s and the image 2 to 3 s, so the two clips touch and transition 0
        // has a cut to sit on, at 2 s. Other tests cut and replace this text by exact strings such
        // as uiIndex="1", </videos> and avfileType="1". QByteArray::replace does nothing when its
        // text is absent, so a change of spelling here leaves those tests with an unaltered
        // document.
        return Project(
            QStringLiteral(
                "<videoTrack volume=\"1\" uiIndex=\"1\"><videos>"
                "<video path=\"%1\" avfileType=\"0\" trimIn=\"0\" trimOut=\"2000000\" inPoint=\"0\" "
                "volume=\"0.5\"><rawVideoFxs><videoFx type=\"builtin\" defName=\"Sharpen\"/>"
                "</rawVideoFxs></video>"
                "<video path=\"%2\" avfileType=\"1\" trimIn=\"0\" trimOut=\"1000000\" "
                "inPoint=\"2000000\"/></videos>"
                "<transitions><transition index=\"0\" type=\"builtin\" defName=\"Fade\" "
                "duration=\"500000\" matchMode=\"0\"/></transitions></videoTrack>\n")
                .arg(Quoted(video), Quoted(image)),
            QStringLiteral("<audioTrack volume=\"0.75\" uiIndex=\"1\"><audios><audio path=\"%1\" "
                           "trimIn=\"0\" trimOut=\"1000000\" inPoint=\"0\"/></audios></audioTrack>\n")
                .arg(Quoted(audio)));
    }

    // The index is the position in the timeline counted from 0, not the document's uiIndex: a lone
    // track with uiIndex 1 is VideoTrack(0).
    CJNVideoTrack* VideoTrack(int index) const { return timeline->getVideoTrackByIndex(uint32_t(index)); }

    // Several tests read document after document with this one reader, so what it gathers during
    // one read must not leak into the next.
    CJNProjectXmlReader reader;
    // On success readProject returns this same pointer, on refusal a null one. The tests compare
    // against it to tell a load into the given timeline from a load into another.
    QSharedPointer<CJNTimeline> timeline;
    QString video;
    QString image;
    QString audio;
};

// ---- Broken documents ---------------------------------------------------------------------------

TEST_F(ProjectReader, BrokenDocumentsAreRefusedAndChangeNothing)
{
    // The timeline is filled first, so that the refusals below have something to lose. Comparing
    // against an empty timeline would not show clips that were removed.
    ASSERT_EQ(reader.readProject(Baseline(), timeline, nullptr, nullptr), timeline);
    const QString before = Dump(timeline.data());
    // Shows that the dump reaches down to a clip's raw effects. If it did not, equal dumps later
    // would prove little.
    ASSERT_TRUE(before.contains("Sharpen")) << before.toStdString();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // Marker values for the view state kept in the manager. A refused document that had still
    // handed over its ruler or seek position would overwrite them.
    manager->rulerSliderValue = 77;
    manager->lastSeekPos = 88;

    // The footage list is handed in holding an entry: a refused document adds none to it.
    const QByteArray whole =
        QByteArray(Baseline())
            .replace("<timeline ", "<footages><footage name=\"/media/refused.mp4\"/></footages>\n<timeline ");
    // Half the size of the other documents, for the case that has already asked for a new
    // resolution by the time it breaks off. The copy matters: replace works in place, and the
    // later cases still need the unchanged text.
    const QByteArray resized = QByteArray(whole).replace("resWidth=\"1280\" resHeight=\"720\"",
                                                         "resWidth=\"640\" resHeight=\"360\"");
    // The cases fall into two kinds. Some break the XML itself or pass the limits on its size and
    // depth. The others are well formed but carry a size, frame rate or sample rate on the
    // timeline that cannot be used, and there is no default to fall back on as there is for a
    // clip's volume.
    struct SCase
    {
        const char* name;
        QByteArray xml;
    };
    // Some values are picked to slip past a careless check. The width 4294968576 is 2^32 + 1280,
    // so cutting it to 32 bits would give a valid 1280. In the bad UTF-8, 0xC3 opens a two-byte
    // sequence but 0x28 cannot continue it. Entity b expands to 8 × 16 = 128 characters. Spaces
    // after the root are legal XML, so the oversize case can be refused for its length alone.
    std::vector<SCase> cases = {
        {"cut inside the second clip", whole.left(whole.indexOf("avfileType=\"1\""))},
        {"cut before the root's end", whole.left(whole.lastIndexOf("</JNProject>"))},
        {"cut after the declaration", whole.left(40)},
        {"cut inside the second clip, another size", resized.left(resized.indexOf("avfileType=\"1\""))},
        {"a second root after the project", whole + "<JNProject/>"},
        {"mismatched tags", QByteArray(whole).replace("</videos>", "</audios>")},
        {"bad UTF-8", QByteArray(whole).replace("uiIndex=\"1\"", "uiIndex=\"\xc3\x28\"")},
        {"entity expansion",
         QByteArray("<?xml version=\"1.0\"?><!DOCTYPE JNProject [<!ENTITY a \"xxxxxxxxxxxxxxxx\">"
                    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>") +
             whole.mid(whole.indexOf("<JNProject")).replace("version=\"1.0.0\"", "version=\"&b;\"")},
        {"undeclared entity", QByteArray(whole).replace("uiIndex=\"1\"", "uiIndex=\"&one;\"")},
        {"deep nesting",
         QByteArray(whole).replace("</videoTrack>", QByteArray("<x>").repeated(70) +
                                                        QByteArray("</x>").repeated(70) + "</videoTrack>")},
        {"oversize", whole + QByteArray(SJNXmlDocumentLimits().maxBytes, ' ')},
        {"width malformed", QByteArray(whole).replace("resWidth=\"1280\"", "resWidth=\"1280px\"")},
        {"width overflowing", QByteArray(whole).replace("resWidth=\"1280\"", "resWidth=\"4294968576\"")},
        {"no height", QByteArray(whole).replace("resHeight=\"720\"", "")},
        {"fps malformed", QByteArray(whole).replace("fps=\"25/1\"", "fps=\"25:1\"")},
        {"fps zero", QByteArray(whole).replace("fps=\"25/1\"", "fps=\"0/1\"")},
        {"sample rate", QByteArray(whole).replace("sampleRate=\"48000\"", "sampleRate=\"-48000\"")},
    };
    // The timeline is not reloaded between cases, and all of them are held to the same dump. If
    // one case alters the timeline, the cases after it fail as well, so the first failure is the
    // one to look at.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the message of one refusal from satisfying the check
        // of the next.
        vantrel::test::CapturedStderr log;
        // The list already holds an entry, so the check below catches both a reader that adds its
        // own footage and one that clears the list when it gives up.
        QStringList footages{QStringLiteral("/media/kept.mp4")};
        EXPECT_TRUE(reader.readProject(c.xml, timeline, &footages, nullptr).isNull());
        const QByteArray said = log.Take();
        EXPECT_TRUE(said.contains("project XML refused")) << said.toStdString();
        // The message has to say where the document broke, not merely that it was refused.
        EXPECT_TRUE(said.contains("line")) << said.toStdString();
        EXPECT_EQ(Dump(timeline.data()), before);
        EXPECT_EQ(footages, QStringList{QStringLiteral("/media/kept.mp4")});
        EXPECT_EQ(manager->rulerSliderValue, 77);
        EXPECT_EQ(manager->lastSeekPos, 88);
    }
}

// This document is well formed and its numbers parse, so the refusal comes from the engine when it
// is asked for the size and not from the checks on the text. The content loaded before must
// survive that later kind of failure too.
TEST_F(ProjectReader, SizeTheEngineRefusesLeavesTheTimelineWhole)
{
    ASSERT_EQ(reader.readProject(Baseline(), timeline, nullptr, nullptr), timeline);
    const QString before = Dump(timeline.data());
    // Within what any engine context takes, above what this one does (8K × 8K).
    vantrel::test::CapturedStderr log;
    // If this exact attribute text were no longer in the document, nothing would be replaced, the
    // plain baseline would load and the null check below would fail.
    QByteArray big =
        Baseline().replace("resWidth=\"1280\" resHeight=\"720\"", "resWidth=\"8192\" resHeight=\"8192\"");
    EXPECT_TRUE(reader.readProject(big, timeline, nullptr, nullptr).isNull());
    EXPECT_EQ(Dump(timeline.data()), before);
}

// Opening a pipe for reading normally blocks until something opens it for writing. The kind of
// file must therefore be known before the open can wait on it; a mistake here shows as a test that
// hangs, not as one that fails.
TEST_F(ProjectReader, OpenProjectRefusesWhatIsNoRegularFile)
{
    const QString folder = vantrel::test::MakeTempDir("open");
    const QString fifo = folder + "/project.xml";
    // Mode 0600 lets the owner read the pipe, so the refusal cannot be put down to missing
    // permission.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    vantrel::test::CapturedStderr log;
    EXPECT_TRUE(reader.openProject(fifo, nullptr, nullptr).isNull());
    EXPECT_TRUE(log.Take().contains("failed to open file: "));
    // A path with nothing behind it takes the same way out: a null timeline.
    EXPECT_TRUE(reader.openProject(folder + "/none.xml", nullptr, nullptr).isNull());
}

// A document that breaks off after the reader applied part of it, read into a timeline that held
// nothing (as a draft opens into the new main timeline): the timeline is left empty at its size.
TEST_F(ProjectReader, BrokenDocumentLeavesAnEmptyTimelineEmpty)
{
    // No baseline is read here: the reference is the timeline as SetUp made it.
    const QString before = Dump(timeline.data());
    // Confirms the starting point. With a track already present, the equal dumps below would no
    // longer mean that the timeline is empty.
    ASSERT_FALSE(before.contains("track")) << before.toStdString();
    const QByteArray whole =
        QByteArray(Baseline())
            .replace("resWidth=\"1280\" resHeight=\"720\"", "resWidth=\"640\" resHeight=\"360\"");
    // The first text lacks nothing but the root's end tag, so the whole timeline element has been
    // read when the fault appears. The second stops right after the <audioTrack> start tag,
    // halfway through the content. The second read also runs on what the first refusal left, which
    // shows that the timeline can still be read into.
    for (const QByteArray& xml :
         {whole.left(whole.lastIndexOf("</JNProject>")), whole.left(whole.indexOf("<audios>"))}) {
        vantrel::test::CapturedStderr log;
        EXPECT_TRUE(reader.readProject(xml, timeline, nullptr, nullptr).isNull());
        EXPECT_TRUE(log.Take().contains("project XML refused"));
        EXPECT_EQ(Dump(timeline.data()), before);
    }
}

// Opening reads the file once and parses it once: the reader's own stream pass is the only one,
// whatever it checks; the scan before it counts no pass.
TEST_F(ProjectReader, OpeningParsesTheDocumentOnce)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // openProject is given no timeline. The test looks for its effect on the manager's main
    // timeline, so that one has to exist beforehand.
    ASSERT_TRUE(manager->getMainTimeline(false));
    const QString path = vantrel::test::MakeTempDir("once") + "/project.xml";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Baseline());
    // Closing flushes the buffered bytes to disk; openProject then opens the file by its path.
    file.close();
    // The counter runs on over the whole program, so only the difference across a call says
    // anything.
    int before = JNXmlDocumentPassesMade();
    EXPECT_FALSE(reader.openProject(path, nullptr, nullptr).isNull());
    EXPECT_EQ(JNXmlDocumentPassesMade() - before, 1);
    // Taken again, so that the pass made by openProject is not charged to readProject.
    before = JNXmlDocumentPassesMade();
    EXPECT_EQ(reader.readProject(Baseline(), timeline, nullptr, nullptr), timeline);
    EXPECT_EQ(JNXmlDocumentPassesMade() - before, 1);
    // An element of more attributes than any the writer makes is refused before it is parsed.
    QByteArray wide = Baseline();
    // The attributes are named a0 to a299. The names must differ, because XML forbids the same
    // attribute twice in one element and the document would then be refused for that instead of
    // for its count. 300 is past the limit of 256 that the message names.
    QByteArray attributes;
    for (int i = 0; i < 300; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    wide.replace("<audioTrack ", "<audioTrack" + attributes + " ");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(wide);
    file.close();
    // Taken after the successful open above, so it describes a loaded project that the refusal
    // must leave as it is.
    const QString dump = Dump(manager->getMainTimeline(false));
    vantrel::test::CapturedStderr log;
    EXPECT_TRUE(reader.openProject(path, nullptr, nullptr).isNull());
    const QByteArray said = log.Take();
    EXPECT_TRUE(said.contains("more than 256 attributes")) << said.toStdString();
    EXPECT_EQ(Dump(manager->getMainTimeline(false)), dump);
}

// A clip whose in point and length together pass the last time there is would end before it starts.
TEST_F(ProjectReader, ClipsEndingPastTheTimeRangeArePassedOverLogged)
{
    // Times are 64-bit counts of microseconds, with 9223372036854775807 as the largest. The late
    // in point is 807 below it, so a trimmed length of 2000000 passes the end by far, and adding
    // the two without a check would overflow. The third clip has no trims, so its length is not
    // known until the file has been looked at.
    const QByteArray xml = Project(
        QStringLiteral("<videoTrack uiIndex=\"1\"><videos>"
                       "<video path=\"%1\" avfileType=\"1\" trimIn=\"0\" trimOut=\"1000000\" inPoint=\"0\"/>"
                       "<video path=\"%1\" avfileType=\"1\" trimIn=\"0\" trimOut=\"2000000\" "
                       "inPoint=\"9223372036854775000\"/>"
                       "<video path=\"%2\" avfileType=\"0\" inPoint=\"9223372036854775000\"/>"
                       "</videos></videoTrack>\n")
            .arg(Quoted(image), Quoted(video)));
    vantrel::test::CapturedStderr log;
    ASSERT_EQ(reader.readProject(xml, timeline, nullptr, nullptr), timeline);
    const QByteArray said = log.Take();
    // The trimmed clip is refused by the reader, the whole-file one (its length is the file's) by
    // the track.
    EXPECT_TRUE(said.contains("plus the trimmed length passes the time range")) << said.toStdString();
    // This is the track's wording; the reader's message above names the trimmed length. Looking
    // for both keeps either check from covering for the other.
    EXPECT_TRUE(said.contains("passes the time range!")) << said.toStdString();
    CJNVideoTrack* track = VideoTrack(0);
    ASSERT_TRUE(track);
    // The still at 0 is the one that stays: the two faulty clips are passed over without taking
    // the track or the document down with them.
    EXPECT_EQ(track->clipCount(), 1);
}

// Losses inside an accepted document are each logged with the element's line.
TEST_F(ProjectReader, ElementsThatReplaceOthersOrStandInAreLoggedWithTheirLine)
{
    // A pipe with the name of a video file. The reader has to judge it by its kind, since the name
    // looks right and something does exist at the path.
    const QString fifo = vantrel::test::MakeTempDir("fifo") + "/clip.mp4";
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A still of one second at the in point %2. The line break at its end puts repeated clips on
    // separate lines of the document, so their logged line numbers differ.
    const QString clip = QStringLiteral("<video path=\"%1\" avfileType=\"1\" trimIn=\"0\" trimOut=\"1000000\" "
                                        "inPoint=\"%2\"/>\n");
    // The clips cover 0 to 1 s and 1 to 2 s. Touching is not overlapping, so no message is
    // expected for them.
    const QString ordered = clip.arg(Quoted(image)).arg(0) + clip.arg(Quoted(image)).arg(1000000);
    QByteArray twoTimelines = Project(QStringLiteral("<videoTrack uiIndex=\"1\"><videos>%1</videos></videoTrack>\n")
                                          .arg(ordered));
    // Copies the element from its start tag through its end tag; 11 is the length of
    // "</timeline>".
    const QByteArray timelineElement =
        twoTimelines.mid(twoTimelines.indexOf("<timeline "),
                         twoTimelines.indexOf("</timeline>") + 11 - twoTimelines.indexOf("<timeline "));
    // The copy goes in just before the root's end tag, so the document is still well formed but
    // carries the timeline twice.
    twoTimelines.replace("</JNProject>", timelineElement + "\n</JNProject>");
    // Counts, not just presence, are checked. Of three clips at one in point, the second and the
    // third each meet an earlier one, which gives 2. A clip at 0.5 s that lasts until 1.5 s runs
    // into the one starting at 1 s, which gives 1. The pipe is named once as video and once as
    // audio, which gives 2.
    struct SCase
    {
        const char* name;
        QByteArray xml;
        const char* said;
        // Zero means that the message must not appear at all, which guards against warnings on
        // ordinary documents.
        int times;
    } cases[] = {
        {"in order, nothing replaced",
         Project(QStringLiteral("<videoTrack uiIndex=\"1\"><videos>%1</videos></videoTrack>\n").arg(ordered)),
         "overlaps clips placed before it", 0},
        {"three clips at one in point",
         Project(QStringLiteral("<videoTrack uiIndex=\"1\"><videos>\n%1%1%1</videos></videoTrack>\n")
                     .arg(clip.arg(Quoted(image)).arg(0))),
         "overlaps clips placed before it", 2},
        {"a clip starting inside an earlier one",
         Project(QStringLiteral("<videoTrack uiIndex=\"1\"><videos>\n%1%2</videos></videoTrack>\n")
                     .arg(clip.arg(Quoted(image)).arg(1000000), clip.arg(Quoted(image)).arg(500000))),
         "overlaps clips placed before it", 1},
        {"a second timeline", twoTimelines, "replaces the timeline read before it", 1},
        {"a pipe as media",
         Project(QStringLiteral("<videoTrack uiIndex=\"1\"><videos>\n%1</videos></videoTrack>\n")
                     .arg(clip.arg(Quoted(fifo)).arg(0)),
                 QStringLiteral("<audioTrack uiIndex=\"1\"><audios>\n<audio path=\"%1\" trimIn=\"0\" "
                                "trimOut=\"1000000\" inPoint=\"0\"/></audios></audioTrack>\n")
                     .arg(Quoted(fifo))),
         "is not a media file; a stand-in is used", 2},
        {"a transition with nothing inside", Baseline(), "settings of \"transition\"", 0},
        // Transitions keep no settings in drafts: a hand-made one that carries some is told of.
        {"a transition carrying settings",
         QByteArray(Baseline())
             .replace("matchMode=\"0\"/>", "matchMode=\"0\"><fxParams><fxParam type=\"float\" "
                                            "key=\"Progress\" value=\"0.5\"/></fxParams></transition>"),
         "settings of \"transition\"", 1},
    };
    // The cases share one timeline, so each read also has to replace what the case before it
    // loaded. A refused read ends the whole test, because the message counts of a document that
    // did not load mean nothing.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        vantrel::test::CapturedStderr log;
        ASSERT_EQ(reader.readProject(c.xml, timeline, nullptr, nullptr), timeline);
        const QByteArray said = log.Take();
        EXPECT_EQ(said.count(c.said), c.times) << said.toStdString();
        // Skipped for the cases that expect no message, since there may be no line to name.
        if (c.times > 0) {
            EXPECT_TRUE(said.contains("at line ")) << said.toStdString();
        }
    }
}

// ---- Element faults -----------------------------------------------------------------------------

TEST_F(ProjectReader, FaultyElementsArePassedOverAndTheRestLoads)
{
    // Of the five clips directly in the second track, two survive; those with an empty path, a
    // malformed trimIn and a negative in point yield none. A malformed trimIn is thus not the same
    // as a missing one, which stands for the whole file. For optional values a malformed one
    // counts as absent: the volume "0,5" has a comma, the speed 1e999 is beyond a double, and the
    // fade of twenty nines is beyond 64 bits.
    const QByteArray xml = Project(
        QStringLiteral(
            "<videoTrack uiIndex=\"-1\"/>\n"
            "<videoTrack volume=\"loud\" uiIndex=\"1\"><videos>"
            // a bad volume is absent: the clip keeps full volume instead of going silent
            "<video path=\"%1\" avfileType=\"0\" trimIn=\"0\" trimOut=\"1000000\" inPoint=\"0\" "
            "volume=\"0,5\" "
            "speed=\"1e999\" fadeInDuration=\"99999999999999999999\">"
            "<videoFxs><videoFx type=\"package\" defName=\"not-installed-package\" intensity=\"0.5\"/>"
            "<videoFx type=\"builtin\" defName=\"No Such Effect\"/>"
            "<videoFx type=\"builtin\" defName=\"Sharpen\" "
            "intensity=\"half\"><unknownChild/></videoFx></videoFxs>"
            "<positioner bgMode=\"color\" bgColor=\"1,0,0\" opacity=\"0.25\"/>"
            "<unknownElement><video path=\"%1\"/></unknownElement>"
            "</video>"
            "<video path=\"\" trimIn=\"0\" trimOut=\"1000000\" inPoint=\"1000000\"/>"
            "<video path=\"%1\" avfileType=\"0\" trimIn=\"zero\" trimOut=\"1000000\" inPoint=\"1000000\"/>"
            "<video path=\"%1\" avfileType=\"0\" trimIn=\"0\" trimOut=\"1000000\" inPoint=\"-5\"/>"
            "<video path=\"%1\" avfileType=\"0\" trimIn=\"0\" trimOut=\"1000000\" inPoint=\"1000000\">"
            "<videoFxs><videoFx defName=\"Mask Generator\"><fxParams>"
            "<fxParam type=\"mask\" key=\"Region Info\">"
            "<maskShape type=\"polygon\" vertices=\"0,0,1,1,0.5\"/>"
            "<maskShape type=\"ellipse\" centerX=\"0.25\" centerY=\"-0.5\" a=\"x\" b=\"0.2\"/>"
            "</fxParam></fxParams></videoFx></videoFxs></video>"
            "</videos><transitions>"
            "<transition index=\"99999999999\" defName=\"Fade\" duration=\"500000\"/>"
            "<transition index=\"7\" defName=\"Fade\" duration=\"500000\"/>"
            "<transition index=\"-1\" defName=\"Fade\" duration=\"500000\"/>"
            "<transition index=\"0\" type=\"package\" defName=\"not-installed\" duration=\"500000\"/>"
            "</transitions><trackCaptions>"
            "<caption type=\"general\" text=\"three-part\" inPoint=\"0\" duration=\"500000\" "
            "color=\"0,0.5,0\" "
            "bold=\"true\" zValue=\"1.5\" anchorX=\"3\"/>"
            "<caption type=\"general\" text=\"plain\" inPoint=\"0\" duration=\"500000\"/>"
            "<caption type=\"general\" text=\"no time\" inPoint=\"-1\" duration=\"500000\"/>"
            "</trackCaptions><trackCompoundCaptions>"
            "<compoundCaption styleId=\"not-installed\" inPoint=\"0\" duration=\"500000\"><captionItem "
            "index=\"0\"/>"
            "</compoundCaption></trackCompoundCaptions><trackStickers>"
            "<sticker type=\"general\" id=\"not-installed\" inPoint=\"0\" duration=\"500000\"/>"
            "<sticker type=\"custom\" id=\"not-installed\" customSource=\"/dev/zero\" inPoint=\"0\" "
            "duration=\"500000\"/></trackStickers></videoTrack>\n")
            .arg(Quoted(video)),
        QString(),
        QStringLiteral(
            "<timelineVideoFx type=\"builtin\" defName=\"Sharpen\" inPoint=\"zero\" duration=\"1000000\"/>"
            "<timelineVideoFx type=\"package\" defName=\"absent\" inPoint=\"0\" duration=\"1000000\"/>"
            "<timelineVideoFx type=\"builtin\" defName=\"Sharpen\" inPoint=\"0\" duration=\"1000000\" "
            "zValue=\"2.5\"/>"));
    vantrel::test::CapturedStderr log;
    ASSERT_EQ(reader.readProject(xml, timeline, nullptr, nullptr), timeline);
    const QByteArray said = log.Take();
    EXPECT_TRUE(said.contains("malformed value of attribute")) << said.toStdString();
    EXPECT_TRUE(said.contains("passed over")) << said.toStdString();

    // The empty track with uiIndex -1 counts as a track of its own, so the one with the clips is
    // at index 1.
    ASSERT_EQ(timeline->videoTrackCount(), 2);
    CJNVideoTrack* track = VideoTrack(1);
    // The track's volume "loud" is no number either, so the track plays at full volume like the
    // clip below.
    EXPECT_FLOAT_EQ(track->getVolume(), 1.0f);
    ASSERT_EQ(track->clipCount(), 2);
    CJNVideoClip* first = qobject_cast<CJNVideoClip*>(track->getClipByIndex(0));
    ASSERT_TRUE(first);
    EXPECT_FLOAT_EQ(first->getVolume(), 1.0f);
    EXPECT_FLOAT_EQ(first->getSpeed(), 1.0f);
    EXPECT_EQ(first->getFadeInDuration(), 0);
    // Only the effect the engine knows was made; its malformed intensity stayed at the default.
    ASSERT_EQ(first->getFxCount(), 1);
    EXPECT_EQ(first->getFxByIndex(0)->getName(), QStringLiteral("Sharpen"));
    CNvProjVideoClip* engineFirst = EngineVideoClip(first);
    ASSERT_TRUE(engineFirst);
    EXPECT_TRUE(engineFirst->IsPositionerEnabled());
    CJNFilter* positioner = first->getPositioner();
    ASSERT_TRUE(positioner);
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Opacity"), 0.25);
    // Starts from -1 so that a call which writes nothing can be told from one that writes a
    // colour. Had "1,0,0" been applied without its fourth part, the first value would read 1.
    float colour[4] = {-1, -1, -1, -1};
    positioner->getColorParam("Background Color", colour);
    EXPECT_NE(colour[0], 1.0f) << "a three-part colour is not applied";

    // The mask kept the ellipse (its malformed half-axis absent) and passed over the odd polygon.
    CJNVideoClip* second = qobject_cast<CJNVideoClip*>(track->getClipByIndex(1));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->getFxCount(), 1);
    CNvMaskGeneratorRegionInfo* info = nullptr;
    second->getFxByIndex(0)->getRegionInfo("Region Info", &info);
    ASSERT_TRUE(info);
    // The holder takes over the reference that getRegionInfo handed out, so the raw pointer can be
    // used to the end of the test and is released with the holder.
    CNvComPtr<CNvMaskGeneratorRegionInfo> heldInfo = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(info);
    // Five numbers make two points and a half, so the polygon is dropped whole instead of being
    // cut to two points. The ellipse next to it in the same parameter still loads.
    ASSERT_EQ(info->Regions().size(), 1);
    EXPECT_EQ(info->Regions()[0].shapeType, NV_MASK_REGION_ELLIPSE);
    EXPECT_FLOAT_EQ(info->Regions()[0].ellipse[0], 0.25f);
    EXPECT_FLOAT_EQ(info->Regions()[0].ellipse[1], -0.5f);
    // The four ellipse values are the centre's x and y followed by the half-axes a and b. The
    // malformed a="x" leaves 0 while its neighbours keep what the document says.
    EXPECT_FLOAT_EQ(info->Regions()[0].ellipse[2], 0.0f);
    EXPECT_FLOAT_EQ(info->Regions()[0].ellipse[3], 0.2f);
    // The element gives no scaleX, and this slot then holds the neutral scale of 1; the edge case
    // document below writes scaleX="2" and reads 2 from the same slot.
    EXPECT_FLOAT_EQ(info->Regions()[0].transform[2], 1.0f);

    // No transition at a cut that is not there, none from a package that is not installed.
    EXPECT_FALSE(track->getTransitionByIndex(0) &&
                 track->getTransitionByIndex(0)->getName().contains("not-installed"));

    // Captions: the three-part colour is not applied, the rest is; the one without a usable time
    // is passed over; packages that are not installed make no compound caption and no sticker.
    ASSERT_EQ(track->getCaptions().size(), 2);
    // The second caption gives no colour and no anchor, so it shows the defaults. Comparing the
    // first with it spares the test from knowing what those defaults are.
    CJNTrackCaption* threePart = track->getCaptions().at(0).data();
    CJNTrackCaption* plain = track->getCaptions().at(1).data();
    EXPECT_EQ(threePart->getText(), QStringLiteral("three-part"));
    EXPECT_TRUE(threePart->getTextColor() == plain->getTextColor());
    EXPECT_TRUE(threePart->isBold());
    EXPECT_EQ(threePart->getAnchor(), plain->getAnchor()) << "a pair without its partner applies neither";
    EXPECT_TRUE(track->getCompoundCaptions().isEmpty());
    EXPECT_TRUE(track->getStickers().isEmpty());

    // One timeline effect of three, its fractional z-value kept.
    CNvProjTimeline* engine = nullptr;
    timeline->getEngineObject(&engine);
    // getEngineObject adds a reference for the caller. The holder takes it over and releases it
    // when the test ends.
    CNvComPtr<CNvProjTimeline> heldTimeline = CNvComPtr<CNvProjTimeline>::Adopt(engine);
    ASSERT_TRUE(engine->GetFirstTimelineVideoFx());
    // No second effect follows the first: the malformed in point and the package that is not
    // installed left nothing behind.
    EXPECT_FALSE(engine->GetNextTimelineVideoFx(engine->GetFirstTimelineVideoFx()));
    EXPECT_FLOAT_EQ(engine->GetFirstTimelineVideoFx()->GetZValue(), 2.5f);
}

// ---- Edge cases of the format -------------------------------------------------------------------

TEST_F(ProjectReader, EdgeCaseDocumentLoadsToItsValues)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    const QString elsewhereBlack = QStringLiteral("/opt/other-install/default_black.png");
    const QByteArray xml = Project(
        QStringLiteral(
            // video track 0 without uiIndex: the background, whatever path the document names
            "<videoTrack><videos><video path=\"%4\" avfileType=\"1\" trimIn=\"0\" trimOut=\"3000000\" "
            "inPoint=\"0\"/>"
            "</videos></videoTrack>\n"
            // a later track with -1 keeps its media
            "<videoTrack uiIndex=\"-1\" volume=\"0.5\"><videos>"
            "<video path=\"%1\" avfileType=\"0\" trimOut=\"1000000\" inPoint=\"0\" speed=\"2\" "
            "curvesSpeedString=\"(0,1)(0,1)(0.2,1)(1,3)(0.8,3)(1,3)\" extraRotation=\"270\" "
            "enableClipFreezeFrame=\"true\" "
            "freezeFrameTrimPos=\"500000\" clipType=\"0\" cropTransX=\"0.5\" cropScale=\"2\">"
            "<videoFxs><videoFx type=\"plugin\" defName=\"Sharpen\" isRegional=\"yes\" "
            "regionCoordinateSystemType=\"NDC\"><fxParams>"
            "<fxParam type=\"float\" key=\"Amount\" value=\"0.25\"/>"
            "<fxParam type=\"mask\" key=\"Region Data\"><maskShape type=\"polygon\" "
            "vertices=\"0.5,0.25,1,0\" "
            "scaleX=\"2\"/></fxParam>"
            "<exprVarMap><exprVar name=\"flag\" type=\"bool\" value=\"true\"/>"
            "<exprVar name=\"count\" type=\"int\" value=\"3\"/><exprVar name=\"label\" type=\"string\" "
            "value=\"hi\"/>"
            "<exprVar name=\"old\" value=\"1.5\"/></exprVarMap>"
            "</fxParams><attachments><obj TagEffect=\"sharp\"/></attachments></videoFx></videoFxs>"
            "<positioner type=\"basic\" scaleX=\"1.5\" blendingMode=\"add\" bgMode=\"image\" "
            "bgImageName=\"../../../etc/bk3.jpg\" opacity=\"0.5\"/>"
            "<attachments><obj a=\"1\" b=\"2\"/><obj a=\"3\"/></attachments>"
            "</video>"
            "<video path=\"%2\" avfileType=\"1\" trimIn=\"0\" trimOut=\"1000000\" inPoint=\"4000000\">"
            "<positioner blendingMode=\"Add\" motionMode=\"pan\" startROI=\"0,0,1,1\" "
            "endROI=\"0,0,0.5\"/></video>"
            "</videos><attachments><obj trackKey=\"v\"/></attachments></videoTrack>\n")
            .arg(Quoted(video), Quoted(image), QString(), elsewhereBlack),
        QStringLiteral(
            "<audioTrack uiIndex=\"1\"><audios><audio path=\"%1\" trimIn=\"0\" trimOut=\"2000000\" "
            "inPoint=\"0\" fadeInDuration=\"100000\"><audioFxs><audioFx defName=\"No Audio Effect\"/>"
            "</audioFxs><attachments><obj KVTemplate-FootageCanReplace=\"1\"/></attachments></audio>"
            "<audio path=\"%1\" trimIn=\"0\" trimOut=\"1000000\" inPoint=\"2000000\"/></audios>"
            "<transitions><transition index=\"0\" defName=\"Audio Fading\" duration=\"200000\" "
            "matchMode=\"2\"/></transitions></audioTrack>\n")
            .arg(Quoted(audio)),
        QString(), QStringLiteral("resWidth=\"1079\" resHeight=\"607\""));
    // Set beforehand, so that finding it false after the read shows that the load itself cleared
    // it.
    manager->setNeedsRulerFit(true);
    ASSERT_EQ(reader.readProject(xml, timeline, nullptr, nullptr), timeline);

    // The document asks for 1079×607. The reader raises an odd size instead of refusing it or
    // rounding it down, which gives 1080×608.
    EXPECT_EQ(timeline->getVideoResolution().width, 1080);
    EXPECT_EQ(timeline->getVideoResolution().height, 608);
    EXPECT_EQ(manager->rulerSliderValue, 3);
    EXPECT_FALSE(manager->needsRulerFit());

    ASSERT_EQ(timeline->videoTrackCount(), 2);
    CJNVideoTrack* background = VideoTrack(0);
    ASSERT_EQ(background->clipCount(), 1);
    EXPECT_EQ(EngineClip(background->getClipByIndex(0))->GetFilePath(), manager->defaultBlackImagePath());

    CJNVideoTrack* track = VideoTrack(1);
    EXPECT_EQ(track->uiIndex, -1);
    EXPECT_FLOAT_EQ(track->getVolume(), 0.5f);
    EXPECT_EQ(track->getAttachment("trackKey"), QStringLiteral("v"));
    ASSERT_EQ(track->clipCount(), 2);
    CJNVideoClip* clip = qobject_cast<CJNVideoClip*>(track->getClipByIndex(0));
    ASSERT_TRUE(clip);
    CNvProjVideoClip* engineClip = EngineVideoClip(clip);
    EXPECT_EQ(engineClip->GetFilePath(), video) << "a second track with -1 is no background";
    // Without "trimIn" the whole file, whatever "trimOut" says; the curve wins over the speed.
    EXPECT_EQ(engineClip->GetTrimIn(), 0);
    EXPECT_EQ(engineClip->GetTrimOut(), 4000000);
    EXPECT_TRUE(engineClip->HasSpeedCurve());
    // The document states degrees, the engine counts quarter turns: 270 / 90 = 3.
    EXPECT_EQ(engineClip->GetExtraVideoRotation(), 3);
    EXPECT_TRUE(engineClip->IsClipFreezeFrameEnabled());
    EXPECT_EQ(engineClip->GetClipFreezeFrameTrimPos(), 500000);
    // The mode is written on the positioner element as "add", but it ends up on the engine clip
    // itself. Compare the second clip, where "Add" leaves 0.
    EXPECT_EQ(engineClip->GetBlendingMode(), 4);
    EXPECT_FLOAT_EQ(clip->getCropScale(), 2.0f);
    EXPECT_DOUBLE_EQ(clip->getCropTranslation().x(), 0.5);
    // The two obj elements are applied in turn to one set of keys: the second overwrites a,
    // changing 1 to 3, and leaves b from the first in place.
    EXPECT_EQ(clip->getAttachment("a"), QStringLiteral("3"));
    EXPECT_EQ(clip->getAttachment("b"), QStringLiteral("2"));

    // A "plugin" effect is made as the built-in effect of that name, with its values.
    ASSERT_EQ(clip->getFxCount(), 1);
    CJNVideoClipFilter* fx = clip->getFxByIndex(0);
    EXPECT_EQ(fx->getName(), QStringLiteral("Sharpen"));
    // Flags are not limited to "true" and "1": "yes" counts as set too.
    EXPECT_TRUE(fx->isRegional());
    EXPECT_EQ(fx->getRegionCoordinateSystemType(), 0);
    EXPECT_DOUBLE_EQ(fx->getFloatParam("Amount"), 0.25);
    EXPECT_EQ(fx->getAttachment("TagEffect"), QStringLiteral("sharp"));
    // Expression variables keep their kinds; one written without a kind is a float.
    EXPECT_EQ(fx->getExpressionVariable("flag").Type(), NV_VARIANT_BOOL);
    EXPECT_TRUE(fx->getExpressionVariable("flag").ToBool());
    EXPECT_EQ(fx->getExpressionVariable("count").Type(), NV_VARIANT_INT);
    EXPECT_EQ(fx->getExpressionVariable("label").ToString(), QStringLiteral("hi"));
    EXPECT_EQ(fx->getExpressionVariable("old").Type(), NV_VARIANT_FLOAT);
    // The mask of an ordinary effect comes back into its "Region Data".
    CNvMaskGeneratorRegionInfo* regionData = nullptr;
    fx->getRegionInfo("Region Data", &regionData);
    ASSERT_TRUE(regionData);
    CNvComPtr<CNvMaskGeneratorRegionInfo> heldRegion =
        CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(regionData);
    ASSERT_EQ(regionData->Regions().size(), 1);
    // The four numbers are two points, kept flat and in the order written.
    EXPECT_EQ(regionData->Regions()[0].vertices, (CNvVector<float>{0.5f, 0.25f, 1.0f, 0.0f}));
    EXPECT_FLOAT_EQ(regionData->Regions()[0].transform[2], 2.0f);

    // The background picture stays inside the program's folder.
    CJNFilter* positioner = clip->getPositioner();
    // The word "image" from bgMode becomes the number 2 in the positioner's parameter.
    EXPECT_EQ(positioner->getIntParam("Background Mode"), 2);
    // Of "../../../etc/bk3.jpg" nothing but the file name is kept and placed under the
    // clipbackground folder. Joining the name as written would let a document reach outside that
    // folder.
    EXPECT_EQ(positioner->getStringParam("Background Image"),
              QCoreApplication::applicationDirPath() + QStringLiteral("/clipbackground/bk3.jpg"));

    CJNVideoClip* still = qobject_cast<CJNVideoClip*>(track->getClipByIndex(1));
    ASSERT_TRUE(still);
    EXPECT_EQ(EngineVideoClip(still)->GetBlendingMode(), 0) << "blending names are case-sensitive";
    // The motion mode is applied although endROI has three numbers instead of four; the incomplete
    // region does not take the mode with it.
    EXPECT_EQ(still->getMotionMode(), 2);

    // Audio: the unknown effect is passed over, the clip keeps its attachments and fades; the
    // transition's match mode 2 becomes 1.
    ASSERT_EQ(timeline->audioTrackCount(), 1);
    CJNAudioTrack* audioTrack = timeline->getAudioTrackByIndex(0);
    ASSERT_EQ(audioTrack->clipCount(), 2);
    CJNAudioClip* audioClip = qobject_cast<CJNAudioClip*>(audioTrack->getClipByIndex(0));
    ASSERT_TRUE(audioClip);
    EXPECT_EQ(audioClip->getFxCount(), 0);
    EXPECT_EQ(audioClip->getFadeInDuration(), 100000);
    EXPECT_EQ(audioClip->getAttachment("KVTemplate-FootageCanReplace"), QStringLiteral("1"));
    CJNTransition* audioTransition = audioTrack->getTransitionByIndex(0);
    ASSERT_TRUE(audioTransition);
    // The document says 2, yet 1 is what the transition reports; its duration is kept as written.
    EXPECT_EQ(audioTransition->getMatchMode(), 1);
    EXPECT_EQ(audioTransition->getDuration(), 200000);
}

TEST_F(ProjectReader, UnrecognisedWrapperAroundATrackStillYieldsIt)
{
    // An unknown element around a track is entered and its tracks are read. That differs from an
    // unknown element inside a clip, whose nested video makes no clip in the test of faulty
    // elements. The empty track in front takes index 0.
    const QByteArray xml =
        Project(QStringLiteral("<videoTrack/><wrapper><videoTrack uiIndex=\"1\"><videos>"
                               "<video path=\"%1\" avfileType=\"0\" trimIn=\"0\" trimOut=\"1000000\" "
                               "inPoint=\"0\"/></videos></videoTrack></wrapper>")
                    .arg(Quoted(video)));
    ASSERT_EQ(reader.readProject(xml, timeline, nullptr, nullptr), timeline);
    ASSERT_EQ(timeline->videoTrackCount(), 2);
    EXPECT_EQ(VideoTrack(1)->clipCount(), 1);
}

// ---- Captions and their carrier clips ----------------------------------------------------------

TEST_F(ProjectReader, RecognisedCaptionsAndTheirFlagBelongToTheWholeDocument)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // The video covers 0 to 4 s, so captions in the first second lie over real media and no
    // carrier clip has to be made for them.
    const QString clip =
        QStringLiteral("<videos><video path=\"%1\" avfileType=\"0\" trimIn=\"0\" trimOut=\"4000000\" "
                       "inPoint=\"0\"/></videos>")
            .arg(Quoted(video));
    // Fills in the two flags as text, because the test is about their spellings too: "yes" and "1"
    // must count as true, "0" and "FALSE" as false.
    const auto captions = [](const char* first, const char* second) {
        return QStringLiteral(
                   "<trackCaptions><caption type=\"modular\" text=\"a\" inPoint=\"0\" duration=\"1000000\" "
                   "isVoiceIdentified=\"%1\" related=\"%2\"/></trackCaptions>")
            .arg(QLatin1String(first), QLatin1String(second));
    };
    // Two tracks with recognised captions: both are in the list; the second's "related" of 0
    // does not clear what the first set.
    const QByteArray both = Project(QStringLiteral("<videoTrack uiIndex=\"1\">%1%2</videoTrack>"
                                                   "<videoTrack uiIndex=\"2\">%1%3</videoTrack>")
                                        .arg(clip, captions("yes", "1"), captions("1", "0")));
    ASSERT_EQ(reader.readProject(both, timeline, nullptr, nullptr), timeline);
    EXPECT_EQ(manager->voiceCaptions.size(), 2);
    EXPECT_TRUE(manager->voiceCaptionsRelated);
    // The manager's list holds weak pointers and does not keep captions alive. That each one can
    // still be locked shows that the list was built from the captions now on the tracks, not from
    // ones that a later step of the read threw away.
    for (const QWeakPointer<CJNTrackCaption>& caption : qAsConst(manager->voiceCaptions)) {
        ASSERT_TRUE(caption.toStrongRef());
        EXPECT_TRUE(caption.toStrongRef()->isVoiceIdentified());
    }
    // The flag is kept in two places: on the caption itself and, for the whole document, in the
    // manager.
    EXPECT_TRUE(VideoTrack(0)->firstCaption()->related);

    // The next document (an undo to a step without recognised captions) clears both.
    const QByteArray none = Project(
        QStringLiteral("<videoTrack uiIndex=\"1\">%1%2</videoTrack>").arg(clip, captions("0", "FALSE")));
    // Read with the same reader and manager right after the other document. Without a reset at the
    // start of a read, the two captions and the flag from before would still be there.
    ASSERT_EQ(reader.readProject(none, timeline, nullptr, nullptr), timeline);
    EXPECT_TRUE(manager->voiceCaptions.isEmpty());
    EXPECT_FALSE(manager->voiceCaptionsRelated);
    EXPECT_FALSE(VideoTrack(0)->firstCaption()->isVoiceIdentified());
}

// Keywords are compared exactly; anything outside a table (another letter case, a misspelling, a
// foreign document's word) takes the table's fallback instead of being ignored.
TEST_F(ProjectReader, CaptionKeywordsOutsideTheirTablesTakeTheFallback)
{
    // Two unrelated keywords are paired in a row to save captions. The align word also serves as
    // the caption's text, so no word may occur twice in the table.
    struct SCase
    {
        const char* align;
        int alignment;
        const char* spacing;
        int spacingType;
    };
    // Known words give their own numbers: "vcenter" 5, "top" 3, "left" 0. "middle" is no known
    // word and "Right" has the wrong case, so both take the fallback 1. For the spacing the
    // fallback is 0, the same number as "percentage", and "Absolute", "percent" and the empty word
    // end there.
    const SCase cases[] = {
        {"vcenter", 5, "absolute", 1}, {"top", 3, "percentage", 0}, {"left", 0, "Absolute", 0},
        {"middle", 1, "percent", 0},   {"Right", 1, "", 0},
    };
    QString captions;
    for (const SCase& c : cases) {
        captions += QStringLiteral("<caption type=\"modular\" text=\"%1\" inPoint=\"0\" duration=\"1000000\" "
                                   "align=\"%1\" letterSpacingType=\"%2\"/>")
                        .arg(QLatin1String(c.align), QLatin1String(c.spacing));
    }
    const QByteArray xml =
        Project(QStringLiteral("<videoTrack uiIndex=\"1\"><videos><video path=\"%1\" avfileType=\"0\" "
                               "trimIn=\"0\" trimOut=\"4000000\" inPoint=\"0\"/></videos>"
                               "<trackCaptions>%2</trackCaptions></videoTrack>")
                    .arg(Quoted(video), captions));
    ASSERT_EQ(reader.readProject(xml, timeline, nullptr, nullptr), timeline);
    // Every caption starts at 0: find each by its text (the list order is the engine's).
    for (const SCase& c : cases) {
        // The comparison respects letter case, as the keywords themselves do. A caption that was
        // passed over leaves the pointer null, and the check below names the word.
        CJNTrackCaption* found = nullptr;
        for (CJNTrackCaption* caption = VideoTrack(0)->firstCaption(); caption;
             caption = VideoTrack(0)->nextCaption(caption)) {
            if (caption->getText() == QLatin1String(c.align))
                found = caption;
        }
        ASSERT_TRUE(found) << c.align;
        EXPECT_EQ(found->getTextAlignment(), c.alignment) << c.align;
        EXPECT_EQ(found->getLetterSpacingType(), c.spacingType) << c.spacing;
    }
}

// A font database that only records which files it was asked to open.
class RecordingFontService : public INvFontService
{
public:
    // Notes the path and then reports -1, the answer Qt's own addApplicationFont gives on failure.
    // The test can thus see what would have been opened without a real font being loaded.
    int32_t AddApplicationFont(const CNvString& path) override
    {
        opened.append(path);
        return -1;
    }
    CNvStringList GetApplicationFontFamilies(int32_t) override { return CNvStringList(); }
    QStringList opened;
};

TEST_F(ProjectReader, CaptionFontThatIsNoRegularFileIsNotApplied)
{
    // The recorder stands in for the font service while the document is read. An attempt to open
    // the caption's font is then noted in its list, where the real service would wait on the pipe.
    RecordingFontService fonts;
    INvFontService* saved = NvGetFontService();
    NvSetFontService(&fonts);
    const QString folder = vantrel::test::MakeTempDir("font");
    const QString fifo = folder + "/font.ttf";
    // The name ends like a font's and the owner may read it; its kind alone should keep it from
    // being used.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray xml =
        Project(QStringLiteral("<videoTrack uiIndex=\"1\"><videos><video path=\"%1\" avfileType=\"0\" "
                               "trimIn=\"0\" trimOut=\"4000000\" inPoint=\"0\"/></videos>"
                               "<trackCaptions><caption type=\"general\" text=\"a\" inPoint=\"0\" "
                               "duration=\"1000000\" fontPath=\"%2\" bold=\"true\"/>"
                               "</trackCaptions></videoTrack>")
                    .arg(Quoted(video), Quoted(fifo)));
    ASSERT_EQ(reader.readProject(xml, timeline, nullptr, nullptr), timeline);
    CJNTrackCaption* caption = VideoTrack(0)->firstCaption();
    ASSERT_TRUE(caption);
    NvSetFontService(saved);
    EXPECT_FALSE(fonts.opened.contains(fifo)) << "a pipe would block the font loader";
    // The path itself is not stored either, so the caption does not claim a font that was not
    // loaded.
    EXPECT_TRUE(caption->getFontFilePath().isEmpty());
    EXPECT_TRUE(caption->isBold()) << "the rest of the caption is applied";
}

TEST_F(ProjectReader, OnlyCarrierClipsArePointedAtTheTransparentImage)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // Three captions meet three situations. The one at 0.5 s lies over the user's video from 0 to
    // 2 s, the one at 3 s over a carrier (clipType 4) that names another picture, and the one at 5
    // s over nothing.
    const QByteArray xml = Project(
        QStringLiteral(
            "<videoTrack uiIndex=\"1\"><videos>"
            // the user's own clip under a caption
            "<video clipType=\"0\" path=\"%1\" avfileType=\"0\" trimIn=\"0\" trimOut=\"2000000\" "
            "inPoint=\"0\"/>"
            // a carrier saved with an image of its own (another installation's picture)
            "<video clipType=\"4\" path=\"%2\" avfileType=\"1\" trimIn=\"0\" trimOut=\"1000000\" "
            "inPoint=\"3000000\"/>"
            "</videos><trackCaptions>"
            "<caption type=\"modular\" text=\"over media\" inPoint=\"500000\" duration=\"1000000\"/>"
            "<caption type=\"modular\" text=\"over carrier\" inPoint=\"3000000\" duration=\"1000000\"/>"
            "<caption type=\"modular\" text=\"in a gap\" inPoint=\"5000000\" duration=\"700000\"/>"
            "</trackCaptions></videoTrack>")
            .arg(Quoted(video), Quoted(image)));
    ASSERT_EQ(reader.readProject(xml, timeline, nullptr, nullptr), timeline);
    CJNVideoTrack* track = VideoTrack(0);
    // Two clips come from the document and the third is made by the reader for the caption in the
    // gap.
    ASSERT_EQ(track->clipCount(), 3);
    EXPECT_EQ(EngineClip(track->getClipByIndex(0))->GetFilePath(), video) << "media under a caption stays";
    // The path saved with a carrier is not kept, although the file exists here: clipType 4 alone
    // decides. Judging by the caption above the clip would have replaced the user's video as well.
    EXPECT_EQ(EngineClip(track->getClipByIndex(1))->GetFilePath(), manager->transparentImagePath());
    CJNVideoClip* added = qobject_cast<CJNVideoClip*>(track->getClipByIndex(2));
    ASSERT_TRUE(added);
    EXPECT_EQ(EngineClip(added)->GetFilePath(), manager->transparentImagePath());
    EXPECT_EQ(added->getClipType(), 4);
    // The new carrier spans exactly its caption: it starts at 5000000 and ends at 5000000 + 700000
    // = 5700000.
    EXPECT_EQ(added->getInPoint(), 5000000);
    EXPECT_EQ(added->getOutPoint(), 5700000);
}

// ---- Missing media ------------------------------------------------------------------------------

TEST_F(ProjectReader, MissingMediaStandsInWithTheUsersLink)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    const QString folder = vantrel::test::MakeTempDir("missing");
    const QString fifo = folder + "/pipe.mp4";
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct SCase
    {
        const char* name;
        QString path;
        int avfileType;
        QString expected;
    };
    // The carrier case differs from the deleted files. Its path does not exist here either, but
    // the file name is that of the transparent picture, so this installation's own copy is used
    // and not the picture for missing media.
    const std::vector<SCase> cases = {
        {"deleted video", folder + "/gone.mp4", 0, manager->missingVideoPath()},
        {"deleted image", folder + "/gone.png", 1, manager->missingImagePath()},
        {"carrier of another installation", "/opt/elsewhere/default_transparent.png", 1,
         manager->transparentImagePath()},
        {"a pipe instead of a video", fifo, 0, manager->missingVideoPath()},
        {"a folder instead of an image", folder, 1, manager->missingImagePath()},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray xml = Project(
            QStringLiteral(
                "<videoTrack uiIndex=\"1\"><videos><video path=\"%1\" avfileType=\"%2\" trimIn=\"250000\" "
                "trimOut=\"9000000\" inPoint=\"1000000\" volume=\"0.5\"><videoFxs>"
                "<videoFx defName=\"Sharpen\"/></videoFxs></video></videos></videoTrack>")
                .arg(Quoted(c.path))
                .arg(c.avfileType));
        ASSERT_EQ(reader.readProject(xml, timeline, nullptr, nullptr), timeline);
        ASSERT_EQ(VideoTrack(0)->clipCount(), 1);
        CJNClip* clip = VideoTrack(0)->getClipByIndex(0);
        CNvProjClip* engine = EngineClip(clip);
        EXPECT_EQ(engine->GetFilePath(), c.expected);
        EXPECT_EQ(clip->getAttachment("oriPath"), c.path);
        // The stand-in keeps the element's trims, place, attributes and effects.
        EXPECT_EQ(engine->GetTrimIn(), 250000);
        EXPECT_EQ(engine->GetTrimOut(), 9000000);
        EXPECT_EQ(engine->GetInPoint(), 1000000);
        EXPECT_FLOAT_EQ(clip->getVolume(), 0.5f);
        EXPECT_EQ(qobject_cast<CJNVideoClip*>(clip)->getFxCount(), 1);
    }

    const QByteArray audioXml = Project(
        QString(),
        QStringLiteral("<audioTrack><audios><audio path=\"%1\" trimIn=\"0\" trimOut=\"3000000\" "
                       "inPoint=\"0\" volume=\"0.25\" fadeOutDuration=\"300000\"/></audios></audioTrack>")
            .arg(Quoted(folder + "/gone.wav")));
    ASSERT_EQ(reader.readProject(audioXml, timeline, nullptr, nullptr), timeline);
    ASSERT_EQ(timeline->audioTrackCount(), 1);
    ASSERT_EQ(timeline->getAudioTrackByIndex(0)->clipCount(), 1);
    CJNClip* clip = timeline->getAudioTrackByIndex(0)->getClipByIndex(0);
    EXPECT_EQ(EngineClip(clip)->GetFilePath(), manager->missingAudioPath());
    EXPECT_EQ(clip->getAttachment("oriPath"), folder + "/gone.wav");
    EXPECT_EQ(EngineClip(clip)->GetTrimOut(), 3000000);
    EXPECT_FLOAT_EQ(clip->getVolume(), 0.25f);
    EXPECT_EQ(clip->getFadeOutDuration(), 300000);
}

// ---- Applying a clip element to an existing clip ------------------------------------------------

TEST_F(ProjectReader, ApplyingAClipElementReplacesItsEffectLists)
{
    CJNVideoTrack* track = timeline->appendVideoTrack();
    ASSERT_TRUE(track);
    // The clips cover 0 to 2 s and 3 to 4 s. The gap keeps them from touching, so a change to one
    // cannot push into the other.
    auto* pasted = qobject_cast<CJNVideoClip*>(track->addClip(video, 0, 0, 2000000));
    auto* frozen = qobject_cast<CJNVideoClip*>(track->addClip(video, 3000000, 0, 1000000));
    ASSERT_TRUE(pasted && frozen);
    // Clips as the timeline editor makes them: default raw effects, and one ordinary effect.
    for (CJNVideoClip* clip : {pasted, frozen}) {
        // The raw effects form a list apart from the ordinary ones, and both must be replaced. The
        // clip starts with the same numbers the element carries, two raw and one ordinary, so a
        // reader that appended would show four and two after one pass.
        ASSERT_TRUE(clip->appendRawBuiltinFx("Sharpen"));
        ASSERT_TRUE(clip->appendRawBuiltinFx("Mask Generator"));
        ASSERT_TRUE(clip->appendBuiltinFx("Sharpen"));
    }

    // The element names no path and no trims: it describes how a clip looks and sounds, while the
    // clip it is applied to keeps its own media and place.
    const QByteArray element = QByteArray(
        "<video speed=\"2\" volume=\"0.5\" enableClipFreezeFrame=\"true\" freezeFrameTrimPos=\"100\">"
        "<videoFxs><videoFx defName=\"Sharpen\" intensity=\"0.5\"/></videoFxs>"
        "<rawVideoFxs><videoFx defName=\"Sharpen\"/><videoFx defName=\"Mask "
        "Generator\"/></rawVideoFxs></video>");
    // The stream can only move forward, so each application parses the text again. The call
    // expects the stream to stand on the clip's start tag, and it takes that tag's attributes
    // separately because they are gone from the stream once it reads on to the children.
    const auto apply = [&](CJNVideoClip* clip, bool skipSpeedAndFreeze) {
        QXmlStreamReader stream(element);
        stream.readNextStartElement();
        reader.readVideoClipProperties(stream, stream.attributes(), clip, false, skipSpeedAndFreeze);
    };
    // A paste (and a property copy, a split) applied twice: the lists are the element's, once.
    apply(pasted, false);
    // The second pass is the real test: the lists now hold the element's own effects, and these
    // must be replaced just like the ones the clip was made with.
    apply(pasted, false);
    // A freeze frame takes everything but the speed and the freeze settings.
    apply(frozen, true);

    // Effects are counted on both sides, in the engine clip and in the wrapper's lists. If one
    // side were cleared without the other, wrappers would remain for effects the engine has
    // dropped, or the reverse.
    for (CJNVideoClip* clip : {pasted, frozen}) {
        CNvProjVideoClip* engine = EngineVideoClip(clip);
        EXPECT_EQ(engine->GetFxCount(), 1);
        EXPECT_EQ(engine->GetRawFxCount(), 2);
        EXPECT_EQ(clip->getFxCount(), 1);
        EXPECT_EQ(clip->getRawFxCount(), 2);
        EXPECT_EQ(clip->fxList().size(), 1);
        EXPECT_EQ(clip->rawFxList().size(), 2);
        EXPECT_FLOAT_EQ(clip->getFxByIndex(0)->getFilterIntensity(), 0.5f);
        EXPECT_FLOAT_EQ(clip->getVolume(), 0.5f);
        EXPECT_EQ(engine->GetTrimIn(), 0) << "media and trims stay";
    }
    // The speed becomes 2 while the trim out stays at 2000000: a new speed changes how long the
    // clip plays, not which part of the file it uses.
    EXPECT_DOUBLE_EQ(EngineVideoClip(pasted)->GetSpeed(), 2.0);
    EXPECT_TRUE(EngineVideoClip(pasted)->IsClipFreezeFrameEnabled());
    EXPECT_EQ(EngineVideoClip(pasted)->GetTrimOut(), 2000000);
    // The same element says speed 2 and freeze on, but the skip flag leaves both as the clip had
    // them, even though its effects and volume were replaced above.
    EXPECT_DOUBLE_EQ(EngineVideoClip(frozen)->GetSpeed(), 1.0);
    EXPECT_FALSE(EngineVideoClip(frozen)->IsClipFreezeFrameEnabled());
    EXPECT_EQ(EngineVideoClip(frozen)->GetTrimOut(), 1000000);

    // The same for an audio clip's effects.
    CJNAudioTrack* audioTrack = timeline->appendAudioTrack();
    auto* sound = qobject_cast<CJNAudioClip*>(audioTrack->addClip(audio, 0, 0, 2000000));
    ASSERT_TRUE(sound);
    // Present before the first paste, so the count of one below cannot be reached by adding to the
    // list.
    ASSERT_TRUE(sound->appendFx("Audio Echo"));
    const QByteArray audioElement(
        "<audio volume=\"0.25\"><audioFxs><audioFx type=\"builtin\" defName=\"Audio Echo\"/>"
        "</audioFxs></audio>");
    // The stream is built inside the loop because the first pass has consumed it.
    for (int paste = 0; paste < 2; ++paste) {
        QXmlStreamReader stream(audioElement);
        stream.readNextStartElement();
        reader.readAudioClipProperties(stream, stream.attributes(), sound, false);
    }
    // As with the video clips, the engine's count and the wrapper's list must agree after the
    // second paste.
    EXPECT_EQ(EngineClip(sound)->GetAudioFxCount(), 1);
    EXPECT_EQ(sound->getFxCount(), 1);
    EXPECT_EQ(sound->fxList().size(), 1);
    EXPECT_FLOAT_EQ(sound->getVolume(), 0.25f);
}

} // namespace
