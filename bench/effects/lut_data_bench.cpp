// Loading the largest accepted LUT (65 levels, 3D: about 800 KB of RGB triples) against the floor of
// reading the same file's bytes with QFile. The loader's checks and its aligned buffer should cost
// next to nothing beside the read itself (target: at least 0.9 of the floor's speed).

#include "engine/effects/nv_lut_data.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

const QString& LutPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.path() + "/bench.kvlut";
        const uint32_t n = 65;
        QByteArray bytes(48, '\0');
        std::memcpy(bytes.data(), ".KV-LUT ", 8);
        auto* h = reinterpret_cast<uchar*>(bytes.data());
        qToLittleEndian<quint32>(1, h + 8);
        qToLittleEndian<quint32>(n, h + 12);
        qToLittleEndian<quint32>(1, h + 20);
        qToLittleEndian<quint64>(48, h + 32);
        for (uint32_t i = 0; i < n; ++i) {
            uchar le[4];
            qToLittleEndian<float>(float(i) / float(n - 1), le);
            bytes.append(reinterpret_cast<const char*>(le), 4);
        }
        bytes.append(QByteArray(int(n * n * n * 3), '\x7f'));
        QFile file(p);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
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
