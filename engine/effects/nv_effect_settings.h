#pragma once
// INvEffectSettings / CNvEffectSettings: everything one render of one effect needs besides its
// input frames: typed parameter values by id, integer and float arrays, the render's times, and the
// values every effect understands (intensity, region mask, aspect code, HDR gain). A settings object
// stores only what was set; reading an id never set yields its definition's default. It is filled
// and read by one thread at a time and takes no lock.

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/effects/nv_fx_param_val.h"
#include "engine/foundation/nv_light_unknown.h"

// {6fe0fb09-e4c6-44de-aca0-df5841c14da7}
constexpr SNvGuid IID_INvEffectSettings = {
    0x6fe0fb09, 0xe4c6, 0x44de, {0xac, 0xa0, 0xdf, 0x58, 0x41, 0xc1, 0x4d, 0xa7}};

class INvEffectSettings : public INvUnknown
{
public:
    virtual NvResult GetEffectDescriptor(INvEffectDescriptor** descriptor) = 0;
    virtual NvResult SetTimes(int64_t current, int64_t start, int64_t end) = 0;
    virtual NvResult GetTimes(int64_t* current, int64_t* start, int64_t* end) = 0;
    virtual void SetAspectCode(int32_t code) = 0;
    virtual int32_t GetAspectCode() = 0;
    virtual void SetExpressionVariables(CNvFxArbitraryData* variables) = 0;
    virtual CNvFxArbitraryData* GetExpressionVariables() = 0; // no reference added
    virtual void SetFilterIntensity(float intensity) = 0;
    virtual float GetFilterIntensity() = 0;
    virtual void SetIntensityFlag(int32_t flag) = 0;
    virtual int32_t GetIntensityFlag() = 0;
    virtual void SetHdrGain(float gain) = 0;
    virtual float GetHdrGain() = 0;
    // Set by the video pipeline for the render and passed on to sub-effects unread.
    virtual void SetStreamingHint(int32_t hint) = 0;
    virtual int32_t GetStreamingHint() = 0;
    // An object the caller hands through to sub-effects (one reference kept; may be null).
    virtual void SetUserObject(INvUnknown* object) = 0;
    virtual void GetUserObject(INvUnknown** object) = 0; // reference added
    virtual void SetRegionEnabled(int32_t enabled) = 0;
    virtual int32_t GetRegionEnabled() = 0;
    virtual void SetRegionData(CNvFxArbitraryData* data) = 0;
    virtual void GetRegionData(CNvFxArbitraryData** data) = 0; // reference added
    virtual void SetRegionFeatherWidth(float width) = 0;
    virtual float GetRegionFeatherWidth() = 0;
    virtual void SetRegionCoordinateSystemType(int32_t type) = 0;
    virtual int32_t GetRegionCoordinateSystemType() = 0;
    virtual void SetIgnoreRegionBackground(uint8_t ignore) = 0;
    virtual uint8_t GetIgnoreRegionBackground() = 0;
    virtual void SetReverseRegion(uint8_t reverse) = 0;
    virtual uint8_t GetReverseRegion() = 0;
    virtual void SetRegionStoryboardDescription(const CNvString& text) = 0;
    virtual CNvString GetRegionStoryboardDescription() = 0;
    virtual void SetRegionStoryboardResourceDir(const CNvString& path) = 0;
    virtual CNvString GetRegionStoryboardResourceDir() = 0;
    // Interprets the value by the definition's type, not by the record's own type field.
    virtual void SetParamValue(int32_t id, const SNvFxParamVal& value) = 0;
    // False (and type NV_FX_PARAM_TYPE_NONE) for an id without a definition.
    virtual bool GetParamValue(int32_t id, SNvFxParamVal* value) = 0;
    virtual void SetObjectParam(int32_t id, CNvFxArbitraryData* object) = 0;
    virtual void GetObjectParam(int32_t id, CNvFxArbitraryData** object) = 0; // reference added
    virtual void SetIntParam(int32_t id, int32_t value) = 0;
    virtual int32_t GetIntParam(int32_t id) = 0;
    virtual void SetFloatParam(int32_t id, double value) = 0;
    virtual double GetFloatParam(int32_t id) = 0;
    virtual void SetBoolParam(int32_t id, bool value) = 0;
    virtual bool GetBoolParam(int32_t id) = 0;
    virtual void SetMenuParam(int32_t id, uint32_t index) = 0;
    virtual uint32_t GetMenuParam(int32_t id) = 0;
    virtual void SetStringParam(int32_t id, const CNvString& text) = 0;
    virtual CNvString GetStringParam(int32_t id) = 0;
    virtual void SetColorParam(int32_t id, float r, float g, float b, float a) = 0;
    virtual void GetColorParam(int32_t id, float color[4]) = 0;
    virtual void SetPosition2DParam(int32_t id, float x, float y) = 0;
    virtual void GetPosition2DParam(int32_t id, float position[2]) = 0;
    virtual void SetPosition3DParam(int32_t id, float x, float y, float z) = 0;
    virtual void GetPosition3DParam(int32_t id, float position[3]) = 0;
    virtual void SetIntArray(int32_t id, const int32_t* values, int32_t count) = 0;
    virtual int32_t GetIntArrayCount(int32_t id) = 0;
    virtual int32_t GetIntArrayElement(int32_t id, int32_t index) = 0;
    virtual void SetFloatArray(int32_t id, const float* values, int32_t count) = 0;
    virtual int32_t GetFloatArrayCount(int32_t id) = 0;
    virtual float GetFloatArrayElement(int32_t id, int32_t index) = 0;
    virtual bool GetFloatArrayRange(int32_t id, int32_t first, int32_t count, float* values) = 0;

protected:
    ~INvEffectSettings() override = default;
};

class CNvEffectSettings : public CNvLightUnknown, public INvEffectSettings
{
public:
    NV_DECLARE_IUNKNOWN

    // Holds a reference to the descriptor for life; its definitions govern every typed operation.
    explicit CNvEffectSettings(INvEffectDescriptor* descriptor);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult GetEffectDescriptor(INvEffectDescriptor** descriptor) override;
    NvResult SetTimes(int64_t current, int64_t start, int64_t end) override;
    NvResult GetTimes(int64_t* current, int64_t* start, int64_t* end) override;
    void SetAspectCode(int32_t code) override { m_aspectCode = code; }
    int32_t GetAspectCode() override { return m_aspectCode; }
    void SetExpressionVariables(CNvFxArbitraryData* variables) override;
    CNvFxArbitraryData* GetExpressionVariables() override { return m_expressionVariables.Get(); }
    void SetFilterIntensity(float intensity) override { m_filterIntensity = intensity; }
    float GetFilterIntensity() override { return m_filterIntensity; }
    void SetIntensityFlag(int32_t flag) override { m_intensityFlag = flag; }
    int32_t GetIntensityFlag() override { return m_intensityFlag; }
    void SetHdrGain(float gain) override { m_hdrGain = gain; }
    float GetHdrGain() override { return m_hdrGain; }
    void SetStreamingHint(int32_t hint) override { m_streamingHint = hint; }
    int32_t GetStreamingHint() override { return m_streamingHint; }
    void SetUserObject(INvUnknown* object) override { m_userObject = CNvComPtr<INvUnknown>(object); }
    void GetUserObject(INvUnknown** object) override
    {
        if (!object)
            return;
        *object = m_userObject.Get();
        if (*object)
            (*object)->AddRef();
    }
    void SetRegionEnabled(int32_t enabled) override { m_regionEnabled = enabled; }
    int32_t GetRegionEnabled() override { return m_regionEnabled; }
    void SetRegionData(CNvFxArbitraryData* data) override;
    void GetRegionData(CNvFxArbitraryData** data) override;
    void SetRegionFeatherWidth(float width) override { m_regionFeatherWidth = width; }
    float GetRegionFeatherWidth() override { return m_regionFeatherWidth; }
    void SetRegionCoordinateSystemType(int32_t type) override { m_regionCoordinateSystemType = type; }
    int32_t GetRegionCoordinateSystemType() override { return m_regionCoordinateSystemType; }
    void SetIgnoreRegionBackground(uint8_t ignore) override { m_ignoreRegionBackground = ignore; }
    uint8_t GetIgnoreRegionBackground() override { return m_ignoreRegionBackground; }
    void SetReverseRegion(uint8_t reverse) override { m_reverseRegion = reverse; }
    uint8_t GetReverseRegion() override { return m_reverseRegion; }
    void SetRegionStoryboardDescription(const CNvString& text) override
    {
        m_regionStoryboardDescription = text;
    }
    CNvString GetRegionStoryboardDescription() override { return m_regionStoryboardDescription; }
    void SetRegionStoryboardResourceDir(const CNvString& path) override
    {
        m_regionStoryboardResourceDir = path;
    }
    CNvString GetRegionStoryboardResourceDir() override { return m_regionStoryboardResourceDir; }

    void SetParamValue(int32_t id, const SNvFxParamVal& value) override;
    bool GetParamValue(int32_t id, SNvFxParamVal* value) override;
    void SetObjectParam(int32_t id, CNvFxArbitraryData* object) override;
    void GetObjectParam(int32_t id, CNvFxArbitraryData** object) override;
    void SetIntParam(int32_t id, int32_t value) override;
    int32_t GetIntParam(int32_t id) override;
    void SetFloatParam(int32_t id, double value) override;
    double GetFloatParam(int32_t id) override;
    void SetBoolParam(int32_t id, bool value) override;
    bool GetBoolParam(int32_t id) override;
    void SetMenuParam(int32_t id, uint32_t index) override;
    uint32_t GetMenuParam(int32_t id) override;
    void SetStringParam(int32_t id, const CNvString& text) override;
    CNvString GetStringParam(int32_t id) override;
    void SetColorParam(int32_t id, float r, float g, float b, float a) override;
    void GetColorParam(int32_t id, float color[4]) override;
    void SetPosition2DParam(int32_t id, float x, float y) override;
    void GetPosition2DParam(int32_t id, float position[2]) override;
    void SetPosition3DParam(int32_t id, float x, float y, float z) override;
    void GetPosition3DParam(int32_t id, float position[3]) override;
    void SetIntArray(int32_t id, const int32_t* values, int32_t count) override;
    int32_t GetIntArrayCount(int32_t id) override;
    int32_t GetIntArrayElement(int32_t id, int32_t index) override;
    void SetFloatArray(int32_t id, const float* values, int32_t count) override;
    int32_t GetFloatArrayCount(int32_t id) override;
    float GetFloatArrayElement(int32_t id, int32_t index) override;
    bool GetFloatArrayRange(int32_t id, int32_t first, int32_t count, float* values) override;

    // Copies the typed values (not the common fields, times or arrays) of another settings object.
    void CopyValuesFrom(const CNvEffectSettings& source) { m_values = source.m_values; }

protected:
    ~CNvEffectSettings() override;

private:
    const SNvEffectParamDef* Def(int32_t id) const
    {
        return m_descriptor ? m_descriptor->GetParamDef(id) : nullptr;
    }
    // The definition a value is set under; an id the effect does not define is logged, once per
    // effect and id, and yields null.
    const SNvEffectParamDef* DefToSet(int32_t id) const;
    int32_t ArrayType(int32_t id) const
    {
        return m_descriptor ? m_descriptor->GetArrayParamType(id) : int32_t(NV_EFFECT_ARRAY_PARAM_NONE);
    }
    // The stored value of a definition, or its default when none was set.
    SNvFxParamVal ReadValue(const SNvEffectParamDef& def) const;
    // Stores a value already converted to the definition's type, enforcing the range.
    void StoreValue(const SNvEffectParamDef& def, SNvFxParamVal value);
    void StoreInt(const SNvEffectParamDef& def, int32_t value);
    void StoreFloat(const SNvEffectParamDef& def, double value);
    void StoreBool(const SNvEffectParamDef& def, bool value);
    void StoreMenu(const SNvEffectParamDef& def, uint32_t index);
    // Stores x, y (and z for a 3D definition) under a 2D or 3D position definition; ignores others.
    void StorePosition(int32_t id, float x, float y, float z);
    // Fills `dimensions` (2 or 3) coordinates; what the definition does not hold reads as 0.
    void ReadPosition(int32_t id, float* position, int dimensions) const;

    int64_t m_currentTime;
    int64_t m_startTime;
    int64_t m_endTime;
    int32_t m_aspectCode = 0;
    CNvComPtr<CNvFxArbitraryData> m_expressionVariables;
    float m_filterIntensity = 1.0f;
    int32_t m_intensityFlag = 0;
    float m_hdrGain = 1.0f;
    int32_t m_streamingHint = 0;
    CNvComPtr<INvUnknown> m_userObject;
    int32_t m_regionEnabled = 0;
    CNvComPtr<CNvFxArbitraryData> m_regionData;
    float m_regionFeatherWidth = 0.0f;
    uint8_t m_ignoreRegionBackground = 0;
    uint8_t m_reverseRegion = 0;
    int32_t m_regionCoordinateSystemType = 0;
    CNvString m_regionStoryboardDescription;
    CNvString m_regionStoryboardResourceDir;
    CNvHash<int32_t, SNvFxParamVal> m_values;
    CNvHash<int32_t, CNvVector<int32_t>> m_intArrays;
    CNvHash<int32_t, CNvVector<float>> m_floatArrays;
    // Declared last so that it is released first, before the values, as it always has been.
    CNvComPtr<INvEffectDescriptor> m_descriptor;
};

