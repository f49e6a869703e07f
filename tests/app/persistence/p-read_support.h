/*
 * Builds what a project-reading test needs and turns the result into comparable text. A test
 * registers the manager's teardown, makes a timeline through the manager, assembles a project
 * document from XML fragments and generated media paths, and compares dumps of the engine model
 * taken before and after a load. Timelines and the teardown both go through the single manager
 * instance, and both check that the streaming context still exists before they ask for it. The
 * caption part fills the engine's caption factory slot, so text captions can be created without
 * any drawing code.
 */
#pragma once
// Shared pieces of the project reader's tests: the engine manager that lives for the whole program,
// timelines made and removed through it, small media files, documents built from pieces, and a
// dump of a timeline's engine model that tells whether a load changed anything.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_transition.h"
#include "app/persistence/jn_project_xml_reader.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_mask_generator_region_info.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <algorithm>

namespace preadtest {

using vantrel::test::RequiredMediaFixture;

// The manager lives for the whole program, as in the editor; it is closed once every test ran so
// the engine's threads stop before the process does.
class ManagerEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        // The streaming context is tested first so that the manager is asked for only while the
        // engine is up; with the context gone there is nothing left here to close.
        if (CNvStreamingContext::GetInstance())
            delete CJNEngineManager::getInstance();
    }
};

inline void RegisterManagerEnvironment()
{
    // A static inside an inline function is one object for the whole program, so several suites
    // and source files can call this and still add one environment. A second environment would run
    // the teardown, and its delete of the manager, a second time. GoogleTest owns the environment
    // once it is added.
    static bool registered = false;
    if (!registered) {
        registered = true;
        ::testing::AddGlobalTestEnvironment(new ManagerEnvironment);
    }
}

// The caption part the caption subsystem will draw, standing in until it exists: it keeps what it
// is given, so captions can be made, written and read.
class KeepingCaptionPart : public CNvProjCaption
{
public:
    // The text and the modular flag are fixed by the factory call; the remaining values start from
    // the member defaults until a setter changes them.
    KeepingCaptionPart(const CNvString& text, bool modular) : m_text(text), m_modular(modular) {}

    // Has the signature the caption factory slot expects. Only the text and the first flag are
    // kept; the effect instance, the other flag, the number and the host are ignored. The caller
    // receives a newly allocated object.
    static CNvProjCaption* Make(CNvAppFxInstance*, const CNvString& text, bool modular, bool, int32_t,
                                INvProjCaptionHost*)
    {
        return new KeepingCaptionPart(text, modular);
    }
    // Installed once for the program when no caption factory is there.
    static void Install()
    {
        // A factory that is already set stays in place, so calling this repeatedly is harmless and
        // a different caption part is not displaced.
        if (!NvGetProjCaptionFactory())
            NvSetProjCaptionFactory(&KeepingCaptionPart::Make);
    }

    // Resolution, refresh and time range matter only to a part that draws, so these three calls
    // leave the stored values untouched.
    void SetVideoResolution(const SNvVideoResolution&) override {}
    void RefreshDescription() override {}
    void OnTimeRangeChanged(int64_t) override {}
    bool IsModular() const override { return m_modular; }
    int32_t GetThemeRole() const override { return m_role; }
    void SetThemeRole(int32_t role) override { m_role = role; }
    int32_t GetStyleSource() const override { return NV_CAPTION_STYLE_DEFAULT; }
    CNvString GetFontFamily() const override { return m_family; }
    void SetFontFamily(const CNvString& family) override { m_family = family; }
    CNvString GetText() const override { return m_text; }
    void SetText(const CNvString& text) override { m_text = text; }
    // An array parameter is really a pointer, so the caller must supply room for four floats; the
    // same holds for the setter, which reads four.
    void GetTextColor(float color[4]) const override { std::copy(m_color, m_color + 4, color); }
    void SetTextColor(const float color[4]) override { std::copy(color, color + 4, m_color); }
    float GetFontSize() const override { return m_size; }
    void SetFontSize(float size) override { m_size = size; }

private:
    CNvString m_text;
    bool m_modular;
    int32_t m_role = 0;
    CNvString m_family;
    float m_color[4] = {1, 1, 1, 1};
    float m_size = 0;
};

// A timeline of the manager's default format, removed from the engine when the last owner lets go.
inline QSharedPointer<CJNTimeline> MakeTimeline()
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* made = manager->createTimeline(JNDefaultVideoResolution(), JNDefaultFrameRate(),
                                                JNDefaultAudioResolution(), 0);
    // An empty pointer tells the caller that the engine made no timeline, so tests should check
    // the result before using it.
    if (!made)
        return {};
    // The deleter detaches the timeline from the engine first, because that call still needs the
    // live wrapper, and then deletes the wrapper. If the last owner lets go after the streaming
    // context is gone, the engine step is skipped and only the wrapper is freed.
    return QSharedPointer<CJNTimeline>(made, [](CJNTimeline* timeline) {
        if (CNvStreamingContext::GetInstance())
            CJNEngineManager::getInstance()->removeTimeline(timeline);
        delete timeline;
    });
}

inline QString VideoFile()
{
    // Four seconds at 25 frames per second gives 100 frames, and the test pattern brings no audio
    // stream. Trims used by tests have to stay within those four seconds.
    return RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                QStringLiteral("pread_320x240_4s.mp4"));
}

inline QString ImageFile()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1"},
                                QStringLiteral("pread_image.png"));
}

inline QString AudioFile()
{
    // The sine source is mono, so "-ac 2" makes the file stereo; its 48000 Hz rate equals the
    // sampleRate that Project() writes.
    return RequiredMediaFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4",
                                 "-ac", "2", "-c:a", "pcm_s16le"},
                                QStringLiteral("pread_tone.wav"));
}

inline QByteArray Xml(const QString& text)
{
    return text.toUtf8();
}

// Escapes text for use inside a double-quoted XML attribute, where ">" and the apostrophe may
// stand as they are.
inline QString Quoted(const QString& text)
{
    QString out = text;
    // The ampersand has to go first. The text a"b becomes a&quot;b; with the quote replaced first,
    // the later ampersand step would turn that into a&amp;quot;b.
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
    // The size text is inserted as raw attributes, so a test can pass other attributes or none.
    // Track and effect fragments are appended after arg() has run, so a "%1" inside them survives;
    // they are not escaped here, which leaves that to the caller.
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<JNProject version=\"1.0.0\" rulerDuration=\"0\" rulerSliderValue=\"3\" "
                                 "lastSeekPos=\"0\" lastScrollBarValue=\"0\">\n"
                                 "<timeline %1 fps=\"25/1\" sampleRate=\"48000\">\n")
                      .arg(size);
    // An empty fragment leaves out its enclosing element altogether instead of writing an empty
    // list.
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
    // getEngineObject() hands over a reference, and Adopt() takes it without adding another, so it
    // is released on every return below.
    CNvComPtr<CNvProjTimeline> held = CNvComPtr<CNvProjTimeline>::Adopt(engine);
    if (!engine)
        return QStringLiteral("<detached>");
    const auto attributes = [&](CNvProjObject* object) {
        for (auto it = object->Attributes().cbegin(); it != object->Attributes().cend(); ++it)
            s << " [" << it.key() << "=" << it.value() << "]";
    };
    // Writes one effect and ends the line. An effect without an instance shows just its name and
    // attributes, so gaining or losing the instance also changes the dump.
    const auto effect = [&](const char* kind, CNvProjAppFx* fx) {
        s << "    " << kind << " " << fx->GetFxName();
        if (CNvAppFxInstance* instance = fx->GetInstance())
            s << " intensity=" << instance->GetFilterIntensity() << " region=" << instance->GetEnableRegion();
        attributes(fx);
        s << "\n";
    };
    s << "size " << engine->GetVideoResolution().width << "x" << engine->GetVideoResolution().height << "\n";
    // One loop covers both kinds of track, video first. With two video tracks and one audio track,
    // t = 0 and 1 are video, and t = 2 becomes audio index 2 - 2 = 0.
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
                // The cast relies on the clip coming from a video track, which the flag above
                // guarantees.
                auto* v = static_cast<CNvProjVideoClip*>(clip);
                s << "    rotation=" << v->GetExtraVideoRotation() << " blend=" << v->GetBlendingMode()
                  << " freeze=" << v->IsClipFreezeFrameEnabled() << "@" << v->GetClipFreezeFrameTrimPos()
                  << " positioner=" << v->IsPositionerEnabled() << "\n";
                for (int i = 0; i < v->GetFxCount(); ++i)
                    effect("fx", v->GetFxByIndex(i));
                // Raw effects live in a list of their own and get their own label, so an effect
                // that moves between the two lists shows up as a difference.
                for (int i = 0; i < v->GetRawFxCount(); ++i)
                    effect("rawFx", v->GetRawFxByIndex(i));
            }
            // A transition is looked up by the index of the clip it starts from and printed below
            // that clip; a clip without one adds no line.
            if (CNvProjTransition* transition = track->GetTransitionBySourceClipIndex(c))
                s << "  transition " << c << " " << transition->GetFxName() << " "
                  << transition->GetDuration() << "\n";
        }
    }
    for (CNvProjTimelineVideoFx* fx = engine->GetFirstTimelineVideoFx(); fx;
         fx = engine->GetNextTimelineVideoFx(fx)) {
        // No line break here: effect() continues this line with the name and settings and then
        // ends it.
        s << "timelineFx " << fx->GetInPoint() << "-" << fx->GetOutPoint() << " z=" << fx->GetZValue();
        effect("", fx);
    }
    return out;
}

// The engine clip of a wrapper (no reference kept: the track holds it).
inline CNvProjVideoClip* EngineVideoClip(CJNClip* clip)
{
    CNvProjVideoClip* engine = nullptr;
    // The cast yields null for a null clip and for one that is not a video clip, so both cases
    // return null.
    if (auto* video = qobject_cast<CJNVideoClip*>(clip))
        video->getEngineObject(&engine);
    // The reference from getEngineObject() is given back at once. The returned pointer is
    // therefore borrowed: it must not be released by the caller, nor used after the clip has left
    // its track.
    if (engine)
        engine->Release();
    return engine;
}

// Works like EngineVideoClip() but for any kind of clip. There is no cast to absorb a null
// wrapper, hence the explicit check, and the result is borrowed in the same way.
inline CNvProjClip* EngineClip(CJNClip* clip)
{
    CNvProjClip* engine = nullptr;
    if (clip)
        clip->getEngineObject(&engine);
    if (engine)
        engine->Release();
    return engine;
}

} // namespace preadtest
