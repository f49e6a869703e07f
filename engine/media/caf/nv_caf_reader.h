#pragma once
// Frame-sequence (CAF) files: animated stickers, storyboard layers, particle sprites and 3D
// textures. One file holds a 64-byte header, a table of frame locations and the frames themselves,
// either as one JPEG or PNG picture per frame or as one or two embedded video files (colour, and
// optionally an alpha video whose luma is the alpha). A ".json" companion may add a repeat pattern.
//
// Layout (little-endian): ".CAF", u32 version (1), u32 header size (64), the payload tag ("JPEG",
// "PNG " or "MP4 ", then zero bytes), u32 width, u32 height, u32 pixel aspect ratio num and den,
// u32 frame rate num and den, u32 entry count, u32 default loop mode, u32 (not interpreted), u64
// frame-table offset; the table holds entry-count records {u64 item offset, u32 item size, u32}.
//
// A reader is used by one thread at a time (the caches hand readers to their workers one at a time).

#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

class INvVideoFrame;
class QFile;
class CNvCafVideoDecoder;

// Play modes of a sequence past its last frame.
enum ENvCafLoopMode : int32_t
{
    NV_CAF_LOOP_ONCE = 0,      // no frame after the last
    NV_CAF_LOOP_REPEAT = 1,    // from the first again
    NV_CAF_LOOP_PING_PONG = 2, // forward, then backward, and so on
    NV_CAF_LOOP_HOLD_LAST = 3, // the last frame stays
};

enum ENvCafPayloadKind : int32_t
{
    NV_CAF_PAYLOAD_NONE = -1,
    NV_CAF_PAYLOAD_JPEG = 0,
    NV_CAF_PAYLOAD_PNG = 1,
    NV_CAF_PAYLOAD_MP4 = 2,
};

// "No frame" from NvGetCafFrameIndex.
constexpr uint32_t NV_CAF_NO_FRAME = 0xFFFFFFFFu;
constexpr uint32_t NV_CAF_HEADER_SIZE = 64;
constexpr uint32_t NV_CAF_TABLE_ENTRY_SIZE = 16;

// A stretch [start, end) in milliseconds played `count` times (0: without limit) before the
// sequence plays on; the count is a whole number held as a float.
struct SNvCafRepeatPattern
{
    float start;
    float end;
    float count;
};

// True for a pattern that can be played: finite values and end > start.
bool NvIsCafRepeatPatternUsable(const SNvCafRepeatPattern& pattern);

class CNvCafReader
{
public:
    // Opens the file and reads its header and companion; the object exists also when that failed.
    explicit CNvCafReader(const CNvString& path);
    ~CNvCafReader();
    CNvCafReader(const CNvCafReader&) = delete;
    CNvCafReader& operator=(const CNvCafReader&) = delete;

    bool IsOpen() const;
    const CNvString& GetPath() const { return m_path; }
    int32_t GetPayloadKind() const { return m_payloadKind; }
    uint32_t GetWidth() const { return IsOpen() ? m_width : 0; }
    uint32_t GetHeight() const { return IsOpen() ? m_height : 0; }
    SNvRational GetPixelAspectRatio() const { return IsOpen() ? m_pixelAspectRatio : SNvRational{1, 1}; }
    SNvRational GetFrameRate() const { return IsOpen() ? m_frameRate : SNvRational{25, 1}; }
    int32_t GetDefaultLoopMode() const { return IsOpen() ? m_defaultLoopMode : -1; }
    uint32_t GetEntryCount() const { return m_entryCount; }
    // Milliseconds: frames × frame duration (for "MP4 " known once the table is loaded).
    float GetDuration() const { return m_duration; }
    // The entry count for pictures; for "MP4 " the video's frame count (loads the table; 0 when
    // that fails).
    uint32_t GetFrameCount();
    // The companion's pattern, or null. For "MP4 " it needs the video's duration and so loads the
    // table first.
    const SNvCafRepeatPattern* GetRepeatPattern();

    bool LoadFrameIndexTable();
    // "MP4 " only: makes the colour decoder and, with a second item, the alpha decoder.
    bool OpenVideoDecoder();

    // The frame as a picture (premultiplied when an alpha video is present); null on any failure.
    QImage ReadFrameImage(uint32_t index);
    // The frame as engine frames: pictures become one colour frame; "MP4 " gives the colour
    // decoder's frame and, when alpha is given and the file has an alpha video, the alpha frame.
    void ReadFrame(uint32_t index, INvVideoFrame** colour, INvVideoFrame** alpha);
    // Colour (YUV 4:2:0, NV12 or NV21) to premultiplied RGBA, multiplied by the alpha frame (GRAY8
    // of the same size) when given; null when the frames do not fit together.
    static QImage ComposeFrameImage(INvVideoFrame* colour, INvVideoFrame* alpha);

    // The payload decoders, for measurements (null until the first "MP4 " frame read).
    CNvCafVideoDecoder* ColourDecoder() const { return m_colourDecoder.get(); }
    CNvCafVideoDecoder* AlphaDecoder() const { return m_alphaDecoder.get(); }

private:
    struct STableEntry
    {
        uint64_t offset;
        uint32_t size;
    };
    // What the companion says before it is fitted to the sequence's duration.
    struct SRawPattern
    {
        float start;
        float end;
        float count;
    };

    bool ReadHeader();
    void ReadCompanionFile(const CNvString& jsonPath);
    void FitPatternToDuration();
    bool ReadTable();

    CNvString m_path;
    uint32_t m_version = 0;
    int32_t m_payloadKind = NV_CAF_PAYLOAD_NONE;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    SNvRational m_pixelAspectRatio = {1, 1};
    SNvRational m_frameRate = {25, 1};
    uint32_t m_entryCount = 0;
    uint32_t m_videoFrameCount = 0;
    float m_duration = 0.0f;
    int32_t m_defaultLoopMode = -1;
    int32_t m_reserved = -1; // the value at offset 52 minus one; kept, never used
    uint64_t m_tableOffset = 0;
    std::unique_ptr<QFile> m_file;
    bool m_tableLoaded = false;
    bool m_tableFailed = false; // the table or the movie's frame count could not be read: not tried again
    std::vector<STableEntry> m_table;
    std::unique_ptr<SRawPattern> m_rawPattern;
    std::unique_ptr<SNvCafRepeatPattern> m_repeatPattern;
    std::unique_ptr<CNvCafVideoDecoder> m_colourDecoder;
    std::unique_ptr<CNvCafVideoDecoder> m_alphaDecoder;
};

// The frame shown at `time` (µs) of a sequence of `frameCount` frames at `frameRate`, by loop mode
// and repeat pattern (used in loop modes 1 and 2 only); NV_CAF_NO_FRAME for none. A sequence
// without frames, or a rate without a positive numerator and denominator, has no frame at all.
uint32_t NvGetCafFrameIndex(const SNvRational& frameRate, uint32_t frameCount, int64_t time, int32_t loopMode,
                            const SNvCafRepeatPattern* pattern);
