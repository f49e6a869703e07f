#pragma once
// Shared pieces of the undo, clipboard, split and freeze-frame tests: the manager's main timeline
// emptied down to its background track before each test, an empty undo history, the real project
// XML service, media files, and a clip dump that leaves out where the clip stands.

#include "tests/app/model/model_invariants.h"
#include "tests/app/persistence/project_xml_test_support.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "engine/project/nv_proj_clip.h"

#include <QString>
#include <QStringList>

// The manager's stored snapshots, for tests that need a snapshot the writer would never make.
struct SJNUndoHistoryAccess
{
    static void clear(CJNEngineManager& manager)
    {
        manager.m_history.clear();
        manager.m_undoIndex = -1;
    }
    static void append(CJNEngineManager& manager, const QString& description, const QByteArray& project)
    {
        manager.appendSnapshot(description, project);
    }
    static void setIndex(CJNEngineManager& manager, int32_t index) { manager.m_undoIndex = index; }
};

namespace undotest {

using vantrel::test::DumpModel;
using vantrel::test::EngineOf;
using vantrel::test::ExpectWrappersMatchEngine;

using vantrel::test::kSecond;

inline CJNEngineManager& Manager()
{
    return *CJNEngineManager::getInstance();
}

// The clip as the model dump shows it, without its first line (index, place, trims), so that clips
// standing in different places can be compared.
inline QString DumpClipSettings(CJNClip* clip)
{
    CNvProjClip* engine = EngineOf<CNvProjClip>(clip);
    if (!engine)
        return QStringLiteral("detached");
    QString text;
    QTextStream out(&text);
    vantrel::test::invariants_detail::DumpClip(out, clip, engine);
    out.flush();
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeFirst();
    return lines.join(QLatin1Char('\n'));
}

// The main timeline of the manager, emptied to its background track, with an empty history and the
// real project XML service.
class MainTimelineTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        vantrel::test::projectxml::RegisterManagerEnvironment();
        JNSetProjectXmlService(JNRegisterProjectXml());
    }
    void SetUp() override
    {
        video = vantrel::test::projectxml::VideoFile();
        audio = vantrel::test::projectxml::AudioFile();
        image = vantrel::test::projectxml::ImageFile();
        ASSERT_FALSE(video.isEmpty() || audio.isEmpty() || image.isEmpty());
        timeline = Manager().getMainTimeline(true);
        ASSERT_NE(timeline, nullptr);
        Empty();
        main = timeline->appendVideoTrack();
        ASSERT_NE(main, nullptr);
        main->uiIndex = 0;
    }
    void TearDown() override
    {
        JNSetProjectXmlService(JNRegisterProjectXml());
        Empty();
    }

    void Empty()
    {
        SJNUndoHistoryAccess::clear(Manager());
        for (int64_t i = timeline->videoTrackCount() - 1; i >= 1; --i)
            timeline->removeVideoTrack(uint32_t(i));
        for (int64_t i = timeline->audioTrackCount() - 1; i >= 0; --i)
            timeline->removeAudioTrack(uint32_t(i));
        QVector<CJNTimelineFilter*> filters;
        timeline->getTimelineFilters(filters);
        for (CJNTimelineFilter* filter : filters)
            timeline->removeTimelineFilter(filter);
        const SNvVideoResolution defaults = JNDefaultVideoResolution();
        if (timeline->getVideoResolution().width != defaults.width ||
            timeline->getVideoResolution().height != defaults.height)
            timeline->changeVideoSize(defaults.width, defaults.height, 0);
        // A test may have given the timeline another frame rate; the next starts from the default.
        const SNvRational rate = JNDefaultFrameRate();
        const SNvRational& own = timeline->getFps();
        if (int64_t(own.num) * rate.den != int64_t(rate.num) * own.den)
            timeline->changeFrameRate(rate);
    }

    CJNVideoClip* AddVideo(CJNVideoTrack* track, int64_t trimIn, int64_t trimOut)
    {
        return qobject_cast<CJNVideoClip*>(track->appendClipWithTrim(video, trimIn, trimOut));
    }

    QString video;
    QString audio;
    QString image;
    CJNTimeline* timeline = nullptr;
    CJNVideoTrack* main = nullptr;
};

} // namespace undotest
