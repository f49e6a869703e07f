// Reading the reflection tables of a compiled shader and the uniform-block rewrite of GLSL text.
#include "engine/foundation/nv_com_ptr.h"
#include "engine/render/opengl/zeb_shader_desc.h"
#include "tests/engine/render/kvc_test_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <vector>

using vantrel::test::CKvcBytes;

namespace {

// A buffer that records the size of every read asked of it.
class CRecordingBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    // Holds one entry per request, in the order the requests were made, so a test can check both
    // how many reads took place and how large each one was.
    std::vector<qint64> readSizes;

protected:
    // The size is stored before the base class reads, so the entry is the amount asked for even
    // where fewer bytes come back.
    qint64 readData(char* data, qint64 maxSize) override
    {
        readSizes.push_back(maxSize);
        return QBuffer::readData(data, maxSize);
    }
};

CNvComPtr<CZebShaderDesc> ReadDesc(const QByteArray& bytes, bool* error = nullptr, qint64* left = nullptr)
{
    // QBuffer needs a pointer to a writable array, so the constant input is copied. The copy is
    // declared before the buffer and therefore outlives it.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    SZebShaderStream stream(&buffer);
    CNvComPtr<CZebShaderDesc> desc = CNvComPtr<CZebShaderDesc>::Adopt(CZebShaderDesc::Read(stream));
    if (error)
        *error = stream.error;
    // Zero here means the reader consumed exactly the bytes it was given; a larger value shows
    // that a field was skipped or read too narrow.
    if (left)
        *left = buffer.bytesAvailable();
    return desc;
}

// A description with one input, one output, a uniform block with a nested structure, one sampler.
CKvcBytes FullDescription()
{
    CKvcBytes b;
    b.U16(1).Variable("pos", 2, 0, 0xFFFF);
    b.U16(1).Variable("vTexCoord", 2, 0, 0xFFFF);
    // The block's 80 bytes are 16 for color plus 64 for lights, which is four array elements at a
    // stride of 16. The 3 is the binding.
    b.U16(1).Str("Params").Str("u").I32(80).U16(3).U16(0);
    // This count covers top-level members only. The nested member is announced by the last count
    // in the lights record, so intensity does not make a third member here.
    b.U16(2);
    b.Member("color", 4, 0, 16);
    // A structure member with one array dimension and one nested member.
    b.Str("lights").U16(64).I32(16).I32(64).U16(1).I32(4).U16(16).U16(0).U8(1).U16(1);
    b.Member("intensity", 1, 0, 4);
    b.U16(0); // push-constant blocks
    b.U16(0); // storage blocks
    b.U16(1).Variable("texSampler", 40, 0xFFFF, 1);
    b.U16(0); // storage images
    b.I32(8).I32(4).I32(1);
    return b;
}

} // namespace

// The error flag starts as true and the remaining byte count as -1, so the checks pass only if
// ReadDesc has written both.
TEST(KvcShaderDesc, ReadsEveryTableInStreamOrder)
{
    bool error = true;
    qint64 left = -1;
    const auto desc = ReadDesc(FullDescription().Data(), &error, &left);
    EXPECT_FALSE(error);
    EXPECT_EQ(left, 0);
    ASSERT_EQ(desc->inputs.size(), 1u);
    EXPECT_EQ(desc->inputs[0].name, "pos");
    EXPECT_EQ(desc->inputs[0].type, 2);
    EXPECT_EQ(desc->inputs[0].location, 0);
    // A slot written as 0xFFFF means that none was assigned. The input has a location but no
    // binding, while the sampler further down is the reverse.
    EXPECT_EQ(desc->inputs[0].binding, ZEB_SHADER_NO_SLOT);
    ASSERT_EQ(desc->outputs.size(), 1u);
    EXPECT_EQ(desc->outputs[0].name, "vTexCoord");
    ASSERT_EQ(desc->uniformBlocks.size(), 1u);
    const SZebShaderBlock& block = desc->uniformBlocks[0];
    EXPECT_EQ(block.typeName, "Params");
    EXPECT_EQ(block.instanceName, "u");
    EXPECT_EQ(block.size, 80);
    EXPECT_EQ(block.binding, 3);
    ASSERT_EQ(block.members.size(), 2u);
    EXPECT_EQ(block.members[0].name, "color");
    EXPECT_EQ(block.members[0].type, 4);
    EXPECT_EQ(block.members[0].size, 16);
    const SZebShaderMember& lights = block.members[1];
    EXPECT_EQ(lights.type, ZEB_SHADER_TYPE_STRUCT);
    EXPECT_EQ(lights.offset, 16);
    EXPECT_EQ(lights.arrayDims, std::vector<int32_t>{4});
    EXPECT_EQ(lights.arrayStride, 16);
    EXPECT_TRUE(lights.rowMajor);
    ASSERT_EQ(lights.members.size(), 1u);
    EXPECT_EQ(lights.members[0].name, "intensity");
    EXPECT_TRUE(desc->pushConstantBlocks.empty());
    ASSERT_EQ(desc->samplers.size(), 1u);
    EXPECT_EQ(desc->samplers[0].name, "texSampler");
    EXPECT_EQ(desc->samplers[0].type, ZEB_SHADER_TYPE_SAMPLER2D);
    EXPECT_EQ(desc->samplers[0].binding, 1);
    EXPECT_EQ(desc->workGroupSize[0], 8);
    EXPECT_EQ(desc->workGroupSize[1], 4);
    EXPECT_EQ(desc->workGroupSize[2], 1);
    EXPECT_TRUE(desc->HasReflection());
}

// Tables are numbered in stream order: inputs, outputs, uniform blocks, push-constant blocks,
// storage blocks, samplers and storage images. Each round fills one and leaves the other six
// empty.
TEST(KvcShaderDesc, HasReflectionWhenAnyOfTheSevenTablesHasAnEntry)
{
    EXPECT_FALSE(ReadDesc(CKvcBytes().EmptyDescription().Data())->HasReflection());
    // One entry in each table in turn: the counts before it are zero.
    for (int table = 0; table < 7; ++table) {
        CKvcBytes b;
        for (int i = 0; i < table; ++i)
            b.U16(0);
        b.U16(1);
        // The record must suit its table. Blocks in tables 2 and 4 carry two names, a
        // push-constant block only one, and the remaining tables hold plain variables.
        if (table == 2 || table == 4)
            b.Str("B").Str("b").I32(16).U16(0).U16(0).U16(0);
        else if (table == 3)
            b.Str("P").I32(16).U16(0);
        else
            b.Variable("v", 4, 0, 0);
        for (int i = table + 1; i < 7; ++i)
            b.U16(0);
        // The work-group size stays zero, so a true HasReflection can come only from the single
        // filled table.
        b.I32(0).I32(0).I32(0);
        bool error = true;
        EXPECT_TRUE(ReadDesc(b.Data(), &error)->HasReflection()) << "table " << table;
        // A record of the wrong shape would shift every later field, so the clean error flag also
        // confirms that the bytes above match what the reader expects.
        EXPECT_FALSE(error) << "table " << table;
    }
}

TEST(KvcShaderDesc, StreamEndingInsideTheUniformBlocksLeavesTheRestEmptyAndFlagsTheError)
{
    QByteArray bytes = FullDescription().Data();
    // Cut inside the uniform block's second member.
    bytes.truncate(bytes.indexOf("lights") + 3);
    bool error = false;
    const auto desc = ReadDesc(bytes, &error);
    EXPECT_TRUE(error);
    EXPECT_EQ(desc->inputs.size(), 1u);
    EXPECT_EQ(desc->outputs.size(), 1u);
    EXPECT_TRUE(desc->uniformBlocks.empty()); // the block cut short is not kept
    EXPECT_TRUE(desc->samplers.empty());
    EXPECT_EQ(desc->workGroupSize[0], 0);
    EXPECT_EQ(desc->workGroupSize[2], 0);
}

// Each length from zero to one byte short of the full stream is tried, so the cut falls once at
// every position, including inside counts, names and the final work-group size.
TEST(KvcShaderDesc, EveryTruncationFlagsTheErrorAndKeepsOnlyWholeRecords)
{
    const QByteArray full = FullDescription().Data();
    for (int length = 0; length < full.size(); ++length) {
        bool error = false;
        const auto desc = ReadDesc(full.left(length), &error);
        ASSERT_TRUE(error) << length;
        for (const SZebShaderVariable& v : desc->inputs)
            EXPECT_EQ(v.name, "pos") << length;
        for (const SZebShaderBlock& block : desc->uniformBlocks)
            EXPECT_EQ(block.members.size(), 2u) << length;
        // The last 14 bytes are the 2-byte storage image count and three 4-byte work-group sizes.
        // A shorter prefix therefore ends before the sampler record is complete.
        if (length < full.size() - 14) { // the sampler is the last record before the storage images
            EXPECT_TRUE(desc->samplers.empty()) << length;
        }
    }
}

TEST(KvcShaderDesc, StringsAreReadInPiecesOfOneMebibyte)
{
    // An exact multiple of the piece size gives three full pieces with no remainder, which
    // together with the length prefix makes the four reads expected below.
    const QByteArray text(3 * 0x100000, 'x');
    QByteArray bytes = CKvcBytes().Str(text).Data();
    CRecordingBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    SZebShaderStream stream(&buffer);
    EXPECT_EQ(stream.ReadString(), text);
    EXPECT_FALSE(stream.error);
    // The length, then three pieces.
    EXPECT_EQ(buffer.readSizes.size(), 4u);
    // Counting starts at 1 because entry 0 is the read of the length prefix.
    for (size_t i = 1; i < buffer.readSizes.size(); ++i)
        EXPECT_LE(buffer.readSizes[i], 0x100000);
}

TEST(KvcShaderDesc, ShortReadsYieldZeroOrEmptyAndSetTheErrorFlag)
{
    struct SCase
    {
        const char* what;
        QByteArray bytes;
    };
    // The length -1 is written as four 0xFF bytes and read back unsigned as 4294967295, far beyond
    // the six bytes that follow. The last case stops after two of the four length bytes.
    const SCase cases[] = {
        {"string longer than the stream", CKvcBytes().I32(10).Raw("abc").Data()},
        {"string length of 4 GiB - 1", CKvcBytes().I32(-1).Raw("abcdef").Data()},
        {"half a length", QByteArray("\x05\x00", 2)},
    };
    for (const SCase& c : cases) {
        QByteArray bytes = c.bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        SZebShaderStream stream(&buffer);
        EXPECT_TRUE(stream.ReadString().isEmpty()) << c.what;
        EXPECT_TRUE(stream.error) << c.what;
        // Reading on after the failure must stay harmless: each further read gives zero or false,
        // so a caller may check the flag once at the end.
        EXPECT_EQ(stream.ReadUInt16(), 0) << c.what;
        EXPECT_EQ(stream.ReadUInt32(), 0u) << c.what;
        EXPECT_FALSE(stream.ReadFlag()) << c.what;
    }
    // One byte is half of a 16-bit value. The result must be 0 and not 1, because a partly read
    // number is discarded.
    QByteArray one("\x01", 1);
    QBuffer buffer(&one);
    buffer.open(QIODevice::ReadOnly);
    SZebShaderStream stream(&buffer);
    EXPECT_EQ(stream.ReadUInt16(), 0);
    EXPECT_TRUE(stream.error);
}

TEST(KvcShaderDesc, PrimitivesAreLittleEndian)
{
    // The size is passed explicitly because the text contains zero bytes that would otherwise end
    // it. The 13 bytes are 2 + 4 + 4 + 2 + 1, one group per field, and the final 7 shows that any
    // nonzero byte reads as a true flag.
    QByteArray bytes("\x34\x12\x78\x56\x34\x12\x02\x00\x00\x00hi\x07", 13);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    SZebShaderStream stream(&buffer);
    EXPECT_EQ(stream.ReadUInt16(), 0x1234);
    EXPECT_EQ(stream.ReadUInt32(), 0x12345678u);
    EXPECT_EQ(stream.ReadString(), "hi");
    EXPECT_TRUE(stream.ReadFlag());
    EXPECT_FALSE(stream.error);
}

// Members nested deeper than any real shader are a damaged stream: refused, not followed down
// until the stack runs out.
TEST(KvcShaderDesc, ImplausiblyDeepMemberNestingIsRefused)
{
    CKvcBytes b;
    b.U16(0).U16(0).U16(1).Str("B").Str("b").I32(16).U16(0).U16(0).U16(1);
    // Each level is a 24-byte structure record whose closing count of 1 promises another member,
    // so the stream holds about 2.4 MB of nesting.
    for (int depth = 0; depth < 100000; ++depth)
        b.Str("s").U16(64).I32(0).I32(16).U16(0).U16(0).U16(0).U8(0).U16(1);
    b.Member("leaf", 1, 0, 4);
    // The remaining tables are written in full, so the stream is complete and only its depth can
    // raise the error.
    b.U16(0).U16(0).U16(0).U16(0).I32(0).I32(0).I32(0);
    bool error = false;
    const auto desc = ReadDesc(b.Data(), &error);
    EXPECT_TRUE(error);
    EXPECT_TRUE(desc->uniformBlocks.empty());
}

// ---- uniform-block rewrite ----

namespace {

// The blocks have an empty instance name and a single member m that no test text declares. The
// rewrite must therefore take instance and member names from the GLSL text and use the description
// only to recognise block type names.
CNvComPtr<CZebShaderDesc> DescWithBlocks(std::initializer_list<const char*> typeNames)
{
    CKvcBytes b;
    b.U16(0).U16(0).U16(uint16_t(typeNames.size()));
    for (const char* name : typeNames)
        b.Str(name).Str("").I32(16).U16(0).U16(0).U16(1).Member("m", 4, 0, 16);
    b.U16(0).U16(0).U16(0).U16(0).I32(0).I32(0).I32(0);
    return ReadDesc(b.Data());
}

struct SRewriteCase
{
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    const char* input;
    const char* expected;
};

class KvcUniformBlockRewrite : public testing::TestWithParam<SRewriteCase>
{
};

} // namespace

TEST_P(KvcUniformBlockRewrite, RewritesStructDeclaredBlocks)
{
    // Only these two types count as uniform blocks, which is why the struct Light in one of the
    // cases is copied instead of being expanded.
    const auto desc = DescWithBlocks({"Params", "Other"});
    EXPECT_EQ(desc->RewriteUniformBlocks(QByteArray(GetParam().input)), QByteArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KvcUniformBlockRewrite,
    testing::Values(
        SRewriteCase{"BlockBecomesOneUniformPerMember",
                     "struct Params {\n  vec4 color;\n};\nuniform Params u;\nvoid main() { gl_FragColor = "
                     "u.color; }\n",
                     "uniform vec4 u_color;\nvoid main() { gl_FragColor = u_color; }\n"},
        SRewriteCase{"OtherStructsAreCopied", "struct Light {\n float a;\n};\nuniform Light l;\n",
                     "struct Light {\nfloat a;\n};\nuniform Light l;\n"},
        SRewriteCase{"LinesAreTrimmedAndEmptyLinesDropped", "  a;  \n\n\t b; \r\n", "a;\nb;\n"},
        SRewriteCase{"SeveralMembersInOrderAndTwoBlocks",
                     "struct Params\n{\n  mat4 mvp;\n  float opacity;\n};\nstruct Other {\nvec2 size;\n};\n"
                     "uniform Other o;\nuniform Params p;\nx = p.mvp * o.size.x * p.opacity;\n",
                     "uniform vec2 o_size;\nuniform mat4 p_mvp;\nuniform float p_opacity;\n"
                     "x = p_mvp * o_size.x * p_opacity;\n"},
        SRewriteCase{"AccessesOfAnotherIdentifierEndingInTheInstanceNameStay",
                     "struct Params {\nfloat k;\n};\nuniform Params u;\nfloat a = u.k + mu.k + (u.k);\n",
                     "uniform float u_k;\nfloat a = u_k + mu.k + (u_k);\n"},
        SRewriteCase{"UniformOfAnotherTypeIsCopied",
                     "struct Params {\nfloat k;\n};\nuniform sampler2D tex;\nuniform Params u;\n",
                     "uniform sampler2D tex;\nuniform float u_k;\n"},
        SRewriteCase{"StructOnOneLineEndsAtOnce",
                     "struct Params { vec4 color; float k; };\nuniform Params u;\nx = u.k;\n",
                     "uniform vec4 u_color;\nuniform float u_k;\nx = u_k;\n"},
        SRewriteCase{"EmptyInstanceNameAddsNothingAndRewritesNoPeriods",
                     "struct Params {\nfloat k;\n};\nuniform Params ;\nfloat a = 1.0;\n",
                     "float a = 1.0;\n"}),
    [](const testing::TestParamInfo<SRewriteCase>& info) { return std::string(info.param.name); });

// With nothing to rewrite, even the indentation and the empty line survive, whereas a description
// that has blocks makes the rewrite trim lines and drop empty ones.
TEST(KvcShaderDesc, RewriteWithoutBlocksOrDescriptionReturnsTheTextUnchanged)
{
    const QByteArray text("  struct Params {\n\n vec4 color;\n};\nuniform Params u;\n");
    EXPECT_EQ(CZebShaderDesc::RewriteUniformBlocks(nullptr, text), text);
    EXPECT_EQ(ReadDesc(CKvcBytes().EmptyDescription().Data())->RewriteUniformBlocks(text), text);
}
