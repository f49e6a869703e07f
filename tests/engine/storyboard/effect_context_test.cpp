// The effect contexts of the storyboard effect and wipe: descriptions from files shared through the
// parse context's cache (keyed by path and parse flags), descriptions from text owned, every use
// given back to the parse context it came from, failing files logged once, named values.

#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_context.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

using vantrel::test::CapturedStderr;

namespace {

// The smallest scene the tests need: a root with one track. It serves both as file content and as
// text, so the two ways of loading it differ in ownership and not in content. No a.png is written
// to the directory, as the tests parse the scene without drawing it.
const char kScene[] = "<storyboard sceneWidth=\"1920\" sceneHeight=\"1080\">"
                      "<track source=\"a.png\" clipStart=\"0\" clipEnd=\"1000\"/></storyboard>";

// Gives each test a fresh directory, one written scene and a parse context with its own cache, so
// use counts start from nothing. m_parse is a plain member that ends with the fixture, so contexts
// loaded through it have to be released inside the test. The test about the parse context's own
// lifetime creates its objects with new instead.
class EffectContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = Write("scene.xml", kScene);
    }

    // WriteOnly truncates, so a second call with the same name replaces the content; the test that
    // mends a broken file counts on this. The open is checked with EXPECT because ASSERT returns
    // without a value and does not compile in a function that returns one. The QFile destructor
    // flushes and closes before the caller uses the path.
    QString Write(const QString& name, const QByteArray& content)
    {
        const QString path = QDir(m_dir.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // The raw pointer comes with one reference, which the test has to end with Release. Calling
    // ReleaseResourcesOnce before that lets a test watch the use leave the cache while the object
    // still exists.
    static CNvStoryboardEffectContext* MakeContext() { return new CNvStoryboardEffectContext(nullptr); }
    static CNvStoryboardWipeEffectContext* MakeWipeContext() { return new CNvStoryboardWipeEffectContext(nullptr); }

    // Builds the key a load files its entry under. Flags 0 find the uses of storyboard effect
    // contexts; those of wipe contexts are found with NV_SB_PARSE_WIPE.
    int32_t Uses(const QString& path, int32_t flags = 0)
    {
        return m_parse.DescriptionCache()->UseCount(StoryboardDescriptionCacheKey(path, flags));
    }

    QTemporaryDir m_dir;
    QString m_path;
    CNvStoryboardParseContext m_parse;
};

TEST_F(EffectContextTest, TwoContextsShareOneParsedFileUntilBothCleanUp)
{
    CNvStoryboardEffectContext* a = MakeContext();
    CNvStoryboardEffectContext* b = MakeContext();
    a->LoadDescriptionFile(&m_parse, m_path);
    b->LoadDescriptionFile(&m_parse, m_path);
    ASSERT_NE(a->Description(), nullptr);
    // Comparing addresses, not content, shows that both contexts hold one object.
    EXPECT_EQ(a->Description(), b->Description());
    EXPECT_EQ(Uses(m_path), 2);
    EXPECT_TRUE(a->FromFile());
    EXPECT_EQ(a->DescriptionDirectory(), m_dir.path());
    EXPECT_NE(a->InstanceContexts(), nullptr);

    a->ReleaseResourcesOnce();
    EXPECT_EQ(a->Description(), nullptr);
    EXPECT_EQ(Uses(m_path), 1);
    // If the second call gave a use back again, it would be b's: the count would fall to 0 while b
    // still points at the description.
    a->ReleaseResourcesOnce(); // once only
    EXPECT_EQ(Uses(m_path), 1);
    b->ReleaseResourcesOnce();
    EXPECT_EQ(m_parse.DescriptionCache()->EntryCount(), 0);
    a->Release();
    b->Release();
}

TEST_F(EffectContextTest, FileThenTextThenFileGivesTheUseBackAndTakesItAgain)
{
    // Without this second user the entry would go as soon as c changes to text. The address kept
    // in shared would then be stale and might be reused, and the comparisons with it would prove
    // nothing.
    CNvStoryboardEffectContext* holder = MakeContext();
    holder->LoadDescriptionFile(&m_parse, m_path); // keeps the entry alive
    CNvStoryboardEffectContext* c = MakeContext();
    c->LoadDescriptionFile(&m_parse, m_path);
    CNvStoryboardDescription* shared = c->Description();
    EXPECT_EQ(Uses(m_path), 2);

    c->LoadDescriptionString(&m_parse, kScene);
    EXPECT_FALSE(c->FromFile());
    ASSERT_NE(c->Description(), nullptr);
    EXPECT_NE(c->Description(), shared);
    EXPECT_EQ(Uses(m_path), 1);
    EXPECT_TRUE(c->DescriptionPath().isEmpty());
    EXPECT_EQ(m_parse.DescriptionCache()->EntryCount(), 1); // text never enters the cache

    c->LoadDescriptionFile(&m_parse, m_path);
    EXPECT_EQ(c->Description(), shared);
    EXPECT_EQ(Uses(m_path), 2);
    EXPECT_TRUE(c->DescriptionText().isEmpty());

    for (CNvStoryboardEffectContext* x : {c, holder}) {
        x->ReleaseResourcesOnce();
        x->Release();
    }
    EXPECT_EQ(m_parse.DescriptionCache()->EntryCount(), 0);
}

TEST_F(EffectContextTest, UnreadableFilesAreLoggedOnceAndReadAgainWhenTheyChange)
{
    const QString missing = QDir(m_dir.path()).filePath("missing.xml");
    // The root differs from the accepted one by its capital S, so this file can be opened but is
    // refused for its content, while the other case fails before any reading.
    const QString capital = Write("capital.xml", "<Storyboard/>");
    struct SCase
    {
        QString path;
        QByteArray message;
    } cases[] = {{missing, "doesn't exists!"}, {capital, "Invalid storyboard description file"}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CNvStoryboardEffectContext* context = MakeContext();
        CapturedStderr err;
        for (int frame = 0; frame < 3; ++frame)
            context->LoadDescriptionFile(&m_parse, c.path);
        const QByteArray log = err.Take();
        // Three loads with one message mean the failure is remembered between calls. An effect
        // loads its path again for each frame, so without this the log would fill.
        EXPECT_EQ(log.count(c.message), 1) << log.constData();
        EXPECT_EQ(context->Description(), nullptr);
        EXPECT_TRUE(context->DescriptionPath().isEmpty());

        // The file appears (or is mended): the next frame reads it.
        Write(QFileInfo(c.path).fileName(), kScene);
        QFile::setPermissions(c.path, QFile::ReadOwner | QFile::WriteOwner);
        // setFileTime needs an open file, and ReadWrite keeps the content that WriteOnly would
        // empty. The time is moved 5 seconds ahead because the rewrite can fall within the same
        // time stamp step as the failed read, which would hide the change.
        QFile touched(c.path);
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
        touched.close();
        context->LoadDescriptionFile(&m_parse, c.path);
        EXPECT_NE(context->Description(), nullptr);
        context->ReleaseResourcesOnce();
        context->Release();
    }
}

TEST_F(EffectContextTest, TextWithoutRootIsNotReadAgainUntilItChanges)
{
    CNvStoryboardEffectContext* c = MakeContext();
    CapturedStderr err;
    c->LoadDescriptionString(&m_parse, "<scene/>");
    EXPECT_EQ(c->Description(), nullptr);
    EXPECT_FALSE(c->FromFile());
    // The refused text stays on record although no description came of it, so there is something
    // to compare the next text with.
    EXPECT_EQ(c->DescriptionText(), "<scene/>");
    c->LoadDescriptionString(&m_parse, kScene);
    EXPECT_NE(c->Description(), nullptr);
    c->ReleaseResourcesOnce();
    // The cleanup also undoes the switch to text: a context without a source counts as reading
    // from a file.
    EXPECT_TRUE(c->FromFile());
    EXPECT_EQ(c->Description(), nullptr);
    // Usable again after the cleanup.
    c->LoadDescriptionFile(&m_parse, m_path);
    EXPECT_NE(c->Description(), nullptr);
    c->ReleaseResourcesOnce();
    c->Release();
}

TEST_F(EffectContextTest, TheDescriptionGoesBackToTheParseContextItCameFrom)
{
    // The effect owning the parse context goes first and the effect context later, without a
    // cleanup: the context's hold keeps the parse context, and the last release frees both.
    auto* parse = new CNvStoryboardParseContext;
    CNvStoryboardEffectContext* c = MakeContext();
    c->LoadDescriptionFile(parse, m_path);
    ASSERT_NE(c->Description(), nullptr);
    // One reference from new and one taken by the load make 2, so giving up the first leaves 1.
    // From here on parse is valid only through c.
    EXPECT_EQ(parse->Release(), 1); // the context still holds it
    EXPECT_EQ(parse->DescriptionCache()->EntryCount(), 1);

    // A text load with another parse context puts the file's use back where it came from.
    CNvStoryboardParseContext other;
    CNvStoryboardWipeEffectContext* w = MakeWipeContext();
    auto* parse2 = new CNvStoryboardParseContext;
    w->LoadDescriptionFile(parse2, m_path);
    w->LoadDescriptionString(&other, kScene);
    // Had the use been given to the parse context of the second call, this entry would remain. The
    // Release below returning 0 shows that w dropped its hold on parse2 as well.
    EXPECT_EQ(parse2->DescriptionCache()->EntryCount(), 0);
    EXPECT_EQ(parse2->Release(), 0);
    w->Release();

    c->Release(); // gives the description back and frees the parse context
}

TEST_F(EffectContextTest, WipeAndStoryboardReadingOneFileKeepSeparateEntries)
{
    CNvStoryboardWipeEffectContext* wipe = MakeWipeContext();
    CNvStoryboardWipeEffectContext* wipe2 = MakeWipeContext();
    CNvStoryboardEffectContext* mask = MakeContext();
    wipe->LoadDescriptionFile(&m_parse, m_path);
    wipe2->LoadDescriptionFile(&m_parse, m_path);
    mask->LoadDescriptionFile(&m_parse, m_path);
    EXPECT_EQ(Uses(m_path, NV_SB_PARSE_WIPE), 2);
    EXPECT_EQ(Uses(m_path, 0), 1);
    EXPECT_NE(wipe->Description(), mask->Description());
    EXPECT_EQ(wipe->Description(), wipe2->Description());

    // Another path gives one use back.
    const QString second = Write("second.xml", kScene);
    // The new path is filed as its own entry, and the old one falls from 2 uses to 1, which is
    // wipe's.
    wipe2->LoadDescriptionFile(&m_parse, second);
    EXPECT_EQ(Uses(m_path, NV_SB_PARSE_WIPE), 1);

    // Null has to be accepted even before any variables were set.
    wipe->UpdateExpressionVariables(nullptr);
    auto* source = new CNvExpressionVarCtx;
    source->SetVariable("x", CNvVariant(3.0));
    wipe->UpdateExpressionVariables(source);
    EXPECT_EQ(wipe->ExpressionVariables()->GetVariable("x").ToDouble(), 3.0);
    wipe->UpdateExpressionVariables(nullptr);
    // Null empties the variables but leaves the object in place, so ExpressionVariables() can
    // still be followed.
    EXPECT_TRUE(wipe->ExpressionVariables()->GetVariables().isEmpty());
    source->Release();

    // The list needs its base type spelled out, as it mixes two context classes and no common type
    // would be deduced.
    for (CNvBaseEffectContext* x : std::initializer_list<CNvBaseEffectContext*>{wipe, wipe2, mask}) {
        x->ReleaseResourcesOnce();
        x->Release();
    }
    EXPECT_EQ(m_parse.DescriptionCache()->EntryCount(), 0);
}

TEST_F(EffectContextTest, TwoThreadsLoadingOneFileEndWithOneSharedDescription)
{
    // Whether the two loads really overlap depends on scheduling, so the race is tried 20 times.
    // The last check of a round makes sure the next one starts with an empty cache, where both
    // threads can find the file unparsed.
    for (int round = 0; round < 20; ++round) {
        CNvStoryboardWipeEffectContext* a = MakeWipeContext();
        CNvStoryboardWipeEffectContext* b = MakeWipeContext();
        std::thread ta([&] { a->LoadDescriptionFile(&m_parse, m_path); });
        std::thread tb([&] { b->LoadDescriptionFile(&m_parse, m_path); });
        ta.join();
        tb.join();
        ASSERT_NE(a->Description(), nullptr);
        EXPECT_EQ(a->Description(), b->Description());
        EXPECT_EQ(Uses(m_path, NV_SB_PARSE_WIPE), 2);
        EXPECT_TRUE(m_parse.DescriptionCache()->CheckInvariant());
        a->ReleaseResourcesOnce();
        b->ReleaseResourcesOnce();
        a->Release();
        b->Release();
        ASSERT_EQ(m_parse.DescriptionCache()->EntryCount(), 0);
    }
}

TEST_F(EffectContextTest, NamedValuesAndTheFrameSnapshot)
{
    CNvStoryboardEffectContext* c = MakeContext();
    INvStoryboardEffectContext* face = nullptr;
    // QueryInterface adds a reference of its own, which is why face and c are each released at the
    // end.
    ASSERT_EQ(c->QueryInterface(IID_INvStoryboardEffectContext, reinterpret_cast<void**>(&face)), NV_NOERROR);
    face->SetNamedValue("", 5);
    EXPECT_EQ(face->GetNamedValue(""), 0.0);
    EXPECT_EQ(face->GetNamedValue("never"), 0.0);
    face->SetNamedValue("speed", 2);
    face->SetNamedValue("speed", 3);
    EXPECT_EQ(face->GetNamedValue("speed"), 3.0);
    // Set values stay out of the frame's view until a snapshot is taken, so a value changed in
    // mid-frame does not show.
    EXPECT_TRUE(c->FrameValues().isEmpty());
    c->SnapshotNamedValues();
    EXPECT_EQ(c->FrameValues().value("speed"), 3.0);
    // A size of 1 also shows that the empty name was not stored and that asking for "never" added
    // nothing.
    EXPECT_EQ(c->FrameValues().size(), 1);

    // Set from another thread while frames snapshot.
    std::thread writer([face] {
        for (int i = 0; i < 2000; ++i)
            face->SetNamedValue(QString("v%1").arg(i % 16), i);
    });
    for (int i = 0; i < 200; ++i)
        c->SnapshotNamedValues();
    writer.join();
    c->SnapshotNamedValues();
    // i % 16 gives the names v0 to v15, which with "speed" make 17. The snapshot after the join is
    // needed because those taken during the loop may have missed late names.
    EXPECT_EQ(c->FrameValues().size(), 17);
    face->Release();
    c->Release();
}

TEST(NvMapRectFTest, MapsIntoTheDestinationOrMovesWithoutASourceExtent)
{
    // Top lies above bottom here, so y is flipped. The first rectangle is x, y, width, height: its
    // right edge 10 + 30 = 40 becomes -100 + 40 = -60, and its lower edge 20 + 40 = 60 becomes 50
    // - 60 = -10.
    const CNvRectF d(-100, 50, 100, -50);
    const CNvRectF a = NvMapRectF({10, 20, 30, 40}, {0, 0, 200, 100}, d);
    EXPECT_FLOAT_EQ(a.left, -90);
    EXPECT_FLOAT_EQ(a.right, -60);
    EXPECT_FLOAT_EQ(a.top, 30);
    EXPECT_FLOAT_EQ(a.bottom, -10);
    // A source width of 0 can't give a scale, so the width 30 is kept: left is -100 + (10 - 5) =
    // -95 and right is -95 + 30 = -65.
    const CNvRectF b = NvMapRectF({10, 20, 30, 40}, {5, 5, 0, 100}, d);
    EXPECT_FLOAT_EQ(b.left, -95);
    EXPECT_FLOAT_EQ(b.right, -65);
    EXPECT_FLOAT_EQ(b.top, 35);
    EXPECT_FLOAT_EQ(b.bottom, -5);
}

} // namespace

// The registered descriptor gives each instance a storyboard effect context owned by it, and names
// the storyboard filters' internal effects as its sub-effects.
#include "engine/effects/nv_effect_descriptor.h"
#include "engine/effects/nv_storyboard_desc.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/storyboard/nv_storyboard_effect.h"

namespace {

TEST(StoryboardEffectRegistration, TheRegisteredDescriptorMakesStoryboardContexts)
{
    // Has to come before the descriptor is created, since creation looks at the registered
    // factories.
    NvRegisterStoryboardEffects();
    CNvComPtr<INvEffectDescriptor> descriptor;
    ASSERT_EQ(NvCreateStoryboardDescriptor("storyboard", descriptor.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_TRUE(descriptor->HasSubEffects());
    CNvList<CNvByteArray> names;
    descriptor->GetSubEffectNames(&names);
    CNvList<CNvByteArray> renderable;
    AppendStoryboardFilterEffectNames(&renderable);
    EXPECT_EQ(names, renderable);
    CNvComPtr<INvEffectContext> context;
    ASSERT_EQ(descriptor->CreateEffectContext(3, context.ReleaseAndGetAddressOf()), NV_NOERROR);
    // Success of the query is what counts, so the extra reference goes back at once.
    INvStoryboardEffectContext* face = nullptr;
    ASSERT_EQ(context->QueryInterface(IID_INvStoryboardEffectContext, reinterpret_cast<void**>(&face)), NV_NOERROR);
    face->Release();
    EXPECT_EQ(context->GetCreationFlag(), 3);
    CNvComPtr<INvEffectDescriptor> owner;
    ASSERT_EQ(context->GetEffectDescriptor(owner.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(owner.Get(), descriptor.Get());
    const SNvEffectParamDef* file = descriptor->GetParamDef(100);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->value.stringKind, 2);

    // The factories are set for the process and not for one descriptor. Clearing them affects the
    // descriptor created next, so this step comes after the checks that need sub-effects.
    NvSetStoryboardEffectFactories(nullptr, nullptr);
    ASSERT_EQ(NvCreateStoryboardDescriptor("storyboard", descriptor.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_FALSE(descriptor->HasSubEffects());
}

} // namespace
