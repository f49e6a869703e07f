#pragma once
// Shared pieces of the project writer's tests: the engine manager that lives for the whole program,
// timelines made through it, small media files (one with a quarter-turn rotation), a writer with a
// fixed view state, and a flat view of a written document (elements in document order with their
// attributes in written order) to check what was written and in which order.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_project_xml.h"
#include "app/persistence/jn_project_xml_writer.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace pwritetest {

using vantrel::test::RequiredMediaFixture;

// The manager lives for the whole program, as in the editor; it is closed once after every test,
// unless another environment of this program closed it first.
class ManagerEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (CNvStreamingContext::GetInstance())
            delete CJNEngineManager::getInstance();
    }
};

inline void RegisterManagerEnvironment()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        ::testing::AddGlobalTestEnvironment(new ManagerEnvironment);
    }
}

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
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    write(writer);
    writer.writeEndDocument();
    return bytes;
}

// The engine object a wrapper holds, without keeping a reference (its owner holds one).
template <typename Engine, typename Wrapper> Engine* EngineOf(const Wrapper* wrapper)
{
    Engine* engine = nullptr;
    if (wrapper)
        wrapper->getEngineObject(&engine);
    if (engine)
        engine->Release();
    return engine;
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

constexpr int64_t kSecond = 1000000;

} // namespace pwritetest
