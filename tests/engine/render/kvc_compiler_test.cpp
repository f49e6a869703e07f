// The build-time shader compiler: its containers embedded under ":/shaders/" read back with the
// reflection of their sources, and the compiler run on sources written here.
#include "engine/foundation/nv_com_ptr.h"
#include "engine/render/opengl/zeb_shader.h"
#include "tests/engine/render/kvc_test_files.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

using vantrel::test::LoadShaderContainer;

// The compiler sits in the build tree beside the test executables' folder tree.
QString CompilerPath()
{
    // Climbs three levels from the folder of the running test executable, then goes down into the
    // compiler's folder. Nothing here checks that the program exists; a wrong path shows up in
    // Compile as a process that did not run.
    const QDir testDir = QFileInfo(vantrel::test::SelfExecutablePath()).dir();
    return QFileInfo(testDir.filePath(QStringLiteral("../../../engine/render/tools/vantrel_kvc_compiler")))
        .absoluteFilePath();
}

// What one compiler run left behind: its exit code, its error text and the container it wrote.
struct SRun
{
    // Stays -1 when the process did not finish, so it can be mistaken neither for the 0 of a
    // success nor for the 1 of a refusal.
    int exitCode = -1;
    QByteArray errors;
    // Null unless the run left an output file that could be loaded.
    CNvComPtr<CZebShader> shader;
};

// Writes the source to a temporary folder, runs the compiler on it with the input and output paths
// as arguments, and loads what it wrote. The file name matters as much as the text: the compiler
// takes only names ending in .vert or .frag.
SRun Compile(const QString& fileName, const QByteArray& source)
{
    const QDir dir(vantrel::test::MakeTempDir(QStringLiteral("kvc")));
    const QString input = dir.filePath(fileName);
    QFile file(input);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(source);
    // Closing flushes the buffered bytes, so the compiler process reads the whole source and not a
    // part of it.
    file.close();
    const QString output = input + QStringLiteral(".kvc");
    QProcess process;
    process.start(CompilerPath(), {input, output});
    SRun run;
    // False both when the process could not start and when it is still running after 60 seconds.
    // ADD_FAILURE is used because FAIL and the ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    if (!process.waitForFinished(60000)) {
        ADD_FAILURE() << "the compiler did not run: " << qPrintable(CompilerPath());
        return run;
    }
    run.exitCode = process.exitCode();
    run.errors = process.readAllStandardError();
    // Looked for whatever the exit code was, so a failed run that still wrote a container does not
    // go unnoticed in the refusal test.
    if (QFile::exists(output))
        run.shader = LoadShaderContainer(output);
    return run;
}

// The four variants that the embedded shaders carry, as kind, version and flags. The last value is
// 1 for the ES versions, so {1, 300, 1} is GLSL ES 300 and {1, 150, 0} is desktop GLSL 150.
const SZebShaderKey kKeys[] = {{1, 150, 0}, {1, 300, 1}, {1, 100, 1}, {1, 120, 0}};

} // namespace

// Pins the whole vertex interface that the renderer sees: inputs, outputs, block layout and the
// text of each variant. The OpenGL test builds its vertex and uniform data on these same values.
TEST(KvcCompiler, EmbeddedTexturedQuadVertexShaderReadsBack)
{
    const auto shader = LoadShaderContainer(QStringLiteral(":/shaders/DrawTexture2DCommon.vert.kvc"));
    ASSERT_TRUE(shader.Get()) << "the embedded container is missing";
    EXPECT_EQ(shader->Stage(), ZEB_SHADER_STAGE_VERTEX);
    ASSERT_TRUE(shader->HasVariants());
    const CZebShaderDesc* desc = shader->Description();
    ASSERT_NE(desc, nullptr);

    // List sizes are checked with ASSERT, which ends the test, because the lines below index into
    // the lists without a check of their own.
    ASSERT_EQ(desc->inputs.size(), 2u);
    EXPECT_EQ(desc->inputs[0].name, "pos");
    EXPECT_EQ(desc->inputs[0].type, ZEB_SHADER_TYPE_VEC2);
    EXPECT_EQ(desc->inputs[0].location, 0);
    EXPECT_EQ(desc->inputs[1].name, "texCoord");
    EXPECT_EQ(desc->inputs[1].location, 1);
    ASSERT_EQ(desc->outputs.size(), 1u);
    EXPECT_EQ(desc->outputs[0].name, "vTexCoord");

    // std140: a mat4 then a float, 68 bytes.
    ASSERT_EQ(desc->uniformBlocks.size(), 1u);
    const SZebShaderBlock& block = desc->uniformBlocks[0];
    EXPECT_EQ(block.typeName, "buf");
    EXPECT_EQ(block.instanceName, "ubuf");
    // The size ends with the last member, 64 + 4 = 68; it is not rounded up to the next multiple
    // of 16, which would be 80.
    EXPECT_EQ(block.size, 68);
    EXPECT_EQ(block.binding, 0);
    EXPECT_EQ(block.descriptorSet, 0);
    ASSERT_EQ(block.members.size(), 2u);
    EXPECT_EQ(block.members[0].name, "mvp");
    EXPECT_EQ(block.members[0].type, ZEB_SHADER_TYPE_MAT4);
    EXPECT_EQ(block.members[0].offset, 0);
    EXPECT_EQ(block.members[0].size, 64);
    // Bytes from one column to the next: four columns of 16 give the 64 bytes of the matrix.
    EXPECT_EQ(block.members[0].matrixStride, 16);
    EXPECT_EQ(block.members[1].name, "opacity");
    EXPECT_EQ(block.members[1].type, ZEB_SHADER_TYPE_FLOAT);
    EXPECT_EQ(block.members[1].offset, 64);
    EXPECT_EQ(block.members[1].size, 4);
    // Lists for resources the source does not use must be present but empty.
    EXPECT_TRUE(desc->samplers.empty());
    EXPECT_TRUE(desc->pushConstantBlocks.empty());
    EXPECT_TRUE(desc->storageBlocks.empty());
    EXPECT_TRUE(desc->storageImages.empty());

    for (const SZebShaderKey& key : kKeys) {
        // An absent key gives a variant with an empty source, so a missing variant fails at the
        // version line check.
        const SZebShaderVariant variant = shader->FindVariant(key);
        // Only 300 gets the "es" suffix. ES 100 is written as plain "#version 100", because that
        // version of the language has no suffix.
        const QByteArray version =
            "#version " + QByteArray::number(key.version) + (key.version == 300 ? " es\n" : "\n");
        EXPECT_TRUE(variant.source.startsWith(version)) << key.version;
        EXPECT_EQ(variant.entryPoint, "main");
        // Real uniform blocks from 150 and ES 300 on; plain instance_member uniforms before.
        const bool modern = key.version >= 150;
        // The version number alone separates the two groups: 150 and 300 are modern, 100 and 120
        // are not, whether they are ES or desktop.
        EXPECT_EQ(variant.flags,
                  modern ? ZEB_SHADER_VARIANT_UNIFORM_BLOCKS : ZEB_SHADER_VARIANT_UNDERSCORE_UNIFORMS);
        // Checked from both sides: a legacy source declares ubuf_mvp and has no ubuf.mvp left, a
        // modern one the other way round.
        EXPECT_EQ(variant.source.contains("uniform mat4 ubuf_mvp;"), !modern) << key.version;
        EXPECT_EQ(variant.source.contains("ubuf.mvp"), modern) << key.version;
    }
}

TEST(KvcCompiler, EmbeddedFragmentShaderMatchesTheVertexInterface)
{
    const auto vertex = LoadShaderContainer(QStringLiteral(":/shaders/DrawTexture2DCommon.vert.kvc"));
    const auto fragment = LoadShaderContainer(QStringLiteral(":/shaders/DrawTexture2DCommon.frag.kvc"));
    ASSERT_TRUE(vertex.Get() && fragment.Get());
    EXPECT_EQ(fragment->Stage(), ZEB_SHADER_STAGE_FRAGMENT);
    const CZebShaderDesc* desc = fragment->Description();
    ASSERT_NE(desc, nullptr);
    ASSERT_EQ(desc->samplers.size(), 1u);
    EXPECT_EQ(desc->samplers[0].name, "texSampler");
    EXPECT_EQ(desc->samplers[0].type, ZEB_SHADER_TYPE_SAMPLER2D);
    // The number differs from the vertex block's binding 0, so the two resources of this shader
    // pair do not share one.
    EXPECT_EQ(desc->samplers[0].binding, 1);
    ASSERT_EQ(desc->outputs.size(), 1u);
    EXPECT_EQ(desc->outputs[0].name, "fragColor");
    EXPECT_EQ(desc->outputs[0].type, ZEB_SHADER_TYPE_VEC4);
    // Every vertex output has the fragment input of the same location and name.
    for (const SZebShaderVariable& output : vertex->Description()->outputs) {
        bool found = false;
        for (const SZebShaderVariable& input : desc->inputs) {
            // Inputs are paired by location first and then compared by name. Equal locations are
            // not enough, since the older GLSL versions link varyings by name. Fragment inputs
            // without a vertex output are not looked for.
            if (input.location == output.location) {
                EXPECT_EQ(input.name, output.name);
                found = true;
            }
        }
        EXPECT_TRUE(found) << output.name.constData();
    }
    // GLSL 120 samples with texture2D, while 150 has the overloaded texture, so the call itself is
    // rewritten for each version.
    EXPECT_EQ(fragment->FindVariant({1, 120, 0}).source.contains("texture2D(texSampler"), true);
    EXPECT_EQ(fragment->FindVariant({1, 150, 0}).source.contains("texture(texSampler"), true);
}

TEST(KvcCompiler, LaysOutBlocksByStd140AndKeepsArrays)
{
    // One source holds the awkward cases together: a gap in the input locations, both kinds of
    // comment, a function with an "in" parameter, members that need padding, and an array that is
    // indexed in main.
    const SRun run = Compile(QStringLiteral("Smooth.vert"), R"(#version 440
layout(location = 0) in vec2 pos;
layout(location = 2) in vec2 posOffset; // a comment
/* a block
   comment */
layout(std140, binding = 2) uniform buf {
    mat4 mvp;
    vec2 pixelSize;
    float edgeSize;
    float opacity;
    mat3 texMat;
    vec3 tint;
    float weights[3];
    vec4 last;
} ubuf;
vec2 helper(in vec2 v) { return v * ubuf.pixelSize; }
void main() { gl_Position = ubuf.mvp * vec4(helper(pos + posOffset), 0.0, 1.0) * ubuf.weights[1]; }
)");
    ASSERT_EQ(run.exitCode, 0) << run.errors.constData();
    ASSERT_TRUE(run.shader.Get());
    const CZebShaderDesc* desc = run.shader->Description();
    ASSERT_NE(desc, nullptr);
    ASSERT_EQ(desc->inputs.size(), 2u);
    // The second input has location 2, so the index in the list must not be taken for the
    // location.
    EXPECT_EQ(desc->inputs[1].location, 2);
    ASSERT_EQ(desc->uniformBlocks.size(), 1u);
    const SZebShaderBlock& block = desc->uniformBlocks[0];
    EXPECT_EQ(block.binding, 2);
    // One row for each block member. A dims of 0 means that the member is not an array; otherwise
    // it is the length of its single dimension.
    struct SExpected
    {
        const char* name;
        uint16_t type;
        int32_t offset;
        int32_t size;
        int32_t dims;
        uint16_t arrayStride;
    };
    // The offsets follow from alignment. The vec2 and two floats fill 64 to 80, and the mat3 takes
    // three columns of 16, so it ends at 128. The vec3 ends at 140, but an array starts on a
    // multiple of 16, so weights begins at 144. Its three elements take 16 bytes each and end at
    // 192, where last begins.
    const SExpected expected[] = {
        {"mvp", 11, 0, 64, 0, 0},       {"pixelSize", 2, 64, 8, 0, 0}, {"edgeSize", 1, 72, 4, 0, 0},
        {"opacity", 1, 76, 4, 0, 0},    {"texMat", 8, 80, 48, 0, 0},   {"tint", 3, 128, 12, 0, 0},
        {"weights", 1, 144, 48, 3, 16}, {"last", 4, 192, 16, 0, 0},
    };
    // Equal lengths are required first, since the loop indexes both lists with the same i.
    ASSERT_EQ(block.members.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const SZebShaderMember& m = block.members[i];
        EXPECT_EQ(m.name, expected[i].name);
        EXPECT_EQ(m.type, expected[i].type) << expected[i].name;
        EXPECT_EQ(m.offset, expected[i].offset) << expected[i].name;
        EXPECT_EQ(m.size, expected[i].size) << expected[i].name;
        // A plain member must have an empty dimension list, not a list holding 0 or 1.
        EXPECT_EQ(m.arrayDims,
                  expected[i].dims ? std::vector<int32_t>{expected[i].dims} : std::vector<int32_t>{})
            << expected[i].name;
        EXPECT_EQ(m.arrayStride, expected[i].arrayStride) << expected[i].name;
    }
    // The last member starts at 192 and takes 16 bytes.
    EXPECT_EQ(block.size, 208);
    // The helper's "in" parameter did not make its body a declaration; the legacy variants use
    // plain uniforms, arrays included.
    const QByteArray legacy = run.shader->FindVariant({1, 120, 0}).source;
    // The array length stays in the declaration, and the index stays in the use: ubuf.weights[1]
    // becomes ubuf_weights[1].
    EXPECT_TRUE(legacy.contains("uniform float ubuf_weights[3];")) << legacy.constData();
    EXPECT_TRUE(legacy.contains("ubuf_weights[1]")) << legacy.constData();
    EXPECT_TRUE(legacy.contains("vec2 helper(in vec2 v) { return v * ubuf_pixelSize; }"))
        << legacy.constData();
    // Comments are dropped from the generated text.
    EXPECT_FALSE(legacy.contains("a comment"));
}

// The uint type exists from GLSL 130 and ES 300 on, so no 100 or 120 variant can express this
// block. The compiler leaves those two out and still reports success.
TEST(KvcCompiler, SourcesNeedingNewerGlslGetOnlyTheModernVariants)
{
    const SRun run = Compile(QStringLiteral("Counter.frag"), R"(#version 440
layout(location = 0) in vec2 vTexCoord;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf { uint count; } ubuf;
void main() { fragColor = vec4(float(ubuf.count)); }
)");
    ASSERT_EQ(run.exitCode, 0) << run.errors.constData();
    ASSERT_TRUE(run.shader.Get());
    // Together with the two sources found below, a count of 2 also rules out the ES 100 variant,
    // which is not looked up itself.
    EXPECT_EQ(run.shader->Variants().size(), 2u);
    EXPECT_FALSE(run.shader->FindVariant({1, 150, 0}).source.isEmpty());
    EXPECT_FALSE(run.shader->FindVariant({1, 300, 1}).source.isEmpty());
    EXPECT_TRUE(run.shader->FindVariant({1, 120, 0}).source.isEmpty());
}

// Compiles a matching vertex and fragment pair, since the qualifier must agree on both sides of
// the interface for a program to link.
TEST(KvcCompiler, FlatVaryingsStayFlatWhereGlslHasThemAndAreInterpolatedElsewhere)
{
    // Only the second output is flat. The plain vPos beside it shows whether the qualifier spreads
    // to its neighbour.
    const SRun vertex = Compile(QStringLiteral("Params.vert"), R"(#version 440
layout(location = 0) in vec2 pos;
layout(std140, binding = 0) uniform P { vec4 p0; } params;
layout(location = 0) out vec2 vPos;
layout(location = 1) flat out vec4 vParams0;
void main() { vPos = pos; vParams0 = params.p0; gl_Position = vec4(pos, 0.0, 1.0); }
)");
    const SRun fragment = Compile(QStringLiteral("Params.frag"), R"(#version 440
layout(location = 0) in vec2 vPos;
layout(location = 1) flat in vec4 vParams0;
layout(location = 0) out vec4 fragColor;
void main() { fragColor = vParams0 * vPos.x; }
)");
    ASSERT_EQ(vertex.exitCode, 0) << vertex.errors.constData();
    ASSERT_EQ(fragment.exitCode, 0) << fragment.errors.constData();
    ASSERT_TRUE(vertex.shader.Get() && fragment.shader.Get());
    // Flat on the modern variants only, and only on the flat ones.
    for (const SZebShaderKey key : {SZebShaderKey{1, 150, 0}, SZebShaderKey{1, 300, 1}}) {
        const QByteArray vs = vertex.shader->FindVariant(key).source;
        const QByteArray fs = fragment.shader->FindVariant(key).source;
        EXPECT_TRUE(vs.contains("flat out vec4 vParams0;")) << vs.constData();
        EXPECT_TRUE(fs.contains("flat in vec4 vParams0;")) << fs.constData();
        EXPECT_FALSE(vs.contains("flat out vec2 vPos")) << vs.constData();
        EXPECT_FALSE(fs.contains("flat in vec2 vPos")) << fs.constData();
    }
    // GLSL 100 and 120 have no flat qualifier, so both stages declare a plain varying. The word
    // must be missing from the whole text, which works because no name in these sources contains
    // it.
    for (const SZebShaderKey key : {SZebShaderKey{1, 100, 1}, SZebShaderKey{1, 120, 0}}) {
        const QByteArray vs = vertex.shader->FindVariant(key).source;
        const QByteArray fs = fragment.shader->FindVariant(key).source;
        EXPECT_TRUE(vs.contains("varying vec4 vParams0;")) << vs.constData();
        EXPECT_TRUE(fs.contains("varying vec4 vParams0;")) << fs.constData();
        EXPECT_FALSE(vs.contains("flat")) << vs.constData();
        EXPECT_FALSE(fs.contains("flat")) << fs.constData();
    }
    // The reflection is the same as for any other varying.
    ASSERT_EQ(fragment.shader->Description()->inputs.size(), 2u);
    EXPECT_EQ(fragment.shader->Description()->inputs[1].name, "vParams0");
    EXPECT_EQ(fragment.shader->Description()->inputs[1].location, 1);
}

// Each source has a single fault, so the message shows which rule refused it.
TEST(KvcCompiler, RefusesSourcesItCannotDescribe)
{
    // The name chooses the stage by its ending, and message is a part of the expected error text,
    // not all of it.
    struct SCase
    {
        const char* name;
        const char* source;
        const char* message;
    };
    // The two flat cases mark the limits of the qualifier: it is taken between the stages, but not
    // on a vertex input or a fragment output. In the last row the source is fine and only the file
    // name is refused.
    const SCase cases[] = {
        {"Loose.frag", "uniform float k;\nvoid main() {}\n", "unsupported declaration"},
        {"Smooth.vert", "layout(location = 0) smooth out vec2 k;\nvoid main() {}\n",
         "unsupported declaration"},
        {"FlatInput.vert", "layout(location = 0) flat in vec2 k;\nvoid main() {}\n", "can be flat"},
        {"FlatOutput.frag", "layout(location = 0) flat out vec4 k;\nvoid main() {}\n", "can be flat"},
        {"NoLocation.vert", "layout(std140) in vec2 pos;\nvoid main() {}\n", "needs a location"},
        {"NoInstance.frag", "layout(std140, binding = 0) uniform buf { float a; };\nvoid main() {}\n",
         "needs an instance name"},
        {"Cube.frag", "layout(binding = 0) uniform samplerCube c;\nvoid main() {}\n",
         "unsupported uniform type"},
        {"Open.vert", "void main() {\n", "unterminated statement"},
        {"Shader.geom", "void main() {}\n", "must end in .vert or .frag"},
    };
    for (const SCase& c : cases) {
        const SRun run = Compile(QString::fromLatin1(c.name), c.source);
        // Exactly 1, so a compiler that never ran, with its -1, does not pass for one that refused
        // the source.
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_TRUE(run.errors.contains(c.message)) << c.name << ": " << run.errors.constData();
        // A refusal must not leave a container behind that could be loaded later.
        EXPECT_FALSE(run.shader.Get()) << c.name;
    }
}
