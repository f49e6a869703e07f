#pragma once
// CNvBaseEffectDescriptor: the base of every internal effect descriptor. A concrete descriptor
// overrides GetEffectFlags and DefineParams (and, as needed, the input counts, the progress
// parameter, MakeEffectContext and the sub-effect operations); the registry constructs it with its
// internal name, calls Initialize once and hands out its INvEffectDescriptor face. After Initialize
// the descriptor is immutable and may be used from any thread.

#include "engine/effects/nv_effect_descriptor.h"

#include <memory>
#include <vector>

class CNvBaseEffectContext;

// How a descriptor finds the descriptors of its sub-effects: the video and audio registries install
// their creation-by-name functions here. Without one, every sub-effect name is unknown.
using NvEffectDescriptorLookup = NvResult (*)(const CNvByteArray& name, INvEffectDescriptor** descriptor);
void NvSetEffectDescriptorLookup(bool video, NvEffectDescriptorLookup lookup);

class CNvBaseEffectDescriptor : public CNvLightUnknown, public INvEffectDescriptor
{
public:
    NV_DECLARE_IUNKNOWN

    explicit CNvBaseEffectDescriptor(const CNvByteArray& name);

    // Sets the video flag (1 video, 0 audio), defines the parameters and creates the sub-effect
    // descriptors through the registry of the same kind.
    void Initialize(bool video);

    const CNvByteArray& GetName() const { return m_name; }

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    bool IsVideoEffect() override { return m_video; }
    NvResult GetEffectInfo(SNvEffectInfo* info) override;
    NvResult CreateEffectSettings(INvEffectSettings** settings) override;
    NvResult CloneEffectSettings(INvEffectSettings* source, INvEffectSettings** settings) override;
    NvResult CreateEffectContext(uint8_t flag, INvEffectContext** context) override;
    const SNvEffectParamDef* GetParamDef(int32_t id) override;
    void GetParamDefs(CNvVector<const SNvEffectParamDef*>* defs) override;
    int32_t GetArrayParamType(int32_t id) override;
    bool HasSubEffects() override { return false; }
    void GetSubEffectNames(CNvList<CNvByteArray>* /*names*/) override {}
    void GetNamedObject(const CNvByteArray& name, INvUnknown** object) override;
    void CreateParamObject(int32_t /*id*/, CNvFxArbitraryData** /*object*/) override {}
    bool NoteUnknownParamId(int32_t id) override;

protected:
    ~CNvBaseEffectDescriptor() override;

    virtual uint32_t GetEffectFlags() = 0;
    virtual int32_t GetMinInputCount() { return 1; }
    virtual int32_t GetMaxInputCount() { return 1; }
    virtual int32_t GetProgressParamId() { return 0; }
    // Effects with per-use state make their context here; the base has none.
    virtual NvResult MakeEffectContext(CNvBaseEffectContext** context);
    virtual void DefineParams() {}

    // Called only from DefineParams. Invalid definitions are programming errors of the effect and
    // are dropped silently; a repeated id keeps its first definition for look-ups.
    void DefineObjectParam(int32_t id, CNvFxArbitraryData* defaultObject);
    void DefineIntParam(int32_t id, int32_t defaultValue, int32_t minValue, int32_t maxValue);
    void DefineFloatParam(int32_t id, double defaultValue, double minValue, double maxValue);
    void DefineBoolParam(int32_t id, bool defaultValue);
    void DefineMenuParam(int32_t id, uint32_t defaultIndex, uint32_t itemCount);
    void DefineStringParam(int32_t id, int32_t kind, const CNvString& defaultText);
    void DefineColorParam(int32_t id, float r, float g, float b, float a);
    void DefinePosition2DParam(int32_t id, float x, float y);
    void DefinePosition3DParam(int32_t id, float x, float y, float z);
    void DefineIntArrayParam(int32_t id);
    void DefineFloatArrayParam(int32_t id);

private:
    void AddDefinition(std::unique_ptr<SNvEffectParamDef> def);
    void AddArrayParam(int32_t id, int32_t arrayType);

    const CNvByteArray m_name;
    bool m_video = true;
    CNvHash<int32_t, const SNvEffectParamDef*> m_defMap;
    std::vector<std::unique_ptr<SNvEffectParamDef>> m_defList;
    CNvHash<int32_t, int32_t> m_arrayParams;
    CNvHash<CNvByteArray, CNvComPtr<INvUnknown>> m_namedObjects;
    // The only state that changes after Initialize: the unknown ids already reported.
    struct SUnknownIds;
    std::unique_ptr<SUnknownIds> m_unknownIds;
};
