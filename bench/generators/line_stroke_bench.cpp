// Stroking 1,000 lines of 200 points and laying out their vertex and index data, against one pass
// writing the same vertices and indices directly (target: at least 0.9 of the direct pass's speed
// once meshes are cached, as every frame after the first).
// The first frame of that jointed description (each line zigzags half a unit up and down every 2
// units, so every point is a joint): BM_JointedFirstFrame builds its meshes (what the effect's
// first frame waits for) against BM_PlainPolylineFirstFrame, a plain polyline ribbon of the same
// points (one quad a segment, no smoothing, caps, joins or fringe) written straight into 16-bit
// meshes. Goal: BM_JointedFirstFrame under 100 ms (it took 10-25 s when every curve got two samples
// a unit and every turn across the x axis fanned the long way round). The ratio to the plain
// polyline is the figure to watch: the stroke smooths, caps, joins and fringes what the polyline
// does not (7-8x when this was written). Run the pair interleaved: --benchmark_filter=FirstFrame
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=5. The counters "vertices"
// and "points" show what each built from the same 200,000 points.

#include "engine/generators/nv_line_stroker.h"
#include "engine/generators/nv_line_stroking_info.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <cmath>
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

void BM_JointedFirstFrame(benchmark::State& state)
{
    std::unique_ptr<CNvLineStrokingInfo, SInfoDeleter> info(NvParseLineStrokingText(nullptr, Document()));
    size_t vertices = 0;
    for (auto _ : state) {
        CNvLineStroker stroker;
        const auto set = stroker.GetStrokeMeshes(info.get());
        vertices = 0;
        for (const SNvLineStrokeMesh& mesh : set->meshes)
            vertices += mesh.vertices.size();
        benchmark::DoNotOptimize(set->meshes.data());
    }
    state.counters["vertices"] = double(vertices);
    state.counters["points"] = 200000;
}

// A ribbon of the polyline through the same points: each segment a quad of half-width w along its
// normal, in clip coordinates, one mesh a line.
void BM_PlainPolylineFirstFrame(benchmark::State& state)
{
    std::unique_ptr<CNvLineStrokingInfo, SInfoDeleter> info(NvParseLineStrokingText(nullptr, Document()));
    const float w = info->sceneWidth, h = info->sceneHeight;
    size_t vertices = 0;
    for (auto _ : state) {
        std::vector<SNvLineStrokeMesh> meshes;
        vertices = 0;
        for (const SNvLineStrokingLine& line : info->lines) {
            SNvLineStrokeMesh mesh;
            mesh.vertices.reserve(line.points.size() * 4);
            mesh.indices.reserve(line.points.size() * 6);
            for (size_t i = 0; i + 1 < line.points.size(); ++i) {
                const SNvLineStrokingPoint& a = line.points[i];
                const SNvLineStrokingPoint& b = line.points[i + 1];
                const float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
                const float nx = len > 0 ? -dy / len : 0, ny = len > 0 ? dx / len : 0;
                const uint16_t base = uint16_t(mesh.vertices.size());
                for (const SNvLineStrokingPoint* p : {&a, &b})
                    for (float side : {1.f, -1.f}) {
                        SNvLineStrokeVertex v{};
                        v.pos[0] = 2 * (p->x + side * p->width * nx) / w - 1;
                        v.pos[1] = 2 * (1 - (p->y + side * p->width * ny) / h) - 1;
                        v.posNormal[0] = 2 * side * nx / w;
                        v.posNormal[1] = -2 * side * ny / h;
                        v.color[0] = p->r, v.color[1] = p->g, v.color[2] = p->b, v.color[3] = p->a;
                        mesh.vertices.push_back(v);
                    }
                for (uint16_t k : {0, 1, 2, 1, 3, 2})
                    mesh.indices.push_back(uint16_t(base + k));
            }
            vertices += mesh.vertices.size();
            meshes.push_back(std::move(mesh));
        }
        benchmark::DoNotOptimize(meshes.data());
    }
    state.counters["vertices"] = double(vertices);
    state.counters["points"] = 200000;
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

BENCHMARK(BM_JointedFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainPolylineFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StrokeCachedFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPass)->Unit(benchmark::kMillisecond);

} // namespace
