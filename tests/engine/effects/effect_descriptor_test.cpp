/*
 * Checks effect descriptors from the caller's side: which parameter definitions are accepted, what
 * a descriptor reports about itself, which interface it answers, and how it makes contexts and
 * holds sub-effects. Definitions are made during Initialize, and the tests then read them back by
 * id or as a list. Sub-effects are resolved while a descriptor is being made, through a lookup
 * function shared by the process, so that function must be installed beforehand and removed
 * afterwards.
 */
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/effects/test_effect_descriptor.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// Definitions that break the rules next to ones that keep them.
class CRefusingDesc : public CTestEffectDesc
{
public:
    CRefusingDesc() : CTestEffectDesc("refusing") {}

protected:
    // Reached from Initialize, after the base class has made its own ten definitions; the
    // positions checked in the list test rest on that order. A virtual call from the base
    // constructor would not reach this override.
    void DefineExtra() override
    {
        // The refused value definitions each use an id of their own, so a lookup that does find
        // something points to the one call that was wrongly accepted.
        DefineFloatParam(1100, 65, 0, 64);          // default above maximum
        DefineFloatParam(1200, 1, 2, 0);            // minimum above maximum
        DefineFloatParam(1300, std::nan(""), 0, 1); // NaN default
        DefineIntParam(1400, -1, 0, 5);             // default below minimum
        DefineIntParam(0, 0, 0, 1);                 // id 0
        DefineBoolParam(-5, true);                  // negative id
        DefineMenuParam(1500, 2, 2);                // default index not below count
        DefineMenuParam(1600, 0, 0);                // no items
        DefineMenuParam(1700, 0, 1);                // fine
        DefineIntParam(kIntId, 3, 0, 4);            // repeated id: listed, never found
        DefineIntArrayParam(5);                     // array ids must be negative
        DefineFloatArrayParam(kIntArrayId);         // repeated array id keeps the first type
    }
};

} // namespace

TEST(EffectDescriptorDefinitions, ValidDefinitionsAreFoundByIdWithTheirDefaults)
{
    auto desc = MakeTestEffectDesc();
    const SNvEffectParamDef* radius = desc->GetParamDef(kRadiusId);
    ASSERT_NE(radius, nullptr);
    EXPECT_EQ(radius->type, NV_FX_PARAM_TYPE_FLOAT);
    EXPECT_EQ(radius->value.floatValue.defaultValue, 64.0);
    EXPECT_EQ(radius->value.floatValue.minValue, 0.0);
    EXPECT_EQ(radius->value.floatValue.maxValue, 64.0);
    const SNvEffectParamDef* menu = desc->GetParamDef(kMenuId);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->value.menuValue.defaultIndex, 1u);
    EXPECT_EQ(menu->value.menuValue.itemCount, 4u);
    EXPECT_EQ(desc->GetParamDef(kStringId)->defaultText, CNvString("a.png"));
    EXPECT_EQ(desc->GetParamDef(kStringId)->value.stringKind, NV_EFFECT_STRING_KIND_FILE_PATH);
    EXPECT_EQ(desc->GetParamDef(12345), nullptr);
}

TEST(EffectDescriptorDefinitions, InvalidDefinitionsAreDroppedAndRepeatsKeepTheFirst)
{
    auto desc = CNvComPtr<CRefusingDesc>::Adopt(new CRefusingDesc());
    desc->Initialize(true);
    for (int32_t id : {1100, 1200, 1300, 1400, 0, -5, 1500, 1600})
        EXPECT_EQ(desc->GetParamDef(id), nullptr) << "id " << id;
    EXPECT_NE(desc->GetParamDef(1700), nullptr);
    EXPECT_EQ(desc->GetParamDef(kIntId)->value.intValue.defaultValue, 10) << "first definition of an id wins";

    CNvVector<const SNvEffectParamDef*> defs;
    // A list that was appended to would hold 13 entries and start with this null, so the size and
    // first() checks would both fail.
    defs.append(nullptr); // replaced, not appended to
    desc->GetParamDefs(&defs);
    // Ten base definitions, then 1700 at index 10 and the repeated kIntId at index 11. The refused
    // definitions and the two array calls in DefineExtra take no slot.
    ASSERT_EQ(defs.size(), 12);
    EXPECT_EQ(defs.first()->id, kObjectId);
    EXPECT_EQ(defs[10]->id, 1700);
    EXPECT_EQ(defs[11]->id, kIntId);
    EXPECT_EQ(defs[11]->value.intValue.defaultValue, 3);

    // Array types have their own lookup: the later float definition of kIntArrayId does not
    // replace the int one, the refused id 5 has no type, and neither lookup finds the ids of the
    // other.
    EXPECT_EQ(desc->GetArrayParamType(kIntArrayId), NV_EFFECT_ARRAY_PARAM_INT);
    EXPECT_EQ(desc->GetArrayParamType(kFloatArrayId), NV_EFFECT_ARRAY_PARAM_FLOAT);
    EXPECT_EQ(desc->GetArrayParamType(5), NV_EFFECT_ARRAY_PARAM_NONE);
    EXPECT_EQ(desc->GetArrayParamType(kIntId), NV_EFFECT_ARRAY_PARAM_NONE);
    EXPECT_EQ(desc->GetParamDef(kIntArrayId), nullptr);
}

TEST(EffectDescriptorInfo, ReportsNameFlagsAndCounts)
{
    auto desc = MakeTestEffectDesc("fast blur", 0xE3);
    SNvEffectInfo info;
    EXPECT_EQ(desc->GetEffectInfo(&info), NV_NOERROR);
    EXPECT_EQ(info.name, CNvByteArray("fast blur"));
    EXPECT_EQ(info.flags, 0xE3u);
    EXPECT_EQ(info.minInputCount, 1);
    EXPECT_EQ(info.maxInputCount, 1);
    EXPECT_EQ(info.progressParamId, 0);
    EXPECT_TRUE(desc->IsVideoEffect());
    EXPECT_EQ(desc->GetEffectInfo(nullptr), NV_E_NULL_POINTER);

    auto audio = CNvComPtr<CTestEffectDesc>::Adopt(new CTestEffectDesc("audio_echo", 0x03));
    audio->Initialize(false);
    EXPECT_FALSE(audio->IsVideoEffect());
}

TEST(EffectDescriptorInterfaces, QueryInterfaceAnswersTheDescriptorFace)
{
    auto desc = MakeTestEffectDesc();
    void* face = nullptr;
    ASSERT_EQ(desc->QueryInterface(IID_INvEffectDescriptor, &face), NV_NOERROR);
    // The void pointer has to be compared as the interface pointer, because converting the object
    // to one of its bases may change the address.
    EXPECT_EQ(face, static_cast<INvEffectDescriptor*>(desc.Get()));
    // The query added one reference to the creator's, and the Release below gives it back.
    EXPECT_EQ(desc->RefCount(), 2);
    static_cast<INvEffectDescriptor*>(face)->Release();
    // face still holds the old pointer here, so the null check after it proves that a failed query
    // clears the output.
    EXPECT_EQ(desc->QueryInterface(IID_INvEffectSettings, &face), NV_E_NO_INTERFACE);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(desc->QueryInterface(IID_INvEffectDescriptor, nullptr), NV_E_NULL_POINTER);
}

TEST(EffectDescriptorContexts, ContextCarriesTheCreationFlag)
{
    auto desc = MakeTestEffectDesc("context effect", 0xE7);
    INvEffectContext* context = nullptr;
    ASSERT_EQ(desc->CreateEffectContext(5, &context), NV_NOERROR);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->GetCreationFlag(), 5);
    // The counter sits on the descriptor, so it also shows that the context passes the release on
    // to the descriptor that made it.
    context->ReleaseResourcesOnce();
    context->ReleaseResourcesOnce();
    EXPECT_EQ(desc->contextReleases, 1) << "resources are released once";
    INvEffectDescriptor* back = nullptr;
    EXPECT_EQ(context->GetEffectDescriptor(&back), NV_NOERROR);
    EXPECT_EQ(back, static_cast<INvEffectDescriptor*>(desc.Get()));
    back->Release();
    context->Release();

    auto plain = MakeTestEffectDesc();
    // A made-up address that is only compared. It tells an output left alone from one set to null,
    // which is what a failed QueryInterface does instead.
    INvEffectContext* untouched = reinterpret_cast<INvEffectContext*>(0x1);
    EXPECT_EQ(plain->CreateEffectContext(0, &untouched), NV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(untouched, reinterpret_cast<INvEffectContext*>(0x1)) << "out pointer left alone";
    EXPECT_EQ(plain->CreateEffectContext(0, nullptr), NV_E_NULL_POINTER);
}

namespace {

// Stands in for the effect registry and knows two names. For other names it returns an error and
// does not write the output.
NvResult LookupKnownNames(const CNvByteArray& name, INvEffectDescriptor** out)
{
    if (name != "gaussian blur" && name != "inflation")
        return NV_E_NOT_FOUND;
    // Detach hands this reference to the caller; without it the smart pointer would release the
    // descriptor on return and leave *out dangling.
    CNvComPtr<CTestEffectDesc> sub = MakeTestEffectDesc(name);
    *out = sub.Detach();
    return NV_NOERROR;
}

} // namespace

TEST(EffectDescriptorSubEffects, KnownNamesAreHeldAndUnknownOnesAreLogged)
{
    // Both the lookup and the capture must be in place before the next descriptor is made, because
    // its three names are resolved, and the failure logged, during that call.
    NvSetEffectDescriptorLookup(true, &LookupKnownNames);
    CapturedStderr captured;
    auto glow = MakeTestEffectDesc("alpha glow", 0xE3, {"gaussian blur", "alpha edge", "inflation"});
    EXPECT_EQ(captured.Take(), QByteArray("Failed to create effect descriptor: alpha edge\n"));
    // The lookup outlives the test unless it is removed. The sub-effects found so far are still
    // returned below, so the descriptor holds them itself and does not look them up again.
    NvSetEffectDescriptorLookup(true, nullptr);

    INvUnknown* object = nullptr;
    // The object comes back as a plain INvUnknown with its own reference, and the query for the
    // descriptor interface adds another, hence the two Release calls at the end.
    glow->GetNamedObject("gaussian blur", &object);
    ASSERT_NE(object, nullptr);
    void* face = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_INvEffectDescriptor, &face), NV_NOERROR);
    SNvEffectInfo info;
    static_cast<INvEffectDescriptor*>(face)->GetEffectInfo(&info);
    EXPECT_EQ(info.name, CNvByteArray("gaussian blur"));
    static_cast<INvEffectDescriptor*>(face)->Release();
    object->Release();

    // The non-null start value shows that an unresolved name writes null to the output.
    object = reinterpret_cast<INvUnknown*>(0x1);
    glow->GetNamedObject("alpha edge", &object);
    EXPECT_EQ(object, nullptr);
}
