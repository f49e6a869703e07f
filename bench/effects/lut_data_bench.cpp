// Loading the largest accepted LUT (65 levels, 3D: about 800 KB of RGB triples) against the floor of
// reading the same file's bytes with QFile. The loader's checks and its aligned buffer should cost
// next to nothing beside the read itself (target: at least 0.9 of the floor's speed).

#include "engine/effects/nv_lut_data.h"
#include "tests/support/kv_lut_file.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>

namespace {

using vantrel::test::EvenLevels;
using vantrel::test::WriteKvLut;

const QString& LutPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.path() + "/bench.kvlut";
        // Mid-grey throughout: the loader's cost does not depend on the colours.
        WriteKvLut(p, EvenLevels(65), [](double, double, double) {
            return std::array<double, 3>{127 / 255.0, 127 / 255.0, 127 / 255.0};
        });
        return p;
    }();
    return path;
}

void BM_LoadLut65Cubed(benchmark::State& state)
{
    const QString& path = LutPath();
    for (auto _ : state) {
        CNvLutData lut(path);
        if (!lut.HasLevelValues()) {
            state.SkipWithError("LUT not loaded");
            break;
        }
        benchmark::DoNotOptimize(lut.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 65 * 65 * 65 * 3);
}
BENCHMARK(BM_LoadLut65Cubed);

void BM_ReadSameBytesWithQFile(benchmark::State& state)
{
    const QString& path = LutPath();
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open");
            break;
        }
        const QByteArray bytes = file.readAll();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 65 * 65 * 65 * 3);
}
BENCHMARK(BM_ReadSameBytesWithQFile);

} // namespace
