#pragma once
// The particle simulation. A particle keeps its birth state and never changes: the GPU evaluates its
// motion at the frame's exact time, so the CPU only decides which particles exist. It does so on a
// fixed grid of 5 ms steps counted from effect time 0, and the state at a grid point is a function of
// that grid point alone (given the description and the host's controls): reaching a frame time by
// playing, by seeking back or by jumping ahead gives the same particles. Seeks resume from the latest
// snapshot at or before the target (taken every second of effect time, a bounded number kept) or
// from time 0.

#include "engine/generators/nv_particle_description.h"
#include "engine/foundation/nv_value_parsers.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class CNvParticleEmitterDescription;
class CNvParticleSubEmitterDescription;
class CNvParticleSubEmitter;

// What the simulation reads of the host's per-emitter controls (the effect context answers).
class INvParticleControls
{
public:
    virtual ~INvParticleControls() = default;
    virtual bool IsEmitterStopped(const CNvString& name) const = 0;
    virtual float GetEmitterRateScale(const CNvString& name) const = 0;
    virtual float GetEmitterSizeScale(const CNvString& name) const = 0;
    // Position and velocity of the emitter's centre at t seconds, each when known.
    virtual void LookupEmitterPosition(const CNvString& name, float t, bool* hasPosition, SNvVec2f* position,
                                       bool* hasVelocity, SNvVec2f* velocity) const = 0;
};

// The life given to particles of an emitter whose life is unlimited (lifeSpan < 0).
constexpr float kNvParticleUnlimitedLife = 1.0e7f;

struct SNvParticle
{
    float x = 0, y = 0;
    float vx = 0, vy = 0;
    float ax = 0, ay = 0;
    float birthTime = 0;
    float life = 0.001f;
    float startSize = 1, endSize = 1;
    uint8_t color[4] = {255, 255, 255, 255};
    float rotation = 0;
    float rotationVelocity = 0;
    bool autoRotation = false;
    // Removed during a sweep; iteration skips it until the queue closes the gap.
    bool removed = false;
    uint32_t spriteIndex = 0;
    // The particle's row in its emitter's trigger table (one slot per sub-emitter description: the
    // instance it triggered), made at the first check; -1 before. A plain index keeps the particle
    // trivially copyable, so that queues and snapshots copy as flat memory.
    int32_t triggerRow = -1;
    int32_t triggeredCount = 0;
};

// Particles of one emitter, oldest first, stored contiguously. A particle that dies is flagged in
// place; iteration, size() and front() see the live ones only. Dead particles at the front are passed
// over at once (the oldest usually die first) and the storage is closed up only once the dead make up
// half of it, so that no step moves every younger particle each time an older one dies. Which
// particles are live, and their order, never depends on when the storage was closed up.
class CNvParticleQueue
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SNvParticle;
        using difference_type = std::ptrdiff_t;
        using pointer = const SNvParticle*;
        using reference = const SNvParticle&;
        const_iterator(const SNvParticle* at, const SNvParticle* end) : m_at(at), m_end(end) { Skip(); }
        reference operator*() const { return *m_at; }
        pointer operator->() const { return m_at; }
        const_iterator& operator++()
        {
            ++m_at;
            Skip();
            return *this;
        }
        bool operator==(const const_iterator& o) const { return m_at == o.m_at; }
        bool operator!=(const const_iterator& o) const { return m_at != o.m_at; }

    private:
        void Skip()
        {
            while (m_at != m_end && m_at->removed)
                ++m_at;
        }
        const SNvParticle* m_at;
        const SNvParticle* m_end;
    };

    const_iterator begin() const { return const_iterator(Slots(), Slots() + SlotCount()); }
    const_iterator end() const { return const_iterator(Slots() + SlotCount(), Slots() + SlotCount()); }
    size_t size() const { return SlotCount() - m_removed; }
    bool empty() const { return size() == 0; }
    const SNvParticle& front() const { return *begin(); }

    // The slots from the oldest held particle on, dead ones included.
    const SNvParticle* Slots() const { return m_items.data() + m_first; }
    SNvParticle* Slots() { return m_items.data() + m_first; }
    size_t SlotCount() const { return m_items.size() - m_first; }

    SNvParticle& Append();
    // Flags the particle in slot i as dead.
    void Remove(size_t slot);
    // Passes over the dead at the front, and closes up the storage once the dead make up half of it.
    void Tidy();
    void Clear();
    // A copy of the live particles alone.
    CNvParticleQueue LiveCopy() const;

private:
    std::vector<SNvParticle> m_items;
    size_t m_first = 0;   // slots before it are gone
    size_t m_removed = 0; // dead particles at or after m_first
};

class CNvParticleEmitter
{
public:
    struct SSubRecord
    {
        SSubRecord() = default;
        SSubRecord(SSubRecord&&) = default;
        SSubRecord& operator=(SSubRecord&&) = default;
        SSubRecord(const SSubRecord&) = delete;
        const CNvParticleSubEmitterDescription* description = nullptr;
        std::deque<std::unique_ptr<CNvParticleSubEmitter>> instances;
    };

    CNvParticleEmitter(const INvParticleControls* controls, const CNvParticleEmitterDescription* description,
                       int32_t seed);
    virtual ~CNvParticleEmitter();
    CNvParticleEmitter(const CNvParticleEmitter&) = delete;
    CNvParticleEmitter& operator=(const CNvParticleEmitter&) = delete;

    // One step that ends at timeMs and lasts dtMs.
    virtual void Update(int32_t dtMs, int64_t timeMs, int32_t flags, int32_t burstCount,
                        const CNvString& resourcePrefix);
    // Forgets every particle and instance and starts over from the seed.
    void ResetEmitter();
    int32_t CountNewParticles(int32_t dtMs, int32_t burstCount);
    void CullAndTrigger(int32_t flags, int32_t dtMs, int64_t timeMs, const CNvString& resourcePrefix);
    // Removes the particles whose life ended by timeMs. An emitter whose steps never look at its
    // particles (no sub-emitters, no emission limit) sweeps only every few steps, so this is
    // called wherever its particles are read: the same particles are then left as if every step
    // had swept.
    void SweepExpired(int64_t timeMs);
    // A deep copy of the simulation state (particles, instances and their links).
    std::unique_ptr<CNvParticleEmitter> Clone() const;

    const CNvParticleEmitterDescription* Description() const { return m_description; }
    // The live particles (the simulation sweeps every emitter after advancing it).
    const CNvParticleQueue& Particles() const { return m_particles; }
    int64_t LiveCount() const { return int64_t(m_particles.size()); }
    std::vector<SSubRecord>& SubRecords() { return m_subRecords; }
    const std::vector<SSubRecord>& SubRecords() const { return m_subRecords; }
    uint32_t RandomState() const { return m_random; }

    // The clock of a sub-emitter instance: the last grid time it was advanced to.
    int64_t time = -1;

protected:
    CNvParticleEmitter(const CNvParticleEmitter& other, bool); // copy of the scalar state
    // One particle born at birthTime from the rectangle, with its draws in their fixed order.
    void EmitParticle(float birthTime, const SNvParticleRect& rect, const SNvVec2f& movement, float sizeScale,
                      const CNvString& resourcePrefix);
    // Flags the particle in the queue's slot as dead: the instances it triggered lose their parent.
    void DropParticle(size_t slot);
    bool TriggerCheck(SNvParticle* particle, float ts, std::vector<CNvParticleSubEmitter*>* bursts);
    // Whether the steps may leave dead particles for a later sweep: nothing during a step reads
    // them (no triggers, no emission limit; the live-particle cap sweeps first when it could bind).
    virtual bool MayDeferCulling() const;
    // Drops the dead particles (and triggers sub-emitters) at timeMs.
    void Sweep(int32_t dtMs, int64_t timeMs, const CNvString& resourcePrefix);

    const INvParticleControls* m_controls;
    const CNvParticleEmitterDescription* m_description;
    int32_t m_seed;
    float m_emitAccumulator = 0;
    uint32_t m_sourceCounter = 0;
    SNvVec2f m_lastPosition;
    float m_lastTime = -1;
    uint32_t m_random = 1;
    CNvParticleQueue m_particles;
    // Per particle that reached a trigger check, one slot per sub-emitter description: the instance
    // it triggered (owned by m_subRecords). Rows of dropped particles are reused.
    std::vector<CNvParticleSubEmitter*> m_triggerTable;
    std::vector<int32_t> m_freeTriggerRows;
    // No particle of this emitter has a shorter life: a sweep stops at the first particle born too
    // late to have died (births never decrease along the queue).
    float m_shortestLife = kNvParticleUnlimitedLife;
    std::vector<SSubRecord> m_subRecords;
    int64_t m_stepTime = 0;          // the end of the step being made
    int32_t m_stepsSinceSweep = 0;   // steps whose culling was left to a later sweep

    friend class CNvParticleSubEmitter;
};

class CNvParticleSubEmitter : public CNvParticleEmitter
{
public:
    CNvParticleSubEmitter(const INvParticleControls* controls, const CNvParticleSubEmitterDescription* description,
                          int32_t seed, const SNvParticle& parent);

    void Update(int32_t dtMs, int64_t timeMs, int32_t flags, int32_t burstCount,
                const CNvString& resourcePrefix) override;
    std::unique_ptr<CNvParticleSubEmitter> CloneInstance() const;
    // An instance's live count decides when it goes: it culls at every step.
    bool MayDeferCulling() const override { return false; }

    const CNvParticleSubEmitterDescription* SubDescription() const { return m_subDescription; }
    // The triggering particle's birth state (a particle never changes after birth), while it lives.
    bool HasParent() const { return m_hasParent; }
    void LoseParent() { m_hasParent = false; }
    const SNvParticle& Parent() const { return m_parent; }

private:
    CNvParticleSubEmitter(const CNvParticleSubEmitter& other, bool);
    const CNvParticleSubEmitterDescription* m_subDescription;
    bool m_hasParent = true;
    SNvParticle m_parent;
};

// The emitters of one context on the 5 ms grid, with their snapshots.
class CNvParticleSimulation
{
public:
    static constexpr int32_t kStepMs = 5;
    static constexpr int32_t kMaxSnapshots = 64;
    // Particles all snapshots together may hold (about 25 MB): a busy scene thins its snapshots
    // early instead of copying and keeping gigabytes of them (a seek back then re-simulates a few
    // seconds more, with the dead particles swept only every few steps).
    static constexpr int64_t kMaxSnapshotParticles = 250000;

    CNvParticleSimulation() = default;
    CNvParticleSimulation(const CNvParticleSimulation&) = delete;
    CNvParticleSimulation& operator=(const CNvParticleSimulation&) = delete;

    void SetEmitters(std::vector<std::unique_ptr<CNvParticleEmitter>> emitters);
    void Clear();
    // Brings every emitter to the last grid point at or before timeMs.
    void AdvanceTo(int64_t timeMs, const CNvString& resourcePrefix);
    // The controls changed: snapshots taken under the old ones no longer tell the state.
    void DropSnapshots();
    // Starts over at the next AdvanceTo.
    void Reset();

    int64_t Time() const { return m_time; }
    const std::vector<std::unique_ptr<CNvParticleEmitter>>& Emitters() const { return m_emitters; }
    int32_t SnapshotCount() const { return int32_t(m_snapshots.size()); }
    // Steps taken since construction (for tests and benchmarks).
    int64_t StepCount() const { return m_steps; }

private:
    void Step(int64_t t, const CNvString& resourcePrefix);
    void Restore(int64_t target);
    void TakeSnapshot();

    std::vector<std::unique_ptr<CNvParticleEmitter>> m_emitters;
    int64_t m_time = -1; // -1: not started
    int64_t m_snapshotSpacing = 1000;
    std::map<int64_t, std::vector<std::unique_ptr<CNvParticleEmitter>>> m_snapshots;
    int64_t m_snapshotParticles = 0; // held by all snapshots
    int64_t m_steps = 0;
};
