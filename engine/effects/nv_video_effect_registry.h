#pragma once
// Creation of built-in video effects by their lower-case internal name ("host_gpu_copier",
// "gpu_compositor"). One table lists every effect once as {internal name, create-descriptor,
// create-effect}; each effect's own source file holds its classes and those two factories. The
// lookup map by name is built from the table on first use and only read afterwards, so any thread
// may create effects at any time. A row without a create-effect function describes an effect that
// cannot be rendered yet: its descriptor is made, its effect is "not available".

#include "engine/effects/nv_video_effect.h"

#include <map>
#include <mutex>
#include <set>

class INvVideoEffectResourceManager;

struct SNvBuiltinVideoEffectEntry
{
    const char* name;
    NvResult (*createDescriptor)(const CNvByteArray& name, INvEffectDescriptor** descriptor);
    // Null for an effect that is described but not rendered yet.
    NvResult (*createEffect)(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                             uint8_t threadChecked, INvVideoEffect** effect);
};

// The built-in table (static storage, in its fixed order).
const SNvBuiltinVideoEffectEntry* NvBuiltinVideoEffectRows();
int32_t NvBuiltinVideoEffectRowCount();
// Whether a built-in video effect of this name renders (its row has a create-effect function); false
// for a name the table does not hold.
bool NvBuiltinVideoEffectRenders(const char* name);

// A lookup map over a table of rows. The built-in registry is one of these; tests make their own.
class CNvVideoEffectRegistry
{
public:
    // The rows must outlive the registry. A name listed twice keeps its first row.
    CNvVideoEffectRegistry(const SNvBuiltinVideoEffectEntry* rows, int32_t count);

    const SNvBuiltinVideoEffectEntry* Find(const char* name) const;
    // 0x86666002 for a null name or out; 0x8666600A (logged once per name) for an unknown name;
    // otherwise what the row's factory answers.
    NvResult CreateDescriptor(const char* name, INvEffectDescriptor** descriptor);
    // As above; a row without an effect factory answers 0x86666009 (logged once per name). Without
    // a manager only effects whose descriptor allows it (flag bit 4) are made (0x86666002).
    NvResult CreateEffect(const char* name, INvVideoEffectResourceManager* manager, bool threadChecked,
                          INvVideoEffect** effect);
    CNvList<CNvByteArray> Names() const;

private:
    // The graph asks for the same name every frame: one line per name is enough.
    void LogOnce(std::set<CNvByteArray>* logged, const char* text, const char* name);

    std::map<CNvByteArray, const SNvBuiltinVideoEffectEntry*> m_map; // read-only after construction
    std::mutex m_logMutex;
    std::set<CNvByteArray> m_loggedUnknown;
    std::set<CNvByteArray> m_loggedUnavailable;
};

// Builds the built-in registry when it does not exist yet and installs it as the video descriptor
// lookup of descriptors with sub-effects. Creation by name does this itself; start-up code may call
// it early.
void NvRegisterBuiltinVideoEffects();

// Creation by name through the built-in registry.
NvResult NvCreateVideoEffectDescriptor(const char* name, INvEffectDescriptor** descriptor);
NvResult NvCreateVideoEffect(const char* name, INvVideoEffectResourceManager* manager, bool threadChecked,
                             INvVideoEffect** effect);
// The internal names of the built-in registry in map (byte) order.
CNvList<CNvByteArray> NvBuiltinVideoEffectNames();
