/*
 * Keeps a table of creation functions by effect name and forwards creation to them. The setter
 * fills or clears a row; the two create functions look the name up and call what they find, or log
 * the name and return an error. One mutex guards both the table and the set of names already
 * logged.
 */
#include "engine/effects/nv_registered_video_effects.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"

#include <map>
#include <mutex>
#include <set>

namespace {

struct SFactories
{
    NvRegisteredDescriptorFactory descriptor = nullptr;
    NvRegisteredEffectFactory effect = nullptr;
};

struct SRegistered
{
    std::mutex mutex;
    std::map<CNvByteArray, SFactories> factories;
    std::set<CNvByteArray> logged;
};

SRegistered& Registered()
{
    // Built on first use, so a registration made while other static objects are being constructed
    // finds it ready.
    static SRegistered registered;
    return registered;
}

SFactories Lookup(const CNvByteArray& name)
{
    // The row is returned as a copy, so the lock is gone before the caller runs the factory; a
    // factory may itself register or create effects without blocking on this mutex.
    SRegistered& r = Registered();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.factories.find(name);
    return it == r.factories.end() ? SFactories() : it->second;
}

void LogOnce(const CNvByteArray& name)
{
    SRegistered& r = Registered();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Both create functions share this set, so a name that lacks both factories is logged
        // once, not twice.
        if (!r.logged.insert(name).second)
            return;
    }
    NvError() << "No library registered the video effect \"" << name.constData() << "\"";
}

} // namespace

void NvSetRegisteredVideoEffectFactories(const char* name, NvRegisteredDescriptorFactory descriptor,
                                         NvRegisteredEffectFactory effect)
{
    if (!name)
        return;
    SRegistered& r = Registered();
    std::lock_guard<std::mutex> lock(r.mutex);
    // With just one of the two given the row stays, and the other is reported as missing.
    if (!descriptor && !effect)
        r.factories.erase(CNvByteArray(name));
    else
        r.factories[CNvByteArray(name)] = SFactories{descriptor, effect};
}

NvResult NvCreateRegisteredVideoEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    if (!descriptor)
        return NV_E_NULL_POINTER;
    *descriptor = nullptr;
    const SFactories f = Lookup(name);
    if (!f.descriptor) {
        LogOnce(name);
        return NV_E_NOT_FOUND;
    }
    return f.descriptor(name, descriptor);
}

NvResult NvCreateRegisteredVideoEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                       uint8_t managerFlag, INvVideoEffect** effect)
{
    if (!effect)
        return NV_E_NULL_POINTER;
    *effect = nullptr;
    const SFactories f = Lookup(name);
    if (!f.effect) {
        LogOnce(name);
        return NV_E_NOT_IMPLEMENTED;
    }
    return f.effect(name, manager, managerFlag, effect);
}
