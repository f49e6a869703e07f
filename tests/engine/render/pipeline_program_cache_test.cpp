// The program-binary disk cache (damaged files are deleted and rebuilt; a second process compiles
// nothing) and uniform emulation on old GL versions, both in child processes where they need one.

#include "engine/render/opengl/zeb_ogl_program_binary_cache.h"
#include "tests/engine/render/pipeline_test_fixture.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <sys/stat.h>

using namespace vantrel::test;

namespace {

// Returns an empty array when the file cannot be opened, the same as for an empty file, so callers
// check the size before they read fields.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed assertion returns from this helper only, and the calling test goes on. The bytes are
// flushed when f is destroyed on return, so the next pipeline build sees the complete file.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Does not check bounds: the caller must make sure that four bytes exist at offset. The offset
// need not be aligned, which matters because the strings in a cache file have arbitrary lengths.
uint32_t U32At(const QByteArray& b, int offset)
{
    return qFromLittleEndian<uint32_t>(b.constData() + offset);
}

// The fields of a cache file the cache wrote.
struct SCacheFile
{
    uint32_t profile = 0;
    QByteArray key, vendor, renderer, version, binary;
    uint32_t format = 0;

    // Skips the four leading words, then reads the profile, four strings each preceded by its
    // length, the format, the binary's length and, after padding, the binary. Lengths are taken as
    // they are, so pass only well-formed files.
    static SCacheFile Parse(const QByteArray& b)
    {
        SCacheFile f;
        int pos = 16;
        f.profile = U32At(b, pos);
        pos += 4;
        // The order of this list is the order in the file. Strings follow each other without
        // padding, so pos moves by exactly 4 + n each time.
        for (QByteArray* s : {&f.key, &f.vendor, &f.renderer, &f.version}) {
            const int n = int(U32At(b, pos));
            *s = b.mid(pos + 4, n);
            pos += 4 + n;
        }
        f.format = U32At(b, pos);
        const int n = int(U32At(b, pos + 4));
        // The binary starts at the next multiple of four after its length word: with pos = 101 the
        // word ends at 109 and the binary begins at 112.
        f.binary = b.mid((pos + 8 + 3) & ~3, n);
        return f;
    }
    // Goes through the cache's own writer, so lengths and padding fit the changed fields. The four
    // leading words are not kept in this struct; tests that need them wrong patch the bytes
    // instead.
    QByteArray Build() const
    {
        return CZebOglProgramBinaryCache::BuildFile(int32_t(profile), key, vendor, renderer, version, format,
                                                    binary);
    }
};

class ProgramCache : public PipelineFixture
{
protected:
    // Builds the textured-quad pipeline and returns its GL link count and its cache file path.
    int BuildAndCountLinks(QString* path = nullptr)
    {
        // The counting table must be in place before the pipeline is made, since linking happens
        // during creation.
        CountingGlTable counting(Ogl()->GL());
        ResourcePtr<CZebGraphicsPipelineState> p(MakePipeline(ZEB_FORMAT_RGBA8));
        EXPECT_TRUE(p->IsValid());
        // The key is read from the program while p still holds the pipeline. On return p lets go
        // of it, so a second call has to obtain the program anew, from the cache file or by
        // linking.
        if (path)
            *path = CZebOglProgramBinaryCache::Instance()->FilePath(
                static_cast<CZebOglGraphicsPipelineState*>(p.get())->Program()->key);
        return counting.Count(kGlLinkProgram);
    }
};

TEST_F(ProgramCache, LinkedProgramIsStoredAndLoadedWithoutLinking)
{
    if (!Ogl()->HasCap2(ZEB_OGL_CAP2_PROGRAM_BINARY))
        GTEST_SKIP() << "no program binaries";
    ASSERT_TRUE(CZebOglProgramBinaryCache::Instance()->IsUsable());
    QString path;
    // The link count is ignored here; only the file this build leaves behind is of interest.
    BuildAndCountLinks(&path);
    const QByteArray bytes = ReadFile(path);
    // Guards the fixed-offset reads below, which do not check the length themselves.
    ASSERT_GT(bytes.size(), 40);
    EXPECT_EQ(U32At(bytes, 0), 20999u);
    EXPECT_EQ(U32At(bytes, 4), 3u);
    EXPECT_EQ(U32At(bytes, 8), 0x03000002u);
    EXPECT_EQ(U32At(bytes, 12), 8u);
    const SCacheFile f = SCacheFile::Parse(bytes);
    EXPECT_EQ(int32_t(f.profile), Ogl()->ProfileCode());
    EXPECT_EQ(f.key, QFileInfo(path).fileName().toLatin1()); // the file names its own program
    EXPECT_EQ(f.vendor, QByteArray(reinterpret_cast<const char*>(Ogl()->GL()->GetString(GL_VENDOR))));
    // The damage cases below rely on this: if Parse or Build lost a byte, a file changed in one
    // field would differ in others too.
    EXPECT_EQ(f.Build(), bytes); // the layout round-trips
    EXPECT_EQ(BuildAndCountLinks(), 0);
    // Only finished files are left in the folder: the save file commits by renaming.
    const QStringList names = QDir(CZebOglProgramBinaryCache::Instance()->Folder()).entryList(QDir::Files);
    // A file is named after its program's key, which has 40 characters, so a leftover temporary
    // file with a longer or shorter name is caught.
    for (const QString& name : names)
        EXPECT_EQ(name.size(), 40) << name.toStdString();
}

TEST(ProgramCacheFile, PaddingBringsTheBinaryToAMultipleOfFour)
{
    // Each pair is the vendor length and the padding it should cause. Lengths 1 to 4 go through
    // the four possible remainders.
    const std::pair<int, int> cases[] = {{1, 3}, {2, 2}, {3, 1}, {4, 0}};
    const QByteArray key(40, 'a');
    for (const auto& c : cases) {
        const QByteArray file =
            CZebOglProgramBinaryCache::BuildFile(0, key, QByteArray(c.first, 'v'), "", "", 7, "BIN!");
        // The 44 is the four leading words, the profile, four string lengths, the format and the
        // binary length, 11 words in all. For a vendor of length 1, 44 + 40 + 1 = 85 needs 3 bytes
        // to reach 88, and the 4-byte binary makes 92.
        EXPECT_EQ(file.size(), 44 + key.size() + c.first + c.second + 4) << c.first;
        EXPECT_EQ(file.right(4), QByteArray("BIN!"));
    }
}

// One way to spoil a cache file. The damage function gets the bytes of a good file and returns
// what is written in its place; the name becomes the test name suffix.
struct SDamage
{
    const char* name;
    std::function<QByteArray(const QByteArray&)> damage;
    const char* message; // expected log text, or null
};

class ProgramCacheDamage : public ProgramCache, public ::testing::WithParamInterface<SDamage>
{
};

// Builds once to get a good file, replaces it with the damaged bytes, then builds twice more. The
// first of these must link once and write a new file, and the second must load that file without
// linking.
TEST_P(ProgramCacheDamage, FileIsDeletedRebuiltAndThenLoaded)
{
    if (!Ogl()->HasCap2(ZEB_OGL_CAP2_PROGRAM_BINARY))
        GTEST_SKIP() << "no program binaries";
    QString path;
    BuildAndCountLinks(&path);
    const QByteArray good = ReadFile(path);
    ASSERT_GT(good.size(), 40);
    WriteFile(path, GetParam().damage(good));
    // Capturing starts after the damage and before the rebuild, so the log holds what the cache
    // says about this file.
    CapturedStderr captured;
    EXPECT_EQ(BuildAndCountLinks(), 1);
    const QByteArray log = captured.Take();
    // A null message means that the log is not checked, not that it has to be empty.
    if (GetParam().message) {
        EXPECT_NE(log.indexOf(GetParam().message), -1) << log.constData();
    }
    const QByteArray rebuilt = ReadFile(path);
    ASSERT_GT(rebuilt.size(), 40);
    EXPECT_EQ(U32At(rebuilt, 0), 20999u);
    EXPECT_EQ(BuildAndCountLinks(), 0);
}

// Changes one field and writes the file again with matching lengths, so it is still well formed
// and can be refused only for what the field says.
QByteArray WithField(const QByteArray& good, const std::function<void(SCacheFile&)>& change)
{
    SCacheFile f = SCacheFile::Parse(good);
    change(f);
    return f.Build();
}

// The array is taken by value, and data() detaches it from the shared original, so the good bytes
// stay as they are. Offset + 4 must lie within the array.
QByteArray PatchU32(QByteArray b, int offset, uint32_t v)
{
    qToLittleEndian<uint32_t>(v, b.data() + offset);
    return b;
}

// The cases go from unreadable to merely foreign. KeyLengthPastTheEnd patches offset 20, the key's
// length right after the profile; 0x7FFFFFF0 plus the 24 bytes before the key exceeds a signed
// 32-bit integer, so a bounds check that adds them in int would overflow. GarbageBinary keeps the
// strings and lengths intact, which leaves only the binary's content to be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramCacheDamage,
    ::testing::Values(
        SDamage{"Empty", [](const QByteArray&) { return QByteArray(); },
                "Shader program cache size too small!"},
        SDamage{"Short", [](const QByteArray& g) { return g.left(7); },
                "Shader program cache size too small!"},
        SDamage{"WrongMagic", [](const QByteArray& g) { return PatchU32(g, 0, 1234); },
                "Wrong magic number in shader program cache!"},
        SDamage{"OtherValueAtFour", [](const QByteArray& g) { return PatchU32(g, 4, 4); }, nullptr},
        SDamage{
            "ForeignDriver",
            [](const QByteArray& g) { return WithField(g, [](SCacheFile& f) { f.version += " (other)"; }); },
            nullptr},
        SDamage{"OtherVendor",
                [](const QByteArray& g) { return WithField(g, [](SCacheFile& f) { f.vendor = "Someone"; }); },
                nullptr},
        SDamage{"OtherProfile",
                [](const QByteArray& g) { return WithField(g, [](SCacheFile& f) { f.profile ^= 1; }); },
                nullptr},
        SDamage{"KeyLengthPastTheEnd", [](const QByteArray& g) { return PatchU32(g, 20, 0x7FFFFFF0u); },
                nullptr},
        SDamage{"OtherProgramsKey",
                [](const QByteArray& g) { return WithField(g, [](SCacheFile& f) { f.key.fill('0'); }); },
                "Shader program cache file holds another program!"},
        SDamage{"OldFormatWithoutKey",
                [](const QByteArray& g) {
                    // What earlier versions wrote: value 2 at offset 4 and no key field.
                    const SCacheFile f = SCacheFile::Parse(g);
                    // The first 20 bytes are the four leading words and the profile, which this
                    // layout shares with the current one.
                    QByteArray old = g.left(20);
                    old = PatchU32(old, 4, 2);
                    for (const QByteArray* s : {&f.vendor, &f.renderer, &f.version}) {
                        QByteArray n(4, '\0');
                        qToLittleEndian<uint32_t>(uint32_t(s->size()), n.data());
                        old += n + *s;
                    }
                    QByteArray tail(8, '\0');
                    qToLittleEndian<uint32_t>(f.format, tail.data());
                    qToLittleEndian<uint32_t>(uint32_t(f.binary.size()), tail.data() + 4);
                    old += tail;
                    // Pads to the next multiple of four, as the current layout does: a size of 93
                    // gets 3 zero bytes, and a size of 96 gets none.
                    old += QByteArray(((old.size() + 3) & ~3) - old.size(), '\0');
                    return old + f.binary;
                },
                nullptr},
        SDamage{"BinaryLengthPastTheEnd",
                [](const QByteArray& g) {
                    const SCacheFile f = SCacheFile::Parse(g);
                    // Four leading words, the profile, four string lengths and the format make 40
                    // bytes; with the string contents added, this is the offset of the binary's
                    // length.
                    const int at = 40 + f.key.size() + f.vendor.size() + f.renderer.size() + f.version.size();
                    // The binary ends the file, so a length one larger reaches exactly one byte
                    // past the end, the smallest overrun a bounds check has to notice.
                    return PatchU32(g, at, uint32_t(f.binary.size() + 1));
                },
                nullptr},
        SDamage{"TruncatedBinary", [](const QByteArray& g) { return g.left(g.size() - 16); }, nullptr},
        SDamage{
            "GarbageBinary",
            [](const QByteArray& g) { return WithField(g, [](SCacheFile& f) { f.binary.fill('\x5A'); }); },
            nullptr}),
    [](const ::testing::TestParamInfo<SDamage>& info) { return std::string(info.param.name); });

// ---- files belong to their program ----

// A fragment stage that paints one colour, given as GLSL vec4 arguments.
SZebShaderStage SolidColourStage(const QByteArray& rgba)
{
    // The colour is part of the source text, so two colours give two different programs, each with
    // its own key and cache file.
    const QByteArray source =
        "#version 150\nout vec4 fragColor;\nvoid main() { fragColor = vec4(" + rgba + "); }\n";
    CKvcBytes b = KvcHeader(1, 4);
    b.U16(0).U16(1).Variable("fragColor", 4, 0, 0xFFFF);       // no inputs; one output
    b.U16(0).U16(0).U16(0).U16(0).U16(0).I32(0).I32(0).I32(0); // the other tables, work-group size
    b.U16(1).Variant(1, 150, 0, source).U16(0);
    SZebShaderStage stage;
    stage.stage = ZEB_STAGE_FRAGMENT;
    // The caller has to call Release on the returned stage once the pipeline is built.
    stage.shader = CZebShader::Deserialize(KvcWrap(b.Data()));
    return stage;
}

// Tests that a cache file serves only the program it was written for. Drawing is needed as well as
// counting links, because a wrongly loaded program would link nothing and show itself only by its
// colour.
class ProgramCacheOwnership : public QuadDrawFixture
{
protected:
    // If the pipeline is invalid, path and pixel stay empty and only links is filled in.
    struct SDrawn
    {
        QString path;  // the pipeline's cache file
        int links = 0; // programs linked to build it
        std::vector<uint8_t> pixel;
    };

    // Builds the pipeline painting rgba, draws one quad with it and reads one pixel back. The
    // pipeline is gone afterwards, so the next build of the same program goes through its file.
    SDrawn BuildAndDraw(const QByteArray& rgba)
    {
        SDrawn drawn;
        SZebShaderStage fs = SolidColourStage(rgba);
        EXPECT_TRUE(fs.shader && fs.shader->HasVariants());
        CountingGlTable counting(Ogl()->GL());
        // Only the fragment stage is set here; the vertex stage is the one MakePipeline provides.
        // The callback refers to fs, so fs may be released only after this call.
        ResourcePtr<CZebGraphicsPipelineState> p(
            MakePipeline(ZEB_FORMAT_RGBA8, [&](SZebGraphicsPipelineDesc& d) { d.SetShaderStage(fs); }));
        fs.Release();
        drawn.links = counting.Count(kGlLinkProgram);
        // An ASSERT macro cannot be used in a function that returns a value, so the failure is
        // recorded by hand and the unfinished result returned.
        if (!p->IsValid()) {
            ADD_FAILURE() << "pipeline " << rgba.constData();
            return drawn;
        }
        drawn.path = CZebOglProgramBinaryCache::Instance()->FilePath(
            static_cast<CZebOglGraphicsPipelineState*>(p.get())->Program()->key);
        // The texture is left unfilled because the solid-colour shader samples nothing; it is
        // there to complete the bindings.
        ResourcePtr<CZebTexture> source(MakeTexture(4, 4));
        ResourcePtr<CZebTexture> target(MakeTexture(4, 4));
        ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(m_uniforms.get(), source.get()));
        RunPass({target.get(), p.get(), bindings.get(), m_vertices.get()});
        const std::vector<uint8_t> image = Read(target.get());
        // The first four bytes are one RGBA pixel, which is enough for a quad of a single colour.
        drawn.pixel.assign(image.begin(), image.begin() + 4);
        return drawn;
    }
};

TEST_F(ProgramCacheOwnership, SwappedFilesAreRejectedAndEachPipelineKeepsItsColour)
{
    if (!Ogl()->HasCap2(ZEB_OGL_CAP2_PROGRAM_BINARY))
        GTEST_SKIP() << "no program binaries";
    const std::vector<uint8_t> red = {255, 0, 0, 255}, green = {0, 255, 0, 255};
    SDrawn r = BuildAndDraw("1.0, 0.0, 0.0, 1.0");
    SDrawn g = BuildAndDraw("0.0, 1.0, 0.0, 1.0");
    // Colours and paths are established first; without two correct pipelines and two separate
    // files the swap below would prove nothing.
    ASSERT_EQ(r.pixel, red);
    ASSERT_EQ(g.pixel, green);
    ASSERT_NE(r.path, g.path);
    const QByteArray redFile = ReadFile(r.path), greenFile = ReadFile(g.path);
    ASSERT_FALSE(redFile.isEmpty());
    ASSERT_FALSE(greenFile.isEmpty());
    // After the swap both files are well formed and come from this very driver. The key stored
    // inside is what gives them away; without that check the red pipeline would draw green.
    WriteFile(r.path, greenFile);
    WriteFile(g.path, redFile);

    CapturedStderr captured;
    r = BuildAndDraw("1.0, 0.0, 0.0, 1.0");
    g = BuildAndDraw("0.0, 1.0, 0.0, 1.0");
    EXPECT_EQ(r.pixel, red);
    EXPECT_EQ(g.pixel, green);
    EXPECT_EQ(r.links, 1) << "a file of another program is compiled afresh";
    EXPECT_EQ(g.links, 1);
    EXPECT_NE(captured.Take().indexOf("Shader program cache file holds another program!"), -1);
    // The rebuilt files are each pipeline's own again, and load without linking.
    r = BuildAndDraw("1.0, 0.0, 0.0, 1.0");
    g = BuildAndDraw("0.0, 1.0, 0.0, 1.0");
    EXPECT_EQ(r.pixel, red);
    EXPECT_EQ(g.pixel, green);
    EXPECT_EQ(r.links, 0);
    EXPECT_EQ(g.links, 0);
}

// ---- a second process compiles nothing ----

TEST(ProgramCacheChild, DISABLED_BuildsTheTexturedQuadPipeline)
{
    VANTREL_REQUIRE_GL();
    // Device and context are made by hand here, with no fixture. The context is deleted at the end
    // of the test, before the device that created it goes out of scope.
    std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(ZEB_BACKEND_OPENGL));
    CZebContext* context = CreateRenderContext(device.get());
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->MakeCurrent());
    auto* ogl = static_cast<CZebOglContext*>(context);
    {
        // The inner block ends the counting and releases the pipeline while the context is still
        // current.
        CountingGlTable counting(ogl->GL());
        SZebRenderTargetFormat f;
        f.InitSingle(ZEB_FORMAT_RGBA8, -1, -1, 0);
        SZebGraphicsPipelineDesc desc;
        desc.Init(f);
        SZebShaderStage vs, fs;
        LoadZebShaderStage(&vs, ":/shaders/DrawTexture2DCommon.vert.kvc", 0, 0);
        LoadZebShaderStage(&fs, ":/shaders/DrawTexture2DCommon.frag.kvc", 1, 0);
        desc.SetShaderStage(vs);
        desc.SetShaderStage(fs);
        vs.Release();
        fs.Release();
        CZebGraphicsPipelineState* p = context->CreateGraphicsPipelineState(desc);
        EXPECT_TRUE(p->IsValid());
        // The parent test searches the child's output for this exact wording, so change both
        // together.
        std::printf("shaders compiled=%d programs linked=%d\n", counting.Count(kGlCompileShader),
                    counting.Count(kGlLinkProgram));
        p->Release();
    }
    context->DoneCurrent();
    delete context;
}

TEST(ProgramCacheProcesses, SecondProcessCompilesNoShader)
{
    VANTREL_REQUIRE_GL();
    // Both children get the same fresh folder as home: the first finds no cache there, and the
    // second finds what the first has stored.
    const QString home = MakeTempDir("programcache");
    const QString filter = "ProgramCacheChild.DISABLED_BuildsTheTexturedQuadPipeline";
    const QByteArray first = RunChild(home, filter);
    // Two shaders, vertex and fragment, are compiled and linked into one program. This also shows
    // that the zeros expected next are due to the cache and not to counters that never move.
    EXPECT_NE(first.indexOf("shaders compiled=2 programs linked=1"), -1) << first.constData();
    const QByteArray second = RunChild(home, filter);
    EXPECT_NE(second.indexOf("shaders compiled=0 programs linked=0"), -1) << second.constData();
}

// Run in a child process, so that a cache read that blocks fails the parent's wait instead of
// hanging the suite: a FIFO in place of the pipeline's cache file.
TEST(ProgramCacheChild, DISABLED_FifoInPlaceOfTheCacheFileIsSkippedAndReplaced)
{
    VANTREL_REQUIRE_GL();
    // A fixture driven by hand: Run calls SetUp and TearDown itself, in place of the test runner.
    // TestBody is overridden because it is pure virtual in the base and the object could not be
    // created otherwise.
    struct Child : ProgramCache
    {
        void TestBody() override {}
        void Run()
        {
            SetUp();
            // A fatal assertion inside SetUp only returns from SetUp, so it has to be asked for
            // here before the context is used.
            ASSERT_FALSE(HasFatalFailure());
            // Check is a function of its own so that a failed assertion in it returns here and
            // TearDown still runs.
            Check();
            TearDown();
        }
        void Check()
        {
            ASSERT_TRUE(Ogl()->HasCap2(ZEB_OGL_CAP2_PROGRAM_BINARY));
            QString path;
            // The parent gives this child a fresh home folder, so the first build finds no file
            // and has to link.
            EXPECT_EQ(BuildAndCountLinks(&path), 1);
            // The regular file has to go first, as mkfifo fails when the path already exists.
            // Opening a FIFO for reading normally waits for a writer, and here there is none.
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            CapturedStderr captured;
            EXPECT_EQ(BuildAndCountLinks(), 1); // built, not loaded, and not stuck in open()
            EXPECT_NE(captured.Take().indexOf("Shader program cache file is not a regular file:"), -1);
            EXPECT_TRUE(QFileInfo(path).isFile()) << "the FIFO gave way to a fresh cache file";
            EXPECT_EQ(BuildAndCountLinks(), 0);
        }
    } child;
    child.Run();
}

TEST(ProgramCacheProcesses, FifoInPlaceOfACacheFileDoesNotHangTheBuild)
{
    VANTREL_REQUIRE_GL();
    // The output is not searched: the conditions are assertions inside the child.
    RunChild(MakeTempDir("programcachefifo"),
             "ProgramCacheChild.DISABLED_FifoInPlaceOfTheCacheFileIsSkippedAndReplaced");
}

// ---- uniform emulation on an old GL version ----

// Draws the gradient at half opacity into a file (run with MESA_GL_VERSION_OVERRIDE=2.1, where only
// the GLSL 1.20 variant with plain uniforms can be compiled).
TEST(UniformEmulationChild, DISABLED_DrawsWithEmulatedUniforms)
{
    VANTREL_REQUIRE_GL();
    // The parent chooses the path of the image and passes it in this variable; without it the
    // child has nowhere to put its result.
    const QString out = qEnvironmentVariable("VANTREL_PIPELINE_IMAGE");
    ASSERT_FALSE(out.isEmpty());
    struct Child : PipelineFixture
    {
        void TestBody() override {}
        void Run(const QString& out)
        {
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
            // Draw is separate from Run so that its assertions cannot skip TearDown.
            Draw(out);
            TearDown();
        }
        void Draw(const QString& out)
        {
            // Shows that the version override took effect. Otherwise the child would draw with
            // uniform buffers and the parent would compare that path with itself.
            EXPECT_LT(Ogl()->GLMajor(), 3);
            ResourcePtr<CZebGraphicsPipelineState> p(MakePipeline(ZEB_FORMAT_RGBA8));
            ASSERT_TRUE(p->IsValid());
            // The two checks below show which path is in use: no uniform blocks at all, and plain
            // uniforms filled in their place.
            SZebOglProgram* program = static_cast<CZebOglGraphicsPipelineState*>(p.get())->Program();
            EXPECT_TRUE(program->uniformBlocks.empty());
            EXPECT_EQ(program->emulatedUniforms.size(), 2u); // mvp and opacity
            const std::vector<uint8_t> gradient = Gradient(16, 8);
            ResourcePtr<CZebTexture> source(MakeTexture(16, 8, &gradient));
            ResourcePtr<CZebTexture> target(MakeTexture(16, 8));
            ResourcePtr<CZebBuffer> vertices(MakeVertexBuffer());
            ResourcePtr<CZebBuffer> uniforms(MakeUniforms(0.5f));
            ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(uniforms.get(), source.get()));
            SPass pass{target.get(), p.get(), bindings.get(), vertices.get()};
            RunPass(pass);
            {
                // Same values again: the uniform value cache sends nothing; the matrix always goes.
                CountingGlTable counting(Ogl()->GL());
                // The first run has already sent the values, so this one shows which of them are
                // sent again when nothing has changed.
                RunPass(pass);
                EXPECT_EQ(counting.Count(kGlUniform1f), 0);
                EXPECT_EQ(counting.Count(kGlUniformMatrix4fv), 1);
            }
            const std::vector<uint8_t> image = Read(target.get());
            // The file is bare pixel bytes without a header, 16 * 8 * 4 = 512 of them, because the
            // parent compares it directly with its own read-back.
            QFile f(out);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(image.data()), qint64(image.size()));
        }
    } child;
    child.Run(out);
}

class UniformEmulation : public PipelineFixture
{
};

// Draws the reference with uniform buffers in this process, lets a child draw the same scene with
// emulated uniforms, and compares the bytes. Texture size, gradient and opacity are written out in
// both places and have to stay equal.
TEST_F(UniformEmulation, OldGlVersionDrawsTheSameImageAsUniformBuffers)
{
    ResourcePtr<CZebGraphicsPipelineState> p(MakePipeline(ZEB_FORMAT_RGBA8));
    ASSERT_TRUE(p->IsValid());
    // The reference must come from the uniform-buffer path; if this process emulated uniforms too,
    // equal images would say nothing.
    ASSERT_FALSE(static_cast<CZebOglGraphicsPipelineState*>(p.get())->Program()->uniformBlocks.empty());
    const std::vector<uint8_t> gradient = Gradient(16, 8);
    ResourcePtr<CZebTexture> source(MakeTexture(16, 8, &gradient));
    ResourcePtr<CZebTexture> target(MakeTexture(16, 8));
    ResourcePtr<CZebBuffer> vertices(MakeVertexBuffer());
    ResourcePtr<CZebBuffer> uniforms(MakeUniforms(0.5f));
    ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(uniforms.get(), source.get()));
    RunPass({target.get(), p.get(), bindings.get(), vertices.get()});
    const std::vector<uint8_t> expected = Read(target.get());
    // Without this check, an opacity ignored on both paths would give two equal images and pass.
    EXPECT_NE(expected, gradient); // half opacity changed every pixel's alpha at least

    const QString file = MakeTempDir("emulation") + "/image.rgba";
    RunChild(MakeTempDir("emulationhome"), "UniformEmulationChild.DISABLED_DrawsWithEmulatedUniforms",
             {"MESA_GL_VERSION_OVERRIDE=2.1", "VANTREL_PIPELINE_IMAGE=" + file});
    // If the child wrote no image, this is empty and the comparison fails. The match has to be
    // exact, with no tolerance for rounding.
    const QByteArray image = ReadFile(file);
    EXPECT_EQ(image, QByteArray(reinterpret_cast<const char*>(expected.data()), int(expected.size())));
}

} // namespace
