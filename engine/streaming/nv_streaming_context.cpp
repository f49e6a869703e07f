/*
 * Owns the process's single streaming context, which ties project timelines to their engine copies
 * and to the widgets that show them. Setting up happens once; the engine is made on first need.
 * Binding a timeline to a widget creates a container, listed by widget for the GUI thread and by
 * id, under a read-write lock, for the threads that deliver frames. Engine copies are built from a
 * description of the timeline and thrown away when the model invalidates them. Engine
 * notifications carry engine ids, which are turned back into project timelines before the
 * application's callback hears of them.
 */
#include "engine/streaming/nv_streaming_context.h"

#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/captions/nv_caption.h"
#include "engine/captions/nv_sticker_layer.h"
#include "engine/audio/nv_audio_effect_members.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_system_info.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_thread_data.h"
#include "engine/foundation/nv_thread_storage.h"
#include "engine/foundation/nv_ui_language.h"
#include "engine/foundation/nv_variant.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_file_convert_threads.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_streaming_host.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/generators/nv_generator_effects.h"
#include "engine/plugins/nv_plugin_video_effect.h"
#include "engine/plugins/plux_host.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_shape_path_drawer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QObject>
#include <QScreen>

extern "C" {
#include <libavformat/avformat.h>
}

#include <mutex>

namespace {

// Set by Create and cleared by Close before the deletion starts. It has no lock: Init and Close
// are held to the GUI thread, while GetInstance can be called from elsewhere and then reads it
// unguarded by any check.
CNvStreamingContext* g_instance = nullptr;
// Stays true after Close, so a context made later in the same process does not register the
// factories and hooks a second time.
bool g_setUpDone = false;

// Returns true when the caller must give up, so that it reads as a guard: if it refuses, return
// the failure value. The operation name serves only the log message.
bool RefuseOffGuiThread(const char* operation)
{
    if (NvIsOnGuiThread())
        return false;
    NvErrorF("CNvStreamingContext::%s must be called on the GUI thread!", operation);
    return true;
}

// What the project model asks of the context that owns it.
class CNvStreamingContextProjectHost : public INvProjStreamingHost
{
public:
    // Each method of this host accepts a null context and answers with a neutral value (nothing
    // done, 0 or false), so a project object that belongs to no context can ask without testing
    // first.
    void InvalidateEngineTimeline(CNvStreamingContext* context, CNvProjTimeline* timeline) override
    {
        if (context)
            context->InvalidateEngineTimeline(timeline);
    }
    void NotifyObjectDetached(CNvStreamingContext* context, CNvProjObject* object) override
    {
        if (context)
            context->NotifyObjectDetached(object);
    }
    // The unsigned flag bits are passed through a signed type here; a receiver should test single
    // bits and not compare the value by size.
    int32_t GetCreationFlags(CNvStreamingContext* context) override
    {
        return context ? int32_t(context->GetCreationFlags()) : 0;
    }
    // The context's caches answer; the project model may ask from engine threads.
    bool GetAVFileInfo(CNvStreamingContext* context, const CNvString& path, SNvAVFileInfo* info) override
    {
        return context && context->GetAVFileInfo(path, info, 0, nullptr);
    }
    bool DetectVideoFileKeyframeInterval(CNvStreamingContext* context, const CNvString& path, bool fullScan,
                                         INvAVFileExtraInfo** info) override
    {
        return context && context->DetectVideoFileKeyframeInterval(path, fullScan, info);
    }
    // Position 0 also stands for having no context, so the caller cannot tell that case from a
    // timeline standing at its start.
    int64_t GetTimelinePosition(CNvStreamingContext* context, CNvProjTimeline* timeline) override
    {
        return context ? context->GetTimelineCurrentPosition(timeline) : 0;
    }
};

// Static because its address is registered once and stays registered while contexts come and go.
// It holds no state: the context arrives as an argument with each call.
CNvStreamingContextProjectHost g_projectHost;

// Closed effect instances hand their contexts to the engine, which frees them on its processor
// thread.
bool ReleaseEffectContexts(CNvStreamingContext* context, INvEffectContext* engineContext,
                           INvEffectContext* regionContext)
{
    // False tells the caller that no engine took the two effect contexts over. This happens when
    // the instance has no context, or when its context has not made an engine yet.
    if (!context || !context->GetStreamingEngine())
        return false;
    context->GetStreamingEngine()->ReleaseEffectContextResources(engineContext);
    context->GetStreamingEngine()->ReleaseEffectContextResources(regionContext);
    return true;
}

// Fills in the system information first, then installs the hooks and factories. Create runs this
// before the context's constructor, so everything the context goes on to make finds the
// registrations in place.
void RunOneTimeSetUp()
{
    SNvSystemInfo* info = NvGetSystemInfo();
    info->cpuCount = NvCpuCount();
    NvDebug() << "CPU count: " << info->cpuCount;
    // The cast gives null both without an application object and with a plain QCoreApplication.
    // The screen is asked for only with a GUI application, so a console program reaches the error
    // branch and goes on with the remaining set-up.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    QScreen* screen = gui ? QGuiApplication::primaryScreen() : nullptr;
    if (screen) {
        info->primaryScreenWidth = screen->size().width();
        info->primaryScreenHeight = screen->size().height();
        NvDebug() << "Primary screen size: " << info->primaryScreenWidth << "x" << info->primaryScreenHeight;
    } else {
        // Not fatal: the two screen size fields simply keep the values they had.
        NvError() << "Failed to get primary screen!";
    }
    avformat_network_init();
    NvCreateQtEventBridge();
    NvSetProjStreamingHost(&g_projectHost);
    NvSetEffectContextReleaseHook(&ReleaseEffectContexts);
    // The built-in effects and the public catalogue: the pipelines, the export feed and the
    // project model create effects by name from here on.
    NvRegisterBuiltinVideoEffects();
    NvRegisterBuiltinAudioEffects();
    NvRegisterBuiltinAppFxCatalogue();
    // Caption font files register through the project context into the text layer's database.
    NvRegisterTextFontService();
    // The storyboard library makes the "storyboard" effect (its placeholder answers otherwise).
    NvRegisterStoryboardEffects();
    NvRegisterStoryboardTextReaders();
    // The "shape" effect fills its outlines with the text layer's path renderer.
    NvRegisterShapePathRenderer();
    // The plug-in library makes "plugin video fx", the effect plug-ins render through.
    NvRegisterPluginVideoEffect();
    // The generators library makes the particle and line-stroking effects.
    NvRegisterGeneratorEffects();
    // Project contexts made from here on get the package manager that installs packages (unless a
    // program set a factory of its own first).
    NvRegisterAssetPackageManagerFactory();
    // Captions made from here on build their descriptions in the caption layer (unless a program
    // set a caption factory of its own first).
    NvRegisterCaptionLayer();
    // Stickers made from here on read their descriptions and build their animations in the sticker
    // layer (unless a program registered services of its own first).
    NvRegisterStickerLayer();
}

} // namespace

// Adds the flags that other flags depend on: 0x80 needs 0x04 and 0x01, and 0x04 needs 0x01. For
// example 0x80 becomes 0x85 and 0x04 becomes 0x05, while 0x02 stays as it is. Applying it twice
// changes nothing more.
uint32_t NvNormalizeStreamingContextFlags(uint32_t flags)
{
    if (flags & 0x80)
        flags |= 0x04 | 0x01;
    if (flags & 0x04)
        flags |= 0x01;
    return flags;
}

// Translates context bits into engine bits, whose numbering differs. For example 0x85 has the bits
// 0x1, 0x4 and 0x80, which give 0x4, 0x10 and 0x100, so the result is 0x114.
uint32_t NvEngineFlagsOfContextFlags(uint32_t contextFlags)
{
    // Each row is a context bit and its engine bit. A context bit without a row, such as 0x100,
    // 0x2000 or 0x20000, never reaches the engine. The same number can mean different things on
    // the two sides: engine bit 0x20000 comes from context bit 0x40000, so the two kinds of flags
    // must not be mixed.
    static const uint32_t kTable[][2] = {
        {0x1, 0x4},       {0x2, 0x8},       {0x4, 0x10},        {0x8, 0x1},
        {0x10, 0x20},     {0x20, 0x40},     {0x40, 0x80},       {0x80, 0x100},
        {0x200, 0x200},   {0x400, 0x400},   {0x800, 0x800},     {0x1000, 0x1000},
        {0x4000, 0x4000}, {0x8000, 0x8000}, {0x10000, 0x10000}, {0x40000, 0x20000},
    };
    uint32_t engineFlags = 0;
    for (const auto& row : kTable)
        if (contextFlags & row[0])
            engineFlags |= row[1];
    return engineFlags;
}


// ---------------------------------------------------------------------------------------------------
// Lifecycle

CNvStreamingContext* CNvStreamingContext::Init(ObjectDetachedHandler handler, uint32_t flags)
{
    // The check sits here and not in Create, so any other caller of Create has to be on the GUI
    // thread already.
    if (RefuseOffGuiThread("Init"))
        return nullptr;
    return Create(std::move(handler), flags);
}

CNvStreamingContext* CNvStreamingContext::GetInstance()
{
    return g_instance;
}

void CNvStreamingContext::Close()
{
    if (RefuseOffGuiThread("Close"))
        return;
    CNvStreamingContext* context = g_instance;
    // Cleared before the deletion, so code that runs during the destructor and asks GetInstance
    // gets null and not a half-destroyed context.
    g_instance = nullptr;
    delete context;
    // Comes after the deletion, because the destructor may still use this thread's storage. A
    // thread without such data is left alone.
    if (CNvThreadData* data = CNvThreadData::current(false))
        CNvThreadStorage::finish(data->storage);
}

CNvStreamingContext* CNvStreamingContext::Create(ObjectDetachedHandler handler, uint32_t flags)
{
    // A second call returns the existing context and drops its own handler and flags; to change
    // them, the context must be closed first.
    if (g_instance)
        return g_instance;
    if (!g_setUpDone) {
        RunOneTimeSetUp();
        g_setUpDone = true;
    }
    NvDebugF("Korvel SDK version: %d.%d.%d, build number: %d", 3, 0, 2, 0);
    // The plug-in host loads its bundles before any project model lists effects.
    NvAcquirePluginHost();
    // The constructor gets the completed flags, while the test for making the engine below looks
    // at the flags as the caller gave them.
    auto* context = new CNvStreamingContext(NvNormalizeStreamingContextFlags(flags));
    // Published before the engine is made, so that engine creation can already find the context
    // through GetInstance.
    g_instance = context;
    context->m_objectDetachedHandler = std::move(handler);
    // The result is not looked at: if the engine cannot be made now, the context is still
    // returned, and the next operation that needs the engine tries again.
    if (flags & NV_STREAMING_CONTEXT_FLAG_CREATE_ENGINE)
        context->EnsureStreamingEngine();
    return context;
}

// The synchronizer may be making its GL context as it ends, which needs an offscreen surface from
// the ending thread: its thread is waited for serving such requests.
CNvStreamingContext::CNvStreamingContext(uint32_t flags)
    : m_flags(flags), m_liveWindowThread(&NvWaitThreadServingSurfaces)
{
    NvSetStreamingContextFlag2000((flags & NV_STREAMING_CONTEXT_FLAG_GIF_AS_VIDEO) != 0);
}

CNvStreamingContext::~CNvStreamingContext()
{
    // Must come before the stop: the state change it reports would otherwise post a new round of
    // seeks for a context that is going away.
    m_closing = true;
    if (m_engine)
        m_engine->Stop(0);
    // Timelines the application never removed are taken down here in the order RemoveTimeline
    // uses: live window first, then the project object, then this list's reference.
    if (!m_timelines.empty()) {
        NvErrorF("There are still %d timeline object(s) undestroyed!", int(m_timelines.size()));
        for (auto& entry : m_timelines)
            if (entry.second->container)
                UnbindLiveWindow(entry.second->container->Widget());
        GetProjectContext();
        // The entries stay while the project context removes their timelines: the removal calls back
        // to drop each engine copy, which must go before the project objects it reads.
        for (auto& entry : m_timelines)
            m_projectContext->RemoveTimeline(entry.first);
        for (auto& entry : m_timelines)
            entry.first->Release();
        m_timelines.clear();
    }
    NvGetStreamingComponentFactory()->NotifyLiveWindowsContextClosing(this);
    m_projectContext.reset();
    // No frame may be handed to a live window from now on: a present running now finishes under the
    // read lock before the map is emptied, and later ones find no container, so nothing posts to the
    // synchronizer once it is going.
    {
        std::unique_lock<std::shared_mutex> lock(m_liveWindowLock);
        m_liveWindows.clear();
    }
    // The synchronizer is unpublished before it is deleted on its thread as the thread ends.
    m_frameSynchronizer.store(nullptr, std::memory_order_release);
    // Waits for the thread before the engine is destroyed, so the synchronizer does not outlive
    // the engine that supplied its parameters.
    m_liveWindowThread.Stop();
    m_captureEngine.store(nullptr, std::memory_order_release);
    m_engine.reset();
    // The containers go only now, when the engine and the live window thread that could still
    // reach them have ended.
    m_widgets.clear();
    m_objectDetachedHandler = nullptr;
    // The idle threads that ended conversions left for later ones go with the engine.
    NvEndKeptConvertThreads();
    // Every effect context has been cleaned up with the engine: plug-in libraries may go now.
    NvReleasePluginHost();
}

// The callback is not owned. Null turns the notifications off, and each one tests for it. An
// object that is about to die must be replaced here first, since even closing the context stops
// the engine and may notify.
void CNvStreamingContext::SetCallback(INvStreamingContextCallback* callback)
{
    if (RefuseOffGuiThread("SetCallback"))
        return;
    m_callback = callback;
}

// Made on first use, with this context as its owner. It makes no thread check of its own, so the
// first call should come from the GUI thread, where the rest of the model is changed.
CNvProjContext* CNvStreamingContext::GetProjectContext()
{
    if (!m_projectContext)
        m_projectContext = std::make_unique<CNvProjContext>(this);
    return m_projectContext.get();
}

void CNvStreamingContext::SetProjectContextOption(int32_t option)
{
    if (RefuseOffGuiThread("SetProjectContextOption"))
        return;
    GetProjectContext()->SetDefaultCaptionMode(option);
}

// Makes the engine once and then the thread that serves the live windows. Returns true at once
// when the engine exists; after a failed creation nothing is kept, so a later call starts afresh.
bool CNvStreamingContext::EnsureStreamingEngine()
{
    if (RefuseOffGuiThread("EnsureStreamingEngine"))
        return false;
    if (m_engine)
        return true;
    INvStreamingComponentFactory* factory = NvGetStreamingComponentFactory();
    CNvStreamingEngine* engine = NvCreateStreamingEngine(NvEngineFlagsOfContextFlags(m_flags), factory);
    if (!engine)
        return false;
    m_engine.reset(engine);
    // Both receivers are set before the synchronizer and its thread exist, so no later step can
    // produce a notification that has nowhere to go.
    m_engine->SetCallback(this);
    m_engine->SetCapturedFrameReceiver(this);

    std::unique_ptr<SZebOglContextInitParams> params = m_engine->TakeFrameSynchronizerParams();
    // The release hands the parameters over to the factory as a raw pointer; this method no longer
    // frees them.
    CNvObject* synchronizer = factory->CreateFrameSynchronizer(this, params.release());
    // The thread runs even when no synchronizer could be made.
    m_liveWindowThread.Start(synchronizer, QStringLiteral("live window handler"));
    // Published last, once its thread runs. The release order lets a thread that reads the pointer
    // with acquire see the finished object; the value may be null, so readers must test for it.
    m_frameSynchronizer.store(synchronizer, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Timelines and live windows

CNvStreamingContext::STimelineEntry* CNvStreamingContext::Entry(CNvProjTimeline* timeline) const
{
    // A linear search that compares pointers and never follows them, so it can be asked about a
    // timeline that may already be gone. Null gives null.
    if (!timeline)
        return nullptr;
    for (const auto& entry : m_timelines)
        if (entry.first == timeline)
            return entry.second.get();
    return nullptr;
}

const CNvStreamingContext::STimelineEntry*
CNvStreamingContext::FindTimelineEntry(CNvProjTimeline* timeline) const
{
    return Entry(timeline);
}

bool CNvStreamingContext::CreateTimeline(const SNvVideoResolution& videoResolution,
                                         const SNvRational& frameRate,
                                         const SNvAudioResolution& audioResolution,
                                         CNvProjTimeline** timeline, int32_t timelineFlags)
{
    // Cleared before any check, so the caller finds null after every kind of failure.
    if (timeline)
        *timeline = nullptr;
    if (RefuseOffGuiThread("CreateTimeline"))
        return false;
    CNvProjTimeline* created = nullptr;
    if (!GetProjectContext()->CreateTimeline(videoResolution, frameRate, audioResolution, this, &created,
                                             timelineFlags) ||
        !created)
        return false;
    // The list keeps the reference that creation gave, and RemoveTimeline or the destructor
    // releases it.
    m_timelines.emplace_back(created, std::make_unique<STimelineEntry>());
    if (timeline) {
        // The caller gets a reference of its own and must release it. A caller that passes no
        // pointer still gets a registered timeline.
        created->AddRef();
        *timeline = created;
    }
    return true;
}

bool CNvStreamingContext::RemoveTimeline(CNvProjTimeline* timeline)
{
    if (RefuseOffGuiThread("RemoveTimeline") || !Entry(timeline))
        return false;
    // Stopped first, so that the engine is not working on the timeline while its window and its
    // project object are taken away.
    if (m_engine)
        m_engine->Stop(0);
    BindLiveWindow(timeline, nullptr);
    GetProjectContext()->RemoveTimeline(timeline);
    // The entry outlives the project context's removal, because that removal calls back to drop
    // the engine copy and needs the entry to find its id. It is searched for again afterwards,
    // since callbacks may have changed the list.
    for (auto it = m_timelines.begin(); it != m_timelines.end(); ++it) {
        if (it->first == timeline) {
            m_timelines.erase(it);
            break;
        }
    }
    // Last, because it may destroy the object; up to here the pointer is still needed to find the
    // entry.
    timeline->Release();
    return true;
}

bool CNvStreamingContext::ConnectTimelineWithLiveWindow(CNvProjTimeline* timeline, QWidget* widget)
{
    if (RefuseOffGuiThread("ConnectTimelineWithLiveWindow") || !EnsureStreamingEngine())
        return false;
    const STimelineEntry* before = Entry(timeline);
    INvLiveWindowContainer* const previous = before ? before->container : nullptr;
    if (!BindLiveWindow(timeline, widget))
        return false;
    STimelineEntry* entry = Entry(timeline);
    if (!entry)
        return true;
    // A seek under way was addressed to the previous live window: its picture will not come here.
    if (entry->container != previous)
        entry->unseenSeekSent = false;
    if (entry->seekUnseen && !entry->unseenSeekSent)
        ResumeUnseenSeeksSoon();
    return true;
}

void CNvStreamingContext::DisconnectLiveWindow(QWidget* widget)
{
    if (RefuseOffGuiThread("DisconnectLiveWindow"))
        return;
    UnbindLiveWindow(widget);
}

// Keeps the pairing one to one: a timeline has at most one widget and a widget at most one
// timeline. A null widget only unbinds, and binding the pair that is already bound changes
// nothing, so its container and id stay the same.
bool CNvStreamingContext::BindLiveWindow(CNvProjTimeline* timeline, QWidget* widget)
{
    STimelineEntry* entry = Entry(timeline);
    if (!entry)
        return false;
    if (!widget) {
        if (entry->container)
            UnbindLiveWindow(entry->container->Widget());
        return true;
    }
    if (entry->container) {
        if (entry->container->Widget() == widget)
            return true;
        UnbindLiveWindow(entry->container->Widget());
    }
    // The widget may be showing another timeline or a capture; that use ends first. If the
    // creation below fails, both earlier bindings are already gone.
    UnbindLiveWindow(widget);

    std::unique_ptr<INvLiveWindowContainer> container(
        NvGetStreamingComponentFactory()->CreateLiveWindowContainer(this, 1, widget));
    if (!container) {
        NvError() << "Failed to create live window container!";
        return false;
    }
    container->AttachTimeline(timeline);
    // The canvas has its origin in the middle and y pointing up, and the rectangle is given as
    // left, top, right, bottom. A 1920 by 1080 timeline gives -960, 540, 960, -540.
    const SNvVideoResolution& size = timeline->GetVideoResolution();
    container->SetCanvasRect(
        CNvRectF(-size.width / 2.0f, size.height / 2.0f, size.width / 2.0f, -size.height / 2.0f));
    entry->container = container.get();
    INvLiveWindowContainer* raw = container.get();
    m_widgets[widget] = std::move(container);
    // Entered in the id map last, when timeline and canvas are set: from this moment another
    // thread may present a frame to the container.
    std::unique_lock<std::shared_mutex> lock(m_liveWindowLock);
    m_liveWindows[raw->GetLiveWindowId()] = raw;
    return true;
}

// Does nothing for a null or unknown widget, which is why callers need not check whether it is
// bound.
void CNvStreamingContext::UnbindLiveWindow(QWidget* widget)
{
    if (!widget)
        return;
    auto it = m_widgets.find(widget);
    if (it == m_widgets.end())
        return;
    if (widget == m_captureWidget)
        m_captureWidget = nullptr;
    INvLiveWindowContainer* container = it->second.get();
    {
        // Taking the write lock waits for a present that is running now, and later frames no
        // longer find the id. Only then may the container be taken apart.
        std::unique_lock<std::shared_mutex> lock(m_liveWindowLock);
        m_liveWindows.erase(container->GetLiveWindowId());
    }
    if (container->GetMode() == 1 && container->GetTimeline()) {
        // The entry holds a plain pointer to the container, which would dangle after the erase
        // below.
        if (STimelineEntry* entry = Entry(container->GetTimeline()))
            entry->container = nullptr;
        container->DetachTimeline();
        container->SetMode(0);
        container->SetCanvasRect(CNvRectF());
    }
    // This destroys the container, so it stays the last step; the local pointer must not be used
    // after it.
    m_widgets.erase(it);
}

// Closes a waiting seek only when both window and time match. If the waiting seek is for 2000000
// and the picture of an earlier seek to 1000000 arrives, the flag stays set and the seek can still
// be made again.
void CNvStreamingContext::OnLiveWindowPictureShown(int32_t liveWindowId, int64_t streamTime)
{
    for (const auto& entry : m_timelines) {
        STimelineEntry& e = *entry.second;
        if (e.seekUnseen && e.container && e.container->GetLiveWindowId() == liveWindowId &&
            e.unseenSeekTime == streamTime)
            e.seekUnseen = false;
    }
}

void CNvStreamingContext::ResumeUnseenSeeksSoon()
{
    // The posted flag joins several requests in one turn into a single call. Off the GUI thread
    // nothing is posted, as the timeline list is not locked.
    if (m_closing || m_seekResumePosted || !NvIsOnGuiThread())
        return;
    bool any = false;
    for (const auto& entry : m_timelines)
        any = any || (entry.second->seekUnseen && !entry.second->unseenSeekSent && entry.second->container);
    if (!any)
        return;
    if (!m_seekResumer)
        m_seekResumer = std::make_unique<QObject>();
    // The helper object is the receiver of the queued call. Qt drops calls queued for an object
    // that is destroyed, so the captured context pointer is not used after the context and its
    // helper are gone.
    m_seekResumePosted = true;
    // On the next turn: the stop or the connection that asks is often part of a longer change (an
    // edit, a grab, a draft being opened) that must be over before the engine seeks again.
    QMetaObject::invokeMethod(m_seekResumer.get(), [this] { ResumeUnseenSeeks(); }, Qt::QueuedConnection);
}

void CNvStreamingContext::ResumeUnseenSeeks()
{
    // Cleared before the early returns and before any seek, so that a request made while the seeks
    // run can post another turn.
    m_seekResumePosted = false;
    if (m_closing || !m_engine)
        return;
    // Playback, an export or a capture shows pictures of its own; a seek follows once it stops.
    const int32_t state = m_engine->GetState();
    if (state != NV_STREAMING_STATE_STOPPED && state != NV_STREAMING_STATE_SEEKING)
        return;
    // The pointers are collected first because a seek may change the list and invalidate its
    // iterators. Each is looked up again before use, so a timeline removed in between is skipped
    // without being touched.
    std::vector<CNvProjTimeline*> unseen;
    for (const auto& entry : m_timelines)
        if (entry.second->seekUnseen && !entry.second->unseenSeekSent && entry.second->container)
            unseen.push_back(entry.first);
    for (CNvProjTimeline* timeline : unseen) {
        // Each seek may call back into the application, which may change the timelines.
        const STimelineEntry* entry = Entry(timeline);
        if (entry && entry->seekUnseen && !entry->unseenSeekSent && entry->container)
            SeekTimeline(timeline, entry->unseenSeekTime, entry->unseenSeekSizeMode, entry->unseenSeekFlags);
    }
}

int32_t CNvStreamingContext::GetLiveWindowId(QWidget* widget) const
{
    auto it = m_widgets.find(widget);
    // 0 means that the widget has no container here.
    return it == m_widgets.end() ? 0 : it->second->GetLiveWindowId();
}

bool CNvStreamingContext::HasLiveWindowId(int32_t liveWindowId) const
{
    // Unlike GetLiveWindowId this reads the locked map, so it may be called from any thread. The
    // answer can be out of date once the lock is released; to act on the container use
    // WithLiveWindow.
    std::shared_lock<std::shared_mutex> lock(m_liveWindowLock);
    return m_liveWindows.count(liveWindowId) != 0;
}

// Runs the function with the read lock held, which keeps the container alive for the whole call.
// The function must not bind or unbind live windows: that needs the write lock and would block on
// the lock held here. An empty function only tests for the id.
bool CNvStreamingContext::WithLiveWindow(int32_t liveWindowId,
                                         const std::function<void(INvLiveWindowContainer*)>& fn) const
{
    std::shared_lock<std::shared_mutex> lock(m_liveWindowLock);
    auto it = m_liveWindows.find(liveWindowId);
    if (it == m_liveWindows.end())
        return false;
    if (fn)
        fn(it->second);
    return true;
}

int32_t CNvStreamingContext::GetEngineTimelineId(CNvProjTimeline* timeline)
{
    if (RefuseOffGuiThread("GetEngineTimelineId"))
        return -1;
    STimelineEntry* entry = Entry(timeline);
    if (!entry || !EnsureStreamingEngine())
        return -1;
    // A new number is drawn only when the timeline has no engine copy; CreateEngineTimeline then
    // returns an existing id unchanged or builds the copy under the new one.
    const int32_t id =
        entry->engineTimelineId != 0 ? entry->engineTimelineId : m_engine->AllocateTimelineId();
    return CreateEngineTimeline(timeline, id);
}

int32_t CNvStreamingContext::CreateEngineTimeline(CNvProjTimeline* timeline, int32_t id)
{
    STimelineEntry* entry = Entry(timeline);
    if (!m_engine || !entry)
        return -1;
    if (entry->engineTimelineId > 0)
        return entry->engineTimelineId;
    const SNvVideoResolution& resolution = timeline->GetVideoResolution();
    const SNvAudioResolution& audio = timeline->GetAudioResolution();
    std::unique_ptr<CNvEngineTimelineDesc> description =
        std::make_unique<CNvEngineTimelineDesc>(resolution, timeline->GetFps(), timeline->GetAspectClass(),
                                                audio.sampleRate, audio.channelCount, timeline);
    timeline->BuildEngineTimelineDesc(description.get());
    // The description is only borrowed for this call and is destroyed right after it, so the
    // engine has to take what it needs before returning.
    const bool added = m_engine->AddEngineTimeline(description.get(), id);
    description.reset();
    if (!added) {
        // The entry's id is still 0 here, so the next request allocates another id and tries
        // again.
        NvError() << "Failed to create engine timeline!";
        return -1;
    }
    entry->engineTimelineId = id;
    if (INvStreamingVideoSource* source = m_engine->VideoSource())
        source->AddTimeline(id);
    if (INvStreamingAudioSource* audioSource = m_engine->AudioSource())
        audioSource->AddTimeline(id);
    return id;
}

// Drops the engine copy after a change to the model; the next GetEngineTimelineId builds a new one
// under a new id. The engine is stopped for any call on the GUI thread, even when the timeline has
// no copy.
void CNvStreamingContext::InvalidateEngineTimeline(CNvProjTimeline* timeline)
{
    if (RefuseOffGuiThread("InvalidateEngineTimeline"))
        return;
    if (m_engine)
        m_engine->Stop(0);
    STimelineEntry* entry = Entry(timeline);
    if (!entry || entry->engineTimelineId <= 0)
        return;
    if (m_engine) {
        const int32_t id = entry->engineTimelineId;
        // The position lives in the engine copy, so it is saved before the copy is destroyed.
        if (CNvEngineTimeline* engineTimeline = m_engine->GetEngineTimeline(id))
            entry->cachedPosition = engineTimeline->GetCurrentPosition();
        m_engine->DestroyEngineTimeline(id);
        if (INvStreamingVideoSource* source = m_engine->VideoSource())
            source->RemoveTimeline(id);
        if (INvStreamingAudioSource* audioSource = m_engine->AudioSource())
            audioSource->RemoveTimeline(id);
    }
    entry->engineTimelineId = 0;
}

void CNvStreamingContext::NotifyObjectDetached(CNvProjObject* object)
{
    if (m_objectDetachedHandler)
        m_objectDetachedHandler(object);
}

// Walks the timeline list without a lock, so notifications that use it have to arrive on the
// thread that changes the list. Ids of copies dropped meanwhile give null.
CNvProjTimeline* CNvStreamingContext::TimelineOfEngineId(int32_t id) const
{
    // 0 is the id of every entry without an engine copy: it names no timeline.
    if (id <= 0)
        return nullptr;
    for (const auto& entry : m_timelines)
        if (entry.second->engineTimelineId == id)
            return entry.first;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Engine notifications

void CNvStreamingContext::OnVideoFrameReady(INvVideoFrame* frame, int64_t streamTime, int32_t liveWindowId,
                                            const CNvStreamingVideoFrameInfo* frameInfo)
{
    if (!frame)
        return;
    // Marks the frame with the context it came from, so that a widget still holding it can let it
    // go when that context is destroyed.
    frame->SetProperty("lw-owner", CNvVariant(static_cast<void*>(this)));
    std::shared_lock<std::shared_mutex> lock(m_liveWindowLock);
    auto it = m_liveWindows.find(liveWindowId);
    // The read lock is held while the frame is presented, so the container cannot be unbound
    // halfway. A frame for a window that was unbound meanwhile is dropped silently.
    if (it != m_liveWindows.end())
        it->second->PresentFrame(frame, streamTime, frameInfo);
}

void CNvStreamingContext::OnPlaybackPreloadCompleted(int32_t timelineId)
{
    // The id must be positive, but its timeline may be gone by now: the callback has to accept a
    // null timeline here.
    if (m_callback && timelineId > 0)
        m_callback->OnPlaybackPreloadCompleted(TimelineOfEngineId(timelineId));
}

void CNvStreamingContext::OnFirstVideoFramePresented(int32_t timelineId)
{
    // Reported even when the id matches no timeline; the callback then gets null.
    if (m_callback)
        m_callback->OnFirstVideoFramePresented(TimelineOfEngineId(timelineId));
}

void CNvStreamingContext::OnCaptureDeviceCapability(int32_t deviceIndex)
{
    if (m_callback)
        m_callback->OnCaptureDeviceCapability(deviceIndex);
}

void CNvStreamingContext::OnCapturePreviewResolution(int32_t deviceIndex)
{
    if (m_callback)
        m_callback->OnCapturePreviewResolution(deviceIndex);
}

void CNvStreamingContext::OnCaptureDeviceStarted(int32_t deviceIndex)
{
    if (m_callback)
        m_callback->OnCaptureDeviceStarted(deviceIndex);
}

void CNvStreamingContext::OnCaptureDeviceError(int32_t deviceIndex, int32_t result)
{
    if (m_callback)
        m_callback->OnCaptureDeviceError(deviceIndex, result);
}

void CNvStreamingContext::OnCaptureDeviceStopped(int32_t deviceIndex)
{
    if (m_callback)
        m_callback->OnCaptureDeviceStopped(deviceIndex);
}

void CNvStreamingContext::OnCaptureDeviceNotice(bool flag, int32_t value)
{
    // The callback takes these two in the opposite order. As bool and integer convert into each
    // other, a swap would compile without an error.
    if (m_callback)
        m_callback->OnCaptureDeviceNotice(value, flag);
}

void CNvStreamingContext::OnCaptureDeviceReserved(int32_t deviceIndex)
{
    if (m_callback)
        m_callback->OnCaptureDeviceReserved(deviceIndex);
}

void CNvStreamingContext::OnCaptureRecordingDuration(int32_t deviceIndex, int64_t duration, int64_t start)
{
    if (m_callback)
        m_callback->OnCaptureRecordingDuration(deviceIndex, duration, start);
}

void CNvStreamingContext::OnCaptureRecordingFinished(int32_t deviceIndex)
{
    if (m_callback)
        m_callback->OnCaptureRecordingFinished(deviceIndex);
}

void CNvStreamingContext::OnCaptureRecordingFailed(int32_t deviceIndex)
{
    if (m_callback)
        m_callback->OnCaptureRecordingFailed(deviceIndex);
}

void CNvStreamingContext::OnPlaybackPosition(int32_t timelineId, int64_t streamTime)
{
    // This notification, like the others written in this form, is dropped when its timeline has
    // been removed or its engine copy rebuilt since it was sent, so the application does not hear
    // about a timeline it no longer has.
    if (CNvProjTimeline* timeline = m_callback ? TimelineOfEngineId(timelineId) : nullptr)
        m_callback->OnPlaybackPosition(timeline, streamTime);
}

void CNvStreamingContext::OnPlaybackStopped(int32_t timelineId)
{
    if (CNvProjTimeline* timeline = m_callback ? TimelineOfEngineId(timelineId) : nullptr)
        m_callback->OnPlaybackStopped(timeline);
}

void CNvStreamingContext::OnPlaybackReachedEnd(int32_t timelineId)
{
    if (CNvProjTimeline* timeline = m_callback ? TimelineOfEngineId(timelineId) : nullptr)
        m_callback->OnPlaybackReachedEnd(timeline);
}

void CNvStreamingContext::OnCompileProgress(int32_t timelineId, int32_t percent)
{
    if (CNvProjTimeline* timeline = m_callback ? TimelineOfEngineId(timelineId) : nullptr)
        m_callback->OnCompileProgress(timeline, percent);
}

void CNvStreamingContext::OnCompileProgressFine(int32_t timelineId, float percent)
{
    if (CNvProjTimeline* timeline = m_callback ? TimelineOfEngineId(timelineId) : nullptr)
        m_callback->OnCompileProgressFine(timeline, percent);
}

void CNvStreamingContext::OnCompileFinished(int32_t timelineId, bool customWriter, int32_t result,
                                            const CNvString& text, int32_t reserved)
{
    if (CNvProjTimeline* timeline = m_callback ? TimelineOfEngineId(timelineId) : nullptr)
        m_callback->OnCompileFinished(timeline, customWriter, result, text, reserved);
}

void CNvStreamingContext::OnStreamingEngineStateChanged(int32_t state)
{
    if (state == NV_STREAMING_STATE_STOPPED && !m_closing) {
        // A stop drops the seeks under way: those whose pictures were not shown are made again.
        for (const auto& entry : m_timelines)
            entry.second->unseenSeekSent = false;
        // Only posted, so the application hears of the stop first. If it starts playback in its
        // callback, the posted call finds the engine busy and leaves the seek for the next stop.
        ResumeUnseenSeeksSoon();
    }
    if (m_callback)
        m_callback->OnStreamingEngineStateChanged(state);
}

void CNvStreamingContext::OnTimelineFileError(int32_t timelineId, int32_t code, const CNvString& path)
{
    // Passed on even without a matching timeline, with null in its place, so the code and path
    // still reach the application.
    if (m_callback)
        m_callback->OnTimelineFileError(TimelineOfEngineId(timelineId), code, CNvString(path));
}

void CNvStreamingContext::OnFileError(int32_t kind, const CNvString& path)
{
    if (m_callback)
        m_callback->OnFileError(kind, path);
}

void CNvStreamingContext::OnOutputDelay(int32_t timelineId, int64_t delayMs, bool video)
{
    if (CNvProjTimeline* timeline = m_callback ? TimelineOfEngineId(timelineId) : nullptr)
        m_callback->OnOutputDelay(timeline, delayMs, video);
}

void CNvStreamingContext::OnSeekCompleted(int32_t timelineId, int64_t streamTime)
{
    if (CNvProjTimeline* timeline = m_callback ? TimelineOfEngineId(timelineId) : nullptr)
        m_callback->OnSeekCompleted(timeline, streamTime);
}

// Accepted and not passed on to the callback.
void CNvStreamingContext::OnWebDataWaiting(bool, bool) {}

void CNvStreamingContext::OnAudioPeakLevels(int32_t timelineId, float level1, float level2, int64_t time)
{
    if (CNvProjTimeline* timeline = m_callback ? TimelineOfEngineId(timelineId) : nullptr)
        m_callback->OnAudioPeakLevels(timeline, level1, level2, time);
}

void CNvStreamingContext::OnCapturedVideoFrameGrabbed(INvVideoFrame* frame, int64_t streamTime,
                                                      int32_t deviceIndex)
{
    // No reference is added here, so a callback that wants the frame after it returns must add its
    // own.
    if (m_callback)
        m_callback->OnCapturedVideoFrameGrabbed(frame, streamTime, deviceIndex);
}
