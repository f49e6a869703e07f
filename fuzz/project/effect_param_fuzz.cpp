// Parameter values reach effect instances from project files and packages: arbitrary typed values
// (raw payload bytes, NaN and infinities included), keys, curves, menu item ids and file paths.
// Drives an instance and a settings object with such input and checks that everything stored
// stays in range and every read answers without undefined behaviour.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns the input into a sequence of operations on two objects built over one made-up effect: an
// instance, reached by parameter name, and a settings object, reached by numeric id. The
// engine-side descriptor defines typed parameters with ranges, and the app-side one gives names to
// the same ids. A byte reader supplies operation, name, id and values, so an operation may pair a
// value with a parameter of another type. After each operation a few stored values are read back,
// and one out of range aborts the run at the operation that caused it.
class CFuzzEffectDesc : public CNvBaseEffectDescriptor
{
public:
    CFuzzEffectDesc() : CNvBaseEffectDescriptor("fuzz effect") {}

protected:
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        DefineObjectParam(50, nullptr);
        // The 0 to 20 here, the 0 to 64 below and the three menu items are repeated as literals in
        // the checks ending the input loop, so change them together.
        DefineIntParam(100, 10, 0, 20);
        DefineFloatParam(200, 64, 0, 64);
        DefineBoolParam(300, true);
        DefineMenuParam(400, 1, 3);
        DefineStringParam(500, NV_EFFECT_STRING_KIND_FILE_PATH, "a.png");
        DefineColorParam(600, 1, 0, 0, 1);
        DefinePosition2DParam(700, 0, 0);
        DefinePosition3DParam(800, 0, 0, 0);
        DefineIntArrayParam(-1000);
        DefineFloatArrayParam(-2000);
    }
};

// Pairs of item id and label: reading the menu back must give "a", "b" or "c", never a capital.
const char* const kMenuItems[] = {"a", "A", "b", "B", "c", "C"};

class CFuzzAppFxDesc : public CNvAppFxDesc
{
public:
    CNvString GetName() const override { return "Fuzz Fx"; }
    bool IsVideoFx() const override { return true; }

protected:
    void DefineParams() override
    {
        // Each id must be one the engine descriptor defines; the two array ids get no name here
        // and are reached only through the settings.
        DefineParam("Object", "", 50);
        DefineParam("Int", "", 100);
        DefineParam("Float", "", 200);
        DefineParam("Bool", "", 300);
        DefineMenu("Menu", "", 400, kMenuItems, -1);
        DefineParam("String", "", 500);
        DefineParam("Color", "", 600);
        DefineParam("Pos2", "", 700);
        DefineParam("Pos3", "", 800);
    }
};

// "None" and the two names after it are not defined by the descriptor above, so lookups of
// undeclared names are tried too. The loop picks with % 12, which must match the length of this
// table and of kIds.
const char* const kNames[] = {"Object",           "Int",        "Float", "Bool", "Menu",
                              "String",           "Color",      "Pos2",  "Pos3", "None",
                              "Filter Intensity", "Region Data"};
const int32_t kIds[] = {50, 100, 200, 300, 400, 500, 600, 700, 800, 999, -1000, -2000};

struct SReader
{
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool More() const { return pos < size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    void Bytes(void* out, size_t n)
    {
        std::memset(out, 0, n);
        // pos never passes size, so the subtraction cannot wrap. With size 10, pos 7 and n 8,
        // three bytes are copied and the other five stay zero.
        const size_t take = pos + n <= size ? n : size - pos;
        std::memcpy(out, data + pos, take);
        pos += take;
    }
    template <typename T> T Value()
    {
        T v;
        Bytes(&v, sizeof v);
        return v;
    }
    CNvByteArray Text()
    {
        const size_t n = Byte() % 16;
        CNvByteArray text(int(n), '\0');
        Bytes(text.data(), n);
        return text;
    }
    SNvFxParamVal Param()
    {
        // Gives types -1 to 9, whatever type the target parameter has.
        SNvFxParamVal v(int32_t(Byte() % 11) - 1);
        Bytes(&v.payload, sizeof v.payload);
        if (v.type == NV_FX_PARAM_TYPE_BOOL)
            v.payload.bytes[0] &= 1; // a bool object holds 0 or 1
        v.text = CNvString::fromUtf8(Text());
        return v;
    }
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        NvSetLogLevel(0);
        return true;
    }();
    (void)quiet;

    // Order matters: the engine descriptor is initialized before the app descriptor is bound to
    // it, and only then is an instance created.
    auto engine = CNvComPtr<CFuzzEffectDesc>::Adopt(new CFuzzEffectDesc());
    engine->Initialize(true);
    auto desc = CNvComPtr<CFuzzAppFxDesc>::Adopt(new CFuzzAppFxDesc());
    desc->Init(engine.Get());
    auto inst = CNvComPtr<CNvAppFxInstance>::Adopt(desc->CreateInstance());
    INvEffectSettings* raw = nullptr;
    engine->CreateEffectSettings(&raw);
    auto settings = CNvComPtr<INvEffectSettings>::Adopt(raw);

    SReader in{data, size};
    // Every pass consumes at least one byte, so the loop ends; an operation cut short by the end
    // of input runs on zeros.
    while (in.More()) {
        const uint8_t op = in.Byte() % 12;
        const char* name = kNames[in.Byte() % 12];
        const int32_t id = kIds[in.Byte() % 12];
        switch (op) {
        case 0:
            inst->SetParamValue(name, in.Param(), true);
            break;
        case 1:
            inst->SetKeyFrame(name, in.Value<int64_t>(), in.Param());
            break;
        case 2: {
            CNvMap<int64_t, SNvFxParamVal> keys;
            // Zero to three keys, so an empty curve is also set.
            for (int n = in.Byte() % 4; n > 0; --n)
                keys.insert(in.Value<int16_t>(), in.Param());
            inst->SetKeyFrameCurve(name, keys);
            break;
        }
        case 3: {
            SNvFxParamVal v;
            inst->GetParamValueAtTime(name, in.Value<int64_t>(), &v);
            inst->FindKeyFrameTime(name, in.Value<int64_t>(), in.Byte());
            break;
        }
        case 4:
            settings->SetTimes(in.Value<int64_t>(), in.Value<int64_t>(), 0);
            settings->SetAspectCode(in.Byte() % 8);
            inst->FillEffectSettings(settings.Get());
            break;
        case 5:
            inst->SetParamMenu("Menu", in.Text());
            inst->GetParamMenu("Menu");
            break;
        case 6:
            settings->SetParamValue(id, in.Param());
            break;
        case 7:
            // A double such as 1e300 or NaN has no int32_t counterpart, so the same id is read
            // back as integer and menu.
            settings->SetFloatParam(id, in.Value<double>());
            settings->GetIntParam(id);
            settings->GetMenuParam(id);
            break;
        case 8:
            settings->SetIntParam(id, in.Value<int32_t>());
            settings->SetMenuParam(id, in.Value<uint32_t>());
            settings->GetFloatParam(id);
            break;
        case 9: {
            float values[4];
            in.Bytes(values, sizeof values);
            const int32_t count = in.Byte() % 5;
            settings->SetFloatArray(id, values, count);
            float out[4];
            // The remainder keeps its sign, giving counts from -4 to 4: negative ones are tried,
            // yet no more than the four floats of out are requested.
            settings->GetFloatArrayRange(id, in.Value<int8_t>(), in.Value<int8_t>() % 5, out);
            settings->GetFloatArrayElement(id, in.Value<int8_t>());
            break;
        }
        case 10:
            InsertAspectRatioTag(CNvString::fromUtf8(in.Text()), in.Byte() % 8);
            break;
        case 11:
            inst->SetExpressionVariable(in.Text(), CNvVariant(in.Value<int32_t>()));
            break;
        }

        // Whatever came in, stored values stay within their ranges.
        const int32_t i = inst->GetParamInt("Int");
        Check(i >= 0 && i <= 20);
        const double f = inst->GetParamFloat("Float");
        // A stored NaN fails both comparisons and so aborts as well.
        Check(f >= 0 && f <= 64);
        const CNvString item = inst->GetParamMenu("Menu");
        Check(item == "a" || item == "b" || item == "c");
        Check(settings->GetMenuParam(400) < 3);
    }
    // Closes the instance while both descriptors are still held; the holders then release in
    // reverse order, the engine descriptor last.
    inst->Close(nullptr);
    return 0;
}
