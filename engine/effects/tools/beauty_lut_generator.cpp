// Build-time generator of the built-in colour looks (the beauty effect's three and the cartoon
// effect's), written as binary LUT files:
//
//   vantrel_beauty_lut_generator <output folder>
//
// Each is a 3D table of 17 levels per channel (levels k / 16), entries in the order the LUT reader
// takes them, blue fastest, then green, then red, every entry the look applied to the level triple,
// rounded to 8 bits:
//   beauty_preprocess.kvlut  the default look, a gentle lift of the mid-tones:  c' = c^0.9
//   beauty_whiten.kvlut      whitening, all channels brightened:                c' = 1 - (1 - c)^1.3
//   beauty_redden.kvlut      reddening, red brightened and blue held back:      r' = 1 - (1 - r)^1.25,
//                                                                               g' = g, b' = 0.97 b
//   cartoon.kvlut            the cartoon look, colours pushed away from their luma l and contrast
//                            raised: s = clamp(l + 1.35 (c - l)), c' = 0.7 s + 0.3 s² (3 - 2 s)
// File layout: ".KV-LUT " signature, uint32 version 1, uint32 level count, uint32 0, uint32 3D flag 1,
// 8 zero bytes, uint64 level-table offset 48, 8 zero bytes; then the levels (float32) and the RGB
// triples. Little-endian.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLevels = 17;

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint8_t Byte(double v)
{
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    return uint8_t(std::lround(v * 255.0));
}

bool Write(const std::string& folder, const char* name, void (*look)(const double in[3], double out[3]))
{
    std::vector<uint8_t> file;
    const char signature[8] = {'.', 'K', 'V', '-', 'L', 'U', 'T', ' '};
    file.insert(file.end(), signature, signature + 8);
    Put32(file, 1);
    Put32(file, kLevels);
    Put32(file, 0);
    Put32(file, 1);
    Put64(file, 0);
    Put64(file, 48);
    Put64(file, 0);
    for (int k = 0; k < kLevels; ++k) {
        const float level = float(k) / float(kLevels - 1);
        uint32_t bits;
        std::memcpy(&bits, &level, 4);
        Put32(file, bits);
    }
    for (int r = 0; r < kLevels; ++r)
        for (int g = 0; g < kLevels; ++g)
            for (int b = 0; b < kLevels; ++b) {
                const double in[3] = {r / double(kLevels - 1), g / double(kLevels - 1),
                                      b / double(kLevels - 1)};
                double out[3];
                look(in, out);
                for (double v : out)
                    file.push_back(Byte(v));
            }
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "vantrel_beauty_lut_generator: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

void Preprocess(const double in[3], double out[3])
{
    for (int c = 0; c < 3; ++c)
        out[c] = std::pow(in[c], 0.9);
}

void Whiten(const double in[3], double out[3])
{
    for (int c = 0; c < 3; ++c)
        out[c] = 1 - std::pow(1 - in[c], 1.3);
}

void Redden(const double in[3], double out[3])
{
    out[0] = 1 - std::pow(1 - in[0], 1.25);
    out[1] = in[1];
    out[2] = 0.97 * in[2];
}

void Cartoon(const double in[3], double out[3])
{
    const double l = 0.2126 * in[0] + 0.7152 * in[1] + 0.0722 * in[2];
    for (int c = 0; c < 3; ++c) {
        double v = l + 1.35 * (in[c] - l);
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        out[c] = 0.7 * v + 0.3 * v * v * (3 - 2 * v);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantrel_beauty_lut_generator <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = Write(folder, "beauty_preprocess.kvlut", &Preprocess) &&
                    Write(folder, "beauty_whiten.kvlut", &Whiten) &&
                    Write(folder, "beauty_redden.kvlut", &Redden) && Write(folder, "cartoon.kvlut", &Cartoon);
    return ok ? 0 : 1;
}
