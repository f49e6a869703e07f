#pragma once
// CNvAppFxInstance: the parameter values of one effect used in a project: values set by the
// application, keyframes per parameter, expression variables for storyboard effects, and the engine
// effect contexts made for it. The GUI thread edits it; engine threads read values at a time and
// have it fill their settings objects before each render. One read-write lock guards the values,
// keys and variables; readers run concurrently, writers alone, and no operation takes the lock
// while holding it.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_fx_param_val.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_variant.h"

#include <atomic>
#include <pthread.h>

class CNvAppFxDesc;
class CNvAssetPackageManager;
class CNvExpressionVarCtx;
class CNvMaskGeneratorRegionInfo;
class CNvStreamingContext;
class INvEffectSettings;
class INvVideoEffect;
struct SNvAppFxParamDesc;
struct SNvAppFxMenuDesc;

// The keys of one parameter: time (µs from the effect's start) → value, at most one key per time.
struct SNvFxParamKeyFrames
{
    int32_t id = 0;
    CNvMap<int64_t, SNvFxParamVal> keys;
};

// Hooks that the layers above the project model install. The streaming layer hands effect contexts
// to its engine so that their resources are freed on the thread that made them (answering true when
// it took them); the render layer makes the context a video effect keeps for an instance's region.
using NvEffectContextReleaseHook = bool (*)(CNvStreamingContext* streamingContext,
                                            INvEffectContext* engineContext, INvEffectContext* regionContext);
void NvSetEffectContextReleaseHook(NvEffectContextReleaseHook hook);
using NvRegionEffectContextCreator = NvResult (*)(INvVideoEffect* videoEffect, uint8_t createFlag,
                                                  INvEffectContext** context);
void NvSetRegionEffectContextCreator(NvRegionEffectContextCreator creator);

// Inserts the tag of an aspect-ratio type ("1v1", "9v16", "4v3", "3v4", "18v9", "9v18" for 1 to 6)
// before the last dot of a file path; type 0 and unknown types leave the text as it is.
CNvString InsertAspectRatioTag(const CNvString& text, int32_t aspectRatioType);

class CNvAppFxInstance : public CNvRefCountedObjBase
{
public:
    // Holds a reference on the descriptor for its whole life.
    explicit CNvAppFxInstance(CNvAppFxDesc* desc);

    CNvAppFxDesc* GetDesc() const { return m_desc.Get(); }

    // Releases the engine effect contexts (through the streaming context's engine when one is given
    // and takes them). Values, keys and variables stay usable; contexts are not made again.
    void Close(CNvStreamingContext* streamingContext = nullptr);
    bool IsClosed() const { return m_closed.load(std::memory_order_acquire); }

    void SetAssetPackageManager(CNvAssetPackageManager* manager) { m_assetPackageManager.store(manager); }
    CNvAssetPackageManager* GetAssetPackageManager() const { return m_assetPackageManager.load(); }
    bool HasEngineContext() const { return m_hasEngineContext; }
    void SetCreateFlag(bool flag) { m_createFlag.store(flag); }
    bool GetCreateFlag() const { return m_createFlag.load(); }
    int64_t GetEffectId() const { return m_effectId.load(); }
    void SetEffectId(int64_t id) { m_effectId.store(id); }
    // A second number the owner may hand out; the timeline orders effects of equal z by it.
    int64_t GetSequenceNumber() const { return m_sequenceNumber.load(); }
    void SetSequenceNumber(int64_t number) { m_sequenceNumber.store(number); }
    // Written to the settings' intensity flag on every fill.
    void SetSettingsFlag(bool flag);
    bool GetSettingsFlag() const;
    void SetCurveParamMode(int32_t mode);
    int32_t GetCurveParamMode() const;

    // Values. Setters refuse, with a logged sentence and false, a name the descriptor does not
    // define, a value of another type and a non-finite number; in-range values are stored clamped.
    bool GetParamValue(const CNvByteArray& name, SNvFxParamVal* value) const;
    bool SetParamValue(const CNvByteArray& name, const SNvFxParamVal& value, bool followUp);
    bool SetParamValueByName(const CNvByteArray& name, const SNvFxParamVal& value)
    {
        return SetParamValue(name, value, true);
    }

    int32_t GetParamInt(const CNvByteArray& name) const;
    bool SetParamInt(const CNvByteArray& name, int32_t value);
    double GetParamFloat(const CNvByteArray& name) const;
    bool SetParamFloat(const CNvByteArray& name, double value);
    bool GetParamBool(const CNvByteArray& name) const;
    bool SetParamBool(const CNvByteArray& name, bool value);
    CNvString GetParamMenu(const CNvByteArray& name) const; // the selected item's id
    bool SetParamMenuIndex(const CNvByteArray& name, int32_t index);
    bool SetParamMenu(const CNvByteArray& name, const CNvByteArray& itemId);
    CNvString GetParamString(const CNvByteArray& name) const;
    bool SetParamString(const CNvByteArray& name, const CNvString& value);
    void GetParamColor(const CNvByteArray& name, float color[4]) const;
    bool SetParamColor(const CNvByteArray& name, float r, float g, float b, float a);
    // Reference added; `object` is left untouched when there is no value.
    bool GetParamArbitraryData(const CNvByteArray& name, CNvFxArbitraryData** object) const;
    bool SetParamArbitraryData(const CNvByteArray& name, CNvFxArbitraryData* object);

    float GetFilterIntensity() const;
    bool SetFilterIntensity(float intensity);
    float GetRegionFeatherWidth() const;
    bool SetRegionFeatherWidth(float width);
    bool GetEnableRegion() const;
    bool SetEnableRegion(bool enable);
    bool GetReverseRegion() const;
    bool SetReverseRegion(bool reverse);
    bool GetIgnoreRegionBackground() const;
    bool SetIgnoreRegionBackground(bool ignore);
    int32_t GetRegionCoordinateSystemType() const;
    bool SetRegionCoordinateSystemType(int32_t type);
    void GetRegionData(CNvMaskGeneratorRegionInfo** regionInfo) const; // reference added

    // Keyframes. Keys are stored as given (no range rule), but must have the parameter's type and
    // finite numbers.
    bool SetKeyFrame(const CNvByteArray& name, int64_t time, const SNvFxParamVal& value);
    bool SetParamFloatAtTime(const CNvByteArray& name, int64_t time, double value);
    bool SetKeyFrameCurve(const CNvByteArray& name, CNvMap<int64_t, SNvFxParamVal> keys);
    bool RemoveAllKeyFrames(const CNvByteArray& name);
    bool HasKeyFrames(const CNvByteArray& name) const;
    bool GetKeyFrames(const CNvByteArray& name, CNvMap<int64_t, SNvFxParamVal>* keys) const;
    // Mode bit 1: the last key strictly before `time`; bit 2: the first key strictly after it;
    // neither: `time` itself when a key lies there. −1 when there is none.
    int64_t FindKeyFrameTime(const CNvByteArray& name, int64_t time, int32_t mode) const;
    bool GetParamValueAtTime(const CNvByteArray& name, int64_t time, SNvFxParamVal* value) const;
    int32_t GetParamIntAtTime(const CNvByteArray& name, int64_t time) const;
    double GetParamFloatAtTime(const CNvByteArray& name, int64_t time) const;
    bool GetParamBoolAtTime(const CNvByteArray& name, int64_t time) const;
    void GetParamColorAtTime(const CNvByteArray& name, int64_t time, float color[4]) const;
    CNvString GetParamStringAtTime(const CNvByteArray& name, int64_t time) const;

    // Expression variables; a variable set here also reaches every linked instance.
    void SetExpressionVariable(const CNvByteArray& name, const CNvVariant& value);
    CNvVariant GetExpressionVariable(const CNvByteArray& name) const;
    void RemoveExpressionVariable(const CNvByteArray& name);
    // A new context holding a copy of the variables (owned by the caller), or null without any.
    void GetExpressionVarCtx(CNvExpressionVarCtx** context) const;
    // Refuses null, this instance itself and an instance from which this one is reachable (a cycle
    // would lock against itself when a variable is set).
    bool AddLinkedInstance(CNvAppFxInstance* instance);

    // Engine side.
    void GetEffectInstance(INvEffectContext** context, bool create);
    void GetRegionEffectContext(INvVideoEffect* videoEffect, INvEffectContext** context, bool create);
    virtual void FillEffectSettings(INvEffectSettings* settings);
    int32_t GetAuxiliaryFileCount() const;
    CNvString GetAuxiliaryFilePath(int32_t index);

    // Writes a builtin parameter into the settings' own field; false for any other id.
    static bool ApplyBuiltinParam(INvEffectSettings* settings, int32_t id, const SNvFxParamVal& value);
    static bool EvaluateKeyFrames(const SNvFxParamKeyFrames& keyFrames, int64_t time, SNvFxParamVal* value);
    // The value between `a` (at t0) and `b` (at t1) at time t; type NV_FX_PARAM_TYPE_NONE when the
    // two cannot be interpolated.
    static SNvFxParamVal InterpolateParamValue(const SNvFxParamVal& a, int64_t t0, const SNvFxParamVal& b,
                                               int64_t t1, int64_t t);

protected:
    ~CNvAppFxInstance() override;

    // Called with every new engine effect context (plug-in instances keep theirs there).
    virtual void OnEffectContextCreated(INvEffectContext* context);

private:
    // A non-recursive read-write lock that prefers writers: engine threads read every frame, and
    // with a reader-preferring lock a steady stream of fills would keep the GUI thread's edits out.
    class CLock
    {
    public:
        CLock();
        ~CLock();
        CLock(const CLock&) = delete;
        CLock& operator=(const CLock&) = delete;
        void lock() { pthread_rwlock_wrlock(&m_lock); }
        void unlock() { pthread_rwlock_unlock(&m_lock); }
        void lock_shared() { pthread_rwlock_rdlock(&m_lock); }
        void unlock_shared() { pthread_rwlock_unlock(&m_lock); }

    private:
        pthread_rwlock_t m_lock;
    };

    struct SValueEntry
    {
        int32_t id = 0;
        SNvFxParamVal value;
    };

    // A name the descriptor does not define is logged once per instance (a draft may name thousands,
    // each read and written several times), cut to a log line's length.
    const SNvAppFxParamDesc* FindParamOrLog(const CNvByteArray& name) const;
    const SNvAppFxMenuDesc* FindMenuOrLog(const CNvByteArray& name) const;
    // Whether `name` (a parameter when `menu` is false) has not been logged as unknown yet; marks it.
    bool FirstUnknownMention(const CNvByteArray& name, bool menu) const;
    // Hands out a reference to `held` when it is set (taking the read lock); false when it is not.
    bool CopyContext(const CNvComPtr<INvEffectContext>& held, INvEffectContext** context) const;
    // The set value, else the first descriptor default, else the definition's default. Caller holds the lock.
    void StaticValueLocked(const CNvByteArray& name, const SNvAppFxParamDesc& desc,
                           SNvFxParamVal* value) const;
    SNvFxParamVal TypedValue(const CNvByteArray& name, int32_t type) const;
    SNvFxParamVal TypedValueAtTime(const CNvByteArray& name, int64_t time, int32_t type) const;
    bool CanReach(CNvAppFxInstance* target);

    const CNvComPtr<CNvAppFxDesc> m_desc;
    std::atomic<bool> m_closed{false};
    std::atomic<CNvAssetPackageManager*> m_assetPackageManager{nullptr};
    bool m_hasEngineContext = false;
    std::atomic<bool> m_createFlag{false};
    std::atomic<int64_t> m_effectId{-1};
    std::atomic<int64_t> m_sequenceNumber{-1};

    mutable CLock m_lock;
    // Everything below is guarded by m_lock.
    CNvComPtr<INvEffectContext> m_engineContext;
    CNvComPtr<INvEffectContext> m_regionContext;
    bool m_settingsFlag = false;
    int32_t m_curveParamMode = 0;
    CNvHash<CNvByteArray, SValueEntry> m_values;
    CNvHash<CNvByteArray, SNvFxParamKeyFrames> m_keyFrames;
    CNvHash<CNvByteArray, CNvVariant> m_variables;
    CNvVector<CNvComPtr<CNvAppFxInstance>> m_linked;

    // Hashes of the unknown names logged so far (a collision only spares a line), under a lock of
    // their own so that logging never waits on the values' lock.
    mutable pthread_mutex_t m_unknownLock = PTHREAD_MUTEX_INITIALIZER;
    mutable CNvHash<uint, bool> m_loggedUnknown;
};
