// Particle descriptions come from packages and from text a host passes in. Reads arbitrary bytes as
// a particle document, then exercises what the runtime does with the result: samples every emitter's
// directions and emission points, builds its animation tables and runs the simulation a little, and
// checks what any answer must satisfy: finite samples inside their rectangles, opacity tables within
// 0..1, live particles within their emitter's limits and the effect's budget, emitters and
// sub-emitters within theirs, sub-emitter instances within the effect's bound.

#include "engine/foundation/nv_log.h"
#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_emitter.h"

#include <QXmlStreamReader>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Exercise(CNvParticleEmitterDescription* e)
{
    uint32_t state = 17;
    const SNvParticleRect rect{-50, 40, 50, -40};
    for (int i = 0; i < 8; ++i) {
        const SNvVec2f v = SampleDirection(e->velocity, &state);
        (void)v;
        // Masks would read files: the grid is marked built so that sampling stays in memory.
        e->shape.gridBuilt = true;
        const SNvVec2f p = SampleEmissionPoint(&e->shape, rect, &state, QStringLiteral(":/"));
        if (e->shape.type != CNvParticleShapeDescription::Mask) {
            Check(p.x >= rect.left - 1e-3f && p.x <= rect.right + 1e-3f);
            Check(p.y >= rect.bottom - 1e-3f && p.y <= rect.top + 1e-3f);
        }
    }
    float table[64];
    BuildFloatTable(e->opacityAnimation.get(), table, 64, 1.0f, 0.0f, 1.0f);
    if (e->opacityAnimation && e->opacityAnimation->valueType == 2)
        for (float f : table)
            Check(f >= 0.0f && f <= 1.0f);
    BuildFloatTable(e->sizeAnimation.get(), table, 64, 1.0f, -3.0e38f, 3.0e38f);
    uint8_t colours[256 * 4];
    BuildColorTable(e->colorAnimation.get(), colours, 256, 255, 255, 255, 255);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        NvSetLogLevel(0); // problems are logged by design
        return true;
    }();
    (void)quiet;
    QXmlStreamReader reader(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    std::unique_ptr<CNvParticleSystemDescription> d(NvParseParticleDocument(nullptr, &reader));
    if (!d)
        return 0;
    Check(d->sceneWidth >= 0 && d->sceneHeight >= 0);
    Check(int32_t(d->emitters.size()) <= kNvParticleMaxEmitters);
    std::vector<std::unique_ptr<CNvParticleEmitter>> emitters;
    for (const auto& e : d->emitters) {
        Check(e->emitRate > 0 && e->emitRate <= kNvParticleMaxEmitRate);
        Check(e->maximumEmitted != 0 && e->maximumEmitted <= kNvParticleMaxLiveParticles);
        Check(int32_t(e->subEmitters.size()) <= kNvParticleMaxSubEmitters);
        Exercise(e.get());
        for (const auto& s : e->subEmitters)
            Exercise(s.get());
        emitters.push_back(std::make_unique<CNvParticleEmitter>(nullptr, e.get(), 17));
    }
    CNvParticleSimulation sim;
    sim.SetEmitters(std::move(emitters));
    sim.AdvanceTo(200, QStringLiteral(":/"));
    int64_t live = 0; // the whole effect, sub-emitter instances included
    int64_t instances = 0;
    for (const auto& e : sim.Emitters()) {
        const int32_t max = e->Description()->maximumEmitted;
        Check(int64_t(e->Particles().size()) <= (max > 0 ? max : kNvParticleMaxLiveParticles));
        for (const SNvParticle& p : e->Particles())
            Check(p.life >= 0.001f && p.startSize >= 1.0f);
        live += int64_t(e->Particles().size());
        for (const CNvParticleEmitter::SSubRecord& record : e->SubRecords()) {
            instances += int64_t(record.instances.size());
            for (const auto& instance : record.instances)
                live += int64_t(instance->Particles().size());
        }
    }
    Check(live <= kNvParticleMaxEffectParticles);
    Check(instances <= kNvParticleMaxSubEmitterInstances);
    return 0;
}
