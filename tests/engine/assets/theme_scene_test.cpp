// Theme and capture-scene descriptions: what each reads from its file for an aspect ratio, the rules
// that pick clip filters and transitions by position, the effects made from the entries, and files
// named by a package that must stay inside its folder.

#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/assets/nv_asset_packages.h"
#include "engine/assets/nv_capture_scene_desc.h"
#include "engine/assets/nv_theme_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "tests/engine/project/test_project_fakes.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vantrel::test;

namespace {

// Parent folders are created first, because a fixture's package folder (temp folder plus id) does
// not exist until its first file is written. Truncating matters for a file written twice, as
// scene.json is in RatioFilesAndBrokenScenes: no tail of the old text may remain.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

} // namespace

// Each test writes a package folder to disk, loads it through the package factory and checks the
// description it hands out. Packages stay in m_themes until the fixture object is destroyed, so
// raw package pointers hold for the whole test, while the manager already goes in TearDown.
class ThemeTest : public ProjectTest
{
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        catalogue.video.append({"Set Alpha", 0xE3, 0, false});
        m_manager = std::make_unique<CNvAssetPackageManagerImpl>(Context());
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the manager was built over Context(), so it is released before
        // the base fixture takes its own state down.
        m_manager.reset();
        ProjectTest::TearDown();
    }

    // A theme package over theme.xml (its metadata element is added) and extra files.
    CNvThemeAssetPackage* Theme(const QString& body, const QString& ratios = QStringLiteral("16v9"),
                                const QMap<QString, QByteArray>& extra = {})
    {
        const QString id = vantrel::test::NewPackageId();
        const QString folder = vantrel::test::MakeTempDir(QStringLiteral("theme")) + QLatin1Char('/') + id;
        // The opening tag is left unfinished on purpose: body has to supply any further
        // attributes, then the closing ">", then the child elements. " replace=\"yes\"><title
        // .../>" sets an attribute, while a body starting with ">" adds none. All three values go
        // in through one arg() call, so a percent sign inside body is not taken for a placeholder.
        WriteFile(folder + QStringLiteral("/theme.xml"),
                  QStringLiteral("<theme uuid=\"%1\" supportedAspectRatio=\"%2\" %3</theme>")
                      .arg(id, ratios, body)
                      .toUtf8());
        // Keys are paths relative to the package folder; WriteFile makes subfolders if a key has
        // them.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            WriteFile(folder + QLatin1Char('/') + it.key(), it.value());
        // The cast is unchecked, so the first argument must stay the one that yields a theme
        // package; SceneTest passes 5 and casts to the capture scene class.
        auto* package = static_cast<CNvThemeAssetPackageImpl*>(
            NvCreateAssetPackageByType(4, 2, QUuid::fromString(id), id, m_manager.get()));
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void. After a failure here the test goes on with the package as it is.
        EXPECT_EQ(package->LoadMetadata(folder), 0);
        package->SetInstallFolder(folder);
        m_themes.emplace_back(package);
        // Overwritten by every call, so a test with two themes must finish its path checks on the
        // first before it makes the second.
        m_folder = folder;
        return package;
    }
    // In these tests aspect 1 goes with 16v9 and 4 with 9v16. The result can be null, so callers
    // assert on it before use.
    CNvComPtr<CNvThemeDescImpl> Desc(CNvThemeAssetPackage* package, int32_t aspect = 1)
    {
        return CNvComPtr<CNvThemeDescImpl>::Adopt(static_cast<CNvThemeDescImpl*>(package->GetThemeDesc(aspect)));
    }

    std::unique_ptr<CNvAssetPackageManagerImpl> m_manager;
    // Holds the base type because SceneTest keeps its capture scene packages here too. Growing the
    // vector moves only the owning pointers, so package addresses do not change.
    std::vector<std::unique_ptr<CNvAssetPackage>> m_themes;
    QString m_folder;
};

TEST_F(ThemeTest, ClipFilterOccurrenceRules)
{
    // One filter's attributes, the clip count handed to GetClipFilters, and the positions at which
    // the filter must appear.
    struct SCase
    {
        const char* filter;
        int n;
        std::vector<int> selected;
    };
    // Negative indices count from the end: "0,-1" gives 0 and 5-1=4 for five clips, and just 0 for
    // one clip. An empty index list selects nothing. A period of 2 from 1 gives 1, 3, 5 among six
    // clips; a period of 0 acts as 1, so 2, 3, 4 of five. "ALL" in capitals and no occurrence at
    // all both select every clip.
    const SCase cases[] = {
        {"occurrence=\"indices\" indices=\"0,-1\"", 5, {0, 4}},
        {"occurrence=\"indices\" indices=\"0,-1\"", 1, {0}},
        {"occurrence=\"indices\" indices=\"\"", 3, {}},
        {"occurrence=\"period\" firstIndex=\"1\" period=\"2\"", 6, {1, 3, 5}},
        {"occurrence=\"period\" firstIndex=\"2\" period=\"0\"", 5, {2, 3, 4}},
        {"occurrence=\"ALL\"", 3, {0, 1, 2}},
        {"", 2, {0, 1}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.filter);
        auto desc = Desc(Theme(QStringLiteral("><clips><filterList><filter name=\"Test Fx\" %1/></filterList></clips>")
                                   .arg(QString::fromLatin1(c.filter))));
        ASSERT_TRUE(desc);
        std::vector<int> selected;
        // Runs one step beyond the last clip on purpose: position n must select nothing, even for
        // a rule that takes all clips. The second argument is a clip count here, whereas
        // GetTransition is given the last clip index.
        for (int i = 0; i <= c.n; ++i) {
            CNvThemeDesc::InstanceList list;
            desc->GetClipFilters(Context(), i, c.n, &list);
            if (!list.isEmpty())
                selected.push_back(i);
        }
        EXPECT_EQ(selected, c.selected);
    }
}

TEST_F(ThemeTest, TransitionChoiceByPriority)
{
    struct SCase
    {
        const char* list;
        const char* expected;
    };
    // An indices rule that matches gap 1 beats an unrestricted entry in either order, and so does
    // a matching period rule. Between two unrestricted entries the first listed wins. An effect
    // the catalogue does not know leaves no choice, hence the empty name.
    const SCase cases[] = {
        {"<transition name=\"Fade\"/><transition name=\"Test Fx\" occurrence=\"indices\" indices=\"1\"/>", "Test Fx"},
        {"<transition name=\"Test Fx\" occurrence=\"indices\" indices=\"1\"/><transition name=\"Fade\"/>", "Test Fx"},
        {"<transition name=\"Fade\"/><transition name=\"Test Fx\"/>", "Fade"},
        {"<transition name=\"Fade\"/><transition name=\"Test Fx\" occurrence=\"period\" firstIndex=\"1\"/>", "Test Fx"},
        {"<transition name=\"None\" occurrence=\"indices\" indices=\"1\"/><transition name=\"Fade\"/>", "None"},
        {"<transition name=\"Unknown Fx\"/>", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.list);
        auto desc = Desc(Theme(QStringLiteral("><transitionList>%1</transitionList>").arg(QString::fromLatin1(c.list))));
        ASSERT_TRUE(desc);
        // Four clips: the project model asks with the last clip index (3) for gap 1.
        CNvAppFxInstance* made = nullptr;
        const CNvString name = desc->GetTransition(Context(), 3, 1, &made);
        CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(made);
        EXPECT_EQ(name, QString::fromLatin1(c.expected));
        // "None" is a real choice, a gap deliberately left without a transition: it comes back by
        // name but makes no instance. An empty name means that no entry was chosen.
        EXPECT_EQ(bool(instance), !name.isEmpty() && name != QLatin1String("None"));
        // Past the last gap nothing is chosen.
        EXPECT_TRUE(desc->GetTransition(Context(), 3, 3, &made).isEmpty());
        // In the cases that made an effect, the variable still held that first instance's pointer,
        // so null here shows that the call clears its output when it chooses nothing.
        EXPECT_EQ(made, nullptr);
    }
}

TEST_F(ThemeTest, ParametersMenusTitleAndMusic)
{
    // Mixes valid entries with ones that must be passed over: a repeated parameter, an unknown
    // parameter and menu, a second title, a trailer with an empty file, and music entries that are
    // empty or climb out of the folder. "yes", "YES" and "1" all count as true.
    auto desc = Desc(Theme(QStringLiteral(
        " replace=\"yes\"><title file=\"title.mp4\"><filterList><filter name=\"Test Fx\">"
        "<param id=\"Amount\" value=\"7\"/><param id=\"Amount\" value=\"9\"/>"
        "<param id=\"Description File\" value=\"a.png\" isPath=\"YES\"/>"
        "<param id=\"Background Color\" value=\"0.5,0.25,1,1\"/>"
        "<param id=\"No Background\" value=\"0\"/><param id=\"No Such\" value=\"1\"/>"
        "<menu id=\"Mode\" value=\"fast\"/></filter></filterList></title>"
        "<title file=\"second.mp4\"/><trailer file=\"\"/>"
        "<musicTrack repeatLast=\"1\"><music file=\"m1.mp3\"/><music file=\"\"/><music file=\"../../escape.mp3\"/>"
        "<music file=\"m2.mp3\"/></musicTrack>")));
    ASSERT_TRUE(desc);
    EXPECT_TRUE(desc->IsReplace());
    EXPECT_TRUE(desc->HasTitle());
    EXPECT_FALSE(desc->HasTrailer());
    EXPECT_EQ(desc->GetTitleFilePath(), m_folder + QStringLiteral("/title.mp4"));
    // Of four music entries the empty one and the escaping one drop out, and the other two keep
    // their order.
    EXPECT_EQ(desc->GetMusicFiles(), (QStringList{m_folder + QStringLiteral("/m1.mp3"), m_folder + QStringLiteral("/m2.mp3")}));
    EXPECT_TRUE(desc->IsMusicRepeatLast());
    EXPECT_EQ(desc->GetThemeDirectory(), m_folder);
    ASSERT_EQ(desc->TitleFilterList().size(), 1);
    const SNvThemeFilterDesc& entry = desc->TitleFilterList()[0];

    EXPECT_EQ(entry.params.value("Amount").payload.intValue, 7) << "the first param of an id wins";
    // isPath turns the relative value into a path under the theme folder; the effect instance made
    // below has to receive that same full path.
    EXPECT_EQ(entry.params.value("Description File").text, m_folder + QStringLiteral("/a.png"));
    EXPECT_FLOAT_EQ(entry.params.value("Background Color").payload.color[1], 0.25f);
    // contains() is asserted first because value() returns a default entry for an absent key, and
    // its false would prove nothing.
    ASSERT_TRUE(entry.params.contains("No Background"));
    EXPECT_FALSE(entry.params.value("No Background").payload.boolValue);
    EXPECT_FALSE(entry.params.contains("No Such"));
    EXPECT_TRUE(entry.menus.isEmpty()) << "a menu the effect does not define is ignored";
    CNvThemeDesc::InstanceList list;
    desc->GetTitleFilters(Context(), &list);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->GetParamInt("Amount"), 7);
    EXPECT_FALSE(list[0]->GetParamBool("No Background"));
    EXPECT_EQ(list[0]->GetParamString("Description File"), m_folder + QStringLiteral("/a.png"));
    // The list still holds the title's instance from the call above, so an empty result can only
    // come from this call clearing it.
    desc->GetTrailerFilters(Context(), &list);
    EXPECT_TRUE(list.isEmpty()) << "a theme without a trailer empties the list";
}

// Covers a climb through "..", an absolute path in a parameter and an absolute music path. A
// refused path costs only its own value: the description still loads and the filter entry stays.
TEST_F(ThemeTest, PathsOutsideTheThemeFolderAreRefused)
{
    auto desc = Desc(Theme(QStringLiteral(
        "><title file=\"../../../etc/passwd\"/><timelineFilterList><filter name=\"Test Fx\">"
        "<param id=\"Description File\" value=\"/etc/shadow\" isPath=\"1\"/></filter></timelineFilterList>"
        "<musicTrack><music file=\"/etc/hosts\"/></musicTrack>")));
    ASSERT_TRUE(desc);
    EXPECT_FALSE(desc->HasTitle());
    EXPECT_TRUE(desc->GetTitleFilePath().isEmpty());
    ASSERT_EQ(desc->TimelineFilterList().size(), 1);
    // Passes both when the parameter is kept with empty text and when it is left out, so it fixes
    // only that no outside path gets through.
    EXPECT_TRUE(desc->TimelineFilterList()[0].params.value("Description File").text.isEmpty());
    EXPECT_TRUE(desc->GetMusicFiles().isEmpty());
}

TEST_F(ThemeTest, AspectVariantsAndCaptionStyles)
{
    const QString body = QStringLiteral("><title file=\"wide.mp4\"/><title9v16 file=\"tall.mp4\"/>");
    const QByteArray style = "<storyboard><textTrack source=\"Opening\"/></storyboard>";
    const QByteArray tail = "<storyboard><textTrack source=\"The end\" color=\"1,0,0,1\"/></storyboard>";
    // The package supports both ratios, so for aspect 4 the title9v16 element and the 9v16 caption
    // files are the ones read.
    CNvThemeAssetPackage* both = Theme(body, QStringLiteral("16v9|9v16"),
                                       {{QStringLiteral("head-caption-style9v16.xml"), style},
                                        {QStringLiteral("tail-caption-style9v16.xml"), tail}});
    // Kept until the end of the test: while this description is alive no new object can take its
    // address, so the equal pointer in the last check really means the cached one.
    auto tall = Desc(both, 4);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->GetTitleFilePath(), m_folder + QStringLiteral("/tall.mp4"));
    EXPECT_EQ(tall->GetTitleCaptionText(), QStringLiteral("Opening"));
    EXPECT_EQ(tall->GetHeadCaptionStyle(), QString::fromUtf8(style));
    // The project model reads the title and trailer styles through the theme interface.
    const CNvThemeDesc* asTheme = tall.Get();
    EXPECT_EQ(asTheme->GetTitleCaptionStyleDescription(), QString::fromUtf8(style));
    EXPECT_EQ(asTheme->GetTrailerCaptionStyleDescription(), QString::fromUtf8(tail));
    EXPECT_EQ(tall->GetTrailerCaptionText(), QStringLiteral("The end"));
    // This package lists only 16v9, so the same aspect 4 falls back to the plain title even though
    // the body has a title9v16 element. It has no caption files, hence the empty text and style.
    auto wide = Desc(Theme(body), 4);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->GetTitleFilePath(), m_folder + QStringLiteral("/wide.mp4"));
    EXPECT_TRUE(wide->GetTitleCaptionText().isEmpty());
    EXPECT_TRUE(static_cast<const CNvThemeDesc*>(wide.Get())->GetTitleCaptionStyleDescription().isEmpty());
    // Cached: the same description comes back.
    EXPECT_EQ(Desc(both, 4).Get(), tall.Get());
}

class SceneTest : public ThemeTest
{
protected:
    // Writes the scene under fileName, so a test can supply or withhold the file for one ratio.
    // The result is a plain pointer with nothing to release, used while the package sits in
    // m_themes, and it is null when the scene cannot be had for that aspect.
    const CNvCaptureSceneDesc* Scene(const QJsonObject& scene, const QString& ratios = QStringLiteral("16v9"),
                                     int32_t aspect = 1, const QString& fileName = QStringLiteral("scene.json"))
    {
        const QString id = vantrel::test::NewPackageId();
        m_folder = vantrel::test::MakeTempDir(QStringLiteral("scene")) + QLatin1Char('/') + id;
        // useKeyer travels in info.json, not in the scene file, and comes back through
        // UsesKeyer().
        WriteFile(m_folder + QStringLiteral("/info.json"),
                  vantrel::test::MakeInfoJson(id, 1, QJsonObject{{"useKeyer", true}}, ratios));
        WriteFile(m_folder + QLatin1Char('/') + fileName, QJsonDocument(scene).toJson());
        auto* package = static_cast<CNvCaptureSceneAssetPackageImpl*>(
            NvCreateAssetPackageByType(5, 2, QUuid::fromString(id), id));
        EXPECT_EQ(package->LoadMetadata(m_folder), 0);
        package->SetInstallFolder(m_folder);
        m_themes.emplace_back(package);
        return package->GetCaptureSceneDesc(m_manager.get(), aspect);
    }
};

TEST_F(SceneTest, FiltersClipsAndArParameters)
{
    const QJsonObject scene{
        {"captureTrack",
         QJsonObject{{"filters", QJsonArray{QJsonObject{{"descFile", "a.xml"}, {"is3D", true}, {"noBackground", true}},
                                            QJsonObject{{"descFile", "b.xml"}, {"noBackground", true}},
                                            QJsonObject{{"descFile", "c.xml"}, {"isRetriggerable", true}},
                                            QJsonObject{{"descFile", ""}},
                                            QJsonObject{{"descFile", "../../escape.xml"}}}},
                     {"ar", QJsonObject{{"hasDistortion", true},
                                        {"distortionDescFile", ""},
                                        {"hasEyeEnlarge", false},
                                        {"eyeEnlargeRatio", 1.5},
                                        {"hasJawWarp", true},
                                        {"jawWarpRatio", 0.5},
                                        {"faceMask", QJsonObject{{"leftEyeCenterX", 0.25}}}}}}},
        {"backgroundTrack", QJsonObject{{"clips", QJsonArray{QJsonObject{{"file", "bg.mp4"}, {"alpha", "bga.png"}},
                                                             QJsonObject{{"file", ""}}}}}},
        {"foregroundTrack",
         QJsonObject{{"clips", QJsonArray{QJsonObject{{"file", "fg.mp4"},
                                                      {"alpha", "fga.png"},
                                                      {"clipFilters", QJsonArray{QJsonObject{{"descFile", "f.xml"}}}}},
                                          QJsonObject{{"file", "/etc/passwd"}}}}}},
    };
    const CNvCaptureSceneDesc* desc = Scene(scene);
    ASSERT_NE(desc, nullptr);
    EXPECT_TRUE(desc->UsesKeyer());
    const auto& filters = desc->CaptureTrackFilterList();
    // Five entries are listed; the one with an empty descFile and the one climbing out of the
    // folder are dropped.
    ASSERT_EQ(filters.size(), 3);
    // Flags depend on each other: a.xml asks for is3D and noBackground and loses noBackground,
    // b.xml without is3D keeps it, and c.xml asks for isRetriggerable without is3D and reads
    // false.
    EXPECT_TRUE(filters[0].is3D);
    EXPECT_FALSE(filters[0].noBackground);
    EXPECT_TRUE(filters[1].noBackground);
    EXPECT_FALSE(filters[2].isRetriggerable);
    EXPECT_EQ(filters[1].descFile, m_folder + QStringLiteral("/b.xml"));
    const SNvCaptureSceneArParams& ar = desc->ArParams();
    // The flag is set in the file, but its description file is empty, so distortion reads as off.
    EXPECT_FALSE(ar.hasDistortion);
    EXPECT_FALSE(ar.warpEnabled[0]);
    // With hasEyeEnlarge false the 1.5 from the file is not taken and the ratio stays 1.0, while
    // the enabled jaw warp in slot 8 takes its 0.5.
    EXPECT_FLOAT_EQ(ar.warpRatio[0], 1.0f);
    EXPECT_TRUE(ar.warpEnabled[8]);
    EXPECT_FLOAT_EQ(ar.warpRatio[8], 0.5f);
    EXPECT_FALSE(ar.hasFaceMask);
    // The point is read although the mask as a whole counts as absent.
    EXPECT_FLOAT_EQ(ar.faceMaskPoints[0], 0.25f);
    ASSERT_EQ(desc->BackgroundClips().size(), 1);
    // A background clip loses its alpha file, while the foreground clip below keeps its own.
    EXPECT_TRUE(desc->BackgroundClips()[0].alphaFile.isEmpty());
    ASSERT_EQ(desc->ForegroundClips().size(), 1) << "a clip file outside the folder is dropped";

    CNvCaptureSceneDesc::InstanceList fx;
    desc->GetCaptureTrackFilters(Context(), &fx);
    // The test catalogue's effects carry no storyboard parameters: the instances are counted here,
    // their settings are the description's (checked above).
    ASSERT_EQ(fx.size(), 3);
    EXPECT_EQ(fx[1]->GetParamString("Description File"), m_folder + QStringLiteral("/b.xml"));
    // Emptied between calls so that each count belongs to one call, whether a getter appends or
    // replaces.
    fx.clear();
    desc->GetBackgroundClipFilters(Context(), &fx, 0);
    EXPECT_TRUE(fx.isEmpty());
    desc->GetForegroundClipFilters(Context(), &fx, 0);
    ASSERT_EQ(fx.size(), 2) << "the alpha effect first, then the clip's filter";
    EXPECT_EQ(desc->ForegroundClips()[0].alphaFile, m_folder + QStringLiteral("/fga.png"));
    fx.clear();
    // The second foreground clip was dropped on loading, so index 1 is out of range and must yield
    // nothing.
    desc->GetForegroundClipFilters(Context(), &fx, 1);
    EXPECT_TRUE(fx.isEmpty());
}

TEST_F(SceneTest, RatioFilesAndBrokenScenes)
{
    const QJsonObject scene{{"timelineFilters", QJsonArray{QJsonObject{{"descFile", "t.xml"}}}}};
    // A package listing several ratios must have the file named for the ratio; one listing a
    // single ratio uses scene.json for any aspect asked here. The third call has only scene.json
    // where scene9v16.json is needed, and gets null.
    EXPECT_NE(Scene(scene, QStringLiteral("16v9|9v16"), 4, QStringLiteral("scene9v16.json")), nullptr);
    EXPECT_NE(Scene(scene, QStringLiteral("16v9"), 4, QStringLiteral("scene.json")), nullptr);
    EXPECT_EQ(Scene(scene, QStringLiteral("16v9|9v16"), 4, QStringLiteral("scene.json")), nullptr)
        << "the 9:16 file is missing";
    // Not JSON: an empty scene.
    const QString id = vantrel::test::NewPackageId();
    const CNvCaptureSceneDesc* broken = Scene(QJsonObject());
    ASSERT_NE(broken, nullptr);
    WriteFile(m_folder + QStringLiteral("/scene.json"), "{ not json");
    // The description returned above was loaded before the file was overwritten, so a new one does
    // the reading. Load reports success for unparsable text and leaves the lists empty.
    CNvCaptureSceneDesc fresh(false);
    EXPECT_TRUE(fresh.Load(m_folder, 1));
    EXPECT_TRUE(fresh.TimelineFilterList().isEmpty());
    EXPECT_TRUE(fresh.ForegroundClips().isEmpty());
}
