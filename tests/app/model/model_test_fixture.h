/*
 * Runs model tests against a live engine context, with the globally registered project XML service
 * swapped for a fake that the fixture owns. SetUp registers the fake and settles the caption
 * factory before it starts the context, then builds the first timeline; TearDown undoes this,
 * beginning with the wrappers. The fake writes what the engine holds and takes just the clip type
 * from the wrappers. Reading creates no engine objects: clips are looked up by in-point and
 * transitions by cut index, and a new wrapper is bound to each match, so the engine must already
 * have its layout when a rebuild reads.
 */
#pragma once
// Test support for the timeline, track, clip and transition wrappers: a real streaming context with
// a main timeline laid out as the editor lays it out (background track 0 with an endless image,
// main track 1), generated media, and a small project XML service that speaks just enough of the
// format for track rebuilds and property copies (path, in-point, clip type, volume, speed,
// transitions), recording how it was called. The real writer and reader are exercised in
// tests/app/persistence.

#include "app/model/jn_clip.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/media_fixtures.h"

#include <QSharedPointer>
#include <QStringList>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>

namespace vantrel::test {

// A project XML service that speaks just enough of the format for track rebuilds and property
// copies, and counts how it was called.
class FakeProjectXmlService : public IJNProjectXmlService
{
public:
    int trackWrites = 0;        // writeVideoTrack / writeAudioTrack calls
    int reducedTrackWrites = 0; // of them, video tracks written with clipsOnly
    int rebuildClipReads = 0;   // readVideoClips / readAudioClips with a clip list
    // Raised by readTransitions when it gets a map to fill, for video and audio tracks alike; a
    // call without a map leaves it unchanged.
    int rebuildTransitionReads = 0;
    int propertyReads = 0; // readVideoClipProperties / readAudioClipProperties outside rebuilds
    // Tracks, clips, captions, compound captions and stickers are recorded. Containers such as
    // "videos" and "transitions", and the single transitions, are not, so an expected list must
    // leave them out.
    QStringList written;   // element names written, in order

    // Whole-project calls do nothing here: they return empty bytes or a null timeline, write no
    // elements and touch no counters.
    QByteArray serializeProject(const QWeakPointer<CJNTimeline>&, qint64, const QStringList&,
                                const QStringList&) override
    {
        return {};
    }
    void writeProject(QXmlStreamWriter&, const QWeakPointer<CJNTimeline>&, qint64, const QStringList&,
                      const QStringList&) override
    {
    }
    // The clipsOnly flag affects the count and not the output: transitions are written either way.
    void writeVideoTrack(QXmlStreamWriter& writer, CJNVideoTrack* track, bool clipsOnly) override
    {
        // Counted before writeTrack runs, so a track without an engine object still counts as a
        // call although it writes nothing.
        ++trackWrites;
        if (clipsOnly)
            ++reducedTrackWrites;
        writeTrack(writer, track, QStringLiteral("videoTrack"), QStringLiteral("videos"));
    }
    void writeAudioTrack(QXmlStreamWriter& writer, CJNAudioTrack* track) override
    {
        ++trackWrites;
        writeTrack(writer, track, QStringLiteral("audioTrack"), QStringLiteral("audios"));
    }
    // The track is used just to find the clip type. With a null track the element is still
    // written, without a clipType attribute.
    void writeVideoClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNVideoTrack* track) override
    {
        writeClip(writer, clip, track, QStringLiteral("video"));
    }
    void writeAudioClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNAudioTrack* track) override
    {
        writeClip(writer, clip, track, QStringLiteral("audio"));
    }
    void writeFxParams(QXmlStreamWriter&, CNvAppFxInstance*, bool) override {}
    void writeAttachments(QXmlStreamWriter&, CNvProjObject*) override {}
    void writeCaption(QXmlStreamWriter& writer, CNvProjTrackCaption* caption, bool voiceIdentified,
                      bool related) override
    {
        written.append(QStringLiteral("caption"));
        writer.writeStartElement(QStringLiteral("caption"));
        writer.writeAttribute(QStringLiteral("voiceIdentified"), voiceIdentified ? "1" : "0");
        writer.writeAttribute(QStringLiteral("related"), related ? "1" : "0");
        // A null caption is accepted and gives a zValue of 0; the two flags come from the
        // arguments, not from the caption.
        writer.writeAttribute(QStringLiteral("zValue"), QString::number(caption ? caption->GetZValue() : 0));
        writer.writeEndElement();
    }
    void writeCompoundCaption(QXmlStreamWriter& writer, CJNTrackCompoundCaption*) override
    {
        written.append(QStringLiteral("compoundCaption"));
        writer.writeEmptyElement(QStringLiteral("compoundCaption"));
    }
    void writeSticker(QXmlStreamWriter& writer, CNvProjTrackAnimatedSticker*) override
    {
        written.append(QStringLiteral("sticker"));
        writer.writeEmptyElement(QStringLiteral("sticker"));
    }

    QSharedPointer<CJNTimeline> openProject(const QString&, QStringList*, QStringList*) override
    {
        return {};
    }
    QSharedPointer<CJNTimeline> readProject(const QByteArray&, const QSharedPointer<CJNTimeline>&,
                                            QStringList*, QStringList*) override
    {
        return {};
    }
    // Leaves the reader where it stands, unlike the stubs that skip their element, so a caller
    // can't count on the content being consumed.
    void readFootages(QXmlStreamReader&, QStringList&, bool) override {}
    QSharedPointer<CJNTimeline> readTimeline(QXmlStreamReader&, const QSharedPointer<CJNTimeline>&) override
    {
        return {};
    }
    void readVideoTracks(QXmlStreamReader&, CJNTimeline*) override {}
    void readAudioTracks(QXmlStreamReader&, CJNTimeline*) override {}
    void readVideoClips(QXmlStreamReader& reader, CJNVideoTrack* track, bool,
                        QList<QSharedPointer<CJNClip>>* clips) override
    {
        readClips(reader, track, clips, QStringLiteral("videos"));
    }
    void readAudioClips(QXmlStreamReader& reader, CJNAudioTrack* track,
                        QList<QSharedPointer<CJNClip>>* clips) override
    {
        readClips(reader, track, clips, QStringLiteral("audios"));
    }
    // The clip type is handled here because audio clips have none; the rest goes through
    // applyClip. A missing clipType attribute leaves the clip's type as it is, and a null clip
    // still has its element consumed.
    void readVideoClipProperties(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                 CJNVideoClip* clip, bool rebuild, bool skipSpeedAndFreeze) override
    {
        if (clip && attributes.hasAttribute(QStringLiteral("clipType")))
            clip->setClipType(attributes.value(QStringLiteral("clipType")).toInt());
        applyClip(reader, attributes, clip, rebuild, skipSpeedAndFreeze);
    }
    // There is no skip flag for audio, so a speed attribute that is present gets applied to any
    // non-null clip.
    void readAudioClipProperties(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                 CJNAudioClip* clip, bool rebuild) override
    {
        applyClip(reader, attributes, clip, rebuild, false);
    }
    // Skipping moves the reader to the matching end tag, so a caller looping over siblings goes on
    // with the next element instead of meeting this one's children.
    void readAudioClipFxs(QXmlStreamReader& reader, CJNAudioClip*, bool) override
    {
        reader.skipCurrentElement();
    }
    void readVideoClipFxs(QXmlStreamReader& reader, CJNVideoClip*, bool, bool) override
    {
        reader.skipCurrentElement();
    }
    void readVideoTransitions(QXmlStreamReader& reader, CJNVideoTrack* track,
                              QMap<int, QSharedPointer<CJNTransition>>* transitions) override
    {
        readTransitions(reader, track, transitions, true);
    }
    void readAudioTransitions(QXmlStreamReader& reader, CJNAudioTrack* track,
                              QMap<int, QSharedPointer<CJNTransition>>* transitions) override
    {
        readTransitions(reader, track, transitions, false);
    }
    void readTimelineVideoFxs(QXmlStreamReader& reader, CJNTimeline*) override
    {
        reader.skipCurrentElement();
    }
    void readPositioner(QXmlStreamReader& reader, CJNVideoClip*) override { reader.skipCurrentElement(); }
    void readFxParams(QXmlStreamReader& reader, CJNFilter*) override { reader.skipCurrentElement(); }
    void readMask(QXmlStreamReader& reader, CJNFilter*) override { reader.skipCurrentElement(); }
    void readExprVars(QXmlStreamReader& reader, CJNFilter*) override { reader.skipCurrentElement(); }
    void readClipAttachments(QXmlStreamReader& reader, CJNTrack*) override { reader.skipCurrentElement(); }
    void readClipAttachments(QXmlStreamReader& reader, CJNClip*) override { reader.skipCurrentElement(); }
    void readFilterAttachments(QXmlStreamReader& reader, CJNFilter*) override { reader.skipCurrentElement(); }
    void readCaptionAttachments(QXmlStreamReader& reader, CJNTrackCaption*) override
    {
        reader.skipCurrentElement();
    }
    void readCaptions(QXmlStreamReader& reader, CJNVideoTrack*) override { reader.skipCurrentElement(); }
    // Works from the attributes alone and doesn't move the reader. A missing voiceIdentified
    // attribute compares unequal to "1" and so sets the flag to false.
    void readCaption(const QXmlStreamAttributes& attributes, CJNTrackCaption* caption) override
    {
        if (caption)
            caption->setVoiceIdentified(attributes.value(QStringLiteral("voiceIdentified")) ==
                                        QLatin1String("1"));
    }
    void readCompoundCaptions(QXmlStreamReader& reader, CJNVideoTrack*) override
    {
        reader.skipCurrentElement();
    }
    void readCompoundCaption(QXmlStreamReader& reader, const QXmlStreamAttributes&,
                             CJNTrackCompoundCaption*) override
    {
        reader.skipCurrentElement();
    }
    void readStickers(QXmlStreamReader& reader, CJNVideoTrack*) override { reader.skipCurrentElement(); }
    void readSticker(const QXmlStreamAttributes&, CJNTrackSticker*) override {}

private:
    // Walks the engine's clips and cuts, not the wrapper lists, so the output shows the engine's
    // state even while the wrappers lag behind. The clips container comes first and the
    // transitions follow as its sibling, the two parts that readClips and readTransitions consume.
    void writeTrack(QXmlStreamWriter& writer, CJNTrack* track, const QString& element,
                    const QString& clipsElement)
    {
        // EngineOf hands back a borrowed pointer whose reference is already released; it stays
        // valid as long as the wrapper or another owner keeps the object.
        CNvProjTrack* engine = EngineOf<CNvProjTrack>(track);
        // Returning before the first start element keeps the XML balanced: a track without an
        // engine object leaves no trace in the output or in the list of written names.
        if (!engine)
            return;
        written.append(element);
        writer.writeStartElement(element);
        writer.writeStartElement(clipsElement);
        for (int32_t i = 0; i < engine->GetClipCount(); ++i)
            writeClip(writer, engine->GetClipByIndex(i), track,
                      track->getTrackKind() == 0 ? "video" : "audio");
        writer.writeEndElement();
        writer.writeStartElement(QStringLiteral("transitions"));
        // Cut i lies between clips i and i + 1, so three clips give cuts 0 and 1, and a track with
        // one clip or none gives no cuts.
        for (int32_t cut = 0; cut + 1 < engine->GetClipCount(); ++cut) {
            CNvProjTransition* transition = engine->GetTransitionBySourceClipIndex(cut);
            if (!transition)
                continue;
            bool packaged = false;
            QString name = transition->GetFxName();
            // Type 0 marks a video transition, which is what makes the cast valid; other
            // transitions keep their effect name and are written as "builtin".
            if (transition->GetTransitionType() == 0) {
                auto* video = static_cast<CNvProjVideoTransition*>(transition);
                packaged = video->GetEffectKind() == NV_TRANSITION_PACKAGED;
                // A packaged transition is identified by its package id, so the id takes the place
                // of the effect name in defName.
                if (packaged)
                    name = video->GetPackageId();
            }
            writer.writeStartElement(QStringLiteral("transition"));
            writer.writeAttribute(QStringLiteral("index"), QString::number(cut));
            writer.writeAttribute(QStringLiteral("type"), packaged ? "package" : "builtin");
            writer.writeAttribute(QStringLiteral("defName"), name);
            writer.writeEndElement();
        }
        writer.writeEndElement();
        writer.writeEndElement();
    }

    // Attributes have to follow the start element directly, so nothing may write text or child
    // elements before the last of them.
    void writeClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNTrack* track, const QString& element)
    {
        if (!clip)
            return;
        written.append(element);
        writer.writeStartElement(element);
        // The clip type is read from the wrapper, found by comparing engine pointers. Without a
        // matching video wrapper the attribute is left out, and the reader then keeps the new
        // wrapper's own type.
        if (track) {
            for (const QSharedPointer<CJNClip>& wrapper : track->clipList()) {
                if (EngineOf<CNvProjClip>(wrapper.data()) == clip && wrapper->getClipKind() == 0)
                    writer.writeAttribute(
                        QStringLiteral("clipType"),
                        QString::number(static_cast<CJNVideoClip*>(wrapper.data())->getClipType()));
            }
        }
        float left = 0;
        float right = 0;
        // Both channel gains are fetched but the left one alone is stored, because the reading
        // side restores a single value through setVolume.
        clip->GetVolumeGain(&left, &right);
        writer.writeAttribute(QStringLiteral("path"), clip->GetFilePath());
        writer.writeAttribute(QStringLiteral("inPoint"), QString::number(clip->GetInPoint()));
        writer.writeAttribute(QStringLiteral("volume"), QString::number(double(left)));
        // Seventeen significant digits let a double survive the trip through text unchanged, so a
        // speed such as 1.1 reads back as the very same value. The volume above uses the default
        // of six digits.
        writer.writeAttribute(QStringLiteral("speed"), QString::number(clip->GetSpeed(), 'g', 17));
        writer.writeEndElement();
    }

    // Expects the reader inside the clips container and returns on that container's end tag. A
    // null list turns the call into a plain walk that consumes the content and wraps nothing.
    void readClips(QXmlStreamReader& reader, CJNTrack* track, QList<QSharedPointer<CJNClip>>* clips,
                   const QString& endElement)
    {
        if (clips) {
            ++rebuildClipReads;
        }
        CNvProjTrack* engine = EngineOf<CNvProjTrack>(track);
        // The reader also reports its end after a parse error, so broken XML stops the loop
        // instead of spinning; clips read until then stay in the list.
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isEndElement() && reader.name() == endElement)
                return;
            if (!reader.isStartElement())
                continue;
            // Copied out before the reader moves on, since the property readers need the
            // attributes while they consume the element.
            const QXmlStreamAttributes attributes = reader.attributes();
            // The in-point is the key that ties an XML entry to an engine clip: an entry with
            // inPoint 1000000 gets whichever clip the engine reports at that position. A missing
            // or unreadable value converts to 0 and so asks for the clip at the start.
            CNvProjClip* clip = engine ? engine->GetClipByTimelinePosition(
                                             attributes.value(QStringLiteral("inPoint")).toLongLong())
                                       : nullptr;
            // Skipping the whole element keeps its children from being taken for further clips in
            // the next round.
            if (!clips || !clip) {
                reader.skipCurrentElement();
                continue;
            }
            const QString path = attributes.value(QStringLiteral("path")).toString();
            if (track->getTrackKind() == 0) {
                auto* video = new CJNVideoClip(path, track);
                // The list owns the wrapper from here on. Binding the engine clip comes before
                // reading the properties, so the volume and speed setters run on a bound wrapper.
                clips->append(QSharedPointer<CJNClip>(video));
                video->setEngineObject(clip);
                // Passing true for rebuild keeps this read out of propertyReads. The call also
                // consumes the clip element, which the loop relies on to find the next sibling.
                readVideoClipProperties(reader, attributes, video, true, false);
            } else {
                auto* audio = new CJNAudioClip(path, track);
                clips->append(QSharedPointer<CJNClip>(audio));
                audio->setEngineObject(clip);
                readAudioClipProperties(reader, attributes, audio, true);
            }
        }
    }

    // Shared end of the video and audio property readers. Attributes that are absent leave the
    // clip's value unchanged, and a null clip changes nothing but still counts and still moves the
    // reader.
    void applyClip(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes, CJNClip* clip,
                   bool rebuild, bool skipSpeed)
    {
        if (!rebuild)
            ++propertyReads;
        if (clip && attributes.hasAttribute(QStringLiteral("volume")))
            clip->setVolume(attributes.value(QStringLiteral("volume")).toFloat());
        // Hands the clip's current pitch setting back to changeSpeed, as the XML holds no value
        // for it.
        if (clip && !skipSpeed && attributes.hasAttribute(QStringLiteral("speed")))
            clip->changeSpeed(attributes.value(QStringLiteral("speed")).toDouble(), clip->isKeepAudioPitch());
        // Runs on every path, even with a null clip, because readClips expects the reader on the
        // clip's end tag afterwards.
        reader.skipCurrentElement();
    }

    // Like readClips, walks to the container's end tag and wraps what the engine already has, here
    // keyed by the cut index. A null map means the elements are consumed without making wrappers.
    void readTransitions(QXmlStreamReader& reader, CJNTrack* track,
                         QMap<int, QSharedPointer<CJNTransition>>* map, bool video)
    {
        if (map)
            ++rebuildTransitionReads;
        CNvProjTrack* engine = EngineOf<CNvProjTrack>(track);
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isEndElement() && reader.name() == QLatin1String("transitions"))
                return;
            if (!reader.isStartElement())
                continue;
            const QXmlStreamAttributes attributes = reader.attributes();
            // Safe to skip before the attributes are used, as they were copied above; doing it
            // here means the early continue below needs no skip of its own.
            reader.skipCurrentElement();
            const int index = attributes.value(QStringLiteral("index")).toInt();
            CNvProjTransition* transition = engine ? engine->GetTransitionBySourceClipIndex(index) : nullptr;
            // Entries for cuts where the engine has no transition are dropped, and of two entries
            // with the same index the first one wins.
            if (!map || !transition || map->contains(index))
                continue;
            const QString name = attributes.value(QStringLiteral("defName")).toString();
            QSharedPointer<CJNTransition> wrapper;
            // The last argument is 0 for a "builtin" entry and 1 for any other type, so a written
            // "package" gives 1 and its defName is the package id.
            if (video)
                wrapper.reset(new CJNVideoTransition(
                    index, name, 0,
                    attributes.value(QStringLiteral("type")) == QLatin1String("builtin") ? 0 : 1));
            else
                wrapper.reset(new CJNAudioTransition(index, name));
            wrapper->setEngineObject(transition);
            map->insert(index, wrapper);
        }
    }
};

// A real streaming context with one main timeline (background track 0 holding an endless image,
// empty main track 1) and the fake project XML service registered.
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        videoPath = RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi",
                                          "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v",
                                          "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                                         QStringLiteral("m_core_av_4s.mp4"));
        audioPath =
            ExpressionWavFixture(QStringLiteral("m_core_tone_4s.wav"), QStringLiteral("0.25|0.25"), 48000, 4);
        imagePath = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1"},
                                         QStringLiteral("m_core_red.png"));
        ASSERT_FALSE(videoPath.isEmpty() || audioPath.isEmpty() || imagePath.isEmpty());

        // The getter is asked twice, before and after clearing the registration. The second answer
        // is what it gives with nothing registered, so TearDown can tell a service someone had set
        // from that fallback.
        m_savedService = JNProjectXmlService();
        JNSetProjectXmlService(nullptr);
        m_fallbackService = JNProjectXmlService();
        JNSetProjectXmlService(&xml);

        // This has to come before Init: the first streaming context registers the caption layer
        // unless a factory is already present. A factory found here is left in place, and the
        // keeping part fills in only when there is none.
        m_savedCaptionFactory = NvGetProjCaptionFactory();
        if (!m_savedCaptionFactory)
            NvSetProjCaptionFactory(&CKeepingCaptionPart::Make);
        // A context the engine manager already runs for the whole program stays open after the test.
        m_ownsContext = CNvStreamingContext::GetInstance() == nullptr;
        context = CNvStreamingContext::Init(nullptr, 0x20004);
        // NewTimeline dereferences the context without a check, so the test has to stop here if
        // the context is null.
        ASSERT_NE(context, nullptr);
        timeline = NewTimeline();
        ASSERT_TRUE(timeline);
    }

    void TearDown() override
    {
        // The wrappers go first, while the engine timeline they refer to and the context are still
        // alive.
        timeline.reset();
        // Covers every timeline NewTimeline created, not just the current one: each is taken out
        // of the context and then loses the reference that creation handed over. The context can
        // be null if SetUp stopped early.
        for (CNvProjTimeline* t : m_engineTimelines) {
            if (context)
                context->RemoveTimeline(t);
            t->Release();
        }
        m_engineTimelines.clear();
        // Closed after the timelines have been removed, and just when this test started it.
        if (context && m_ownsContext)
            CNvStreamingContext::Close();
        context = nullptr;
        // If the saved service was merely the fallback, null is registered, which brings back the
        // unregistered state instead of pinning the fallback as an explicit choice. It also ends
        // the use of xml before the fixture is destroyed.
        JNSetProjectXmlService(m_savedService != m_fallbackService ? m_savedService : nullptr);
        NvSetProjCaptionFactory(m_savedCaptionFactory);
    }

    // A 1280×720 timeline laid out as the editor's main timeline; null on failure.
    QSharedPointer<CJNTimeline> NewTimeline(bool mainLayout = true)
    {
        const SNvVideoResolution video{1280, 720, 1, 1, 1, 1, 0};
        const SNvRational fps{25, 1};
        const SNvAudioResolution audio{48000, 1, 2};
        CNvProjTimeline* engine = nullptr;
        if (!context->CreateTimeline(video, fps, audio, &engine, 0) || !engine)
            return {};
        // Recorded before anything else can fail, so the engine timeline is still released when
        // the layout below returns null.
        m_engineTimelines.push_back(engine);
        QSharedPointer<CJNTimeline> made(new CJNTimeline(video, fps, audio, 0));
        made->setEngineObject(engine);
        // Without the main layout the timeline has no tracks, so Main() can't be used on it. With
        // it, the conditions run in order: the image clip is placed on track 0 before the second
        // track is added, which therefore gets index 1.
        if (mainLayout) {
            CJNVideoTrack* background = made->appendVideoTrack();
            if (!background ||
                !background->appendClipWithTrim(imagePath, 0, std::numeric_limits<int64_t>::max()) ||
                !made->appendVideoTrack())
                return {};
        }
        return made;
    }

    // Looks the track up on each call, so after a test assigns a new timeline it gives that
    // timeline's main track; a pointer kept from before belongs to the old one.
    CJNVideoTrack* Main() const { return timeline->getVideoTrackByIndex(1); }

    // Appends the video fixture `count` times to the track, each trimmed to [trimIn, trimOut).
    void AppendVideoClips(CJNTrack* track, int count, int64_t trimIn = 0, int64_t trimOut = 1000000)
    {
        // A failed assertion leaves this helper but not the calling test, which goes on with fewer
        // clips than it asked for.
        for (int i = 0; i < count; ++i)
            ASSERT_NE(track->appendClipWithTrim(videoPath, trimIn, trimOut), nullptr);
    }

    QString videoPath;
    QString audioPath;
    QString imagePath;
    // Registered by address, so it must outlive the registration. The test framework builds a new
    // fixture for each test, so the counters and the name list start out empty.
    FakeProjectXmlService xml;
    CNvStreamingContext* context = nullptr;
    QSharedPointer<CJNTimeline> timeline;

private:
    IJNProjectXmlService* m_savedService = nullptr;
    IJNProjectXmlService* m_fallbackService = nullptr;
    NvProjCaptionFactory m_savedCaptionFactory = nullptr;
    // True when no context existed before SetUp; otherwise closing it here would take it from the
    // engine manager that runs it.
    bool m_ownsContext = false;
    // Holds one reference for each engine timeline, which TearDown releases; the wrappers are
    // dropped before that.
    std::vector<CNvProjTimeline*> m_engineTimelines;
};

} // namespace vantrel::test
