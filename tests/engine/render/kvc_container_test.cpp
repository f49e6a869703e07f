// Reading compiled shader containers: variants, keys, binding maps, and damaged containers refused
// without a crash.
#include "engine/foundation/nv_com_ptr.h"
#include "engine/render/opengl/zeb_shader.h"
#include "tests/engine/render/kvc_test_writer.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using vantrel::test::CapturedStderr;
using vantrel::test::CKvcBytes;
using vantrel::test::KvcHeader;
using vantrel::test::KvcWrap;

namespace {

// The complete error output for a container without a readable payload. It is compared as a whole,
// so a second line of output would fail the test as well.
const QByteArray kUnknownVersion0("Attempted to deserialize CZebShader with unknown version 0\n");

// Adopt takes over the reference that the new shader already holds instead of adding one, which is
// why the first test sees a count of 1. Refused input also gives a shader, one without variants,
// and the tests use it without a null check.
CNvComPtr<CZebShader> Deserialize(const QByteArray& container)
{
    return CNvComPtr<CZebShader>::Adopt(CZebShader::Deserialize(container));
}

// A fragment container with one input, one sampler and four variants.
CKvcBytes SampleFragmentPayload()
{
    // Version 1, stage 4, the fragment stage. From here on the write order is the file format:
    // each list starts with its 16-bit count, and a wrong count would shift everything that
    // follows.
    CKvcBytes b = KvcHeader(1, 4);
    // Name, type, location, binding. The slot that does not apply holds 0xFFFF: the binding of an
    // input or output, the location of a sampler.
    b.U16(1).Variable("vTexCoord", 2, 0, 0xFFFF);
    b.U16(1).Variable("fragColor", 4, 0, 0xFFFF);
    // Empty lists still take up their count in the stream and cannot be skipped.
    b.U16(0).U16(0).U16(0);
    b.U16(1).Variable("texSampler", 40, 0xFFFF, 1);
    b.U16(0).I32(0).I32(0).I32(0);
    // Must equal the number of variant records written below.
    b.U16(4);
    b.Variant(1, 150, 0, "#version 150\nvoid main() {}\n", "main", 1);
    b.Variant(1, 300, 1, "#version 300 es\nvoid main() {}\n", "main", 1);
    b.Variant(1, 100, 1, "#version 100\nvoid main() {}\n", "main", 2);
    b.Variant(1, 120, 0, "#version 120\nvoid main() {}\n", "main", 2);
    // The count of binding maps, which follow the variants.
    b.U16(0);
    return b;
}

} // namespace

TEST(KvcContainer, ReadsStageDescriptionAndVariants)
{
    CapturedStderr captured;
    const auto shader = Deserialize(KvcWrap(SampleFragmentPayload().Data()));
    // A valid container is read without any output on stderr.
    EXPECT_TRUE(captured.Take().isEmpty());
    EXPECT_EQ(shader->RefCount(), 1);
    EXPECT_EQ(shader->Version(), 1);
    EXPECT_EQ(shader->Stage(), ZEB_SHADER_STAGE_FRAGMENT);
    ASSERT_NE(shader->Description(), nullptr);
    ASSERT_EQ(shader->Description()->samplers.size(), 1u);
    EXPECT_EQ(shader->Description()->samplers[0].binding, 1);
    EXPECT_TRUE(shader->HasVariants());
    EXPECT_EQ(shader->Variants().size(), 4u);

    const SZebShaderVariant es300 = shader->FindVariant({1, 300, 1});
    EXPECT_EQ(es300.source, "#version 300 es\nvoid main() {}\n");
    EXPECT_EQ(es300.entryPoint, "main");
    EXPECT_EQ(es300.flags, 1);
    EXPECT_EQ(shader->FindVariant({1, 100, 1}).flags, 2);

    // The key is all three values: the desktop 300 and the ES 150 are different shaders.
    for (const SZebShaderKey missing :
         {SZebShaderKey{1, 300, 0}, SZebShaderKey{1, 150, 1}, SZebShaderKey{2, 150, 0}}) {
        // A failed lookup is not an error: it returns a variant with empty strings and flags of 0.
        const SZebShaderVariant none = shader->FindVariant(missing);
        EXPECT_TRUE(none.source.isEmpty());
        EXPECT_TRUE(none.entryPoint.isEmpty());
        EXPECT_EQ(none.flags, 0);
    }
}

// The records are written almost in reverse, so an order that merely followed the file would fail.
TEST(KvcContainer, KeysOrderByKindThenVersionThenFlagsAsSignedValues)
{
    CKvcBytes b = KvcHeader().EmptyDescription();
    b.U16(5);
    b.Variant(2, 100, 0, "d");
    b.Variant(1, 300, 1, "c");
    b.Variant(1, 300, 0, "b");
    b.Variant(1, 100, 0, "a");
    b.Variant(-1, 999, 0, "negative kind");
    b.U16(0);
    const auto shader = Deserialize(KvcWrap(b.Data()));
    QByteArray order;
    for (const auto& entry : shader->Variants())
        order += entry.second.source.left(1);
    // The first letters of the sources in map order. The "n" belongs to kind -1, which comes first
    // only in a signed comparison; as an unsigned number it would be the largest and come last.
    EXPECT_EQ(order, "nabcd");
}

TEST(KvcContainer, RepeatedVariantKeyKeepsTheLastRecord)
{
    CKvcBytes b = KvcHeader().EmptyDescription();
    // Source, entry point and flags all differ, so a result mixed from the two records would be
    // noticed.
    b.U16(2).Variant(1, 150, 0, "first", "main", 1).Variant(1, 150, 0, "second", "entry", 2).U16(0);
    const SZebShaderVariant variant = Deserialize(KvcWrap(b.Data()))->FindVariant({1, 150, 0});
    EXPECT_EQ(variant.source, "second");
    EXPECT_EQ(variant.entryPoint, "entry");
    EXPECT_EQ(variant.flags, 2);
}

// Repeats are settled the opposite way from variants: here the first one read stays.
TEST(KvcContainer, BindingMapsKeepTheFirstKeyAndTheFirstPairOfABinding)
{
    CKvcBytes b = KvcHeader().EmptyDescription();
    b.U16(0);
    b.U16(2);
    // After the key and a count of 3 come triples of binding and pair: 0 to (1, 2), 0 again to (7,
    // 8), and 5 to (6, 7). The second entry for 0 must be ignored, which leaves two.
    b.I32(1).I32(150).I32(0).U16(3).U16(0).U16(1).U16(2).U16(0).U16(7).U16(8).U16(5).U16(6).U16(7);
    // The same key again with a binding 9 of its own. Neither replacing the first map nor merging
    // into it is allowed, so 9 must not appear.
    b.I32(1).I32(150).I32(0).U16(1).U16(9).U16(9).U16(9);
    const auto shader = Deserialize(KvcWrap(b.Data()));
    ASSERT_EQ(shader->BindingMaps().size(), 1u);
    const CZebShaderBindingMap& map = shader->BindingMaps().begin()->second;
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(0), (QPair<uint16_t, uint16_t>(1, 2)));
    EXPECT_EQ(map.value(5), (QPair<uint16_t, uint16_t>(6, 7)));
    EXPECT_FALSE(map.contains(9));
}

// Having no variants is not the same as being refused: nothing is logged, the stage is read and
// the description exists, though it is empty.
TEST(KvcContainer, ContainerWithoutVariantsIsReadWhole)
{
    CapturedStderr captured;
    CKvcBytes b = KvcHeader(1, 5).EmptyDescription();
    b.U16(0).U16(0);
    const auto shader = Deserialize(KvcWrap(b.Data()));
    EXPECT_TRUE(captured.Take().isEmpty());
    EXPECT_FALSE(shader->HasVariants());
    EXPECT_EQ(shader->Stage(), ZEB_SHADER_STAGE_COMPUTE);
    ASSERT_NE(shader->Description(), nullptr);
    EXPECT_FALSE(shader->Description()->HasReflection());
}

TEST(KvcContainer, StringLengthsAreByteCounts)
{
    // 790 bytes of UTF-8 text with fewer characters than bytes.
    QByteArray source = QStringLiteral("// \u00e9\u00e8\u4e2d\n").toUtf8();
    // The text so far is 11 bytes but only 7 characters, so the padded source has 790 bytes and
    // 786 characters. A length counted in characters would be 4 too small.
    source += QByteArray(790 - source.size(), 'x');
    ASSERT_EQ(source.size(), 790);
    CKvcBytes b = KvcHeader().EmptyDescription();
    b.U16(1).Variant(1, 150, 0, source).U16(0);
    // The length is stored as 32 bits with the low byte first: 0x0316 is 3 * 256 + 22 = 790. The
    // explicit 4 is needed because the bytes include zeros.
    EXPECT_TRUE(b.Data().contains(QByteArray("\x16\x03\x00\x00", 4) + source));
    EXPECT_EQ(Deserialize(KvcWrap(b.Data()))->FindVariant({1, 150, 0}).source, source);
}

TEST(KvcContainer, UnknownVersionIsLoggedAndGivesNoVariants)
{
    CKvcBytes b = KvcHeader(2, 0).EmptyDescription();
    // A complete variant follows the unknown version, yet none may be taken from it.
    b.U16(1).Variant(1, 150, 0, "void main() {}").U16(0);
    CapturedStderr captured;
    const auto shader = Deserialize(KvcWrap(b.Data()));
    EXPECT_EQ(captured.Take(), QByteArray("Attempted to deserialize CZebShader with unknown version 2\n"));
    EXPECT_FALSE(shader->HasVariants());
    EXPECT_EQ(shader->Description(), nullptr);
    // The shader does not take over the refused number: it reports 1 although the file said 2.
    EXPECT_EQ(shader->Version(), 1);
}

// A container whose outer layer does not inflate to exactly the announced size has no payload: its
// version reads as 0.
TEST(KvcContainer, DamagedOuterLayerGivesNoVariants)
{
    const QByteArray payload = SampleFragmentPayload().Data();
    const QByteArray good = KvcWrap(payload);
    QByteArray flippedStream = good;
    // Flips a single bit in the middle of the compressed stream and leaves the size prefix as it
    // was.
    flippedStream[good.size() / 2] = char(flippedStream[good.size() / 2] ^ 0x10);
    struct SCase
    {
        const char* what;
        QByteArray bytes;
    };
    // The file is a 4-byte size followed by a zlib stream, so left(4) keeps the size alone.
    // Cutting 5 bytes removes the 4-byte checksum and one byte of data. The second argument of
    // KvcWrap announces a size that differs from the real one.
    const SCase cases[] = {
        {"empty", QByteArray()},
        {"three bytes", QByteArray("\x00\x00\x01", 3)},
        {"size prefix one short", KvcWrap(payload, uint32_t(payload.size() - 1))},
        {"size prefix one long", KvcWrap(payload, uint32_t(payload.size() + 1))},
        {"size prefix of 4 GiB - 1", KvcWrap(payload, 0xFFFFFFFFu)},
        {"size prefix zero", KvcWrap(payload, 0)},
        {"no zlib stream", good.left(4)},
        {"stream cut short", good.left(good.size() - 5)},
        {"damaged stream", flippedStream},
        {"plain payload without the outer layer", payload},
    };
    for (const SCase& c : cases) {
        // A fresh capture for each case, so the message must appear exactly once for every damaged
        // container.
        CapturedStderr captured;
        const auto shader = Deserialize(c.bytes);
        EXPECT_FALSE(shader->HasVariants()) << c.what;
        EXPECT_EQ(captured.Take(), kUnknownVersion0) << c.what;
    }
}

// Every change is refused, except the few that deflate ignores (padding bits after the last
// block): those must then give back exactly the original shader.
TEST(KvcContainer, EverySingleByteChangeOfTheFileIsRefusedOrHarmless)
{
    const QByteArray good = KvcWrap(SampleFragmentPayload().Data());
    const auto original = Deserialize(good);
    // Holds back the line that each refused container logs.
    CapturedStderr captured;
    int refused = 0;
    int tried = 0;
    for (int i = 0; i < good.size(); ++i) {
        // The lowest bit, the highest bit and all eight bits of each byte.
        for (const uint8_t mask : {0x01, 0x80, 0xFF}) {
            QByteArray bad = good;
            bad[i] = char(bad[i] ^ mask);
            const auto shader = Deserialize(bad);
            ++tried;
            if (!shader->HasVariants()) {
                ++refused;
                continue;
            }
            ASSERT_EQ(shader->Variants().size(), original->Variants().size()) << "byte " << i;
            for (const auto& entry : original->Variants())
                EXPECT_EQ(shader->FindVariant(entry.first).source, entry.second.source) << "byte " << i;
        }
    }
    // Keeps the harmless branch an exception: with 600 changes tried, more than 540 must be
    // refused.
    EXPECT_GT(refused, tried * 9 / 10);
}

TEST(KvcContainer, EveryTruncationOfTheFileIsRefused)
{
    const QByteArray good = KvcWrap(SampleFragmentPayload().Data());
    CapturedStderr captured;
    // Runs from the empty file up to one that lacks only its last byte.
    for (int length = 0; length < good.size(); ++length)
        EXPECT_FALSE(Deserialize(good.left(length))->HasVariants()) << length;
    // The uncut file is accepted, so the refusals above come from the cuts alone.
    EXPECT_TRUE(Deserialize(good)->HasVariants());
}

// A payload cut short inside a well-formed outer layer (a faulty producer): the shader keeps only
// variants read whole, never part of a source.
TEST(KvcContainer, TruncatedPayloadKeepsOnlyWholeVariants)
{
    const QByteArray payload = SampleFragmentPayload().Data();
    const auto full = Deserialize(KvcWrap(payload));
    CapturedStderr captured;
    size_t previous = 0;
    // The upper limit is included, so the last pass reads the whole payload and must find all four
    // variants.
    for (int length = 0; length <= payload.size(); ++length) {
        // Wrapping after the cut gives the outer layer a size and checksum that fit the shorter
        // payload, so the payload reader itself meets the early end.
        const auto shader = Deserialize(KvcWrap(payload.left(length)));
        for (const auto& entry : shader->Variants()) {
            const SZebShaderVariant expected = full->FindVariant(entry.first);
            EXPECT_EQ(entry.second.source, expected.source) << length;
            EXPECT_EQ(entry.second.flags, expected.flags) << length;
        }
        // One more byte may complete a variant but must never lose one that was already read.
        EXPECT_GE(shader->Variants().size(), previous) << length;
        previous = shader->Variants().size();
    }
    EXPECT_EQ(previous, 4u);
}
