#pragma once
// INvPluginVideoEffectContext: the face of the effect context of "plugin video fx" that holds the
// plug-in instance its renders drive.

#include "engine/foundation/nv_light_unknown.h"

class INvPluginEffectInstance;

// {2AFC92B2-FC3E-4651-8555-C7E3E34A26C9}
constexpr SNvGuid IID_INvPluginVideoEffectContext = {
    0x2afc92b2, 0xfc3e, 0x4651, {0x85, 0x55, 0xc7, 0xe3, 0xe3, 0x4a, 0x26, 0xc9}};

class INvPluginVideoEffectContext : public INvUnknown
{
public:
    // Keeps a reference to the instance and gives up the one held before.
    virtual void SetPluginInstance(INvPluginEffectInstance* instance) = 0;
    // The stored instance with a reference for the caller, or null.
    virtual INvPluginEffectInstance* GetPluginInstance() = 0;

protected:
    ~INvPluginVideoEffectContext() override = default;
};
