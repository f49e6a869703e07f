#pragma once
// CPluxHost: the process-wide effect plug-in host. It loads the bundles of the plug-in folder,
// registers the video effect plug-ins they contain (the newest version of each identifier), runs
// each one's Describe and checks the description, and creates and releases effect instances for
// the catalogue, the storyboard and the render bridge. A bundle or plug-in that misbehaves in a way
// the host can see is refused by path and name and the rest run on.

#include "engine/foundation/nv_object.h"
#include "engine/plugins/plux_action_watch.h"
#include "engine/plugins/plux_video_effect.h"
#include "engine/project/nv_app_fx_catalogue.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <sys/types.h>

struct SPluxBundle
{
    CNvByteArray path;
    void* library = nullptr; // dlopen handle
    SPluxFileIdentity file;  // the file as it was when loaded
    int32_t registered = 0;  // plug-ins of this bundle now registered
    PluxGetNumberOfPluginsFunction getNumberOfPlugins = nullptr;
    PluxGetPluginFunction getPlugin = nullptr;
};

struct SPluxLoadedPlugin
{
    SPluxBundle* bundle = nullptr;
    const PluxPlugin* record = nullptr; // owned by the bundle
    CNvByteArray identifier;            // copied from the record once checked
    CNvString label;
    CNvComPtr<CPluxVideoEffectDescriptor> descriptor;
    int32_t renderContextMask = 0;
    // Names the plug-in to the watchdog and a crash report while one of its actions runs.
    std::shared_ptr<SPluxActionSite> site;
};

// More plug-ins than this in one bundle is taken for a broken record, not a real count.
constexpr int32_t kPluxMaxPluginsPerBundle = 1024;
// Longest identifier read from a plug-in record.
constexpr int32_t kPluxMaxIdentifierLength = 256;

class CPluxVideoEffectInstanceCloser;

class CPluxHost : public CPluxObject, public INvPluginHost
{
public:
    // probe: the host of a probe process, which only loads and describes (no closer thread object,
    // no probing of its own).
    explicit CPluxHost(bool probe = false);

    void LoadPluginBundles(const CNvStringList& paths);

    int32_t GetPluginCount() override;
    SPluxLoadedPlugin* GetPlugin(uint32_t index) const;
    SPluxLoadedPlugin* FindLoadedPlugin(const CNvByteArray& identifier) const;
    CPluxVideoEffectInstance* CreateInstance(SPluxLoadedPlugin* plugin, int32_t renderContext,
                                             INvPluginInstanceCallback* callback);
    void ReleaseVideoEffectInstance(CPluxVideoEffectInstance* instance);
    // Delivers DestroyInstance for releases made on other threads (the closer's queue).
    void DeliverPendingCloses();
    int32_t LiveInstanceCount();

    PluxHost* Record() { return &m_record; }

    // INvPluginHost
    CNvAppFxDesc* CreatePluginAppFxDesc(int32_t index) override;
    bool RegisterPluginParameters(CNvAppFxDesc* desc, INvEffectDescriptor* pluginEffectDescriptor) override;
    CNvByteArray GetPluginIdentifier(int32_t index) override;
    int32_t GetPluginEffectKind(int32_t index) override;
    int32_t GetPluginParameterCount(int32_t index) override;
    bool GetPluginParameter(int32_t index, int32_t parameter, CNvByteArray* name, int32_t* type,
                            SNvPluginPropertySet** properties) override;
    int32_t propGetInt(SNvPluginPropertySet* set, int32_t id, int32_t index, int32_t* value) override;
    int32_t propGetDouble(SNvPluginPropertySet* set, int32_t id, int32_t index, double* value) override;
    int32_t propGetDoubleN(SNvPluginPropertySet* set, int32_t id, int32_t count, double* values) override;
    int32_t propGetString(SNvPluginPropertySet* set, int32_t id, int32_t index, const char** value) override;
    int32_t FindPlugin(const CNvByteArray& identifier) override;
    INvPluginEffectInstance* CreateVideoEffectInstance(int32_t plugin, int32_t renderContextKind,
                                                       INvPluginInstanceCallback* callback) override;

    // Whether a path may be loaded as a bundle: an absolute, canonical path of a regular file owned
    // by the user or root, neither it nor its folder writable by everyone. Refusals are logged.
    static bool IsTrustedBundlePath(const CNvByteArray& path);

protected:
    ~CPluxHost() override;

private:
    // Bundles are loaded and described in child processes first, at most this many at once.
    static constexpr size_t kMaxProbesAtOnce = 8;
    // One probe process and what it has told so far.
    struct SPluxProbe
    {
        CNvByteArray path;
        pid_t child = -1; // -1: no child could be started
        int fd = -1;      // the pipe's read end while the probe may still speak
        CNvByteArray received;
        int plugins = 0;        // announced so far
        int64_t countFrom = 0;  // the time limit counts from here...
        int64_t waitedFrom = 0; // ...less the child's wait for a processor since this
        bool overdueOnce = false;
        bool timedOut = false;
        int64_t Used() const;
    };
    static SPluxProbe StartProbe(const CNvByteArray& path);
    // Reads from the probes side by side until each has closed its pipe or run past the time limit.
    static void WaitForProbes(std::vector<SPluxProbe>* probes);
    // Reaps the probe; false when it crashed, hung past the time limit or failed (logged with the
    // path and the plug-in being described, which `refusal` receives, "-" for none).
    static bool FinishProbe(SPluxProbe* probe, CNvByteArray* refusal);
    bool LoadPluginBundle(const CNvByteArray& path);
    void RegisterBundlePlugins(SPluxBundle* bundle);
    bool DescribePlugin(SPluxLoadedPlugin* plugin);
    void UnloadPlugin(SPluxLoadedPlugin* plugin);
    void UnloadUnusedBundles();

    PluxHost m_record;
    std::map<CNvByteArray, std::unique_ptr<SPluxBundle>> m_bundles;
    std::vector<SPluxBundle*> m_bundleOrder;
    std::vector<SPluxLoadedPlugin*> m_plugins; // registration order, owned
    std::map<CNvByteArray, SPluxLoadedPlugin*> m_byIdentifier;
    std::mutex m_mutex;
    std::set<CPluxVideoEffectInstance*> m_instances; // one reference each
    CPluxVideoEffectInstanceCloser* m_closer = nullptr;
    std::unique_ptr<CPluxActionWatchdog> m_watchdog;
    bool m_probe = false;
};

// The host while one exists (null otherwise).
CPluxHost* NvPluxHost();

// The process-wide host, shared by every streaming context: the first acquire makes it and loads
// the bundles of the plug-in folders; the last release (when the last streaming context closes,
// after its effect contexts were cleaned up) unloads it.
void NvAcquirePluginHost();
void NvReleasePluginHost();
// The plug-in folders searched for ".so" bundles (non-recursive), set by the application before the
// first streaming context is created; empty by default, so no plug-in is loaded.
void NvSetPluginFolders(const CNvStringList& folders);
// The time a bundle's probe process may take to load and describe its plug-ins before the bundle is
// refused (10 s by default); 0 loads bundles without a probe. In the editor, the time an action may
// run before the watchdog reports it (0: no watchdog).
void NvSetPluginProbeTimeout(int32_t milliseconds);
int32_t NvPluginProbeTimeout();
// The bundle paths of the folders, sorted, each checked with CPluxHost::IsTrustedBundlePath.
CNvStringList NvPluginBundlePaths(const CNvStringList& folders);
