// Storyboard descriptions arrive in downloaded packages (captions, stickers, packaged effects, wipe
// transitions). Reads arbitrary bytes as a description in normal and in wipe mode, evaluates the
// layer lists at three times (with and without a caption window) and both wipe tracks, and checks
// what any answer must satisfy: opacities within 0..1, finite local times, group layers that hold
// something and wipe layers of kind -1. The effect elements of every layer, and the first "effect"
// element of the input read on its own, are asked for every parameter the input names (static
// values, "expr:" values, animations and their keys) at ordinary and extreme times: a real is always
// finite, whatever the keys, curves or expressions say.

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_layer.h"

#include <QRegularExpression>
#include <QStringList>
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

// The parameter names the input mentions: a name no type defines is refused by the getters.
QStringList g_names;

void CheckElement(CNvStoryboardEffectElement* e)
{
    if (!e || e->IsUntyped())
        return;
    const double times[] = {-1e12, -1, 0, 0.5, 999.9, 1e9, 1e300};
    for (const QString& name : g_names) {
        const SNvStoryboardParamDef* def = e->EffectType()->GetParamDef(name);
        if (!def)
            continue;
        for (double t : times) {
            switch (def->valueType) {
            case NV_SB_PARAM_REAL:
                Check(std::isfinite(e->GetFloatParam(name, t, nullptr)));
                break;
            case NV_SB_PARAM_STRING:
                e->GetStringParam(name, t, nullptr);
                break;
            case NV_SB_PARAM_BOOL:
                e->GetBoolParam(name);
                break;
            default:
                e->GetColorParam(name);
                break;
            }
        }
    }
}

void CheckElements(const CNvStoryboardEffectList& list)
{
    for (CNvStoryboardEffectElement* e : list)
        CheckElement(e);
}

void CheckLayers(const CNvList<SNvStoryboardLayerEntry>& layers)
{
    for (const SNvStoryboardLayerEntry& entry : layers) {
        Check((entry.layer == nullptr) != (entry.group == nullptr));
        if (entry.IsGroup()) {
            Check(entry.group->opacity >= 0 && entry.group->opacity <= 1);
            Check(!entry.group->children.isEmpty());
            CheckElements(entry.group->filterEffects);
            CheckElement(entry.group->alphaPatternEffect);
            CheckLayers(entry.group->children);
        } else {
            Check(entry.layer->opacity >= 0 && entry.layer->opacity <= 1);
            Check(std::isfinite(entry.layer->localTime));
            CheckElements(entry.layer->filterEffects);
            CheckElement(entry.layer->alphaPatternEffect);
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
    static const QRegularExpression named(QStringLiteral("(?:paramName|name)=\"([^\"]{1,64})\""));
    g_names.clear();
    for (auto it = named.globalMatch(QString::fromUtf8(bytes)); it.hasNext() && g_names.size() < 64;)
        g_names.append(it.next().captured(1));
    {
        // An element read on its own, as the readers of wipe tracks and filters read theirs.
        QXmlStreamReader reader(bytes);
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("effect")))
            reader.readNext();
        if (reader.isStartElement()) {
            CNvStoryboardEffectElement element(context.Catalog());
            element.ParseStoryboardEffectElement(&reader, 1000);
            CheckElement(&element);
            element.Destroy();
        }
    }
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
