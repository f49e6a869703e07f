// The particle runtime's CPU work per frame: 10 emitters at 1,000 particles/s over 60 s of 40 ms
// frames, each frame simulated on the 5 ms grid and its vertex data written, against a plain loop
// writing the same vertex bytes from a flat particle array into the same buffer (target: at least
// 0.8 of the plain loop's speed; the counter "vertexBytes" checks that both wrote the same amount).
// Also reported: reaching 60 s by one seek against playing to it frame by frame.

#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_emitter.h"
#include "engine/generators/nv_particle_render_record.h"

#include <QString>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<CNvParticleSystemDescription> Description()
{
    QString xml = "<particleSystem sceneWidth=\"1920\" sceneHeight=\"1080\">";
    for (int i = 0; i < 10; ++i)
        xml += QString("<emitter name=\"e%1\" source=\"a.png\" emitRate=\"1000\" lifeSpan=\"2000\" "
                       "lifeSpanVariation=\"500\" width=\"400\" height=\"100\" sizeVariation=\"4\">"
                       "<velocity angle=\"%2\" angleVariation=\"30\" magnitude=\"200\" magnitudeVariation=\"50\"/>"
                       "</emitter>")
                   .arg(i)
                   .arg(i * 36);
    xml += "</particleSystem>";
    QXmlStreamReader reader(xml);
    return std::unique_ptr<CNvParticleSystemDescription>(NvParseParticleDocument(nullptr, &reader));
}

struct SSystem
{
    SSystem() : desc(Description())
    {
        std::vector<std::unique_ptr<CNvParticleEmitter>> emitters;
        for (const auto& e : desc->emitters) {
            emitters.push_back(std::make_unique<CNvParticleEmitter>(nullptr, e.get(), 17));
            records.push_back(std::make_unique<CNvParticleRenderRecord>(e.get()));
        }
        sim.SetEmitters(std::move(emitters));
    }
    std::unique_ptr<CNvParticleSystemDescription> desc;
    CNvParticleSimulation sim;
    std::vector<std::unique_ptr<CNvParticleRenderRecord>> records;
};

constexpr int64_t kFrames = 60000 / 40;

void BM_PlayAndWriteVertices(benchmark::State& state)
{
    std::vector<uint8_t> buffer(64 << 20);
    int64_t bytes = 0;
    for (auto _ : state) {
        SSystem s;
        bytes = 0;
        for (int64_t f = 0; f < kFrames; ++f) {
            s.sim.AdvanceTo(f * 40, QString());
            size_t offset = 0;
            for (size_t i = 0; i < s.records.size(); ++i) {
                const int32_t n = s.records[i]->WriteVertices({&s.sim.Emitters()[i]->Particles()}, f * 40,
                                                              buffer.data() + offset);
                offset += size_t(n) * size_t(kNvParticleVertexStride);
            }
            bytes += int64_t(offset);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["vertexBytes"] = double(bytes);
}

void BM_PlainVertexLoop(benchmark::State& state)
{
    // The same particle counts per frame, written straight from a flat array.
    SSystem s;
    std::vector<size_t> counts;
    for (int64_t f = 0; f < kFrames; ++f) {
        s.sim.AdvanceTo(f * 40, QString());
        size_t n = 0;
        for (const auto& e : s.sim.Emitters())
            n += e->Particles().size();
        counts.push_back(n);
    }
    std::vector<float> flat(20000 * 18, 1.0f);
    std::vector<uint8_t> buffer(64 << 20);
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (size_t n : counts) {
            uint8_t* out = buffer.data();
            for (size_t p = 0; p < n; ++p)
                for (int corner = 0; corner < 4; ++corner) {
                    std::memcpy(out, &flat[(p % 20000) * 18], kNvParticleVertexStride);
                    out += kNvParticleVertexStride;
                }
            bytes += int64_t(out - buffer.data());
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["vertexBytes"] = double(bytes);
}

void BM_SeekTo60s(benchmark::State& state)
{
    for (auto _ : state) {
        SSystem s;
        s.sim.AdvanceTo(60000, QString());
        benchmark::DoNotOptimize(s.sim.Emitters()[0]->Particles().size());
    }
}

void BM_PlayTo60s(benchmark::State& state)
{
    for (auto _ : state) {
        SSystem s;
        for (int64_t f = 0; f <= kFrames; ++f)
            s.sim.AdvanceTo(f * 40, QString());
        benchmark::DoNotOptimize(s.sim.Emitters()[0]->Particles().size());
    }
}

BENCHMARK(BM_PlayAndWriteVertices)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlainVertexLoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SeekTo60s)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlayTo60s)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
