#pragma once
// CNvAppFxDesc: the project model's description of one effect kind (filter, audio effect or
// transition): named, typed parameters with defaults, ranges and menus, bound to the engine
// descriptor that knows them by integer id. Concrete descriptors (one per catalogue effect, the
// plug-in, storyboard and particle descriptors) derive from it and define their parameters in
// DefineParams; every descriptor also carries nine builtin region and intensity parameters.
//
// A descriptor is counted: its registry holds the construction reference and every instance made
// from it holds one more, so an instance can never outlive the descriptor it reads. It is set up on
// one thread (Init, catalogue defaults) and read-only afterwards, when instances on any thread read
// its maps without a lock.

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/effects/nv_fx_param_val.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"

#include <vector>

class CNvAppFxInstance;
class INvEffectSettings;

// Ids and names of the builtin parameters; the instance writes them to the engine settings' own
// fields rather than to their value map.
enum ENvBuiltinFxParamId : int32_t
{
    NV_FX_PARAM_ID_FILTER_INTENSITY = -100000,
    NV_FX_PARAM_ID_REGION_DATA = -100100,
    NV_FX_PARAM_ID_ENABLE_REGION = -100200,
    NV_FX_PARAM_ID_REGION_FEATHER_WIDTH = -100300,
    NV_FX_PARAM_ID_IGNORE_REGION_BACKGROUND = -100400,
    NV_FX_PARAM_ID_REVERSE_REGION = -100500,
    NV_FX_PARAM_ID_REGION_COORDINATE_SYSTEM_TYPE = -100600,
    NV_FX_PARAM_ID_REGION_STORYBOARD_DESCRIPTION = -100700,
    NV_FX_PARAM_ID_REGION_STORYBOARD_RESOURCE_DIR = -100800,
};

#define NV_FX_PARAM_FILTER_INTENSITY "Filter Intensity"
#define NV_FX_PARAM_REGION_DATA "Region Data"
#define NV_FX_PARAM_ENABLE_REGION "Enable Region"
#define NV_FX_PARAM_REVERSE_REGION "Reverse Region"
#define NV_FX_PARAM_IGNORE_REGION_BACKGROUND "Ignore Region Background"
#define NV_FX_PARAM_REGION_FEATHER_WIDTH "Region Feather Width"
#define NV_FX_PARAM_REGION_COORDINATE_SYSTEM_TYPE "Region Coordinate System Type"
#define NV_FX_PARAM_REGION_STORYBOARD_DESCRIPTION "Region Storyboard Description String"
#define NV_FX_PARAM_REGION_STORYBOARD_RESOURCE_DIR "Region Storyboard Resource Dir Path"

struct SNvAppFxParamDesc
{
    CNvString label;
    SNvEffectParamDef def;
};

struct SNvAppFxParamDefault
{
    int32_t id = 0;
    SNvFxParamVal value;
    // The string names a file that gets the timeline's aspect tag before its extension.
    bool aspectSpecific = false;
};

struct SNvAppFxMenuItem
{
    CNvByteArray id;
    CNvString text;
};

struct SNvAppFxMenuDesc
{
    CNvByteArray name;
    CNvString label;
    int32_t id = 0;
    CNvList<SNvAppFxMenuItem> items;
    CNvByteArray defaultItemId;
    int32_t defaultIndex = 0;
};

// A parameter as the listing operations hand it out. `name` points into the descriptor and is
// valid while the descriptor lives.
struct SNvAppFxParamInfo
{
    const char* name = nullptr;
    CNvString label;
    SNvEffectParamDef def;
};

struct SNvAppFxMenuInfo
{
    const char* name = nullptr;
    CNvString label;
    CNvList<SNvAppFxMenuItem> items;
    CNvByteArray defaultItemId;
};

class CNvAppFxDesc : public CNvRefCountedObjBase
{
public:
    CNvAppFxDesc();

    // Takes a reference on the engine descriptor, defines the descriptor's own parameters, then the
    // builtin ones. False for a null engine descriptor.
    bool Init(INvEffectDescriptor* engineDescriptor);

    virtual CNvAppFxInstance* CreateInstance(); // reference count 1, owned by the caller
    virtual CNvString GetName() const = 0;
    virtual bool IsTransition() const { return false; }
    virtual bool IsVideoFx() const = 0;
    virtual int32_t GetAuxiliaryFileCount() const { return 0; }
    virtual CNvString GetAuxiliaryFilePath(CNvAppFxInstance* instance, int32_t index) const;
    // May add further name → value changes that must accompany a change of `name`.
    virtual void OnParamValueChanged(const CNvByteArray& name, const SNvFxParamVal& value,
                                     CNvMap<CNvByteArray, SNvFxParamVal>* furtherChanges) const;
    virtual void ApplyExtraSettings(CNvAppFxInstance* instance, INvEffectSettings* settings) const;

    // Appends a default entry for an engine parameter after applying its range. Refuses an unknown
    // id, a type mismatch, an object value and a non-finite number.
    bool SetParamDefault(int32_t id, const SNvFxParamVal& value, bool aspectSpecific);

    bool GetParamDesc(const CNvByteArray& name, SNvAppFxParamInfo* info) const;
    void GetParamList(CNvList<SNvAppFxParamInfo>* list) const; // appends
    bool GetMenuDesc(const CNvByteArray& name, SNvAppFxMenuInfo* info) const;
    const SNvAppFxParamDesc* FindParamDesc(const CNvByteArray& name) const;
    const SNvAppFxMenuDesc* FindMenuDesc(const CNvByteArray& name) const;
    bool GetEffectDescriptor(INvEffectDescriptor** descriptor) const; // reference added
    bool GetEffectName(CNvByteArray* name) const;

    // For the instances: the engine descriptor without an added reference, and the defaults list.
    INvEffectDescriptor* EngineDescriptor() const { return m_engineDescriptor.Get(); }
    const CNvVector<SNvAppFxParamDefault>& Defaults() const { return m_defaults; }
    // The first default entry of an id, or null.
    const SNvAppFxParamDefault* FindDefault(int32_t id) const;

protected:
    ~CNvAppFxDesc() override;

    virtual void DefineParams() = 0;

    // Define operations, for DefineParams and a plug-in descriptor's parameter registration.
    bool DefineParam(const CNvByteArray& name, const CNvString& label, int32_t id,
                     const SNvFxParamVal* defaultValue = nullptr);
    bool DefineCustomParam(const CNvByteArray& name, const SNvEffectParamDef& def);
    // `items` holds itemPairCount pairs of NUL-terminated UTF-8 strings: item id, display text (may
    // be null). The engine definition's item count decides how many are read, so an array with fewer
    // pairs is refused rather than read past its end.
    bool DefineMenu(const CNvByteArray& name, const CNvString& label, int32_t id, const char* const* items,
                    int32_t itemPairCount, int32_t defaultIndex);
    template <size_t N>
    bool DefineMenu(const CNvByteArray& name, const CNvString& label, int32_t id, const char* const (&items)[N],
                    int32_t defaultIndex)
    {
        static_assert(N % 2 == 0, "menu items come in pairs");
        return DefineMenu(name, label, id, items, static_cast<int32_t>(N / 2), defaultIndex);
    }
    // The menu form of custom parameters (plug-ins): the definition's item count and default index
    // describe the items.
    bool DefineMenuParam(const CNvByteArray& name, const SNvEffectParamDef* def, const char* const* items);

private:
    const SNvEffectParamDef* EngineParamDef(int32_t id) const;
    void InsertParamIfAbsent(const CNvByteArray& name, const CNvString& label, const SNvEffectParamDef& def);

    // Parameters by name. Every descriptor of the catalogue is made at start-up with a dozen or more
    // of them, so they are kept in definition order in one array and found through an
    // open-addressed index of their name hashes: two allocations per descriptor, not one per
    // parameter. Filled by Init only, so addresses handed out afterwards stay valid.
    class CParamTable
    {
    public:
        struct SEntry
        {
            SEntry(const CNvByteArray& n, const CNvString& label, const SNvEffectParamDef& def, uint32_t h)
                : name(n), desc{label, def}, hash(h)
            {
            }
            CNvByteArray name;
            SNvAppFxParamDesc desc;
            uint32_t hash = 0;
        };
        // Adds `name` with its description unless it is there already.
        void InsertIfAbsent(const CNvByteArray& name, const CNvString& label, const SNvEffectParamDef& def);
        const SEntry* Find(const CNvByteArray& name) const;
        const std::vector<SEntry>& Entries() const { return m_entries; }

    private:
        void Reindex(size_t slotCount);

        std::vector<SEntry> m_entries;
        std::vector<int32_t> m_index; // entry number or -1; a power of two, at most half full
    };

    static const CParamTable& BuiltinParams();
    // The descriptor's own entry of `name`, else the builtin one, else null.
    const CParamTable::SEntry* FindParamEntry(const CNvByteArray& name) const;

    CNvComPtr<INvEffectDescriptor> m_engineDescriptor;
    CNvVector<SNvAppFxParamDefault> m_defaults;
    CParamTable m_params; // the descriptor's own parameters
    bool m_hasBuiltinParams = false; // set by a successful Init
    CNvHash<CNvByteArray, SNvAppFxMenuDesc> m_menus;
};

// Applies the range of a definition to a value of its type: int and double clamped to
// [minimum, maximum], a menu index to [0, count − 1], a bool to 0 or 1; other types unchanged.
void NvClampFxParamValue(const SNvEffectParamDef& def, SNvFxParamVal* value);

// True when every number a value of this type holds is finite (non-number types always are).
bool NvIsFxParamValueFinite(const SNvFxParamVal& value);

// The longest text a string parameter holds, in characters. The longest strings are descriptions,
// which are read from files of at most 16 MiB; a draft naming a longer one would otherwise be kept,
// copied into every frame's settings and written back whole at every save.
constexpr int32_t kNvFxParamMaxStringLength = 16 * 1024 * 1024;

// True unless the value is a string longer than kNvFxParamMaxStringLength.
bool NvIsFxParamTextWithinLimit(const SNvFxParamVal& value);
