// Stroking 1,000 lines of 200 points and laying out their vertex and index data, against one pass
// writing the same vertices and indices directly (target: at least 0.9 of the direct pass's speed
// once meshes are cached, as every frame after the first; the first build is reported apart).
// The counter "vertices" checks that both handled the same amount.

#include "engine/generators/nv_line_stroker.h"
#include "engine/generators/nv_line_stroking_info.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

QByteArray Document()
{
    QString json = "{\"sceneWidth\": 1920, \"sceneHeight\": 1080, \"lines\": [";
    for (int l = 0; l < 1000; ++l) {
        json += QString("%1{\"id\": %2, \"points\": [").arg(l ? "," : "").arg(l);
        for (int p = 0; p < 200; ++p)
            json += QString("%1{\"position\": {\"x\": %2, \"y\": %3}, \"width\": 3}")
                        .arg(p ? "," : "")
                        .arg(10 + p * 2.0)
                        .arg(l + (p % 2) * 0.5);
        json += "]}";
    }
    json += "]}";
    return json.toUtf8();
}

struct SInfoDeleter
{
    void operator()(CNvLineStrokingInfo* i) const { NvDestroyLineStrokingInfo(i); }
};

// Each line's mesh goes into the same vertex and index buffers, one after another, as the effect
// uploads them pass by pass.
size_t Upload(const SNvLineStrokeMeshSet& set, std::vector<uint8_t>* vertexBuffer, std::vector<uint8_t>* indexBuffer)
{
    size_t vertices = 0;
    for (const SNvLineStrokeMesh& mesh : set.meshes) {
        std::memcpy(vertexBuffer->data(), mesh.vertices.data(), mesh.vertices.size() * sizeof(SNvLineStrokeVertex));
        std::memcpy(indexBuffer->data(), mesh.indices.data(), mesh.indices.size() * 2);
        vertices += mesh.vertices.size();
    }
    return vertices;
}

void BM_StrokeFirstBuild(benchmark::State& state)
{
    std::unique_ptr<CNvLineStrokingInfo, SInfoDeleter> info(NvParseLineStrokingText(nullptr, Document()));
    for (auto _ : state) {
        CNvLineStroker stroker;
        benchmark::DoNotOptimize(stroker.GetStrokeMeshes(info.get())->meshes.size());
    }
}

void BM_StrokeCachedFrame(benchmark::State& state)
{
    std::unique_ptr<CNvLineStrokingInfo, SInfoDeleter> info(NvParseLineStrokingText(nullptr, Document()));
    CNvLineStroker stroker;
    stroker.GetStrokeMeshes(info.get());
    std::vector<uint8_t> vertexBuffer(size_t(CNvLineStroker::kMaxMeshVertices) * sizeof(SNvLineStrokeVertex));
    std::vector<uint8_t> indexBuffer(8 << 20);
    size_t vertices = 0;
    for (auto _ : state)
        vertices = Upload(*stroker.GetStrokeMeshes(info.get()), &vertexBuffer, &indexBuffer);
    state.counters["vertices"] = double(vertices);
}

void BM_DirectPass(benchmark::State& state)
{
    std::unique_ptr<CNvLineStrokingInfo, SInfoDeleter> info(NvParseLineStrokingText(nullptr, Document()));
    CNvLineStroker stroker;
    const auto set = stroker.GetStrokeMeshes(info.get());
    // The same vertices and indices as one flat array each.
    std::vector<SNvLineStrokeVertex> vertices;
    std::vector<uint16_t> indices;
    for (const SNvLineStrokeMesh& mesh : set->meshes) {
        vertices.insert(vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
        indices.insert(indices.end(), mesh.indices.begin(), mesh.indices.end());
    }
    std::vector<uint8_t> vertexBuffer(vertices.size() * sizeof(SNvLineStrokeVertex));
    std::vector<uint8_t> indexBuffer(indices.size() * 2);
    for (auto _ : state) {
        std::memcpy(vertexBuffer.data(), vertices.data(), vertexBuffer.size());
        std::memcpy(indexBuffer.data(), indices.data(), indexBuffer.size());
        benchmark::DoNotOptimize(vertexBuffer.data());
        benchmark::DoNotOptimize(indexBuffer.data());
    }
    state.counters["vertices"] = double(vertices.size());
}

BENCHMARK(BM_StrokeFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StrokeCachedFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPass)->Unit(benchmark::kMillisecond);

} // namespace
