/*
 * Implements effect parameters in two layers: descriptors, which a plug-in defines by name, and
 * instances, built one per descriptor when a parameter set instance is made. Both kinds of set
 * find parameters by name and release them when destroyed. The functions gathered in kSuite are
 * the plug-in's way in: each turns a handle back into an object through CPluxObject::FromHandle
 * and answers with a status code. Parameter values are not stored here; getParameterValue asks the
 * effect instance that the set belongs to.
 */
#include "engine/plugins/plux_parameter.h"

#include "engine/plugins/plux_video_effect.h"

#include <cstdarg>

CPluxParameterDescriptor::CPluxParameterDescriptor(const CNvByteArray& name, int32_t type)
    : CPluxObject(PluxKindParameterDescriptor), m_name(name), m_type(type)
{
    CPluxPropertySet* set = Properties();
    set->DefineValue(PluxPropName, PluxTypeString, true, 1, {SPluxValue::String(name)});
    // The label starts out equal to the name, so it has text even if nothing sets it later.
    set->DefineValue(PluxPropLabel, PluxTypeString, false, 1, {SPluxValue::String(name)});
    set->DefineValue(PluxPropParamType, PluxTypeInt, true, 1, {SPluxValue::Int(type)});
}

CPluxParameterSetDescriptor::CPluxParameterSetDescriptor() : CPluxObject(PluxKindParameterSetDescriptor) {}

CPluxParameterSetDescriptor::~CPluxParameterSetDescriptor()
{
    // Each parameter is released once, through the map; m_order lists the same objects and gets no
    // release of its own here.
    for (auto& entry : m_byName)
        entry.second->Release();
}

// Gives null for a null or empty name, a type outside 0 to 5, or a name already in the set.
// Otherwise the same object goes into both containers: m_byName for lookup, m_order for access in
// definition order.
CPluxParameterDescriptor* CPluxParameterSetDescriptor::DefineParameter(const char* name, int32_t type)
{
    if (!name || type < 0 || type > 5 || !*name)
        return nullptr;
    const CNvByteArray key(name);
    if (m_byName.count(key))
        return nullptr;
    auto* parameter = new CPluxParameterDescriptor(key, type);
    m_byName.emplace(key, parameter);
    m_order.push_back(parameter);
    return parameter;
}

CPluxParameterDescriptor* CPluxParameterSetDescriptor::FindParameter(const CNvByteArray& name) const
{
    const auto found = m_byName.find(name);
    return found == m_byName.end() ? nullptr : found->second;
}

CPluxParameterDescriptor* CPluxParameterSetDescriptor::GetParameter(uint32_t index) const
{
    // The index is unsigned, so a negative number converted by a caller becomes huge and also
    // gives null.
    return index < m_order.size() ? m_order[index] : nullptr;
}

namespace {

// Turns a failed read into empty text, so the constructor below can use the result without
// checking a status.
CNvByteArray StringOf(CPluxPropertySet* set, int32_t id)
{
    SPluxValue value;
    return set->GetValue(id, 0, PluxTypeString, &value) == PluxStatusOk ? value.text : CNvByteArray();
}

} // namespace

CPluxParameterInstance::CPluxParameterInstance(CPluxParameterDescriptor* descriptor, CPluxParameterSetInstance* set)
    : CPluxObject(PluxKindParameterInstance), m_descriptor(descriptor), m_set(set)
{
    CPluxPropertySet* own = Properties();
    CPluxPropertySet* from = descriptor->Properties();
    for (int32_t id : {int32_t(PluxPropName), int32_t(PluxPropParamType), int32_t(PluxPropParamExtraInt),
                       int32_t(PluxPropParamDefault)})
        own->AddThrough(id, from);
    const int32_t type = descriptor->Type();
    // Relies on the numeric order of the type constants: a type added below PluxParamColour would
    // get a minimum and maximum too.
    if (type <= PluxParamColour) {
        own->AddThrough(PluxPropParamMin, from);
        own->AddThrough(PluxPropParamMax, from);
    }
    if (type == PluxParamChoice)
        own->AddThrough(PluxPropParamMenuItems, from);
    if (type == PluxParamString)
        own->AddThrough(PluxPropParamStringKind, from);
    // Label and extra text become values of the instance's own, starting from the descriptor's
    // text at this moment, unlike the properties passed to AddThrough with the descriptor's set.
    own->DefineValue(PluxPropLabel, PluxTypeString, false, 1, {SPluxValue::String(StringOf(from, PluxPropLabel))});
    own->DefineValue(PluxPropParamExtraText, PluxTypeString, false, 1,
                     {SPluxValue::String(StringOf(from, PluxPropParamExtraText))});
}

CPluxParameterSetInstance::CPluxParameterSetInstance(CPluxParameterSetDescriptor* descriptor,
                                                     CPluxVideoEffectInstance* effect)
    : CPluxObject(PluxKindParameterSetInstance), m_descriptor(descriptor), m_effect(effect)
{
    // Without a descriptor the set stays empty and lookups in it return null.
    if (!descriptor)
        return;
    for (int32_t i = 0; i < descriptor->GetParameterCount(); ++i) {
        CPluxParameterDescriptor* parameter = descriptor->GetParameter(uint32_t(i));
        // The new instance cannot be lost to a duplicate key, because DefineParameter refuses a
        // name already taken.
        m_byName.emplace(parameter->Name(), new CPluxParameterInstance(parameter, this));
    }
}

CPluxParameterSetInstance::~CPluxParameterSetInstance()
{
    for (auto& entry : m_byName)
        entry.second->Release();
}

CPluxParameterInstance* CPluxParameterSetInstance::FindParameter(const CNvByteArray& name) const
{
    const auto found = m_byName.find(name);
    return found == m_byName.end() ? nullptr : found->second;
}

namespace {

int32_t defineParameter(PluxHandle handle, const char* name, int32_t type, PluxPropertySetHandle* properties)
{
    if (!handle || !name)
        return PluxStatusInvalidArgument;
    // Repeats the range test of DefineParameter so that a bad type does not end as its null
    // result, which is reported below as PluxStatusDuplicate.
    if (type < 0 || type > 5)
        return PluxStatusInvalidArgument;
    auto* set = static_cast<CPluxParameterSetDescriptor*>(CPluxObject::FromHandle(handle, PluxKindParameterSetDescriptor));
    if (!set)
        return PluxStatusWrongHandle;
    CPluxParameterDescriptor* parameter = set->DefineParameter(name, type);
    if (!parameter)
        return PluxStatusDuplicate;
    if (properties)
        *properties = parameter->Properties()->Handle();
    return PluxStatusOk;
}

// The kind of the handle picks the layer: a set descriptor yields a parameter descriptor, a set
// instance a parameter instance. An unknown name returns PluxStatusUnsupported with neither output
// written.
int32_t getParameter(PluxHandle handle, const char* name, PluxHandle* parameter, PluxPropertySetHandle* properties)
{
    if (!handle || !name || !parameter)
        return PluxStatusInvalidArgument;
    CPluxObject* object = CPluxObject::FromHandle(handle);
    if (!object)
        return PluxStatusWrongHandle;
    CPluxObject* found = nullptr;
    if (object->Kind() == PluxKindParameterSetDescriptor)
        found = static_cast<CPluxParameterSetDescriptor*>(object)->FindParameter(CNvByteArray(name));
    else if (object->Kind() == PluxKindParameterSetInstance)
        found = static_cast<CPluxParameterSetInstance*>(object)->FindParameter(CNvByteArray(name));
    else
        return PluxStatusWrongHandle;
    if (!found)
        return PluxStatusUnsupported;
    *parameter = found->Handle();
    if (properties)
        *properties = found->Properties()->Handle();
    return PluxStatusOk;
}

int32_t getParameterSetProperties(PluxHandle handle, PluxPropertySetHandle* properties)
{
    if (!handle || !properties)
        return PluxStatusInvalidArgument;
    CPluxObject* object = CPluxObject::FromHandle(handle);
    // Both kinds of set are accepted, since the property set comes from the common base class.
    if (!object || (object->Kind() != PluxKindParameterSetDescriptor && object->Kind() != PluxKindParameterSetInstance))
        return PluxStatusWrongHandle;
    *properties = object->Properties()->Handle();
    return PluxStatusOk;
}

int32_t getParameterProperties(PluxHandle handle, PluxPropertySetHandle* properties)
{
    if (!handle || !properties)
        return PluxStatusInvalidArgument;
    CPluxObject* object = CPluxObject::FromHandle(handle);
    if (!object || (object->Kind() != PluxKindParameterDescriptor && object->Kind() != PluxKindParameterInstance))
        return PluxStatusWrongHandle;
    *properties = object->Properties()->Handle();
    return PluxStatusOk;
}

int32_t getParameterValue(PluxHandle handle, ...)
{
    auto* parameter = static_cast<CPluxParameterInstance*>(CPluxObject::FromHandle(handle, PluxKindParameterInstance));
    if (!parameter)
        return PluxStatusWrongHandle;
    // Exactly as many result addresses as the type takes are read from the argument list.
    void* outputs[4] = {nullptr, nullptr, nullptr, nullptr};
    // The type must be known before the argument list is read: a colour takes four addresses,
    // other types one, and reading more than the caller passed is undefined behaviour.
    const int32_t count = parameter->Descriptor()->Type() == PluxParamColour ? 4 : 1;
    va_list args;
    va_start(args, handle);
    for (int32_t i = 0; i < count; ++i)
        outputs[i] = va_arg(args, void*);
    va_end(args);
    // Checked before the effect is asked, so a colour call whose third address is null fails with
    // nothing written.
    for (int32_t i = 0; i < count; ++i)
        if (!outputs[i])
            return PluxStatusFailed;
    CPluxVideoEffectInstance* effect = parameter->Set() ? parameter->Set()->Effect() : nullptr;
    if (!effect || !effect->GetParameterValue(parameter->Descriptor()->Name(), outputs))
        return PluxStatusFailed;
    return PluxStatusOk;
}

// Entries are matched to the members of PluxParameterSuite by position, so their order must follow
// that struct.
const PluxParameterSuite kSuite = {&defineParameter, &getParameter, &getParameterSetProperties,
                                   &getParameterProperties, &getParameterValue};

} // namespace

const PluxParameterSuite* PluxParameterSuiteTable()
{
    return &kSuite;
}
