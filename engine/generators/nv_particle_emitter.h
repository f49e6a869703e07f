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
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <type_traits>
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

// What one step of an effect may still spend, shared by its emitters and their sub-emitter
// instances; filled afresh at the start of every step.
struct SNvParticleStepBudget
{
    int64_t particles = 0;        // particles that may still be emitted
    int64_t instances = 0;        // sub-emitter instances that may still be made
    int64_t triggerTests = 0;     // trigger conditions that may still be tested
    bool instanceRefused = false; // a condition held but no instance could be made
    bool testsRanOut = false;     // some trigger conditions were left untested
};

struct SNvParticle
{
    // The first fourteen values are laid out as a vertex carries them, so that each of a particle's
    // four vertices starts with one straight copy of them.
    float x = 0, y = 0;
    float birthTime = 0;
    float life = 0.001f;
    float startSize = 1, endSize = 1;
    float vx = 0, vy = 0;
    float ax = 0, ay = 0;
    float vertexColor[4] = {1, 1, 1, 1}; // the colour bytes over 255
    uint8_t color[4] = {255, 255, 255, 255};
    float rotation = 0;
    float rotationVelocity = 0;
    bool autoRotation = false;
    uint32_t spriteIndex = 0;
    // The particle's row in its emitter's trigger table (the instances it triggered), given at birth
    // by an emitter with sub-emitters; -1 otherwise. A particle never changes after birth, so the
    // storage that holds it can be shared with snapshots.
    int32_t triggerRow = -1;
};

// Particles of one emitter, oldest first, in chunks. A particle never changes once written
// and a chunk is written only while this queue alone holds it, so a copy of the queue (a snapshot)
// shares every chunk and costs a few words per chunk: the next particle then starts a new chunk.
// Which particles are dead is the queue's own (a bit per slot), so a death touches no shared chunk.
// Iteration, size() and front() see the live particles, oldest first; a chunk is dropped once every
// particle in it is dead (the oldest usually die first), and the few chunks kept alive by long-lived
// particles are closed up once they hold more dead slots than live particles.
class CNvParticleQueue
{
public:
    // A queue's first chunk holds 16 particles and each next one twice its predecessor, up to this:
    // a sub-emitter instance of a few particles stays small.
    static constexpr uint32_t kChunkSize = 256;
    // Slots are raw storage, written only as particles are appended: a new chunk costs no clearing.
    // Beside the particles, the times they end (birth + life − 1 ms, the time from which a sweep drops
    // them) in a dense array, so that a sweep reads four bytes per particle. Both arrays share one
    // block of storage. Full-size blocks are kept for reuse on the thread
    // that let them go (a bounded number): an effect that plays gives up a chunk for every one it
    // takes, and memory just given back costs no fresh pages, faults or clearing.
    struct SChunk
    {
        explicit SChunk(uint32_t size);
        ~SChunk();
        SChunk(const SChunk&) = delete;
        SChunk& operator=(const SChunk&) = delete;
        uint32_t capacity;
        unsigned char* storage; // particles first, then ends; aligned for any fundamental type
        float* ends;
        SNvParticle* Items() { return reinterpret_cast<SNvParticle*>(storage); }
        const SNvParticle* Items() const { return reinterpret_cast<const SNvParticle*>(storage); }
    };
    static_assert(std::is_trivially_copyable<SNvParticle>::value &&
                      std::is_trivially_destructible<SNvParticle>::value,
                  "particles live in raw chunk storage");
    struct SBlock
    {
        std::shared_ptr<SChunk> chunk;
        uint32_t used = 0; // slots written
        uint32_t dead = 0; // of them, dead
        uint64_t deadBits[kChunkSize / 64] = {};
        // The birth of each 64-slot word's first particle, the earliest in the word and after: a sweep
        // tells from it where the particles too young to have died begin without reading the chunk.
        float wordBirths[kChunkSize / 64] = {};
        bool IsDead(uint32_t slot) const { return (deadBits[slot >> 6] >> (slot & 63)) & 1u; }
        // The written slots of a 64-slot word, as bits.
        uint64_t UsedBits(uint32_t word) const
        {
            const uint32_t first = word * 64;
            if (used <= first)
                return 0;
            return used >= first + 64 ? ~uint64_t(0) : (uint64_t(1) << (used - first)) - 1;
        }
    };

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SNvParticle;
        using difference_type = std::ptrdiff_t;
        using pointer = const SNvParticle*;
        using reference = const SNvParticle&;
        const_iterator(const SBlock* block, const SBlock* end) : m_block(block), m_end(end) { Settle(); }
        reference operator*() const { return m_block->chunk->Items()[m_slot]; }
        pointer operator->() const { return &m_block->chunk->Items()[m_slot]; }
        const_iterator& operator++()
        {
            ++m_slot;
            Settle();
            return *this;
        }
        bool operator==(const const_iterator& o) const { return m_block == o.m_block && m_slot == o.m_slot; }
        bool operator!=(const const_iterator& o) const { return !(*this == o); }

    private:
        void Settle()
        {
            while (m_block != m_end) {
                for (; m_slot < m_block->used; ++m_slot)
                    if (!m_block->IsDead(m_slot))
                        return;
                ++m_block;
                m_slot = 0;
            }
        }
        const SBlock* m_block;
        const SBlock* m_end;
        uint32_t m_slot = 0;
    };

    const_iterator begin() const
    {
        return const_iterator(m_blocks.data(), m_blocks.data() + m_blocks.size());
    }
    const_iterator end() const
    {
        return const_iterator(m_blocks.data() + m_blocks.size(), m_blocks.data() + m_blocks.size());
    }
    size_t size() const { return m_live; }
    bool empty() const { return m_live == 0; }
    const SNvParticle& front() const { return *begin(); }

    // Calls f(particle) for every live particle, oldest first. Where some are dead the live ones are
    // found from the bits a word at a time: deaths are scattered (lives vary), and a test per slot
    // would be a branch the processor guesses wrong about every other slot.
    template <class F> void ForEach(F&& f) const
    {
        for (const SBlock& b : m_blocks) {
            const SNvParticle* items = b.chunk->Items();
            if (b.dead == 0) {
                for (uint32_t i = 0; i < b.used; ++i)
                    f(items[i]);
                continue;
            }
            for (uint32_t word = 0; word * 64 < b.used; ++word) {
                uint64_t live = b.UsedBits(word) & ~b.deadBits[word];
                const SNvParticle* at = items + word * 64;
                while (live != 0) {
                    f(at[__builtin_ctzll(live)]);
                    live &= live - 1;
                }
            }
        }
    }

    // A copy of the particle at the back.
    void Append(const SNvParticle& particle);
    std::vector<SBlock>& Blocks() { return m_blocks; }
    const std::vector<SBlock>& Blocks() const { return m_blocks; }
    // Flags a particle as dead.
    void Remove(size_t block, uint32_t slot);
    // Flags as dead the particles of a block's 64-slot word whose bits are set (written slots only).
    void RemoveBits(size_t block, uint32_t word, uint64_t bits);
    // Drops the chunks whose particles are all dead and closes up sparse ones.
    void Tidy();
    void Clear();

private:
    std::vector<SBlock> m_blocks;
    size_t m_live = 0;
    size_t m_held = 0; // written slots of all blocks, dead ones included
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
    // What the whole effect may still spend in the step being made, shared by its emitters and their
    // sub-emitter instances (which take it from their parent); null: no shared budget.
    void SetBudget(SNvParticleStepBudget* budget) { m_budget = budget; }

    // The clock of a sub-emitter instance: the last grid time it was advanced to.
    int64_t time = -1;

protected:
    CNvParticleEmitter(const CNvParticleEmitter& other, bool); // copy of the scalar state
    // One particle born at birthTime from the rectangle, with its draws in their fixed order.
    void EmitParticle(float birthTime, const SNvParticleRect& rect, const SNvVec2f& movement, float sizeScale,
                      const CNvString& resourcePrefix);
    // Flags a particle of the queue as dead: the instances it triggered lose their parent.
    void DropParticle(size_t block, uint32_t slot);
    bool TriggerCheck(const SNvParticle* particle, float ts, std::vector<CNvParticleSubEmitter*>* bursts);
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
    // Per live particle of an emitter with sub-emitters, one slot per sub-emitter description: the
    // instance it triggered (owned by m_subRecords), and how many it triggered. Rows of dropped
    // particles are reused.
    std::vector<CNvParticleSubEmitter*> m_triggerTable;
    std::vector<int32_t> m_triggerCounts;
    std::vector<int32_t> m_freeTriggerRows;
    // No particle of this emitter has a shorter life: a sweep stops at the first particle born too
    // late to have died (births never decrease along the queue).
    float m_shortestLife = kNvParticleUnlimitedLife;
    std::vector<SSubRecord> m_subRecords;
    int64_t m_stepTime = 0;          // the end of the step being made
    int32_t m_stepsSinceSweep = 0;   // steps whose culling was left to a later sweep
    SNvParticleStepBudget* m_budget = nullptr; // see SetBudget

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
    // Particles all snapshots together may list (at most about 8 MB, less where they share chunks):
    // a busy scene thins its snapshots early instead of keeping gigabytes of them. A seek back then
    // re-simulates a few seconds more, which costs less than touching the memory of more snapshots.
    static constexpr int64_t kMaxSnapshotParticles = 100000;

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
    // What the emitters may still spend in the current step (see CNvParticleEmitter::SetBudget).
    SNvParticleStepBudget m_budget;
    // Each bound of the step is logged the first time it cuts.
    bool m_loggedInstanceCut = false;
    bool m_loggedTestCut = false;
};
