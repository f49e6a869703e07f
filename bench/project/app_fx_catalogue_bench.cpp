// What the project context pays at start for its effect catalogue: creating every catalogue
// descriptor (declarations and shared parameters included) against creating the internal
// descriptors they wrap alone (target: at least 0.5 of the floor's speed).

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"

#include <benchmark/benchmark.h>

namespace {

// The name lists are built once, before the timed loop, so a pass pays for creating each
// descriptor by name and letting it go again, but not for listing the names.
void BM_CreateCatalogueDescriptors(benchmark::State& state)
{
    // Runs before the names are listed and before the timed loop, so its cost is not measured.
    NvRegisterBuiltinAudioEffects();
    CNvList<CNvByteArray> video;
    CNvList<CNvByteArray> audio;
    ListVideoAppFxNames(&video);
    ListAudioAppFxNames(&audio);
    int64_t made = 0;
    for (auto _ : state) {
        // qAsConst makes the loop use const iterators, so the shared list is not detached and
        // copied.
        for (const CNvByteArray& name : qAsConst(video)) {
            auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateVideoAppFxDesc(name.constData()));
            made += desc ? 1 : 0;
        }
        for (const CNvByteArray& name : qAsConst(audio)) {
            auto desc = CNvComPtr<CNvAppFxDesc>::Adopt(CreateAudioAppFxDesc(name.constData()));
            made += desc ? 1 : 0;
        }
    }
    // The total over all passes divided by the number of passes gives descriptors per pass; a null
    // result adds nothing, so a failed creation lowers this figure.
    state.counters["descriptors"] = double(made) / double(state.iterations());
}
BENCHMARK(BM_CreateCatalogueDescriptors);

void BM_CreateInternalDescriptorsAlone(benchmark::State& state)
{
    NvRegisterBuiltinAudioEffects();
    int64_t made = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < NvVideoAppFxCatalogueRowCount(); ++i) {
            // Declared inside the loop body, so each descriptor is released before the next row,
            // and destruction is timed as it is in the benchmark above.
            CNvComPtr<INvEffectDescriptor> desc;
            NvCreateVideoEffectDescriptor(NvVideoAppFxCatalogueRows()[i].internalName,
                                          desc.ReleaseAndGetAddressOf());
            made += desc ? 1 : 0;
        }
        for (int32_t i = 0; i < NvAudioAppFxCatalogueRowCount(); ++i) {
            CNvComPtr<INvEffectDescriptor> desc;
            NvCreateAudioEffectDescriptor(NvAudioAppFxCatalogueRows()[i].internalName,
                                          desc.ReleaseAndGetAddressOf());
            made += desc ? 1 : 0;
        }
    }
    state.counters["descriptors"] = double(made) / double(state.iterations());
}
BENCHMARK(BM_CreateInternalDescriptorsAlone);

} // namespace
