#pragma once
// The frame cache of a reversed conversion: the prepared frames of one decoded segment, pushed in
// source order and popped newest first. Only the newest frames (the memory budget plus one) stay in
// memory; older ones are spilled as raw plane bytes into a file "reverseconvert_<n>.tmp" and read
// back when their turn comes. A short spill write or read-back is a failure, never a garbled frame.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_frame.h"

#include <QFile>

#include <cstdint>
#include <deque>

struct SNvCachedFrameRecord
{
    bool fullRange = false;
    int32_t colorMatrix = 0;
    int32_t pixelFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t displayRotation = 0;
    int32_t pitches[4] = {0, 0, 0, 0};
    int32_t sizeInFile = 0;
    int64_t time = 0;
    int64_t fileOffset = 0;
    INvVideoFrame* frame = nullptr; // one reference while in memory
};

class CNvVideoFrameCacheFile : public CNvRefCountedObjBase
{
public:
    enum EPopResult
    {
        POPPED = 0,
        EMPTY = 1,
        FAILED = 2,
    };

    CNvVideoFrameCacheFile() = default;

    // Opens a new spill file "reverseconvert_<n>.tmp" in the folder (made when missing).
    bool Open(const CNvString& folder, int32_t memoryBudget);
    // Opens the given file as the spill file.
    bool OpenPath(const CNvString& path, int32_t memoryBudget);
    bool PushFrame(INvVideoFrame* frame, int64_t time);
    EPopResult PopVideoFrameFromCache(INvVideoFrameAllocator* allocator, INvVideoFrame** out, int64_t* time);
    void ClearIndex();
    // Rewinds the spill file for reuse.
    bool Rewind();
    void FreeScratch();
    // Closes and removes the spill file, dropping every record.
    void Close();

    CNvString Path() const { return m_path; }
    int32_t FramesInMemory() const;
    int32_t FramesSpilled() const;
    bool IsEmpty() const { return m_index.empty(); }

protected:
    ~CNvVideoFrameCacheFile() override;

private:
    bool Spill(SNvCachedFrameRecord* record);

    std::deque<SNvCachedFrameRecord*> m_index;
    QFile m_file;
    CNvString m_path;
    uint8_t* m_scratch = nullptr;
    int32_t m_scratchSize = 0;
    int32_t m_memoryBudget = 0;
};

// The number the next spill file takes (process-wide, first file 1).
int64_t NvNextFrameCacheFileNumber();
