#pragma once
// The public descriptor of one registered plug-in, named "plugin:" + its identifier: it publishes
// the plug-in's parameters as public parameters, gives every public instance a plug-in instance of
// its own, and answers the plug-in's parameter requests from the public instance's values.

#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"

#include <atomic>

class CPluxVideoEffectDescriptor;
class CPluxVideoEffectInstance;
class CNvPluginVideoAppFxInstance;
class CNvPluginVideoAppFxCallback;

// The public id of the plug-in's parameter at definition position i.
constexpr int32_t NvPluginPublicParamId(int32_t i)
{
    return -1000000 - i;
}

class CNvPluginVideoAppFxDesc : public CNvAppFxDesc
{
public:
    CNvPluginVideoAppFxDesc(CPluxVideoEffectDescriptor* descriptor, const CNvByteArray& identifier);

    // Binds the engine descriptor of "plugin video fx" and publishes the plug-in's parameters; false
    // (with the reason logged) when one of them cannot be published.
    bool RegisterPluginParameters(INvEffectDescriptor* engineDescriptor);

    CNvAppFxInstance* CreateInstance() override;
    CNvString GetName() const override { return m_name; }
    bool IsTransition() const override;
    bool IsVideoFx() const override { return true; }
    const CNvByteArray& Identifier() const { return m_identifier; }

protected:
    ~CNvPluginVideoAppFxDesc() override;
    void DefineParams() override;

private:
    bool DefinePluginParameters();

    CPluxVideoEffectDescriptor* m_descriptor; // the host's, alive while the host is
    CNvByteArray m_identifier;
    CNvString m_name;
    bool m_parametersOk = false;
};

class CNvPluginVideoAppFxInstance : public CNvAppFxInstance
{
public:
    CNvPluginVideoAppFxInstance(CNvPluginVideoAppFxDesc* desc, CPluxVideoEffectInstance* instance,
                                CNvPluginVideoAppFxCallback* callback);
    CPluxVideoEffectInstance* PluginInstance() const { return m_instance; }

protected:
    ~CNvPluginVideoAppFxInstance() override;
    void OnEffectContextCreated(INvEffectContext* context) override;

private:
    CPluxVideoEffectInstance* m_instance; // one reference
    CNvPluginVideoAppFxCallback* m_callback; // one reference; unlinked when this instance goes
    std::atomic<bool> m_attached{false};      // an engine context took the plug-in instance over
};
