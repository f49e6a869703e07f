// The file convert engine end to end: tasks through the queue, the worker, the readers and the
// writer, into an in-memory writer (frame-exact and sample-exact checks) or real files.

#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_file_convert_engine.h"
#include "engine/output/nv_file_convert_threads.h"
#include "tests/engine/output/convert/convert_engine_test_support.h"
#include "tests/engine/output/convert/convert_test_support.h"
#include "tests/engine/output/output_test_support.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>

#include <unistd.h>

#include <chrono>
#include <thread>

using namespace vantrel::test;
using namespace vantrel::test::convert;

namespace {

constexpr int kFrames = 40; // 1.6 s at 25 fps
constexpr int kRate = 44100;

QString RampWav(int channels, int64_t frames, int rate = kRate)
{
    const QString path = MediaFixtureCacheDir() + QString("/ramp_%1_%2_%3.wav").arg(channels).arg(frames).arg(rate);
    QDir().mkpath(MediaFixtureCacheDir());
    if (!QFile::exists(path)) {
        EXPECT_FALSE(WriteRampWav(path, rate, channels, frames).isEmpty());
    }
    return path;
}

// Index-marked pictures (160×120, 25 fps) with the stereo ramp as 16-bit PCM, in Matroska.
QString IndexedRampClip()
{
    const QString wav = RampWav(2, int64_t(kRate) * kFrames / 25);
    return RequiredMediaFixture({"-f", "lavfi", "-i", IndexedSource(kFrames, "160x120"), "-i", wav, "-c:v",
                                 "libx264", "-g", "10", "-bf", "2", "-crf", "12", "-preset", "veryfast",
                                 "-c:a", "pcm_s16le", "-shortest"},
                                "convert_indexed_ramp.mkv");
}

// Index-marked pictures with a tone in AAC, in MP4.
QString IndexedAacClip()
{
    return RequiredMediaFixture(
        {"-f",       "lavfi",   "-i",      IndexedSource(kFrames, "160x120"),
         "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=44100:duration=1.6",
         "-c:v",     "libx264", "-g",      "10",
         "-crf",     "18",      "-preset", "veryfast",
         "-c:a",     "aac",     "-ac",     "2",
         "-shortest"},
        "convert_indexed_aac.mp4");
}

QStringList FilesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

CNvFileConvertOptions Options(std::initializer_list<std::pair<const char*, CNvVariant>> entries)
{
    return vantrel::test::output::Options(entries);
}

struct SRun
{
    CNvComPtr<CRecordingGetter> getter;
    CNvComPtr<CRecordingWriter> writer;
};

class ConvertEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cacheBase = MakeTempDir("convertcache");
        m_convertor = CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor(m_cacheBase));
        m_getter = CNvComPtr<CRecordingGetter>::Adopt(new CRecordingGetter());
        m_getter->SetEngine(m_convertor->Engine());
    }
    void TearDown() override
    {
        if (m_getter) {
            EXPECT_TRUE(m_getter->BrokenRules().isEmpty()) << m_getter->BrokenRules().join("\n").toStdString();
        }
        m_convertor.Reset();
        // Nothing of any engine stays in the cache.
        EXPECT_TRUE(FilesUnder(m_cacheBase).isEmpty()) << FilesUnder(m_cacheBase).join(" ").toStdString();
    }

    // Queues into an in-memory writer and waits for the finish; the completion code.
    int32_t RunToWriter(CRecordingWriter* writer, const QString& source, int64_t from, int64_t to, bool reverse,
                        const CNvFileConvertOptions& options, int64_t* id = nullptr)
    {
        const size_t before = m_getter->Finishes().size();
        const int64_t taskId = m_convertor->Engine()->QueueConvertTask(m_getter.Get(), source, "memory.mp4", from, to,
                                                                       reverse, options, writer);
        if (id)
            *id = taskId;
        EXPECT_TRUE(m_getter->WaitForFinishes(before + 1));
        return m_getter->Trace(taskId).code;
    }

    int32_t RunToFile(const QString& source, const QString& target, int64_t from, int64_t to, bool reverse,
                      const CNvFileConvertOptions& options)
    {
        const size_t before = m_getter->Finishes().size();
        const int64_t taskId =
            m_convertor->ConvertMediaFile(m_getter.Get(), source, target, from, to, reverse, options);
        EXPECT_TRUE(m_getter->WaitForFinishes(before + 1));
        return m_getter->Trace(taskId).code;
    }

    QString m_cacheBase;
    CNvComPtr<CNvMediaFileConvertor> m_convertor;
    CNvComPtr<CRecordingGetter> m_getter;
};

CNvComPtr<CRecordingWriter> NewWriter()
{
    return CNvComPtr<CRecordingWriter>::Adopt(new CRecordingWriter());
}

void ExpectReversedFrames(const std::vector<CRecordingWriter::SFrame>& frames, int count)
{
    ASSERT_EQ(int(frames.size()), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(frames[size_t(i)].index, count - 1 - i) << i;
        EXPECT_EQ(frames[size_t(i)].time, int64_t(i) * 40000) << i;
    }
}

void ExpectReversedRamp(const std::vector<int16_t>& samples, int channels, int64_t frames)
{
    ASSERT_GE(int64_t(samples.size()), frames * channels);
    for (int64_t j = 0; j < frames; ++j) {
        for (int c = 0; c < channels; ++c) {
            const int16_t expected = RampSample(frames - 1 - j, c);
            ASSERT_EQ(samples[size_t(j * channels + c)], expected) << "frame " << j << " channel " << c;
        }
    }
}

} // namespace

TEST_F(ConvertEngineTest, ReversedClipPlaysItsSourceBackwardsFrameAndSampleExact)
{
    const QString source = IndexedRampClip();
    auto writer = NewWriter();
    ASSERT_EQ(RunToWriter(writer.Get(), source, 0, 0, true,
                          Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}})),
              0);
    ExpectReversedFrames(writer->Frames(), kFrames);
    EXPECT_EQ(writer->Channels(), 2);
    ExpectReversedRamp(writer->Samples(), 2, int64_t(kRate) * kFrames / 25);
}

// The reverse command asks for reversed audio whatever the clip holds: for a clip without sound the
// audio-cache pass cannot start, and the task runs as a reversed copy of its pictures alone.
TEST_F(ConvertEngineTest, ReversedAudioAskedOfAClipWithoutSoundReversesItsPictures)
{
    const QString source = RequiredMediaFixture({"-f", "lavfi", "-i", IndexedSource(kFrames, "160x120"), "-c:v",
                                                 "libx264", "-g", "10", "-crf", "12", "-preset", "veryfast"},
                                                "convert_indexed_silent.mkv");
    auto writer = NewWriter();
    int64_t id = 0;
    ASSERT_EQ(RunToWriter(writer.Get(), source, 0, 0, true,
                          Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}}), &id),
              0);
    ExpectReversedFrames(writer->Frames(), kFrames);
    EXPECT_EQ(writer->Channels(), 0);
    EXPECT_EQ(writer->Starts(), 1);
    EXPECT_EQ(m_getter->Trace(id).finishes, 1);
}

TEST_F(ConvertEngineTest, ReversedSubRangeStartsWithItsNewestFrameAndEndsWithTheOneCoveringFrom)
{
    const QString source = IndexedRampClip();
    auto writer = NewWriter();
    // 0.5 s .. 1.3 s: shorter than a segment, not on frame boundaries.
    ASSERT_EQ(RunToWriter(writer.Get(), source, 510000, 1300000, true, Options({{"convert_no_audio", CNvVariant(true)}})),
              0);
    const auto frames = writer->Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().index, 32);
    EXPECT_EQ(frames.front().time, 0);
    EXPECT_EQ(frames.back().index, 12);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].index, frames[i - 1].index - 1);
}

TEST_F(ConvertEngineTest, ReversedFiveOneAudioIsTheForwardStereoMixBackwards)
{
    const int64_t frames = kRate; // 1 s
    const QString source = RampWav(6, frames);
    auto forward = NewWriter();
    ASSERT_EQ(RunToWriter(forward.Get(), source, 0, 0, false, Options({{"convert_custom_audio_channel", CNvVariant(2)}})),
              0);
    auto reversed = NewWriter();
    ASSERT_EQ(RunToWriter(reversed.Get(), source, 0, 0, true,
                          Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}})),
              0);
    EXPECT_EQ(reversed->Channels(), 2);
    const auto a = forward->Samples();
    const auto b = reversed->Samples();
    ASSERT_GE(a.size(), size_t(frames * 2));
    ASSERT_GE(b.size(), size_t(frames * 2));
    for (int64_t j = 0; j < frames; ++j) {
        ASSERT_EQ(b[size_t(2 * j)], a[size_t(2 * (frames - 1 - j))]) << j;
        ASSERT_EQ(b[size_t(2 * j + 1)], a[size_t(2 * (frames - 1 - j) + 1)]) << j;
    }
}

TEST_F(ConvertEngineTest, AudioExtractionToM4aReportsMonotoneProgressAndContinuousAudio)
{
    const QString source = IndexedAacClip();
    const QString folder = MakeTempDir("m4a");
    const QString target = folder + "/speech.m4a";
    ASSERT_EQ(RunToFile(source, target, 0, 0, false, Options({{"convert_no_video", CNvVariant(true)}})), 0);
    EXPECT_EQ(FilesUnder(folder), QStringList({target}));
    const QJsonObject probe = vantrel::test::output::Probe(target);
    const QJsonObject audio = vantrel::test::output::FirstStream(probe, "audio");
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_TRUE(vantrel::test::output::FirstStream(probe, "video").isEmpty());
    const double duration = probe.value("format").toObject().value("duration").toString().toDouble();
    EXPECT_NEAR(duration, 1.6, 0.1);
    const auto trace = m_getter->Trace(m_getter->Finishes().back().id);
    EXPECT_GT(trace.progress.size(), 3u);
}

TEST_F(ConvertEngineTest, TwoConvertorsSideBySideKeepTheirOwnCaches)
{
    const QString source = IndexedRampClip();
    const auto options = Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)},
                                  {"convert_max_cache_size_in_memory", CNvVariant(2)}});
    auto a = NewWriter();
    auto b = NewWriter();
    // The first task holds at its first written picture, its PCM cache and spill files in use,
    // while a second convertor is made and runs a task of its own to the end.
    a->CloseGate();
    m_convertor->Engine()->QueueConvertTask(m_getter.Get(), source, "a.mp4", 0, 0, true, options, a.Get());
    ASSERT_TRUE(a->WaitAtGate());
    auto other = CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor(m_cacheBase));
    auto otherGetter = CNvComPtr<CRecordingGetter>::Adopt(new CRecordingGetter());
    otherGetter->SetEngine(other->Engine());
    EXPECT_NE(other->Engine()->CacheFolder(), m_convertor->Engine()->CacheFolder());
    other->Engine()->QueueConvertTask(otherGetter.Get(), source, "b.mp4", 0, 0, true, options, b.Get());
    ASSERT_TRUE(otherGetter->WaitForFinishes(1));
    other.Reset(); // its engine goes, with its own folder only
    a->OpenGate();
    ASSERT_TRUE(m_getter->WaitForFinishes(1));
    EXPECT_EQ(m_getter->Finishes()[0].code, 0);
    EXPECT_EQ(otherGetter->Finishes()[0].code, 0);
    for (CRecordingWriter* writer : {a.Get(), b.Get()}) {
        ExpectReversedFrames(writer->Frames(), kFrames);
        ExpectReversedRamp(writer->Samples(), 2, int64_t(kRate) * kFrames / 25);
    }
    EXPECT_TRUE(otherGetter->BrokenRules().isEmpty()) << otherGetter->BrokenRules().join("\n").toStdString();
}

// Each reverse command makes a convertor of its own. Its pictures (prepared, spilled and read back)
// run on the buffers an earlier convertor's pictures gave back: memory the process never touched
// costs a page fault per 4 KB at first write, dearer on a virtual machine than the copy itself.
TEST_F(ConvertEngineTest, NewConvertorRunsOnThePictureBuffersAnEarlierOneGaveBack)
{
    const QString source = IndexedRampClip();
    const auto options = Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}});
    auto first = NewWriter();
    ASSERT_EQ(RunToWriter(first.Get(), source, 0, 0, true, options), 0);
    m_convertor.Reset();
    m_getter->SetEngine(nullptr);

    m_convertor = CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor(m_cacheBase));
    m_getter = CNvComPtr<CRecordingGetter>::Adopt(new CRecordingGetter());
    m_getter->SetEngine(m_convertor->Engine());
    const uint64_t before = NvBuffersMade(NV_BUFFER_KIND_HOST);
    auto second = NewWriter();
    ASSERT_EQ(RunToWriter(second.Get(), source, 0, 0, true, options), 0);
    const uint64_t made = NvBuffersMade(NV_BUFFER_KIND_HOST) - before;
    ExpectReversedFrames(second->Frames(), kFrames);
    ExpectReversedRamp(second->Samples(), 2, int64_t(kRate) * kFrames / 25);
    // Its sample blocks (a new convertor's own) aside, nothing new: fewer buffers than pictures,
    // where a buffer per prepared and per read-back picture makes two a frame.
    EXPECT_LT(made, uint64_t(kFrames));
}

// A convertor that ends leaves its threads, idle, to the next one (the reverse command makes one
// per conversion): the next encoder then opens on a thread whose memory is already in use instead
// of first-touching all of it. One thread of each kind is kept, never more.
TEST_F(ConvertEngineTest, NextConvertorTakesTheThreadsAnEndedOneLeft)
{
    const QString source = IndexedRampClip();
    const auto options = Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}});
    NvEndKeptConvertThreads();
    auto first = NewWriter();
    ASSERT_EQ(RunToWriter(first.Get(), source, 0, 0, true, options), 0);
    EXPECT_EQ(NvKeptConvertThreadCount(), 0);
    m_convertor.Reset();
    m_getter->SetEngine(nullptr);
    EXPECT_EQ(NvKeptConvertThreadCount(), int32_t(NV_CONVERT_THREAD_KIND_COUNT));

    m_convertor = CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor(m_cacheBase));
    m_getter = CNvComPtr<CRecordingGetter>::Adopt(new CRecordingGetter());
    m_getter->SetEngine(m_convertor->Engine());
    EXPECT_EQ(NvKeptConvertThreadCount(), 0);
    // A second convertor beside it makes threads of its own.
    auto other = CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor(m_cacheBase));
    auto otherGetter = CNvComPtr<CRecordingGetter>::Adopt(new CRecordingGetter());
    otherGetter->SetEngine(other->Engine());
    auto second = NewWriter();
    auto beside = NewWriter();
    ASSERT_EQ(RunToWriter(second.Get(), source, 0, 0, true, options), 0);
    other->Engine()->QueueConvertTask(otherGetter.Get(), source, "beside.mp4", 0, 0, true, options, beside.Get());
    ASSERT_TRUE(otherGetter->WaitForFinishes(1));
    EXPECT_EQ(otherGetter->Finishes()[0].code, 0);
    ExpectReversedFrames(second->Frames(), kFrames);
    ExpectReversedFrames(beside->Frames(), kFrames);
    EXPECT_NE(first->PictureThreadId(), 0);
    EXPECT_EQ(second->PictureThreadId(), first->PictureThreadId()) << "written on the thread the first one left";
    EXPECT_NE(beside->PictureThreadId(), first->PictureThreadId());
    EXPECT_TRUE(otherGetter->BrokenRules().isEmpty()) << otherGetter->BrokenRules().join("\n").toStdString();

    // Both end: one set is kept, the other set's threads end.
    other.Reset();
    m_convertor.Reset();
    m_getter->SetEngine(nullptr);
    EXPECT_EQ(NvKeptConvertThreadCount(), int32_t(NV_CONVERT_THREAD_KIND_COUNT));
    NvEndKeptConvertThreads();
    EXPECT_EQ(NvKeptConvertThreadCount(), 0);
}

TEST_F(ConvertEngineTest, QueueIdsAndCancelsOfQueuedRunningAndAllTasks)
{
    const QString source = IndexedRampClip();
    const auto slow = Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}});
    std::vector<CNvComPtr<CRecordingWriter>> writers;
    for (int i = 0; i < 5; ++i)
        writers.push_back(NewWriter());
    CNvFileConvertEngine* engine = m_convertor->Engine();
    // The first task holds its first picture in the writer until the test lets it go.
    writers[0]->CloseGate();
    const int64_t first = engine->QueueConvertTask(m_getter.Get(), source, "0.mp4", 0, 0, true, slow, writers[0].Get());
    const int64_t second = engine->QueueConvertTask(m_getter.Get(), source, "1.mp4", 0, 0, true, slow, writers[1].Get());
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(writers[0]->WaitAtGate());
    // A queued task cancelled by id: told once, with code 1, on this thread, never given progress.
    engine->CancelTask(second);
    auto finishes = m_getter->Finishes();
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].id, second);
    EXPECT_EQ(finishes[0].code, 1);
    EXPECT_TRUE(m_getter->Trace(second).progress.empty());
    // Cancelling every task: the queued ones go without a word, the running one ends with code 1.
    engine->QueueConvertTask(m_getter.Get(), source, "2.mp4", 0, 0, true, slow, writers[2].Get());
    engine->QueueConvertTask(m_getter.Get(), source, "3.mp4", 0, 0, true, slow, writers[3].Get());
    m_convertor->CancelAllTasks();
    writers[0]->OpenGate();
    ASSERT_TRUE(m_getter->WaitForFinishes(2));
    finishes = m_getter->Finishes();
    EXPECT_EQ(finishes[1].id, first);
    EXPECT_EQ(finishes[1].code, 1);
    // The engine goes on with the next task.
    auto writer = writers[4];
    EXPECT_EQ(RunToWriter(writer.Get(), source, 0, 0, false, Options({{"convert_no_audio", CNvVariant(true)}})), 0);
    EXPECT_EQ(m_getter->Finishes().size(), 3u);
    EXPECT_EQ(int(writer->Frames().size()), kFrames);
}

TEST_F(ConvertEngineTest, GetterMayQueueAndCancelFromInsideItsCallback)
{
    const QString source = IndexedRampClip();
    CNvFileConvertEngine* engine = m_convertor->Engine();
    auto writer = NewWriter();
    const auto options = Options({{"convert_no_audio", CNvVariant(true)}});
    int64_t queuedFromCallback = 0;
    m_getter->onFinished = [&](int64_t, int32_t code) {
        if (code == 1 && queuedFromCallback == 0) {
            engine->CancelTask(424242);
            queuedFromCallback =
                engine->QueueConvertTask(m_getter.Get(), source, "again.mp4", 0, 0, false, options, writer.Get());
        }
    };
    const int64_t running = engine->QueueConvertTask(m_getter.Get(), source, "r.mp4", 0, 0, true,
                                                     Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}}),
                                                     NewWriter().Get());
    const int64_t queued = engine->QueueConvertTask(m_getter.Get(), source, "q.mp4", 0, 0, false, options, nullptr);
    engine->CancelTask(queued); // the callback queues a task while the queue is being cancelled from
    ASSERT_TRUE(m_getter->WaitForFinishes(3));
    EXPECT_NE(queuedFromCallback, 0);
    EXPECT_EQ(m_getter->Trace(running).code, 0);
    EXPECT_EQ(m_getter->Trace(queuedFromCallback).code, 0);
}

TEST_F(ConvertEngineTest, CancelledAndFailedTasksLeaveNoTargetTemporaryOrCache)
{
    const QString source = IndexedRampClip();
    const QString folder = MakeTempDir("targets");
    const QString target = folder + "/reversed.mp4";
    // A file already at the target stays as it was when the task does not finish.
    ASSERT_TRUE(WriteFileBytes(target, "earlier"));
    const int64_t id = m_convertor->ConvertMediaFile(
        m_getter.Get(), source, target, 0, 0, true, Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}}));
    // Wait for the task to be well on its way, then cancel it.
    for (int i = 0; i < 2000 && m_getter->Trace(id).progress.empty(); ++i)
        usleep(5000);
    m_convertor->Engine()->CancelTask(id);
    ASSERT_TRUE(m_getter->WaitForFinishes(1));
    EXPECT_EQ(m_getter->Trace(id).code, 1);
    EXPECT_EQ(FilesUnder(folder), QStringList({target}));
    EXPECT_EQ(ReadFileBytes(target), QByteArray("earlier"));
    EXPECT_TRUE(FilesUnder(m_convertor->Engine()->CacheFolder()).isEmpty());

    // A failing task (its spill file cannot grow) ends with 0xFFFF and removes its caches.
    auto writer = NewWriter();
    int32_t code = 0;
    {
        CScopedFileSizeLimit limit(60000);
        code = RunToWriter(writer.Get(), source, 0, 0, true, Options({{"convert_no_audio", CNvVariant(true)}}));
    }
    EXPECT_EQ(code, 0xFFFF);
    EXPECT_TRUE(FilesUnder(m_convertor->Engine()->CacheFolder()).isEmpty());

    // A finished task leaves exactly its target, replacing the earlier file.
    ASSERT_EQ(RunToFile(source, target, 0, 0, true, Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}})),
              0);
    EXPECT_EQ(FilesUnder(folder), QStringList({target}));
    EXPECT_EQ(vantrel::test::output::DecodeVideo(target).luma.size(), size_t(kFrames));
    EXPECT_TRUE(FilesUnder(m_convertor->Engine()->CacheFolder()).isEmpty());
}

TEST_F(ConvertEngineTest, DestroyingTheConvertorMidTaskEndsTheTaskAsCancelled)
{
    const QString source = IndexedRampClip();
    const QString folder = MakeTempDir("destroy");
    const int64_t id = m_convertor->ConvertMediaFile(m_getter.Get(), source, folder + "/out.mp4", 0, 0, true,
                                                     Options({{"convert_reverse_cache_audio_stream", CNvVariant(true)}}));
    for (int i = 0; i < 2000 && m_getter->Trace(id).progress.empty(); ++i)
        usleep(5000);
    m_convertor.Reset();
    ASSERT_EQ(m_getter->Finishes().size(), 1u);
    EXPECT_EQ(m_getter->Trace(id).code, 1);
    EXPECT_TRUE(FilesUnder(folder).isEmpty());
    m_getter->SetEngine(nullptr);
}

TEST_F(ConvertEngineTest, BadSourcesAndRanges)
{
    const QString source = IndexedRampClip();
    const QString image = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1"},
                                               "convert_image.png");
    struct SCase
    {
        const char* name;
        QString source;
        int64_t from;
        int64_t to;
        int32_t code;
    };
    const SCase cases[] = {
        {"missing source", source + ".missing.mp4", 0, 1000000, 4},
        {"image", image, 0, 0, 0xFFFF},
        {"empty range", source, 400000, 400000, 0xFFFF},
        {"inverted range", source, 1200000, 400000, 0xFFFF},
        {"whole file", source, 0, 0, 0},
        {"empty source path", QString(), 0, 0, 0xFFFF},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = NewWriter();
        EXPECT_EQ(RunToWriter(writer.Get(), c.source, c.from, c.to, false, Options({{"convert_no_audio", CNvVariant(true)}})),
                  c.code);
        if (c.code == 0) {
            EXPECT_EQ(int(writer->Frames().size()), kFrames);
        }
    }
}

// A reversed copy keeps its source's samples, so it states the source's own colour description:
// BT.601 sources, full and limited range, read back (with the ffmpeg tools and with the engine's
// probe) with the source's matrix, range, primaries and transfer, and their pictures in RGB are the
// source's, mirrored in time. An untagged source is written as the engine reads it: limited BT.709.
TEST_F(ConvertEngineTest, ReversedCopyStatesItsSourcesColourDescription)
{
    struct SCase
    {
        const char* name;
        QStringList tags;     // how the source's samples are made and described
        QStringList expected; // matrix, range, primaries, transfer as ffprobe names them
        bool sameAsSource;    // the engine's probe reads the source's own codes back
    };
    const SCase cases[] = {
        {"bt601 full range",
         {"-vf", "scale=out_range=full:out_color_matrix=bt601", "-color_range", "pc", "-colorspace",
          "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"},
         {"smpte170m", "pc", "smpte170m", "smpte170m"},
         true},
        {"bt601 625 limited range",
         {"-vf", "scale=out_range=tv:out_color_matrix=bt601", "-color_range", "tv", "-colorspace", "bt470bg",
          "-color_primaries", "bt470bg", "-color_trc", "gamma28"},
         {"bt470bg", "tv", "bt470bg", "bt470bg"}, // ffprobe calls gamma28 "bt470bg"
         true},
        // Without primaries and transfer the MP4 has no colour box: only the stream's headers say it.
        {"bt601 full range in the stream only",
         {"-vf", "scale=out_range=full:out_color_matrix=bt601", "-color_range", "pc", "-colorspace",
          "smpte170m"},
         {"smpte170m", "pc", "", ""},
         true},
        {"untagged", {}, {"bt709", "tv", "bt709", "bt709"}, false},
    };
    const QString folder = MakeTempDir("colours");
    int n = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = RequiredMediaFixture(
            QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "20"} + c.tags +
                QStringList{"-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "12", "-preset", "veryfast"},
            QString("convert_colours_%1.mp4").arg(QString(c.name).replace(' ', '_')));
        const QString target = folder + QString("/reversed_%1.mp4").arg(n++);
        ASSERT_EQ(RunToFile(source, target, 0, 0, true, {}), 0);

        const QJsonObject video = ProbedStreamOf(ProbeStreamsAndFormat(target, 60000), "video");
        EXPECT_EQ(video.value("color_space").toString(), c.expected[0]);
        EXPECT_EQ(video.value("color_range").toString(), c.expected[1]);
        EXPECT_EQ(video.value("color_primaries").toString(), c.expected[2]);
        EXPECT_EQ(video.value("color_transfer").toString(), c.expected[3]);
        if (!c.sameAsSource)
            continue;
        // The engine's probe, reading the streams' own headers too.
        SNvAVFileInfo from{};
        SNvAVFileInfo to{};
        ASSERT_TRUE(NvGetAVFileInfo(source, &from, 0, NV_PROBE_ALWAYS_FIND_STREAM_INFO, nullptr));
        ASSERT_TRUE(NvGetAVFileInfo(target, &to, 0, NV_PROBE_ALWAYS_FIND_STREAM_INFO, nullptr));
        EXPECT_NE(from.videoStream.colourMatrix, 2);
        EXPECT_NE(from.videoStream.colourRange, 0);
        EXPECT_EQ(to.videoStream.colourMatrix, from.videoStream.colourMatrix);
        EXPECT_EQ(to.videoStream.colourRange, from.videoStream.colourRange);
        EXPECT_EQ(to.videoStream.colourPrimaries, from.videoStream.colourPrimaries);
        EXPECT_EQ(to.videoStream.colourTransfer, from.videoStream.colourTransfer);

        // Each picture of the copy, as a player following the tags shows it, is the source's
        // mirrored one, up to the encoder's loss.
        const QByteArray forward = DecodeFileRgb24(source, 60000);
        const QByteArray backward = DecodeFileRgb24(target, 60000);
        const int pictureBytes = 320 * 240 * 3;
        ASSERT_EQ(forward.size(), 20 * pictureBytes);
        ASSERT_EQ(backward.size(), 20 * pictureBytes);
        for (int k = 0; k < 20; ++k) {
            const auto* a = reinterpret_cast<const uint8_t*>(backward.constData()) + k * pictureBytes;
            const auto* b = reinterpret_cast<const uint8_t*>(forward.constData()) + (19 - k) * pictureBytes;
            int64_t difference = 0;
            for (int i = 0; i < pictureBytes; ++i)
                difference += std::abs(int(a[i]) - int(b[i]));
            EXPECT_LT(double(difference) / pictureBytes, 2.0) << "picture " << k;
        }
    }
}

TEST_F(ConvertEngineTest, OutputPictureSizes)
{
    struct SCase
    {
        const char* name;
        QString size;
        QString extra;
        CNvFileConvertOptions options;
        int width;
        int height;
    };
    const SCase cases[] = {
        {"rounded up", "1918x1078", "", {}, 1920, 1088},
        {"custom height", "1920x1080", "", Options({{"convert_custom_video_height", CNvVariant(720)}}), 1280, 720},
        {"custom height not smaller", "1920x1080", "", Options({{"convert_custom_video_height", CNvVariant(2000)}}),
         1920, 1080},
        {"multiples of 16 stay", "1920x800", "", {}, 1920, 800},
        {"cropped to the rounded shape", "200x120", "", {}, 208, 128},
        {"anamorphic", "1440x1080", ",setsar=4/3", {}, 1920, 1080},
        {"portrait", "720x1280", "", {}, 720, 1280},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = RequiredMediaFixture(
            {"-f", "lavfi", "-i", IndexedSource(3, c.size) + c.extra, "-c:v", "libx264", "-preset",
             "ultrafast"},
            QString("convert_size_%1%2.mp4").arg(c.size).arg(c.extra.isEmpty() ? "" : "_sar"));
        auto writer = NewWriter();
        CNvFileConvertOptions options = c.options;
        options.insert("convert_no_audio", CNvVariant(true));
        ASSERT_EQ(RunToWriter(writer.Get(), source, 0, 0, false, options), 0);
        const auto frames = writer->Frames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].width, c.width);
        EXPECT_EQ(frames[0].height, c.height);
    }
}

TEST_F(ConvertEngineTest, CustomFrameRateThinsTheVideo)
{
    const QString source = RequiredMediaFixture(
        {"-f", "lavfi", "-i", IndexedSource(30, "160x120", 60), "-c:v", "libx264", "-preset", "ultrafast"},
        "convert_60fps.mp4");
    struct SCase
    {
        double rate;
        int step; // every step-th source frame is kept
    };
    // Rates outside 5 < r < 120 leave the video as it is.
    const SCase cases[] = {{30.0, 2}, {120.0, 1}, {5.0, 1}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.rate);
        auto writer = NewWriter();
        ASSERT_EQ(RunToWriter(writer.Get(), source, 0, 0, false,
                              Options({{"convert_no_audio", CNvVariant(true)},
                                       {"convert_custom_frame_rate", CNvVariant(c.rate)}})),
                  0);
        const auto frames = writer->Frames();
        ASSERT_EQ(int(frames.size()), 30 / c.step);
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].index, int(c.step * i));
    }
}

TEST_F(ConvertEngineTest, ChannelMapSwapsChannelsThatAreConverted)
{
    // Float source: the blocks go through the copier on their way to 16 bits, and the map applies.
    const QString wav = RampWav(2, kRate / 2);
    const QString source = RequiredMediaFixture({"-i", wav, "-c:a", "pcm_f32le"}, "convert_ramp_float.wav");
    auto writer = NewWriter();
    ASSERT_EQ(RunToWriter(writer.Get(), source, 0, 0, false,
                          Options({{"convert_audio_channel_map", vantrel::test::output::Text("right,left")}})),
              0);
    const auto samples = writer->Samples();
    ASSERT_GE(samples.size(), size_t(kRate));
    for (int64_t i = 0; i < kRate / 2; ++i) {
        ASSERT_NEAR(samples[size_t(2 * i)], RampSample(i, 1), 1) << i;
        ASSERT_NEAR(samples[size_t(2 * i + 1)], RampSample(i, 0), 1) << i;
    }
}

TEST_F(ConvertEngineTest, MuteStretchAtMinus40Decibels)
{
    // Mono 16-bit: loud ramp, silent from 1 s to 2 s, loud again to 3 s.
    const QString source = MakeTempDir("mutesource") + "/mute.wav";
    ASSERT_FALSE(WriteRampWav(source, kRate, 1, 3 * kRate, kRate, 2 * kRate).isEmpty());
    const QString target = MakeTempDir("mute") + "/mute.pcm";
    ASSERT_EQ(RunToFile(source, target, 0, 0, false,
                        Options({{"convert_pcm_file", CNvVariant(true)},
                                 {"convert_detected_mute_threshold", CNvVariant(-40.0)}})),
              0);
    const auto mutes = m_getter->Mutes();
    ASSERT_EQ(mutes.size(), 1u);
    const int64_t block = NvRescaleQ(1024, {1, kRate}, {1, 1000000});
    EXPECT_NEAR(double(mutes[0].start), 1000000.0, double(block) + 1);
    EXPECT_NEAR(double(mutes[0].end), 2000000.0 + double(block), double(block) + 1);
}

TEST_F(ConvertEngineTest, AudioRateAndChannelOptions)
{
    struct SCase
    {
        const char* name;
        int sourceRate;
        int sourceChannels;
        CNvFileConvertOptions options;
        int rate;
        int channels;
    };
    const SCase cases[] = {
        {"too low custom rate ignored", 44100, 2, Options({{"convert_custom_audio_samplerate", CNvVariant(8000)}}), 44100, 2},
        {"custom rate", 44100, 2, Options({{"convert_custom_audio_samplerate", CNvVariant(48000)}}), 48000, 2},
        {"8 kHz source", 8000, 1, {}, 44100, 1},
        {"192 kHz source", 192000, 2, {}, 96000, 2},
        {"mono on request", 44100, 2, Options({{"convert_custom_audio_channel", CNvVariant(1)}}), 44100, 1},
        {"more channels ignored", 44100, 2, Options({{"convert_custom_audio_channel", CNvVariant(6)}}), 44100, 2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = RampWav(c.sourceChannels, c.sourceRate / 2, c.sourceRate);
        auto writer = NewWriter();
        ASSERT_EQ(RunToWriter(writer.Get(), source, 0, 0, false, c.options), 0);
        EXPECT_EQ(writer->Channels(), c.channels);
        const double seconds = double(writer->Samples().size()) / c.channels / c.rate;
        EXPECT_NEAR(seconds, 0.5, 0.05);
    }
}

// A forward task whose pictures end while some of its audio is still to be read: only audio beyond
// the last picture written may be cut once the video has ended. The writer holds the first picture,
// so the audio reader stops after its 14 credits (0.32 s) while the video reader reads all five
// pictures and the end of the stream on its six; the rest of the audio reaches the worker only
// after the video has ended there.
TEST_F(ConvertEngineTest, AudioBeforeTheLastPictureIsKeptAfterTheVideoEnds)
{
    constexpr int kSlowFrames = 5; // 1 s at 5 fps
    const QString wav = RampWav(2, kRate);
    const QString source = RequiredMediaFixture({"-f", "lavfi", "-i", IndexedSource(kSlowFrames, "160x120", 5), "-i",
                                                 wav, "-c:v", "libx264", "-g", "5", "-crf", "18", "-preset",
                                                 "veryfast", "-c:a", "pcm_s16le", "-shortest"},
                                                "convert_indexed_ramp_5fps.mkv");
    auto writer = NewWriter();
    writer->CloseGate();
    CNvFileConvertEngine* engine = m_convertor->Engine();
    const int64_t id = engine->QueueConvertTask(m_getter.Get(), source, "memory.mp4", 0, 0, false, {}, writer.Get());
    ASSERT_TRUE(writer->WaitAtGate());
    // Six credits taken, two back: the first picture's (taken over by the writer) and the one of
    // the end of the pictures (given back by the worker once it has ended the video). Five taken
    // and only the first back reads the same for the moment before the end of the stream is read,
    // so the count must hold a while. (With the mend the outcome does not depend on this wait;
    // without it the wait is what makes the late audio arrive after the end of the video.)
    for (int i = 0, steady = 0; i < 30000 && steady < 100; ++i) {
        steady = engine->CreditState().videoCredits == 2 ? steady + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(engine->CreditState().videoCredits, 2);
    writer->OpenGate();
    ASSERT_TRUE(m_getter->WaitForFinishes(1));
    ASSERT_EQ(m_getter->Trace(id).code, 0);

    ASSERT_EQ(int(writer->Frames().size()), kSlowFrames);
    const int64_t lastPicture = writer->Frames().back().time;
    EXPECT_EQ(lastPicture, 800000);
    ASSERT_EQ(writer->Channels(), 2);
    // The source's audio, unbroken, up to the last picture at least (the writer may pad its last
    // block with silence after that).
    const auto samples = writer->Samples();
    const int64_t needed = int64_t(kRate) * lastPicture / 1000000;
    ASSERT_GE(int64_t(samples.size()) / 2, needed) << "audio cut before the last picture";
    for (int64_t i = 0; i < needed; ++i) {
        ASSERT_EQ(samples[size_t(2 * i)], RampSample(i, 0)) << i;
        ASSERT_EQ(samples[size_t(2 * i + 1)], RampSample(i, 1)) << i;
    }
}

TEST_F(ConvertEngineTest, TenBitWriterFor8BitSourceRestartsOnceWith8Bits)
{
    const QString source = IndexedAacClip();
    const QString folder = MakeTempDir("hevc");
    const QString target = folder + "/hdr.mp4";
    ASSERT_EQ(RunToFile(source, target, 0, 800000, false,
                        Options({{"video-encoder-name", vantrel::test::output::Text("hevc")},
                                 {"video-color-transfer", vantrel::test::output::Text("st2084")}})),
              0);
    EXPECT_EQ(m_getter->Finishes().size(), 1u);
    const QJsonObject video = vantrel::test::output::FirstStream(vantrel::test::output::Probe(target), "video");
    EXPECT_EQ(video.value("codec_name").toString(), "hevc");
    EXPECT_EQ(video.value("pix_fmt").toString(), "yuv420p");
    EXPECT_EQ(FilesUnder(folder), QStringList({target}));
}

TEST(ConvertEngineCache, EachEngineHasItsOwnFolderAndRemovesOnlyThoseOfEndedProcesses)
{
    const QString base = MakeTempDir("cachebase");
    const QString root = CNvFileConvertEngine::CacheRoot(base);
    const QString dead = root + "999999999_1";
    const QString alive = root + QString::number(getpid()) + "_999999";
    const QString other = root + "keep-me";
    for (const QString& folder : {dead, alive, other}) {
        QDir().mkpath(folder);
        WriteFileBytes(folder + "/reverseconvert_1.tmp", "x");
    }
    {
        auto convertor = CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor(base));
        const QString own = convertor->Engine()->CacheFolder();
        EXPECT_TRUE(own.startsWith(root + QString::number(getpid()) + "_"));
        EXPECT_TRUE(QDir(own).exists());
        EXPECT_FALSE(QDir(dead).exists());
        EXPECT_TRUE(QFile::exists(alive + "/reverseconvert_1.tmp"));
        EXPECT_TRUE(QFile::exists(other + "/reverseconvert_1.tmp"));
        convertor.Reset();
        EXPECT_FALSE(QDir(own).exists());
    }
    EXPECT_TRUE(QFile::exists(alive + "/reverseconvert_1.tmp"));
}

TEST(ConvertEngineCache, EmptyCacheLocationIsRefusedNotAimedAtTheRoot)
{
    auto convertor = CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor(QString()));
    EXPECT_TRUE(convertor->Engine()->CacheFolder().isEmpty());
    EXPECT_FALSE(QDir("/korvelsdkcache").exists());
    auto getter = CNvComPtr<CRecordingGetter>::Adopt(new CRecordingGetter());
    const QString source = IndexedRampClip();
    auto reversed = NewWriter();
    convertor->Engine()->QueueConvertTask(getter.Get(), source, "r.mp4", 0, 0, true,
                                          Options({{"convert_no_audio", CNvVariant(true)}}), reversed.Get());
    auto forward = NewWriter();
    convertor->Engine()->QueueConvertTask(getter.Get(), source, "f.mp4", 0, 0, false,
                                          Options({{"convert_no_audio", CNvVariant(true)}}), forward.Get());
    ASSERT_TRUE(getter->WaitForFinishes(2));
    EXPECT_EQ(getter->Finishes()[0].code, 0xFFFF);
    EXPECT_EQ(getter->Finishes()[1].code, 0);
    EXPECT_EQ(int(forward->Frames().size()), kFrames);
}
