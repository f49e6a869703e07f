// Evaluating a description of 200 transformed tracks into its layer list, against the floor of
// computing the same 200 QTransforms straight from the parsed numbers. Parameter lookups, the
// layer records and pruning should keep it within about three times the floor (target: at least
// 0.3 of the floor's speed).

#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_layer.h"

#include <QTransform>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Both benchmarks read their input from these fields, so the measured path and its floor work on
// equal numbers.
struct STrackNumbers
{
    double anchorX, anchorY, scaleX, scaleY, rotationZ, transX, transY;
};

// The table is built once, on first use, and shared afterwards. Track 8, for example, gets anchor
// (1, -3), scale (1.5, 1.0), rotation 9 and translation (-42, -22). The added 1 keeps the rotation
// between 1 and 90, so no track has a zero angle.
const std::vector<STrackNumbers>& Numbers()
{
    static const std::vector<STrackNumbers> numbers = [] {
        std::vector<STrackNumbers> n;
        for (int i = 0; i < 200; ++i)
            n.push_back({double(i % 7), double(-(i % 5)), 1.5, 0.5 + (i % 3) * 0.25, double(i % 90) + 1,
                         double(i % 100 - 50), double(i % 60 - 30)});
        return n;
    }();
    return numbers;
}

// Writes each row of Numbers() as one track with a transform effect. The chained arg() calls fill
// %1 to %8 in order, so they must follow the order of the markers.
QString Text()
{
    QString xml = "<storyboard sceneWidth=\"1920\" sceneHeight=\"1080\">";
    int i = 0;
    for (const STrackNumbers& n : Numbers()) {
        xml += QString("<track source=\"t%1.png\" width=\"64\" height=\"64\" clipDuration=\"10000\">"
                       "<effect name=\"transform\"><param name=\"anchorX\" value=\"%2\"/>"
                       "<param name=\"anchorY\" value=\"%3\"/><param name=\"scaleX\" value=\"%4\"/>"
                       "<param name=\"scaleY\" value=\"%5\"/><param name=\"rotationZ\" value=\"%6\"/>"
                       "<param name=\"transX\" value=\"%7\"/><param name=\"transY\" value=\"%8\"/>"
                       "</effect></track>")
                   .arg(i++)
                   .arg(n.anchorX)
                   .arg(n.anchorY)
                   .arg(n.scaleX)
                   .arg(n.scaleY)
                   .arg(n.rotationZ)
                   .arg(n.transX)
                   .arg(n.transY);
    }
    return xml + "</storyboard>";
}

void BM_BuildLayerList(benchmark::State& state)
{
    CNvStoryboardParseContext context;
    const QString text = Text();
    QXmlStreamReader reader(text);
    // Moves onto the root element, where the parser is to start.
    reader.readNextStartElement();
    CNvStoryboardDescription* d = ParseStoryboardDescription(&context, &reader, 0);
    double time = 0;
    for (auto _ : state) {
        CNvList<SNvStoryboardLayerEntry> layers;
        d->BuildLayerList(time, nullptr, 1, 1, nullptr, &layers);
        // A result with fewer layers would look fast, so a wrong count stops the run.
        if (layers.size() != 200) {
            state.SkipWithError("layers were not built");
            break;
        }
        benchmark::DoNotOptimize(layers.first().layer->transform.m11());
        NvFreeStoryboardLayers(&layers);
        // Time steps from 0 to 9000 and wraps, staying below the clipDuration of 10000 that each
        // track has.
        time = time < 9000 ? time + 1 : 0;
    }
    // Both benchmarks count 200 items per iteration, which makes their item rates directly
    // comparable.
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
    d->Destroy();
    delete d;
}
BENCHMARK(BM_BuildLayerList);

void BM_SameQTransformsFromTheNumbers(benchmark::State& state)
{
    const std::vector<STrackNumbers>& numbers = Numbers();
    std::vector<QTransform> out(numbers.size());
    for (auto _ : state) {
        for (size_t i = 0; i < numbers.size(); ++i) {
            const STrackNumbers& n = numbers[i];
            // QTransform applies the last call to a point first: anchor to origin, scale, rotate,
            // then move out. For track 8 the anchor (1, -3) ends at (-41, -25).
            QTransform t = QTransform::fromTranslate(n.anchorX + n.transX, n.anchorY + n.transY);
            t.rotate(n.rotationZ);
            t.scale(n.scaleX, n.scaleY);
            t.translate(-n.anchorX, -n.anchorY);
            out[i] = t;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}
BENCHMARK(BM_SameQTransformsFromTheNumbers);

} // namespace
