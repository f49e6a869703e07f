#pragma once
// Shared pieces of the project XML tests: timelines made through the engine manager, small media
// files (one with a quarter-turn rotation), documents built from pieces and a dump of a timeline's
// engine model for the reader, and for the writer a fixture with a fixed view state and a flat view
// of a written document (elements in document order with their attributes in written order).

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_transition.h"
#include "app/model/jn_xml_fragment.h"
#include "app/persistence/jn_project_xml.h"
#include "app/persistence/jn_project_xml_reader.h"
#include "app/persistence/jn_project_xml_writer.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace vantrel::test::projectxml {

using vantrel::test::CKeepingCaptionPart;
using vantrel::test::EngineOf;
using vantrel::test::kSecond;
using vantrel::test::RegisterManagerEnvironment;
using vantrel::test::RequiredMediaFixture;

// A timeline of the manager's default format (1280×720, 25/1, 48 kHz), removed from the engine when
// the last owner lets go.
inline QSharedPointer<CJNTimeline> MakeTimeline()
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* made = manager->createTimeline(JNDefaultVideoResolution(), JNDefaultFrameRate(),
                                                JNDefaultAudioResolution(), 0);
    if (!made)
        return {};
    return QSharedPointer<CJNTimeline>(made, [](CJNTimeline* timeline) {
        if (CNvStreamingContext::GetInstance())
            CJNEngineManager::getInstance()->removeTimeline(timeline);
        delete timeline;
    });
}

// The file names are written into the checked-in golden project, so they stay as first chosen.
inline QString VideoFile()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                QStringLiteral("pwrite_320x240_4s.mp4"));
}

// The same picture stored with a quarter-turn display rotation: players show it 240×320.
inline QString RotatedVideoFile()
{
    const QString source = VideoFile();
    if (source.isEmpty())
        return {};
    return RequiredMediaFixture({"-i", source, "-c", "copy", "-metadata:s:v", "rotate=90"},
                                QStringLiteral("pwrite_320x240_rot90.mp4"));
}

inline QString ImageFile()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1"},
                                QStringLiteral("pwrite_image.png"));
}

inline QString AudioFile()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4",
                                 "-ac", "2", "-c:a", "pcm_s16le"},
                                QStringLiteral("pwrite_tone.wav"));
}

// --- Reading ---------------------------------------------------------------------------------

inline QByteArray Xml(const QString& text)
{
    return text.toUtf8();
}

inline QString Quoted(const QString& text)
{
    QString out = text;
    out.replace('&', QLatin1String("&amp;"))
        .replace('"', QLatin1String("&quot;"))
        .replace('<', QLatin1String("&lt;"));
    return out;
}

// A whole project document around the given track lists (and timeline effects).
inline QByteArray Project(const QString& videoTracks, const QString& audioTracks = QString(),
                          const QString& timelineFxs = QString(),
                          const QString& size = "resWidth=\"1280\" resHeight=\"720\"")
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<JNProject version=\"1.0.0\" rulerDuration=\"0\" rulerSliderValue=\"3\" "
                                 "lastSeekPos=\"0\" lastScrollBarValue=\"0\">\n"
                                 "<timeline %1 fps=\"25/1\" sampleRate=\"48000\">\n")
                      .arg(size);
    if (!videoTracks.isEmpty())
        xml += "<videoTracks>\n" + videoTracks + "</videoTracks>\n";
    if (!audioTracks.isEmpty())
        xml += "<audioTracks>\n" + audioTracks + "</audioTracks>\n";
    if (!timelineFxs.isEmpty())
        xml += "<timelineVideoFxs>\n" + timelineFxs + "</timelineVideoFxs>\n";
    xml += "</timeline>\n</JNProject>\n";
    return xml.toUtf8();
}

// A text dump of what the engine model holds for the timeline: every track, clip, effect (with its
// shared settings), transition and timeline effect, with attachments. Two equal dumps mean the
// load changed nothing the user could see.
inline QString Dump(CJNTimeline* timeline)
{
    QString out;
    QTextStream s(&out);
    if (!timeline)
        return QStringLiteral("<null>");
    CNvProjTimeline* engine = nullptr;
    timeline->getEngineObject(&engine);
    CNvComPtr<CNvProjTimeline> held = CNvComPtr<CNvProjTimeline>::Adopt(engine);
    if (!engine)
        return QStringLiteral("<detached>");
    const auto attributes = [&](CNvProjObject* object) {
        for (auto it = object->Attributes().cbegin(); it != object->Attributes().cend(); ++it)
            s << " [" << it.key() << "=" << it.value() << "]";
    };
    const auto effect = [&](const char* kind, CNvProjAppFx* fx) {
        s << "    " << kind << " " << fx->GetFxName();
        if (CNvAppFxInstance* instance = fx->GetInstance())
            s << " intensity=" << instance->GetFilterIntensity() << " region=" << instance->GetEnableRegion();
        attributes(fx);
        s << "\n";
    };
    s << "size " << engine->GetVideoResolution().width << "x" << engine->GetVideoResolution().height << "\n";
    for (int t = 0; t < engine->GetVideoTrackCount() + engine->GetAudioTrackCount(); ++t) {
        const bool video = t < engine->GetVideoTrackCount();
        CNvProjTrack* track =
            video
                ? static_cast<CNvProjTrack*>(engine->GetVideoTrackByIndex(t))
                : static_cast<CNvProjTrack*>(engine->GetAudioTrackByIndex(t - engine->GetVideoTrackCount()));
        float left = 0, right = 0;
        track->GetVolumeGain(&left, &right);
        s << (video ? "video" : "audio") << " track volume=" << left;
        attributes(track);
        s << "\n";
        for (int c = 0; c < track->GetClipCount(); ++c) {
            CNvProjClip* clip = track->GetClipByIndex(c);
            clip->GetVolumeGain(&left, &right);
            s << "  clip " << clip->GetFilePath() << " in=" << clip->GetInPoint()
              << " out=" << clip->GetOutPoint() << " trim=" << clip->GetTrimIn() << "-" << clip->GetTrimOut()
              << " speed=" << clip->GetSpeed() << " curve=" << clip->GetCurvesVariableSpeedString()
              << " volume=" << left << " fades=" << clip->GetAudioFadeInDuration() << ","
              << clip->GetAudioFadeOutDuration();
            attributes(clip);
            s << "\n";
            for (int i = 0; i < clip->GetAudioFxCount(); ++i)
                effect("audioFx", clip->GetAudioFxByIndex(i));
            if (video) {
                auto* v = static_cast<CNvProjVideoClip*>(clip);
                s << "    rotation=" << v->GetExtraVideoRotation() << " blend=" << v->GetBlendingMode()
                  << " freeze=" << v->IsClipFreezeFrameEnabled() << "@" << v->GetClipFreezeFrameTrimPos()
                  << " positioner=" << v->IsPositionerEnabled() << "\n";
                for (int i = 0; i < v->GetFxCount(); ++i)
                    effect("fx", v->GetFxByIndex(i));
                for (int i = 0; i < v->GetRawFxCount(); ++i)
                    effect("rawFx", v->GetRawFxByIndex(i));
            }
            if (CNvProjTransition* transition = track->GetTransitionBySourceClipIndex(c))
                s << "  transition " << c << " " << transition->GetFxName() << " "
                  << transition->GetDuration() << "\n";
        }
    }
    for (CNvProjTimelineVideoFx* fx = engine->GetFirstTimelineVideoFx(); fx;
         fx = engine->GetNextTimelineVideoFx(fx)) {
        s << "timelineFx " << fx->GetInPoint() << "-" << fx->GetOutPoint() << " z=" << fx->GetZValue();
        effect("", fx);
    }
    return out;
}

// The engine clip of a wrapper (no reference kept: the track holds it); null for an audio clip.
inline CNvProjVideoClip* EngineVideoClip(CJNClip* clip)
{
    return EngineOf<CNvProjVideoClip>(qobject_cast<CJNVideoClip*>(clip));
}

inline CNvProjClip* EngineClip(CJNClip* clip)
{
    return EngineOf<CNvProjClip>(clip);
}

// --- Writing ---------------------------------------------------------------------------------

inline SJNProjectViewState FixedViewState()
{
    SJNProjectViewState state;
    state.version = QStringLiteral("1.2.3");
    state.rulerSliderValue = 7;
    state.lastSeekPos = 1500000;
    state.lastScrollBarValue = 42;
    return state;
}

// One element of a written document: its name, its nesting depth (the root is 0), its parent's name
// and its attributes in the order they were written.
struct SElement
{
    QString name;
    int depth = 0;
    QString parent;
    QVector<QPair<QString, QString>> attributes;

    QStringList attributeNames() const
    {
        QStringList names;
        for (const auto& a : attributes)
            names << a.first;
        return names;
    }
    bool has(const QString& key) const
    {
        for (const auto& a : attributes) {
            if (a.first == key)
                return true;
        }
        return false;
    }
    QString value(const QString& key) const
    {
        for (const auto& a : attributes) {
            if (a.first == key)
                return a.second;
        }
        return QString();
    }
};

// Every element of the document in document order; fails the test when it is not well formed
// (namespace processing on, as a reader would have it).
inline QVector<SElement> Elements(const QByteArray& xml)
{
    QVector<SElement> elements;
    QStringList stack;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            SElement e;
            e.name = reader.name().toString();
            e.depth = stack.size();
            e.parent = stack.isEmpty() ? QString() : stack.last();
            for (const QXmlStreamAttribute& a : reader.attributes())
                e.attributes.append(qMakePair(a.qualifiedName().toString(), a.value().toString()));
            elements.append(e);
            stack << e.name;
        } else if (reader.isEndElement()) {
            stack.removeLast();
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << " at line "
                                    << reader.lineNumber() << "\n"
                                    << xml.constData();
    return elements;
}

inline QVector<SElement> Named(const QVector<SElement>& elements, const QString& name)
{
    QVector<SElement> out;
    for (const SElement& e : elements) {
        if (e.name == name)
            out.append(e);
    }
    return out;
}

inline QStringList Names(const QVector<SElement>& elements)
{
    QStringList names;
    for (const SElement& e : elements)
        names << e.name;
    return names;
}

// A fragment document holding what `write` writes, with the document settings of the format.
inline QByteArray Fragment(const std::function<void(QXmlStreamWriter&)>& write)
{
    return JNWriteXmlFragment(write);
}

// The fixture: the service registered, a writer with a fixed view state, and a fresh timeline.
class WriterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        RegisterManagerEnvironment();
        JNRegisterProjectXml();
    }
    void SetUp() override
    {
        writer.setViewState(FixedViewState());
        timeline = MakeTimeline();
        ASSERT_TRUE(timeline);
    }
    void TearDown() override { timeline.reset(); }

    QByteArray Serialize(qint64 rulerDuration = 0, const QStringList& footages = {},
                         const QStringList& audioFootages = {})
    {
        return writer.serializeProject(timeline, rulerDuration, footages, audioFootages);
    }

    CJNVideoTrack* AddVideoTrack() { return timeline->appendVideoTrack(); }
    CJNAudioTrack* AddAudioTrack() { return timeline->appendAudioTrack(); }
    CJNVideoClip* AddVideoClip(CJNVideoTrack* track, const QString& path, int64_t inPoint, int64_t trimIn,
                               int64_t trimOut)
    {
        return qobject_cast<CJNVideoClip*>(track->addClip(path, inPoint, trimIn, trimOut));
    }

    CJNProjectXmlWriter writer;
    QSharedPointer<CJNTimeline> timeline;
};

} // namespace vantrel::test::projectxml
