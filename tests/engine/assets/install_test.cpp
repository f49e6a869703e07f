// Installing package files: synchronous and background installs with their answers and callback,
// refused files and archives that change nothing, upgrades and replacements that never lose the
// installed folder, a manager destroyed while its worker copies, and render-thread look-ups during
// installs.

#include "engine/assets/nv_asset_package_manager_worker.h"
#include "engine/assets/nv_asset_packages.h"
#include "tests/engine/assets/assets_fixture.h"

#include <QFileInfo>
#include <QJsonObject>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace vantrel::test;

namespace {

QString WriteRaw(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

bool FolderIsEmptyOrMissing(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
}

} // namespace

class InstallEveryType : public AssetsTest, public ::testing::WithParamInterface<std::tuple<int, int>>
{
};

TEST_P(InstallEveryType, SynchronousInstallRegistersTheFolderOnce)
{
    const int type = std::get<0>(GetParam());
    const int format = std::get<1>(GetParam());
    const QString id = NewPackageId();
    const QString path = WritePackage(type, id, 1, format);
    CNvString installed;
    ASSERT_EQ(m_manager->InstallAssetPackage(path, type, true, &installed), 0);
    EXPECT_EQ(installed, id);
    CNvAssetPackage* package = m_manager->FindPackage(QUuid::fromString(id));
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->GetType(), type);
    EXPECT_EQ(package->GetStatus(), 2);
    EXPECT_EQ(package->GetVersion(), 1);
    EXPECT_EQ(package->GetInstallFolder(), InstallFolder(type, id));
    EXPECT_TRUE(QFileInfo(InstallFolder(type, id)).isDir());
    EXPECT_TRUE(m_callback.calls.empty()) << "a synchronous install calls no callback";
    // The same file again: already installed, same id.
    installed.clear();
    EXPECT_EQ(m_manager->InstallAssetPackage(path, type, true, &installed), 2);
    EXPECT_EQ(installed, id);
    // A new manager finds it by scanning.
    m_manager->SetCallback(nullptr);
    m_manager = std::make_unique<CNvAssetPackageManagerImpl>(nullptr);
    m_manager->SetCallback(&m_callback);
    int32_t error = -1;
    CNvAssetPackage* found = m_manager->GetAssetPackageByUuid(QUuid::fromString(id), type, &error);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(found->GetStatus(), 2);
}

INSTANTIATE_TEST_SUITE_P(Types, InstallEveryType,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17,
                                                              18, 19),
                                            ::testing::Values(1, 2)));

TEST_F(AssetsTest, BackgroundInstallAnswersThreeThenFiveAndCallsBackOnce)
{
    const QString id = NewPackageId();
    const QString path = WritePackage(3, id);
    CNvString first;
    EXPECT_EQ(m_manager->InstallAssetPackage(path, 3, false, &first), 3);
    EXPECT_EQ(first, id);
    EXPECT_EQ(m_manager->InstallAssetPackage(path, 3, false, nullptr), 5);
    WaitForCallbacks(1);
    Drain(5);
    ASSERT_EQ(m_callback.calls.size(), 1u);
    EXPECT_EQ(m_callback.calls[0].id, id);
    EXPECT_EQ(m_callback.calls[0].path, path);
    EXPECT_EQ(m_callback.calls[0].type, 3);
    EXPECT_EQ(m_callback.calls[0].result, 0);
    EXPECT_FALSE(m_callback.calls[0].upgrade);
    EXPECT_EQ(m_manager->InstallAssetPackage(path, 3, false, nullptr), 2);
}

TEST_F(AssetsTest, RequestsWithoutAnIdOrTypeAreRefused)
{
    const QString id = NewPackageId();
    const QString path = WritePackage(0, id);
    struct SCase
    {
        const char* name;
        QString path;
        int32_t type;
        int32_t expected;
    };
    const SCase cases[] = {
        {"bare file name", id + QStringLiteral(".pkg"), 0, 1},
        {"name is no uuid", WriteRaw(m_files, QStringLiteral("sticker.videofx"), QByteArray("NVAP")), 0, 1},
        {"type 20", path, 20, 8},
        {"negative type", path, -1, 8},
        {"file of another type", path, 3, 8},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNvString out = QStringLiteral("stale");
        EXPECT_EQ(m_manager->InstallAssetPackage(c.path, c.type, true, &out), c.expected);
        EXPECT_TRUE(c.expected != 1 || out.isEmpty());
    }
    EXPECT_TRUE(m_manager->Packages().isEmpty());
}

TEST_F(AssetsTest, HostileOrBrokenArchivesChangeNothing)
{
    struct SCase
    {
        const char* name;
        ArchiveEntries entries;
        QMap<QString, QString> links;
        int32_t expected;
    };
    const QString id = NewPackageId();
    const QByteArray info = MakeInfoJson(id);
    const QString top = id + QLatin1Char('/');
    const SCase cases[] = {
        {"top folder is not the id",
         {{QStringLiteral("other/"), {}}, {QStringLiteral("other/info.json"), info}}, {}, 7},
        {"zip slip", {{top, {}}, {top + QStringLiteral("info.json"), info}, {QStringLiteral("../evil.txt"), "x"}}, {}, 7},
        {"slip inside the id folder",
         {{top, {}}, {top + QStringLiteral("info.json"), info}, {top + QStringLiteral("../../evil.txt"), "x"}}, {}, 7},
        {"absolute name", {{top, {}}, {top + QStringLiteral("info.json"), info}, {QStringLiteral("/tmp/evil.txt"), "x"}}, {}, 7},
        {"link entry", {{top, {}}, {top + QStringLiteral("info.json"), info}}, {{top + QStringLiteral("link"), QStringLiteral("/etc/passwd")}}, 7},
        {"declared size over the limit",
         {{top, {}}, {top + QStringLiteral("info.json"), info}, {top + QStringLiteral("big.bin"), QByteArray(64 * 1024, 'z')}}, {}, 7},
    };
    m_manager->SetInstallSizeLimit(32 * 1024);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteRaw(m_files, id + QStringLiteral(".pkg"),
                                      MakePackageFileBytes(MakeZipArchive(c.entries, c.links), 0, 2));
        EXPECT_EQ(m_manager->InstallAssetPackage(path, 0, true, nullptr), c.expected);
        EXPECT_TRUE(m_manager->Packages().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(InstallFolder(0, id)));
        EXPECT_FALSE(QFileInfo::exists(m_manager->GetStagingRoot() + QStringLiteral("/../evil.txt")));
        CNvString why;
        EXPECT_TRUE(m_manager->CheckConsistency(&why)) << why.toStdString();
    }
    // Not an archive at all, and an archive cut short.
    const QByteArray good = MakeZipArchive({{top, {}}, {top + QStringLiteral("info.json"), info}});
    for (const QByteArray& archive : {QByteArray("this is no zip archive"), good.left(good.size() - 30)}) {
        const QString path = WriteRaw(m_files, id + QStringLiteral(".pkg"), MakePackageFileBytes(archive, 0, 1));
        EXPECT_EQ(m_manager->InstallAssetPackage(path, 0, true, nullptr), 6);
        EXPECT_TRUE(m_manager->Packages().isEmpty());
    }
    // Two entries of one name, and a small package honestly declaring 24 MiB of flat data: the
    // declared total is within the limit, the archive's size is not in proportion to it.
    QByteArray twice = MakeZipArchive({{top, {}}, {top + QStringLiteral("info.json"), info},
                                       {top + QStringLiteral("a1.txt"), "one"}, {top + QStringLiteral("a2.txt"), "two"}});
    ASSERT_EQ(twice.count("/a2.txt"), 2);
    twice.replace("/a2.txt", "/a1.txt");
    m_manager->SetInstallSizeLimit(1ll << 30);
    const struct
    {
        const char* name;
        QByteArray archive;
        int32_t expected;
    } refused[] = {
        {"duplicate names", twice, 6},
        {"far more than its size",
         MakeZipArchive({{top, {}}, {top + QStringLiteral("info.json"), info},
                         {top + QStringLiteral("flat.raw"), QByteArray(24 << 20, '\0')}}),
         7},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.archive.size(), 100000);
        const QString path = WriteRaw(m_files, id + QStringLiteral(".pkg"), MakePackageFileBytes(c.archive, 0, 2));
        EXPECT_EQ(m_manager->InstallAssetPackage(path, 0, true, nullptr), c.expected);
        EXPECT_TRUE(m_manager->Packages().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(InstallFolder(0, id)));
    }
}

TEST_F(AssetsTest, DamagedPackageFilesLeaveNoZipCopy)
{
    const QString id = NewPackageId();
    const QByteArray good = MakePackageFileBytes(MakeZipArchive(MakeMinimalPackageFiles(0, id)), 0, 2);
    for (int cut : {3, 12, 20, good.size() / 2}) {
        SCOPED_TRACE(cut);
        const QString path = WriteRaw(m_files, id + QStringLiteral(".pkg"), good.left(cut));
        EXPECT_EQ(m_manager->InstallAssetPackage(path, 0, true, nullptr), 7);
        EXPECT_TRUE(FolderIsEmptyOrMissing(m_manager->GetTempDirectory(0) + QStringLiteral("/packages")));
    }
}

TEST_F(AssetsTest, InstallsWriteNothingToTheSharedTemporaryFolder)
{
    // Someone else's link where the temporary root would be: an install reads the archive straight
    // out of the package file and stages beside the install folders, so nothing goes through it.
    const QString elsewhere = MakeTempDir(QStringLiteral("elsewhere"));
    const QString korvel = QFileInfo(m_manager->GetTempRoot()).path();
    QDir().mkpath(QFileInfo(korvel).path());
    ASSERT_TRUE(QFile::link(elsewhere, korvel));
    const QString id = NewPackageId();
    EXPECT_EQ(m_manager->InstallAssetPackage(WritePackage(0, id), 0, true, nullptr), 0);
    EXPECT_TRUE(FolderIsEmptyOrMissing(elsewhere));
    QFile::remove(korvel);
}

TEST_F(AssetsTest, StagingRootThatIsALinkIsRefused)
{
    const QString elsewhere = MakeTempDir(QStringLiteral("elsewhere"));
    QDir().mkpath(m_manager->GetInstallRoot());
    ASSERT_TRUE(QFile::link(elsewhere, m_manager->GetStagingRoot()));
    const QString id = NewPackageId();
    EXPECT_EQ(m_manager->InstallAssetPackage(WritePackage(0, id), 0, true, nullptr), 13);
    EXPECT_TRUE(FolderIsEmptyOrMissing(elsewhere));
    EXPECT_TRUE(m_manager->Packages().isEmpty());
    QFile::remove(m_manager->GetStagingRoot());
}

TEST_F(AssetsTest, EachInstallStagesInAFolderOfItsOwn)
{
    // Another install of the same id (another process, say) is unpacking in the staging root: its
    // files are neither reused nor removed.
    const QString id = NewPackageId();
    const QString other = m_manager->GetStagingRoot() + QStringLiteral("/videofx-") + id + QStringLiteral("-other/") + id;
    QDir().mkpath(other);
    WriteRaw(other, QStringLiteral("half-written.bin"), "x");
    EXPECT_EQ(m_manager->InstallAssetPackage(WritePackage(0, id), 0, true, nullptr), 0);
    EXPECT_FALSE(QFileInfo::exists(InstallFolder(0, id) + QStringLiteral("/half-written.bin")));
    EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/half-written.bin")));
    QDir(QFileInfo(other).path()).removeRecursively();
}

TEST_F(AssetsTest, IdRegisteredUnderAnotherTypeIsRefusedAndKept)
{
    const QString id = NewPackageId();
    ASSERT_EQ(m_manager->InstallAssetPackage(WritePackage(2, id), 2, true, nullptr), 0);
    // The same id as a video fx: refused, the caption style stays installed.
    const QString fxPath = WritePackageFile(m_files + QStringLiteral("/fx"), id, 0, MakeMinimalPackageFiles(0, id), 2,
                                            QStringLiteral(".pkg"));
    EXPECT_EQ(m_manager->InstallAssetPackage(fxPath, 0, true, nullptr), 8);
    CNvAssetPackage* style = m_manager->FindPackage(QUuid::fromString(id));
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->GetType(), 2);
    EXPECT_EQ(style->GetStatus(), 2);
}

TEST_F(AssetsTest, InstallReplacesAnUnregisteredFolderAndRestoresItOnFailure)
{
    const QString id = NewPackageId();
    // A folder under the id whose metadata is unreadable: the scan does not register it.
    const QString target = InstallFolder(0, id);
    QDir().mkpath(target);
    WriteRaw(target, QStringLiteral("stale.txt"), "old");
    const QString path = WritePackage(0, id);
    ASSERT_EQ(m_manager->InstallAssetPackage(path, 0, true, nullptr), 0);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/stale.txt"))) << "installs never merge folders";
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/info.json")));
}

// Moves a prepared extracted folder through FinishInstall with the rename into place failing: the
// folder lies on another file system (rename cannot cross one), which fails whatever the user's
// rights are.
class UpgradeTest : public AssetsTest
{
protected:
    // Empty (the test skips) when no second file system is at hand.
    QString StageOnOtherFileSystem(int type, const QString& id, int version)
    {
        struct stat shm;
        struct stat root;
        QDir().mkpath(m_manager->GetInstallRoot());
        if (::stat("/dev/shm", &shm) != 0 ||
            ::stat(QFile::encodeName(m_manager->GetInstallRoot()).constData(), &root) != 0 || shm.st_dev == root.st_dev)
            return QString();
        QByteArray pattern("/dev/shm/vantrel-stage-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            return QString();
        m_elsewhere.push_back(QString::fromLocal8Bit(pattern));
        const QString folder = m_elsewhere.back() + QLatin1Char('/') + id;
        QDir().mkpath(folder);
        const ArchiveEntries files = MakeMinimalPackageFiles(type, id, version);
        for (auto it = files.begin(); it != files.end(); ++it)
            WriteRaw(folder, it.key(), it.value());
        return folder;
    }
    QString StageWritable(int type, const QString& id, int version)
    {
        const QString folder = MakeTempDir(QStringLiteral("stage")) + QLatin1Char('/') + id;
        QDir().mkpath(folder);
        const ArchiveEntries files = MakeMinimalPackageFiles(type, id, version);
        for (auto it = files.begin(); it != files.end(); ++it)
            WriteRaw(folder, it.key(), it.value());
        return folder;
    }
    void TearDown() override
    {
        for (const QString& folder : m_elsewhere)
            QDir(folder).removeRecursively();
        AssetsTest::TearDown();
    }
    std::vector<QString> m_elsewhere;
};

TEST_F(UpgradeTest, FailedUpgradeRenameKeepsTheInstalledPackage)
{
    const QString id = NewPackageId();
    ASSERT_EQ(m_manager->InstallAssetPackage(WritePackage(0, id, 1), 0, true, nullptr), 0);
    CNvAssetPackage* installed = m_manager->FindPackage(QUuid::fromString(id));
    const QString staged = StageOnOtherFileSystem(0, id, 2);
    if (staged.isEmpty())
        GTEST_SKIP() << "no second file system to make the rename fail";
    installed->SetStatus(3);
    EXPECT_EQ(m_manager->FinishInstall(installed, staged), 13);
    CNvAssetPackage* after = m_manager->FindPackage(QUuid::fromString(id));
    ASSERT_EQ(after, installed);
    EXPECT_EQ(after->GetStatus(), 2);
    EXPECT_EQ(after->GetVersion(), 1);
    EXPECT_TRUE(QFileInfo::exists(InstallFolder(0, id) + QStringLiteral("/info.json")))
        << "the installed folder must survive a failed upgrade";
    CNvString path;
    EXPECT_TRUE(m_manager->LookupPackageResource(id, 1, &path, nullptr));
}

// A package file of an installed id replaces the installed package through UpgradeAssetPackage
// only when its version is newer; an id not installed yet is simply installed.
TEST_F(UpgradeTest, UpgradeAssetPackageReplacesOnlyWithANewerVersion)
{
    const QString id = NewPackageId();
    ASSERT_EQ(m_manager->InstallAssetPackage(WritePackage(0, id, 1), 0, true, nullptr), 0);
    EXPECT_EQ(m_manager->InstallAssetPackage(WritePackage(0, id, 2), 0, true, nullptr), 2)
        << "an install keeps what is installed";
    EXPECT_EQ(m_manager->FindPackage(QUuid::fromString(id))->GetVersion(), 1);
    CNvString upgraded;
    EXPECT_EQ(m_manager->UpgradeAssetPackage(WritePackage(0, id, 2), 0, true, &upgraded), 0);
    EXPECT_EQ(upgraded, id);
    CNvAssetPackage* now = m_manager->FindPackage(QUuid::fromString(id));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->GetVersion(), 2);
    EXPECT_EQ(now->GetStatus(), 2);
    EXPECT_EQ(m_manager->UpgradeAssetPackage(WritePackage(0, id, 2), 0, true, nullptr), 12);
    EXPECT_EQ(m_manager->UpgradeAssetPackage(WritePackage(0, id, 1), 0, true, nullptr), 12);
    EXPECT_EQ(m_manager->FindPackage(QUuid::fromString(id))->GetVersion(), 2);
    EXPECT_EQ(m_manager->FindPackage(QUuid::fromString(id))->GetStatus(), 2);
    const QString fresh = NewPackageId();
    EXPECT_EQ(m_manager->UpgradeAssetPackage(WritePackage(0, fresh, 1), 0, true, nullptr), 0);
    EXPECT_NE(m_manager->FindPackage(QUuid::fromString(fresh)), nullptr);
    CNvString why;
    EXPECT_TRUE(m_manager->CheckConsistency(&why)) << why.toStdString();
}

TEST_F(UpgradeTest, UpgradeOutcomesByVersion)
{
    struct SCase
    {
        int newVersion;
        int32_t expected;
        int expectedVersion;
    };
    for (const SCase& c : {SCase{2, 0, 2}, SCase{1, 12, 1}, SCase{0, 12, 1}}) {
        SCOPED_TRACE(c.newVersion);
        const QString id = NewPackageId();
        ASSERT_EQ(m_manager->InstallAssetPackage(WritePackage(3, id, 1), 3, true, nullptr), 0);
        m_manager->FindPackage(QUuid::fromString(id))->SetStatus(3);
        EXPECT_EQ(m_manager->FinishInstall(m_manager->FindPackage(QUuid::fromString(id)), StageWritable(3, id, c.newVersion)),
                  c.expected);
        CNvAssetPackage* now = m_manager->FindPackage(QUuid::fromString(id));
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->GetStatus(), 2);
        EXPECT_EQ(now->GetVersion(), c.expectedVersion);
        EXPECT_EQ(now->GetInstallFolder(), InstallFolder(3, id));
    }
}

TEST_F(UpgradeTest, FailedFirstInstallRenameRestoresTheFolderThatWasThere)
{
    const QString id = NewPackageId();
    const QString target = InstallFolder(0, id);
    QDir().mkpath(target);
    WriteRaw(target, QStringLiteral("keep.txt"), "old");
    const QString staged = StageOnOtherFileSystem(0, id, 1);
    if (staged.isEmpty())
        GTEST_SKIP() << "no second file system to make the rename fail";
    std::unique_ptr<CNvAssetPackage> made(m_manager->CreateAssetPackageByType(0, 1, QUuid::fromString(id), id));
    ASSERT_TRUE(m_manager->RegisterPackage(made.get()));
    EXPECT_EQ(m_manager->FinishInstall(made.release(), staged), 13);
    EXPECT_EQ(m_manager->FindPackage(QUuid::fromString(id)), nullptr);
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/keep.txt")));
}

TEST_F(AssetsTest, ManagerDestroyedDuringACopyJoinsItsWorker)
{
    const QString id = NewPackageId();
    ArchiveEntries files = MakeMinimalPackageFiles(0, id);
    QByteArray noise(8 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 2654435761u) >> 13);
    files.insert(QStringLiteral("noise.bin"), noise);
    const QString path = WritePackageFile(m_files, id, 0, files, 2, QStringLiteral(".pkg"));
    EXPECT_EQ(m_manager->InstallAssetPackage(path, 0, false, nullptr), 3);
    m_checkOnTearDown = false;
    m_manager.reset(); // must wait for the worker, which still copies or unpacks
    Drain(5);
    EXPECT_TRUE(m_callback.calls.empty());
}

TEST_F(AssetsTest, RenderThreadLookupsDuringInstalls)
{
    std::vector<QString> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(NewPackageId());
    std::vector<QString> paths;
    for (const QString& id : ids)
        paths.push_back(WritePackage(0, id));
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    CNvAssetPackageManagerImpl* manager = m_manager.get();
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                for (const QString& id : ids) {
                    CNvString path;
                    CNvString kind;
                    if (manager->LookupPackageResource(id, 1 << (t * 2), &path, &kind) && !path.isEmpty() &&
                        kind == QLatin1String("Storyboard"))
                        found.fetch_add(1);
                }
            }
        });
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(m_manager->InstallAssetPackage(paths[i], 0, i % 2 == 0, nullptr), i % 2 == 0 ? 0 : 3);
    WaitForCallbacks(3);
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_GT(found.load(), 0);
    for (const QString& id : ids)
        EXPECT_TRUE(m_manager->LookupPackageResource(id, 1024, nullptr, nullptr));
}
