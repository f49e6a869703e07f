// Connected-component marking over RGBA images.

#include "engine/foundation/nv_pixel_helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNoMaximum = std::numeric_limits<uint32_t>::max();

// An RGBA image whose first byte per pixel is 200 where the picture has '#', else 0; the output
// gets its own pitch (wider than the input's) to show that each image is addressed with its own.
struct Fixture
{
    explicit Fixture(const std::vector<std::string>& picture, int outPadding = 12)
        : w(int(picture[0].size())), h(int(picture.size())), inPitch(4 * w), outPitch(4 * w + outPadding),
          in(size_t(inPitch * h), 0), out(size_t(outPitch * h), 0x5A)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                in[size_t(y * inPitch + 4 * x)] = picture[y][x] == '#' ? 200 : 0;
    }

    std::vector<std::string> Mark(uint32_t minimum, uint32_t maximum, int32_t format = 10)
    {
        SNvImagePlanes input{{in.data(), nullptr, nullptr, nullptr}, {inPitch, 0, 0, 0}};
        SNvImagePlanes output{{out.data(), nullptr, nullptr, nullptr}, {outPitch, 0, 0, 0}};
        NvMarkConnectedComponents(&input, &output, format, w, h, 128, 255, minimum, maximum);
        std::vector<std::string> mask(size_t(h), std::string(size_t(w), '?'));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &out[size_t(y * outPitch + 4 * x)];
                if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255)
                    mask[y][x] = '#';
                else if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0)
                    mask[y][x] = '.';
            }
        }
        return mask;
    }

    int w, h;
    int32_t inPitch, outPitch;
    std::vector<uint8_t> in, out;
};

TEST(PixelsComponents, IsolatedPixelsAndBorders)
{
    Fixture f({"#.....",
               "..#...",
               ".....#",
               "......"});
    EXPECT_EQ(f.Mark(1, 1), (std::vector<std::string>{"......",
                                                     "..#...",
                                                     "......",
                                                     "......"}));
    // A minimum tally of 2 leaves a lone pixel unmarked.
    Fixture g({"......", "..#...", "......"});
    EXPECT_EQ(g.Mark(2, 9), (std::vector<std::string>{"......", "......", "......"}));
}

TEST(PixelsComponents, TalliesCountCreationsAndMerges)
{
    // Two arms that meet at the bottom: two creations and one merge.
    const std::vector<std::string> u = {".......",
                                        ".#...#.",
                                        ".#...#.",
                                        ".#####.",
                                        "......."};
    Fixture a(u);
    EXPECT_EQ(a.Mark(1, 2), (std::vector<std::string>(5, ".......")));
    Fixture b(u);
    EXPECT_EQ(b.Mark(3, 3), u);
    // A long straight run is one creation, however many pixels it has.
    const std::vector<std::string> bar = {"..........", ".########.", ".........."};
    Fixture c(bar);
    EXPECT_EQ(c.Mark(1, 1), bar);
}

TEST(PixelsComponents, UpperRightIsNotANeighbour)
{
    // Touching only at the upper-right/lower-left corners: two separate components of tally 1.
    const std::vector<std::string> diagonal = {".....", "...#.", "..#..", "....."};
    Fixture f(diagonal);
    EXPECT_EQ(f.Mark(1, 1), diagonal);
    // Touching at the upper-left corner joins them (tally 1, nothing to merge as the second pixel
    // simply takes the first one's label).
    const std::vector<std::string> other = {".....", ".#...", "..#..", "....."};
    Fixture g(other);
    EXPECT_EQ(g.Mark(1, 1), other);
}

TEST(PixelsComponents, EveryInRangeInteriorPixelIsMarkedWithoutLimits)
{
    std::mt19937 rng(4);
    for (int round = 0; round < 20; ++round) {
        const int w = 5 + round * 3, h = 4 + round * 2;
        std::vector<std::string> picture(size_t(h), std::string(size_t(w), '.'));
        for (auto& row : picture)
            for (auto& c : row)
                c = std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? '#' : '.';
        std::vector<std::string> expected = picture;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                    expected[y][x] = '.';
        Fixture f(picture, round % 3 * 8);
        EXPECT_EQ(f.Mark(1, kNoMaximum), expected) << "round " << round;
    }
}

TEST(PixelsComponents, OnlyRgbaIsProcessed)
{
    Fixture f({"...", ".#.", "..."});
    const std::vector<uint8_t> before = f.out;
    f.Mark(1, 1, 11);
    EXPECT_EQ(f.out, before);
}

} // namespace
