/*
 * Keeps a stack of video frames, the newest as live references and the older ones as raw plane
 * bytes in a temporary file, and hands them back last in, first out, which reverses their order.
 * PushFrame may first spill one older frame, and PopVideoFrameFromCache either returns the held
 * reference or rebuilds the picture from the file. Each record in m_index carries the layout,
 * colour and time needed for that, and its frame pointer tells which of the two places holds the
 * picture. The file must be opened before pushing, and Close drops the frames still held and
 * deletes the file.
 */
#include "engine/output/nv_video_frame_cache_file.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_path.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Shared by every cache in the process and atomic, so caches opened at the same time on different
// threads get different file names.
std::atomic<int64_t> g_cacheFileCounter{0};

// Uses the pitch recorded at push time, so writing and reading back agree on the size even if the
// new frame has another pitch. A plane of 1080 rows with a pitch of 1920 takes 2073600 bytes.
int64_t PlaneBytes(const SNvCachedFrameRecord& record, int32_t plane)
{
    return int64_t(NvPlaneHeightOfPixFmt(record.pixelFormat, record.height, plane)) * record.pitches[plane];
}

} // namespace

int64_t NvNextFrameCacheFileNumber()
{
    return ++g_cacheFileCounter;
}

CNvVideoFrameCacheFile::~CNvVideoFrameCacheFile()
{
    Close();
    FreeScratch();
}

bool CNvVideoFrameCacheFile::Open(const CNvString& folder, int32_t memoryBudget)
{
    // An empty folder would put the file in the root directory. A failure before OpenPath leaves a
    // cache that was already open untouched.
    if (folder.isEmpty()) {
        NvError() << "open cache file failed!";
        return false;
    }
    const CNvString path =
        folder + QStringLiteral("/reverseconvert_") + QString::number(NvNextFrameCacheFileNumber()) + ".tmp";
    if (!NvEnsureParentPath(path)) {
        NvError() << "open cache file failed!";
        return false;
    }
    return OpenPath(path, memoryBudget);
}

bool CNvVideoFrameCacheFile::OpenPath(const CNvString& path, int32_t memoryBudget)
{
    Close();
    m_file.setFileName(path);
    // Unbuffered, so a failing write shows at the write itself, not at some later flush.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        NvError() << "open cache file failed!";
        return false;
    }
    // Stored only once the file is open, since Close deletes whatever m_path names. A path that
    // failed to open is therefore not removed.
    m_path = path;
    m_memoryBudget = std::max(memoryBudget, 0);
    ClearIndex();
    return true;
}

int32_t CNvVideoFrameCacheFile::FramesInMemory() const
{
    return int32_t(std::count_if(m_index.begin(), m_index.end(),
                                 [](const SNvCachedFrameRecord* r) { return r->frame != nullptr; }));
}

int32_t CNvVideoFrameCacheFile::FramesSpilled() const
{
    return int32_t(m_index.size()) - FramesInMemory();
}

// Moves one held frame to the file at the current position. The reference is released only after
// all planes are written, so on failure the record still holds its picture.
bool CNvVideoFrameCacheFile::Spill(SNvCachedFrameRecord* record)
{
    SNvVideoFramePlanes planes = {};
    if (NV_FAILED(record->frame->GetPlanes(&planes)))
        return false;
    // Pops read the newest spilled frame and leave the position right behind it, so the next spill
    // reuses the space of popped frames and stays above the older ones still in the file.
    const int64_t offset = m_file.pos();
    int64_t total = 0;
    const int32_t count = NvPlaneCountOfPixFmt(record->pixelFormat);
    for (int32_t plane = 0; plane < count; ++plane) {
        const int64_t bytes = PlaneBytes(*record, plane);
        if (bytes <= 0)
            continue;
        if (!planes.planes[plane] ||
            m_file.write(reinterpret_cast<const char*>(planes.planes[plane]), bytes) != bytes) {
            // A short write (a full disk) would read back as a torn picture.
            NvError() << "Failed to write frame cache file " << m_path;
            return false;
        }
        total += bytes;
    }
    record->fileOffset = offset;
    record->sizeInFile = int32_t(total);
    record->frame->Release();
    record->frame = nullptr;
    return true;
}

bool CNvVideoFrameCacheFile::PushFrame(INvVideoFrame* frame, int64_t time)
{
    if (!frame) {
        NvError() << "input frame is null!";
        return false;
    }
    if (!m_file.isOpen()) {
        NvError() << "cache file not opened!";
        return false;
    }
    // Keep the newest `budget` frames in memory; spill the first older one still held.
    int32_t passed = 0;
    // One spill per push is enough, as each push adds one frame. With a budget of 2, pushing D
    // after A, B and C spills A and leaves B, C and D held, so the budget plus one frame can be in
    // memory.
    for (auto it = m_index.rbegin(); it != m_index.rend(); ++it) {
        if (passed < m_memoryBudget) {
            ++passed;
            continue;
        }
        if ((*it)->frame) {
            // On a failed spill the new frame is not taken: no record is made and no reference
            // added.
            if (!Spill(*it))
                return false;
            break;
        }
    }

    auto* record = new SNvCachedFrameRecord();
    SNvImagePosition position = {};
    frame->GetImagePosition(&position);
    SNvVideoFramePlanes planes = {};
    frame->GetPlanes(&planes);
    record->pixelFormat = frame->GetPixelFormat();
    record->width = position.width;
    record->height = position.height;
    record->displayRotation = frame->GetDisplayRotation();
    // The pitches are saved now because the frame is gone once spilled, and the bytes in the file
    // can't be split into rows without them.
    for (int i = 0; i < 4; ++i)
        record->pitches[i] = planes.pitches[i];
    int32_t matrix = 0;
    int32_t fullRange = 0;
    NvGetYuvColorSpace(frame, &matrix, &fullRange);
    record->colorMatrix = matrix;
    record->fullRange = fullRange != 0;
    record->time = time;
    record->frame = frame;
    // The cache holds its own reference, so the caller still has to release the one it came with.
    frame->AddRef();
    m_index.push_back(record);
    return true;
}

// Times pushed as 0, 40, 80 come back as 80, 40, 0. EMPTY is kept apart from FAILED so that a
// caller can tell the end from an error. On POPPED the caller owns one reference to the frame.
CNvVideoFrameCacheFile::EPopResult CNvVideoFrameCacheFile::PopVideoFrameFromCache(INvVideoFrameAllocator* allocator,
                                                                                  INvVideoFrame** out,
                                                                                  int64_t* time)
{
    if (!out)
        return FAILED;
    *out = nullptr;
    if (m_index.empty())
        return EMPTY;
    std::unique_ptr<SNvCachedFrameRecord> record(m_index.back());
    // The record leaves the index before anything can fail, so a failed pop loses that frame and
    // the next call goes on with the older one.
    m_index.pop_back();
    INvVideoFrame* result = nullptr;
    if (record->frame) {
        // The cache's reference passes to the caller without another AddRef. The allocator is not
        // needed on this path, only for frames read back from the file.
        result = std::exchange(record->frame, nullptr);
    } else {
        if (!m_file.isOpen()) {
            NvError() << "PopVideoFrameFromCache the cache file is invalid!";
            return FAILED;
        }
        const SNvImagePosition position = {record->width, record->height, 0, 0};
        const SNvRational one = {1, 1};
        if (!allocator || NV_FAILED(allocator->AllocateVideoFrame(record->pixelFormat, &position, &one, &one,
                                                                  record->displayRotation, &result)) ||
            !result) {
            NvError() << "PopVideoFrameFromCache AllocateVideoFrame failed!";
            return FAILED;
        }
        SNvVideoFramePlanes planes = {};
        result->GetPlanes(&planes);
        bool ok = m_file.seek(record->fileOffset);
        const int32_t count = NvPlaneCountOfPixFmt(record->pixelFormat);
        for (int32_t plane = 0; ok && plane < count; ++plane) {
            const int64_t bytes = PlaneBytes(*record, plane);
            if (bytes <= 0)
                continue;
            const int32_t rows = NvPlaneHeightOfPixFmt(record->pixelFormat, record->height, plane);
            // With equal pitches the plane is read in one go. Otherwise it goes through the
            // scratch buffer row by row: from a stored pitch of 1984 to a new one of 2048, each
            // row copies 1984 bytes and the two offsets advance by their own pitch.
            if (planes.pitches[plane] == record->pitches[plane]) {
                ok = m_file.read(reinterpret_cast<char*>(planes.planes[plane]), bytes) == bytes;
                continue;
            }
            if (m_scratchSize < bytes) {
                // If realloc fails, the old block stays valid, so m_scratch is replaced only after
                // the check and is still freed later.
                void* grown = std::realloc(m_scratch, size_t(bytes));
                if (!grown) {
                    ok = false;
                    break;
                }
                m_scratch = static_cast<uint8_t*>(grown);
                m_scratchSize = int32_t(bytes);
            }
            ok = m_file.read(reinterpret_cast<char*>(m_scratch), bytes) == bytes;
            const int32_t copy = std::min(planes.pitches[plane], record->pitches[plane]);
            for (int32_t row = 0; ok && row < rows; ++row)
                std::memcpy(planes.planes[plane] + int64_t(row) * planes.pitches[plane],
                            m_scratch + int64_t(row) * record->pitches[plane], size_t(copy));
        }
        if (!ok) {
            // A cache cut short must not pass as a picture.
            NvError() << "Failed to read frame cache file " << m_path;
            result->Release();
            return FAILED;
        }
    }
    // The file holds plane bytes only, so a rebuilt frame gets its colour matrix and range from
    // the record.
    NvSetYuvColorSpace(result, record->colorMatrix, record->fullRange ? 1 : 0);
    *out = result;
    if (time)
        *time = record->time;
    return POPPED;
}

// Only records with a held frame own a reference; a spilled one gave it up in Spill.
void CNvVideoFrameCacheFile::ClearIndex()
{
    for (SNvCachedFrameRecord* record : m_index) {
        if (record->frame)
            record->frame->Release();
        delete record;
    }
    m_index.clear();
}

// Moves the file position but keeps the index. Call it only when no spilled frame is left, or the
// next spill overwrites bytes that a record still points to.
bool CNvVideoFrameCacheFile::Rewind()
{
    return m_file.isOpen() && m_file.seek(0);
}

void CNvVideoFrameCacheFile::FreeScratch()
{
    std::free(m_scratch);
    m_scratch = nullptr;
    m_scratchSize = 0;
}

// The file is closed before it is removed, as Windows refuses to delete an open one. Clearing
// m_path makes a repeated call do nothing. The scratch buffer stays for a later reopening, and the
// destructor frees it.
void CNvVideoFrameCacheFile::Close()
{
    ClearIndex();
    if (m_file.isOpen())
        m_file.close();
    if (!m_path.isEmpty()) {
        QFile::remove(m_path);
        m_path.clear();
    }
}
