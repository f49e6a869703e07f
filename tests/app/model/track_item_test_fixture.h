#pragma once
// The fixture of the sticker, caption and compound caption wrapper tests: a project context of its
// own over the built-in effect catalogue, one timeline with a video track lasting 10 s, a caption
// part that keeps what it is told (the caption layer comes later), fonts over Qt's database and a
// package manager with caption packages only: stickers and compound captions find no package, as
// until packages can be installed. Registrations found in place are restored afterwards.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_font_service.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/capture_stderr.h"

#include <QFontDatabase>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace vantrel::test {

class CQtFonts : public INvFontService
{
public:
    int32_t AddApplicationFont(const CNvString& path) override
    {
        return QFontDatabase::addApplicationFont(path);
    }
    CNvStringList GetApplicationFontFamilies(int32_t fontId) override
    {
        return QFontDatabase::applicationFontFamilies(fontId);
    }
};

// Caption packages in a status each; nothing else is installed.
template <typename Base> class CStatusPackage : public Base
{
public:
    explicit CStatusPackage(int32_t status) : m_status(status) {}
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages"; }

private:
    int32_t m_status;
};

class CCaptionPackages : public CNvAssetPackageManager
{
public:
    CCaptionPackages()
    {
        for (int32_t status : {1, 2}) {
            const CNvString tag = status == 2 ? "ok" : "off";
            styles["style-" + tag] = std::make_unique<CStatusPackage<CNvCaptionStyleAssetPackage>>(status);
            contexts["ctx-" + tag] = std::make_unique<CStatusPackage<CNvCaptionContextAssetPackage>>(status);
            renderers["ren-" + tag] =
                std::make_unique<CStatusPackage<CNvCaptionRendererAssetPackage>>(status);
            animations["anim-" + tag] =
                std::make_unique<CStatusPackage<CNvCaptionAnimationAssetPackage>>(status);
            ins["in-" + tag] = std::make_unique<CStatusPackage<CNvCaptionInOutAnimationAssetPackage>>(status);
            outs["out-" + tag] =
                std::make_unique<CStatusPackage<CNvCaptionInOutAnimationAssetPackage>>(status);
        }
    }
    template <typename P>
    static P* Find(const std::map<CNvString, std::unique_ptr<P>>& map, const CNvString& id)
    {
        const auto it = map.find(id);
        return it == map.end() ? nullptr : it->second.get();
    }
    CNvCaptionStyleAssetPackage* GetCaptionStyleAssetPackage(const CNvString& id) const override
    {
        return Find(styles, id);
    }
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
    CNvCaptionInOutAnimationAssetPackage*
    GetCaptionInAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(ins, id);
    }
    CNvCaptionInOutAnimationAssetPackage*
    GetCaptionOutAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(outs, id);
    }

    std::map<CNvString, std::unique_ptr<CStatusPackage<CNvCaptionStyleAssetPackage>>> styles;
    std::map<CNvString, std::unique_ptr<CStatusPackage<CNvCaptionContextAssetPackage>>> contexts;
    std::map<CNvString, std::unique_ptr<CStatusPackage<CNvCaptionRendererAssetPackage>>> renderers;
    std::map<CNvString, std::unique_ptr<CStatusPackage<CNvCaptionAnimationAssetPackage>>> animations;
    std::map<CNvString, std::unique_ptr<CStatusPackage<CNvCaptionInOutAnimationAssetPackage>>> ins;
    std::map<CNvString, std::unique_ptr<CStatusPackage<CNvCaptionInOutAnimationAssetPackage>>> outs;
};

inline CNvAssetPackageManager* MakeCaptionPackages(CNvProjContext*, bool)
{
    return new CCaptionPackages();
}

class TrackItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousCatalogue = NvGetAppFxCatalogue();
        m_previousCaptionFactory = NvGetProjCaptionFactory();
        m_previousFonts = NvGetFontService();
        m_previousPackages = NvGetAssetPackageManagerFactory();
        // The wrappers alone: no sticker layer, whichever test of the program made a streaming
        // context (and so registered it) before.
        m_previousStickerServices = NvGetAnimatedStickerServices();
        NvSetAnimatedStickerServices(nullptr);
        NvRegisterBuiltinAppFxCatalogue();
        NvSetProjCaptionFactory(&CKeepingCaptionPart::Make);
        NvSetFontService(&fonts);
        NvSetAssetPackageManagerFactory(&MakeCaptionPackages);
        CapturedStderr quiet; // the catalogue names effects this program does not make
        context = std::make_unique<CNvProjContext>(nullptr);
        CNvProjTimeline* made = nullptr;
        ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0}, {25, 1},
                                            SNvAudioResolution{48000, 1, 2}, nullptr, &made, 0));
        timeline = CNvComPtr<CNvProjTimeline>::Adopt(made);
        ASSERT_GE(timeline->AppendVideoTrack(&track), 0);
        track->SetTrackLength(10 * kSecond);
    }

    void TearDown() override
    {
        for (auto& object : loose) {
            if (!object->IsDetached())
                object->Detach(nullptr);
        }
        loose.clear();
        if (track)
            track->Release();
        if (timeline)
            context->RemoveTimeline(timeline.Get());
        timeline.Reset();
        context.reset();
        NvSetAppFxCatalogue(m_previousCatalogue);
        NvSetProjCaptionFactory(m_previousCaptionFactory);
        NvSetFontService(m_previousFonts);
        NvSetAssetPackageManagerFactory(m_previousPackages);
        NvSetAnimatedStickerServices(m_previousStickerServices);
    }

    // An engine sticker over [in, in + duration) that lies on the track without being listed
    // there: no sticker package can be installed yet, and the wrapper needs none.
    CNvComPtr<CNvProjTrackAnimatedSticker> EngineSticker(int64_t in = kSecond, int64_t duration = 4 * kSecond,
                                                         const SNvAnimatedStickerInfo& info = {})
    {
        auto instance = CNvComPtr<CNvAppFxInstance>::Adopt(context->CreateVideoAppFxInstance("Storyboard"));
        auto sticker = CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(
            new CNvProjTrackAnimatedSticker(track, instance.Get(), info, false, context.get()));
        sticker->SetRange(in, in + duration);
        sticker->SetPackageId("sticker-pkg");
        loose.emplace_back(sticker.Get());
        return sticker;
    }

    // An engine compound caption of the given item texts, made as a package would make it.
    CNvComPtr<CNvProjTrackCompoundCaption> EngineCompound(const QStringList& texts, int64_t in = 0,
                                                          int64_t duration = 4 * kSecond)
    {
        auto instance = CNvComPtr<CNvAppFxInstance>::Adopt(context->CreateVideoAppFxInstance("Storyboard"));
        std::vector<SNvCompoundCaptionItem> items;
        for (int i = 0; i < texts.size(); ++i) {
            SNvCompoundCaptionItem item;
            item.placeholderText = texts[i];
            item.effectId = 1000 + i;
            items.push_back(item);
        }
        auto compound = CNvComPtr<CNvProjTrackCompoundCaption>::Adopt(new CNvProjTrackCompoundCaption(
            track, instance.Get(), "cc-pkg", "/packages/cc", CNvString(), items, context.get()));
        compound->SetRange(in, in + duration);
        loose.emplace_back(compound.Get());
        return compound;
    }

    // A caption listed on the track: styled, or modular.
    CNvComPtr<CNvProjTrackCaption> EngineCaption(bool modular, const QString& text = "hello",
                                                 int64_t in = kSecond, int64_t duration = 4 * kSecond)
    {
        CNvProjTrackCaption* made = nullptr;
        const bool ok = modular ? track->AddModularCaption(text, in, duration, &made)
                                : track->AddCaption(text, in, duration, false, "", &made);
        EXPECT_TRUE(ok);
        return CNvComPtr<CNvProjTrackCaption>::Adopt(made);
    }

    CQtFonts fonts;
    std::unique_ptr<CNvProjContext> context;
    CNvComPtr<CNvProjTimeline> timeline;
    CNvProjVideoTrack* track = nullptr;
    std::vector<CNvComPtr<CNvProjTrackFilter>> loose;

private:
    INvAppFxCatalogue* m_previousCatalogue = nullptr;
    NvProjCaptionFactory m_previousCaptionFactory = nullptr;
    INvFontService* m_previousFonts = nullptr;
    NvAssetPackageManagerFactory m_previousPackages = nullptr;
    INvAnimatedStickerServices* m_previousStickerServices = nullptr;
};

} // namespace vantrel::test
