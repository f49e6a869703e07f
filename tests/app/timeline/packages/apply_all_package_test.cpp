// Apply to all with the engine's own package manager: a clip's filter whose package is not
// installed but lies in the download folder is installed once and copied to every other clip with
// its id; a package file outside that folder is not installed and the clips keep theirs.

#include "tests/app/persistence/main_timeline_fixture.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/test_environment.h"

#include "app/model/jn_filter.h"
#include "app/panels/jn_apply_to_all.h"
#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/streaming/nv_streaming_context.h"

using namespace vantrel::test;

namespace {

CNvAssetPackageManagerImpl* Packages()
{
    CNvStreamingContext* context = undotest::Manager().streamingContext();
    return context ? dynamic_cast<CNvAssetPackageManagerImpl*>(context->GetAssetPackageManager()) : nullptr;
}

QStringList FilterIds(CJNVideoClip* clip)
{
    QStringList ids;
    for (int32_t i = 0; i < clip->getFxCount(); ++i)
        ids << clip->getFxByIndex(i)->getAttachment(QStringLiteral("TagFilterUUid"));
    return ids;
}

} // namespace

class ApplyAllPackageTest : public undotest::MainTimelineTest
{
};

TEST_F(ApplyAllPackageTest, DownloadedFilterIsInstalledOnceAndCopied)
{
    ASSERT_NE(Packages(), nullptr);
    CJNVideoClip* clips[3];
    for (CJNVideoClip*& clip : clips)
        ASSERT_NE(clip = AddVideo(main, 0, kSecond), nullptr);
    // The source's filter comes from an installed package; its tags name a downloaded package file.
    const QString installed = NewPackageId();
    const QString other = MakeTempDir(QStringLiteral("elsewhere"));
    ASSERT_EQ(Packages()->InstallAssetPackage(
                  WritePackageFile(other, installed, 0, MakeMinimalPackageFiles(0, installed), 2, QStringLiteral(".videofx")),
                  0, true, nullptr),
              0);
    const QString downloads = MakeTempDir(QStringLiteral("downloads"));
    const QString downloaded = NewPackageId();
    const QString file =
        WritePackageFile(downloads, downloaded, 0, MakeMinimalPackageFiles(0, downloaded), 1, QStringLiteral(".videofx"));
    CJNFilter* fx = clips[0]->appendPackagedFx(installed);
    ASSERT_NE(fx, nullptr);
    fx->setAttachment(QStringLiteral("TagFilter"), QStringLiteral("warm"));
    fx->setAttachment(QStringLiteral("TagFilterSrc"), file);
    fx->setAttachment(QStringLiteral("TagFilterUUid"), downloaded);
    ASSERT_EQ(Packages()->GetVideoFxAssetPackage(downloaded), nullptr);

    EXPECT_EQ(JNApplyClipBaseToAll(timeline, clips[0], downloads), EJNClipApplyAll::Copied);
    ASSERT_NE(Packages()->GetVideoFxAssetPackage(downloaded), nullptr) << "installed from the download folder";
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(FilterIds(clips[i]), QStringList{downloaded}) << i;
    CNvString why;
    EXPECT_TRUE(Packages()->CheckConsistency(&why)) << why.toStdString();

    // A package file outside the download folder is not installed: the clips keep what they have.
    const QString stranger = NewPackageId();
    const QString outside =
        WritePackageFile(other, stranger, 0, MakeMinimalPackageFiles(0, stranger), 2, QStringLiteral(".videofx"));
    fx->setAttachment(QStringLiteral("TagFilterSrc"), outside);
    fx->setAttachment(QStringLiteral("TagFilterUUid"), stranger);
    EXPECT_EQ(JNApplyClipBaseToAll(timeline, clips[0], downloads), EJNClipApplyAll::Copied);
    EXPECT_EQ(Packages()->GetVideoFxAssetPackage(stranger), nullptr);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(FilterIds(clips[i]), QStringList{downloaded}) << i;
}
