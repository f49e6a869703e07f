/*
 * Turns a list of shared-object paths into registered effect plug-ins and hands out instances of
 * them. LoadPluginBundles screens the paths, tries the remaining bundles in forked child processes
 * that report over a pipe, then opens the accepted ones here, registers their plug-ins and closes
 * bundles that contributed none. Plug-in lists are kept without a lock, while the set of live
 * instances is guarded by the host's mutex because instances may be released on other threads. The
 * functions at the end keep one shared host behind a use count, so folders and the time limit must
 * be set before the first acquire.
 */
#include "engine/plugins/plux_host.h"

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/plugins/nv_plugin_video_app_fx_desc.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kCloseEventType = 1001;

// The current host, null when there is none. The constructor stores it and the destructor clears
// it.
std::atomic<CPluxHost*> g_host{nullptr};
// Zero while no host is current, otherwise a number that no earlier host in this process had, so a
// cached value can reveal that the host was replaced.
std::atomic<int64_t> g_hostGeneration{0};
std::atomic<int64_t> g_lastGeneration{0};
std::atomic<int32_t> g_probeTimeoutMs{10000};
// In a probe process: the pipe to the parent, which learns each plug-in before its actions run.
int g_probeFd = -1;

// Sends one line such as "D blur" to the parent: D when work on a plug-in begins, R once it is
// registered, E when the whole bundle is done. FinishProbe parses these lines. In the editor
// itself the descriptor is -1 and nothing is written.
void ProbeReport(char kind, const CNvByteArray& identifier)
{
    if (g_probeFd < 0)
        return;
    const CNvByteArray line = CNvByteArray(1, kind) + ' ' + identifier + '\n';
    const char* data = line.constData();
    size_t left = size_t(line.size());
    // A pipe may take part of the line, so the rest is written in further rounds; an error drops
    // the remainder.
    while (left > 0) {
        const ssize_t n = write(g_probeFd, data, left);
        if (n <= 0)
            return;
        data += n;
        left -= size_t(n);
    }
}

// Uses the monotonic clock so that setting the system time cannot stretch or cut a limit. For
// example 2 s and 345678901 ns give 2345.
int64_t MonotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

const char kSource[] = "Source";
const char kSourceFrom[] = "SourceFrom";
const char kSourceTo[] = "SourceTo";
const char kOutput[] = "Output";
const char kProgress[] = "Progress";

} // namespace

// Carries an instance to the closer. The counted pointer keeps the instance alive after
// ReleaseVideoEffectInstance has dropped its own reference, until the event has been handled.
class CPluxCloseVideoEffectInstanceEvent : public CNvEvent
{
public:
    explicit CPluxCloseVideoEffectInstanceEvent(CPluxVideoEffectInstance* instance)
        : CNvEvent(kCloseEventType), m_instance(instance)
    {
    }
    CPluxVideoEffectInstance* Instance() const { return m_instance.Get(); }

private:
    CNvComPtr<CPluxVideoEffectInstance> m_instance;
};

// Issues DestroyInstance for instances that were released on a thread other than the one that
// created them. It runs wherever the closer's events are delivered, either by an event loop or by
// DeliverPendingCloses.
class CPluxVideoEffectInstanceCloser : public CNvObject
{
protected:
    void customEvent(CNvEvent* event) override
    {
        // Without a current host no plug-in may be driven any more, so the event is dropped and
        // just its reference goes.
        if (!event || event->type() != kCloseEventType || !NvPluxHost())
            return;
        CPluxVideoEffectInstance* instance = static_cast<CPluxCloseVideoEffectInstanceEvent*>(event)->Instance();
        if (instance && instance->IssueAction(PluxActionDestroyInstance, nullptr, nullptr) != 0)
            NvError() << "Failed to issue DestroyInstance action to effect instance!";
    }
};

namespace {

// Called by plug-ins through the host record. The handle must be a property set owned by a host
// object; a null handle or the set of another object kind gets null. The tables are shared and
// constant, and the cast exists because the C signature returns a plain pointer.
void* fetchSuite(PluxPropertySetHandle hostProperties, int32_t suiteId)
{
    CPluxPropertySet* set = CPluxPropertySet::FromHandle(hostProperties);
    CPluxObject* owner = set ? set->Owner() : nullptr;
    if (!owner || owner->Kind() != PluxKindHost)
        return nullptr;
    switch (suiteId) {
    case PluxSuiteProperty: return const_cast<PluxPropertySuite*>(PluxPropertySuiteTable());
    case PluxSuiteParameter: return const_cast<PluxParameterSuite*>(PluxParameterSuiteTable());
    case PluxSuiteEffect: return const_cast<PluxEffectSuite*>(PluxEffectSuiteTable());
    default:
        NvWarningF("CPluxHost::fetchSuite(): unknown suite [%d] has been requested!", suiteId);
        return nullptr;
    }
}

// The returned number means something only when *status is PluxStatusOk, so callers have to test
// the status first.
int32_t IntOf(CPluxPropertySet* set, int32_t id, int32_t index, int32_t* status)
{
    SPluxValue value;
    *status = set->GetValue(id, index, PluxTypeInt, &value);
    return value.integer;
}

// An input pin (or, with input false, an output pin) of that name.
bool HasPin(CPluxVideoEffectDescriptor* descriptor, const char* name, bool input)
{
    CPluxVideoEffectPinDescriptor* pin = descriptor->FindPin(CNvByteArray(name));
    return pin && pin->IsInput() == input;
}

} // namespace

// A probe host gets neither closer nor watchdog: it lives in a forked child that loads one bundle
// and exits, and the parent enforces the time limit.
CPluxHost::CPluxHost(bool probe) : CPluxObject(PluxKindHost), m_probe(probe)
{
    CPluxPropertySet* set = Properties();
    set->DefineValue(PluxPropHostVersion, PluxTypeInt, true, -1,
                     {SPluxValue::Int(3), SPluxValue::Int(0), SPluxValue::Int(2)});
    set->DefineValue(PluxPropHostRenderContexts, PluxTypeInt, true, -1, {SPluxValue::Int(1)});
    m_record.properties = set->Handle();
    m_record.fetchSuite = &fetchSuite;
    if (!m_probe) {
        m_closer = new CPluxVideoEffectInstanceCloser;
        // The limit is read once here, so the watchdog is given the timeout in force when the host
        // is built.
        m_watchdog = std::make_unique<CPluxActionWatchdog>(NvPluginProbeTimeout());
    }
    // The pointer is published before the generation, so a thread that reads the new generation
    // with acquire order also finds this host behind NvPluxHost.
    g_host.store(this, std::memory_order_release);
    g_hostGeneration.store(++g_lastGeneration, std::memory_order_release);
}

CPluxHost::~CPluxHost()
{
    // Must come first: the closer ignores events once no host is current, and the plug-ins still
    // have to be loaded to receive DestroyInstance.
    DeliverPendingCloses();
    std::set<CPluxVideoEffectInstance*> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under the lock but released further down without it, so code run by a final
        // Release can take the mutex.
        left.swap(m_instances);
    }
    if (!left.empty())
        NvWarning() << "Detected undestroyed video effect instance!";
    // UnloadPlugin removes its argument from m_plugins, which is what ends this loop.
    while (!m_plugins.empty())
        UnloadPlugin(m_plugins.front());
    // Instances still held elsewhere keep their descriptor (and so the plug-in record's address)
    // but are never driven again: the bridge asks for the host before every action.
    CPluxHost* self = this;
    // Clears the global only if it still names this host; a host constructed later keeps its place
    // and its generation.
    if (g_host.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel))
        g_hostGeneration.store(0, std::memory_order_release);
    for (CPluxVideoEffectInstance* instance : left)
        instance->Release();
    // The entry functions live in these libraries, so closing them waits until the Unload actions
    // have run and the set's instance references are gone.
    for (auto& entry : m_bundles)
        if (entry.second->library)
            dlclose(entry.second->library);
    m_bundles.clear();
    m_bundleOrder.clear();
    delete m_closer;
}

int64_t NvPluxHostGeneration()
{
    return g_hostGeneration.load(std::memory_order_acquire);
}

CPluxHost* NvPluxHost()
{
    return g_host.load(std::memory_order_acquire);
}

// Decides whether a path may be opened at all. It must be absolute and canonical, name a regular
// file, and both the file and its folder must belong to this user or root and not be writable by
// others. Each refusal is logged with its reason.
bool CPluxHost::IsTrustedBundlePath(const CNvByteArray& path)
{
    if (path.isEmpty() || !path.startsWith('/')) {
        NvError() << "Refused Korvel FX plugin library (not an absolute path): " << path;
        return false;
    }
    char resolved[PATH_MAX];
    // Comparing with the resolved path refuses symbolic links and spellings such as
    // "/opt/../opt/a.so". It also gives each file reached this way a single name, which the
    // lookups in m_bundles and the crash records depend on.
    if (!realpath(path.constData(), resolved) || path != CNvByteArray(resolved)) {
        NvError() << "Refused Korvel FX plugin library (not a canonical path): " << path;
        return false;
    }
    struct stat file {};
    if (stat(resolved, &file) != 0 || !S_ISREG(file.st_mode)) {
        NvError() << "Refused Korvel FX plugin library (not a regular file): " << path;
        return false;
    }
    const uid_t user = getuid();
    // With user 1000, a file owned by 1000 or 0 passes and one owned by 1001 is refused; mode 0666
    // is refused because others may write it.
    if ((file.st_uid != user && file.st_uid != 0) || (file.st_mode & S_IWOTH)) {
        NvError() << "Refused Korvel FX plugin library (owner or permissions): " << path;
        return false;
    }
    // "/opt/fx/a.so" gives "/opt/fx". For "/a.so" the last slash is at 0, so one character is kept
    // and the folder is "/" rather than empty.
    const CNvByteArray folder = path.left(path.lastIndexOf('/') > 0 ? path.lastIndexOf('/') : 1);
    struct stat dir {};
    if (stat(folder.constData(), &dir) != 0 || !S_ISDIR(dir.st_mode) || (dir.st_mode & S_IWOTH) ||
        (dir.st_uid != user && dir.st_uid != 0)) {
        NvError() << "Refused Korvel FX plugin library (folder owner or permissions): " << path;
        return false;
    }
    return true;
}

// Works in passes: choose the paths, probe them in batches, open the accepted ones, register
// plug-ins, close what stayed unused. It can be called again; bundles still open from an earlier
// call are not opened twice.
void CPluxHost::LoadPluginBundles(const CNvStringList& paths)
{
    // A probe host skips the records because its parent has already applied them to the one path
    // it hands over.
    const std::map<CNvByteArray, SPluxCrashedBundle> crashed =
        m_probe ? std::map<CNvByteArray, SPluxCrashedBundle>() : NvReadPluginCrashRecords();
    std::vector<CNvByteArray> chosen;
    for (const CNvString& path : paths) {
        const CNvByteArray encoded = QFile::encodeName(path);
        // Drops bundles already open and repeats within this list, before any cost of probing.
        if (m_bundles.count(encoded) || std::count(chosen.begin(), chosen.end(), encoded) ||
            !IsTrustedBundlePath(encoded))
            continue;
        const auto crash = crashed.find(encoded);
        if (crash != crashed.end() && crash->second.action == kPluxProbeRefused) {
            NvWarningF("FX plugin bundle %s is skipped: it was refused while loading plugin '%s' at an earlier "
                       "start; it is tried again once the file changes.",
                       encoded.constData(), crash->second.identifier.constData());
            continue;
        }
        if (crash != crashed.end()) {
            NvWarningF("FX plugin bundle %s is skipped: plugin '%s' crashed the editor in its %s action; it is "
                       "loaded again once the file changes.",
                       encoded.constData(), crash->second.identifier.constData(),
                       NvPluxActionName(crash->second.action));
            continue;
        }
        chosen.push_back(encoded);
    }
    // Starts as accepted, so in a probe, or with a time limit of 0, the chosen bundles are loaded
    // without being tried first.
    std::vector<bool> accepted(chosen.size(), true);
    if (!m_probe && NvPluginProbeTimeout() > 0) {
        // Probed side by side, a few at a time: bundles that hang cost the time limit once per
        // batch rather than once each.
        for (size_t first = 0; first < chosen.size(); first += kMaxProbesAtOnce) {
            // The last batch may be shorter. Were the batch size 4, ten bundles would run as 0 to
            // 3, 4 to 7 and 8 to 9.
            const size_t last = std::min(chosen.size(), first + kMaxProbesAtOnce);
            std::vector<SPluxProbe> probes;
            for (size_t i = first; i < last; ++i)
                probes.push_back(StartProbe(chosen[i]));
            WaitForProbes(&probes);
            for (size_t i = first; i < last; ++i) {
                CNvByteArray refusal;
                accepted[i] = FinishProbe(&probes[i - first], &refusal);
                // Probing it again at every start would cost its time limit each time, for nothing.
                if (!accepted[i])
                    NvRecordRefusedPluginBundle(chosen[i], refusal);
            }
        }
    }
    for (size_t i = 0; i < chosen.size(); ++i)
        if (accepted[i])
            LoadPluginBundle(chosen[i]);
    // Runs over bundles from earlier calls too. Their registered plug-ins are passed over there
    // because an equal version does not replace the present one.
    for (SPluxBundle* bundle : m_bundleOrder)
        RegisterBundlePlugins(bundle);
    // Also closes a bundle whose plug-ins were all superseded by newer versions from other
    // bundles.
    UnloadUnusedBundles();
}

// Forks a child that loads one bundle and returns the parent's view of it: process id, read end of
// the pipe and starting clock values. If the pipe or the fork fails, the probe comes back without
// a child, which FinishProbe takes as accepted.
CPluxHost::SPluxProbe CPluxHost::StartProbe(const CNvByteArray& path)
{
    SPluxProbe probe;
    probe.path = path;
    int fds[2];
    // Close-on-exec matters: a program started by the plug-in would otherwise hold the write end
    // open, and the parent would not see the pipe end when the probe exits.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return probe; // no isolation to be had: load as the host always could
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return probe;
    }
    if (child == 0) {
        // The probe: the real loading and describing, quietly, reporting each plug-in before its
        // actions run; it leaves without running any destructor of the copied process.
        close(fds[0]);
        // From here on ProbeReport writes to the parent instead of doing nothing.
        g_probeFd = fds[1];
        // The editor's crash handler is inherited: a probe that crashes must simply die, reported
        // by its parent, never write a crash report of the editor or record the bundle.
        for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
            ::signal(signal, SIG_DFL);
        // The watchdog's thread did not come along and may have held the slots' lock.
        NvPluxUnwatchActions();
        NvSetLogLevel(0);
        auto* host = new CPluxHost(true);
        host->LoadPluginBundles({QFile::decodeName(path)});
        // Only a probe that got here has loaded and described everything: a bundle that ends the
        // process on its own, whatever its status, never says this.
        ProbeReport('E', "end");
        _exit(0);
    }
    // The parent must give up its copy of the write end, or reading would not reach the end of the
    // pipe after the child is gone.
    close(fds[1]);
    probe.child = child;
    probe.fd = fds[0];
    probe.countFrom = MonotonicMs();
    probe.waitedFrom = NvPluxWaitedForProcessorMs(child);
    return probe;
}

// Time since the last restart of the count, less the processor wait added since then. With 8000 ms
// passed and the wait grown from 200 to 2700 ms, the result is 5500 ms.
int64_t CPluxHost::SPluxProbe::Used() const
{
    // The limit counts the probe's own time: the time it waits for a processor on a busy machine is
    // left out, and each plug-in it reaches starts the count anew.
    return (MonotonicMs() - countFrom) - (NvPluxWaitedForProcessorMs(child) - waitedFrom);
}

// Reads the reports of one batch until every pipe is closed, by the probe's end, by the time limit
// or by a failing poll. It neither kills nor reaps a child: overdue ones are marked timedOut and
// left to FinishProbe.
void CPluxHost::WaitForProbes(std::vector<SPluxProbe>* probes)
{
    const int32_t limit = NvPluginProbeTimeout();
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<SPluxProbe*> owners;
        int64_t soonest = 100; // woken often enough to see the counts move on while the machine is busy
        for (SPluxProbe& probe : *probes) {
            if (probe.fd < 0)
                continue;
            const int64_t left = limit - probe.Used();
            if (left <= 0) {
                // The wait of a stretch still under way is added only when the probe runs again:
                // look once more a moment later before calling it overdue.
                if (!probe.overdueOnce) {
                    // With a limit of 10000 and 10010 used, the probe is looked at again 50 ms
                    // later. If 300 ms of waiting were added meanwhile, 9760 are used and it goes
                    // on; otherwise it is marked overdue.
                    probe.overdueOnce = true;
                    soonest = std::min<int64_t>(soonest, 50);
                    continue;
                }
                probe.timedOut = true;
                close(probe.fd);
                probe.fd = -1;
                continue;
            }
            // Back under the limit, so a later overrun gets its own second look.
            probe.overdueOnce = false;
            soonest = std::min(soonest, left);
            waiting.push_back(pollfd{probe.fd, POLLIN, 0});
            owners.push_back(&probe);
        }
        bool open = false;
        for (const SPluxProbe& probe : *probes)
            open = open || probe.fd >= 0;
        if (!open)
            return;
        // The probes still open are all awaiting their second look, so there is no descriptor to
        // poll and the loop just sleeps for that moment.
        if (waiting.empty()) {
            usleep(useconds_t(soonest * 1000));
            continue;
        }
        const int ready = poll(waiting.data(), nfds_t(waiting.size()), int(soonest));
        if (ready < 0 && errno != EINTR) {
            // Waiting is impossible: end every probe as the pipe's end would.
            for (SPluxProbe* probe : owners) {
                close(probe->fd);
                probe->fd = -1;
            }
            return;
        }
        // A timeout or an interrupting signal leads back to the top, where the remaining times are
        // computed afresh.
        if (ready <= 0)
            continue;
        for (size_t i = 0; i < waiting.size(); ++i) {
            // Any event counts, not just readable data: a hang-up without data must reach the read
            // below, whose result of 0 closes the probe.
            if (waiting[i].revents == 0)
                continue;
            SPluxProbe& probe = *owners[i];
            char buffer[512];
            const ssize_t n = read(probe.fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) { // the probe closed its end: it has ended
                close(probe.fd);
                probe.fd = -1;
                continue;
            }
            // Bounds what a talkative probe can make the editor store. The pipe is still drained
            // beyond that, so the child does not block on a full pipe.
            if (probe.received.size() < 65536) {
                probe.received.append(buffer, int(n));
                // Counts lines starting with "D " over the whole text, since one read may end in
                // the middle of a line. "D a", "R a", "D b" gives one match after a newline plus
                // one at the start, so 2.
                const int announced =
                    probe.received.count("\nD ") + (probe.received.startsWith("D ") ? 1 : 0);
                if (announced != probe.plugins) {
                    probe.plugins = announced;
                    // A newly announced plug-in gets the full limit for itself, so both starting
                    // values are taken again together.
                    probe.countFrom = MonotonicMs();
                    probe.waitedFrom = NvPluxWaitedForProcessorMs(probe.child);
                }
            }
        }
    }
}

// Reaps the child and decides whether the bundle may be loaded here. On refusal, *refusal names
// the plug-in that was being worked on, or "-" when none was. To be called after WaitForProbes,
// once per probe, since the child can be reaped a single time.
bool CPluxHost::FinishProbe(SPluxProbe* probe, CNvByteArray* refusal)
{
    if (probe->child < 0)
        return true; // never started: loaded as the host always could
    const int32_t limit = NvPluginProbeTimeout();
    const CNvByteArray& path = probe->path;
    int status = 0;
    bool timedOut = probe->timedOut;
    if (timedOut) {
        // The kill is followed by a blocking wait so that no dead child process is left behind.
        kill(probe->child, SIGKILL);
        waitpid(probe->child, &status, 0);
    } else {
        // The pipe closed with the child's exit; reap it, still bounded by the limit.
        while (waitpid(probe->child, &status, WNOHANG) == 0) {
            // A child can close its pipe and keep running, so the limit applies here as well.
            if (probe->Used() >= limit) {
                timedOut = true;
                kill(probe->child, SIGKILL);
                waitpid(probe->child, &status, 0);
                break;
            }
            usleep(1000);
        }
    }
    // The plug-in the probe was working on: the last one it announced without registering.
    CNvByteArray current;
    // For "D blur", "R blur", "D glow" the result is "glow". A plug-in that was refused without
    // crashing has no R line, and the next D line simply takes its place.
    for (const CNvByteArray& line : probe->received.split('\n')) {
        if (line.startsWith("D "))
            current = line.mid(2);
        else if (line.startsWith("R ") && line.mid(2) == current)
            current.clear();
    }
    // Empty when the failure fell outside a plug-in's registration, for example while the library
    // was being opened.
    const CNvByteArray name = current.isEmpty() ? CNvByteArray("-") : current;
    *refusal = name;
    // Tested before the signal: a probe killed for its time also ends by SIGKILL and would
    // otherwise be reported as crashed.
    if (timedOut) {
        NvErrorF("FX plugin bundle %s did not finish loading plugin '%s' within %d ms; it is not loaded.",
                 path.constData(), name.constData(), limit);
        return false;
    }
    if (WIFSIGNALED(status)) {
        NvErrorF("FX plugin bundle %s crashed (signal %d) while loading plugin '%s'; it is not loaded.",
                 path.constData(), WTERMSIG(status), name.constData());
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        NvErrorF("FX plugin bundle %s ended (status %d) while loading plugin '%s'; it is not loaded.",
                 path.constData(), WIFEXITED(status) ? WEXITSTATUS(status) : -1, name.constData());
        return false;
    }
    if (!probe->received.startsWith("E end\n") && !probe->received.contains("\nE end\n")) {
        // Loaded in the editor, the same bundle would end the editor.
        NvErrorF("FX plugin bundle %s ended (status %d) before it finished loading plugin '%s'; it is not loaded.",
                 path.constData(), WEXITSTATUS(status), name.constData());
        return false;
    }
    return true;
}

// Opens one bundle and finds its two exported functions; a library lacking either is closed again.
// No plug-in function is called here apart from what the library runs by itself on being opened.
bool CPluxHost::LoadPluginBundle(const CNvByteArray& path)
{
    if (m_bundles.count(path))
        return true;
    // Checked a second time because probing may have taken long enough for the file or its folder
    // to change.
    if (!IsTrustedBundlePath(path))
        return false;
    SPluxFileIdentity file;
    // The identity goes into the action sites of this bundle's plug-ins and ties a crash record to
    // this state of the file. If it cannot be read, the default with size -1 stays.
    NvPluxFileIdentity(path, &file);
    // Exactly this file: an absolute path makes dlopen skip every library search path.
    void* library = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Fetched before any other dl call, which could replace or clear the message.
        const char* reason = dlerror();
        NvError() << "Failed to load Korvel FX plugin library: " << path;
        if (reason)
            NvDebug() << reason;
        return false;
    }
    auto bundle = std::make_unique<SPluxBundle>();
    bundle->path = path;
    bundle->library = library;
    bundle->file = file;
    bundle->getNumberOfPlugins =
        reinterpret_cast<PluxGetNumberOfPluginsFunction>(dlsym(library, "pluxGetNumberOfPlugins"));
    if (!bundle->getNumberOfPlugins) {
        NvWarning() << "Failed to resolve 'pluxGetNumberOfPlugins' symbol from Korvel FX plugin library: " << path;
        dlclose(library);
        return false;
    }
    bundle->getPlugin = reinterpret_cast<PluxGetPluginFunction>(dlsym(library, "pluxGetPlugin"));
    if (!bundle->getPlugin) {
        NvWarning() << "Failed to resolve 'pluxGetPlugin' symbol from Korvel FX plugin library: " << path;
        dlclose(library);
        return false;
    }
    NvDebug() << "FX plugin bundle " << path << " has been loaded.";
    // The raw pointer is taken before the owner is moved into the map; the bundle itself stays at
    // the same address on the heap.
    m_bundleOrder.push_back(bundle.get());
    m_bundles.emplace(path, std::move(bundle));
    return true;
}

// Takes each usable plug-in of the bundle through setHost, Load and Describe, then adds it to the
// host's lists. A plug-in that fails is skipped and the others go on. A negative count runs no
// round of the loop.
void CPluxHost::RegisterBundlePlugins(SPluxBundle* bundle)
{
    const int32_t count = bundle->getNumberOfPlugins();
    if (count > kPluxMaxPluginsPerBundle) {
        NvErrorF("Korvel FX plugin library %s reports %d plugins; refused.", bundle->path.constData(), count);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const PluxPlugin* record = bundle->getPlugin(i);
        if (!record || !record->identifier || !record->entry || !record->setHost) {
            NvWarningF("Invalid PluxPlugin structure! (plugin %d '%s' of %s)", i,
                       record && record->identifier
                           ? CNvByteArray(record->identifier, int(strnlen(record->identifier, kPluxMaxIdentifierLength)))
                                 .constData()
                           : "",
                       bundle->path.constData());
            continue;
        }
        if (record->apiType != 0)
            continue;
        // Looking one character past the limit tells an identifier of exactly the maximum length,
        // which is accepted, from a longer one, without reading an unterminated string any
        // further.
        const size_t length = strnlen(record->identifier, size_t(kPluxMaxIdentifierLength) + 1);
        if (length == 0 || length > size_t(kPluxMaxIdentifierLength)) {
            NvWarningF("Invalid PluxPlugin structure! (plugin %d of %s: identifier empty or too long)", i,
                       bundle->path.constData());
            continue;
        }
        const CNvByteArray identifier(record->identifier, int(length));

        SPluxLoadedPlugin* registered = FindLoadedPlugin(identifier);
        if (registered) {
            const uint32_t major = registered->record->versionMajor;
            const uint32_t minor = registered->record->versionMinor;
            // With 2.1 registered, 2.0 and a second 2.1 are skipped, while 2.2 and 3.0 go on to
            // replace it. Among equal versions the first one found stays.
            if (major > record->versionMajor || (major == record->versionMajor && minor >= record->versionMinor))
                continue;
        }

        // Announced before any of the plug-in's own code runs for it, setHost included, so a crash
        // or hang from here on is put down to this name.
        ProbeReport('D', identifier);
        auto plugin = std::make_unique<SPluxLoadedPlugin>();
        plugin->bundle = bundle;
        plugin->record = record;
        plugin->identifier = identifier;
        plugin->site = NvMakePluxActionSite(identifier, bundle->path, bundle->file);
        record->setHost(&m_record);
        if (NvPluxRunAction(plugin->site.get(), record->entry, PluxActionLoad, nullptr, nullptr, nullptr) != 0) {
            NvError() << "Failed to load FX plugin: " << identifier << " (" << bundle->path << ")";
            // A failed Load is not followed by Unload, unlike a failed Describe below, where Load
            // had succeeded and needs its counterpart.
            continue;
        }
        if (!DescribePlugin(plugin.get())) {
            NvError() << "FX plugin: " << identifier << " (" << bundle->path << ") is refused.";
            NvPluxRunAction(plugin->site.get(), record->entry, PluxActionUnload, nullptr, nullptr, nullptr);
            continue;
        }
        // The older version goes only now that the newer one works.
        if (registered)
            UnloadPlugin(registered);
        NvDebug() << "FX plugin: " << identifier << " has been loaded.";
        // Keeps the bundle open: UnloadUnusedBundles closes those whose count is 0.
        ++bundle->registered;
        ProbeReport('R', identifier);
        SPluxLoadedPlugin* kept = plugin.release();
        // The list owns the record from here and UnloadPlugin deletes it. A replacement is
        // appended at the end, so indexes of other plug-ins can shift when an older version goes.
        m_plugins.push_back(kept);
        m_byIdentifier[identifier] = kept;
    }
}

// Has the plug-in fill a new descriptor, then checks that the editor can drive it: a usable render
// context, a known kind, and the pins and parameters of that kind. On false the caller issues
// Unload and discards the record.
bool CPluxHost::DescribePlugin(SPluxLoadedPlugin* plugin)
{
    plugin->descriptor = CNvComPtr<CPluxVideoEffectDescriptor>::Adopt(
        new CPluxVideoEffectDescriptor(plugin->record, plugin->identifier));
    CPluxVideoEffectDescriptor* descriptor = plugin->descriptor.Get();
    descriptor->SetActionSite(plugin->site);
    const int32_t status = NvPluxRunAction(plugin->site.get(), plugin->record->entry, PluxActionDescribe,
                                           descriptor->Handle(), nullptr, nullptr);
    if (status != 0) {
        NvErrorF("Failed to describe video effect plugin '%s'! errno=%d.", plugin->identifier.constData(), status);
        return false;
    }
    CPluxPropertySet* set = descriptor->Properties();
    SPluxValue label;
    if (set->GetValue(PluxPropLabel, 0, PluxTypeString, &label) == PluxStatusOk)
        plugin->label = CNvString::fromUtf8(label.text);
    int32_t contexts = 0;
    set->GetCount(PluxPropRenderContexts, &contexts);
    if (contexts <= 0) {
        NvError() << "A Korvel FX video effect plugin should support at least one render context!";
        return false;
    }
    // Merges the declared contexts into bits, ignoring values outside 0 to 3. Declaring 1 and 2
    // gives 3, which passes; declaring just 2 leaves bit 0 clear and is refused.
    int32_t mask = 0;
    for (int32_t i = 0; i < contexts; ++i) {
        int32_t status = 0;
        const int32_t value = IntOf(set, PluxPropRenderContexts, i, &status);
        if (status == PluxStatusOk && value >= 0 && value <= 3)
            mask |= value;
    }
    plugin->renderContextMask = mask;
    if (!(mask & 1)) {
        NvWarningF("We don't support render context implmented by video effect plugin '%s'!",
                   plugin->identifier.constData());
        return false;
    }
    int32_t kindStatus = 0;
    const int32_t kind = IntOf(set, PluxPropEffectKind, 0, &kindStatus);
    // Kind 0 is handled as a filter and 1 as a transition; anything else, or a missing value, is
    // refused.
    if (kindStatus != PluxStatusOk || (kind != 0 && kind != 1))
        return false;
    if (kind == 0) {
        if (!HasPin(descriptor, kSource, true)) {
            NvErrorF("Filter video effect plugin must contain an input pin named '%s'!", kSource);
            return false;
        }
    } else {
        for (const char* name : {kSourceFrom, kSourceTo}) {
            if (!HasPin(descriptor, name, true)) {
                NvErrorF("Transition video effect plugin must contain an input pin named '%s'!", name);
                return false;
            }
        }
        CPluxParameterDescriptor* progress = descriptor->ParameterSet()->FindParameter(CNvByteArray(kProgress));
        if (!progress || progress->Type() != PluxParamDouble) {
            NvErrorF("Transition video effect plugin must contain a double parameter named '%s'!", kProgress);
            return false;
        }
    }
    if (!HasPin(descriptor, kOutput, false)) {
        NvErrorF("Video effect plugin must contain an output pin named '%s'!", kOutput);
        return false;
    }
    // Stored after the checks have passed, so the kind is set for accepted plug-ins.
    descriptor->SetEffectKind(kind);
    return true;
}

// Issues Unload, removes the plug-in from both lookups and deletes it, so the pointer is invalid
// afterwards. The bundle's library has to be open still; closing it is left to the callers.
void CPluxHost::UnloadPlugin(SPluxLoadedPlugin* plugin)
{
    NvPluxRunAction(plugin->site.get(), plugin->record->entry, PluxActionUnload, nullptr, nullptr, nullptr);
    if (plugin->bundle)
        --plugin->bundle->registered;
    m_plugins.erase(std::remove(m_plugins.begin(), m_plugins.end(), plugin), m_plugins.end());
    const auto found = m_byIdentifier.find(plugin->identifier);
    // The name is freed only if it still refers to this very plug-in, not to another one
    // registered under the same identifier.
    if (found != m_byIdentifier.end() && found->second == plugin)
        m_byIdentifier.erase(found);
    delete plugin;
}

void CPluxHost::UnloadUnusedBundles()
{
    for (auto it = m_bundleOrder.begin(); it != m_bundleOrder.end();) {
        SPluxBundle* bundle = *it;
        if (bundle->registered > 0) {
            ++it;
            continue;
        }
        if (bundle->library)
            dlclose(bundle->library);
        // Goes before the map entry, whose removal destroys the bundle this list points to.
        it = m_bundleOrder.erase(it);
        m_bundles.erase(bundle->path);
    }
}

int32_t CPluxHost::GetPluginCount()
{
    return int32_t(m_plugins.size());
}

// Null when out of range. Callers cast signed indexes, so -1 becomes 4294967295 and fails the same
// test.
SPluxLoadedPlugin* CPluxHost::GetPlugin(uint32_t index) const
{
    return index < m_plugins.size() ? m_plugins[index] : nullptr;
}

SPluxLoadedPlugin* CPluxHost::FindLoadedPlugin(const CNvByteArray& identifier) const
{
    const auto found = m_byIdentifier.find(identifier);
    return found == m_byIdentifier.end() ? nullptr : found->second;
}

// Returns an instance with one reference for the caller, while the host's set holds a second. Null
// when the plug-in is null, shares no bit with the requested context, or fails its CreateInstance
// action.
CPluxVideoEffectInstance* CPluxHost::CreateInstance(SPluxLoadedPlugin* plugin, int32_t renderContext,
                                                    INvPluginInstanceCallback* callback)
{
    if (!plugin || !(renderContext & plugin->renderContextMask) || !plugin->descriptor)
        return nullptr;
    CNvComPtr<CPluxVideoEffectInstance> instance = CNvComPtr<CPluxVideoEffectInstance>::Adopt(
        new CPluxVideoEffectInstance(plugin->descriptor.Get(), renderContext, callback));
    if (instance->IssueAction(PluxActionCreateInstance, nullptr, nullptr) != 0) {
        NvError() << "Failed to issue CreateInstance action to effect instance!";
        // The smart pointer drops the sole reference here. The instance never entered the set, so
        // no DestroyInstance follows.
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        instance->AddRef();
        m_instances.insert(instance.Get());
    }
    return instance.Detach();
}

// Ends the plug-in side of an instance. It gives up the reference held by the set, not the one the
// caller got from CreateInstance.
void CPluxHost::ReleaseVideoEffectInstance(CPluxVideoEffectInstance* instance)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looked up by address without touching the object, so releasing twice is reported instead
        // of issuing DestroyInstance again.
        const auto found = m_instances.find(instance);
        if (found == m_instances.end()) {
            NvError() << "Invalid video effect instance to release!";
            return;
        }
        m_instances.erase(found);
    }
    // The set's reference is handed to whoever issues DestroyInstance.
    CNvComPtr<CPluxVideoEffectInstance> held = CNvComPtr<CPluxVideoEffectInstance>::Adopt(instance);
    // DestroyInstance is issued at once on the creating thread; from another thread it is handed
    // to the closer.
    if (instance->CreatingThread() == CNvThread::currentThread()) {
        if (instance->IssueAction(PluxActionDestroyInstance, nullptr, nullptr) != 0)
            NvError() << "Failed to issue DestroyInstance action to effect instance!";
        return;
    }
    if (m_closer)
        CNvObject::postEvent(m_closer, new CPluxCloseVideoEffectInstanceEvent(instance));
}

// Handles queued closes now instead of waiting for an event loop; a probe host has no closer and
// does nothing.
void CPluxHost::DeliverPendingCloses()
{
    if (m_closer)
        CNvObject::sendPostedEvents(m_closer, 0);
}

// Counts instances not yet released. One whose close is still queued has already left the set.
int32_t CPluxHost::LiveInstanceCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int32_t(m_instances.size());
}

CNvByteArray CPluxHost::GetPluginIdentifier(int32_t index)
{
    SPluxLoadedPlugin* plugin = GetPlugin(uint32_t(index));
    return plugin ? plugin->identifier : CNvByteArray();
}

int32_t CPluxHost::GetPluginEffectKind(int32_t index)
{
    SPluxLoadedPlugin* plugin = GetPlugin(uint32_t(index));
    return plugin && plugin->descriptor ? plugin->descriptor->EffectKind() : -1;
}

int32_t CPluxHost::GetPluginParameterCount(int32_t index)
{
    SPluxLoadedPlugin* plugin = GetPlugin(uint32_t(index));
    return plugin && plugin->descriptor ? plugin->descriptor->ParameterSet()->GetParameterCount() : 0;
}

// Each output is optional and is written only when both indexes are valid. The properties handle
// belongs to the descriptor and is meant for the propGet functions below, which cast it back.
bool CPluxHost::GetPluginParameter(int32_t index, int32_t parameter, CNvByteArray* name, int32_t* type,
                                   SNvPluginPropertySet** properties)
{
    SPluxLoadedPlugin* plugin = GetPlugin(uint32_t(index));
    CPluxParameterDescriptor* descriptor =
        plugin && plugin->descriptor ? plugin->descriptor->ParameterSet()->GetParameter(uint32_t(parameter)) : nullptr;
    if (!descriptor)
        return false;
    if (name)
        *name = descriptor->Name();
    if (type)
        *type = descriptor->Type();
    if (properties)
        *properties = reinterpret_cast<SNvPluginPropertySet*>(descriptor->Properties()->Handle());
    return true;
}

int32_t CPluxHost::propGetInt(SNvPluginPropertySet* set, int32_t id, int32_t index, int32_t* value)
{
    return PluxPropertySuiteTable()->getInt(reinterpret_cast<PluxPropertySetHandle>(set), id, index, value);
}

int32_t CPluxHost::propGetDouble(SNvPluginPropertySet* set, int32_t id, int32_t index, double* value)
{
    return PluxPropertySuiteTable()->getDouble(reinterpret_cast<PluxPropertySetHandle>(set), id, index, value);
}

int32_t CPluxHost::propGetDoubleN(SNvPluginPropertySet* set, int32_t id, int32_t count, double* values)
{
    return PluxPropertySuiteTable()->getDoubleArray(reinterpret_cast<PluxPropertySetHandle>(set), id, count, values);
}

int32_t CPluxHost::propGetString(SNvPluginPropertySet* set, int32_t id, int32_t index, const char** value)
{
    return PluxPropertySuiteTable()->getString(reinterpret_cast<PluxPropertySetHandle>(set), id, index, value);
}

// Returns a position in the present list, or -1 when unknown. Loading or unloading plug-ins can
// make it outdated.
int32_t CPluxHost::FindPlugin(const CNvByteArray& identifier)
{
    SPluxLoadedPlugin* plugin = FindLoadedPlugin(identifier);
    if (!plugin)
        return -1;
    for (size_t i = 0; i < m_plugins.size(); ++i)
        if (m_plugins[i] == plugin)
            return int32_t(i);
    return -1;
}

INvPluginEffectInstance* CPluxHost::CreateVideoEffectInstance(int32_t plugin, int32_t renderContextKind,
                                                              INvPluginInstanceCallback* callback)
{
    return CreateInstance(GetPlugin(uint32_t(plugin)), renderContextKind, callback);
}

CNvAppFxDesc* CPluxHost::CreatePluginAppFxDesc(int32_t index)
{
    SPluxLoadedPlugin* plugin = GetPlugin(uint32_t(index));
    if (!plugin || !plugin->descriptor)
        return nullptr;
    return new CNvPluginVideoAppFxDesc(plugin->descriptor.Get(), plugin->identifier);
}

// False when the description is null or is not one made for a plug-in.
bool CPluxHost::RegisterPluginParameters(CNvAppFxDesc* desc, INvEffectDescriptor* pluginEffectDescriptor)
{
    auto* plugin = dynamic_cast<CNvPluginVideoAppFxDesc*>(desc);
    return plugin && plugin->RegisterPluginParameters(pluginEffectDescriptor);
}

namespace {

// Guards the use count, the shared host and the folder list.
std::mutex g_holderMutex;
int32_t g_holderUsers = 0;
CPluxHost* g_heldHost = nullptr;
CNvStringList g_folders;

} // namespace

// Negative values become 0, which turns probing off, as LoadPluginBundles probes only for a limit
// above 0.
void NvSetPluginProbeTimeout(int32_t milliseconds)
{
    g_probeTimeoutMs.store(std::max(milliseconds, 0), std::memory_order_relaxed);
}

int32_t NvPluginProbeTimeout()
{
    return g_probeTimeoutMs.load(std::memory_order_relaxed);
}

// Takes effect when the next shared host is created; a host already held does not load from the
// new folders.
void NvSetPluginFolders(const CNvStringList& folders)
{
    std::lock_guard<std::mutex> lock(g_holderMutex);
    g_folders = folders;
}

// Lists the *.so entries folder by folder, sorted by name within each. Empty names and folders
// that do not exist are passed over. The order matters because, of equal plug-in versions, the
// first one registered stays.
CNvStringList NvPluginBundlePaths(const CNvStringList& folders)
{
    CNvStringList paths;
    for (const CNvString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        const CNvString canonical = dir.canonicalPath();
        if (canonical.isEmpty())
            continue;
        // The folder resolved once; a bundle that is itself a link then fails the canonical-path
        // check instead of being followed.
        const CNvStringList names = dir.entryList({QStringLiteral("*.so")}, QDir::Files | QDir::System, QDir::Name);
        for (const CNvString& name : names)
            paths.append(canonical + QLatin1Char('/') + name);
    }
    return paths;
}

// The first user creates the host and loads the bundles; later ones just add to the count. The
// lock is held throughout, so another thread acquiring meanwhile waits until loading has finished.
void NvAcquirePluginHost()
{
    std::lock_guard<std::mutex> lock(g_holderMutex);
    if (g_holderUsers++ > 0)
        return;
    g_heldHost = new CPluxHost;
    NvSetPluginHost(g_heldHost);
    g_heldHost->LoadPluginBundles(NvPluginBundlePaths(g_folders));
}

// Pairs with NvAcquirePluginHost. After two acquires the first release lowers the count to 1 and
// returns, and the second takes the host down.
void NvReleasePluginHost()
{
    std::lock_guard<std::mutex> lock(g_holderMutex);
    // Testing for 0 first keeps a release without an acquire from pushing the count below zero.
    if (g_holderUsers == 0 || --g_holderUsers > 0)
        return;
    // Withdrawn from the rest of the editor before the reference is dropped, so nobody picks it up
    // there during its destruction.
    NvSetPluginHost(nullptr);
    CPluxHost* host = std::exchange(g_heldHost, nullptr);
    host->Release();
}
