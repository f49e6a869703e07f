// Mirroring, flipping and rotation against the coordinate tables, for every supported format.
#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/media/convert/nv_image_transform.h"
#include "tests/engine/media/convert_test_image.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using vantrel::test::ConvertTestImage;

// Element bytes and element counts of each plane, as the transforms move them.
struct PlaneShape
{
    // Width and height count elements of the given byte size, so neither is a byte length for
    // multi-byte elements.
    uint32_t bytes, width, height;
};

std::vector<PlaneShape> Shapes(int32_t format, uint32_t w, uint32_t h)
{
    // Rounding up keeps the chroma of a last odd column or row: 13 x 9 has 7 x 5 chroma elements.
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (format) {
    case 0:
        return {{1, w, h}, {1, cw, ch}, {1, cw, ch}};
    case 2:
        return {{1, w, h}, {1, cw, h}, {1, cw, h}};
    case 4:
    case 5:
        // A chroma pair moves as one 2-byte element. Reversing single bytes would swap its two
        // components when mirroring.
        return {{1, w, h}, {2, cw, ch}};
    case 6:
        return {{1, w, h}};
    default:
        return {{4, w, h}};
    }
}

// Source coordinates of destination (u, v) for a plane of w x h by the transform table.
std::pair<uint32_t, uint32_t> SourceOf(uint32_t u, uint32_t v, uint32_t w, uint32_t h, int32_t degrees,
                                       bool mirror)
{
    // In each case the mirrored entry is the plain one with x replaced by w - 1 - x, so mirroring
    // acts on the source before the rotation. For a 4 x 2 plane at 90 degrees, destination (0, 0)
    // comes from (0, 1), the bottom left element.
    switch (degrees) {
    case 90:
        return mirror ? std::make_pair(w - 1 - v, h - 1 - u) : std::make_pair(v, h - 1 - u);
    case 180:
        // A half turn reverses both axes and the mirror undoes the horizontal part, which leaves
        // rows in reverse order only.
        return mirror ? std::make_pair(u, h - 1 - v) : std::make_pair(w - 1 - u, h - 1 - v);
    case 270:
        // The mirrored form is a plain transpose, with rows and columns exchanged and nothing
        // reversed.
        return mirror ? std::make_pair(v, u) : std::make_pair(w - 1 - v, u);
    default:
        return mirror ? std::make_pair(w - 1 - u, v) : std::make_pair(u, v);
    }
}

using TransformCase = std::tuple<int32_t, std::pair<uint32_t, uint32_t>>;

class ConvertTransform : public testing::TestWithParam<TransformCase>
{
};

TEST_P(ConvertTransform, EveryRotationMirrorAndFlipFollowsTheTable)
{
    const int32_t format = std::get<0>(GetParam());
    const auto [w, h] = std::get<1>(GetParam());
    ConvertTestImage source(format, w, h);
    source.FillRandom(w * 17 + h);
    for (int32_t degrees : {0, 90, 180, 270}) {
        // A quarter turn exchanges the image dimensions, so the targets below are built as h x w.
        const bool quarter = degrees == 90 || degrees == 270;
        for (bool mirror : {false, true}) {
            for (bool flip : {false, true}) {
                SCOPED_TRACE(std::to_string(degrees) + (mirror ? " mirror" : "") + (flip ? " flip" : ""));
                ConvertTestImage target(format, quarter ? h : w, quarter ? w : h);
                ASSERT_TRUE(
                    NvcTransformImage(source.Planes(), format, w, h, target.Planes(), mirror, flip, degrees));
                ASSERT_TRUE(target.GuardsIntact());
                const std::vector<PlaneShape> shapes = Shapes(format, w, h);
                for (size_t p = 0; p < shapes.size(); ++p) {
                    const PlaneShape s = shapes[p];
                    // The exchange is made per plane on its own rounded size, because chroma
                    // planes turn within their own dimensions.
                    const uint32_t dw = quarter ? s.height : s.width, dh = quarter ? s.width : s.height;
                    for (uint32_t v = 0; v < dh; ++v)
                        for (uint32_t u = 0; u < dw; ++u) {
                            auto [x, y] = SourceOf(u, v, s.width, s.height, degrees, mirror);
                            // The flip is applied to the source row as well, before the rotation.
                            // At 90 degrees without mirroring it turns (v, h - 1 - u) into (v, u),
                            // which is the same as 270 degrees with a mirror.
                            if (flip)
                                y = s.height - 1 - y;
                            // Whole elements are compared, so a pixel or chroma pair that arrives
                            // with its bytes reordered fails here.
                            ASSERT_EQ(memcmp(target.Row(int32_t(p), int32_t(v)) + u * s.bytes,
                                             source.Row(int32_t(p), int32_t(y)) + x * s.bytes, s.bytes),
                                      0)
                                << "plane " << p << " at " << u << "," << v;
                        }
                }
                // The vector routines and their scalar twins agree.
                ConvertTestImage scalar(format, quarter ? h : w, quarter ? w : h);
                NvcSetVectorRoutinesEnabled(false);
                NvcTransformImage(source.Planes(), format, w, h, scalar.Planes(), mirror, flip, degrees);
                // The vector routines come back on before the comparison, since a failing ASSERT
                // would leave the test with them disabled. Comparing through Bytes() keeps padding
                // out of it.
                NvcSetVectorRoutinesEnabled(true);
                ASSERT_EQ(scalar.Bytes(), target.Bytes());
            }
        }
    }
}

// Seven formats by five sizes, each running 16 combinations of angle, mirror and flip. The sizes
// cover odd dimensions, both orientations, a row of 35 that is not a multiple of 8, and a single
// pixel. Format 2 is left out because it cannot be rotated.
INSTANTIATE_TEST_SUITE_P(Formats, ConvertTransform,
                         testing::Combine(testing::Values(0, 4, 5, 6, 9, 10, 11),
                                          testing::Values(std::make_pair(4u, 2u), std::make_pair(13u, 9u),
                                                          std::make_pair(9u, 13u), std::make_pair(35u, 18u),
                                                          std::make_pair(1u, 1u))),
                         [](const testing::TestParamInfo<TransformCase>& info) {
                             // Names such as format4_13x9 keep to letters, digits and underscores,
                             // which GoogleTest requires of parameter names.
                             return "format" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param).first) + "x" +
                                    std::to_string(std::get<1>(info.param).second);
                         });

TEST(ConvertTransformEdges, GrayQuarterTurns)
{
    // Both targets are made from the same source, so back is the 270 degree turn of grey and not a
    // second turn of turned.
    ConvertTestImage grey(6, 4, 2), turned(6, 2, 4), back(6, 2, 4);
    const uint8_t rows[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    memcpy(grey.Row(0, 0), rows[0], 4);
    memcpy(grey.Row(0, 1), rows[1], 4);
    ASSERT_TRUE(NvcRotateImage(grey.Planes(), 6, 4, 2, turned.Planes(), 90));
    EXPECT_EQ(turned.Row(0, 0)[0], 5); // source column 0 read from the bottom up
    EXPECT_EQ(turned.Row(0, 0)[1], 1);
    ASSERT_TRUE(NvcRotateImage(grey.Planes(), 6, 4, 2, back.Planes(), 270));
    EXPECT_EQ(back.Row(0, 0)[0], 4); // source column 3 read from the top down
    EXPECT_EQ(back.Row(0, 0)[1], 8);
}

TEST(ConvertTransformEdges, Yuv422PMirrorsButDoesNotRotate)
{
    ConvertTestImage source(2, 6, 4), mirrored(2, 6, 4), rotated(2, 4, 6);
    source.FillRandom(8);
    ASSERT_TRUE(NvcMirrorImage(source.Planes(), 2, 6, 4, mirrored.Planes()));
    // Chroma rows are 3 elements wide for 6 pixels, so column 0 comes from column 2, while luma
    // column 5 comes from column 0.
    EXPECT_EQ(mirrored.Row(1, 3)[0], source.Row(1, 3)[2]);
    EXPECT_EQ(mirrored.Row(0, 1)[5], source.Row(0, 1)[0]);
    // The snapshot shows that a refused rotation leaves the target's pixels alone, in addition to
    // returning false.
    const std::vector<uint8_t> before = rotated.Bytes();
    vantrel::test::CapturedStderr err;
    EXPECT_FALSE(NvcRotateImage(source.Planes(), 2, 6, 4, rotated.Planes(), 90));
    EXPECT_EQ(err.Take(), "Rotate image with format=2 is not supported!\n");
    EXPECT_EQ(rotated.Bytes(), before);
    ConvertTestImage rgb(7, 3, 3), rgbOut(7, 3, 3);
    EXPECT_FALSE(NvcTransformImage(rgb.Planes(), 7, 3, 3, rgbOut.Planes(), true, false, 0));
    EXPECT_EQ(err.Take(), "Mirror image with format=7 is not supported!\n");
    // 0 degrees without mirroring copies any format the copy handles.
    rgb.FillRandom(9);
    // The format just refused for mirroring succeeds here, so support depends on the operation
    // asked for and not on the format alone.
    EXPECT_TRUE(NvcTransformImage(rgb.Planes(), 7, 3, 3, rgbOut.Planes(), false, false, 0));
    EXPECT_EQ(rgbOut.Bytes(), rgb.Bytes());
}

TEST(ConvertTransformEdges, BlockTransposesWriteColumnsAsRows)
{
    // 8 rows of 19 bytes: two full 8 x 8 blocks and 3 columns left over.
    std::vector<uint8_t> source(8 * 19), destination(19 * 8, 0);
    // Steps of 7 repeat only after 256 entries, so all 152 bytes differ and one taken from the
    // wrong place cannot match by chance.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 7 + 3);
    for (bool vector : {true, false}) {
        NvcSetVectorRoutinesEnabled(vector);
        // Clearing between the passes keeps the scalar pass from inheriting correct bytes written
        // by the vector pass.
        std::fill(destination.begin(), destination.end(), 0);
        // The pitches are 19 for the source and 8 for the destination, so each source column of 8
        // bytes becomes one packed row.
        NvcTransposeBlock8(source.data(), 19, destination.data(), 8, 19);
        for (uint32_t x = 0; x < 19; ++x)
            for (uint32_t y = 0; y < 8; ++y)
                ASSERT_EQ(destination[x * 8 + y], source[y * 19 + x]);
    }
    // The loop ends with the scalar setting, which would otherwise carry over into later tests.
    NvcSetVectorRoutinesEnabled(true);
}

} // namespace
