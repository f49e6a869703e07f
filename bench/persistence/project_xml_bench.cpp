// Project XML on a 2,000-clip project built through the edit model's wrappers (1,500 video clips
// with attachments, every fourth with an effect, a transition at every tenth cut, and 500 audio
// clips), measured against plain Qt underneath:
// - writing: `serializeProject` (walking wrappers and engine objects, formatting every value)
//   against a plain QXmlStreamWriter writing the same elements and attribute texts from a prepared
//   list, with the same document settings. Goal: plain time / our time >= 0.5.
// - reading: `readProject` (its scan included) loading the written project into a live timeline,
//   replacing what it held (written first, so that a document breaking off could be undone),
//   against a plain QXmlStreamReader pass over the same bytes that reads every token and
//   attribute. Goal: plain time / our time >= 0.3.
// - opening a draft: `openProject` on the 2,000-clip project.xml into an empty main timeline, as
//   the editor's open does (file read without following links, the linear scan for size, document
//   type, depth and attributes per element, then the reader's one stream pass that builds the
//   timeline and checks the rest as it reads). The count of stream passes over the document is
//   reported and must be 1. Building the engine's clips dominates this time, so it is compared
//   with the plain pass only for the record.
// - the document part of that open: the file read, the scan, and one stream pass reading every
//   token and attribute (the parsing the reader's pass does, without the engine work it drives),
//   against the same plain QXmlStreamReader pass. The document is parsed once, so the goal is
//   plain time / our time >= 0.8.
// - the whole-document check (scan and a stream pass of its own) that opening no longer makes
//   before its read, for comparison: an open that checked first paid this on top.
// Each benchmark checks that the work happened (the bytes written, the clips in them) and reports
// bytes and clips per iteration. The project fixture is shared, so reading benchmarks can use it.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_project_xml.h"
#include "app/persistence/jn_project_xml_reader.h"
#include "app/persistence/jn_project_xml_writer.h"
#include "app/persistence/jn_draft_files.h"
#include "app/persistence/jn_xml_document_check.h"
#include "bench/bench_media.h"
#include "bench/bench_support.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QSharedPointer>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kVideoClips = 1500;
constexpr int kAudioClips = 500;
constexpr int64_t kClipLength = 200000; // µs

// The project every benchmark of this program works on, made once.
struct SProjectFixture
{
    QSharedPointer<CJNTimeline> timeline;
    QByteArray document; // the project as written once, for comparisons and for readers
    QSharedPointer<CJNTimeline> readTarget; // the live timeline the reading benchmark loads into
    int clips = 0;
};

SProjectFixture* g_fixture = nullptr;

bool BuildProjectFixture()
{
    const QString video =
        BenchMediaFile("bench_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v",
                                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const QString audio =
        BenchMediaFile("bench_tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                          "4", "-ac", "2", "-c:a", "pcm_s16le"});
    if (video.isEmpty() || audio.isEmpty())
        return false;
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* made = manager->createTimeline(JNDefaultVideoResolution(), JNDefaultFrameRate(),
                                                JNDefaultAudioResolution(), 0);
    if (!made)
        return false;
    g_fixture = new SProjectFixture;
    g_fixture->timeline = QSharedPointer<CJNTimeline>(made);

    QuietStderr quiet;
    CJNVideoTrack* videoTrack = made->appendVideoTrack();
    CJNAudioTrack* audioTrack = made->appendAudioTrack();
    if (!videoTrack || !audioTrack)
        return false;
    // Clips are placed at their times (no insert, so no track rebuild per clip).
    for (int i = 0; i < kVideoClips; ++i) {
        auto* clip = qobject_cast<CJNVideoClip*>(
            videoTrack->addClip(video, i * kClipLength, (i % 10) * 100000, (i % 10) * 100000 + kClipLength));
        if (!clip)
            return false;
        clip->setAttachment(QStringLiteral("oriPath"), video);
        if (i % 4 == 0)
            clip->appendBuiltinFx(QStringLiteral("Sharpen"));
    }
    for (int cut = 0; cut < kVideoClips - 1; cut += 10)
        videoTrack->setBuiltinTransition(cut, QStringLiteral("Fade"));
    for (int i = 0; i < kAudioClips; ++i) {
        if (!audioTrack->addClip(audio, i * kClipLength, 0, kClipLength))
            return false;
    }
    g_fixture->clips = kVideoClips + kAudioClips;
    return true;
}

int CountClips(const QByteArray& xml)
{
    return int(xml.count("<video ") + xml.count("<audio "));
}

// ---- Writing ----

void BM_SerializeProject(benchmark::State& state)
{
    CJNProjectXmlWriter writer;
    qint64 bytes = 0;
    int clips = 0;
    for (auto _ : state) {
        const QByteArray xml = writer.serializeProject(g_fixture->timeline, 0, {}, {});
        bytes += xml.size();
        benchmark::DoNotOptimize(xml.constData());
        state.PauseTiming();
        clips = CountClips(xml);
        state.ResumeTiming();
    }
    if (clips != g_fixture->clips)
        state.SkipWithError("the document does not hold every clip");
    state.counters["bytes"] = double(bytes) / double(state.iterations());
    state.counters["clips"] = clips;
    state.SetBytesProcessed(bytes);
}

// One event of the prepared list: an element start with its attribute texts, or an element end.
struct SPlainEvent
{
    bool start = true;
    QString name;
    QVector<QPair<QString, QString>> attributes;
};

QVector<SPlainEvent> PrepareEvents(const QByteArray& xml)
{
    QVector<SPlainEvent> events;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            SPlainEvent e;
            e.name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                e.attributes.append(qMakePair(a.qualifiedName().toString(), a.value().toString()));
            events.append(e);
        } else if (reader.isEndElement()) {
            SPlainEvent e;
            e.start = false;
            events.append(e);
        }
    }
    return events;
}

void BM_PlainWriterSameElements(benchmark::State& state)
{
    const QVector<SPlainEvent> events = PrepareEvents(g_fixture->document);
    qint64 bytes = 0;
    int clips = 0;
    for (auto _ : state) {
        QByteArray xml;
        QXmlStreamWriter writer(&xml);
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        for (const SPlainEvent& e : events) {
            if (!e.start) {
                writer.writeEndElement();
                continue;
            }
            writer.writeStartElement(e.name);
            for (const auto& a : e.attributes)
                writer.writeAttribute(a.first, a.second);
        }
        writer.writeEndDocument();
        bytes += xml.size();
        benchmark::DoNotOptimize(xml.constData());
        state.PauseTiming();
        clips = CountClips(xml);
        state.ResumeTiming();
    }
    if (clips != g_fixture->clips)
        state.SkipWithError("the plain document does not hold every clip");
    state.counters["bytes"] = double(bytes) / double(state.iterations());
    state.counters["clips"] = clips;
    state.SetBytesProcessed(bytes);
}

// ---- Reading ----

int TimelineClips(CJNTimeline* timeline)
{
    int clips = 0;
    for (int64_t i = 0; i < timeline->videoTrackCount(); ++i)
        clips += timeline->getVideoTrackByIndex(uint32_t(i))->clipCount();
    for (int64_t i = 0; i < timeline->audioTrackCount(); ++i)
        clips += timeline->getAudioTrackByIndex(uint32_t(i))->clipCount();
    return clips;
}

void BM_ReadProject(benchmark::State& state)
{
    CJNProjectXmlReader reader;
    QuietStderr quiet;
    qint64 bytes = 0;
    int clips = 0;
    for (auto _ : state) {
        const QSharedPointer<CJNTimeline> read =
            reader.readProject(g_fixture->document, g_fixture->readTarget, nullptr, nullptr);
        bytes += g_fixture->document.size();
        benchmark::DoNotOptimize(read.data());
        state.PauseTiming();
        clips = read ? TimelineClips(read.data()) : 0;
        state.ResumeTiming();
    }
    if (clips != g_fixture->clips)
        state.SkipWithError("the read timeline does not hold every clip");
    state.counters["bytes"] = double(bytes) / double(state.iterations());
    state.counters["clips"] = clips;
    state.SetBytesProcessed(bytes);
}

// Every token and attribute of the document, as the plain pass reads them; the clips seen.
int PassOverEveryToken(const QByteArray& document, qint64* touched)
{
    QXmlStreamReader reader(document);
    int found = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("video") || reader.name() == QLatin1String("audio"))
            ++found;
        for (const QXmlStreamAttribute& a : reader.attributes())
            *touched += a.value().size();
    }
    return reader.hasError() ? 0 : found;
}

void BM_PlainReaderSameBytes(benchmark::State& state)
{
    qint64 bytes = 0;
    int clips = 0;
    for (auto _ : state) {
        qint64 touched = 0;
        clips = PassOverEveryToken(g_fixture->document, &touched);
        bytes += g_fixture->document.size();
        benchmark::DoNotOptimize(touched);
    }
    if (clips != g_fixture->clips)
        state.SkipWithError("the plain pass did not see every clip");
    state.counters["bytes"] = double(bytes) / double(state.iterations());
    state.counters["clips"] = clips;
    state.SetBytesProcessed(bytes);
}

// The draft's project.xml, written once into a temporary draft folder.
QString DraftFile()
{
    static QTemporaryDir folder;
    static const QString path = folder.path() + QStringLiteral("/project.xml");
    static const bool written = JNReplaceDraftFile(path, g_fixture->document);
    return written ? path : QString();
}

void EmptyMainTimeline()
{
    CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(false);
    for (int64_t i = timeline->videoTrackCount() - 1; i >= 0; --i)
        timeline->removeVideoTrack(uint32_t(i));
    for (int64_t i = timeline->audioTrackCount() - 1; i >= 0; --i)
        timeline->removeAudioTrack(uint32_t(i));
}

void BM_OpenDraft(benchmark::State& state)
{
    const QString path = DraftFile();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    if (path.isEmpty() || !manager->getMainTimeline(false)) {
        state.SkipWithError("no draft file or no main timeline");
        return;
    }
    CJNProjectXmlReader reader;
    QuietStderr quiet;
    int clips = 0;
    int passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EmptyMainTimeline();
        const int before = JNXmlDocumentPassesMade();
        state.ResumeTiming();
        const QSharedPointer<CJNTimeline> read = reader.openProject(path, nullptr, nullptr);
        benchmark::DoNotOptimize(read.data());
        state.PauseTiming();
        passes = JNXmlDocumentPassesMade() - before;
        clips = read ? TimelineClips(read.data()) : 0;
        state.ResumeTiming();
    }
    EmptyMainTimeline();
    if (clips != g_fixture->clips || passes != 1)
        state.SkipWithError("the draft was not opened whole with one pass over its document");
    state.counters["bytes"] = double(g_fixture->document.size());
    state.counters["clips"] = clips;
    state.counters["passes"] = passes;
}

void BM_OpenDraftDocumentPart(benchmark::State& state)
{
    const QString path = DraftFile();
    if (path.isEmpty()) {
        state.SkipWithError("the draft file could not be written");
        return;
    }
    qint64 bytes = 0;
    int clips = 0;
    bool scanned = false;
    for (auto _ : state) {
        QByteArray content;
        scanned = JNReadDraftFile(path, SJNXmlDocumentLimits().maxBytes, &content) == EJNFileRead::Read &&
                  JNScanXmlDocument(content);
        qint64 touched = 0;
        clips = PassOverEveryToken(content, &touched);
        bytes += content.size();
        benchmark::DoNotOptimize(touched);
    }
    if (!scanned || clips != g_fixture->clips)
        state.SkipWithError("the document was not read, scanned and passed over whole");
    state.counters["bytes"] = double(bytes) / double(state.iterations());
    state.counters["clips"] = clips;
    state.SetBytesProcessed(bytes);
}

void BM_CheckXmlDocument(benchmark::State& state)
{
    qint64 bytes = 0;
    bool accepted = false;
    for (auto _ : state) {
        accepted = JNCheckXmlDocument(g_fixture->document);
        bytes += g_fixture->document.size();
    }
    if (!accepted)
        state.SkipWithError("the document was refused");
    state.counters["bytes"] = double(bytes) / double(state.iterations());
    state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(BM_OpenDraft)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenDraftDocumentPart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckXmlDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadProject)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReaderSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerializeProject)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriterSameElements)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    JNRegisterProjectXml();
    if (!BuildProjectFixture()) {
        std::fprintf(stderr, "project_xml_bench: the 2,000-clip project could not be built\n");
        return 1;
    }
    g_fixture->document = CJNProjectXmlWriter().serializeProject(g_fixture->timeline, 0, {}, {});
    if (CountClips(g_fixture->document) != g_fixture->clips) {
        std::fprintf(stderr, "project_xml_bench: the written project lacks clips\n");
        return 1;
    }
    g_fixture->readTarget = QSharedPointer<CJNTimeline>(CJNEngineManager::getInstance()->createTimeline(
        JNDefaultVideoResolution(), JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    if (!g_fixture->readTarget) {
        std::fprintf(stderr, "project_xml_bench: no timeline to read into\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    {
        QuietStderr quiet;
        CJNEngineManager::getInstance()->removeTimeline(g_fixture->readTarget.data());
        g_fixture->readTarget.reset();
        CJNEngineManager::getInstance()->removeTimeline(g_fixture->timeline.data());
        g_fixture->timeline.reset();
        delete g_fixture;
        delete CJNEngineManager::getInstance();
    }
    return 0;
}
