// Captions built from installed packages: the package files are made by the test and installed by
// the asset package manager, and the caption finds them by id as a track caption does.

#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/foundation/nv_path.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"
#include "tests/engine/captions/caption_test_support.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QJsonObject>

using namespace vantrel::test;

namespace {

// A host whose packages are the manager's installed ones, as the track caption looks them up.
class CInstalledPackagesHost : public CCaptionTestHost
{
public:
    // A host without a manager has no install root, so it answers with an empty string instead of
    // following a null pointer.
    CNvString GetAssetPackageRoot() override { return manager ? manager->GetInstallRoot() : CNvString(); }
    // An empty id, or a host without a manager, falls back to the styles of the base host; any
    // other id has to name an installed, usable package. The outputs are written after that check,
    // so a refused package leaves the caller's variables as they were. Each output pointer may be
    // null when the caller has no use for the value.
    bool LoadCaptionStyle(const CNvString& id, CNvString* description, CNvString* resourceDir,
                          int32_t* styleSource) override
    {
        if (id.isEmpty() || !manager)
            return CCaptionTestHost::LoadCaptionStyle(id, description, resourceDir, styleSource);
        CNvCaptionStyleAssetPackage* p = manager->GetCaptionStyleAssetPackage(id);
        if (!p || !p->IsUsable())
            return false;
        if (description)
            *description = p->ReadStyleDescription(1);
        if (resourceDir)
            *resourceDir = p->GetInstallFolder();
        if (styleSource)
            *styleSource = NV_CAPTION_STYLE_PACKAGE;
        return true;
    }
    // The switch picks the getter for the type and leaves its result in package, text and first,
    // so that the usability check and the outputs are shared below. A type without a case keeps
    // package null and ends in false, just as an unknown id does. The last output has no name here
    // and is not written.
    bool LoadCaptionPackage(const CNvString& id, int32_t type, CNvString* description, CNvString* resourceDir,
                            int32_t* firstValue, int32_t*) override
    {
        // Unlike a style, a modular part has no fallback: an empty id is simply not found.
        if (id.isEmpty() || !manager)
            return false;
        CNvAssetPackage* package = nullptr;
        CNvString text;
        // What firstValue carries depends on the type: the font size of a renderer, the reference
        // duration of the three animation types, and 0 for a context.
        int32_t first = 0;
        switch (type) {
        case NV_ASSET_PACKAGE_CAPTION_CONTEXT:
            if (auto* p = manager->GetCaptionContextAssetPackage(id)) {
                package = p;
                text = p->ReadContextDescription(1);
            }
            break;
        case NV_ASSET_PACKAGE_CAPTION_RENDERER:
            if (auto* p = manager->GetCaptionRendererAssetPackage(id)) {
                package = p;
                text = p->ReadRendererDescription(1);
                // The shared output is a whole number, so any fraction of the font size is
                // dropped.
                first = int32_t(p->GetFontSize());
            }
            break;
        case NV_ASSET_PACKAGE_CAPTION_ANIMATION:
            if (auto* p = manager->GetCaptionAnimationAssetPackage(id)) {
                package = p;
                text = p->ReadAnimationDescription(1);
                first = p->GetRefDuration();
            }
            break;
        case NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION:
        case NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION: {
            // In and out animations have their own getters but the same package class, so one
            // pointer serves both and the reading below is not repeated.
            auto* p = type == NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION
                          ? manager->GetCaptionInAnimationAssetPackage(id)
                          : manager->GetCaptionOutAnimationAssetPackage(id);
            if (p) {
                package = p;
                text = p->ReadAnimationDescription(1);
                first = p->GetRefDuration();
            }
            break;
        }
        default:
            break;
        }
        // The text of an unusable package has already been read at this point; returning before
        // the outputs are written keeps it from the caller.
        if (!package || !package->IsUsable())
            return false;
        if (description)
            *description = text;
        if (resourceDir)
            *resourceDir = package->GetInstallFolder();
        if (firstValue)
            *firstValue = first;
        return true;
    }

    // Not owned. The fixture sets it in SetUp and clears it in TearDown before the manager is
    // destroyed; while it is null the lookups above take their fallback or fail.
    CNvAssetPackageManagerImpl* manager = nullptr;
};

// Puts a real package manager behind the caption's host. A test installs a package, then applies
// the returned id; the caption asks the host, the host asks the manager, and the test reads the
// composed description back.
class CaptionPackagesTest : public CaptionObjectTest
{
protected:
    void SetUp() override
    {
        CaptionObjectTest::SetUp();
        NvCreateQtEventBridge();
        // Cleared before the manager is built, so that nothing an earlier test left in this folder
        // can be found by this one.
        QDir(NvGetWritableLocation(NV_LOCATION_APP_DATA) + QStringLiteral("/.korvelsdk")).removeRecursively();
        files = MakeTempDir(QStringLiteral("caption-packages"));
        manager = std::make_unique<CNvAssetPackageManagerImpl>(nullptr);
        packages.manager = manager.get();
        // Captions made by the inherited MakeCaption now look their styles and renderers up among
        // the installed packages too.
        captionHost = &packages;
    }
    void TearDown() override
    {
        // The base fixture is torn down while the manager is still alive, and the host's pointer
        // is cleared before the manager goes, so no lookup can reach a destroyed manager.
        CaptionObjectTest::TearDown();
        packages.manager = nullptr;
        manager.reset();
    }

    // Installs a package of the type with its metadata and one description file; returns its id.
    QString Install(int32_t type, const char* fileName, const QString& body, const QJsonObject& extra = {},
                    const ArchiveEntries& more = {})
    {
        const QString id = NewPackageId();
        ArchiveEntries entries = more;
        // The extra fields carry values such as refDuration or fontSize, which the host later
        // hands to the caption as firstValue.
        entries.insert(QStringLiteral("info.json"), MakeInfoJson(id, 1, extra));
        entries.insert(QString::fromLatin1(fileName), body.toUtf8());
        const QString path = WritePackageFile(files, id, type, entries, 2, QStringLiteral(".pkg"));
        CNvString installed;
        // GoogleTest's ASSERT macros need a function that returns void, so failures are recorded
        // with EXPECT and the id is returned in either case.
        EXPECT_EQ(manager->InstallAssetPackage(path, type, true, &installed), 0) << fileName;
        EXPECT_EQ(installed, id);
        return id;
    }
    // A style package differs from the others in its metadata: an info.xml whose uuid attribute
    // holds the id, in place of info.json.
    QString InstallStyle(const QString& body)
    {
        const QString id = NewPackageId();
        ArchiveEntries entries;
        entries.insert(QStringLiteral("info.xml"),
                       QStringLiteral("<captionStyleInfo uuid=\"%1\" version=\"1\" minSdkVersion=\"1.0.0\"/>")
                           .arg(id)
                           .toUtf8());
        entries.insert(QStringLiteral("style.xml"), body.toUtf8());
        const QString path = WritePackageFile(files, id, NV_ASSET_PACKAGE_CAPTION_STYLE, entries, 2, ".pkg");
        CNvString installed;
        EXPECT_EQ(manager->InstallAssetPackage(path, NV_ASSET_PACKAGE_CAPTION_STYLE, true, &installed), 0);
        return id;
    }
    QString Folder(int32_t type, const QString& id) const
    {
        return manager->GetInstallDirectory(type) + QLatin1Char('/') + id;
    }
    // Cuts the install root and the slash after it from the package's folder and adds a closing
    // slash: with a root of "/r" and a folder "/r/type/id" the result is "type/id/", ready to
    // stand before a file name.
    QString RelativeFolder(int32_t type, const QString& id) const
    {
        return Folder(type, id).mid(manager->GetInstallRoot().size() + 1) + QLatin1Char('/');
    }

    // Builds a modular caption with no parts chosen, replacing the fixture's current one. The
    // instance is the same for each call, so parameters set for an earlier caption can still be
    // there; tests set the ones they depend on afterwards.
    CNvCaption* MakeModular(int64_t durationMs)
    {
        // The host must describe the caption as modular, with its length, before the caption is
        // constructed and asks for them.
        packages.modular = true;
        packages.durationMs = durationMs;
        caption = std::make_unique<CNvCaption>(instance.Get(), "Hello", true, false,
                                               NV_PROJ_CAPTION_OWNER_TRACK, &packages);
        caption->SetVideoResolution(VideoResolution(1280, 720));
        // Five empty ids: no part comes from a package, so the description starts from the default
        // context.
        EXPECT_TRUE(caption->BuildModularDescription("", "", "", "", ""));
        ExpectConsistent();
        return caption.get();
    }

    // Declared before the manager, so it outlives it during destruction; its raw pointer is
    // already null by then.
    CInstalledPackagesHost packages;
    std::unique_ptr<CNvAssetPackageManagerImpl> manager;
    QString files;
};

QString TagOf(const QString& description, const char* name)
{
    CNvString tag;
    NvFindXmlElement(tag, description, QString::fromLatin1(name));
    return tag;
}

QString AttributeOf(const QString& tag, const char* name)
{
    CNvHash<CNvString, CNvString> out;
    NvParseXmlElementAttributes(out, tag, {QString::fromLatin1(name)});
    // The marker tells a missing attribute from one that is present but empty.
    return out.value(QString::fromLatin1(name), "<absent>");
}

const char* const kContext =
    "<?xml version=\"1.0\"?><storyboard sceneWidth=\"1280\" sceneHeight=\"720\">"
    "<track source=\"bg.png\"/><textTrack source=\"x\" height=\"60\" clipStart=\"0\" "
    "clipDuration=\"1000\"></textTrack></storyboard>";

} // namespace

TEST_F(CaptionPackagesTest, NewModularCaptionStartsFromTheDefaultContext)
{
    MakeModular(3000);
    const QString tag = TagOf(Description(), "textTrack");
    EXPECT_EQ(AttributeOf(tag, "source"), QString("Hello"));
    EXPECT_EQ(AttributeOf(tag, "clipDuration"), QString("3000"));
    // Without an animation there is no moment to prefer for the poster, so the hint is left out.
    EXPECT_EQ(AttributeOf(tag, "posterTimeHint"), QString("<absent>"));
    // A modular caption can draw on several packages at once, so its paths start at the install
    // root and not at one package's folder.
    EXPECT_EQ(instance->GetParamString("Resource Dir"), manager->GetInstallRoot());
}

TEST_F(CaptionPackagesTest, AnimationTimesShareAShortCaption)
{
    MakeModular(1000);
    instance->SetParamInt("Caption In Duration", 800);
    instance->SetParamInt("Caption Out Duration", 600);
    caption->RefreshDescription();
    // The two times ask for 1400 ms of a 1000 ms caption and are scaled down in proportion: 800 *
    // 1000 / 1400 is 571.4, kept as 571, and the out-animation gets the remaining 429.
    EXPECT_EQ(instance->GetParamInt("Caption In Duration"), 571);
    EXPECT_EQ(instance->GetParamInt("Caption Out Duration"), 429);

    MakeModular(1);
    instance->SetParamInt("Caption In Duration", 1);
    instance->SetParamInt("Caption Out Duration", 1);
    caption->RefreshDescription();
    // With 1 ms to share, an equal split of one half falls to 0 for the in-animation and the rest
    // goes to the out-animation, so the sum still equals the caption's length.
    EXPECT_EQ(instance->GetParamInt("Caption In Duration"), 0);
    EXPECT_EQ(instance->GetParamInt("Caption Out Duration"), 1);

    MakeModular(3000);
    // Direct setters have limits as well: a negative duration becomes 0, and a period is held
    // between 1 and the caption's 3000 ms, so it can't be zero.
    caption->SetCaptionInAnimationDuration(-5);
    EXPECT_EQ(instance->GetParamInt("Caption In Duration"), 0);
    caption->SetCaptionAnimationPeriod(0);
    EXPECT_EQ(instance->GetParamInt("Caption Anim Period"), 1);
    caption->SetCaptionAnimationPeriod(10000);
    EXPECT_EQ(instance->GetParamInt("Caption Anim Period"), 3000);
}

TEST_F(CaptionPackagesTest, OutAnimationEndsWithTheCaption)
{
    QJsonObject timing;
    timing.insert("refDuration", 500);
    const QString out =
        Install(NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION, "out-animation.xml",
                "<effect name=\"transform\"><animation paramName=\"opacity\"><key time=\"0\" value=\"1\"/>"
                "<key time=\"500\" value=\"0\"/></animation></effect>",
                timing);
    MakeModular(3000);
    instance->SetParamInt("Caption Out Duration", 500);
    ASSERT_TRUE(caption->ApplyCaptionOutAnimation(out));
    EXPECT_EQ(caption->GetCaptionOutAnimationId(), out);
    const QString d = Description();
    // The package's keys run from 0 to 500 and are moved by 3000 - 500, so the last key falls on
    // the caption's end. The attributes are written with value before time, unlike in the package
    // file.
    EXPECT_TRUE(d.contains("<key value=\"1\" time=\"2500\"/><key value=\"0\" time=\"3000\"/>"))
        << d.toStdString();
    EXPECT_TRUE(d.contains("captionRole=\"out\"")) << d.toStdString();
    ExpectConsistent();
    // The same id again composes nothing.
    const int notified = packages.notifications;
    EXPECT_TRUE(caption->ApplyCaptionOutAnimation(out));
    EXPECT_EQ(packages.notifications, notified);
}

TEST_F(CaptionPackagesTest, FragmentsGoInsideAndBehindTheTextTrackWithMarkers)
{
    QJsonObject timing;
    timing.insert("refDuration", 500);
    // Each piece of this fragment has its own destination: the track goes beside the text track,
    // the effect inside it, and the two XML comments are markers that turn into karaoke
    // attributes.
    const QString in = Install(NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION, "in-animation.xml",
                               "<track source=\"spark.png\" hasGlyphMotion=\"1\" clipDuration=\"500\"/>"
                               "<effect name=\"alphaPattern\"/><charAnimationDesc phaseTime=\"50\"/>"
                               "<!-- hasKaraoke --><!-- sweep -->",
                               timing);
    const QString context = Install(NV_ASSET_PACKAGE_CAPTION_CONTEXT, "context.xml", kContext);
    MakeModular(3000);
    instance->SetParamInt("Caption In Duration", 1000);
    ASSERT_TRUE(caption->ApplyCaptionContext(context));
    ASSERT_TRUE(caption->ApplyCaptionInAnimation(in));
    const QString d = Description();
    const QString inFolder = RelativeFolder(NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION, in);
    const QString contextFolder = RelativeFolder(NV_ASSET_PACKAGE_CAPTION_CONTEXT, context);
    // The context's own track keeps its place, with its path from the install root.
    EXPECT_TRUE(d.contains("<track source=\"" + contextFolder + "bg.png\"/>")) << d.toStdString();
    // The animation's track follows the text track; its effect ends the text track.
    const int textEnd = d.indexOf("</textTrack>");
    ASSERT_GT(textEnd, 0) << d.toStdString();
    EXPECT_GT(d.indexOf("source=\"" + inFolder + "spark.png\""), textEnd) << d.toStdString();
    EXPECT_LT(d.indexOf("<effect name=\"alphaPattern\""), textEnd) << d.toStdString();
    const QString tag = TagOf(d, "textTrack");
    EXPECT_EQ(AttributeOf(tag, "charAnimation"), QString("1"));
    EXPECT_EQ(AttributeOf(tag, "hasKaraoke"), QString("1"));
    EXPECT_EQ(AttributeOf(tag, "karaokeMode"), QString("sweep"));
    // The poster time is the in-animation's duration on this caption, 1000, and not the 500 of the
    // package's refDuration.
    EXPECT_EQ(AttributeOf(tag, "posterTimeHint"), QString("1000"));
    EXPECT_EQ(AttributeOf(tag, "height"), QString("60"));
    EXPECT_EQ(instance->GetParamString("Resource Dir"), manager->GetInstallRoot());
    ExpectConsistent();

    // A period animation wins over the in-animation, and gives the poster time.
    QJsonObject loop;
    loop.insert("refDuration", 1000);
    const QString period =
        Install(NV_ASSET_PACKAGE_CAPTION_ANIMATION, "animation.xml",
                "<effect name=\"transform\"><animation paramName=\"opacity\"/></effect>", loop);
    instance->SetParamInt("Caption Anim Period", 700);
    ASSERT_TRUE(caption->ApplyCaptionAnimation(period));
    const QString looped = Description();
    // Again the caption's own period of 700 counts, not the loop's reference duration of 1000.
    EXPECT_EQ(AttributeOf(TagOf(looped, "textTrack"), "posterTimeHint"), QString("700"));
    EXPECT_FALSE(looped.contains("spark.png")) << looped.toStdString();

    // An id that names no installed package changes nothing.
    CapturedStderr err;
    // A fresh id was not installed, so the manager has no package for it and the host's lookup
    // fails before anything is composed.
    EXPECT_FALSE(caption->ApplyCaptionContext(NewPackageId()));
    EXPECT_EQ(Description(), looped);
    EXPECT_EQ(caption->GetCaptionContextId(), context);
}

TEST_F(CaptionPackagesTest, StyleWithKeptEditsAndAMergedRenderer)
{
    const QString style =
        InstallStyle("<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"x\" "
                     "height=\"40\" clipStart=\"0\" clipDuration=\"1000\"/></storyboard>");
    QJsonObject size;
    size.insert("fontSize", 36);
    const QString renderer =
        Install(NV_ASSET_PACKAGE_CAPTION_RENDERER, "renderer.xml",
                "<complexRender adjustColor=\"0\"><layer component=\"body\" fillMode=\"image\" "
                "images=\"a.png, b.png\"/><layer images=\"../../../etc/x.png\"/></complexRender>",
                size);
    MakeCaption();
    // 90 px at a fill factor of 1.5 are 60 scene units, which the kept edit puts in place of the
    // style's own height of 40.
    caption->SetFontSize(90);
    caption->SetItalic(true);
    ASSERT_TRUE(caption->ApplyCaptionStyle(style, true));
    EXPECT_EQ(caption->GetCaptionStyleId(), style);
    EXPECT_EQ(instance->GetParamString("Resource Dir"), Folder(NV_ASSET_PACKAGE_CAPTION_STYLE, style));
    EXPECT_EQ(AttributeOf(TextTrackTag(), "height"), QString("60"));
    EXPECT_EQ(AttributeOf(TextTrackTag(), "italic"), QString("1"));
    ExpectConsistent();

    CapturedStderr err;
    ASSERT_TRUE(caption->ApplyCaptionRenderer(renderer));
    EXPECT_EQ(caption->GetCaptionRendererId(), renderer);
    const QString d = Description();
    // A plain caption resolves paths from its style's folder, which lies two levels below the
    // install root; "../../" climbs to the root before going down into the renderer's folder.
    const QString prefix = "../../" + RelativeFolder(NV_ASSET_PACKAGE_CAPTION_RENDERER, renderer);
    // The list is split at the comma and each name gets the prefix; the blank after the comma is
    // gone.
    EXPECT_TRUE(d.contains("images=\"" + prefix + "a.png," + prefix + "b.png\"")) << d.toStdString();
    EXPECT_TRUE(d.contains("refFontHeight=\"36\"")) << d.toStdString();
    EXPECT_FALSE(d.contains("etc/x.png")) << d.toStdString();
    EXPECT_TRUE(err.Take().contains("Refused a package path outside its package"));
    ASSERT_TRUE(caption->GetStyle().complexRender);
    // Refusing the path that climbs out of the package drops the image but not its layer, so both
    // layers are still counted.
    EXPECT_EQ(caption->GetStyle().complexRender->LayerCount(), 2);
    EXPECT_EQ(AttributeOf(TextTrackTag(), "height"), QString("60")) << "the user's size stays";
    ExpectConsistent();

    // An id that names no renderer is refused and the renderer stays.
    EXPECT_FALSE(caption->ApplyCaptionRenderer(NewPackageId()));
    EXPECT_TRUE(err.Take().contains("Invalid caption renderer package id"));
    EXPECT_EQ(caption->GetCaptionRendererId(), renderer);
    EXPECT_EQ(Description(), d);
}

// A word-art package whose description is damaged (not well-formed, or without its "complexRender"
// root) is refused: the caption keeps its renderer id and its description, plain or modular.
TEST_F(CaptionPackagesTest, DamagedRendererPackagesAreRefused)
{
    const QString good = Install(NV_ASSET_PACKAGE_CAPTION_RENDERER, "renderer.xml",
                                 "<complexRender><layer component=\"body\"/></complexRender>");
    // In order: elements left open, well-formed XML with the wrong root, and text that is no XML.
    // Each still installs without error, so the refusal has to come from the caption when it
    // applies the package.
    const char* const damaged[] = {
        "<complexRender><layer component=\"body\">",
        "<layer component=\"body\"/>",
        "not xml at all",
    };
    // The plain pass goes first because MakeModular sets the host's modular flag and nothing in
    // this loop clears it.
    for (bool modular : {false, true}) {
        if (modular)
            MakeModular(3000);
        else
            MakeCaption();
        // A sound renderer is applied first, so there is an id and a composed description that a
        // bad package could wrongly replace.
        ASSERT_TRUE(caption->ApplyCaptionRenderer(good));
        const QString before = Description();
        for (const char* body : damaged) {
            SCOPED_TRACE(std::string(body) + (modular ? " (modular)" : ""));
            const QString id = Install(NV_ASSET_PACKAGE_CAPTION_RENDERER, "renderer.xml", body);
            CapturedStderr err;
            EXPECT_FALSE(caption->ApplyCaptionRenderer(id));
            EXPECT_TRUE(err.Take().contains("is damaged and is not applied"));
            EXPECT_EQ(caption->GetCaptionRendererId(), good);
            EXPECT_EQ(Description(), before);
        }
    }
}
