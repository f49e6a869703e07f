// Mixing a timeline of 8 stereo rows (AAC at 44.1 kHz, 10 s each) into 48 kHz blocks through the
// audio source on its own thread, against a plain loop in the same program that decodes the same
// files with libavcodec, resamples them with libswresample and sums them as floats. The counter
// "ratio" is the plain loop's time over ours: the goal is at least 0.8.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/audio/nv_streaming_audio_source.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "tests/engine/audio/recording_engine_host.h"
#include "tests/support/media_fixtures.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

constexpr int kRows = 8;
constexpr int64_t kSeconds = 10;
// Timeline units in one second: kSeconds * S is 10,000,000 for the ten-second clips.
constexpr int64_t S = 1000000;

// Each row is a sine of its own pitch, from 220 Hz in steps of 55 up to 605 Hz for the eighth. At
// 44.1 kHz every row must be resampled to reach the 48 kHz mix.
QStringList Fixtures()
{
    QStringList files;
    for (int i = 0; i < kRows; ++i) {
        const QString path =
            MediaFixture({"-f", "lavfi", "-i",
                          QString("sine=frequency=%1:sample_rate=44100:duration=%2").arg(220 + 55 * i).arg(kSeconds),
                          "-ac", "2", "-c:a", "aac", "-b:a", "128k"},
                         QString("bench_row%1_441.m4a").arg(i));
        files << path;
    }
    return files;
}

// The plain loop: decode, resample to 48 kHz float, sum into one float buffer per row in turn.
void PlainMix(const QStringList& files, std::vector<float>* sum)
{
    const int64_t frames = kSeconds * 48000;
    // Interleaved stereo: 480,000 frames make 960,000 floats. Zeroing them keeps one iteration's
    // sum out of the next.
    sum->assign(size_t(frames) * 2, 0.0f);
    for (const QString& file : files) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, file.toUtf8().constData(), nullptr, nullptr) < 0)
            return;
        avformat_find_stream_info(format, nullptr);
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        // An m4a file stores the AAC configuration outside the packets, so the decoder needs the
        // stream's parameters before it is opened.
        avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
        avcodec_open2(decoder, codec, nullptr);
        SwrContext* swr = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 48000, &decoder->ch_layout, decoder->sample_fmt,
                            decoder->sample_rate, 0, nullptr);
        swr_init(swr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        std::vector<float> converted;
        int64_t at = 0;
        // Converts one decoded frame and adds it at the running position `at`, which carries on
        // between calls. `room` is an upper bound that includes samples held in the resampler, and
        // `got` is what really came out. 1,024 frames at 44.1 kHz give about 1,115 at 48 kHz.
        // Output past the ten seconds is dropped, so the sum is never overrun.
        auto take = [&](const uint8_t** data, int count) {
            const int room = swr_get_out_samples(swr, count);
            converted.resize(size_t(std::max(room, 0)) * 2);
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
            const int got = swr_convert(swr, out, room, data, count);
            for (int i = 0; i < got && at < frames; ++i, ++at) {
                (*sum)[size_t(at) * 2] += converted[size_t(i) * 2];
                (*sum)[size_t(at) * 2 + 1] += converted[size_t(i) * 2 + 1];
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            // One packet may yield several frames or none, so the decoder is drained before the
            // next packet is sent.
            if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0)
                while (avcodec_receive_frame(decoder, frame) >= 0)
                    take(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            av_packet_unref(packet);
        }
        // Null input makes the resampler give out the samples it still holds back for its filter.
        take(nullptr, 0);
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
}

void BM_MixTimeline(benchmark::State& state)
{
    NvSetLogLevel(0);
    NvRegisterBuiltinAudioEffects();
    const QStringList files = Fixtures();
    CNvEngineTimelineDesc description(SNvVideoResolution{640, 360, 1, 1, 1, 1, 0}, SNvRational{25, 1}, 1, 48000, 2,
                                      nullptr);
    // Every file gets a track of its own, so all eight rows sound at once for the full ten
    // seconds.
    for (const QString& file : files)
        description.AddClipToAudioTrack(description.AddAudioTrack(), file, 0, kSeconds * S, 0, kSeconds * S, -1,
                                        false, false, nullptr);
    CNvEngineTimeline* timeline = CNvEngineTimeline::Create(&description);
    timeline->SetEngineTimelineId(1);

    CRecordingEngine engine;
    engine.record = false;
    // The id ties the pieces together: the engine's map, the timeline's own id, AddTimeline() and
    // the playback event all have to use 1.
    engine.timelines[1] = timeline;
    auto* source = new CNvStreamingAudioSource(&engine);
    engine.source = source;
    CNvThread thread;
    thread.setObjectName("Audio Source Thread");
    source->moveToThread(&thread);
    thread.start();
    source->AddTimeline(1);

    double ours = 0, plain = 0;
    std::vector<float> sum;
    for (auto _ : state) {
        // Read before the event is posted; read afterwards, a playback that had already ended
        // would be missed and the wait below would not finish.
        const int32_t ends = engine.ends;
        const auto start = std::chrono::steady_clock::now();
        CNvObject::postEvent(source, new CNvAudioSourceStartPlaybackEvent(1, 0, kSeconds * S));
        // Polling adds roughly one sleep, about 0.1 ms, to our time at the end of each playback.
        while (engine.ends == ends)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        // Timed in the same iteration, so both sides meet the same machine load. The benchmark's
        // own time therefore covers both; the counters tell them apart.
        const auto plainStart = std::chrono::steady_clock::now();
        PlainMix(files, &sum);
        benchmark::DoNotOptimize(sum.data());
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - plainStart).count();
    }
    state.counters["ours_ms"] = 1000 * ours / double(state.iterations());
    state.counters["plain_ms"] = 1000 * plain / double(state.iterations());
    // A ratio of totals over all iterations: 40 ms plain against 50 ms ours gives 0.8, and above 1
    // ours is the faster.
    state.counters["ratio"] = plain / ours; // goal: at least 0.8
    state.counters["blocks"] = double(engine.blocks.load()) / double(state.iterations());

    // The source lives on the thread, so its deletion is left to that thread and requested before
    // quit(). The timeline is released only after wait(), when the thread can no longer be using
    // it.
    source->deleteLater();
    thread.quit();
    thread.wait();
    timeline->Release();
}
// A fixed count of five keeps the library from searching for an iteration count with these long
// passes.
BENCHMARK(BM_MixTimeline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
