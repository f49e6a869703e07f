/*
 * Simulates particle effects in fixed time steps. AdvanceTo rounds the wanted time down to a step,
 * loads a stored copy of the emitters when going back or skipping ahead, then calls Step until it
 * arrives. In a step an emitter drops expired particles and tests its sub-emitters' triggers, then
 * emits; its sub-emitter instances follow. Particles keep their birth values, from which later
 * positions and sizes are computed, so copies of an emitter can share the storage chunks. One
 * budget, refilled at each step, is shared by the simulation's emitters.
 */
#include "engine/generators/nv_particle_emitter.h"

#include "engine/foundation/nv_log.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>

namespace {

// The generator works modulo 2³¹ − 1, so the states 0 and 0x7FFFFFFF would return themselves for
// good. Both are replaced by 1: seed −1 is masked to 0x7FFFFFFF and then becomes 1.
uint32_t SeedState(int32_t seed)
{
    const uint32_t s = uint32_t(seed) & 0x7FFFFFFFu;
    return s == 0 || s == 0x7FFFFFFFu ? 1u : s;
}

// Colour bytes are clamped rather than wrapped: a channel written above 1 stays full, not dark.
uint8_t ColorByte(float v)
{
    const float t = std::trunc(v * 255.0f);
    // Written as a negation so that NaN gives 0 too; converting NaN to an integer would be
    // undefined.
    if (!(t > 0))
        return 0;
    return t >= 255 ? 255 : uint8_t(t);
}

// Linear over life: sizes 10 and 20 with a life of 2 s give 15 at 1 s. The age is not clamped, and
// life must not be zero.
float SizeAt(const SNvParticle& p, float age)
{
    return p.startSize + (p.endSize - p.startSize) * age / p.life;
}

// Storage blocks of full-size chunks given back on this thread, most recent last: taken again they
// are still mapped and often still cached. Bounded, so a burst of dropped snapshots keeps at most
// about 1.4 MB per thread. The list is plain data, usable to the thread's very end; a separate
// object frees what it holds when the thread ends, after which chunks are freed as they go.
struct SChunkStoreList
{
    static constexpr uint32_t kMaxKept = 64;
    unsigned char* kept[kMaxKept];
    uint32_t count;
    // Set once the closer has run: a block offered later in the thread's shutdown is refused, as
    // nothing would free it any more.
    bool closed;
};
thread_local SChunkStoreList tl_chunkStores;

struct SChunkStoreCloser
{
    ~SChunkStoreCloser()
    {
        for (uint32_t i = 0; i < tl_chunkStores.count; ++i)
            ::operator delete(tl_chunkStores.kept[i]);
        // Zeroed so that a chunk made later during thread exit cannot take a freed block.
        tl_chunkStores.count = 0;
        tl_chunkStores.closed = true;
    }
    bool armed = false;
};
thread_local SChunkStoreCloser tl_chunkStoreCloser;

// Passes ownership to the caller, or returns null when nothing is kept. Sizes are not recorded, so
// the blocks must be those of full-size chunks.
unsigned char* TakeChunkStore()
{
    SChunkStoreList& list = tl_chunkStores;
    return list.count > 0 ? list.kept[--list.count] : nullptr;
}

// Owns the block after returning true; after false the caller must free it.
bool KeepChunkStore(unsigned char* block)
{
    SChunkStoreList& list = tl_chunkStores;
    if (list.closed || list.count >= SChunkStoreList::kMaxKept)
        return false;
    tl_chunkStoreCloser.armed = true; // registers the closer for this thread
    list.kept[list.count++] = block;
    return true;
}

// Which of the first n (up to 64) end times are not after ts, as bits: a particle is dropped unless it
// ends after ts (so a NaN end drops it, as the test per particle does). Reads whole groups of four
// times, which chunk capacities (multiples of 16) always hold; bits past n mean nothing.
uint64_t EndedBits(const float* ends, uint32_t n, float ts)
{
    n = std::min(n, 64u);
    uint64_t bits = 0;
#if defined(__SSE2__)
    // Not-greater-than holds for NaN as well, like the scalar test below. With n = 5 two groups
    // are read, and the caller masks away bits 5 to 7.
    const __m128 t = _mm_set1_ps(ts);
    for (uint32_t k = 0; k < n; k += 4)
        bits |= uint64_t(uint32_t(_mm_movemask_ps(_mm_cmpngt_ps(_mm_loadu_ps(ends + k), t)))) << k;
#else
    for (uint32_t k = 0; k < n; ++k)
        bits |= uint64_t(!(ends[k] > ts)) << k;
#endif
    return bits;
}

// One block holds the particles and, right behind them, an end time for each, so expiry can be
// tested without reading the particles.
size_t ChunkStoreBytes(uint32_t size)
{
    return size_t(size) * (sizeof(SNvParticle) + sizeof(float));
}

} // namespace

static_assert(sizeof(SNvParticle) % alignof(float) == 0, "the ends follow the particles");

CNvParticleQueue::SChunk::SChunk(uint32_t size) : capacity(size)
{
    storage = size == kChunkSize ? TakeChunkStore() : nullptr;
    if (!storage)
        storage = static_cast<unsigned char*>(::operator new(ChunkStoreBytes(size)));
    ends = reinterpret_cast<float*>(storage + size_t(size) * sizeof(SNvParticle));
}

CNvParticleQueue::SChunk::~SChunk()
{
    // A full-size block accepted by the list now belongs to it and must not be deleted. Particles
    // are not destroyed one by one, so SNvParticle has to stay trivially destructible.
    if (capacity != kChunkSize || !KeepChunkStore(storage))
        ::operator delete(storage);
}

void CNvParticleQueue::Append(const SNvParticle& particle)
{
    // A chunk shared with a copy of the queue takes no more particles even if it has room: both
    // queues count their used slots themselves and could write the same slot.
    if (m_blocks.empty() || m_blocks.back().used == m_blocks.back().chunk->capacity ||
        m_blocks.back().chunk.use_count() > 1) {
        // Capacities run 16, 32, 64 and so on up to kChunkSize, so an emitter with few particles
        // stays small.
        const uint32_t size =
            m_blocks.empty() ? 16 : std::min(m_blocks.back().chunk->capacity * 2, kChunkSize);
        SBlock block;
        block.chunk = std::make_shared<SChunk>(size);
        m_blocks.push_back(std::move(block));
    }
    SBlock& back = m_blocks.back();
    ++m_live;
    ++m_held;
    SChunk& chunk = *back.chunk;
    // Records the first birth of each group of 64 slots (slot 64 fills entry 1), which lets Sweep
    // stop early. This needs particles appended in order of birth.
    if (back.used % 64 == 0)
        back.wordBirths[back.used / 64] = particle.birthTime;
    // Sweep's stop test subtracts the same 0.001 s; change both together.
    chunk.ends[back.used] = particle.birthTime + particle.life - 0.001f;
    new (chunk.Items() + back.used++) SNvParticle(particle);
}

// Marks the slot dead in this queue's block and leaves the chunk alone, as a copy may still use
// it. Slot 70 is bit 6 of word 1. Removing a slot twice counts once.
void CNvParticleQueue::Remove(size_t block, uint32_t slot)
{
    SBlock& b = m_blocks[block];
    if (b.IsDead(slot))
        return;
    b.deadBits[slot >> 6] |= uint64_t(1) << (slot & 63);
    ++b.dead;
    --m_live;
}

void CNvParticleQueue::RemoveBits(size_t block, uint32_t word, uint64_t bits)
{
    SBlock& b = m_blocks[block];
    // Unused and already dead slots are masked out first, so the counts change by the slots that
    // die now.
    bits &= b.UsedBits(word) & ~b.deadBits[word];
    const uint32_t n = uint32_t(__builtin_popcountll(bits));
    b.deadBits[word] |= bits;
    b.dead += n;
    m_live -= n;
}

// Drops wholly dead blocks at the front and compacts the rest when too much of it is dead. Block
// indexes and particle addresses may change, so Sweep calls it after its loops, not inside them.
void CNvParticleQueue::Tidy()
{
    size_t gone = 0;
    while (gone < m_blocks.size() && m_blocks[gone].dead == m_blocks[gone].used && m_blocks[gone].used > 0) {
        m_held -= m_blocks[gone].used;
        ++gone;
    }
    if (gone > 0)
        m_blocks.erase(m_blocks.begin(), m_blocks.begin() + std::ptrdiff_t(gone));
    // Long-lived particles keep their chunks: once the dead slots outnumber the live particles (and
    // two chunks' worth), the live ones move into fresh chunks, about once per particle's life.
    if (m_held - m_live <= m_live + 2 * kChunkSize)
        return;
    // Holds the old chunks while Append copies out of them. Keeping the old order keeps the births
    // sorted.
    std::vector<SBlock> blocks;
    blocks.swap(m_blocks);
    m_live = 0;
    m_held = 0;
    for (const SBlock& b : blocks)
        for (uint32_t i = 0; i < b.used; ++i)
            if (!b.IsDead(i))
                Append(b.chunk->Items()[i]);
}

void CNvParticleQueue::Clear()
{
    m_blocks.clear();
    m_live = 0;
    m_held = 0;
}

CNvParticleEmitter::CNvParticleEmitter(const INvParticleControls* controls,
                                       const CNvParticleEmitterDescription* description, int32_t seed)
    : m_controls(controls), m_description(description), m_seed(seed), m_random(SeedState(seed))
{
    // A sub-emitter gets no records of its own, so triggers go one level deep.
    if (!description->IsSubEmitter()) {
        for (const auto& sub : description->subEmitters) {
            SSubRecord record;
            record.description = sub.get();
            m_subRecords.push_back(std::move(record));
        }
    }
}

// Copies the plain state; the unnamed bool just sets it apart from the copy constructor.
// Particles, trigger rows and records are left for Clone and CloneInstance to fill, and the budget
// pointer is shared.
CNvParticleEmitter::CNvParticleEmitter(const CNvParticleEmitter& o, bool)
    : time(o.time), m_controls(o.m_controls), m_description(o.m_description), m_seed(o.m_seed),
      m_emitAccumulator(o.m_emitAccumulator), m_sourceCounter(o.m_sourceCounter),
      m_lastPosition(o.m_lastPosition), m_lastTime(o.m_lastTime), m_random(o.m_random),
      m_shortestLife(o.m_shortestLife), m_stepTime(o.m_stepTime), m_stepsSinceSweep(o.m_stepsSinceSweep),
      m_budget(o.m_budget)
{
}

CNvParticleEmitter::~CNvParticleEmitter() = default;

// Reseeding from m_seed makes a replay draw the same random numbers. Trigger rows are cleared
// along with the instances they point at.
void CNvParticleEmitter::ResetEmitter()
{
    m_particles.Clear();
    m_triggerTable.clear();
    m_triggerCounts.clear();
    m_freeTriggerRows.clear();
    m_shortestLife = kNvParticleUnlimitedLife;
    m_stepsSinceSweep = 0;
    for (SSubRecord& record : m_subRecords)
        record.instances.clear();
    m_emitAccumulator = 0;
    m_sourceCounter = 0;
    m_random = SeedState(m_seed);
    time = -1;
    m_lastPosition = SNvVec2f();
    m_lastTime = -1;
}

// Takes the burst count, or the rate times the step plus the fraction carried over. At 300 per
// second a 5 ms step owes 1.5: it emits 1 and carries 0.5, so the next emits 2. Particles cut by
// the caps below are not owed later.
int32_t CNvParticleEmitter::CountNewParticles(int32_t dtMs, int32_t burstCount)
{
    const CNvParticleEmitterDescription& d = *m_description;
    if (m_controls && m_controls->IsEmitterStopped(d.name))
        return 0;
    int64_t n;
    if (burstCount > 0) {
        n = burstCount;
    } else {
        const float scale = m_controls ? m_controls->GetEmitterRateScale(d.name) : 1.0f;
        float acc = float(d.emitRate) * scale * (float(dtMs) / 1000.0f) + m_emitAccumulator;
        // A non-finite sum must not be carried over, or it would spoil the steps that follow; the
        // carry restarts at zero.
        if (!std::isfinite(acc) || acc < 1) {
            m_emitAccumulator = std::isfinite(acc) ? acc : 0.0f;
            return 0;
        }
        // Clamped while still a float, since converting a value outside the integer's range is
        // undefined.
        acc = std::min(acc, float(kNvParticleMaxLiveParticles));
        n = int64_t(acc);
        m_emitAccumulator = acc - float(n);
    }
    // Dead particles left for a later sweep must not count against the cap.
    if (m_stepsSinceSweep > 0 && LiveCount() + n > int64_t(kNvParticleMaxLiveParticles))
        Sweep(dtMs, m_stepTime, CNvString());
    const int64_t live = LiveCount();
    // Limits the particles alive at once, not the total: with 20 allowed and 18 alive, at most 2
    // are born.
    if (d.maximumEmitted > 0)
        n = std::min(n, int64_t(d.maximumEmitted) - live);
    n = std::min(n, int64_t(kNvParticleMaxLiveParticles) - live);
    n = std::max<int64_t>(n, 0);
    if (m_budget) {
        // Taken from what the whole effect may still add, so emitters earlier in the step are
        // served first. The budget can start below zero, hence the inner max.
        n = std::min(n, std::max<int64_t>(m_budget->particles, 0));
        m_budget->particles -= n;
    }
    return int32_t(n);
}

// Tells the particle's instances that their parent is gone, then clears its trigger row for reuse:
// EmitParticle expects a free row to hold nulls and a count of zero.
void CNvParticleEmitter::DropParticle(size_t block, uint32_t slot)
{
    const int32_t triggerRow =
        m_subRecords.empty() ? -1 : m_particles.Blocks()[block].chunk->Items()[slot].triggerRow;
    if (triggerRow >= 0) {
        const size_t n = m_subRecords.size();
        CNvParticleSubEmitter** row = &m_triggerTable[size_t(triggerRow) * n];
        for (size_t i = 0; i < n; ++i) {
            if (row[i])
                row[i]->LoseParent();
            row[i] = nullptr;
        }
        m_triggerCounts[size_t(triggerRow)] = 0;
        m_freeTriggerRows.push_back(triggerRow);
    }
    m_particles.Remove(block, slot);
}

// Starts the sub-emitters whose conditions hold for this particle at ts. Burst instances are also
// added to bursts, for Sweep to fire. A null entry in the particle's row marks a sub-emitter still
// to be tried, so each starts at most once per particle.
bool CNvParticleEmitter::TriggerCheck(const SNvParticle* p, float ts,
                                      std::vector<CNvParticleSubEmitter*>* bursts)
{
    if (m_subRecords.empty() || p->triggerRow < 0)
        return false;
    // Once the step has refused an instance, or spent its tests, the rest of it tests nothing: no
    // test could make an instance before the next step.
    if (m_budget && (m_budget->instanceRefused || m_budget->testsRanOut))
        return false;
    const size_t n = m_subRecords.size();
    int32_t& triggeredCount = m_triggerCounts[size_t(p->triggerRow)];
    if (triggeredCount >= int32_t(n))
        return false;
    CNvParticleSubEmitter** triggered = &m_triggerTable[size_t(p->triggerRow) * n];
    bool burst = false;
    for (size_t i = 0; i < n; ++i) {
        if (triggered[i])
            continue;
        const CNvParticleSubEmitterDescription* sub = m_subRecords[i].description;
        bool holds = false;
        for (const CNvParticleCondition& c : sub->conditions) {
            // Counts conditions, not particles. The old value is compared, so a budget of 1 allows
            // one more test and the next attempt ends testing for the step.
            if (m_budget && m_budget->triggerTests-- <= 0) {
                m_budget->testsRanOut = true;
                return burst;
            }
            if (c.mode == CNvParticleCondition::Life) {
                // The share of life that has passed: a threshold of 0.5 with a life of 2 s holds
                // from an age of 1 s.
                holds = (ts - p->birthTime) / p->life >= c.v[0];
            } else if (c.mode == CNvParticleCondition::Rectangle) {
                const float age = ts - p->birthTime;
                const float cx = p->x + p->vx * age + 0.5f * p->ax * age * age;
                const float cy = p->y + p->vy * age + 0.5f * p->ay * age * age;
                const float half = SizeAt(*p, age) * 0.5f;
                const float sl = cx - half, sr = cx + half, sb = cy - half, st = cy + half;
                // Boxes that merely touch count as overlapping: size 4 centred at x = 10 spans 8
                // to 12 and meets a left edge of 12, if the vertical ranges meet too. With y up,
                // v[1] is the top and v[3] the bottom.
                holds = !(c.v[0] > sr || sl > c.v[2] || c.v[3] > st || sb > c.v[1]);
            }
            // One condition that holds is enough; with an empty list the sub-emitter does not
            // start.
            if (holds)
                break;
        }
        if (!holds)
            continue;
        // Reached only when a condition holds, so a refusal means an instance was wanted. The row
        // entry stays null and is tried again in a later step.
        if (m_budget) {
            if (m_budget->instances <= 0) {
                m_budget->instanceRefused = true;
                return burst;
            }
            --m_budget->instances;
        }
        auto instance = std::make_unique<CNvParticleSubEmitter>(m_controls, sub, m_seed, *p);
        instance->SetBudget(m_budget);
        // The record owns the instance and the row keeps a plain pointer. Step erases an instance
        // only once its parent is gone, and DropParticle has cleared the row by then.
        CNvParticleSubEmitter* raw = instance.get();
        m_subRecords[i].instances.push_back(std::move(instance));
        if (sub->burstMode) {
            bursts->push_back(raw);
            burst = true;
        }
        triggered[i] = raw;
        ++triggeredCount;
    }
    return burst;
}

// Expired particles may linger only where nothing needs them gone at once: triggers are tested
// within the sweep, and maximumEmitted is compared with the live count.
bool CNvParticleEmitter::MayDeferCulling() const
{
    return m_subRecords.empty() && m_description->maximumEmitted <= 0;
}

// Steps are pending only for emitters without sub-emitters, so the zero step length and the empty
// prefix go unused.
void CNvParticleEmitter::SweepExpired(int64_t timeMs)
{
    if (m_stepsSinceSweep == 0)
        return;
    Sweep(0, timeMs, CNvString());
}

void CNvParticleEmitter::CullAndTrigger(int32_t flags, int32_t dtMs, int64_t timeMs, const CNvString& resourcePrefix)
{
    // Flags are 0 for a burst, whose instance has just been made and has nothing to cull.
    if (flags == 0 && m_description->maximumEmitted <= 0)
        return;
    m_stepTime = timeMs;
    // A sweep every 40 steps (200 ms) bounds the dead particles kept in between.
    constexpr int32_t kStepsPerSweep = 40;
    // The increment sits behind the test, so an emitter that may not defer keeps its counter at
    // zero and sweeps at each call.
    if (MayDeferCulling() && ++m_stepsSinceSweep < kStepsPerSweep)
        return;
    Sweep(dtMs, timeMs, resourcePrefix);
}

void CNvParticleEmitter::Sweep(int32_t dtMs, int64_t timeMs, const CNvString& resourcePrefix)
{
    m_stepsSinceSweep = 0;
    // Divided in double, as a float cannot hold large millisecond counts exactly. Update forms its
    // start time the same way.
    const float ts = float(double(timeMs) / 1000.0);
    // Without triggers to check, only the particles old enough to have died need a look: births never
    // decrease along the queue (within float rounding, which the slack covers) and no life is shorter
    // than the shortest given, so the first particle too young to have died ends the sweep.
    const bool triggers = !m_subRecords.empty();
    const float slack = 0.005f + std::fabs(ts) * 1.0e-6f;
    std::vector<CNvParticleQueue::SBlock>& blocks = m_particles.Blocks();
    if (!triggers) {
        // 64 slots at a time: which of them ended by ts, as bits. The sweep ends at the first word
        // whose first particle (dead or alive) is too young to have died; a word before it may hold
        // such particles too: they are looked at and, as young, never die here.
        for (size_t b = 0; b < blocks.size(); ++b) {
            const CNvParticleQueue::SBlock& block = blocks[b];
            const float* ends = block.chunk->ends;
            for (uint32_t word = 0; word * 64 < block.used; ++word) {
                const uint64_t live = block.UsedBits(word) & ~block.deadBits[word];
                if (live == 0)
                    continue;
                // With a first birth at 10 s and a shortest life of 2 s, the sweep stops here
                // until about 11.994 s.
                if ((block.wordBirths[word] - slack) + m_shortestLife - 0.001f > ts) {
                    m_particles.Tidy();
                    return;
                }
                const uint32_t first = word * 64;
                const uint64_t ended = EndedBits(ends + first, block.used - first, ts);
                if (ended & live)
                    m_particles.RemoveBits(b, word, ended & live);
            }
        }
        m_particles.Tidy();
        return;
    }
    std::vector<CNvParticleSubEmitter*> bursts;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const CNvParticleQueue::SChunk& chunk = *blocks[b].chunk;
        for (uint32_t i = 0; i < blocks[b].used; ++i) {
            if (blocks[b].IsDead(i))
                continue;
            bool keep = chunk.ends[i] > ts;
            if (keep) {
                const SNvParticle* p = &chunk.Items()[i];
                bursts.clear();
                TriggerCheck(p, ts, &bursts);
                for (CNvParticleSubEmitter* instance : bursts) {
                    // Marked as done for this time, so the instance loop in Step does not update
                    // it again in the same step.
                    instance->time = timeMs;
                    instance->Update(dtMs, timeMs, 0, instance->SubDescription()->burstCount, resourcePrefix);
                }
                // A burst uses up its parent. The parent is dropped after the burst has been
                // fired, because an instance without a parent emits nothing.
                keep = bursts.empty();
            }
            if (!keep)
                DropParticle(b, i);
        }
    }
    m_particles.Tidy();
}

// Fills in the birth values and appends the particle. The order of the random draws is part of the
// result: moving, adding or skipping one changes what a given seed produces from there on.
void CNvParticleEmitter::EmitParticle(float birthTime, const SNvParticleRect& rect, const SNvVec2f& movement,
                                      float sizeScale, const CNvString& resourcePrefix)
{
    const CNvParticleEmitterDescription& d = *m_description;
    SNvParticle particle;
    SNvParticle* p = &particle;
    if (!m_subRecords.empty()) {
        const size_t n = m_subRecords.size();
        // Row r starts at entry r × n: with 3 sub-emitters, row 2 starts at 6. Reusing rows keeps
        // the table from growing past the peak number of live particles.
        if (m_freeTriggerRows.empty()) {
            p->triggerRow = int32_t(m_triggerCounts.size());
            m_triggerTable.resize(m_triggerTable.size() + n, nullptr);
            m_triggerCounts.push_back(0);
        } else {
            p->triggerRow = m_freeTriggerRows.back();
            m_freeTriggerRows.pop_back();
        }
    }
    const SNvVec2f pos =
        SampleEmissionPoint(const_cast<CNvParticleShapeDescription*>(&d.shape), rect, &m_random, resourcePrefix);
    p->x = pos.x;
    p->y = pos.y;
    SNvVec2f v = SampleDirection(d.velocity, &m_random);
    if (d.velocityFromMovement != 0) {
        v.x += movement.x * d.velocityFromMovement;
        v.y += movement.y * d.velocityFromMovement;
    }
    p->vx = v.x;
    p->vy = v.y;
    const SNvVec2f a = SampleDirection(d.acceleration, &m_random);
    p->ax = a.x;
    p->ay = a.y;
    p->birthTime = birthTime;
    // Drawn even if a negative life span discards it. A variation above the mean can give a life
    // below zero, hence the floor, which also keeps divisions by life defined.
    const float life = NvParticleVary(&m_random, d.lifeSpan, d.lifeSpanVariation);
    // A negative life span means the particles live on (bounded by maximumEmitted).
    p->life = d.lifeSpan < 0 ? kNvParticleUnlimitedLife : std::max(life, 0.001f);
    // Not raised again when that particle dies; a value that is too small merely makes Sweep look
    // further.
    m_shortestLife = std::min(m_shortestLife, p->life);
    p->startSize = std::max(NvParticleVary(&m_random, d.size, d.sizeVariation) * sizeScale, 1.0f);
    // A negative endSize keeps the size constant. The floor of 1 applies to the starting size, so
    // particles can still shrink to 0.
    p->endSize = d.endSize >= 0 ? d.endSize * sizeScale : p->startSize;
    if (d.hasColor) {
        // Braced initialisers are evaluated left to right, which fixes the order of the four
        // draws.
        const float u[4] = {NvParticleRandom(&m_random), NvParticleRandom(&m_random), NvParticleRandom(&m_random),
                            NvParticleRandom(&m_random)};
        const float own[3] = {d.redVariation, d.greenVariation, d.blueVariation};
        // The variation moves the base towards the draw: base 0.8, variation 0.5 and draw 0.2 give
        // 0.5, stored as 127. Variation 0 keeps the base, 1 gives the draw itself.
        for (int c = 0; c < 3; ++c)
            p->color[c] = ColorByte((u[c] - d.color[c]) * (d.colorVariation + own[c]) + d.color[c]);
        const float base = d.alpha * d.color[3];
        p->color[3] = ColorByte((u[3] - base) * d.alphaVariation + base);
        // Taken from the bytes, so both forms hold the same rounded colour: 127 gives about 0.498.
        for (int c = 0; c < 4; ++c)
            p->vertexColor[c] = float(p->color[c]) / 255.0f;
    }
    if (d.hasRotation) {
        p->autoRotation = d.autoRotation;
        p->rotation = NvParticleVary(&m_random, d.rotation, d.rotationVariation);
        p->rotationVelocity = NvParticleVary(&m_random, d.rotationVelocity, d.rotationVelocityVariation);
    }
    const uint32_t k = uint32_t(d.sources.size());
    if (k > 1) {
        if (d.randomSource) {
            // Called to advance the state; the index is then taken from the state itself.
            NvParticleRandom(&m_random);
            p->spriteIndex = m_random % k;
        } else {
            // Cycles through the sources in order: with three of them 0, 1, 2, 0.
            p->spriteIndex = m_sourceCounter;
            m_sourceCounter = (m_sourceCounter + 1) % k;
        }
    }
    m_particles.Append(particle);
}

// Culls first, so places freed by expired particles can be filled in the same step, then emits for
// the span from timeMs − dtMs to timeMs.
void CNvParticleEmitter::Update(int32_t dtMs, int64_t timeMs, int32_t flags, int32_t burstCount,
                                const CNvString& resourcePrefix)
{
    const CNvParticleEmitterDescription& d = *m_description;
    CullAndTrigger(flags, dtMs, timeMs, resourcePrefix);
    const float start = float(double(timeMs - dtMs) / 1000.0);
    const float step = float(dtMs) / 1000.0f;
    bool hasPosition = false, hasVelocity = false;
    SNvVec2f centre{d.offsetX, d.offsetY}, velocity;
    if (m_controls) {
        SNvVec2f position;
        m_controls->LookupEmitterPosition(d.name, start, &hasPosition, &position, &hasVelocity, &velocity);
        if (hasPosition)
            centre = position;
    }
    // Otherwise the velocity comes from the change of centre since the last update: 1 unit in 5 ms
    // gives 200 per second. The first update has no earlier position and uses zero.
    if (!hasVelocity) {
        velocity = SNvVec2f();
        if (m_lastTime >= 0 && m_lastTime != start) {
            velocity.x = (centre.x - m_lastPosition.x) / (start - m_lastTime);
            velocity.y = (centre.y - m_lastPosition.y) / (start - m_lastTime);
        }
    }
    // Stored before the early return, so the next velocity spans one step even if nothing is
    // emitted now.
    m_lastPosition = centre;
    m_lastTime = start;
    const int32_t n = CountNewParticles(dtMs, burstCount);
    if (n <= 0)
        return;
    SNvParticleRect rect;
    // The halves are integers: a width of 5 reaches 2 to the left of the centre and 3 to the
    // right.
    rect.left = centre.x - float(d.width / 2);
    rect.right = rect.left + float(d.width);
    rect.bottom = centre.y - float(d.height / 2);
    rect.top = rect.bottom + float(d.height);
    const float scale = m_controls ? m_controls->GetEmitterSizeScale(d.name) : 1.0f;
    for (int32_t i = 0; i < n; ++i) {
        // Spread evenly over the step: three births in 5 ms fall at 0, 2.5 and 5 ms. Treating i =
        // 0 apart avoids a division by zero when n is 1.
        const float birth = i == 0 ? start : start + step * float(i) / float(n - 1);
        EmitParticle(birth, rect, velocity, scale, resourcePrefix);
    }
}

// After the copy both queues append into new chunks, so neither disturbs the other. Sub-emitter
// instances are cloned one by one.
std::unique_ptr<CNvParticleEmitter> CNvParticleEmitter::Clone() const
{
    std::unique_ptr<CNvParticleEmitter> copy(new CNvParticleEmitter(*this, true));
    copy->m_particles = m_particles; // shares the chunks
    copy->m_triggerCounts = m_triggerCounts;
    copy->m_freeTriggerRows = m_freeTriggerRows;
    copy->m_triggerTable = m_triggerTable;
    std::unordered_map<const CNvParticleSubEmitter*, CNvParticleSubEmitter*> instances;
    for (const SSubRecord& record : m_subRecords) {
        SSubRecord r;
        r.description = record.description;
        for (const auto& instance : record.instances) {
            auto c = instance->CloneInstance();
            instances.emplace(instance.get(), c.get());
            r.instances.push_back(std::move(c));
        }
        copy->m_subRecords.push_back(std::move(r));
    }
    // The copied rows still point at the original's instances; each entry is redirected to the
    // matching clone, or the copy would signal instances it does not own.
    for (CNvParticleSubEmitter*& slot : copy->m_triggerTable) {
        if (slot) {
            const auto it = instances.find(slot);
            slot = it == instances.end() ? nullptr : it->second;
        }
    }
    return copy;
}

// Keeps the parent particle by value, so its path can be followed after the original slot has
// moved or been reused.
CNvParticleSubEmitter::CNvParticleSubEmitter(const INvParticleControls* controls,
                                             const CNvParticleSubEmitterDescription* description, int32_t seed,
                                             const SNvParticle& parentParticle)
    : CNvParticleEmitter(controls, description, seed), m_subDescription(description), m_parent(parentParticle)
{
    // The row number belongs to the parent's emitter and means nothing here.
    m_parent.triggerRow = -1;
}

CNvParticleSubEmitter::CNvParticleSubEmitter(const CNvParticleSubEmitter& o, bool)
    : CNvParticleEmitter(o, true), m_subDescription(o.m_subDescription), m_hasParent(o.m_hasParent),
      m_parent(o.m_parent)
{
}

std::unique_ptr<CNvParticleSubEmitter> CNvParticleSubEmitter::CloneInstance() const
{
    std::unique_ptr<CNvParticleSubEmitter> copy(new CNvParticleSubEmitter(*this, true));
    copy->m_particles = m_particles; // shares the chunks; sub-emitters trigger nothing: no links to remap
    return copy;
}

// Emits along the parent's path. Culling comes before the parent test, so an instance that lost
// its parent still sheds its old particles and can be erased by Step.
void CNvParticleSubEmitter::Update(int32_t dtMs, int64_t timeMs, int32_t flags, int32_t burstCount,
                                   const CNvString& resourcePrefix)
{
    const CNvParticleSubEmitterDescription& d = *m_subDescription;
    CullAndTrigger(flags, dtMs, timeMs, resourcePrefix);
    if (!m_hasParent)
        return;
    const int32_t n = CountNewParticles(dtMs, burstCount);
    if (n <= 0)
        return;
    const float start = float(double(timeMs - dtMs) / 1000.0);
    const float step = float(dtMs) / 1000.0f;
    const float scale = m_controls ? m_controls->GetEmitterSizeScale(d.name) : 1.0f;
    const SNvParticle& pp = m_parent;
    for (int32_t i = 0; i < n; ++i) {
        const float h = i == 0 ? start : start + step * float(i) / float(n - 1);
        // The parent's position, size and velocity are worked out for each birth, so new particles
        // are strung along its path.
        const float dt = h - pp.birthTime;
        const float cx = pp.x + pp.vx * dt + 0.5f * pp.ax * dt * dt + d.offsetX;
        const float cy = pp.y + pp.vy * dt + 0.5f * pp.ay * dt * dt + d.offsetY;
        const float s = SizeAt(pp, dt);
        SNvParticleRect rect;
        // A negative width or height stands for the parent's current size, so the area grows or
        // shrinks with it.
        if (d.width < 0) {
            rect.left = cx - 0.5f * s;
            rect.right = rect.left + s;
        } else {
            rect.left = cx - float(d.width / 2);
            rect.right = rect.left + float(d.width);
        }
        if (d.height < 0) {
            rect.bottom = cy - 0.5f * s;
            rect.top = rect.bottom + s;
        } else {
            rect.bottom = cy - float(d.height / 2);
            rect.top = rect.bottom + float(d.height);
        }
        const SNvVec2f movement{pp.vx + pp.ax * dt, pp.vy + pp.ay * dt};
        EmitParticle(h, rect, movement, scale, resourcePrefix);
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

int64_t InstancesIn(const std::vector<std::unique_ptr<CNvParticleEmitter>>& emitters)
{
    int64_t count = 0;
    for (const auto& e : emitters)
        for (const CNvParticleEmitter::SSubRecord& record : e->SubRecords())
            count += int64_t(record.instances.size());
    return count;
}

// TakeSnapshot adds this total for a new snapshot and subtracts it on erasing; the two balance
// because stored copies are never stepped.
int64_t ParticlesIn(const std::vector<std::unique_ptr<CNvParticleEmitter>>& emitters)
{
    int64_t count = 0;
    for (const auto& e : emitters) {
        count += int64_t(e->Particles().size());
        for (const CNvParticleEmitter::SSubRecord& record : e->SubRecords())
            for (const auto& instance : record.instances)
                count += int64_t(instance->Particles().size());
    }
    return count;
}

} // namespace

// The emitters keep the address of m_budget, so this object must stay in place while it holds
// them. Old snapshots go, as they hold copies of the former emitters.
void CNvParticleSimulation::SetEmitters(std::vector<std::unique_ptr<CNvParticleEmitter>> emitters)
{
    m_emitters = std::move(emitters);
    for (auto& e : m_emitters)
        e->SetBudget(&m_budget);
    m_snapshots.clear();
    m_snapshotParticles = 0;
    m_snapshotSpacing = 1000;
    m_time = -1;
    m_loggedInstanceCut = false;
    m_loggedTestCut = false;
}

void CNvParticleSimulation::Clear()
{
    m_snapshots.clear();
    m_snapshotParticles = 0;
    m_emitters.clear();
    m_time = -1;
}

// The emitters and m_time stay, so playback goes on; going back before a new snapshot exists
// restarts from 0.
void CNvParticleSimulation::DropSnapshots()
{
    m_snapshots.clear();
    m_snapshotParticles = 0;
    m_snapshotSpacing = 1000;
}

// Keeps the snapshots, so the next AdvanceTo may still start from one.
void CNvParticleSimulation::Reset()
{
    for (auto& e : m_emitters)
        e->ResetEmitter();
    m_time = -1;
}

// Loads the latest snapshot at or before target, or the reset state at 0; the caller steps the
// rest. With snapshots at 1000 and 2000, a target of 1500 loads 1000 and one of 500 resets.
void CNvParticleSimulation::Restore(int64_t target)
{
    auto it = m_snapshots.upper_bound(target);
    if (it == m_snapshots.begin()) {
        for (auto& e : m_emitters)
            e->ResetEmitter();
        m_time = 0;
        return;
    }
    --it;
    // Cloned again, so the snapshot can serve later restores. Pointers to the replaced emitters
    // become invalid.
    for (size_t i = 0; i < m_emitters.size() && i < it->second.size(); ++i)
        m_emitters[i] = it->second[i]->Clone();
    m_time = it->first;
}

void CNvParticleSimulation::TakeSnapshot()
{
    // A replay after going back reaches times that are already stored.
    if (m_snapshots.count(m_time))
        return;
    std::vector<std::unique_ptr<CNvParticleEmitter>> copies;
    copies.reserve(m_emitters.size());
    for (const auto& e : m_emitters) {
        e->SweepExpired(m_time);
        copies.push_back(e->Clone());
    }
    m_snapshotParticles += ParticlesIn(copies);
    m_snapshots.emplace(m_time, std::move(copies));
    // Bounded in number and in particles: past either limit keep every other spacing, so long or
    // busy effects keep snapshots spread over their whole length rather than only the start.
    while (m_snapshots.size() > 1 &&
           (int32_t(m_snapshots.size()) > kMaxSnapshots || m_snapshotParticles > kMaxSnapshotParticles)) {
        // Going from 1000 to 2000 drops 1000, 3000 and 5000 and keeps 2000 and 4000. The snapshot
        // just taken may be among those dropped.
        m_snapshotSpacing *= 2;
        for (auto s = m_snapshots.begin(); s != m_snapshots.end();) {
            if (s->first % m_snapshotSpacing != 0) {
                m_snapshotParticles -= ParticlesIn(s->second);
                s = m_snapshots.erase(s);
            } else {
                ++s;
            }
        }
    }
}

void CNvParticleSimulation::Step(int64_t t, const CNvString& resourcePrefix)
{
    ++m_steps;
    // Counted once a step: particles (and instances) that died during it are not handed out again
    // before the next.
    m_budget = SNvParticleStepBudget();
    m_budget.particles = kNvParticleMaxEffectParticles - ParticlesIn(m_emitters);
    m_budget.instances = kNvParticleMaxSubEmitterInstances - InstancesIn(m_emitters);
    m_budget.triggerTests = kNvParticleMaxTriggerTestsPerStep;
    for (auto& e : m_emitters) {
        // Runs before the emitter's instances, since it can create some and take the parent from
        // others.
        e->Update(kStepMs, t, 3, 0, resourcePrefix);
        for (CNvParticleEmitter::SSubRecord& record : e->SubRecords()) {
            auto& queue = record.instances;
            for (auto it = queue.begin(); it != queue.end();) {
                CNvParticleSubEmitter* instance = it->get();
                if (instance->time < t) { // instances made in this step start at the next one
                    instance->Update(kStepMs, t, 3, 0, resourcePrefix);
                    instance->time = t;
                }
                // An instance outlives its parent until its last particle is gone.
                if (!instance->HasParent() && instance->LiveCount() == 0)
                    it = queue.erase(it);
                else
                    ++it;
            }
        }
    }
    // Logged once until SetEmitters clears the flag, not at each step.
    if (m_budget.instanceRefused && !m_loggedInstanceCut) {
        m_loggedInstanceCut = true;
        NvWarning() << "Particle effect reached " << kNvParticleMaxSubEmitterInstances
                    << " sub-emitter instances; further triggers wait for room";
    }
    if (m_budget.testsRanOut && !m_loggedTestCut) {
        m_loggedTestCut = true;
        NvWarning() << "Particle effect tested " << kNvParticleMaxTriggerTestsPerStep
                    << " trigger conditions in one step; the rest wait for the next step";
    }
    // Set before the snapshot is taken, which is stored under m_time.
    m_time = t;
    if (t % m_snapshotSpacing == 0)
        TakeSnapshot();
}

void CNvParticleSimulation::AdvanceTo(int64_t timeMs, const CNvString& resourcePrefix)
{
    // With 5 ms steps 1003 becomes 1000; a negative time becomes 0.
    const int64_t target = timeMs <= 0 ? 0 : timeMs - timeMs % kStepMs;
    if (m_time == target)
        return;
    if (m_time < 0 || target < m_time) {
        // Steps cannot be undone, so going back means restoring an earlier state and running
        // forward.
        Restore(target);
    } else {
        // A snapshot between here and the target saves the steps up to it.
        auto it = m_snapshots.upper_bound(target);
        // Worth it only if the snapshot lies ahead: from 1200 to 3500, one at 3000 leaves 500 ms
        // to simulate instead of 2300.
        if (it != m_snapshots.begin() && std::prev(it)->first > m_time)
            Restore(target);
    }
    while (m_time < target)
        Step(m_time + kStepMs, resourcePrefix);
    // Clears expired particles whose culling these emitters had put off.
    for (auto& e : m_emitters)
        e->SweepExpired(m_time);
}
