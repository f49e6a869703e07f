/*
 * Runs plug-in actions under watch and remembers the bundles that crashed in one. NvPluxRunAction
 * enters an action with its thread, site and start time in a fixed table of slots. The watchdog
 * thread scans that table and marks the site of an overlong action as hung, which makes further
 * actions of that site return at once until the late one comes back. A crash handler reads the
 * same table without locks, through the slot of its own thread, and appends a line to the record
 * file. NvReadPluginCrashRecords later returns the lines whose bundle file is still the same and
 * drops the others.
 */
#include "engine/plugins/plux_action_watch.h"

#include "engine/foundation/nv_log.h"

#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <cstring>
#include <vector>

namespace {

// More threads than this inside plug-in actions at once run their actions unwatched.
constexpr int kSlotCount = 128;

// The owner is stored last when a slot is claimed, with release order, so whoever loads it with
// acquire and finds a thread id also sees the other fields of that action. The site is a plain
// pointer: the caller of NvPluxRunAction has to keep it alive until the action returns.
struct SSlot
{
    std::atomic<int64_t> owner{0}; // thread id inside an action, 0 when free
    std::atomic<SPluxActionSite*> site{nullptr};
    std::atomic<int32_t> action{-1};
    std::atomic<int64_t> startedMs{0};
    std::atomic<uint64_t> sequence{0};
    bool overdue = false; // under g_slotMutex
};

SSlot g_slots[kSlotCount];
// Claiming, freeing and scanning slots; never taken by the crash handler, which only reads the
// atomics of its own thread's slot (that thread cannot free it while it is in the handler).
std::mutex g_slotMutex;
// Numbers the actions in the order they start. It tells nested actions of one thread apart, and
// tells an action from an earlier one in the same slot.
std::atomic<uint64_t> g_sequence{0};

// The path exists twice: as plain bytes that a crash handler can open without allocating or
// locking, valid only while g_recordPathSet is true, and as g_recordPathText for ordinary callers,
// under the mutex.
char g_recordPath[PATH_MAX] = {};
std::atomic<bool> g_recordPathSet{false};
std::mutex g_recordPathMutex;
CNvString g_recordPathText;

// Uses the monotonic clock, so setting the system time does not make an action look overdue. 2 s
// and 345678901 ns give 2345.
int64_t MonotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Not cached: a forked child's thread must not carry its parent's id.
int64_t CurrentThreadId()
{
    return int64_t(::syscall(SYS_gettid));
}

// Once set, NvPluxRunAction calls plug-ins directly, without slot or hung check; nothing here sets
// it back.
std::atomic<bool> g_unwatched{false};

void CopyText(char* target, size_t capacity, const CNvByteArray& text)
{
    // Text that is too long is cut to leave room for the terminator: 10 bytes into a capacity of 8
    // keep the first 7. The capacity must be at least 1.
    const size_t length = std::min(size_t(text.size()), capacity - 1);
    std::memcpy(target, text.constData(), length);
    target[length] = '\0';
}

// --- Async-signal-safe writing --------------------------------------------------------------

struct SLine
{
    // A fixed buffer, so a line can be put together in a crash handler without the heap. It holds
    // no terminated text until the first Append.
    char data[PATH_MAX + 512];
    size_t length = 0;

    void Append(const char* text)
    {
        // Stops one byte short of the buffer to keep room for the terminator; what does not fit is
        // dropped silently.
        while (*text && length + 1 < sizeof(data))
            data[length++] = *text++;
        data[length] = '\0';
    }
    void AppendNumber(int64_t value)
    {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        // Adding 1 before negating keeps the smallest int64_t from overflowing. For -5 this is
        // -(-4) = 4, then 4 + 1 = 5.
        uint64_t magnitude = negative ? uint64_t(-(value + 1)) + 1 : uint64_t(value);
        do {
            // The digits come out lowest first, 305 as 5, 0, 3, which is why the loop below reads
            // the array backwards. Twenty digits are the most a 64-bit value needs, so 24 are
            // enough.
            digits[count++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0 && count < int(sizeof(digits)));
        if (negative)
            Append("-");
        char one[2] = {0, 0};
        while (count > 0) {
            one[0] = digits[--count];
            Append(one);
        }
    }
};

// Goes on after a partial write and retries one interrupted by a signal. After another error the
// rest is given up, since a crash handler has nowhere to report it.
void WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= size_t(written);
    }
}

// The slot of the calling thread's innermost action, or null.
SSlot* OwnSlot(int64_t thread)
{
    SSlot* found = nullptr;
    uint64_t newest = 0;
    for (SSlot& slot : g_slots) {
        if (slot.owner.load(std::memory_order_acquire) != thread)
            continue;
        const uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
        // A plug-in action can lead to another action on the same thread, which then owns two
        // slots. With sequences 7 and 9 the slot with 9 wins, being the action started last.
        if (!found || sequence > newest) {
            found = &slot;
            newest = sequence;
        }
    }
    return found;
}

// Parses "a\tb\t...": the fields of one record line, the last one taking the rest of the line.
std::vector<CNvByteArray> Fields(const CNvByteArray& line, int count)
{
    // With count 3, "a\tb\tc\td" gives "a", "b" and "c\td", so a tab in the last field survives. A
    // line with too few tabs gives fewer fields, but at least one, so back() can be called on the
    // result.
    std::vector<CNvByteArray> fields;
    int start = 0;
    while (int(fields.size()) + 1 < count) {
        const int tab = line.indexOf('\t', start);
        if (tab < 0)
            break;
        fields.push_back(line.mid(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.mid(start));
    return fields;
}

} // namespace

// Describes the file a path leads to now, so that a replaced or modified bundle can be told from
// the recorded one. On failure the identity is left untouched.
bool NvPluxFileIdentity(const CNvByteArray& path, SPluxFileIdentity* identity)
{
    struct stat file {};
    if (path.isEmpty() || ::stat(path.constData(), &file) != 0)
        return false;
    identity->device = uint64_t(file.st_dev);
    identity->inode = uint64_t(file.st_ino);
    identity->size = int64_t(file.st_size);
    identity->modifiedSeconds = int64_t(file.st_mtim.tv_sec);
    identity->modifiedNanoseconds = int64_t(file.st_mtim.tv_nsec);
    return true;
}

std::shared_ptr<SPluxActionSite> NvMakePluxActionSite(const CNvByteArray& identifier, const CNvByteArray& bundlePath,
                                                      const SPluxFileIdentity& file)
{
    auto site = std::make_shared<SPluxActionSite>();
    // Written into one-line records: no control characters from a plug-in's own name.
    CNvByteArray name = identifier.left(int(sizeof(site->identifier)) - 1);
    // A tab would shift the fields of a record and a newline would split it. The name was cut to
    // the field's size first, so this covers exactly the bytes that are stored.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    CopyText(site->identifier, sizeof(site->identifier), name);
    // An unfit path is left out and not shortened, because a shortened one would name a different
    // file. Without a path the crash handler still writes its report but no record.
    if (!bundlePath.contains('\n') && bundlePath.size() < int(sizeof(site->bundlePath)))
        CopyText(site->bundlePath, sizeof(site->bundlePath), bundlePath);
    site->file = file;
    return site;
}

void NvPluxUnwatchActions()
{
    g_unwatched.store(true, std::memory_order_relaxed);
}

// Returns string literals, without allocation or lock, because the crash handler calls it too.
const char* NvPluxActionName(int32_t action)
{
    switch (action) {
    case PluxActionLoad: return "Load";
    case PluxActionUnload: return "Unload";
    case PluxActionDescribe: return "Describe";
    case PluxActionCreateInstance: return "CreateInstance";
    case PluxActionDestroyInstance: return "DestroyInstance";
    case PluxActionInitInstance: return "InitInstance";
    case PluxActionCleanupInstance: return "CleanupInstance";
    case PluxActionReleaseCachedResources: return "ReleaseCachedResources";
    case PluxActionIsIdentity: return "IsIdentity";
    case PluxActionRender: return "Render";
    default: return "unknown";
    }
}

// Calls the entry point with a slot claimed around it, and returns the plug-in's own status
// whenever the plug-in was called. A missing entry gives PluxStatusFailed and a hung site
// kPluxStatusPluginHung, both without calling the plug-in.
int32_t NvPluxRunAction(SPluxActionSite* site, PluxEntryFunction entry, int32_t action, PluxHandle handle,
                        PluxPropertySetHandle in, PluxPropertySetHandle out)
{
    if (!entry)
        return PluxStatusFailed;
    if (!site || g_unwatched.load(std::memory_order_relaxed))
        return entry(action, handle, in, out);
    if (site->hung.load(std::memory_order_acquire))
        return kPluxStatusPluginHung;

    SSlot* slot = nullptr;
    const int64_t thread = CurrentThreadId();
    {
        // Held only while the slot is claimed. The action itself runs without the lock; otherwise
        // nested actions and the watchdog's scan would block until it returned.
        std::lock_guard<std::mutex> lock(g_slotMutex);
        for (SSlot& candidate : g_slots) {
            if (candidate.owner.load(std::memory_order_relaxed) == 0) {
                slot = &candidate;
                break;
            }
        }
        if (slot) {
            slot->site.store(site, std::memory_order_relaxed);
            slot->action.store(action, std::memory_order_relaxed);
            slot->startedMs.store(MonotonicMs(), std::memory_order_relaxed);
            slot->sequence.store(++g_sequence, std::memory_order_relaxed);
            slot->overdue = false;
            // The store that publishes the slot, so the fields above must be set before it.
            slot->owner.store(thread, std::memory_order_release);
        }
    }
    const int32_t status = entry(action, handle, in, out);
    if (!slot)
        return status;
    bool overdue = false;
    int64_t took = 0;
    {
        std::lock_guard<std::mutex> lock(g_slotMutex);
        // Copied while the lock is held: once the owner is 0, another thread may claim the slot
        // and overwrite its fields.
        overdue = slot->overdue;
        took = MonotonicMs() - slot->startedMs.load(std::memory_order_relaxed);
        slot->owner.store(0, std::memory_order_release);
        slot->site.store(nullptr, std::memory_order_relaxed);
        // Lifts the mark the watchdog set for this slot's action, so the plug-in can be called
        // again. An action that returned in time leaves the mark alone.
        if (overdue)
            site->hung.store(false, std::memory_order_release);
    }
    if (overdue)
        NvWarningF("FX plugin '%s' returned from its %s action after %lld ms; it is used again.", site->identifier,
                   NvPluxActionName(action), static_cast<long long>(took));
    return status;
}

// A limit of 0 or less starts no thread, so no site is marked as hung by this watchdog.
CPluxActionWatchdog::CPluxActionWatchdog(int32_t limitMs) : m_limitMs(limitMs)
{
    if (m_limitMs > 0)
        m_thread = std::thread([this] { Run(); });
}

CPluxActionWatchdog::~CPluxActionWatchdog()
{
    {
        // Set under the mutex the waiting thread checks it with, so the wake-up cannot fall
        // between its check and its wait. The join then makes sure the thread is done before the
        // members go.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// The pause between scans is a quarter of the limit, kept between 10 and 500 ms: a limit of 1000
// gives 250, one of 60000 gives 500.
void CPluxActionWatchdog::Run()
{
    // Checked a few times per limit: an overrun is reported at most a quarter limit late.
    const auto period = std::chrono::milliseconds(std::max(10, std::min(m_limitMs / 4, 500)));
    // Copies of the texts, because the site may be gone by the time the message is logged, after
    // the slot lock was released.
    struct SOverdue
    {
        CNvByteArray identifier;
        CNvByteArray path;
        int32_t action;
    };
    // The time an action's thread had waited for a processor when this thread first saw the action,
    // by the action's sequence number: the limit counts the action's own time, not the machine's load.
    std::map<uint64_t, int64_t> waitedAtFirstSight;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false when the period runs out, which leads to a scan, and true once m_stop is set,
    // which ends the loop.
    while (!m_wake.wait_for(lock, period, [this] { return m_stop; })) {
        std::vector<SOverdue> found;
        {
            std::lock_guard<std::mutex> slotLock(g_slotMutex);
            const int64_t now = MonotonicMs();
            std::map<uint64_t, int64_t> seen;
            for (SSlot& slot : g_slots) {
                const int64_t owner = slot.owner.load(std::memory_order_relaxed);
                // An action already reported is passed over, so each overrun is logged once.
                if (owner == 0 || slot.overdue)
                    continue;
                const int64_t elapsed = now - slot.startedMs.load(std::memory_order_relaxed);
                const uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
                const int64_t waited = NvPluxWaitedForProcessorMs(owner);
                const auto first = waitedAtFirstSight.find(sequence);
                // At first sight the action's earlier waiting equals the current value, so nothing
                // is deducted yet; only waiting that comes later counts in its favour.
                const int64_t waitedBefore = first != waitedAtFirstSight.end() ? first->second : waited;
                seen[sequence] = waitedBefore;
                // With a limit of 5000, an elapsed time of 6000 and waiting grown from 200 to
                // 1700, the action counts as 6000 - 1500 = 4500 ms and is left alone.
                if (elapsed - (waited - waitedBefore) < m_limitMs)
                    continue;
                // The owner cannot free the slot (nor drop its site) while this lock is held.
                SPluxActionSite* site = slot.site.load(std::memory_order_relaxed);
                slot.overdue = true;
                site->hung.store(true, std::memory_order_release);
                found.push_back({CNvByteArray(site->identifier), CNvByteArray(site->bundlePath),
                                 slot.action.load(std::memory_order_relaxed)});
            }
            waitedAtFirstSight.swap(seen); // actions that ended are forgotten
        }
        // Logged after the slot lock was released, so threads starting or ending an action do not
        // wait for the log.
        for (const SOverdue& overdue : found)
            NvErrorF("FX plugin '%s' (%s) has not returned from its %s action within %d ms; it is given no "
                     "further action until it does.",
                     overdue.identifier.constData(), overdue.path.constData(), NvPluxActionName(overdue.action),
                     m_limitMs);
    }
}

void NvSetPluginCrashRecordFile(const CNvString& path)
{
    std::lock_guard<std::mutex> lock(g_recordPathMutex);
    // Switched off before the bytes change, so a crash in the meantime finds no path rather than a
    // half-written one. An empty or overlong path leaves it off, and crashes are then not
    // recorded.
    g_recordPathSet.store(false, std::memory_order_release);
    g_recordPathText = path;
    const CNvByteArray encoded = QFile::encodeName(path);
    if (path.isEmpty() || encoded.size() >= int(sizeof(g_recordPath)))
        return;
    CopyText(g_recordPath, sizeof(g_recordPath), encoded);
    g_recordPathSet.store(true, std::memory_order_release);
}

CNvString NvPluginCrashRecordFile()
{
    std::lock_guard<std::mutex> lock(g_recordPathMutex);
    return g_recordPathText;
}

// Must run on the crashing thread, because it looks for that thread's slot. It returns true when
// the thread was inside a watched action, even if nothing could be written; a negative fd skips
// the report but not the record.
bool NvPluxWriteCrashedAction(int fd)
{
    SSlot* slot = OwnSlot(int64_t(::syscall(SYS_gettid)));
    if (!slot)
        return false;
    const SPluxActionSite* site = slot->site.load(std::memory_order_acquire);
    if (!site)
        return false;
    const int32_t action = slot->action.load(std::memory_order_relaxed);

    SLine report;
    report.Append("Plug-in: ");
    report.Append(site->identifier);
    report.Append("\nPlug-in action: ");
    report.Append(NvPluxActionName(action));
    report.Append("\nPlug-in bundle: ");
    report.Append(site->bundlePath);
    report.Append("\n");
    if (fd >= 0)
        WriteAll(fd, report.data, report.length);

    if (!g_recordPathSet.load(std::memory_order_acquire) || !site->bundlePath[0])
        return true;
    // Eight fields separated by tabs, in the order NvReadPluginCrashRecords takes them apart. The
    // path comes last because the last field may itself contain tabs; a change here has to be made
    // there and in NvRecordRefusedPluginBundle as well.
    SLine record;
    record.AppendNumber(int64_t(site->file.device));
    record.Append("\t");
    record.AppendNumber(int64_t(site->file.inode));
    record.Append("\t");
    record.AppendNumber(site->file.size);
    record.Append("\t");
    record.AppendNumber(site->file.modifiedSeconds);
    record.Append("\t");
    record.AppendNumber(site->file.modifiedNanoseconds);
    record.Append("\t");
    record.AppendNumber(action);
    record.Append("\t");
    record.Append(site->identifier);
    record.Append("\t");
    record.Append(site->bundlePath);
    record.Append("\n");
    // Appends, so earlier records stay, and a newly created file is open to its owner only.
    const int out = ::open(g_recordPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
        WriteAll(out, record.data, record.length);
        ::close(out);
    }
    return true;
}

// Adds a bundle to the same record without a crash, with kPluxProbeRefused in place of the action.
// It locks, allocates and uses QFile, so it is meant for ordinary code and not for a signal
// handler. A bundle that cannot be identified, or an unset record path, is passed over silently.
void NvRecordRefusedPluginBundle(const CNvByteArray& path, const CNvByteArray& identifier)
{
    const CNvString recordPath = NvPluginCrashRecordFile();
    SPluxFileIdentity file;
    if (recordPath.isEmpty() || !NvPluxFileIdentity(path, &file))
        return;
    CNvByteArray name = identifier;
    for (char& c : name) {
        if (uchar(c) < 0x20 || c == 0x7F)
            c = '?'; // one record a line, its fields apart
    }
    const CNvByteArray line = CNvByteArray::number(qulonglong(file.device)) + '\t' +
                              CNvByteArray::number(qulonglong(file.inode)) + '\t' + CNvByteArray::number(qlonglong(file.size)) +
                              '\t' + CNvByteArray::number(qlonglong(file.modifiedSeconds)) + '\t' +
                              CNvByteArray::number(qlonglong(file.modifiedNanoseconds)) + '\t' +
                              CNvByteArray::number(kPluxProbeRefused) + '\t' + name + '\t' + path + '\n';
    QFile record(recordPath);
    if (!record.open(QIODevice::WriteOnly | QIODevice::Append) || record.write(line) != line.size())
        NvWarning() << "Could not write the plug-in crash record " << recordPath;
}

// Lets the watchdog deduct the time a thread was ready to run but had no processor. Every failure
// gives 0; if all readings fail, nothing is deducted and the limit applies to plain elapsed time.
int64_t NvPluxWaitedForProcessorMs(int64_t threadId)
{
    // "/proc/<id>/schedstat": time on a processor, time waiting in its run queue (both ns), slices.
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%lld/schedstat", static_cast<long long>(threadId));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Zero-filled and read one byte short, so sscanf finds a terminated string.
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
        return 0;
    // The file counts in nanoseconds: "52000000 3456789 12" gives 3 ms.
    return int64_t(waiting / 1000000ull);
}

// Returns the recorded bundles by path and tidies the file along the way. A missing or unreadable
// file gives an empty map, and a failed rewrite does not change the result.
std::map<CNvByteArray, SPluxCrashedBundle> NvReadPluginCrashRecords()
{
    std::map<CNvByteArray, SPluxCrashedBundle> crashed;
    const CNvString path = NvPluginCrashRecordFile();
    if (path.isEmpty())
        return crashed;
    QFile file(path);
    if (!file.exists())
        return crashed;
    if (!file.open(QIODevice::ReadOnly)) {
        NvWarning() << "Could not read the plug-in crash record " << path;
        return crashed;
    }
    // A record file is a few lines; a huge one is not ours to trust in full.
    const CNvByteArray contents = file.read(1 << 20);
    file.close();
    CNvByteArray kept;
    bool dropped = false;
    for (const CNvByteArray& line : contents.split('\n')) {
        if (line.isEmpty())
            continue;
        const std::vector<CNvByteArray> fields = Fields(line, 8);
        bool valid = fields.size() == 8 && fields[7].startsWith('/');
        SPluxCrashedBundle entry;
        if (valid) {
            bool ok[6] = {};
            entry.file.device = fields[0].toULongLong(&ok[0]);
            entry.file.inode = fields[1].toULongLong(&ok[1]);
            entry.file.size = fields[2].toLongLong(&ok[2]);
            entry.file.modifiedSeconds = fields[3].toLongLong(&ok[3]);
            entry.file.modifiedNanoseconds = fields[4].toLongLong(&ok[4]);
            entry.action = fields[5].toInt(&ok[5]);
            entry.identifier = fields[6];
            for (bool b : ok)
                valid = valid && b;
        }
        SPluxFileIdentity now;
        // The order of the tests matters: an invalid line is settled before its last field is used
        // as a path.
        if (!valid || !NvPluxFileIdentity(fields.back(), &now) || now != entry.file) {
            // Unreadable, or the bundle changed or went away: it gets its chance again.
            dropped = true;
            continue;
        }
        // For a bundle with several lines the last one decides, while all its valid lines are kept
        // in the file.
        crashed[fields.back()] = entry;
        kept += line + '\n';
    }
    if (dropped) {
        // QSaveFile replaces the record only on commit, so a failed rewrite leaves the old file in
        // place.
        QSaveFile rewrite(path);
        if (!rewrite.open(QIODevice::WriteOnly) || rewrite.write(kept) != kept.size() || !rewrite.commit())
            NvWarning() << "Could not rewrite the plug-in crash record " << path;
    }
    return crashed;
}
