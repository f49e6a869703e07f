// What reading one compiled shader container costs (inflate, reflection tables, four GLSL
// variants), against the baseline of inflating the same bytes alone with Qt's qUncompress: the
// difference is the price of the table reader.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/render/opengl/zeb_shader.h"

#include <benchmark/benchmark.h>

#include <QFile>

namespace {

QByteArray EmbeddedContainer()
{
    QFile file(QStringLiteral(":/shaders/DrawTexture2DCommon.frag.kvc"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BM_DeserializeContainer(benchmark::State& state)
{
    const QByteArray container = EmbeddedContainer();
    int64_t variants = 0;
    for (auto _ : state) {
        CNvComPtr<CZebShader> shader = CNvComPtr<CZebShader>::Adopt(CZebShader::Deserialize(container));
        variants += int64_t(shader->Variants().size());
    }
    if (variants != 4 * int64_t(state.iterations()))
        state.SkipWithError("the container did not read back with its four variants");
    state.SetBytesProcessed(int64_t(state.iterations()) * container.size());
}
BENCHMARK(BM_DeserializeContainer);

void BM_InflateOnlyBaseline(benchmark::State& state)
{
    const QByteArray container = EmbeddedContainer();
    int64_t bytes = 0;
    for (auto _ : state) {
        const QByteArray payload = qUncompress(container);
        bytes += payload.size();
        benchmark::DoNotOptimize(payload.constData());
    }
    if (bytes == 0)
        state.SkipWithError("nothing was inflated");
    state.SetBytesProcessed(int64_t(state.iterations()) * container.size());
}
BENCHMARK(BM_InflateOnlyBaseline);

} // namespace
