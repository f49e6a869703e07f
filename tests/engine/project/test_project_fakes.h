/*
 * Lets project model tests run against in-memory services and then inspect what the model asked of
 * them. The fixture's SetUp points the global registries at its own members, and the context is
 * made on first use, which leaves a test time to adjust the fakes before that. Calls from the
 * model land in the fakes, which count or store them in public fields, or answer from small tables
 * a test can edit. Catalogue lookups pair a test engine descriptor with a named descriptor bound
 * to its parameter ids. Teardown has to drop the timeline and context while the services are still
 * registered.
 */
#pragma once
// Fakes of the services the project model reaches through registered interfaces: a streaming host
// that counts invalidations and probes real files, a catalogue of test descriptors (also under the
// names "Storyboard", "Storyboard 3D", "Fade" and "Audio Fading"), a plug-in host, a package
// manager with packages in every status (captions, sticker animations, effects, a theme), a caption
// part that records what it is told, and fonts over Qt's font database. ProjectTest registers them
// all around each test.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_font_service.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_streaming_host.h"
#include "engine/project/nv_proj_timeline.h"
#include "tests/engine/project/test_app_fx_desc.h"

#include <QFontDatabase>
#include <QStringList>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace vantrel::test {

// These continue the ids of the included test descriptor header, where 1000 and 1100 are already
// taken; an id must stay unique within one engine descriptor.
enum : int32_t
{
    kIsCaptionId = 1200,         // bool false
    kDescriptionStringId = 1300, // string ""
};

// The engine side of the catalogue's test effects.
class CCatalogueEngineDesc : public CTestEffectDesc
{
public:
    CCatalogueEngineDesc(const CNvByteArray& name, uint32_t flags) : CTestEffectDesc(name, flags) {}

protected:
    // CNamedTestAppFxDesc binds names to these two ids, so an engine descriptor paired with it
    // needs both of them besides the ones from the base class.
    void DefineExtra() override
    {
        DefineBoolParam(kIsCaptionId, false);
        DefineStringParam(kDescriptionStringId, NV_EFFECT_STRING_KIND_DESCRIPTION, "");
    }
};

// A catalogue descriptor under any name; "Description File" is the engine's string parameter.
class CNamedTestAppFxDesc : public CNvAppFxDesc
{
public:
    CNamedTestAppFxDesc(const CNvString& name, bool video, int32_t auxiliaryFiles = 0)
        : m_name(name), m_video(video), m_auxiliaryFiles(auxiliaryFiles)
    {
    }

    CNvString GetName() const override { return m_name; }
    bool IsVideoFx() const override { return m_video; }
    // Zero unless the catalogue entry says otherwise; among the default entries only "Aux Fx"
    // reports one file.
    int32_t GetAuxiliaryFileCount() const override { return m_auxiliaryFiles; }

protected:
    void DefineParams() override
    {
        // Each name is tied to an engine parameter id. The ids have to exist on the descriptor
        // given to Init, which is why the engine side is initialised first wherever the two are
        // paired here.
        DefineParam("Amount", "", kIntId);
        DefineParam("Description File", "", kStringId);
        DefineParam("No Background", "", kBoolId);
        DefineParam("Background Color", "", kColorId);
        DefineParam("Is Caption", "", kIsCaptionId);
        DefineParam("Description String", "", kDescriptionStringId);
    }

private:
    CNvString m_name;
    bool m_video;
    int32_t m_auxiliaryFiles;
};

// A project object pointer for a streaming context the project model only passes around.
struct SFakeStreamingContext
{
    int32_t creationFlags = 0;
    // The result is only a handle. It points at this small struct, not at a real streaming
    // context, so nothing may call through it or read its members.
    CNvStreamingContext* Get() { return reinterpret_cast<CNvStreamingContext*>(this); }
};

// Implements the host with counters and lists instead of an engine, except for the two file
// queries, which go to the real readers and so need real media files.
class CFakeStreamingHost : public INvProjStreamingHost
{
public:
    void InvalidateEngineTimeline(CNvStreamingContext* context, CNvProjTimeline* timeline) override
    {
        // Indexing the map creates a zero count for a timeline seen for the first time, so the
        // first invalidation leaves it at 1.
        ++invalidations[timeline];
        lastContext = context;
    }
    // Keeps the bare pointer without a reference. The object may be gone by the time a test looks,
    // so entries are for comparing, not for dereferencing.
    void NotifyObjectDetached(CNvStreamingContext*, CNvProjObject* object) override { detached.append(object); }
    int32_t GetCreationFlags(CNvStreamingContext* context) override
    {
        // Undoes the cast made by SFakeStreamingContext::Get, so the context passed in must have
        // come from there.
        return reinterpret_cast<SFakeStreamingContext*>(context)->creationFlags;
    }
    bool GetAVFileInfo(CNvStreamingContext*, const CNvString& path, SNvAVFileInfo* info) override
    {
        // Counted before the file is opened, so failed probes count too. A test can compare the
        // count before and after a call to see whether the file was probed again.
        ++probes;
        return NvGetAVFileInfo(path, info, 0, 0, nullptr);
    }
    bool DetectVideoFileKeyframeInterval(CNvStreamingContext*, const CNvString& path, bool fullScan,
                                         INvAVFileExtraInfo** info) override
    {
        // Leaves the probe count alone; that covers only GetAVFileInfo.
        return NvGetAVFileExtraInfo(path, fullScan, info);
    }

    int Invalidations(CNvProjTimeline* timeline) const
    {
        // Looks up without inserting, so asking about a timeline that was never invalidated gives
        // 0 and adds no entry.
        const auto it = invalidations.find(timeline);
        return it == invalidations.end() ? 0 : it->second;
    }

    std::map<CNvProjTimeline*, int> invalidations;
    CNvStreamingContext* lastContext = nullptr;
    CNvList<CNvProjObject*> detached;
    int probes = 0;
};

// Serves descriptors from two editable tables. Listing names and creating descriptors are separate
// steps, so a name can be listed and still fail to be created.
class CFakeCatalogue : public INvAppFxCatalogue
{
public:
    struct SEntry
    {
        CNvByteArray name;
        uint32_t engineFlags;
        int32_t auxiliaryFiles;
        // A broken entry still appears in the name lists; only Make passes over it, and the result
        // is then the same as for an unknown name.
        bool broken; // the factory fails for it
    };

    // Public so that a test can add entries or mark one broken before the model asks for it.
    CNvList<SEntry> video{
        {"Test Fx", 0xE3, 0, false},       {"Storyboard", 0xE3, 0, false}, {"Storyboard 3D", 0xE7, 0, false},
        {"Fade", 0xE3, 0, false},          {"Aux Fx", 0xE3, 1, false},     {"Context Fx", 0xE7, 0, false},
    };
    CNvList<SEntry> audio{
        {"Audio Fading", 0x01, 0, false},
        {"custom_audio_effect", 0x03, 0, false},
    };
    // Goes up by one for each engine descriptor made by CreateVideoEffectDescriptor; refused names
    // are not counted.
    int pluginEffectDescriptors = 0;

    void ListVideoAppFxNames(CNvList<CNvByteArray>* names) override
    {
        for (const SEntry& e : video)
            names->append(e.name);
    }
    void ListAudioAppFxNames(CNvList<CNvByteArray>* names) override
    {
        for (const SEntry& e : audio)
            names->append(e.name);
    }
    CNvAppFxDesc* CreateVideoAppFxDesc(const CNvByteArray& name) override { return Make(video, name, true); }
    CNvAppFxDesc* CreateAudioAppFxDesc(const CNvByteArray& name) override { return Make(audio, name, false); }
    NvResult CreateVideoEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor) override
    {
        // Only this one name is known. For others the output pointer is left untouched, so callers
        // must go by the result code.
        if (name != "plugin video fx")
            return NV_E_NOT_FOUND;
        ++pluginEffectDescriptors;
        // Made as a CCatalogueEngineDesc so that it carries the ids a plug-in descriptor binds to
        // when it is registered. The new reference goes to the caller.
        auto* made = new CCatalogueEngineDesc(name, 0xE7);
        made->Initialize(true);
        *descriptor = made;
        return NV_NOERROR;
    }

private:
    static CNvAppFxDesc* Make(const CNvList<SEntry>& entries, const CNvByteArray& name, bool isVideo)
    {
        for (const SEntry& e : entries) {
            // Skips rather than stops at a broken entry, so a later working entry with the same
            // name would still be found.
            if (e.name != name || e.broken)
                continue;
            // This local reference is dropped on return, whereas the catalogue descriptor leaves
            // as a bare pointer whose reference belongs to the caller.
            auto engine = CNvComPtr<CCatalogueEngineDesc>::Adopt(new CCatalogueEngineDesc(name, e.engineFlags));
            engine->Initialize(isVideo);
            auto* desc = new CNamedTestAppFxDesc(CNvString::fromUtf8(name), isVideo, e.auxiliaryFiles);
            desc->Init(engine.Get());
            return desc;
        }
        // Reached for unknown and broken names alike: the failure is logged and the caller gets
        // null.
        NvError() << "Unrecognized AppFx: " << name;
        return nullptr;
    }
};

// Plug-ins come into being in two steps. CreatePluginAppFxDesc returns a descriptor that has only
// a name, and RegisterPluginParameters later finds the plug-in from that name and initialises it
// against an engine descriptor.
class CFakePluginHost : public INvPluginHost
{
public:
    struct SPlugin
    {
        CNvString identifier;
        // When false, registration fails for this plug-in and its descriptor is never initialised
        // here.
        bool declares;
    };
    CNvList<SPlugin> plugins;
    // Names of the engine descriptors used, one for each registration attempt, including those
    // that fail.
    CNvList<CNvByteArray> registeredAgainst;

    int32_t GetPluginCount() override { return plugins.size(); }
    CNvAppFxDesc* CreatePluginAppFxDesc(int32_t index) override
    {
        if (index < 0 || index >= plugins.size())
            return nullptr;
        // Not initialised yet, so it has no parameters bound until RegisterPluginParameters has
        // succeeded.
        return new CNamedTestAppFxDesc("plugin:" + plugins.at(index).identifier, true);
    }
    bool RegisterPluginParameters(CNvAppFxDesc* desc, INvEffectDescriptor* pluginEffectDescriptor) override
    {
        SNvEffectInfo info;
        pluginEffectDescriptor->GetEffectInfo(&info);
        registeredAgainst.append(info.name);
        // Drops the seven characters of "plugin:", so "plugin:glow" gives "glow". The number has
        // to change together with the prefix used in CreatePluginAppFxDesc.
        const CNvString id = desc->GetName().mid(7);
        for (const SPlugin& p : plugins) {
            if (p.identifier == id)
                return p.declares && desc->Init(pluginEffectDescriptor);
        }
        return false;
    }
};

// Packages in any status; files are named after the aspect class asked for.
class CFakeVideoFxPackage : public CNvVideoFxAssetPackage
{
public:
    CFakeVideoFxPackage(int32_t status, const CNvString& kind, bool noBackground)
        : m_status(status), m_kind(kind), m_noBackground(noBackground)
    {
    }
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages/fx"; }
    CNvString GetEffectKind() const override { return m_kind; }
    bool HasNoBackground() const override { return m_noBackground; }
    CNvString GetFxFilePath(int32_t aspectClass) const override
    {
        // Only builds the path, for example "/packages/fx/4.xml" for class 4, so a test can read
        // from the string which class was requested.
        return QString("/packages/fx/%1.xml").arg(aspectClass);
    }

private:
    int32_t m_status;
    CNvString m_kind;
    bool m_noBackground;
};

class CFakeCaptionStylePackage : public CNvCaptionStyleAssetPackage
{
public:
    explicit CFakeCaptionStylePackage(int32_t status) : m_status(status) {}
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages/style"; }
    CNvString ReadStyleDescription(int32_t aspectClass) const override
    {
        // The class is written into the text, so a caption given this description shows which
        // aspect class the model chose: class 2 gives aspect="2".
        return QString("<style aspect=\"%1\"/>").arg(aspectClass);
    }

private:
    int32_t m_status;
};

class CFakeCaptionContextPackage : public CNvCaptionContextAssetPackage
{
public:
    explicit CFakeCaptionContextPackage(int32_t status) : m_status(status) {}
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages/context"; }
    CNvString ReadContextDescription(int32_t aspectClass) const override
    {
        return QString("<context aspect=\"%1\"/>").arg(aspectClass);
    }

private:
    int32_t m_status;
};

class CFakeCaptionRendererPackage : public CNvCaptionRendererAssetPackage
{
public:
    explicit CFakeCaptionRendererPackage(int32_t status) : m_status(status) {}
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages/renderer"; }
    CNvString ReadRendererDescription(int32_t) const override { return "<renderer/>"; }
    // Not a whole number on purpose of comparison: a caller that truncates ends up with 36, one
    // that rounds with 37.
    float GetFontSize() const override { return 36.9f; }

private:
    int32_t m_status;
};

class CFakeCaptionAnimationPackage : public CNvCaptionAnimationAssetPackage
{
public:
    explicit CFakeCaptionAnimationPackage(int32_t status) : m_status(status) {}
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages/animation"; }
    CNvString ReadAnimationDescription(int32_t) const override { return "<animation/>"; }
    // Differs from the 700 and 800 of the in and out packages, so a duration seen in a test tells
    // which package it came from.
    int32_t GetRefDuration() const override { return 1500; }

private:
    int32_t m_status;
};

// Serves both directions. The tag picks the folder, the description and the duration: "in" gives
// 700, and a different tag gives 800.
class CFakeCaptionInOutPackage : public CNvCaptionInOutAnimationAssetPackage
{
public:
    CFakeCaptionInOutPackage(int32_t status, const CNvString& tag) : m_status(status), m_tag(tag) {}
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages/" + m_tag; }
    CNvString ReadAnimationDescription(int32_t) const override { return "<" + m_tag + "/>"; }
    int32_t GetRefDuration() const override { return m_tag == "in" ? 700 : 800; }

private:
    int32_t m_status;
    CNvString m_tag;
};

// One body for two unrelated interfaces: the manager instantiates it with the loop animation base
// and with the in/out base, both of which need just these two answers.
template <typename Base> class CFakeStickerAnimationPackage : public Base
{
public:
    explicit CFakeStickerAnimationPackage(int32_t status) : m_status(status) {}
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages/sticker-animation"; }

private:
    int32_t m_status;
};

class CFakeThemeDesc : public CNvThemeDesc
{
public:
    CNvString GetCaptionStyleDescription() const override { return "<theme-style/>"; }
    CNvString GetThemeDirectory() const override { return "/packages/theme"; }
};

class CFakeThemePackage : public CNvThemeAssetPackage
{
public:
    // Holds the class from the latest GetThemeDesc call. It is mutable because that call is const.
    mutable int32_t askedAspect = 0;
    int32_t GetStatus() const override { return 2; }
    CNvThemeDesc* GetThemeDesc(int32_t aspectClass) const override
    {
        askedAspect = aspectClass;
        // A new object for each call, to which the package keeps no pointer, so its lifetime is up
        // to the caller.
        return new CFakeThemeDesc();
    }
};

// Owns one package per kind and status, and finds them by id. The lookups hand out bare pointers
// that stay valid only while the entry remains in its map.
class CFakePackageManager : public CNvAssetPackageManager
{
public:
    CFakePackageManager()
    {
        // The id ends in the status, so "style2" is a caption style with status 2 and "sin0" a
        // sticker in animation with status 0. A test picks the status it needs through the id
        // alone.
        for (int32_t status = 0; status <= 3; ++status) {
            const CNvString suffix = QString::number(status);
            videoFx["sb" + suffix] = std::make_unique<CFakeVideoFxPackage>(status, "Storyboard", false);
            styles["style" + suffix] = std::make_unique<CFakeCaptionStylePackage>(status);
            contexts["ctx" + suffix] = std::make_unique<CFakeCaptionContextPackage>(status);
            renderers["ren" + suffix] = std::make_unique<CFakeCaptionRendererPackage>(status);
            animations["anim" + suffix] = std::make_unique<CFakeCaptionAnimationPackage>(status);
            ins["in" + suffix] = std::make_unique<CFakeCaptionInOutPackage>(status, "in");
            outs["out" + suffix] = std::make_unique<CFakeCaptionInOutPackage>(status, "out");
            stickerLoops["sloop" + suffix] =
                std::make_unique<CFakeStickerAnimationPackage<CNvAnimatedStickerAnimationAssetPackage>>(status);
            stickerIns["sin" + suffix] =
                std::make_unique<CFakeStickerAnimationPackage<CNvAnimatedStickerInOutAnimationAssetPackage>>(
                    status);
            stickerOuts["sout" + suffix] =
                std::make_unique<CFakeStickerAnimationPackage<CNvAnimatedStickerInOutAnimationAssetPackage>>(
                    status);
        }
        // Effects the loop doesn't cover: the 3D kind with and without a background, and a package
        // whose effect kind is empty.
        videoFx["sb3d"] = std::make_unique<CFakeVideoFxPackage>(2, "Storyboard 3D", false);
        videoFx["sb3d-nobg"] = std::make_unique<CFakeVideoFxPackage>(3, "Storyboard 3D", true);
        videoFx["nokind"] = std::make_unique<CFakeVideoFxPackage>(2, "", false);
        themes["theme"] = std::make_unique<CFakeThemePackage>();
    }

    // The parent of the folders the fake packages report, so their paths lie under the install
    // root.
    CNvString GetInstallRoot() const override { return "/packages"; }

    template <typename P> static P* Find(const std::map<CNvString, std::unique_ptr<P>>& map, const CNvString& id)
    {
        // Uses find so that an unknown id gives null and leaves the map as it was. The maps hold
        // the fake types, and each getter converts the result to the interface it returns.
        const auto it = map.find(id);
        return it == map.end() ? nullptr : it->second.get();
    }
    CNvVideoFxAssetPackage* GetVideoFxAssetPackage(const CNvString& id) const override { return Find(videoFx, id); }
    CNvCaptionStyleAssetPackage* GetCaptionStyleAssetPackage(const CNvString& id) const override
    {
        return Find(styles, id);
    }
    CNvThemeAssetPackage* GetThemeAssetPackage(const CNvString& id) const override { return Find(themes, id); }
    CNvCaptionContextAssetPackage* GetCaptionContextAssetPackage(const CNvString& id) const override
    {
        return Find(contexts, id);
    }
    CNvCaptionRendererAssetPackage* GetCaptionRendererAssetPackage(const CNvString& id) const override
    {
        return Find(renderers, id);
    }
    CNvCaptionAnimationAssetPackage* GetCaptionAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(animations, id);
    }
    CNvCaptionInOutAnimationAssetPackage* GetCaptionInAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(ins, id);
    }
    CNvCaptionInOutAnimationAssetPackage* GetCaptionOutAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(outs, id);
    }

    CNvAnimatedStickerAnimationAssetPackage* GetAnimatedStickerAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(stickerLoops, id);
    }
    CNvAnimatedStickerInOutAnimationAssetPackage*
    GetAnimatedStickerInAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(stickerIns, id);
    }
    CNvAnimatedStickerInOutAnimationAssetPackage*
    GetAnimatedStickerOutAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(stickerOuts, id);
    }

    // The values have the fake types, so a test can reach their extra fields, such as askedAspect
    // on the theme.
    std::map<CNvString, std::unique_ptr<CFakeVideoFxPackage>> videoFx;
    std::map<CNvString, std::unique_ptr<CFakeCaptionStylePackage>> styles;
    std::map<CNvString, std::unique_ptr<CFakeCaptionContextPackage>> contexts;
    std::map<CNvString, std::unique_ptr<CFakeCaptionRendererPackage>> renderers;
    std::map<CNvString, std::unique_ptr<CFakeCaptionAnimationPackage>> animations;
    std::map<CNvString, std::unique_ptr<CFakeCaptionInOutPackage>> ins;
    std::map<CNvString, std::unique_ptr<CFakeCaptionInOutPackage>> outs;
    std::map<CNvString, std::unique_ptr<CFakeThemePackage>> themes;
    std::map<CNvString, std::unique_ptr<CFakeStickerAnimationPackage<CNvAnimatedStickerAnimationAssetPackage>>>
        stickerLoops;
    std::map<CNvString, std::unique_ptr<CFakeStickerAnimationPackage<CNvAnimatedStickerInOutAnimationAssetPackage>>>
        stickerIns;
    std::map<CNvString, std::unique_ptr<CFakeStickerAnimationPackage<CNvAnimatedStickerInOutAnimationAssetPackage>>>
        stickerOuts;
};

// A caption part that records, in order, what its caption tells it.
class CRecordingCaption : public CNvProjCaption
{
public:
    // The owner kind is accepted to fit the factory but not kept. Host and instance are stored as
    // bare pointers and are not released here.
    CRecordingCaption(CNvAppFxInstance* instance, const CNvString& text, bool modular, int32_t /*ownerKind*/,
                      INvProjCaptionHost* host)
        : host(host), instance(instance), m_text(text), m_modular(modular)
    {
    }

    void SetVideoResolution(const SNvVideoResolution& r) override
    {
        // Events are plain text in call order, so a test compares whole lists: a 1920 by 1080
        // target adds "resolution 1920x1080".
        events << QString("resolution %1x%2").arg(r.width).arg(r.height);
    }
    void RefreshDescription() override { events << "refresh"; }
    void OnTimeRangeChanged(int64_t length) override { events << QString("length %1").arg(length); }
    bool IsModular() const override { return m_modular; }
    int32_t GetThemeRole() const override { return m_role; }
    // This and the setters below just store their value and add no event, so the event list holds
    // only resolution, refresh and length calls.
    void SetThemeRole(int32_t role) override { m_role = role; }
    int32_t GetStyleSource() const override { return styleSource; }
    CNvString GetFontFamily() const override { return m_family; }
    void SetFontFamily(const CNvString& family) override { m_family = family; }
    CNvString GetText() const override { return m_text; }
    void SetText(const CNvString& text) override { m_text = text; }
    // An array parameter is really a pointer, so the caller must supply room for four floats; the
    // size isn't checked.
    void GetTextColor(float color[4]) const override { std::copy(m_color, m_color + 4, color); }
    void SetTextColor(const float color[4]) override { std::copy(color, color + 4, m_color); }
    float GetFontSize() const override { return m_size; }
    void SetFontSize(float size) override { m_size = size; }

    INvProjCaptionHost* host;
    CNvAppFxInstance* instance;
    QStringList events;
    // Has no setter in this class. A test assigns it directly to choose what GetStyleSource
    // reports.
    int32_t styleSource = NV_CAPTION_STYLE_DEFAULT;

private:
    CNvString m_text;
    bool m_modular;
    int32_t m_role = 0;
    CNvString m_family;
    float m_color[4] = {1, 1, 1, 1};
    float m_size = 0;
};

// As an inline variable it is one object shared by all the sources that include this header.
// ProjectTest clears it in TearDown so the choice doesn't reach the next test.
inline bool g_makeModularCaptions = false;

inline CNvProjCaption* MakeRecordingCaption(CNvAppFxInstance* instance, const CNvString& text, bool modular,
                                            bool /*panoramic*/, int32_t ownerKind, INvProjCaptionHost* host)
{
    // The flag can only turn modular on: a caption requested as modular stays so when the flag is
    // false.
    return new CRecordingCaption(instance, text, modular || g_makeModularCaptions, ownerKind, host);
}

inline CRecordingCaption* RecordingPart(CNvProjTimelineCaption* caption)
{
    // The cast is unchecked, so it holds only for captions whose part came from
    // MakeRecordingCaption, as is the case while ProjectTest has it registered as the factory.
    return static_cast<CRecordingCaption*>(caption->GetCaption());
}

// Fonts over Qt's font database, counting the files it was given.
class CQtFontService : public INvFontService
{
public:
    int added = 0;
    int32_t AddApplicationFont(const CNvString& path) override
    {
        // Counts attempts, including files Qt can't load. Such a file gives a negative id, which
        // is logged and returned unchanged.
        ++added;
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0)
            NvError() << "Failed to open font file: " << path;
        return id;
    }
    CNvStringList GetApplicationFontFamilies(int32_t fontId) override
    {
        return QFontDatabase::applicationFontFamilies(fontId);
    }
};

inline CNvAssetPackageManager* MakeFakePackageManager(CNvProjContext*, bool)
{
    // Ignores its arguments and builds a fresh set of packages, so changes made through one
    // manager don't show up in another.
    return new CFakePackageManager();
}

inline SNvVideoResolution Resolution(int32_t width, int32_t height, int32_t parNum = 1, int32_t parDen = 1)
{
    // The last three fields stay fixed at 1, 1 and 0; tests vary just the size and the par pair.
    return SNvVideoResolution{width, height, parNum, parDen, 1, 1, 0};
}

inline SNvAudioResolution Audio(int32_t rate = 44100, int32_t format = 0, int32_t channels = 2)
{
    return SNvAudioResolution{rate, format, channels};
}

// Every fake registered, one project context over a fake streaming context.
class ProjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registries receive pointers to members of this fixture, so they must be cleared
        // before it is destroyed. The context isn't made here but on the first call to Context.
        NvSetProjStreamingHost(&host);
        NvSetAppFxCatalogue(&catalogue);
        NvSetPluginHost(&plugins);
        NvSetFontService(&fonts);
        NvSetProjCaptionFactory(&MakeRecordingCaption);
        NvSetAssetPackageManagerFactory(&MakeFakePackageManager);
    }
    void TearDown() override
    {
        // The context must still exist to remove its timeline. Both are then released before the
        // services below are unregistered, since objects being torn down may still call the host,
        // as with NotifyObjectDetached.
        if (context && timeline)
            context->RemoveTimeline(timeline.Get());
        timeline.Reset();
        context.reset();
        NvSetProjStreamingHost(nullptr);
        NvSetAppFxCatalogue(nullptr);
        NvSetPluginHost(nullptr);
        NvSetFontService(nullptr);
        NvSetProjCaptionFactory(nullptr);
        NvSetAssetPackageManagerFactory(nullptr);
        g_makeModularCaptions = false;
    }

    CNvProjContext* Context()
    {
        // Made on first use, so a test can still change the streaming flags, the catalogue or the
        // plug-in list before the context sees them.
        if (!context)
            context = std::make_unique<CNvProjContext>(streaming.Get());
        return context.get();
    }
    // Valid because the registered factory makes only CFakePackageManager. Calling it also creates
    // the context if there is none yet.
    CFakePackageManager* Packages() { return static_cast<CFakePackageManager*>(Context()->GetAssetPackageManager()); }

    // A 1920×1080 timeline at 25 fps, 44.1 kHz stereo, kept in `timeline`.
    CNvProjTimeline* MakeTimeline(int32_t creationFlags = 0, SNvVideoResolution video = Resolution(1920, 1080))
    {
        CNvProjTimeline* made = nullptr;
        // A failed expectation doesn't stop the test, so after a failure the caller may receive
        // null.
        EXPECT_TRUE(Context()->CreateTimeline(video, {25, 1}, Audio(), streaming.Get(), &made, creationFlags));
        // Takes over the reference from CreateTimeline without adding another. The returned
        // pointer is borrowed from the fixture, and a second call replaces the held timeline.
        timeline = CNvComPtr<CNvProjTimeline>::Adopt(made);
        return made;
    }

    // A timeline of the given duration: one video track that long.
    CNvProjTimeline* MakeTimelineOfDuration(int64_t duration)
    {
        CNvProjTimeline* t = MakeTimeline();
        CNvProjVideoTrack* track = nullptr;
        t->AppendVideoTrack(&track);
        // The track holds no clips; its set length alone gives the timeline its duration.
        track->SetTrackLength(duration);
        // Gives back the reference AppendVideoTrack handed out; the track belongs to the timeline
        // from here on.
        track->Release();
        return t;
    }

    CFakeStreamingHost host;
    CFakeCatalogue catalogue;
    CFakePluginHost plugins;
    CQtFontService fonts;
    // Declared before the context, which is built with a pointer to it. Members are destroyed in
    // reverse order, so this one outlives the context even without TearDown.
    SFakeStreamingContext streaming;
    std::unique_ptr<CNvProjContext> context;
    CNvComPtr<CNvProjTimeline> timeline;
};

} // namespace vantrel::test
