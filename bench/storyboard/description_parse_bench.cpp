// Reading a 500-track description of about 200 KB into a CNvStoryboardDescription, against the
// floor of one QXmlStreamReader pass over the same text that takes every attribute's value as a
// string. The reader's lookups, number parsing and effect filing should keep it within 2.5 times
// the floor (target: at least 0.4 of the floor's speed).

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_description.h"

#include "bench/bench_support.h"

#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

namespace {

// The text is built on the first call and kept, so both benchmarks read the same characters and
// neither times the building.
const QString& DescriptionText()
{
    static const QString text = [] {
        QString xml = "<storyboard sceneWidth=\"1920\" sceneHeight=\"1080\">";
        for (int i = 0; i < 500; ++i) {
            // Each track carries 21 attributes: 8 of its own, the effect's name and two for each
            // of 6 params. Track 450, for example, gets width 100, height 80, centerX -150,
            // centerY 0, clipStart 4500, rotationZ 90 and transX 50.
            xml +=
                QString(
                    "<track source=\"image%1.png\" width=\"%2\" height=\"%3\" centerX=\"%4\" centerY=\"%5\" "
                    "clipStart=\"%6\" clipDuration=\"4000\" blendingMode=\"screen\">"
                    "<effect name=\"transform\"><param name=\"scaleX\" value=\"1.25\"/>"
                    "<param name=\"scaleY\" value=\"0.75\"/><param name=\"rotationZ\" value=\"%7\"/>"
                    "<param name=\"transX\" value=\"%8\"/><param name=\"transY\" value=\"-12.5\"/>"
                    "<param name=\"opacity\" value=\"0.8\"/></effect></track>")
                    .arg(i)
                    .arg(100 + i % 50)
                    .arg(80 + i % 30)
                    .arg(i % 400 - 200)
                    .arg(i % 300 - 150)
                    .arg(i * 10)
                    .arg(i % 360)
                    .arg(i % 100);
        }
        return xml + "</storyboard>";
    }();
    return text;
}

void BM_ParseDescription(benchmark::State& state)
{
    const QString& text = DescriptionText();
    CNvStoryboardParseContext context;
    for (auto _ : state) {
        QXmlStreamReader reader(text);
        // Moves on to the storyboard element, so that the parser starts on the root and not at the
        // document's start.
        reader.readNextStartElement();
        CNvStoryboardDescription* d = ParseStoryboardDescription(&context, &reader, 0);
        if (d->children.size() != 500) {
            state.SkipWithError("tracks were not read");
            delete d;
            break;
        }
        // Taking the tree down happens inside the loop, so its cost counts towards the parse time.
        d->Destroy();
        delete d;
    }
    // A QString holds two bytes per UTF-16 unit, hence the 2; the floor uses the same formula, so
    // the two rates compare directly. The kbytes counter is the UTF-8 size instead.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
    state.counters["kbytes"] = double(text.toUtf8().size()) / 1024;
}
BENCHMARK(BM_ParseDescription);

void BM_ReadEveryAttributeWithQXmlStreamReader(benchmark::State& state)
{
    const QString& text = DescriptionText();
    for (auto _ : state) {
        QXmlStreamReader reader(text);
        int64_t attributes = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            if (!reader.isStartElement())
                continue;
            for (const QXmlStreamAttribute& a : reader.attributes()) {
                // The copy into a string is the work being measured; DoNotOptimize keeps the
                // compiler from dropping it.
                const QString value = a.value().toString();
                benchmark::DoNotOptimize(value.constData());
                ++attributes;
            }
        }
        // A full pass sees 500 * 21 + 2 = 10502 attributes, so fewer than 10000 means that the
        // reader stopped early.
        if (attributes < 500 * 20) {
            state.SkipWithError("attributes were not read");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_ReadEveryAttributeWithQXmlStreamReader);

} // namespace
