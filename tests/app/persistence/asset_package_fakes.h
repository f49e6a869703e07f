#pragma once
// Installed packages for the project XML tests, until packages can be installed for real: sticker
// packages, compound caption packages and sticker animation packages (loop, in, out), each in a
// status, behind the engine's package manager factory, with sticker services that read the fake
// packages' descriptions. The manager's project context is made once for the whole program and
// asks the factory then, so the fakes are registered before main runs (by including this header);
// `ExpectTestPackagesInstalled` says so when they came too late.

#include "app/model/jn_engine_manager.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/streaming/nv_streaming_context.h"

#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <memory>

namespace vantrel::test::projectxml {

// Package ids of the fakes. Status 2 and 3 are usable, 1 is not.
inline const QString kStickerPackage = QStringLiteral("sticker-a");
inline const QString kOtherStickerPackage = QStringLiteral("sticker-b");
inline const QString kCustomStickerPackage = QStringLiteral("sticker-custom");
inline const QString kUnusableStickerPackage = QStringLiteral("sticker-off");
inline const QString kThreeItemCompound = QStringLiteral("compound-3");
inline const QString kOneItemCompound = QStringLiteral("compound-1");
inline const QString kLoopAnimation = QStringLiteral("loop-a");
inline const QString kOtherLoopAnimation = QStringLiteral("loop-b");
inline const QString kUnusableLoopAnimation = QStringLiteral("loop-off");
inline const QString kInAnimation = QStringLiteral("in-a");
inline const QString kOutAnimation = QStringLiteral("out-a");
// Effect (and filter) packages and transition packages, for the materials added to the timeline.
inline const QString kVideoFxPackage = QStringLiteral("videofx-a");
inline const QString kOtherVideoFxPackage = QStringLiteral("videofx-b");
inline const QString kTransitionPackage = QStringLiteral("transition-a");
inline const QString kOtherTransitionPackage = QStringLiteral("transition-b");

template <typename Base> class CFakePackage : public Base
{
public:
    CFakePackage(int32_t status, const QString& id) : m_status(status), m_id(id) {}
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return QStringLiteral("/packages/") + m_id; }

protected:
    int32_t m_status;
    QString m_id;
};

// The description names the package; the fake sticker services read the sticker's size from it.
class CFakeStickerPackage : public CFakePackage<CNvAnimatedStickerAssetPackage>
{
public:
    using CFakePackage::CFakePackage;
    CNvString ReadStickerDescription(int32_t aspectClass) const override
    {
        return QStringLiteral("<storyboard sticker=\"%1\" aspect=\"%2\"></storyboard>")
            .arg(m_id)
            .arg(aspectClass);
    }
};

class CFakeCompoundCaptionPackage : public CFakePackage<CNvCompoundCaptionAssetPackage>
{
public:
    CFakeCompoundCaptionPackage(int32_t status, const QString& id, int32_t items)
        : CFakePackage(status, id), m_items(items)
    {
    }
    int32_t GetCaptionCount() const override { return m_items; }
    CNvString GetCaptionStyleFilePath(int32_t index, int32_t aspectClass) const override
    {
        return QStringLiteral("%1/item%2-%3.xml").arg(GetInstallFolder()).arg(index).arg(aspectClass);
    }
    CNvString GetPlaceholderText(int32_t index) const override
    {
        return QStringLiteral("placeholder %1").arg(index);
    }
    int32_t GetRenderOrder(int32_t index) const override { return m_items - 1 - index; }

private:
    int32_t m_items;
};

class CFakeStickerLoopPackage : public CFakePackage<CNvAnimatedStickerAnimationAssetPackage>
{
public:
    using CFakePackage::CFakePackage;
};

class CFakeStickerInOutPackage : public CFakePackage<CNvAnimatedStickerInOutAnimationAssetPackage>
{
public:
    using CFakePackage::CFakePackage;
};

// A storyboard effect whose description file is not there: it is made, it draws nothing.
class CFakeVideoFxPackage : public CFakePackage<CNvVideoFxAssetPackage>
{
public:
    using CFakePackage::CFakePackage;
    CNvString GetEffectKind() const override { return QStringLiteral("Storyboard"); }
};

class CFakeTransitionPackage : public CFakePackage<CNvVideoTransitionAssetPackage>
{
public:
    using CFakePackage::CFakePackage;
};

class CFakeProjectPackages : public CNvAssetPackageManager
{
public:
    CFakeProjectPackages()
    {
        for (const auto& [id, status] : {std::pair{kStickerPackage, 2},
                                         {kOtherStickerPackage, 3},
                                         {kCustomStickerPackage, 2},
                                         {kUnusableStickerPackage, 1}})
            stickers[id] = std::make_unique<CFakeStickerPackage>(status, id);
        compounds[kThreeItemCompound] =
            std::make_unique<CFakeCompoundCaptionPackage>(2, kThreeItemCompound, 3);
        compounds[kOneItemCompound] = std::make_unique<CFakeCompoundCaptionPackage>(3, kOneItemCompound, 1);
        for (const auto& [id, status] :
             {std::pair{kLoopAnimation, 2}, {kOtherLoopAnimation, 3}, {kUnusableLoopAnimation, 1}})
            loops[id] = std::make_unique<CFakeStickerLoopPackage>(status, id);
        ins[kInAnimation] = std::make_unique<CFakeStickerInOutPackage>(2, kInAnimation);
        outs[kOutAnimation] = std::make_unique<CFakeStickerInOutPackage>(2, kOutAnimation);
        for (const QString& id : {kVideoFxPackage, kOtherVideoFxPackage})
            videoFxs[id] = std::make_unique<CFakeVideoFxPackage>(2, id);
        for (const QString& id : {kTransitionPackage, kOtherTransitionPackage})
            transitions[id] = std::make_unique<CFakeTransitionPackage>(2, id);
    }

    CNvString GetInstallRoot() const override { return QStringLiteral("/packages"); }

    template <typename P>
    static P* Find(const std::map<QString, std::unique_ptr<P>>& map, const CNvString& id)
    {
        const auto it = map.find(id);
        return it == map.end() ? nullptr : it->second.get();
    }
    CNvAnimatedStickerAssetPackage* GetAnimatedStickerAssetPackage(const CNvString& id) const override
    {
        return Find(stickers, id);
    }
    CNvCompoundCaptionAssetPackage* GetCompoundCaptionAssetPackage(const CNvString& id) const override
    {
        return Find(compounds, id);
    }
    CNvAnimatedStickerAnimationAssetPackage*
    GetAnimatedStickerAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(loops, id);
    }
    CNvAnimatedStickerInOutAnimationAssetPackage*
    GetAnimatedStickerInAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(ins, id);
    }
    CNvAnimatedStickerInOutAnimationAssetPackage*
    GetAnimatedStickerOutAnimationAssetPackage(const CNvString& id) const override
    {
        return Find(outs, id);
    }

    CNvVideoFxAssetPackage* GetVideoFxAssetPackage(const CNvString& id) const override { return Find(videoFxs, id); }
    CNvVideoTransitionAssetPackage* GetVideoTransitionAssetPackage(const CNvString& id) const override
    {
        return Find(transitions, id);
    }

    std::map<QString, std::unique_ptr<CFakeStickerPackage>> stickers;
    std::map<QString, std::unique_ptr<CFakeCompoundCaptionPackage>> compounds;
    std::map<QString, std::unique_ptr<CFakeStickerLoopPackage>> loops;
    std::map<QString, std::unique_ptr<CFakeStickerInOutPackage>> ins;
    std::map<QString, std::unique_ptr<CFakeStickerInOutPackage>> outs;
    std::map<QString, std::unique_ptr<CFakeVideoFxPackage>> videoFxs;
    std::map<QString, std::unique_ptr<CFakeTransitionPackage>> transitions;
};

// Reads what the fake packages describe: any description of a fake sticker package parses.
class CFakeStickerServices : public INvAnimatedStickerServices
{
public:
    bool ParseDescription(const CNvString& description, const CNvString&, SNvAnimatedStickerInfo*) override
    {
        return description.startsWith(QLatin1String("<storyboard sticker="));
    }
    bool GetCafFrameSize(const CNvString&, int32_t*, int32_t*) override { return false; }
};

inline CNvAssetPackageManager* MakeFakeProjectPackages(CNvProjContext*, bool)
{
    return new CFakeProjectPackages();
}

inline bool InstallTestPackages()
{
    static CFakeStickerServices services;
    if (!NvGetAssetPackageManagerFactory())
        NvSetAssetPackageManagerFactory(&MakeFakeProjectPackages);
    if (!NvGetAnimatedStickerServices())
        NvSetAnimatedStickerServices(&services);
    return true;
}

// Before main: the manager's project context, made during the first test, asks the factory.
[[maybe_unused]] inline const bool kTestPackagesInstalled = InstallTestPackages();

// Fails the test when the manager's project context knows other packages than the fakes.
inline void ExpectTestPackagesInstalled()
{
    CNvStreamingContext* context = CJNEngineManager::getInstance()->streamingContext();
    ASSERT_TRUE(context);
    ASSERT_TRUE(dynamic_cast<CFakeProjectPackages*>(context->GetAssetPackageManager()))
        << "the fake packages were registered after the project context was made";
}

} // namespace vantrel::test::projectxml
