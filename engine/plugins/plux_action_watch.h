#pragma once
// Watching the actions a plug-in runs in the editor's own process. The probe keeps a bundle that
// crashes or hangs while it is loaded and described out, but Render and the instance actions run
// here. Every action is entered in a per-thread slot before it runs:
// - a crash handler reads the slot of the crashing thread (NvPluxWriteCrashedAction, async-signal-
//   safe) into its report and into the crash record file, so that the next start skips that
//   bundle, logged by name, until its file changes;
// - a watchdog thread logs by name an action that has not returned within the time limit and marks
//   the plug-in hung: no further action is given to it (the caller sees a failure) until the
//   overdue one returns, so other threads do not pile up inside the same plug-in.

#include "engine/foundation/nv_types.h"
#include "engine/plugins/plux_api.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// The file a bundle was loaded from, as stat saw it: a change of any field is a new file.
struct SPluxFileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    bool operator==(const SPluxFileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
    }
    bool operator!=(const SPluxFileIdentity& other) const { return !(*this == other); }
};

// False (identity untouched) when the file cannot be read.
bool NvPluxFileIdentity(const CNvByteArray& path, SPluxFileIdentity* identity);

// What a crash handler needs to name a plug-in, in fixed buffers: it may not allocate or lock.
struct SPluxActionSite
{
    char identifier[257] = {};
    char bundlePath[PATH_MAX] = {};
    SPluxFileIdentity file;
    // An action overran the limit and has not returned yet.
    std::atomic<bool> hung{false};
};

// file: the bundle's identity as it was when the host loaded it.
std::shared_ptr<SPluxActionSite> NvMakePluxActionSite(const CNvByteArray& identifier, const CNvByteArray& bundlePath,
                                                      const SPluxFileIdentity& file);

// The status an action gets without running when its plug-in is hung.
constexpr int32_t kPluxStatusPluginHung = int32_t(0x86666FFE);

// Runs one action of a plug-in with the thread's slot holding it; a hung plug-in's action is not
// run (kPluxStatusPluginHung). A null site runs the action unwatched.
int32_t NvPluxRunAction(SPluxActionSite* site, PluxEntryFunction entry, int32_t action, PluxHandle handle,
                        PluxPropertySetHandle in, PluxPropertySetHandle out);

const char* NvPluxActionName(int32_t action);

// In a forked probe process: actions run unwatched from now on (the parent's watchdog thread did not
// come along and may have held the slots' lock at the fork).
void NvPluxUnwatchActions();

// Logs overdue actions by plug-in name. One per host; the limit is the plug-in time limit.
class CPluxActionWatchdog
{
public:
    explicit CPluxActionWatchdog(int32_t limitMs);
    ~CPluxActionWatchdog();
    CPluxActionWatchdog(const CPluxActionWatchdog&) = delete;
    CPluxActionWatchdog& operator=(const CPluxActionWatchdog&) = delete;

private:
    void Run();

    int32_t m_limitMs;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// The file the crash handler appends a line to for each crash inside a plug-in action, read at the
// next start. Empty (the default) keeps no record. Set before the crash handler may run.
void NvSetPluginCrashRecordFile(const CNvString& path);
CNvString NvPluginCrashRecordFile();

// For a crash handler, on the crashing thread: when that thread was inside a plug-in action, writes
// the plug-in, the action and the bundle as "Plug-in..." lines into fd and appends the bundle to the
// crash record file. Async-signal-safe. False when no plug-in action was running on the thread.
bool NvPluxWriteCrashedAction(int fd);

// Bundles that crashed the editor at an earlier run, by path, from the crash record file; records
// of files that changed or are gone since are dropped from the file.
struct SPluxCrashedBundle
{
    CNvByteArray identifier; // the plug-in whose action was running
    int32_t action = -1;
    SPluxFileIdentity file;
};
std::map<CNvByteArray, SPluxCrashedBundle> NvReadPluginCrashRecords();

// The action a record holds when the bundle was refused by its probe (it crashed, hung or ended
// there) rather than crashing the editor.
constexpr int32_t kPluxProbeRefused = -1;
// Appends a record of a bundle its probe refused, under the file's present identity, so that later
// starts skip it, without probing it again, until its file changes. Nothing when no record file is
// set or the file cannot be read.
void NvRecordRefusedPluginBundle(const CNvByteArray& path, const CNvByteArray& identifier);

// The milliseconds a thread (or a process's main thread) has spent waiting for a processor, from the
// scheduler's statistics; 0 when they cannot be read. Time limits on plug-in work leave this out:
// it measures how busy the machine is, not how much a plug-in did.
int64_t NvPluxWaitedForProcessorMs(int64_t threadId);
