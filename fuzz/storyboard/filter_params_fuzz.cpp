// Filter parameters arrive in downloaded storyboard packages: the mask generator's region list and
// the echo effect's opacity and colour arrays are text the filters split and convert. Reads the
// bytes as three such texts (split at the first two NUL bytes), hands them to the two members'
// parameter writes at a few times and checks that every write stays within what a reader of the
// settings may rely on: one region of finite points, finite opacities and colours.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_float_array.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filters.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"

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

// Checks each object the filters write.
class CCheckingSettings : public CNvEffectSettings
{
public:
    CCheckingSettings() : CNvEffectSettings(nullptr) {}
    void SetObjectParam(int32_t id, CNvFxArbitraryData* object) override
    {
        Check(object != nullptr);
        if (const CNvMaskGeneratorRegionInfo* regions = NvAsMaskRegionInfo(object)) {
            Check(id == 200 && regions->Regions().size() == 1);
            Check(!regions->Regions().front().vertices.isEmpty());
            for (float v : regions->Regions().front().vertices)
                Check(std::isfinite(v));
        } else if (auto* floats = dynamic_cast<CNvFloatArray*>(object)) {
            Check(id == 300 && floats->Count() >= 1);
            for (float v : floats->Values())
                Check(std::isfinite(v));
        } else if (auto* colours = dynamic_cast<CNvColorArray*>(object)) {
            Check(id == 400);
            for (const SNvColor& c : colours->Values())
                Check(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a));
        } else {
            Check(false);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        NvSetLogLevel(0);
        return true;
    }();
    (void)quiet;
    static CNvStoryboardParseContext parse;
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), int(size)).split('\0');
    const QString region = QString::fromUtf8(parts.value(0)).toHtmlEscaped();
    const QString opacities = QString::fromUtf8(parts.value(1)).toHtmlEscaped();
    const QString colours = QString::fromUtf8(parts.value(2)).toHtmlEscaped();
    struct SMember
    {
        const char* element;
        QString xml;
    };
    const SMember members[] = {
        {"maskGenerator",
         QString("<effect name=\"maskGenerator\"><param name=\"region\" value=\"%1\"/></effect>").arg(region)},
        {"videoEcho", QString("<effect name=\"videoEcho\"><param name=\"opacityArray\" value=\"%1\"/>"
                              "<param name=\"colorArray\" value=\"%2\"/></effect>")
                          .arg(opacities, colours)},
    };
    auto* variables = new CNvExpressionVarCtx;
    for (const SMember& m : members) {
        QXmlStreamReader reader(m.xml);
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("effect")))
            reader.readNext();
        if (!reader.isStartElement())
            continue;
        CNvStoryboardEffectElement element(parse.Catalog());
        element.ParseStoryboardEffectElement(&reader, 0);
        CNvStoryboardEffectInstanceContext context(&element, nullptr, variables);
        const SNvStoryboardFilterMember* member = NvFindStoryboardFilterMember(QLatin1String(m.element));
        Check(member && member->applyParams);
        for (double t : {0.0, 500.0, 1e9}) {
            auto* settings = new CCheckingSettings;
            member->applyParams(nullptr, &context, t, settings);
            settings->Release();
        }
    }
    variables->Release();
    return 0;
}
