// The project reader on a live timeline, fed any bytes as a whole project (undo, redo and draft
// open) or as a clip fragment (paste, property copy, split, freeze frame). The whole-document check
// (JNCheckXmlDocument) tells which inputs are broken; the reader makes its own checks during its
// one pass and undoes what it applied when the pass fails:
// - a whole project the check refuses must be refused by the reader too, leaving the timeline's
//   bytes (its project XML) exactly as they were;
// - an accepted whole project must be a fixed point: written, read back and written again, the
//   bytes do not change;
// - an accepted fragment applied to a clip, then that clip written and applied to itself, must
//   leave the clip's own element unchanged.
// The first input byte picks the entry; the rest is the document.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_project_xml.h"
#include "app/persistence/jn_project_xml_reader.h"
#include "app/persistence/jn_project_xml_writer.h"
#include "app/persistence/jn_xml_document_check.h"
#include "engine/project/nv_proj_clip.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The timeline every input lands on: a background track and one track of a clip, as the editor's.
const char kSeed[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<JNProject><timeline resWidth=\"1280\" resHeight=\"720\" fps=\"25/1\" sampleRate=\"48000\">"
    "<videoTracks><videoTrack uiIndex=\"-1\"><videos><video path=\"black\" avfileType=\"1\" "
    "trimIn=\"0\" trimOut=\"8000000\" inPoint=\"0\"/></videos></videoTrack>"
    "<videoTrack uiIndex=\"1\"><videos><video path=\"/missing/clip.mp4\" avfileType=\"1\" "
    "trimIn=\"0\" trimOut=\"4000000\" inPoint=\"0\"><videoFxs><videoFx defName=\"Sharpen\"/>"
    "</videoFxs></video></videos></videoTrack></videoTracks></timeline></JNProject>";

struct SHarness
{
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QApplication> app;
    CJNProjectXmlService* service = nullptr;
    QSharedPointer<CJNTimeline> timeline;
};

SHarness* g_harness = nullptr;

QByteArray Write()
{
    return g_harness->service->serializeProject(g_harness->timeline.toWeakRef(), 0, QStringList(),
                                                QStringList());
}

CJNVideoClip* FirstEditableClip()
{
    CJNVideoTrack* track =
        g_harness->timeline->videoTrackCount() > 1 ? g_harness->timeline->getVideoTrackByIndex(1) : nullptr;
    return track ? qobject_cast<CJNVideoClip*>(track->getClipByIndex(0)) : nullptr;
}

// Applies each top-level "video" element to the clip, as a paste does.
void ApplyFragment(const QByteArray& xml, CJNVideoClip* clip, bool skipSpeedAndFreeze)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("video"))
            g_harness->service->reader().readVideoClipProperties(reader, reader.attributes(), clip, false,
                                                                 skipSpeedAndFreeze);
        else
            reader.skipCurrentElement();
    }
}

QByteArray WriteClip(CJNVideoClip* clip)
{
    CNvProjClip* engine = nullptr;
    clip->getEngineObject(&engine);
    if (!engine)
        return QByteArray();
    CNvComPtr<CNvProjClip> held = CNvComPtr<CNvProjClip>::Adopt(engine);
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    g_harness->service->writer().writeVideoClip(writer, engine,
                                                qobject_cast<CJNVideoTrack*>(clip->getTrack()));
    writer.writeEndDocument();
    return bytes;
}

void Reset()
{
    if (!g_harness->service->reader().readProject(QByteArray(kSeed), g_harness->timeline, nullptr, nullptr))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    g_harness = new SHarness;
    g_harness->home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", g_harness->home->path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (g_harness->home->path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (g_harness->home->path() + "/config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (g_harness->home->path() + "/cache").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The reader reports every passed-over element; a fuzz run would drown in them.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    g_harness->app = std::make_unique<QApplication>(*argc, *argv);
    g_harness->service = JNRegisterProjectXml();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    if (!manager->streamingContext() || !manager->getMainTimeline(false))
        std::abort();
    g_harness->timeline = manager->mainTimelinePointer();
    Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int entry = data[0] % 3;
    const QByteArray xml(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const bool accepted = JNCheckXmlDocument(xml);

    if (entry == 0) {
        const QByteArray before = Write();
        const QSharedPointer<CJNTimeline> read =
            g_harness->service->readProject(xml, g_harness->timeline, nullptr, nullptr);
        if (!accepted) {
            if (read || Write() != before)
                std::abort(); // a refused document changed the timeline
            return 0;
        }
        if (read) {
            const QByteArray first = Write();
            if (!g_harness->service->readProject(first, g_harness->timeline, nullptr, nullptr))
                std::abort(); // the writer's own document was refused
            if (Write() != first)
                std::abort(); // write -> read -> write is no fixed point
        }
        Reset();
        return 0;
    }

    CJNVideoClip* clip = FirstEditableClip();
    if (!clip) {
        Reset();
        return 0;
    }
    if (!accepted) {
        // The editor checks a fragment before applying it; the readers themselves must still come
        // through broken input without harm when entered directly.
        ApplyFragment(xml, clip, entry == 2);
        Reset();
        return 0;
    }
    ApplyFragment(xml, clip, entry == 2);
    const QByteArray element = WriteClip(clip);
    ApplyFragment(element, clip, false);
    if (WriteClip(clip) != element)
        std::abort(); // a clip's own element applied to it changed it
    Reset();
    return 0;
}
