#pragma once
// The particle effect's context: the description in use (shared through the effect's cache when it
// came from a file, owned when it came from text), the simulation of its emitters, the host's
// per-emitter controls and the child contexts drawn over it. Loading, simulation and drawing run on
// the rendering thread; the control and child operations may come from any thread: controls are
// written to a pending copy under the control lock and adopted at the start of each frame, and the
// child lists are guarded by the child lock. No operation holds both locks at once.

#include "engine/effects/nv_effect_context.h"
#include "engine/generators/nv_particle_emitter.h"
#include "engine/generators/nv_particle_render_record.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class CNvSharedObjectCache;
class CNvParticleSystemDescription;

// {9f425972-aee0-41bb-9c27-2f971ff6d3fd}
constexpr SNvGuid IID_INvParticleSystemEffectContext = {
    0x9f425972, 0xaee0, 0x41bb, {0x9c, 0x27, 0x2f, 0x97, 0x1f, 0xf6, 0xd3, 0xfd}};

using NvParticlePath = std::map<float, SNvVec2f>;
using NvParticlePaths = std::map<CNvString, NvParticlePath>;

class INvParticleSystemEffectContext : public INvUnknown
{
public:
    virtual void SetEmitterEnabled(const CNvString& name, bool enabled) = 0;
    virtual void SetEmitterPosition(const CNvString& name, float x, float y) = 0;
    virtual void AddEmitterPathKey(const CNvString& name, float time, float x, float y) = 0;
    virtual void SetEmitterRateScale(const CNvString& name, float scale) = 0;
    virtual void SetEmitterSizeScale(const CNvString& name, float scale) = 0;
    virtual bool CreateChildContext(INvParticleSystemEffectContext** child) = 0;
    virtual int32_t GetChildContextCount() = 0;
    virtual bool GetChildContext(int32_t index, INvParticleSystemEffectContext** child) = 0;
    virtual bool SetChildContextCount(int32_t count) = 0;
    virtual void RetainChildContexts(const CNvList<int32_t>& ids) = 0;
    virtual int32_t GetContextId() = 0;
    virtual void SetContextId(int32_t id) = 0;
    virtual bool FindChildContext(int32_t id, INvParticleSystemEffectContext** child) = 0;
    virtual void GetEmitterPaths(NvParticlePaths* paths) = 0;

protected:
    ~INvParticleSystemEffectContext() override = default;
};

class CNvParticleSystemContext : public CNvBaseEffectContext,
                                 public INvParticleSystemEffectContext,
                                 public INvParticleControls
{
public:
    NV_DECLARE_IUNKNOWN

    explicit CNvParticleSystemContext(INvEffectDescriptor* owner);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    // INvParticleSystemEffectContext
    void SetEmitterEnabled(const CNvString& name, bool enabled) override;
    void SetEmitterPosition(const CNvString& name, float x, float y) override;
    void AddEmitterPathKey(const CNvString& name, float time, float x, float y) override;
    void SetEmitterRateScale(const CNvString& name, float scale) override;
    void SetEmitterSizeScale(const CNvString& name, float scale) override;
    bool CreateChildContext(INvParticleSystemEffectContext** child) override;
    int32_t GetChildContextCount() override;
    bool GetChildContext(int32_t index, INvParticleSystemEffectContext** child) override;
    bool SetChildContextCount(int32_t count) override;
    void RetainChildContexts(const CNvList<int32_t>& ids) override;
    int32_t GetContextId() override { return m_id.load(); }
    void SetContextId(int32_t id) override { m_id.store(id); }
    bool FindChildContext(int32_t id, INvParticleSystemEffectContext** child) override;
    void GetEmitterPaths(NvParticlePaths* paths) override;

    // INvParticleControls (the active controls; rendering thread)
    bool IsEmitterStopped(const CNvString& name) const override;
    float GetEmitterRateScale(const CNvString& name) const override;
    float GetEmitterSizeScale(const CNvString& name) const override;
    void LookupEmitterPosition(const CNvString& name, float t, bool* hasPosition, SNvVec2f* position,
                               bool* hasVelocity, SNvVec2f* velocity) const override;

    // Rendering thread.
    void LoadDescriptionFile(const std::shared_ptr<CNvSharedObjectCache>& cache, const CNvString& path);
    void LoadDescriptionString(const std::shared_ptr<CNvSharedObjectCache>& cache, const CNvString& text);
    void ApplyPendingControls();
    void SimulateEmitters(int64_t timeMs, const CNvString& resourcePrefix);
    std::vector<CNvComPtr<INvParticleSystemEffectContext>> SnapshotChildren();
    void ResetSpareChildren();

    const CNvParticleSystemDescription* Description() const { return m_description; }
    bool FromFile() const { return m_fromFile; }
    const CNvString& DescriptionDirectory() const { return m_descriptionDir; }
    const CNvParticleSimulation& Simulation() const { return m_simulation; }

    // The render records of each emitter: its own, then one per sub-emitter description.
    struct SEmitterRecords
    {
        std::unique_ptr<CNvParticleRenderRecord> own;
        std::vector<std::unique_ptr<CNvParticleRenderRecord>> subs;
    };
    std::vector<SEmitterRecords>& Records() { return m_records; }
    // Fills every record's vertex buffer from the current particles.
    void BuildVertexData(int64_t timeMs);

protected:
    ~CNvParticleSystemContext() override;
    void ReleaseResources() override; // the one-time cleanup
    void ClearCachedResources() override; // GPU objects of the records, here and in every child
    void ResetState() override;

private:
    void DropDescription();
    void CreateEmitters();
    bool MakeChild(CNvComPtr<INvParticleSystemEffectContext>* child);

    std::atomic<int32_t> m_id{-1};
    bool m_fromFile = true;
    std::shared_ptr<CNvSharedObjectCache> m_cache; // the cache m_description went into (file mode)
    CNvParticleSystemDescription* m_description = nullptr;
    bool m_descriptionCached = false; // false: the context owns it (text, or refused by the cache)
    CNvString m_descriptionPath;
    CNvString m_descriptionDir;
    CNvString m_descriptionText;
    CNvString m_lastFailure; // a failing path or text is reported once until it changes

    std::mutex m_childLock;
    std::vector<CNvComPtr<INvParticleSystemEffectContext>> m_children;
    std::vector<CNvComPtr<INvParticleSystemEffectContext>> m_spareChildren;

    int32_t m_seed = 17;
    CNvParticleSimulation m_simulation;
    std::vector<SEmitterRecords> m_records;

    struct SControls
    {
        std::set<CNvString> stopped;
        std::map<CNvString, SNvVec2f> fixedPositions;
        std::map<CNvString, float> rateScales;
        std::map<CNvString, float> sizeScales;
        bool operator==(const SControls& o) const;
    };
    SControls m_active;
    mutable std::mutex m_controlLock;
    SControls m_pending;
    NvParticlePaths m_paths;
    bool m_pathsChanged = false;
};
