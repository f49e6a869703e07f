// The 3D storyboard effect context: descriptions shared through the cache or owned from text, scene
// paths held inside their resource folder, the image cache's eviction, and the preloader thread:
// states 0 → 1 → 2 on "sb3d preloader", a cancel while queued and while running (made deterministic
// by holding the preload at a gate on the preloader thread), the prefix copied when queued, and the
// join at destruction leaving a still-queued context unlinked.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_xml_markup_scan.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/project/nv_storyboard3d_info.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_effect.h"
#include "engine/storyboard/nv_storyboard3d_effect_context.h"
#include "engine/storyboard/nv_storyboard3d_image_cache.h"
#include "engine/storyboard/nv_storyboard3d_resources_preloader.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace vantrel::test;

namespace {

struct SCtxReleaser
{
    void operator()(CNvStoryboard3DEffectContext* c) const
    {
        if (c) {
            c->ReleaseResourcesOnce();
            c->Release();
        }
    }
};
using CtxPtr = std::unique_ptr<CNvStoryboard3DEffectContext, SCtxReleaser>;

CtxPtr MakeSb3DContext(bool realtime)
{
    auto* c = new CNvStoryboard3DEffectContext(nullptr);
    c->AddRef();
    c->SetCreationFlag(realtime ? 1 : 0);
    return CtxPtr(c);
}

QString SceneWithImages(const QStringList& paths)
{
    QString sources, layers;
    for (int i = 0; i < paths.size(); ++i) {
        sources += QString("<imageSource id=\"s%1\" path=\"%2\"/>").arg(i).arg(paths[i]);
        layers += QString("<layer id=\"l%1\" geometryType=\"plane\" source=\"s%1\"/>").arg(i);
    }
    return QString("<storyboard3d><imageSourceTable>%1</imageSourceTable><objectTable><camera id=\"c\"/>%2"
                   "</objectTable></storyboard3d>")
        .arg(sources, layers);
}

bool WritePng(const QString& path, QRgb color, int size = 4)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    return image.save(path, "PNG");
}

// Waits (bounded) until the state is reached; the test then asserts on the state, never on time.
int32_t WaitForState(CNvStoryboard3DEffectContext* c, int32_t state)
{
    for (int i = 0; i < 2000 && c->GetPreloadState() != state; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return c->GetPreloadState();
}

bool ThreadNamed(const char* name)
{
    QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
    }
    return false;
}

TEST(Storyboard3DContext, ResourcePathsStayInTheirFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + "/res/";
    ASSERT_TRUE(QDir().mkpath(root + "sub"));
    ASSERT_TRUE(WritePng(dir.path() + "/secret.png", 0xff00ff00));
    ASSERT_EQ(::symlink((dir.path() + "/secret.png").toUtf8().constData(), (root + "link.png").toUtf8().constData()),
              0);
    struct SCase
    {
        const char* name;
        QString prefix, file, expected;
    } cases[] = {
        {"plain", root, "img.png", root + "img.png"},
        {"inner dots", root, "sub/../img.png", root + "img.png"},
        {"climbing out", root, "../secret.png", ""},
        {"absolute", root, "/etc/passwd", ""},
        {"resource name in a folder", root, ":/x.png", ""},
        {"link out of the folder", root, "link.png", ""},
        {"resource", ":/", "appfx/a.png", ":/appfx/a.png"},
        {"resource climbing", ":/appfx/", "../../x", ""},
        {"absolute paths allowed", "", "/abs/x.png", "/abs/x.png"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStderr err;
        EXPECT_EQ(NvStoryboard3DResolveResourcePath(c.prefix, c.file), c.expected);
        if (c.expected.isEmpty()) {
            EXPECT_NE(err.Take().indexOf("lies outside its resource folder"), -1);
        }
    }
    EXPECT_EQ(NvStoryboard3DResourcePrefix(true, "/r", true, "/d"), "");
    EXPECT_EQ(NvStoryboard3DResourcePrefix(false, "/r", true, "/d"), "/r/");
    EXPECT_EQ(NvStoryboard3DResourcePrefix(false, "", true, "/d"), "/d/");
    EXPECT_EQ(NvStoryboard3DResourcePrefix(false, "", false, ""), ":/") << "text without a folder: not the root";
}

TEST(Storyboard3DContext, DescriptionsSharedFromFilesAndOwnedFromText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scene.xml");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SceneWithImages({}).toUtf8());
    }
    CNvStoryboard3DParseContext parse;
    CtxPtr a = MakeSb3DContext(false), b = MakeSb3DContext(false);
    a->LoadDescriptionFile(&parse, path, -1, false, true);
    b->LoadDescriptionFile(&parse, path, -1, false, true);
    ASSERT_NE(a->Description(), nullptr);
    EXPECT_EQ(a->Description(), b->Description());
    EXPECT_EQ(parse.DescriptionCache()->UseCount(path), 2);
    EXPECT_EQ(a->DescriptionFolder(), dir.path());
    EXPECT_NE(a->InstanceContexts(), nullptr);
    a->LoadDescriptionFile(&parse, path, -1, false, true); // same path: nothing happens
    EXPECT_EQ(parse.DescriptionCache()->UseCount(path), 2);
    a->ReleaseDescription(true);
    EXPECT_EQ(parse.DescriptionCache()->UseCount(path), 1);
    b->LoadDescriptionString(&parse, SceneWithImages({}), -1, false, true);
    EXPECT_EQ(parse.DescriptionCache()->EntryCount(), 0) << "the last use destroys it";
    EXPECT_NE(b->Description(), nullptr);
    EXPECT_FALSE(b->FromFile());

    CapturedStderr err;
    a->LoadDescriptionFile(&parse, dir.filePath("missing.xml"), -1, false, true);
    a->LoadDescriptionFile(&parse, dir.filePath("missing.xml"), -1, false, true);
    EXPECT_EQ(err.Take().count("doesn't exists!"), 1) << "tried every frame, said once";
    {
        QFile f(dir.filePath("missing.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SceneWithImages({}).toUtf8());
    }
    a->LoadDescriptionFile(&parse, dir.filePath("missing.xml"), -1, false, true);
    EXPECT_NE(a->Description(), nullptr) << "found once it exists";
    a->ReleaseDescription(true);
    const QString notScene = dir.filePath("other.xml");
    {
        QFile f(notScene);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<storyboard/>");
    }
    a->LoadDescriptionFile(&parse, notScene, -1, false, true);
    a->LoadDescriptionFile(&parse, notScene, -1, false, true);
    EXPECT_EQ(err.Take().count("Try to add a null object!"), 1) << "not read again for the same path";
    EXPECT_EQ(a->Description(), nullptr);
}

// An element with more attributes than any description uses is refused before the stream reader
// (whose duplicate check costs the square of the count) sees it, from text and from files alike.
TEST(Storyboard3DContext, ElementsWithTooManyAttributesAreRefused)
{
    QString attributes;
    for (int i = 0; i <= kNvXmlMaxAttributes; ++i)
        attributes += QStringLiteral(" id%1=\"%1\"").arg(i);
    QString wide = SceneWithImages({});
    wide.replace(QStringLiteral("<camera id=\"c\""), QStringLiteral("<camera") + attributes);
    QTemporaryDir dir;
    const QString path = dir.filePath("wide.xml");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wide.toUtf8());
    }
    CNvStoryboard3DParseContext parse;
    CtxPtr c = MakeSb3DContext(false);
    CapturedStderr err;
    c->LoadDescriptionString(&parse, wide, -1, false, true);
    EXPECT_EQ(c->Description(), nullptr);
    c->LoadDescriptionFile(&parse, path, -1, false, true);
    EXPECT_EQ(c->Description(), nullptr);
    EXPECT_EQ(err.Take().count(
                  "Refused 3D storyboard description: an element at line 1 has more than 1024 attributes"),
              2);
    c->LoadDescriptionString(&parse, SceneWithImages({}), -1, false, true);
    EXPECT_NE(c->Description(), nullptr) << "a description within the limit still reads";
}

// Contexts belong to timeline effects and outlive the effect objects of one playback or export: a
// description stays readable while its context holds it, and the next effect object reads the file
// through its own cache.
TEST(Storyboard3DContext, ADescriptionOutlivesTheEffectThatReadIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scene.xml");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SceneWithImages({"a.png", "b.png"}).toUtf8());
    }
    auto first = std::make_shared<CNvStoryboard3DParseContext>();
    CtxPtr c = MakeSb3DContext(false);
    c->LoadDescriptionFile(first.get(), path, -1, false, true);
    ASSERT_NE(c->Description(), nullptr);
    std::weak_ptr<CNvStoryboard3DParseContext> watch = first;
    first.reset(); // the effect object goes
    EXPECT_FALSE(watch.expired()) << "held by the context";
    EXPECT_EQ(c->Description()->Layers().size(), 2u);
    c->Description()->EvaluateTransforms(0, 1, nullptr);

    auto second = std::make_shared<CNvStoryboard3DParseContext>();
    c->LoadDescriptionFile(second.get(), path, -1, false, true);
    EXPECT_EQ(second->DescriptionCache()->UseCount(path), 1) << "read again through the new effect's cache";
    EXPECT_TRUE(watch.expired()) << "the old parse context went with its last description";
    c->ReleaseDescription(true);
    EXPECT_EQ(second->DescriptionCache()->EntryCount(), 0);
}

TEST(Storyboard3DContext, ImageCacheEvictsTheLeastRecentlyUsed)
{
    QTemporaryDir dir;
    CNvStoryboard3DImageCache cache(kNvSb3DPreloadImageCapacity);
    for (int i = 0; i <= 128; ++i) {
        const QString path = dir.filePath(QString("i%1.png").arg(i));
        ASSERT_TRUE(WritePng(path, 0xff000000u | uint32_t(i)));
        ASSERT_TRUE(cache.Load(path, 0, 0));
        if (i == 127) {
            INvVideoFrame* frame = nullptr;
            cache.Get(dir.filePath("i0.png"), &frame); // i0 becomes the most recent: i1 is now the oldest
            ASSERT_NE(frame, nullptr);
            frame->Release();
        }
    }
    EXPECT_EQ(cache.Count(), 128);
    EXPECT_TRUE(cache.Contains(dir.filePath("i0.png")));
    EXPECT_FALSE(cache.Contains(dir.filePath("i1.png")));
    CapturedStderr err;
    EXPECT_FALSE(cache.Load(dir.filePath("nothing.png"), 0, 0));
    EXPECT_NE(err.Take().indexOf("Failed to load image file "), -1);
    // Asked again every frame: not read nor said again until the file changes.
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_FALSE(cache.Load(dir.filePath("nothing.png"), 0, 0));
    EXPECT_TRUE(err.Take().isEmpty());
    ASSERT_TRUE(WritePng(dir.filePath("nothing.png"), 0xff00ff00u));
    EXPECT_TRUE(cache.Load(dir.filePath("nothing.png"), 0, 0));
}

TEST(Storyboard3DContext, PreloaderStatesThreadAndPrefixCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("b")));
    ASSERT_TRUE(WritePng(dir.filePath("a/img.png"), 0xffff0000));
    CNvStoryboard3DParseContext parse;
    CNvStoryboard3DResourcesPreloader preloader;
    EXPECT_FALSE(preloader.HasThread());

    CtxPtr exporting = MakeSb3DContext(false);
    exporting->LoadDescriptionString(&parse, SceneWithImages({"img.png"}), -1, false, true);
    EXPECT_EQ(exporting->GetPreloadState(), NV_SB3D_PRELOAD_NONE);

    CtxPtr playing = MakeSb3DContext(true);
    playing->LoadDescriptionString(&parse, SceneWithImages({"img.png", "img.png"}), -1, false, true);
    playing->SetResourcePrefix(dir.filePath("a") + "/");
    preloader.Enqueue(playing.get());
    // The render thread goes on writing the prefix; the queued preload keeps the one it was given.
    playing->SetResourcePrefix(dir.filePath("b") + "/");
    preloader.Enqueue(playing.get()); // queued or done already: never twice
    EXPECT_NE(playing->GetPreloadState(), NV_SB3D_PRELOAD_NONE);
    ASSERT_EQ(WaitForState(playing.get(), NV_SB3D_PRELOAD_DONE), NV_SB3D_PRELOAD_DONE);
    EXPECT_TRUE(ThreadNamed("sb3d preloader")); // named by the thread itself once it runs
    ASSERT_NE(playing->ImageCache(), nullptr);
    EXPECT_TRUE(playing->ImageCache()->Contains(dir.filePath("a/img.png")));
    EXPECT_EQ(playing->ImageCache()->Count(), 1) << "one image shown by two layers is decoded once";

    // A new description starts over at state 0; without clearing, the image is still cached.
    playing->LoadDescriptionString(&parse, SceneWithImages({"img.png"}) + " ", -1, false, false);
    EXPECT_EQ(playing->GetPreloadState(), NV_SB3D_PRELOAD_NONE);
    EXPECT_EQ(playing->ImageCache()->Count(), 1);
}

bool WaitUntilCurrent(CNvStoryboard3DResourcesPreloader* preloader, CNvStoryboard3DEffectContext* c)
{
    for (int i = 0; i < 2000 && !preloader->IsCurrent(c); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return preloader->IsCurrent(c);
}

// Holds the preloads of chosen contexts on the preloader thread until the test lets them go.
struct SPreloadGate
{
    std::mutex mutex;
    std::condition_variable changed;
    std::set<CNvStoryboard3DEffectContext*> held;
    void Hold(CNvStoryboard3DEffectContext* c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.insert(c);
    }
    void Release(CNvStoryboard3DEffectContext* c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.erase(c);
        changed.notify_all();
    }
    void Pass(CNvStoryboard3DEffectContext* c)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held.count(c) == 0; });
    }
};

TEST(Storyboard3DContext, CancelWhileQueuedAndWhileRunningAndJoinAtDestruction)
{
    QTemporaryDir dir;
    ASSERT_TRUE(WritePng(dir.filePath("quick.png"), 0xff0000ff));
    CNvStoryboard3DParseContext parse;
    const QString prefix = dir.path() + "/";
    auto context = [&]() {
        CtxPtr c = MakeSb3DContext(true);
        c->LoadDescriptionString(&parse, SceneWithImages({"quick.png"}), -1, false, true);
        c->SetResourcePrefix(prefix);
        return c;
    };
    CtxPtr running = context(), queued = context(), blocker = context(), left = context();
    SPreloadGate gate;
    gate.Hold(running.get());
    gate.Hold(blocker.get());
    std::thread later;
    {
        CNvStoryboard3DResourcesPreloader preloader;
        preloader.SetPreloadHookForTests([&](CNvStoryboard3DEffectContext* c) { gate.Pass(c); });
        // "running" stays the current context until the gate lets it go.
        preloader.Enqueue(running.get());
        ASSERT_TRUE(WaitUntilCurrent(&preloader, running.get()));
        preloader.Enqueue(queued.get());
        EXPECT_EQ(queued->GetPreloadState(), NV_SB3D_PRELOAD_QUEUED);

        // Cancel while queued: out of the queue at once, back at state 0.
        queued->ReleaseDescription(true);
        EXPECT_EQ(queued->GetPreloadState(), NV_SB3D_PRELOAD_NONE);

        // Cancel while running: the release waits until the preload is over.
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.Release(running.get());
        });
        running->ReleaseDescription(false);
        opener.join();
        ASSERT_NE(running->ImageCache(), nullptr);
        EXPECT_TRUE(running->ImageCache()->Contains(dir.filePath("quick.png")))
            << "the release waited for the running preload";
        EXPECT_EQ(running->Description(), nullptr);
        EXPECT_EQ(queued->ImageCache(), nullptr) << "the cancelled context was never preloaded";

        // Shutdown with a context still queued behind a running one.
        preloader.Enqueue(blocker.get());
        ASSERT_TRUE(WaitUntilCurrent(&preloader, blocker.get()));
        preloader.Enqueue(left.get());
        EXPECT_EQ(left->GetPreloadState(), NV_SB3D_PRELOAD_QUEUED);
        later = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.Release(blocker.get());
        });
        // The destructor's join waits for the preload the thread lets go.
    }
    later.join();
    EXPECT_EQ(blocker->GetPreloadState(), NV_SB3D_PRELOAD_DONE);
    EXPECT_EQ(left->Preloader(), nullptr) << "no link to the destroyed preloader";
    EXPECT_EQ(left->GetPreloadState(), NV_SB3D_PRELOAD_NONE);
    left->ReleaseDescription(true); // must not reach the destroyed preloader
    EXPECT_EQ(left->GetPreloadState(), NV_SB3D_PRELOAD_NONE);
}

} // namespace

namespace {

template <typename T> bool IsOfKind(CNvFxArbitraryData* object)
{
    return dynamic_cast<T*>(object) != nullptr;
}

} // namespace

// Each object parameter of the scene records gets a fresh, empty record of its own kind; other ids
// get nothing.
TEST(Storyboard3DDescriptor, ObjectParametersGetFreshRecordsOfTheirKind)
{
    INvEffectDescriptor* descriptor = nullptr;
    ASSERT_EQ(NvCreateStoryboard3DEffectDescriptor(CNvByteArray("storyboard3d"), &descriptor), NV_NOERROR);
    ASSERT_NE(descriptor, nullptr);
    const std::pair<int32_t, bool (*)(CNvFxArbitraryData*)> cases[] = {
        {500, &IsOfKind<CNvStoryboard3DSceneAnimInfo>}, {1350, &IsOfKind<CNvStoryboard3DFakeFaceLandmarks>},
        {1500, &IsOfKind<CNvStoryboard3DMorphingInfo>}, {1600, &IsOfKind<CNvStoryboard3DSceneTexControlInfo>},
        {1700, &IsOfKind<CNvStoryboard3DMaterialInfo>}, {1800, &IsOfKind<CNvStoryboard3DTextureInfo>},
        {1900, &IsOfKind<CNvStoryboard3DBoneOpInfo>},
    };
    for (const auto& [id, ofKind] : cases) {
        CNvFxArbitraryData* first = nullptr;
        CNvFxArbitraryData* second = nullptr;
        descriptor->CreateParamObject(id, &first);
        descriptor->CreateParamObject(id, &second);
        ASSERT_NE(first, nullptr) << id;
        EXPECT_TRUE(ofKind(first)) << id;
        EXPECT_NE(first, second) << id;
        first->Release();
        if (second)
            second->Release();
    }
    for (int32_t id : {100, 600, 1400, 2000, 0}) {
        CNvFxArbitraryData* none = reinterpret_cast<CNvFxArbitraryData*>(&descriptor); // must be overwritten
        descriptor->CreateParamObject(id, &none);
        EXPECT_EQ(none, nullptr) << id;
    }
    descriptor->Release();
}
