// The pictures video readers decode are written into buffers of one shared pool, not zero-filled
// per decoder: a reader opened after another gave its buffers back makes none of its own, and the
// pictures are byte for byte those FFmpeg's own buffers give.

#include "engine/foundation/nv_buffer_counters.h"
#include "engine/media/readers/nv_decoded_picture_buffers.h"
#include "tests/engine/media/video_reader_fixture.h"
#include "tests/support/indexed_clips.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <vector>

using namespace vantrel::test;

namespace {

// Decodes one clip through a video reader and packs the visible bytes of each picture into an
// array, so that two decodes can be compared whatever the row padding of their buffers. One test
// decodes twice and reads the process's buffer counters between the passes; the other decodes with
// sharing switched off and then on, and compares the bytes. The counters and the switch outlive a
// reader, so the tests take differences or empty the pool first, and the switch is put back after
// each test.
class DecodedPictureBuffers : public VideoReaderFixture
{
protected:
    void TearDown() override
    {
        NvSetDecodedPictureBuffersShared(true);
        VideoReaderFixture::TearDown();
    }

    // Every picture of the clip, read forward, as the bytes of its three planes (rows without their
    // padding).
    std::vector<QByteArray> DecodeAll(const QString& path)
    {
        std::vector<QByteArray> pictures;
        INvVideoFileReader* reader = Open(path);
        // A reader that can't be opened gives an empty list, and a failed request below a short
        // one, so callers must check the count before they trust the pictures.
        if (!reader)
            return pictures;
        for (int i = 0; i < kIndexedFrames; ++i) {
            SNvVideoReaderRequestOptions options;
            INvVideoFrame* frame = nullptr;
            if (NV_FAILED(reader->GetFrameAtTime(i * kFrameUs, 0, nullptr, 0, &options, &frame)) || !frame)
                break;
            SNvVideoFramePlanes planes = {};
            SNvImagePosition position = {};
            frame->GetImagePosition(&position);
            QByteArray bytes;
            // If the planes can't be had, an empty entry is still added: the count alone doesn't
            // prove that pixels were read.
            if (NV_SUCCEEDED(frame->GetPlanes(&planes))) {
                for (int p = 0; p < 3 && planes.planes[p]; ++p) {
                    // Chroma planes have half the size, rounded up: a 322x242 picture gives
                    // 161x121.
                    const int width = p == 0 ? position.width : (position.width + 1) / 2;
                    const int height = p == 0 ? position.height : (position.height + 1) / 2;
                    // Rows are copied one at a time because the pitch may exceed the width, and
                    // the padding bytes between rows aren't part of the picture.
                    for (int y = 0; y < height; ++y)
                        bytes.append(reinterpret_cast<const char*>(planes.planes[p]) +
                                         int64_t(planes.pitches[p]) * y,
                                     width);
                }
            }
            frame->Release();
            pictures.push_back(bytes);
        }
        reader->Release();
        return pictures;
    }
};

} // namespace

TEST_F(DecodedPictureBuffers, AReaderOpenedAfterAnotherReusesItsBuffers)
{
    const QString path = IndexedClip();
    ASSERT_FALSE(path.isEmpty());
    // Buffers kept from earlier readers would serve the first decode, and the count would then not
    // rise.
    NvFreeKeptDecodedPictureBuffers();
    const uint64_t before = NvBuffersMade(NV_BUFFER_KIND_PICTURE);
    ASSERT_EQ(DecodeAll(path).size(), size_t(kIndexedFrames));
    const uint64_t first = NvBuffersMade(NV_BUFFER_KIND_PICTURE);
    EXPECT_GT(first, before) << "the decoder's pictures are not in the shared pool's buffers";
    EXPECT_GT(NvDecodedPictureBytesKept(), 0u) << "the closed reader's buffers did not come back";

    // DecodeAll has released the first reader by now, so its buffers are free for this one.
    ASSERT_EQ(DecodeAll(path).size(), size_t(kIndexedFrames));
    EXPECT_EQ(NvBuffersMade(NV_BUFFER_KIND_PICTURE), first) << "the second reader made buffers of its own";

    NvFreeKeptDecodedPictureBuffers();
    EXPECT_EQ(NvDecodedPictureBytesKept(), 0u);
}

TEST_F(DecodedPictureBuffers, PicturesAreThoseOfFFmpegsOwnBuffers)
{
    // A size FFmpeg aligns (320x240) and one it pads on both axes (322x242).
    const struct
    {
        const char* name;
        QStringList extra;
    } clips[] = {{"reader_index.mp4", {}}, {"picture_buffers_322.mp4", {"-vf", "scale=322:242"}}};
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        const QString path = IndexedClip(clip.extra, clip.name);
        ASSERT_FALSE(path.isEmpty());
        NvSetDecodedPictureBuffersShared(false);
        const uint64_t made = NvBuffersMade(NV_BUFFER_KIND_PICTURE);
        const std::vector<QByteArray> own = DecodeAll(path);
        EXPECT_EQ(NvBuffersMade(NV_BUFFER_KIND_PICTURE), made) << "FFmpeg's own buffers were not used";
        NvSetDecodedPictureBuffersShared(true);
        const std::vector<QByteArray> shared = DecodeAll(path);
        ASSERT_EQ(own.size(), size_t(kIndexedFrames));
        ASSERT_EQ(shared.size(), own.size());
        for (size_t i = 0; i < own.size(); ++i) {
            // Two empty arrays would compare equal, so a failed plane read has to stop the test
            // here.
            ASSERT_FALSE(own[i].isEmpty()) << i;
            EXPECT_TRUE(own[i] == shared[i]) << "picture " << i << " differs";
        }
    }
}
