// The waveform of a 10-minute stereo AAC file (44.1 kHz) through the waveform engine against a plain
// program that decodes the same file with libavcodec and runs a min/max loop over groups of the same
// size. Each iteration asks the engine for a whole-file result at a group size it has not cached
// (its reader stays open, as the plain program's file is opened anew: both cost next to nothing
// beside the decode) and then runs the plain program; waveform_speed_ratio = plain time / engine
// time (goal ≥ 0.8). Both must give the same number of groups.

#include "bench/bench_media.h"
#include "bench/bench_support.h"
#include "engine/audio/nv_audio_effect_members.h"
#include "engine/output/nv_waveform_engine.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int kSeconds = 600;

const QString& AudioPath()
{
    static QString path;
    if (path.isEmpty())
        path = BenchMediaFile("waveform_bench.m4a",
                              {"-f", "lavfi", "-i", QString("sine=f=440:r=44100:d=%1").arg(kSeconds), "-f",
                               "lavfi", "-i", QString("anoisesrc=r=44100:a=0.3:d=%1").arg(kSeconds),
                               "-filter_complex", "[0][1]amerge=inputs=2[a]", "-map", "[a]", "-c:a", "aac",
                               "-b:a", "128k"});
    return path;
}

class CWaitingGetter : public CNvWaveformGetter
{
public:
    int64_t lastId = 0;
    int64_t groups = 0;
    void OnWaveformReady(int64_t id, int64_t, int64_t, const CNvVector<float>& left,
                         const CNvVector<float>&) override
    {
        groups = left.size() / 2;
        lastId = id;
    }
    void OnWaveformEmpty(int64_t id, int64_t) override
    {
        groups = 0;
        lastId = id;
    }
};

// Decodes the whole file and takes min/max per channel and group; the number of groups.
int64_t PlainPeaks(const QString& path, int64_t group, std::vector<float>* left, std::vector<float>* right)
{
    AVFormatContext* demuxer = nullptr;
    if (avformat_open_input(&demuxer, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(demuxer, nullptr);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(demuxer, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, demuxer->streams[index]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    float low[2] = {0, 0}, high[2] = {0, 0};
    int64_t counted = 0;
    left->clear();
    right->clear();
    auto take = [&]() {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            // AAC decodes to planar float.
            const float* planes[2] = {reinterpret_cast<const float*>(frame->extended_data[0]),
                                      reinterpret_cast<const float*>(frame->extended_data[1])};
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < 2; ++c) {
                    low[c] = std::min(low[c], planes[c][i]);
                    high[c] = std::max(high[c], planes[c][i]);
                }
                if (++counted == group) {
                    left->push_back(low[0]);
                    left->push_back(high[0]);
                    right->push_back(low[1]);
                    right->push_back(high[1]);
                    low[0] = low[1] = high[0] = high[1] = 0;
                    counted = 0;
                }
            }
        }
    };
    while (av_read_frame(demuxer, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder, packet);
            take();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&demuxer);
    return int64_t(left->size() / 2);
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_WaveformAgainstPlain(benchmark::State& state)
{
    if (AudioPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    NvRegisterBuiltinAudioEffects();
    CNvWaveformEngine engine;
    CWaitingGetter* getter = new CWaitingGetter;
    std::vector<float> left, right;
    double engineTime = 0, plainTime = 0;
    int64_t group = 441;
    for (auto _ : state) {
        group += 25; // never within the cache tolerance of an earlier result
        auto start = std::chrono::steady_clock::now();
        const int64_t id = engine.RequestWaveform(getter, AudioPath(), group, 0, 0);
        while (getter->lastId != id)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ours = Seconds(start);
        start = std::chrono::steady_clock::now();
        const int64_t plainGroups = PlainPeaks(AudioPath(), group, &left, &right);
        const double theirs = Seconds(start);
        // The plain decoder hands out the encoder's priming samples too; the engine's reader does not.
        if (getter->groups <= 0 || std::abs(getter->groups - plainGroups) > 2)
            return state.SkipWithError("group counts differ");
        engineTime += ours;
        plainTime += theirs;
        state.SetIterationTime(ours);
    }
    getter->Release();
    state.counters["engine_ms"] = 1000.0 * engineTime / double(state.iterations());
    state.counters["plain_ms"] = 1000.0 * plainTime / double(state.iterations());
    state.counters["waveform_speed_ratio"] = plainTime / std::max(engineTime, 1e-9);
}

} // namespace

BENCHMARK(BM_WaveformAgainstPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
