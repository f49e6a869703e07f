#pragma once
// The public effect catalogue: every built-in effect the application and saved projects name by
// display name ("Alpha Edge", "Dip To Black", "Audio Echo"). Each display name is one catalogue
// class over one internal effect descriptor, created by internal name; the class declares which of
// the internal parameters the user sees, under which names, and which hidden ones get fixed values.
//
// The classes share one implementation driven by their catalogue row: the row keeps the class's
// own name, its display name, its internal effect and its parameter declarations. Classes whose
// descriptor operations differ ("Set Alpha", "Positioner") derive from it.

#include "engine/project/nv_app_fx_desc.h"

class CNvCatalogueAppFxDesc;
class CNvAssetPackageManager;

// Declares a class's parameters on its descriptor (run once, by Init).
using NvCatalogueDefineParams = void (*)(CNvCatalogueAppFxDesc& desc);

struct SNvCatalogueAppFxRow
{
    const char* displayName;
    const char* className;    // CNv…AppFxDesc
    const char* internalName; // the wrapped internal effect
    bool transition;
    NvCatalogueDefineParams defineParams; // null: only the shared parameters
    // Null for the plain class; otherwise makes the class with operations of its own.
    CNvCatalogueAppFxDesc* (*construct)(const SNvCatalogueAppFxRow& row);
};

class CNvCatalogueAppFxDesc : public CNvAppFxDesc
{
public:
    CNvCatalogueAppFxDesc(const SNvCatalogueAppFxRow& row, bool video);

    CNvString GetName() const override;
    bool IsTransition() const override { return m_row.transition; }
    bool IsVideoFx() const override { return m_video; }
    const char* GetClassName() const { return m_row.className; }
    const SNvCatalogueAppFxRow& Row() const { return m_row; }

    // The declarations of the parameter tables: names bound with an empty label and the internal
    // default, menus with the internal default item, fixed values of hidden parameters. A `const
    // char*` name must be a string literal (it is kept without a copy); names built at run time are
    // passed as byte arrays.
    bool Param(const char* literalName, int32_t id)
    {
        return DefineParam(Literal(literalName), CNvString(), id);
    }
    bool Param(const CNvByteArray& name, int32_t id) { return DefineParam(name, CNvString(), id); }
    template <size_t N> bool Menu(const char* literalName, int32_t id, const char* const (&items)[N])
    {
        return DefineMenu(Literal(literalName), CNvString(), id, items, -1);
    }
    bool Fixed(int32_t id, const SNvFxParamVal& value, bool aspectVariant = false)
    {
        return SetParamDefault(id, value, aspectVariant);
    }

protected:
    ~CNvCatalogueAppFxDesc() override = default;
    void DefineParams() override;

private:
    // The byte array over a literal, made once per thread and literal: a raw-data byte array still
    // allocates its header, and every descriptor of the catalogue names its parameters again.
    static CNvByteArray Literal(const char* text);

    const SNvCatalogueAppFxRow& m_row;
    const bool m_video;
};

// "Set Alpha": its alpha file path travels with the effect's description.
class CNvSetAlphaAppFxDesc : public CNvCatalogueAppFxDesc
{
public:
    using CNvCatalogueAppFxDesc::CNvCatalogueAppFxDesc;
    int32_t GetAuxiliaryFileCount() const override { return 1; }
    CNvString GetAuxiliaryFilePath(CNvAppFxInstance* instance, int32_t index) const override;

protected:
    ~CNvSetAlphaAppFxDesc() override = default;
};

// How the positioner finds an installed package's resource for an aspect-ratio bit, and the
// package's effect kind text. The asset package manager (above the project model) implements it
// beside CNvAssetPackageManager; a manager without it finds no package. False when the package is
// not installed.
class INvAppFxPackageLookup
{
public:
    virtual bool LookupPackageResource(const CNvString& packageId, int32_t aspectRatioFlag,
                                       CNvString* resourcePath, CNvString* effectKind) = 0;

protected:
    ~INvAppFxPackageLookup() = default;
};

// "Positioner": turns its four package parameters into the positioner effect's description files.
class CNvPositionerAppFxDesc : public CNvCatalogueAppFxDesc
{
public:
    using CNvCatalogueAppFxDesc::CNvCatalogueAppFxDesc;
    void ApplyExtraSettings(CNvAppFxInstance* instance, INvEffectSettings* settings) const override;

protected:
    ~CNvPositionerAppFxDesc() override = default;
};

// The catalogue tables, in their fixed order.
const SNvCatalogueAppFxRow* NvVideoAppFxCatalogueRows();
int32_t NvVideoAppFxCatalogueRowCount();
const SNvCatalogueAppFxRow* NvAudioAppFxCatalogueRows();
int32_t NvAudioAppFxCatalogueRowCount();

// Lookups by display name, exact and case-sensitive, over maps built on first use. A new descriptor
// owned by the caller; null for a null name (silently), for an unknown name (logging "Unrecognized
// AppFx: <name>") and when the internal effect cannot be created.
CNvAppFxDesc* CreateVideoAppFxDesc(const char* name);
CNvAppFxDesc* CreateAudioAppFxDesc(const char* name);
// Append every display name in table order.
void ListVideoAppFxNames(CNvList<CNvByteArray>* names);
void ListAudioAppFxNames(CNvList<CNvByteArray>* names);

// Registers the built-in catalogue as the project context's catalogue (NvSetAppFxCatalogue).
void NvRegisterBuiltinAppFxCatalogue();
