// Storyboard descriptions arrive in downloaded packages (captions, stickers, packaged effects, wipe
// transitions). Reads arbitrary bytes as a description in normal and in wipe mode, evaluates the
// layer lists at three times (with and without a caption window) and both wipe tracks, and checks
// what any answer must satisfy: opacities within 0..1, finite local times, group layers that hold
// something and wipe layers of kind -1.

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_layer.h"

#include <QXmlStreamReader>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckLayers(const CNvList<SNvStoryboardLayerEntry>& layers)
{
    for (const SNvStoryboardLayerEntry& entry : layers) {
        Check((entry.layer == nullptr) != (entry.group == nullptr));
        if (entry.IsGroup()) {
            Check(entry.group->opacity >= 0 && entry.group->opacity <= 1);
            Check(!entry.group->children.isEmpty());
            CheckLayers(entry.group->children);
        } else {
            Check(entry.layer->opacity >= 0 && entry.layer->opacity <= 1);
            Check(std::isfinite(entry.layer->localTime));
        }
    }
}

void Evaluate(CNvStoryboardDescription* d)
{
    const SNvStoryboardCaptionWindow window{3000, 500, 500};
    const double times[] = {0, 1234.5, 1e7};
    for (double t : times) {
        CNvList<SNvStoryboardLayerEntry> layers;
        d->BuildLayerList(t, nullptr, 1, 1, nullptr, &layers);
        d->BuildLayerList(t, &window, 0.5f, 2, nullptr, &layers);
        CheckLayers(layers);
        NvFreeStoryboardLayers(&layers);
        for (SNvStoryboardLayer* wipe :
             {d->EvaluateWipeSrcTrack(t, nullptr), d->EvaluateWipeDstTrack(t, nullptr)}) {
            if (wipe)
                Check(wipe->sourceKind == -1 && wipe->opacity >= 0 && wipe->opacity <= 1);
            delete wipe;
        }
    }
    CNvList<SNvStoryboardCafSource> cafs;
    d->CollectCafSources(&cafs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        NvSetLogLevel(0);
        return true;
    }();
    (void)quiet;
    static CNvStoryboardParseContext context;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    for (int32_t flags : {int32_t(0), int32_t(NV_SB_PARSE_WIPE)}) {
        QXmlStreamReader reader(bytes);
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("storyboard")))
            reader.readNext();
        if (!reader.isStartElement())
            return 0;
        CNvStoryboardDescription* d = ParseStoryboardDescription(&context, &reader, flags);
        Check(d != nullptr);
        Evaluate(d);
        d->Destroy();
        delete d;
    }
    return 0;
}
