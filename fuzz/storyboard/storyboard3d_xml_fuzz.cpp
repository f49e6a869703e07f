// 3D storyboard documents come inside downloaded transition packages. Reads arbitrary bytes as a
// document in one- and two-input mode, evaluates the world transforms at a few times and aspect
// ratios, and checks what any answer must satisfy: the evaluation ends (parent links form no cycle)
// and reaches every object, at most three lights, every layer's source is
// one of the document's image sources, and a valid description has a view camera and a layer.

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard3d_description.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckDescription(CNvStoryboard3DDescription* d)
{
    Check(d->Lights().size() <= 3);
    Check(d->Objects().size() <= kNvSb3DMaxObjects);
    if (!d->IsInvalid()) {
        Check(d->ViewCamera() != nullptr);
        Check(!d->Layers().empty());
    }
    for (CNvStoryboard3DLayer* layer : d->Layers()) {
        Check(!layer->IsInvalid());
        if (layer->imageSource)
            Check(d->ImageSources().value(layer->sourceId) == layer->imageSource);
    }
    for (CNvStoryboard3DObjectBase* object : d->Objects()) {
        int depth = 0;
        for (CNvStoryboard3DObjectBase* p = object->Parent(); p; p = p->Parent())
            Check(++depth <= d->Objects().size());
    }
    const double times[] = {0, 500, 1e6, -250};
    const double ratios[] = {16.0 / 9.0, 0.5625, 0};
    for (double t : times) {
        for (double r : ratios) {
            d->EvaluateTransforms(t, r, nullptr);
            // Deep chains of large scales may overflow to infinity; drawing copes with that, so
            // only the end of the evaluation and its once-per-object rule are checked here.
            for (CNvStoryboard3DObjectBase* object : d->Objects())
                Check(object->IsEvaluated());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (NvSetLogLevel(0), true);
    (void)quiet;
    static CNvStoryboard3DParseContext context;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    for (bool twoInputs : {false, true}) {
        QXmlStreamReader reader(bytes);
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("storyboard3d")))
            reader.readNext();
        if (reader.atEnd())
            return 0;
        std::unique_ptr<CNvStoryboard3DDescription> d(
            CNvStoryboard3DDescription::Parse(&context, &reader, twoInputs ? 1000 : -1, twoInputs));
        Check(d != nullptr);
        Check(d->IsTwoInputs() == twoInputs);
        CheckDescription(d.get());
    }
    return 0;
}
