// Caption fonts: the font list file's variants, the font catalogue from the local server filling the
// font box, a font download applied to the captions it was chosen for (after another caption was
// selected), a failed download keeping the font, "System" applying the default font at once, a
// font without a material record queueing nothing, download targets outside the font download
// folder refused, and the fonts installed on the system offered and kept in the draft.

#include "tests/app/panels/captions/caption_page_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_environment.h"

#include "app/model/jn_app_settings.h"
#include "app/panels/jn_caption_fonts.h"
#include "app/web/jn_http_get_effect_manager.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QFile>
#include <QFileInfo>

using namespace captiontest;
using vantrel::test::HttpTestServer;
using vantrel::test::SHttpRoute;

namespace {

const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString kDejaVuBold = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");

QString WriteFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(bytes);
    return path;
}

TEST(CaptionFontList, FileVariants)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("fontlist"));
    struct Case
    {
        const char* what;
        const char* body; // null: no file
        QMap<QString, QString> expected;
    };
    const QMap<QString, QString> systemOnly{{QStringLiteral("System"), QString()}};
    const Case cases[] = {
        {"missing file", nullptr, systemOnly},
        {"malformed", "[{\"packageName\": \"A\", ", systemOnly},
        {"not an array", "{\"packageName\": \"A\", \"packagePath\": \"/a.ttf\"}", systemOnly},
        {"number, string, name only", "[1, \"x\", {\"packageName\": \"A\"}]", systemOnly},
        {"path not a string", "[{\"packageName\": \"A\", \"packagePath\": 5}]", systemOnly},
        {"empty file", "", systemOnly},
        {"entries, later duplicate wins",
         "[{\"packageName\": \"B\", \"packagePath\": \"/b.ttf\", \"other\": 1},"
         " {\"packageName\": \"A\", \"packagePath\": \"rel/a.ttf\"},"
         " {\"packageName\": \"B\", \"packagePath\": \"/b2.ttf\"}]",
         {{QStringLiteral("System"), QString()}, {QStringLiteral("A"), QStringLiteral("rel/a.ttf")},
          {QStringLiteral("B"), QStringLiteral("/b2.ttf")}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        captionFontMap().clear();
        const QString path = c.body ? WriteFile(folder, QStringLiteral("f%1.json").arg(n++), c.body)
                                    : folder + QStringLiteral("/absent.json");
        pagestest::LogRecorder log;
        loadFontInfoFile(path);
        EXPECT_EQ(captionFontMap(), c.expected);
        EXPECT_TRUE(log.text().contains(QStringLiteral("font path:")));
        EXPECT_EQ(log.text().contains(QStringLiteral("font json file failed!")), c.body == nullptr);
    }
    captionFontMap().clear();
}

TEST(CaptionFontList, FilesOutsideTheFolderAreNotInIt)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("fontfolder"));
    QDir().mkpath(folder + QStringLiteral("/sub"));
    EXPECT_TRUE(isFileDirectlyInFolder(folder + QStringLiteral("/a.ttf"), folder));
    EXPECT_TRUE(isFileDirectlyInFolder(folder + QStringLiteral("/./a.ttf"), folder + QLatin1Char('/')));
    EXPECT_FALSE(isFileDirectlyInFolder(folder + QStringLiteral("/sub/a.ttf"), folder));
    EXPECT_FALSE(isFileDirectlyInFolder(folder + QStringLiteral("/../a.ttf"), folder));
    EXPECT_FALSE(isFileDirectlyInFolder(folder + QStringLiteral("/a.ttf/../../b.ttf"), folder));
    EXPECT_FALSE(isFileDirectlyInFolder(QString(), folder));
    EXPECT_FALSE(isFileDirectlyInFolder(folder, folder));
    ASSERT_TRUE(QFile::link(kDejaVu, folder + QStringLiteral("/link.ttf")));
    EXPECT_FALSE(isFileDirectlyInFolder(folder + QStringLiteral("/link.ttf"), folder))
        << "a link to a file elsewhere";
}

class CaptionFontsTest : public CaptionPageTest
{
public:
    void SetUp() override
    {
        CaptionPageTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        captionFontMap().clear();
        ASSERT_TRUE(server.Start());
        setSettingsValue(QStringLiteral("Web/ServiceUrl"), server.Url(QStringLiteral("/svc/")));
        setSettingsValue(QStringLiteral("Web/RequestTimeoutMs"), 5000);
        QFile font(kDejaVu);
        ASSERT_TRUE(font.open(QIODevice::ReadOnly)) << "Debian's DejaVu fonts are needed";
        server.ServeBytes(QStringLiteral("/fonts/served.ttf"), font.readAll());
        SHttpRoute missing;
        missing.mode = SHttpRoute::Mode::Status;
        missing.status = 404;
        server.SetRoute(QStringLiteral("/fonts/gone.ttf"), missing);
        const QString url = server.Url(QStringLiteral("/fonts/"));
        catalogue =
            QStringLiteral(R"({"code":1,"data":{"result":[)"
                           R"({"uuid":"font-a","stickerName":"Served Sans","fontPackageUrl":"%1old.ttf"},)"
                           R"({"uuid":"font-b","stickerName":"Served Sans","fontPackageUrl":"%1served.ttf"},)"
                           R"({"uuid":"font-c","stickerName":"Gone Sans","fontPackageUrl":"%1gone.ttf"},)"
                           R"({"uuid":"font-d","stickerName":"Escaping","fontPackageUrl":"%1x.ttf/../../../evil"})"
                           R"(]}})")
                .arg(url)
                .toUtf8();
        server.ServeBytes(QStringLiteral("/svc/word/sticker/font"), catalogue);
        folder = CJNHttpGetEffectManager::instance()->effectCacheDirectory();
        QFile::remove(folder + QStringLiteral("font-b.ttf"));
    }
    void TearDown() override
    {
        // Back to the test environment's closed port.
        setSettingsValue(QStringLiteral("Web/ServiceUrl"), QStringLiteral("http://127.0.0.1:9/"));
        setSettingsValue(QStringLiteral("Web/RequestTimeoutMs"), QVariant());
        captionFontMap().clear();
        CaptionPageTest::TearDown();
    }

    QComboBox* FontBox() const { return Child<QComboBox>("comBox_Font"); }
    // Shows the caption and waits for this test's font catalogue answer, which comes in the
    // background (an earlier test's late answer, from a server gone by now, does not count): its
    // fonts in the box, or, when the service refuses, the failure of a request it has seen.
    void SelectAwaitingCatalogue()
    {
        QSignalSpy answered(CJNHttpGetEffectManager::instance(), &CJNHttpGetEffectManager::signalGetEffectListFinish);
        Select();
        ASSERT_TRUE(PumpUntil(
            [&] {
                if (FontBox()->findText(QStringLiteral("Served Sans")) >= 0)
                    return true;
                // A refusal names the address it came from.
                const QString port = QStringLiteral(":%1/").arg(server.Port());
                for (const QList<QVariant>& answer : answered)
                    if (answer.value(2).toString() == QLatin1String("captionFontCatalogue") &&
                        !answer.value(3).toBool() &&
                        CJNHttpGetEffectManager::instance()->getLastError().contains(port))
                        return true;
                return false;
            },
            20000));
    }
    void Choose(const QString& name)
    {
        const int index = FontBox()->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        FontBox()->setCurrentIndex(index);
    }

    HttpTestServer server;
    QString folder;
    QByteArray catalogue;
};

TEST_F(CaptionFontsTest, TheCatalogueFillsTheBoxOnceByName)
{
    LogRecorder log;
    SelectAwaitingCatalogue();
    EXPECT_EQ(server.Requests(QStringLiteral("/svc/word/sticker/font")).size(), 1);
    int shown = 0;
    for (int i = 0; i < FontBox()->count(); ++i)
        shown += FontBox()->itemText(i) == QLatin1String("Served Sans");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(captionFontMap().value(QStringLiteral("Served Sans")), folder + QStringLiteral("font-b.ttf"))
        << "the later record wins";
    // Every downloadable font's file lies in the font download folder, whatever address it came from.
    for (const QString& name : {QStringLiteral("Served Sans"), QStringLiteral("Gone Sans"), QStringLiteral("Escaping")}) {
        ASSERT_TRUE(captionFontMap().contains(name)) << name.toStdString();
        EXPECT_TRUE(isFileDirectlyInFolder(captionFontMap().value(name), folder)) << name.toStdString();
    }
    // A second caption shown does not fetch again.
    page->setCaption(caption);
    EXPECT_EQ(server.Requests(QStringLiteral("/svc/word/sticker/font")).size(), 1);
}

TEST_F(CaptionFontsTest, ADownloadGoesToTheCaptionsItWasChosenFor)
{
    CJNTrackCaption* other = main->addModularCaption(QStringLiteral("Other"), 0, 4 * kSecond);
    ASSERT_NE(other, nullptr);
    Manager().saveCurrentOperation(QStringLiteral("other"));
    const QString before = other->getFontFilePath();
    SelectAwaitingCatalogue();
    const int32_t steps = Manager().undoCount();
    Choose(QStringLiteral("Served Sans"));
    const QString path = folder + QStringLiteral("font-b.ttf");
    EXPECT_EQ(page->pendingFontPath(), path);
    EXPECT_TRUE(snapshots.names.isEmpty()) << "nothing changes before the font is there";
    page->clearCaption();
    page->setCaption(other);
    ASSERT_TRUE(PumpUntil([&] { return caption->getFontFilePath() == path; }, 20000));
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(other->getFontFilePath(), before) << "the caption selected later keeps its font";
    EXPECT_EQ(Manager().undoCount(), steps + 1);
    EXPECT_EQ(snapshots.names, QStringList{QStringLiteral("caption change")});
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().caption, caption);
    EXPECT_EQ(changes.back().operation, 11);
    EXPECT_TRUE(page->pendingFontPath().isEmpty());
}

TEST_F(CaptionFontsTest, AFailedDownloadKeepsTheFont)
{
    caption->setFontByFilePath(kDejaVuBold);
    Manager().saveCurrentOperation(QStringLiteral("bold font"));
    SelectAwaitingCatalogue();
    Choose(QStringLiteral("Gone Sans"));
    ASSERT_TRUE(PumpUntil([&] { return server.RequestCount(QStringLiteral("/fonts/gone.ttf")) > 0; }, 20000));
    Pump(300);
    EXPECT_EQ(caption->getFontFilePath(), kDejaVuBold);
    EXPECT_TRUE(snapshots.names.isEmpty());
}

TEST_F(CaptionFontsTest, SystemIsTheDefaultFontAtOnceAndUnknownFontsQueueNothing)
{
    loadFontInfoFile(folder + QStringLiteral("no-such-list.json"));
    captionFontMap().insert(QStringLiteral("Ghost"), QStringLiteral("/nonexistent/ghost.ttf"));
    caption->setFontByFilePath(kDejaVuBold);
    Manager().saveCurrentOperation(QStringLiteral("bold font"));
    SelectAwaitingCatalogue();
    Choose(QStringLiteral("System"));
    EXPECT_TRUE(caption->getFontFilePath().isEmpty());
    EXPECT_EQ(snapshots.names, QStringList{QStringLiteral("caption change")});
    const int requests = server.TotalRequestCount();
    LogRecorder log;
    Choose(QStringLiteral("Ghost"));
    Pump(100);
    EXPECT_EQ(server.TotalRequestCount(), requests);
    EXPECT_TRUE(page->pendingFontPath().isEmpty());
    EXPECT_EQ(snapshots.names.size(), 1);
}

// Nothing known yet and no service: the box still offers the default font, read with the font
// list beside the program, and shows it for a caption that uses it.
TEST_F(CaptionFontsTest, WithNoFontsKnownTheBoxOffersTheDefaultFont)
{
    SHttpRoute missing;
    missing.mode = SHttpRoute::Mode::Status;
    missing.status = 404;
    server.SetRoute(QStringLiteral("/svc/word/sticker/font"), missing);
    caption->setFontByFilePath(QString());
    Manager().saveCurrentOperation(QStringLiteral("default font"));
    SelectAwaitingCatalogue();
    ASSERT_EQ(FontBox()->count(), 1 + installedFonts().size()) << "the default font and the installed ones";
    EXPECT_GE(FontBox()->findText(QStringLiteral("System")), 0);
    EXPECT_EQ(FontBox()->currentText(), QStringLiteral("System"));
    EXPECT_TRUE(snapshots.names.isEmpty()) << "showing the caption changes nothing";
}

// "System", the default font, is the box's first entry though installed fonts sort before it: Reset
// chooses the first entry, and must give the caption its default font back.
TEST_F(CaptionFontsTest, ResetGivesTheDefaultFontBackWhateverFontsAreListed)
{
    caption->setFontByFilePath(kDejaVuBold);
    Manager().saveCurrentOperation(QStringLiteral("bold font"));
    SelectAwaitingCatalogue();
    ASSERT_GT(FontBox()->count(), 1);
    EXPECT_EQ(FontBox()->itemText(0), QStringLiteral("System"));
    QTest::mouseClick(Child<QPushButton>("btn_captionEditReset"), Qt::LeftButton);
    EXPECT_TRUE(caption->getFontFilePath().isEmpty()) << caption->getFontFilePath().toStdString();
    EXPECT_EQ(FontBox()->currentText(), QStringLiteral("System"));
}

// The fonts installed on the system are listed by family, each with its regular face's file.
TEST(CaptionFontList, InstalledFontsAreListedByFamily)
{
    const QMap<QString, QString> fonts = installedFonts();
    EXPECT_EQ(fonts.value(QStringLiteral("DejaVu Sans")), kDejaVu) << "the regular face, not bold or condensed";
    EXPECT_FALSE(fonts.value(QStringLiteral("Noto Sans CJK SC")).isEmpty() &&
                 fonts.value(QStringLiteral("Noto Sans CJK JP")).isEmpty())
        << "the CJK fonts the editor installs";
    for (auto it = fonts.cbegin(); it != fonts.cend(); ++it)
        EXPECT_TRUE(QFileInfo(it.value()).isFile()) << it.key().toStdString();
    // An entry of the program's own list keeps its file under the same name.
    captionFontMap().clear();
    captionFontMap().insert(QStringLiteral("DejaVu Sans"), QStringLiteral("/opt/own/dejavu.ttf"));
    addInstalledFonts();
    EXPECT_EQ(captionFontMap().value(QStringLiteral("DejaVu Sans")), QStringLiteral("/opt/own/dejavu.ttf"));
    EXPECT_EQ(captionFontMap().size(), fonts.size());
    captionFontMap().clear();
}

// With no service, an installed font chosen in the box is applied to the caption at once, as one
// step, and the draft keeps it: the step's saved project gives it back after undo and redo.
TEST_F(CaptionFontsTest, AnInstalledFontIsAppliedAndKeptInTheDraft)
{
    SHttpRoute missing;
    missing.mode = SHttpRoute::Mode::Status;
    missing.status = 404;
    server.SetRoute(QStringLiteral("/svc/word/sticker/font"), missing);
    caption->setFontByFilePath(QString());
    Manager().saveCurrentOperation(QStringLiteral("default font"));
    SelectAwaitingCatalogue();
    const int32_t steps = Manager().undoCount();
    Choose(QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(caption->getFontFilePath(), kDejaVu);
    EXPECT_EQ(Manager().undoCount(), steps + 1);
    EXPECT_EQ(snapshots.names, QStringList{QStringLiteral("caption change")});
    EXPECT_FALSE(Manager().undo().isEmpty());
    CJNTrackCaption* before = MainTrack()->getCaptions().value(0).data();
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(before->getFontFilePath().isEmpty());
    EXPECT_FALSE(Manager().redo().isEmpty());
    CJNTrackCaption* after = MainTrack()->getCaptions().value(0).data();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->getFontFilePath(), kDejaVu) << "read back from the saved project";
    snapshots.names.clear();
    changes.clear();
    Select(after);
    EXPECT_EQ(FontBox()->currentText(), QStringLiteral("DejaVu Sans"));
}

// A service that does not answer holds nothing: the first showing fills the box at once with what
// the map had, and the service's fonts join it when the answer comes, the caption's font still shown.
TEST_F(CaptionFontsTest, ASilentServiceLeavesTheBoxWithWhatTheMapHadUntilItAnswers)
{
    SHttpRoute held;
    held.held = true;
    held.mode = SHttpRoute::Mode::Serve;
    held.body = catalogue;
    server.SetRoute(QStringLiteral("/svc/word/sticker/font"), held);
    captionFontMap().insert(QStringLiteral("Local"), kDejaVu);
    caption->setFontByFilePath(kDejaVu);
    Manager().saveCurrentOperation(QStringLiteral("local font"));
    Select();
    EXPECT_EQ(FontBox()->count(), 1);
    EXPECT_EQ(FontBox()->itemText(0), QStringLiteral("Local"));
    EXPECT_EQ(FontBox()->currentText(), QStringLiteral("Local"));
    Pump(300);
    EXPECT_EQ(FontBox()->count(), 1) << "nothing arrived yet";
    server.Release(QStringLiteral("/svc/word/sticker/font"));
    ASSERT_TRUE(PumpUntil([&] { return FontBox()->findText(QStringLiteral("Served Sans")) >= 0; }, 20000));
    EXPECT_EQ(FontBox()->currentText(), QStringLiteral("Local")) << "the caption's font stays chosen";
    EXPECT_EQ(caption->getFontFilePath(), kDejaVu);
    EXPECT_TRUE(snapshots.names.isEmpty()) << "the answer changes no caption";
}

} // namespace
