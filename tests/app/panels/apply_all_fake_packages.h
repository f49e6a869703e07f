#pragma once
// Installed packages for the apply-to-all and sticker page tests, until packages can be installed
// for real: the project XML tests' fakes (stickers, sticker animations) plus video fx packages that
// a tagged filter or effect can name. Registered before main, like those fakes, and in their place
// whichever initialiser runs first; package files can never be installed (the manager refuses).

#include "tests/app/persistence/asset_package_fakes.h"

namespace applyalltest {

inline const QString kFilterPackage = QStringLiteral("fx-filter-a");
inline const QString kOtherFilterPackage = QStringLiteral("fx-filter-b");
inline const QString kEffectPackage = QStringLiteral("fx-effect-a");
inline const QString kUnusableFxPackage = QStringLiteral("fx-off");

class CFakeVideoFxPackage : public vantrel::test::projectxml::CFakePackage<CNvVideoFxAssetPackage>
{
public:
    using CFakePackage::CFakePackage;
    CNvString GetEffectKind() const override { return QStringLiteral("Storyboard"); }
    CNvString GetFxFilePath(int32_t) const override { return GetInstallFolder() + QStringLiteral("/fx.xml"); }
};

class CFakePackagesWithFx : public vantrel::test::projectxml::CFakeProjectPackages
{
public:
    CFakePackagesWithFx()
    {
        for (const auto& [id, status] : {std::pair{kFilterPackage, 2},
                                         {kOtherFilterPackage, 2},
                                         {kEffectPackage, 3},
                                         {kUnusableFxPackage, 1}})
            fxs[id] = std::make_unique<CFakeVideoFxPackage>(status, id);
    }
    CNvVideoFxAssetPackage* GetVideoFxAssetPackage(const CNvString& id) const override { return Find(fxs, id); }

    std::map<QString, std::unique_ptr<CFakeVideoFxPackage>> fxs;
};

inline CNvAssetPackageManager* MakeFakePackagesWithFx(CNvProjContext*, bool)
{
    return new CFakePackagesWithFx();
}

inline bool InstallPackagesWithFx()
{
    vantrel::test::projectxml::InstallTestPackages();
    NvSetAssetPackageManagerFactory(&MakeFakePackagesWithFx);
    return true;
}

[[maybe_unused]] inline const bool kPackagesWithFxInstalled = InstallPackagesWithFx();

inline void ExpectPackagesWithFxInstalled()
{
    CNvStreamingContext* context = CJNEngineManager::getInstance()->streamingContext();
    ASSERT_TRUE(context);
    ASSERT_TRUE(dynamic_cast<CFakePackagesWithFx*>(context->GetAssetPackageManager()))
        << "the fake packages were registered after the project context was made";
}

} // namespace applyalltest
