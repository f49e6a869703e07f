// The connected-component size filter: blob sizes against the ranges the blemish remover uses, the
// outer ring, tiny planes, foreign formats, and random pictures against a plain flood fill.

#include "engine/foundation/nv_connected_components.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// '#' pixels get 200 in their first byte, others 0; the destination has a wider pitch than the
// source and starts dirty, so that both pitches and the clearing are exercised.
struct SPictureFixture
{
    explicit SPictureFixture(const std::vector<std::string>& picture)
        : w(int(picture.empty() ? 0 : picture[0].size())), h(int(picture.size())), inPitch(4 * w + 4),
          outPitch(4 * w + 12), in(size_t(inPitch * h), 0), out(size_t(outPitch * h), 0x5A)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                in[size_t(y * inPitch + 4 * x)] = picture[size_t(y)][size_t(x)] == '#' ? 200 : 0;
    }

    std::vector<std::string> Filter(int minimum, int maximum, int format = 10)
    {
        NvFilterConnectedComponents({in.data(), inPitch}, {out.data(), outPitch}, format, w, h, 128, 255,
                                    minimum, maximum);
        std::vector<std::string> mask(size_t(h), std::string(size_t(w), '?'));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &out[size_t(y * outPitch + 4 * x)];
                if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255)
                    mask[size_t(y)][size_t(x)] = '#';
                else if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0)
                    mask[size_t(y)][size_t(x)] = '.';
            }
        return mask;
    }

    int w, h;
    int32_t inPitch, outPitch;
    std::vector<uint8_t> in, out;
};

// A w×h picture holding one blob of n pixels (filled row by row, 4 wide) at (2, 2).
std::vector<std::string> Blob(int n)
{
    std::vector<std::string> p(10, std::string(10, '.'));
    for (int i = 0; i < n; ++i)
        p[size_t(2 + i / 4)][size_t(2 + i % 4)] = '#';
    return p;
}

int Kept(const std::vector<std::string>& mask)
{
    int n = 0;
    for (const std::string& row : mask)
        for (char c : row)
            n += c == '#';
    return n;
}

} // namespace

// The blemish remover keeps 1 … 9 pixels at level 1 and 1 … 12 at level 2.
TEST(ConnectedComponents, BlobSizesAgainstTheLevelRanges)
{
    struct SCase
    {
        int size;
        bool level1, level2;
    };
    const SCase cases[] = {{1, true, true},   {9, true, true},   {10, false, true},
                           {11, false, true}, {12, false, true}, {13, false, false}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.size);
        SPictureFixture f(Blob(c.size));
        EXPECT_EQ(Kept(f.Filter(1, 9)), c.level1 ? c.size : 0);
        EXPECT_EQ(Kept(f.Filter(1, 12)), c.level2 ? c.size : 0);
    }
}

// Two arms that meet only further down are one component: a U of 11 pixels is never kept as two
// small ones.
// The pictures read as pictures.
// clang-format off
TEST(ConnectedComponents, BranchesJoinedLaterAreOneComponent)
{
    SPictureFixture u({".........",
                       ".#.....#.",
                       ".#.....#.",
                       ".#######.",
                       "........."});
    EXPECT_EQ(Kept(u.Filter(1, 10)), 0);
    EXPECT_EQ(Kept(u.Filter(11, 11)), 11);
    // Only left, upper and upper-left neighbours join: an upper-right step starts a new component.
    SPictureFixture diagonal({".....",
                              "...#.",
                              "..#..",
                              "....."});
    EXPECT_EQ(diagonal.Filter(1, 1), (std::vector<std::string>{".....", "...#.", "..#..", "....."}));
    SPictureFixture other({".....",
                           ".#...",
                           "..#..",
                           "....."});
    EXPECT_EQ(Kept(other.Filter(2, 2)), 2);
}

TEST(ConnectedComponents, OuterRingNeverBelongsAndStaysClear)
{
    SPictureFixture f({"#####",
                       "#####",
                       "#####",
                       "#####"});
    EXPECT_EQ(f.Filter(1, 100), (std::vector<std::string>{".....", ".###.", ".###.", "....."}));
}
// clang-format on

TEST(ConnectedComponents, TinyPlanesAreClearedWithoutComponents)
{
    for (int size : {1, 2}) {
        SCOPED_TRACE(size);
        SPictureFixture f(std::vector<std::string>(size_t(size), std::string(size_t(size), '#')));
        EXPECT_EQ(f.Filter(1, 9), std::vector<std::string>(size_t(size), std::string(size_t(size), '.')));
    }
}

TEST(ConnectedComponents, OtherFormatsAndBadPlanesLeaveTheDestinationAlone)
{
    SPictureFixture f(Blob(4));
    EXPECT_EQ(f.Filter(1, 9, 12), std::vector<std::string>(10, std::string(10, '?')));
    NvFilterConnectedComponents({f.in.data(), 8}, {f.out.data(), f.outPitch}, 10, f.w, f.h, 128, 255, 1, 9);
    NvFilterConnectedComponents({nullptr, f.inPitch}, {f.out.data(), f.outPitch}, 10, f.w, f.h, 128, 255, 1,
                                9);
    for (uint8_t b : f.out)
        ASSERT_EQ(b, 0x5A);
}

// Random pictures against a flood fill over the same neighbourhood (left, up, up-left, both ways).
TEST(ConnectedComponents, MatchesAFloodFillOnRandomPictures)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const int w = 3 + int(rng() % 30), h = 3 + int(rng() % 30);
        const int density = 30 + int(rng() % 40);
        std::vector<std::string> picture(size_t(h), std::string(size_t(w), '.'));
        for (auto& row : picture)
            for (char& c : row)
                c = int(rng() % 100) < density ? '#' : '.';
        const int minimum = 1 + int(rng() % 4), maximum = minimum + int(rng() % 20);

        std::vector<int> comp(size_t(w * h), -1), sizes;
        auto fg = [&](int x, int y) {
            return x >= 1 && y >= 1 && x <= w - 2 && y <= h - 2 && picture[size_t(y)][size_t(x)] == '#';
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!fg(x, y) || comp[size_t(y * w + x)] >= 0)
                    continue;
                const int id = int(sizes.size());
                sizes.push_back(0);
                std::vector<std::pair<int, int>> stack{{x, y}};
                comp[size_t(y * w + x)] = id;
                while (!stack.empty()) {
                    const auto [cx, cy] = stack.back();
                    stack.pop_back();
                    ++sizes[size_t(id)];
                    const int d[6][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}};
                    for (const auto& o : d) {
                        const int nx = cx + o[0], ny = cy + o[1];
                        if (fg(nx, ny) && comp[size_t(ny * w + nx)] < 0) {
                            comp[size_t(ny * w + nx)] = id;
                            stack.push_back({nx, ny});
                        }
                    }
                }
            }
        std::vector<std::string> want(size_t(h), std::string(size_t(w), '.'));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int id = comp[size_t(y * w + x)];
                if (id >= 0 && sizes[size_t(id)] >= minimum && sizes[size_t(id)] <= maximum)
                    want[size_t(y)][size_t(x)] = '#';
            }
        SPictureFixture f(picture);
        ASSERT_EQ(f.Filter(minimum, maximum), want) << "round " << round;
    }
}
