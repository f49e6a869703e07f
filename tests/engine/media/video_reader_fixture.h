#pragma once
// A test fixture holding an FFmpeg video reader factory, and the picture requests the reader tests
// make through it: each answer says which indexed picture came back and at what time.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "tests/support/indexed_clips.h"

#include <gtest/gtest.h>

#include <QString>

namespace vantrel::test {

class CVideoReaderTestContext : public CNvRefCountedObjBase
{
};

// The outcome of one picture request: index and time are -1 when no picture came back.
struct SFrameAnswer
{
    NvResult result = NV_E_FAIL;
    int index = -1;
    int64_t time = -1;
};

// Reads back a picture a request answered, then lets it go.
inline SFrameAnswer TakeFrameAnswer(NvResult result, INvVideoFrame* frame)
{
    SFrameAnswer answer;
    answer.result = result;
    if (frame) {
        answer.index = FrameIndexOf(frame);
        answer.time = frame->GetStreamTime();
        frame->Release();
    }
    return answer;
}

inline SFrameAnswer ReadFrameAt(INvVideoFileReader* reader, int64_t time, int32_t flags = 0,
                                int64_t tolerance = 0)
{
    SNvVideoReaderRequestOptions options;
    options.flags = flags;
    INvVideoFrame* frame = nullptr;
    const NvResult result = reader->GetFrameAtTime(time, tolerance, nullptr, 0, &options, &frame);
    return TakeFrameAnswer(result, frame);
}

inline SFrameAnswer ReadNextFrame(INvVideoFileReader* reader)
{
    INvVideoFrame* frame = nullptr;
    const NvResult result = reader->GetNextFrame(nullptr, 0, nullptr, &frame);
    return TakeFrameAnswer(result, frame);
}

class VideoReaderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_context = new CVideoReaderTestContext();
        m_interruption = new CNvInterruptionRefObject();
        ASSERT_EQ(NvCreateFFmpegVideoReaderFactory(m_context, 0, m_interruption, nullptr, &m_factory),
                  NV_NOERROR);
    }
    void TearDown() override
    {
        if (m_factory)
            m_factory->Release();
        m_interruption->Release();
        m_context->Release();
    }

    INvVideoFileReader* Open(const QString& path, const CNvVideoReaderOptions& options = {})
    {
        INvVideoFileReader* reader = nullptr;
        const NvResult result = m_factory->CreateReader(path, options, nullptr, nullptr, &reader);
        EXPECT_EQ(result, NV_NOERROR) << path.toStdString();
        return reader;
    }

    static SFrameAnswer At(INvVideoFileReader* reader, int64_t time, int32_t flags = 0, int64_t tolerance = 0)
    {
        return ReadFrameAt(reader, time, flags, tolerance);
    }
    static SFrameAnswer Next(INvVideoFileReader* reader) { return ReadNextFrame(reader); }

    CVideoReaderTestContext* m_context = nullptr;
    CNvInterruptionRefObject* m_interruption = nullptr;
    INvVideoFileReaderFactory* m_factory = nullptr;
};

} // namespace vantrel::test
