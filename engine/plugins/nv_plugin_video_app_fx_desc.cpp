/*
 * Presents a Plux plug-in as an engine effect. The descriptor translates the plug-in's parameter
 * set into engine parameter definitions, and CreateInstance pairs a plug-in instance with a
 * callback and a public instance. When the plug-in asks for a parameter, the callback fetches the
 * value for that time from the linked public instance. The plug-in instance can pass to an engine
 * context, so the public instance unlinks the callback on destruction and uses m_attached to
 * decide who gives the plug-in instance back to the host.
 */
#include "engine/plugins/nv_plugin_video_app_fx_desc.h"

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_plugin_video_effect_context.h"
#include "engine/foundation/nv_log.h"
#include "engine/plugins/plux_host.h"

#include <mutex>

namespace {

// The parameter of this name is answered from the plug-in's transition progress, not from a value
// stored in the public instance.
const char kProgress[] = "Progress";
// Owns the bytes behind the string pointer given to the plug-in. The pointer holds only until the
// next string request on the same thread, which replaces the contents.
thread_local CNvByteArray t_stringValue;

} // namespace

// The value source of plug-in instances made for public instances.
class CNvPluginVideoAppFxCallback : public INvPluginInstanceCallback
{
public:
    int32_t AddRef() override { return m_refs.fetch_add(1) + 1; }
    int32_t Release() override
    {
        // fetch_sub returns the count before the decrement, so the last release sees 1 and gets 0
        // here.
        const int32_t left = m_refs.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    // Shares its mutex with GetParameterValue, so Link(nullptr) waits for a running request to
    // finish, and later requests find no instance and return false.
    void Link(CNvPluginVideoAppFxInstance* instance)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_instance = instance;
    }

    bool GetParameterValue(const CNvByteArray& name, double timeMs, void** outputs) override;

private:
    // Private, so that outside code must end the object's life through Release.
    ~CNvPluginVideoAppFxCallback() = default;

    // Starts at 1 for the creator's reference, which CreateInstance hands to its holder.
    std::atomic<int32_t> m_refs{1};
    std::mutex m_mutex;
    // Not owned; the public instance sets it on construction and clears it on destruction.
    CNvPluginVideoAppFxInstance* m_instance = nullptr;
};

// Holds the mutex for the whole lookup, so the public instance cannot finish unlinking while its
// values are being read. False means that no value was delivered: unlinked source, unknown
// parameter, missing output slot or unsupported type.
bool CNvPluginVideoAppFxCallback::GetParameterValue(const CNvByteArray& name, double timeMs, void** outputs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_instance || !outputs)
        return false;
    CPluxVideoEffectInstance* plugin = m_instance->PluginInstance();
    CPluxParameterInstance* parameter = plugin ? plugin->ParameterSet()->FindParameter(name) : nullptr;
    if (!parameter) {
        NvWarningF("Unknown parameter '%s' in plugin '%s'", name.constData(),
                   plugin ? plugin->Descriptor()->Identifier().constData() : "");
        return false;
    }
    const int32_t type = parameter->Descriptor()->Type();
    // A colour uses four separate output pointers, the other types one; all are checked before
    // anything is written.
    const int32_t count = type == PluxParamColour ? 4 : 1;
    for (int32_t i = 0; i < count; ++i)
        if (!outputs[i])
            return false;
    if (name == kProgress) {
        *static_cast<double*>(outputs[0]) = plugin->GetTransitionProgress();
        return true;
    }
    // Milliseconds are scaled by 1000 and the fraction is cut off: 33.3667 becomes 33366.
    const int64_t time = int64_t(timeMs * 1000.0);
    switch (type) {
    case PluxParamInt:
        *static_cast<int32_t*>(outputs[0]) = m_instance->GetParamIntAtTime(name, time);
        return true;
    case PluxParamChoice: {
        // A menu's value is its item index.
        SNvFxParamVal value;
        if (!m_instance->GetParamValueAtTime(name, time, &value) || value.type != NV_FX_PARAM_TYPE_MENU)
            return false;
        *static_cast<int32_t*>(outputs[0]) = value.payload.menuIndex;
        return true;
    }
    case PluxParamDouble:
        *static_cast<double*>(outputs[0]) = m_instance->GetParamFloatAtTime(name, time);
        return true;
    // Booleans cross the plug-in interface as a 32-bit 0 or 1.
    case PluxParamBool:
        *static_cast<int32_t*>(outputs[0]) = m_instance->GetParamBoolAtTime(name, time) ? 1 : 0;
        return true;
    case PluxParamColour: {
        float c[4] = {0, 0, 0, 0};
        m_instance->GetParamColorAtTime(name, time, c);
        // The engine holds colours as floats, so each component is widened into its own double.
        for (int i = 0; i < 4; ++i)
            *static_cast<double*>(outputs[i]) = c[i];
        return true;
    }
    case PluxParamString:
        t_stringValue = m_instance->GetParamStringAtTime(name, time).toUtf8();
        *static_cast<const char**>(outputs[0]) = t_stringValue.constData();
        return true;
    default:
        return false;
    }
}

// The public name is the identifier behind a fixed prefix, so "blur" becomes "plugin:blur".
CNvPluginVideoAppFxDesc::CNvPluginVideoAppFxDesc(CPluxVideoEffectDescriptor* descriptor,
                                                 const CNvByteArray& identifier)
    : m_descriptor(descriptor), m_identifier(identifier),
      m_name(QStringLiteral("plugin:") + CNvString::fromUtf8(identifier))
{
}

CNvPluginVideoAppFxDesc::~CNvPluginVideoAppFxDesc() = default;

bool CNvPluginVideoAppFxDesc::IsTransition() const
{
    return m_descriptor && m_descriptor->EffectKind() == 1;
}

// Needs the host and a descriptor before it starts, since DefinePluginParameters uses m_descriptor
// without testing it.
bool CNvPluginVideoAppFxDesc::RegisterPluginParameters(INvEffectDescriptor* engineDescriptor)
{
    if (!NvPluxHost() || !m_descriptor)
        return false;
    // Init runs DefineParams, which publishes the plug-in's parameters.
    return Init(engineDescriptor) && m_parametersOk;
}

// Returns nothing itself, so the outcome travels through m_parametersOk to
// RegisterPluginParameters.
void CNvPluginVideoAppFxDesc::DefineParams()
{
    m_parametersOk = DefinePluginParameters();
}

// Walks the plug-in's parameters in order and stops with false at the first one that has a missing
// property, an unknown type or a definition the engine refuses.
bool CNvPluginVideoAppFxDesc::DefinePluginParameters()
{
    CPluxParameterSetDescriptor* set = m_descriptor->ParameterSet();
    for (int32_t i = 0; i < set->GetParameterCount(); ++i) {
        CPluxParameterDescriptor* parameter = set->GetParameter(uint32_t(i));
        CPluxPropertySet* props = parameter->Properties();
        const CNvByteArray& name = parameter->Name();
        SNvEffectParamDef def;
        // The public id is derived from the parameter's index, so the order of the plug-in's set
        // matters.
        def.id = NvPluginPublicParamId(i);
        SPluxValue v;
        std::vector<SPluxValue> values;
        // Every call reuses v, so a result has to be copied into def before the next read.
        auto read = [&](int32_t id, int32_t type) { return props->GetValue(id, 0, type, &v) == PluxStatusOk; };
        switch (parameter->Type()) {
        case PluxParamInt:
            def.type = NV_FX_PARAM_TYPE_INT;
            if (!read(PluxPropParamDefault, PluxTypeInt))
                return false;
            def.value.intValue.defaultValue = v.integer;
            if (!read(PluxPropParamMin, PluxTypeInt))
                return false;
            def.value.intValue.minValue = v.integer;
            if (!read(PluxPropParamMax, PluxTypeInt))
                return false;
            def.value.intValue.maxValue = v.integer;
            break;
        case PluxParamDouble:
            def.type = NV_FX_PARAM_TYPE_FLOAT;
            if (!read(PluxPropParamDefault, PluxTypeDouble))
                return false;
            def.value.floatValue.defaultValue = v.number;
            if (!read(PluxPropParamMin, PluxTypeDouble))
                return false;
            def.value.floatValue.minValue = v.number;
            if (!read(PluxPropParamMax, PluxTypeDouble))
                return false;
            def.value.floatValue.maxValue = v.number;
            break;
        case PluxParamBool:
            def.type = NV_FX_PARAM_TYPE_BOOL;
            if (!read(PluxPropParamDefault, PluxTypeInt))
                return false;
            def.value.boolValue = v.integer != 0;
            break;
        case PluxParamChoice: {
            def.type = NV_FX_PARAM_TYPE_MENU;
            int32_t count = 0;
            if (props->GetCount(PluxPropParamMenuItems, &count) != PluxStatusOk)
                return false;
            if (count <= 0) {
                NvErrorF("Plugin menu paramter '%s' has no menu items!", name.constData());
                return false;
            }
            if (!read(PluxPropParamDefault, PluxTypeInt))
                return false;
            // The default is an index into the items: with 3 items, 0 to 2 pass and 3 is refused.
            if (v.integer < 0 || v.integer >= count) {
                NvErrorF("Plugin menu paramter '%s' has invalid default menu item!", name.constData());
                return false;
            }
            def.value.menuValue.defaultIndex = uint32_t(v.integer);
            def.value.menuValue.itemCount = uint32_t(count);
            if (props->GetValues(PluxPropParamMenuItems, count, PluxTypeString, &values) != PluxStatusOk)
                return false;
            // Each item's text is entered twice, so items A and B become A, A, B, B. The pointers
            // refer to text inside values, which must stay unchanged until DefineMenuParam
            // returns.
            std::vector<const char*> pairs;
            for (const SPluxValue& item : values) {
                pairs.push_back(item.text.constData());
                pairs.push_back(item.text.constData());
            }
            if (!DefineMenuParam(name, &def, pairs.data()))
                return false;
            // The menu is already defined, so this skips the DefineCustomParam call after the
            // switch.
            continue;
        }
        case PluxParamColour:
            def.type = NV_FX_PARAM_TYPE_COLOR;
            if (props->GetValues(PluxPropParamDefault, 4, PluxTypeDouble, &values) != PluxStatusOk)
                return false;
            for (int c = 0; c < 4; ++c)
                def.value.color[c] = float(values[size_t(c)].number);
            break;
        case PluxParamString: {
            def.type = NV_FX_PARAM_TYPE_STRING;
            if (!read(PluxPropParamDefault, PluxTypeString))
                return false;
            def.defaultText = CNvString::fromUtf8(v.text);
            if (!read(PluxPropParamStringKind, PluxTypeInt))
                return false;
            // Kinds 1 to 4 pass through and anything else becomes 0: 3 stays 3, 7 turns into 0.
            def.value.stringKind = v.integer >= 1 && v.integer <= 4 ? v.integer : 0;
            break;
        }
        default:
            return false;
        }
        if (!DefineCustomParam(name, def))
            return false;
    }
    return true;
}

CNvAppFxInstance* CNvPluginVideoAppFxDesc::CreateInstance()
{
    CPluxHost* host = NvPluxHost();
    if (!host)
        return nullptr;
    auto* callback = new CNvPluginVideoAppFxCallback;
    // Adopts the callback's initial reference without adding one, so the early returns below free
    // the callback.
    CNvComPtr<INvPluginInstanceCallback> holder = CNvComPtr<INvPluginInstanceCallback>::Adopt(callback);
    SPluxLoadedPlugin* plugin = host->FindLoadedPlugin(m_identifier);
    if (!plugin)
        return nullptr;
    // The callback is not linked yet, so a value requested during creation gets false.
    CPluxVideoEffectInstance* instance = host->CreateInstance(plugin, 1, callback);
    if (!instance)
        return nullptr;
    auto* made = new CNvPluginVideoAppFxInstance(this, instance, callback);
    instance->Release(); // the public instance holds its own
    return made;
}

// Takes its own references on both objects, which lets CreateInstance drop the ones it holds.
// Linking comes last and opens the way for value requests.
CNvPluginVideoAppFxInstance::CNvPluginVideoAppFxInstance(CNvPluginVideoAppFxDesc* desc,
                                                         CPluxVideoEffectInstance* instance,
                                                         CNvPluginVideoAppFxCallback* callback)
    : CNvAppFxInstance(desc), m_instance(instance), m_callback(callback)
{
    m_instance->AddRef();
    m_callback->AddRef();
    m_callback->Link(this);
}

CNvPluginVideoAppFxInstance::~CNvPluginVideoAppFxInstance()
{
    // The plug-in instance (and with it the value source) may outlive this object in an engine
    // context: the source must not reach back into it any more.
    m_callback->Link(nullptr);
    m_callback->Release();
    // An instance no engine context took over is given back here; otherwise the context's cleanup
    // gives it back after its last action.
    if (!m_attached.load())
        if (CPluxHost* host = NvPluxHost())
            host->ReleaseVideoEffectInstance(m_instance);
    // Dropped last because the host call above still needs the pointer.
    m_instance->Release();
}

// Hands the plug-in instance to a context that supports plug-in effects. With a null context or
// one lacking that interface, m_attached keeps its value, and if it was never set the destructor
// returns the instance to the host.
void CNvPluginVideoAppFxInstance::OnEffectContextCreated(INvEffectContext* context)
{
    if (!context)
        return;
    INvPluginVideoEffectContext* face = nullptr;
    context->QueryInterface(IID_INvPluginVideoEffectContext, reinterpret_cast<void**>(&face));
    if (!face)
        return;
    face->SetPluginInstance(m_instance);
    // Balances the reference that QueryInterface added.
    face->Release();
    m_attached.store(true);
}
