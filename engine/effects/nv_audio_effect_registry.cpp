/*
 * Finds the creation functions of an audio effect by its name. NvInstallAudioEffectTable stores
 * the table and marks the name map as stale; the next FindRow rebuilds the map and searches it,
 * and both create functions go through FindRow. Table and map are shared by the whole process and
 * guarded by one mutex. A table must be installed before a name can be found.
 */
#include "engine/effects/nv_audio_effect_registry.h"

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/foundation/nv_result.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

struct SRegistry
{
    std::mutex mutex;
    const SNvAudioEffectRegistryRow* rows = nullptr;
    int32_t count = 0;
    bool built = false;
    // The keys are copies of the names, but the values point into the installed rows, so a row
    // that was found stays usable after the map is rebuilt.
    std::map<std::string, const SNvAudioEffectRegistryRow*> map;
};

SRegistry& Registry()
{
    static SRegistry registry;
    return registry;
}

// The row of a name, building the map on first use after a table was installed.
const SNvAudioEffectRegistryRow* FindRow(const char* name)
{
    SRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (!registry.built) {
        registry.map.clear();
        for (int32_t i = 0; i < registry.count; ++i)
            registry.map.emplace(registry.rows[i].name, &registry.rows[i]); // the first row of a name stays
        registry.built = true;
    }
    const auto it = registry.map.find(name);
    return it == registry.map.end() ? nullptr : it->second;
}

NvResult LookupDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateAudioEffectDescriptor(name.constData(), descriptor);
}

} // namespace

void NvInstallAudioEffectTable(const SNvAudioEffectRegistryRow* rows, int32_t count)
{
    SRegistry& registry = Registry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.rows != rows || registry.count != count) {
            registry.rows = rows;
            // A null table counts as empty whatever count says, so the rebuild reads no rows.
            registry.count = rows ? count : 0;
            registry.built = false;
        }
    }
    NvSetEffectDescriptorLookup(false, &LookupDescriptor);
}

CNvList<CNvByteArray> NvAudioEffectNames()
{
    // Called just to build the map. It has to come before the lock, since it takes the same
    // non-recursive mutex.
    FindRow("");
    SRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    CNvList<CNvByteArray> names;
    for (const auto& entry : registry.map)
        names.append(CNvByteArray(entry.first.c_str()));
    return names;
}

NvResult NvCreateAudioEffectDescriptor(const char* name, INvEffectDescriptor** descriptor)
{
    if (!name || !descriptor)
        return NV_E_NULL_POINTER;
    *descriptor = nullptr;
    const SNvAudioEffectRegistryRow* row = FindRow(name);
    if (!row)
        return NV_E_NOT_FOUND;
    // FindRow has already dropped the mutex, so the row's function may look up further effects
    // without a deadlock.
    return row->createDescriptor(name, descriptor);
}

NvResult NvCreateAudioEffect(const char* name, INvAudioSamplesAllocator* allocator, INvAudioEffect** effect)
{
    if (!name || !allocator || !effect)
        return NV_E_NULL_POINTER;
    *effect = nullptr;
    const SNvAudioEffectRegistryRow* row = FindRow(name);
    if (!row)
        return NV_E_NOT_FOUND;
    return row->createEffect(name, allocator, effect);
}
