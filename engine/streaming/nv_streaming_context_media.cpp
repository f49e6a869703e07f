// The streaming context as the service point for facts about media files (AV information and
// key-frame information, each cached by path) and for the engines that draw media: thumbnails,
// waveforms, font registration and the asset package manager.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_icon_engine.h"
#include "engine/output/nv_waveform_engine.h"
#include "engine/project/nv_font_service.h"
#include "engine/project/nv_proj_context.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"

#include <QFile>

#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// Guards the icon, waveform, font and package calls below. The two file information lookups do
// without it because their caches have locks of their own.
bool RefuseMediaCallOffGuiThread(const char* operation)
{
    if (NvIsOnGuiThread())
        return false;
    NvErrorF("CNvStreamingContext::%s must be called on the GUI thread!", operation);
    return true;
}

// What a cached answer was learned from: a file rewritten at its path changes its size or its
// modification time, and then the answer is learned again. Paths that are not local files (web
// media, embedded resources) have no stamp and keep their answer.
struct SFileStamp
{
    // Stays false with zeros in the other fields when stat fails, so two such stamps compare
    // equal. A local file deleted after it was cached goes from true to false and is therefore
    // probed again.
    bool exists = false;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    // Tells apart two rewrites of equal size within the same second, where the file system records
    // times that finely.
    int64_t modifiedNanoseconds = 0;

    bool operator==(const SFileStamp& other) const
    {
        return exists == other.exists && size == other.size && modifiedSeconds == other.modifiedSeconds &&
               modifiedNanoseconds == other.modifiedNanoseconds;
    }
    bool operator!=(const SFileStamp& other) const { return !(*this == other); }
};

SFileStamp StampOf(const CNvString& path)
{
    SFileStamp stamp;
    struct stat status;
    const QByteArray name = QFile::encodeName(path);
    // A web address normally fails in stat and gets the default stamp, as does an empty path.
    // Neither is treated as an error here.
    if (name.isEmpty() || ::stat(name.constData(), &status) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = int64_t(status.st_size);
    stamp.modifiedSeconds = int64_t(status.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = int64_t(status.st_mtim.tv_nsec);
    return stamp;
}

// Lets CNvString serve as the key of std::unordered_map by passing on Qt's qHash.
struct SPathHash
{
    size_t operator()(const CNvString& path) const { return size_t(qHash(path)); }
};

} // namespace

// Holds the state behind the media calls: two caches, each with its lock and probe counter, and
// two engines created on demand. The type is complete only in this source file, so creation and
// deletion go through the two functions below it.
struct CNvStreamingContext::SMediaServices
{
    struct SAVEntry
    {
        SFileStamp stamp;
        SNvAVFileInfo info;
    };
    // Holds a counted reference, so the information object lives at least as long as its entry.
    // Callers get references of their own.
    struct SKeyframeEntry
    {
        SFileStamp stamp;
        CNvComPtr<INvAVFileExtraInfo> info;
    };

    // Shared for lookups and exclusive for insertions. It is not held while a file is probed, so a
    // slow file does not block answers about others.
    std::shared_mutex avLock;
    std::unordered_map<CNvString, SAVEntry, SPathHash> avCache;
    // Counts the probes started, failed ones included. Answers from the cache do not raise it.
    std::atomic<int64_t> avProbes{0};

    // Separate from avLock, so the two kinds of lookup do not wait for each other.
    std::shared_mutex keyframeLock;
    std::unordered_map<CNvString, SKeyframeEntry, SPathHash> keyframeCache;
    std::atomic<int64_t> keyframeProbes{0};

    // Neither engine pointer has a lock. They are filled on the first request, which is accepted
    // on the GUI thread only.
    std::unique_ptr<CNvIconEngine> iconEngine;
    std::unique_ptr<CNvWaveformEngine> waveformEngine;

    ~SMediaServices()
    {
        // The engines first: their workers finish before the caches the project model reads go.
        iconEngine.reset();
        waveformEngine.reset();
        {
            // The inner scope releases this lock before the key-frame lock is taken, so the two
            // are not held together and no lock order arises.
            std::unique_lock<std::shared_mutex> lock(avLock);
            avCache.clear();
        }
        std::unique_lock<std::shared_mutex> lock(keyframeLock);
        keyframeCache.clear();
    }
};

CNvStreamingContext::SMediaServices* CNvStreamingContext::CreateMediaServices()
{
    return new SMediaServices();
}

// Defined where SMediaServices is complete, since the destructor must run to stop the engines
// before the caches are cleared.
void CNvStreamingContext::SMediaServicesDeleter::operator()(SMediaServices* services) const
{
    delete services;
}

// ---------------------------------------------------------------------------------------------------
// AV information

bool CNvStreamingContext::GetAVFileInfo(const CNvString& path, SNvAVFileInfo* info, int32_t probeFlags,
                                        CNvString* errorText)
{
    // Without a place for the answer nothing is probed or counted. The other failure, further
    // down, clears the caller's structure instead.
    if (!info)
        return false;
    SMediaServices& media = *m_media;
    // Taken before probing: a file rewritten during the probe then looks changed on the next call.
    const SFileStamp stamp = StampOf(path);
    // Only flags 0 may be answered from the cache; any other value probes the file each time. The
    // shared lock ends with this block, so two threads that miss together may both probe, and the
    // insertion below settles which answer is kept.
    if (probeFlags == 0) {
        std::shared_lock<std::shared_mutex> lock(media.avLock);
        const auto it = media.avCache.find(path);
        if (it != media.avCache.end() && it->second.stamp == stamp) {
            *info = it->second.info;
            return true;
        }
    }

    SNvAVFileInfo probed;
    // The structure is cleared and copied as raw bytes, so it must stay plain data without members
    // that own memory.
    std::memset(&probed, 0, sizeof(probed));
    // Relaxed order is enough because the counter is a statistic and no other data depends on it.
    media.avProbes.fetch_add(1, std::memory_order_relaxed);
    // A failure is not cached, so the next call for the path tries again, for example once the
    // file has been written completely.
    if (!NvGetAVFileInfo(path, &probed, 1, probeFlags, errorText)) {
        NvError() << "NvGetAVFileInfo() failed for " << path;
        std::memset(info, 0, sizeof(*info));
        return false;
    }
    *info = probed;

    std::unique_lock<std::shared_mutex> lock(media.avLock);
    // Looked up again because another thread may have inserted the path while no lock was held.
    // With no entry present, the answer is stored whatever its flags were.
    auto it = media.avCache.find(path);
    if (it == media.avCache.end()) {
        media.avCache.emplace(path, SMediaServices::SAVEntry{stamp, probed});
    } else if (it->second.stamp != stamp) {
        // The entry describes an earlier version of the file: this answer is the current one.
        it->second = SMediaServices::SAVEntry{stamp, probed};
    }
    // An entry of the same version stays: the first insertion wins, and a probe with other flags
    // answers its caller without changing what flags 0 see.
    return true;
}

int64_t CNvStreamingContext::GetAVFileProbeCount() const
{
    return m_media->avProbes.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------------
// Key-frame information

bool CNvStreamingContext::DetectVideoFileKeyframeInterval(const CNvString& path, bool fullScan,
                                                          INvAVFileExtraInfo** info)
{
    // On success the caller receives a reference it must release. On failure the caller's pointer
    // is left untouched, so it should be null beforehand.
    if (!info)
        return false;
    SMediaServices& media = *m_media;
    const SFileStamp stamp = StampOf(path);
    {
        std::shared_lock<std::shared_mutex> lock(media.keyframeLock);
        const auto it = media.keyframeCache.find(path);
        // A quick request accepts any entry with the same stamp, while a full scan also needs the
        // key-frame times. An entry from a quick look thus makes a later full scan probe again.
        // The reference is added under the lock, before another thread can replace the entry and
        // drop the object.
        if (it != media.keyframeCache.end() && it->second.stamp == stamp &&
            (!fullScan || it->second.info->HasKeyframeTimes())) {
            *info = it->second.info.Get();
            (*info)->AddRef();
            return true;
        }
    }

    INvAVFileExtraInfo* fresh = nullptr;
    media.keyframeProbes.fetch_add(1, std::memory_order_relaxed);
    // Success without an object counts as failure too, so no entry with a null pointer reaches the
    // cache, where the lookup above would dereference it.
    if (!NvGetAVFileExtraInfo(path, fullScan, &fresh) || !fresh) {
        NvError() << "DetectVideoFileKeyframeInterval() failed for " << path;
        return false;
    }
    // Adopt takes over the reference that came with the object. The cache entry copies it and adds
    // one, and Detach at the end hands the original to the caller.
    CNvComPtr<INvAVFileExtraInfo> held = CNvComPtr<INvAVFileExtraInfo>::Adopt(fresh);
    {
        std::unique_lock<std::shared_mutex> lock(media.keyframeLock);
        // Overwrites, unlike the AV cache: a full scan has to replace the quick answer stored for
        // the same version of the file.
        media.keyframeCache[path] = SMediaServices::SKeyframeEntry{stamp, held};
    }
    *info = held.Detach();
    return true;
}

// Asks for the quick look only, which an earlier full scan can also answer. The result is 0 when
// the file cannot be read.
int32_t CNvStreamingContext::GetVideoFileKeyframeInterval(const CNvString& path)
{
    INvAVFileExtraInfo* info = nullptr;
    if (!DetectVideoFileKeyframeInterval(path, false, &info))
        return 0;
    // Read before Release, which may drop the last reference if the cache entry has been replaced
    // meanwhile.
    const int32_t interval = info->GetKeyframeInterval();
    info->Release();
    return interval;
}

int64_t CNvStreamingContext::GetKeyframeProbeCount() const
{
    return m_media->keyframeProbes.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------------
// Thumbnails

bool CNvStreamingContext::EnsureIconEngine()
{
    // The icon size is read from the environment once, at the first request; a later change has no
    // effect on the existing engine.
    if (!m_media->iconEngine)
        m_media->iconEngine = std::make_unique<CNvIconEngine>(NvIconSizeFromEnvironment());
    return true;
}

int64_t CNvStreamingContext::RequestIcon(CNvIconGetter* getter, const CNvString& path, int64_t time,
                                         int32_t flags)
{
    if (RefuseMediaCallOffGuiThread("RequestIcon"))
        return 0;
    EnsureIconEngine();
    return m_media->iconEngine->RequestIcon(getter, path, time, flags);
}

// Does not create the engine: before the first RequestIcon nothing can be cached. The early exits
// set the result to null, so the caller never reads a stale pointer.
bool CNvStreamingContext::GetIconFromCache(const CNvString& path, int64_t time, SNvIconResult** thumbnail,
                                           int32_t flags)
{
    if (RefuseMediaCallOffGuiThread("GetIconFromCache")) {
        if (thumbnail)
            *thumbnail = nullptr;
        return false;
    }
    if (!m_media->iconEngine) {
        if (thumbnail)
            *thumbnail = nullptr;
        return false;
    }
    return m_media->iconEngine->GetIconFromCache(path, time, thumbnail, flags);
}

void CNvStreamingContext::CancelIconTask(int64_t id)
{
    if (RefuseMediaCallOffGuiThread("CancelIconTask"))
        return;
    // Without an engine no task was ever requested, so there is nothing to cancel and no reason to
    // create one.
    if (m_media->iconEngine)
        m_media->iconEngine->CancelTask(id);
}

void CNvStreamingContext::CancelIconTasksOfGetter(CNvIconGetter* getter)
{
    if (RefuseMediaCallOffGuiThread("CancelIconTasksOfGetter"))
        return;
    if (m_media->iconEngine)
        m_media->iconEngine->CancelTasksOfGetter(getter);
}

// Null until the first RequestIcon. The context keeps ownership, so the caller must not delete the
// engine or keep it beyond the context.
CNvIconEngine* CNvStreamingContext::GetIconEngine() const
{
    return m_media->iconEngine.get();
}

// ---------------------------------------------------------------------------------------------------
// Waveforms

int64_t CNvStreamingContext::RequestWaveform(CNvWaveformGetter* getter, const CNvString& path,
                                             int64_t samplesPerGroup, int64_t startGroup, int64_t groupCount)
{
    if (RefuseMediaCallOffGuiThread("RequestWaveform"))
        return 0;
    // Created at the first request, so a program that draws no waveforms never has this engine.
    if (!m_media->waveformEngine)
        m_media->waveformEngine = std::make_unique<CNvWaveformEngine>();
    return m_media->waveformEngine->RequestWaveform(getter, path, samplesPerGroup, startGroup, groupCount);
}

// Null until the first RequestWaveform, and still owned by the context.
CNvWaveformEngine* CNvStreamingContext::GetWaveformEngine() const
{
    return m_media->waveformEngine.get();
}

// ---------------------------------------------------------------------------------------------------
// Fonts and packages

CNvString CNvStreamingContext::RegisterFontFile(const CNvString& path)
{
    if (RefuseMediaCallOffGuiThread("RegisterFontFile"))
        return CNvString();
    CNvProjContext* projectContext = GetProjectContext();
    // Without the text layer's font database no file can be registered; say so as a failed
    // registration would.
    if (!path.isEmpty() && !NvGetFontService())
        NvError() << "Failed to open font file: " << path;
    // The error above does not end the call: the project context still receives the path, and its
    // answer is what the caller gets.
    return projectContext->RegisterFontFile(path);
}

CNvAssetPackageManager* CNvStreamingContext::GetAssetPackageManager()
{
    if (RefuseMediaCallOffGuiThread("GetAssetPackageManager"))
        return nullptr;
    return GetProjectContext()->GetAssetPackageManager();
}
