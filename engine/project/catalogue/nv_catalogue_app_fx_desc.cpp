/*
 * Turns a display name into a ready effect descriptor. A public create function looks the name up
 * in a map over the static video or audio table, the row's internal effect descriptor is created,
 * and a catalogue descriptor is built around it and initialised, which declares the row's
 * parameters. Two derived classes add work on an effect instance: one reports its alpha file, the
 * other resolves package ids into file paths. The maps, names and descriptors all point into the
 * tables, so rows must stay in place for the whole run. An adapter object offers the same
 * functions through the catalogue interface once it is registered.
 */
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"

#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_aspect_ratio.h"
#include "engine/project/nv_asset_package_manager.h"

#include <QHash>

#include <string_view>
#include <unordered_map>

// The row is kept by reference and must outlive the descriptor. No parameters exist yet after
// construction; they are declared when Init runs.
CNvCatalogueAppFxDesc::CNvCatalogueAppFxDesc(const SNvCatalogueAppFxRow& row, bool video)
    : m_row(row), m_video(video)
{
}

CNvByteArray CNvCatalogueAppFxDesc::Literal(const char* text)
{
    // Keyed by the address, not the text, so a reused buffer would return the name first stored
    // for it. One map per thread means no lock is needed.
    thread_local std::unordered_map<const char*, CNvByteArray> literals;
    CNvByteArray& name = literals[text];
    // A new map entry starts as a null array, which marks an address seen for the first time. The
    // raw-data array refers to the literal's characters without copying them.
    if (name.isNull())
        name = CNvByteArray::fromRawData(text, int(qstrlen(text)));
    return name;
}

CNvString CNvCatalogueAppFxDesc::GetName() const
{
    // The custom audio effect is known to the project model by its internal name.
    if (!m_video && qstrcmp(m_row.internalName, "custom_audio_effect") == 0)
        return CNvString::fromUtf8(m_row.internalName);
    // For the custom audio effect this is not the name returned, yet creation by name still
    // expects its display name, "Audio Custom Effect".
    return CNvString::fromUtf8(m_row.displayName);
}

void CNvCatalogueAppFxDesc::DefineParams()
{
    // Rows such as "Audio Fading" have no function here and add no parameters of their own.
    if (m_row.defineParams)
        m_row.defineParams(*this);
}

CNvString CNvSetAlphaAppFxDesc::GetAuxiliaryFilePath(CNvAppFxInstance* instance, int32_t index) const
{
    // Only index 0 is valid, in step with the auxiliary file count of 1. The path is read from the
    // instance, since it differs per use of the effect.
    if (!instance || index != 0)
        return CNvString();
    return instance->GetParamString("Alpha File");
}

namespace {

// Ties one user-visible package parameter to the two internal settings derived from it: the
// resource path and the flag for a 3D storyboard.
struct SPackageParam
{
    const char* name;
    int32_t pathId;
    int32_t flagId;
};

const SPackageParam kPositionerPackages[] = {
    {"Package Id", 1900, 2100},
    {"Post Package Id", 2300, 2500},
    {"Package2 Id", 2900, 3100},
    {"Post Package2 Id", 3300, 3500},
};

} // namespace

// Translates each package id held by the instance into a path and a flag on the settings. A
// package that can't be resolved is skipped, and the others are still applied.
void CNvPositionerAppFxDesc::ApplyExtraSettings(CNvAppFxInstance* instance, INvEffectSettings* settings) const
{
    if (!instance || !settings)
        return;
    CNvAssetPackageManager* manager = instance->GetAssetPackageManager();
    if (!manager) {
        NvWarning() << "Asset package manager is null!";
        return;
    }
    // The look-up interface is not a base of the manager type, so it is found by a run-time
    // cross-cast. A manager that doesn't implement it gives null, and the loop then sets nothing.
    auto* lookup = dynamic_cast<INvAppFxPackageLookup*>(manager);
    for (const SPackageParam& package : kPositionerPackages) {
        const CNvString id = instance->GetParamString(package.name);
        // An unset package leaves both of its settings as they were; they are not cleared.
        if (id.isEmpty())
            continue;
        const int32_t aspectFlag = NvAspectRatioIndexToFlag(settings->GetAspectCode());
        CNvString path;
        CNvString kind;
        // Path and flag are written only after a successful look-up, so neither is set without the
        // other.
        if (!lookup || !lookup->LookupPackageResource(id, aspectFlag, &path, &kind))
            continue;
        settings->SetParamValue(package.pathId, SNvFxParamVal::String(path));
        // Case is ignored: "storyboard 3d" gives true, while a kind such as "Storyboard" gives
        // false.
        settings->SetParamValue(package.flagId,
                                SNvFxParamVal::Bool(kind.compare("Storyboard 3D", Qt::CaseInsensitive) == 0));
    }
}

namespace {

// Keyed by the rows' own static names: a look-up by a caller's C string makes no copy of it.
using CatalogueMap = std::unordered_map<std::string_view, const SNvCatalogueAppFxRow*>;

// The keys are views of the rows' display names, so the map is valid only as long as the table and
// its strings.
CatalogueMap BuildMap(const SNvCatalogueAppFxRow* rows, int32_t count)
{
    CatalogueMap map;
    for (int32_t i = 0; i < count; ++i)
        map.emplace(std::string_view(rows[i].displayName), &rows[i]); // the first row of a name stays
    return map;
}

const CatalogueMap& VideoMap()
{
    // Built on first use (thread-safe), read-only afterwards.
    static const CatalogueMap map = BuildMap(NvVideoAppFxCatalogueRows(), NvVideoAppFxCatalogueRowCount());
    return map;
}

// Audio has a map of its own, so a display name may appear in both tables without a clash.
const CatalogueMap& AudioMap()
{
    static const CatalogueMap map = BuildMap(NvAudioAppFxCatalogueRows(), NvAudioAppFxCatalogueRowCount());
    return map;
}

CNvAppFxDesc* CreateFromRow(const SNvCatalogueAppFxRow& row, bool video)
{
    // Created before the catalogue descriptor, so a failure here leaves nothing else to undo. The
    // smart pointer drops this function's reference on every return path.
    CNvComPtr<INvEffectDescriptor> internal;
    if (video)
        NvCreateVideoEffectDescriptor(row.internalName, internal.ReleaseAndGetAddressOf());
    else
        NvCreateAudioEffectDescriptor(row.internalName, internal.ReleaseAndGetAddressOf());
    if (!internal)
        return nullptr;
    // A row's construct function receives only the row, not the video flag, so it has to choose
    // that flag itself.
    CNvCatalogueAppFxDesc* desc = row.construct ? row.construct(row) : new CNvCatalogueAppFxDesc(row, video);
    if (!desc->Init(internal.Get())) {
        // The destructor is protected, so a failed descriptor is given up through its reference
        // count, not with delete.
        desc->Release();
        return nullptr;
    }
    return desc;
}

CNvAppFxDesc* CreateByName(const CatalogueMap& map, const char* name, bool video)
{
    if (!name)
        return nullptr;
    const auto it = map.find(std::string_view(name));
    if (it == map.end()) {
        NvErrorF("Unrecognized AppFx: %s", name);
        return nullptr;
    }
    return CreateFromRow(*it->second, video);
}

// Appends to whatever the list already holds. It walks the table and not the map, which keeps
// table order.
void ListNames(const SNvCatalogueAppFxRow* rows, int32_t count, CNvList<CNvByteArray>* names)
{
    if (!names)
        return;
    for (int32_t i = 0; i < count; ++i)
        names->append(CNvByteArray(rows[i].displayName));
}

// Forwards the catalogue interface to the free functions. The leading :: is required: the members
// have the same names, and an unqualified call would find the member instead.
class CBuiltinCatalogue final : public INvAppFxCatalogue
{
public:
    void ListVideoAppFxNames(CNvList<CNvByteArray>* names) override { ::ListVideoAppFxNames(names); }
    void ListAudioAppFxNames(CNvList<CNvByteArray>* names) override { ::ListAudioAppFxNames(names); }
    CNvAppFxDesc* CreateVideoAppFxDesc(const CNvByteArray& name) override
    {
        // In Qt a null byte array still yields a pointer to an empty string. Passing nullptr
        // instead keeps a null name silent, where an empty string would be logged as unrecognized.
        return ::CreateVideoAppFxDesc(name.isNull() ? nullptr : name.constData());
    }
    CNvAppFxDesc* CreateAudioAppFxDesc(const CNvByteArray& name) override
    {
        return ::CreateAudioAppFxDesc(name.isNull() ? nullptr : name.constData());
    }
    NvResult CreateVideoEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor) override
    {
        // Takes an internal effect name and goes straight to the effect registry, past the
        // display-name maps.
        return NvCreateVideoEffectDescriptor(name.constData(), descriptor);
    }
};

} // namespace

CNvAppFxDesc* CreateVideoAppFxDesc(const char* name)
{
    return CreateByName(VideoMap(), name, true);
}

CNvAppFxDesc* CreateAudioAppFxDesc(const char* name)
{
    return CreateByName(AudioMap(), name, false);
}

void ListVideoAppFxNames(CNvList<CNvByteArray>* names)
{
    ListNames(NvVideoAppFxCatalogueRows(), NvVideoAppFxCatalogueRowCount(), names);
}

void ListAudioAppFxNames(CNvList<CNvByteArray>* names)
{
    ListNames(NvAudioAppFxCatalogueRows(), NvAudioAppFxCatalogueRowCount(), names);
}

// The registered object is a function static, so its address stays valid after return, and
// repeated calls register the same object.
void NvRegisterBuiltinAppFxCatalogue()
{
    static CBuiltinCatalogue catalogue;
    NvSetAppFxCatalogue(&catalogue);
}
