// A video reader outlives the factory that made it: callers (thumbnails, benchmarks, converters)
// may release the factory right after creating the reader, and the reader still answers and still
// hears the factory's stop request.

#include "tests/engine/media/video_reader_fixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vantrel::test;

namespace {

class ReaderFactoryLifetime : public VideoReaderFixture
{
};

TEST_F(ReaderFactoryLifetime, ReadersKeepTheStopRequestOfAReleasedFactory)
{
    INvVideoFileReader* reader = Open(IndexedClip());
    ASSERT_TRUE(reader);
    m_factory->Release();
    m_factory = nullptr;
    // The memory of the released factory goes to one of the next objects of its size: factories
    // whose own stop request is raised.
    CNvInterruptionRefObject* other = new CNvInterruptionRefObject();
    other->SetInterrupted(true);
    std::vector<INvVideoFileReaderFactory*> others(16, nullptr);
    for (INvVideoFileReaderFactory*& factory : others)
        ASSERT_EQ(NvCreateFFmpegVideoReaderFactory(m_context, 0, other, nullptr, &factory), NV_NOERROR);

    SFrameAnswer answer = At(reader, 70 * kFrameUs);
    EXPECT_EQ(answer.result, NV_NOERROR);
    EXPECT_EQ(answer.index, 70);
    m_interruption->SetInterrupted(true);
    EXPECT_EQ(At(reader, 10 * kFrameUs).result, NV_E_INTERRUPTED);
    m_interruption->SetInterrupted(false);
    answer = At(reader, 10 * kFrameUs);
    EXPECT_EQ(answer.index, 10);

    reader->Release();
    for (INvVideoFileReaderFactory* factory : others)
        factory->Release();
    other->Release();
}

} // namespace
