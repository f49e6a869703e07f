#pragma once
// The parameter objects behind the parameter suite: the parameter set descriptor each effect
// descriptor owns and the parameter descriptors a plug-in defines in it during Describe; the
// parameter set instance each effect instance owns and its parameter instances, whose values are
// read through links from their descriptors and whose current values come from the effect
// instance's value source.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/plugins/plux_object.h"

#include <map>
#include <vector>

class CPluxVideoEffectInstance;

class CPluxParameterDescriptor : public CPluxObject
{
public:
    CPluxParameterDescriptor(const CNvByteArray& name, int32_t type);
    const CNvByteArray& Name() const { return m_name; }
    int32_t Type() const { return m_type; }
    const CPluxSchema* Schema() const override { return PluxParameterSchema(false, m_type); }

private:
    CNvByteArray m_name;
    int32_t m_type;
};

class CPluxParameterSetDescriptor : public CPluxObject
{
public:
    CPluxParameterSetDescriptor();
    ~CPluxParameterSetDescriptor() override;

    // Null for a null or empty name, a type outside 0–5 or a name already defined.
    CPluxParameterDescriptor* DefineParameter(const char* name, int32_t type);
    CPluxParameterDescriptor* FindParameter(const CNvByteArray& name) const;
    int32_t GetParameterCount() const { return int32_t(m_order.size()); }
    CPluxParameterDescriptor* GetParameter(uint32_t index) const;

private:
    std::map<CNvByteArray, CPluxParameterDescriptor*> m_byName; // one reference each
    std::vector<CPluxParameterDescriptor*> m_order;
};

class CPluxParameterSetInstance;

class CPluxParameterInstance : public CPluxObject
{
public:
    CPluxParameterInstance(CPluxParameterDescriptor* descriptor, CPluxParameterSetInstance* set);
    CPluxParameterDescriptor* Descriptor() const { return m_descriptor.Get(); }
    CPluxParameterSetInstance* Set() const { return m_set; }
    const CPluxSchema* Schema() const override { return PluxParameterSchema(true, m_descriptor->Type()); }

private:
    CNvComPtr<CPluxParameterDescriptor> m_descriptor;
    CPluxParameterSetInstance* m_set;
};

class CPluxParameterSetInstance : public CPluxObject
{
public:
    CPluxParameterSetInstance(CPluxParameterSetDescriptor* descriptor, CPluxVideoEffectInstance* effect);
    ~CPluxParameterSetInstance() override;

    CPluxParameterInstance* FindParameter(const CNvByteArray& name) const;
    CPluxVideoEffectInstance* Effect() const { return m_effect; }

private:
    CNvComPtr<CPluxParameterSetDescriptor> m_descriptor;
    CPluxVideoEffectInstance* m_effect;
    std::map<CNvByteArray, CPluxParameterInstance*> m_byName; // one reference each
};

const PluxParameterSuite* PluxParameterSuiteTable();
