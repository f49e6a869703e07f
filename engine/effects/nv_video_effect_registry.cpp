/*
 * Finds built-in video effects by name and calls the create functions of their table rows. The
 * free functions at the end share one static registry, and the two that create also install
 * LookupDescriptor, through which descriptors reach their sub-effects in the same map. The map is
 * filled in the constructor and only read later, so lookups take no lock; the mutex guards just
 * the sets of names already logged.
 */
#include "engine/effects/nv_video_effect_registry.h"

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"

#include <vector>

namespace {

NvResult LookupDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateVideoEffectDescriptor(name.constData(), descriptor);
}

CNvVideoEffectRegistry& BuiltinRegistry()
{
    // Built on first use (thread-safe), never changed afterwards.
    static CNvVideoEffectRegistry registry(NvBuiltinVideoEffectRows(), NvBuiltinVideoEffectRowCount());
    return registry;
}

} // namespace

// A null table gives an empty registry, in which every lookup fails. The map keeps pointers into
// the table rather than copies of the rows.
CNvVideoEffectRegistry::CNvVideoEffectRegistry(const SNvBuiltinVideoEffectEntry* rows, int32_t count)
{
    for (int32_t i = 0; rows && i < count; ++i) {
        if (!rows[i].name)
            continue;
        m_map.emplace(CNvByteArray(rows[i].name), &rows[i]); // the first row of a name stays
    }
}

const SNvBuiltinVideoEffectEntry* CNvVideoEffectRegistry::Find(const char* name) const
{
    if (!name)
        return nullptr;
    const auto it = m_map.find(CNvByteArray(name));
    return it == m_map.end() ? nullptr : it->second;
}

void CNvVideoEffectRegistry::LogOnce(std::set<CNvByteArray>* logged, const char* text, const char* name)
{
    {
        // The lock covers only the set, not the logging. When two threads report the same name at
        // once, one insert succeeds and the other thread returns silently.
        std::lock_guard<std::mutex> lock(m_logMutex);
        if (!logged->insert(CNvByteArray(name)).second)
            return;
    }
    NvError() << text << "\"" << name << "\"";
}

NvResult CNvVideoEffectRegistry::CreateDescriptor(const char* name, INvEffectDescriptor** descriptor)
{
    if (!name || !descriptor)
        return NV_E_NULL_POINTER;
    const SNvBuiltinVideoEffectEntry* row = Find(name);
    // A row without a descriptor factory is answered like an unknown name. CreateEffect logs
    // unknown names into the same set, so a name that fails in both is reported once in total.
    if (!row || !row->createDescriptor) {
        LogOnce(&m_loggedUnknown, "Unknown video effect name: ", name);
        return NV_E_NOT_FOUND;
    }
    return row->createDescriptor(CNvByteArray(name), descriptor);
}

NvResult CNvVideoEffectRegistry::CreateEffect(const char* name, INvVideoEffectResourceManager* manager,
                                              bool threadChecked, INvVideoEffect** effect)
{
    if (!name || !effect)
        return NV_E_NULL_POINTER;
    const SNvBuiltinVideoEffectEntry* row = Find(name);
    if (!row) {
        LogOnce(&m_loggedUnknown, "Unknown video effect name: ", name);
        return NV_E_NOT_FOUND;
    }
    // Kept apart from the unknown names, so the caller can tell an effect that exists but does not
    // render from a misspelt one.
    if (!row->createEffect) {
        LogOnce(&m_loggedUnavailable, "Video effect is not available: ", name);
        return NV_E_NOT_IMPLEMENTED;
    }
    return row->createEffect(CNvByteArray(name), manager, threadChecked ? 1 : 0, effect);
}

CNvList<CNvByteArray> CNvVideoEffectRegistry::Names() const
{
    CNvList<CNvByteArray> names;
    for (const auto& entry : m_map)
        names.append(entry.first);
    return names;
}

void NvRegisterBuiltinVideoEffects()
{
    // Builds the registry before the lookup is installed, so the lookup finds it ready.
    BuiltinRegistry();
    // Stored on every use rather than once: whoever replaced the lookup for a while (a test with
    // descriptors of its own) cannot leave the built-in effects without their sub-effects.
    NvSetEffectDescriptorLookup(true, &LookupDescriptor);
}

NvResult NvCreateVideoEffectDescriptor(const char* name, INvEffectDescriptor** descriptor)
{
    NvRegisterBuiltinVideoEffects();
    return BuiltinRegistry().CreateDescriptor(name, descriptor);
}

NvResult NvCreateVideoEffect(const char* name, INvVideoEffectResourceManager* manager, bool threadChecked,
                             INvVideoEffect** effect)
{
    NvRegisterBuiltinVideoEffects();
    return BuiltinRegistry().CreateEffect(name, manager, threadChecked, effect);
}

// Only reads the map, so unlike the creation functions it does not install the descriptor lookup.
CNvList<CNvByteArray> NvBuiltinVideoEffectNames()
{
    return BuiltinRegistry().Names();
}
