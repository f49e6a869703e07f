// Template packages: a template installs the packages it carries and completes, or fails, once
// every inner package has an outcome, whatever those outcomes are; it never stays installing.

#include "engine/assets/nv_asset_package_file.h"
#include "engine/assets/nv_asset_packages.h"
#include "engine/foundation/nv_zip.h"
#include "tests/engine/assets/assets_fixture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonObject>

using namespace vantrel::test;

namespace {

// Builds template packages whose archives hold further package files, installs them through the
// manager, and checks the result reported, the packages left registered and the manager's
// consistency. The fixture first writes the nested files, then starts the install and pumps events
// until the callback reports. A last test goes the other way: it generates a template from a
// folder and reads the packed file back.
struct SInner
{
    QString folder; // type folder inside the template
    int type;
    QString name;   // file name; the id when it is a UUID
};

// Keeps each report in two lists filled together, so the path and the result at one index belong
// to the same call.
class CTemplateCallback : public INvTemplatePackageCallback
{
public:
    void OnTemplatePackageGenerated(const CNvString& path, int32_t result) override
    {
        paths << path;
        results.push_back(result);
    }
    QStringList paths;
    std::vector<int32_t> results;
};

} // namespace

class TemplateTest : public AssetsTest
{
protected:
    // A template file with the inner package files and "innerAssetTotalCount" (omitted when < 0).
    QString WriteTemplate(const QString& id, int declared, const std::vector<SInner>& inner)
    {
        QJsonObject extra;
        if (declared >= 0)
            extra.insert(QStringLiteral("innerAssetTotalCount"), declared);
        ArchiveEntries files{{QStringLiteral("info.json"), MakeInfoJson(id, 1, extra)}};
        for (const SInner& entry : inner) {
            // The id is the text before the first dot, so "<id>.videofx" and "<id>.copy.videofx"
            // both carry a package with the same id, which is how a row gets a duplicate.
            const QString innerId = entry.name.section(QLatin1Char('.'), 0, 0);
            files.insert(entry.folder + QLatin1Char('/') + entry.name,
                         MakePackageFileBytes(MakeZipArchive([&] {
                                                  // Inside an inner archive, every file sits below a
                                                  // top folder named after the id, and that folder has
                                                  // its own entry.
                                                  ArchiveEntries archive{{innerId + QLatin1Char('/'), {}}};
                                                  const ArchiveEntries minimal = MakeMinimalPackageFiles(entry.type, innerId);
                                                  for (auto it = minimal.begin(); it != minimal.end(); ++it)
                                                      archive.insert(innerId + QLatin1Char('/') + it.key(), it.value());
                                                  return archive;
                                              }()),
                                              entry.type, 2));
        }
        return WritePackageFile(m_files, id, 13, files, 2, QStringLiteral(".template"));
    }

    // Returns the result of the newest callback, or -1 if there has been none. The checks are
    // EXPECT because googletest's ASSERT macros cannot be used in a function that returns a value.
    int32_t InstallAndWait(const QString& path, bool synchronous = false)
    {
        const size_t before = m_callback.calls.size();
        EXPECT_EQ(m_manager->InstallAssetPackage(path, 13, synchronous, nullptr), 3)
            << "templates always install in the background";
        WaitForCallbacks(before + 1);
        // One callback has been waited for; draining further gives a second one the chance to
        // arrive, so the size check below can catch a double report.
        Drain(5);
        EXPECT_EQ(m_callback.calls.size(), before + 1);
        return m_callback.calls.empty() ? -1 : m_callback.calls.back().result;
    }
};

TEST_F(TemplateTest, InnerOutcomesCompleteOrFailTheTemplate)
{
    struct SCase
    {
        const char* name;
        int declared;
        // A function, so a row's file list is built only when its turn comes.
        std::function<std::vector<SInner>()> inner;
        std::function<void(CNvAssetPackageManagerImpl*)> before;
        int32_t expected;
        int installedInner;
    };
    // Rows share these two ids; that works because each row starts with a fresh manager and roots.
    const QString a = NewPackageId();
    const QString b = NewPackageId();
    const SCase cases[] = {
        {"no count", -1, [] { return std::vector<SInner>{}; }, nullptr, 0, 0},
        {"count 0", 0, [] { return std::vector<SInner>{}; }, nullptr, 0, 0},
        {"two inner packages", 2,
         [&] { return std::vector<SInner>{{"videofx", 0, a + ".videofx"}, {"animatedsticker", 3, b + ".animatedsticker"}}; },
         nullptr, 0, 2},
        {"count below the files", 1,
         [&] { return std::vector<SInner>{{"videofx", 0, a + ".videofx"}, {"videofx", 0, b + ".videofx"}}; }, nullptr, 7, 0},
        {"count above the files", 3, [&] { return std::vector<SInner>{{"videofx", 0, a + ".videofx"}}; }, nullptr, 7, 0},
        {"folders not counted", 1,
         [&] {
             // Three files are present but the declared count of 1 is met: only the one in
             // "videofx" counts, not those in "theme" or the capitalised "Videofx".
             return std::vector<SInner>{
                 {"videofx", 0, a + ".videofx"}, {"theme", 4, b + ".theme"}, {"Videofx", 0, NewPackageId() + ".videofx"}};
         },
         nullptr, 0, 1},
        {"last inner name is no uuid", 2,
         [&] { return std::vector<SInner>{{"videofx", 0, a + ".videofx"}, {"videofx", 0, "zzz-not-an-id.videofx"}}; },
         nullptr, 0, 1},
        {"inner packages already installed", 2,
         [&] { return std::vector<SInner>{{"videofx", 0, a + ".videofx"}, {"animatedsticker", 3, b + ".animatedsticker"}}; },
         [&](CNvAssetPackageManagerImpl* m) {
             // The synchronous installs return 0 directly, so both packages are in place before
             // the template starts.
             ASSERT_EQ(m->InstallAssetPackage(WritePackage(0, a), 0, true, nullptr), 0);
             ASSERT_EQ(m->InstallAssetPackage(WritePackage(3, b), 3, true, nullptr), 0);
         },
         0, 2},
        {"last inner is being installed", 2,
         [&] { return std::vector<SInner>{{"videofx", 0, a + ".videofx"}, {"videofx", 0, a + ".copy.videofx"}}; }, nullptr,
         0, 1},
        {"inner of the wrong type", 1, [&] { return std::vector<SInner>{{"animatedsticker", 0, a + ".videofx"}}; }, nullptr,
         0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp(); // a fresh manager and roots per case
        if (c.before)
            c.before(m_manager.get());
        // Callbacks from the preparation step are delivered and then dropped, so the type check
        // further down sees only calls made since the template's install began.
        Drain(2);
        m_callback.calls.clear();
        const QString id = NewPackageId();
        const int32_t result = InstallAndWait(WriteTemplate(id, c.declared, c.inner()));
        EXPECT_EQ(result, c.expected);
        CNvAssetPackage* package = m_manager->FindPackage(QUuid::fromString(id));
        if (c.expected == 0) {
            ASSERT_NE(package, nullptr);
            EXPECT_EQ(package->GetStatus(), 2);
            EXPECT_TRUE(QFileInfo(InstallFolder(13, id) + QStringLiteral("/info.json")).exists());
        } else {
            EXPECT_EQ(package, nullptr);
        }
        Drain(10);
        // Types 0 and 3 are the ones the rows expect to find installed; the "theme" file, type 4,
        // is outside this sum.
        EXPECT_EQ(m_manager->PackageCount(0) + m_manager->PackageCount(3), c.installedInner);
        for (const SInstallCall& call : m_callback.calls)
            EXPECT_EQ(call.type, 13) << "inner packages call no callback";
        CNvString why;
        EXPECT_TRUE(m_manager->CheckConsistency(&why)) << why.toStdString();
        m_manager->SetCallback(nullptr);
        m_manager.reset();
    }
    // The loop leaves m_manager empty, so the fixture is set up once more before googletest runs
    // its TearDown.
    SetUp();
}

TEST_F(TemplateTest, PackedTemplateCarriesItsHeaderAndTopFolder)
{
    CTemplateCallback callback;
    m_manager->SetTemplateCallback(&callback);
    const QString content = MakeTempDir(QStringLiteral("content"));
    QFile file(content + QStringLiteral("/info.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    const QString output = MakeTempDir(QStringLiteral("out"));
    ASSERT_TRUE(m_manager->GenerateTemplatePackage(QString(), content, output, QStringLiteral("mine")));
    // The result arrives through the callback, so events are pumped until it comes or 20 seconds
    // pass; on a timeout the list is still empty and the next check ends the test.
    QDeadlineTimer deadline(20000);
    while (callback.results.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(callback.results, std::vector<int32_t>{0});
    EXPECT_EQ(callback.paths.value(0), output + QStringLiteral("/mine.template"));
    QFile packed(output + QStringLiteral("/mine.template"));
    ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
    const QByteArray header = packed.read(16);
    // Magic, then three little-endian 32-bit fields: version 2, payload offset 0x10 = 16, type
    // 0x0d = 13. The explicit length is needed because the literal contains zero bytes.
    EXPECT_EQ(header, QByteArray("NVAP\x02\0\0\0\x10\0\0\0\x0d\0\0\0", 16));
    QBuffer zip;
    zip.open(QIODevice::ReadWrite);
    ASSERT_EQ(NvCopyAssetPackagePayload(packed.fileName(), 13, &zip), 0);
    auto* device = new QBuffer();
    device->setData(zip.data());
    CNvZipReader reader(device);
    bool topFolder = false;
    // The folder entry is accepted with or without its trailing slash.
    for (const SNvZipEntryInfo& entry : reader.FileInfoList())
        topFolder = topFolder || entry.path == QLatin1String("mine/") || entry.path == QLatin1String("mine");
    EXPECT_TRUE(topFolder);
    // Generating only writes the output file; nothing of that name may appear among the installed
    // templates.
    EXPECT_FALSE(QFileInfo::exists(m_manager->GetInstallDirectory(13) + QStringLiteral("/mine")));
    // The manager belongs to the fixture and outlives the local callback, so its pointer is
    // cleared first.
    m_manager->SetTemplateCallback(nullptr);
}
