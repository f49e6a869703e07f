/*
 * Checks the bit rate computed for an exported video from its width, height and option map. One
 * table pairs inputs with the exact rate expected, and a single loop passes each row to
 * NvComputeExportVideoBitrate. The rows share no state, so a new rule needs only another row.
 */
#include "engine/output/nv_export_bitrate.h"
#include "tests/engine/output/output_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel::test::output;

namespace {

struct BitrateCase
{
    const char* name;
    uint32_t width;
    uint32_t height;
    CNvFileWriterOptions options;
    int64_t expected;
};

TEST(ExportBitrate, FollowsTheSizeGradeMultiplierAndExplicitRate)
{
    // The expected rates fit 5, 7.5 and 13.5 million at 1920×1080 for grades 0, 1 and 2, scaled by
    // area: 720×576 is a fifth of that area, so grade 1 gives 1,500,000. A missing or unknown
    // grade counts as 2.
    const BitrateCase cases[] = {
        {"1080p without keys", 1920, 1080, {}, 13500000},
        {"PAL at grade 0", 720, 576, Options({{"video-bitrate-grade", CNvVariant(0)}}), 1000000},
        {"720p at grade 1", 1280, 720, Options({{"video-bitrate-grade", CNvVariant(1)}}), 3333333},
        {"1080p at grade 2 halved", 1920, 1080,
         Options({{"video-bitrate-grade", CNvVariant(2)}, {"video-bitrate-multiplier", CNvVariant(0.5f)}}),
         6750000},
        {"zero explicit rate is ignored", 1920, 1080, Options({{"video-bitrate", CNvVariant(0)}}), 13500000},
        {"explicit rate whatever the size and grade", 64, 64,
         Options({{"video-bitrate", CNvVariant(8000000)}, {"video-bitrate-grade", CNvVariant(0)}}), 8000000},
        {"explicit rate as text", 1920, 1080, Options({{"video-bitrate", Text("5000000")}}), 5000000},
        {"unknown grade 7", 1280, 720, Options({{"video-bitrate-grade", CNvVariant(7)}}), 6000000},
        {"negative grade", 1280, 720, Options({{"video-bitrate-grade", CNvVariant(-1)}}), 6000000},
        {"grade as text", 720, 576, Options({{"video-bitrate-grade", Text("1")}}), 1500000},
        {"multiplier truncates", 1280, 720, Options({{"video-bitrate-multiplier", CNvVariant(1.0f / 3.0f)}}),
         2000000},
        {"explicit rate above 2^31", 1920, 1080,
         Options({{"video-bitrate", CNvVariant(uint32_t(3000000000u))}}), 3000000000ll},
    };
    for (const BitrateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NvComputeExportVideoBitrate(c.width, c.height, c.options), c.expected);
    }
}

} // namespace
