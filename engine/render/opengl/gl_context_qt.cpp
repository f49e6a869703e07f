// The engine's GL context on Qt: QOpenGLContext over a QOffscreenSurface.

#include "engine/render/opengl/nv_opengl_context.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/render/opengl/nv_opengl_functions.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace {

const SNvGLVersion kVersionLadder[] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0},
                                       {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 1}, {2, 0}};

bool HaveGuiApplication()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QOffscreenSurface* MakeSurface(const QSurfaceFormat& format)
{
    auto* surface = new QOffscreenSurface();
    surface->setFormat(format);
    surface->create();
    if (!surface->isValid()) {
        delete surface;
        return nullptr;
    }
    return surface;
}

// The window-system side of a context (the toolkit's probing of configurations, its temporary
// windows and the protocol errors of refused versions) and offscreen surfaces go through the GUI
// thread, where the toolkit's own window-system traffic runs: the X client library has aborted
// ("Extra reply data still left in queue") when engine threads created contexts while the GUI
// thread created its widgets' ones. Other threads queue a request, wake the GUI thread and wait; a
// made context is handed to the asking thread, which only makes it current from then on. The
// request travels through a queue of our own (not through the captures of a queued functor) so
// that the hand-over is visible to thread checkers.
struct SSurfaceRequest
{
    // In: the context to make, with a surface of its format.
    int32_t contextFlags = 0;
    QOpenGLContext* share = nullptr;
    QThread* requester = nullptr;
    // Out.
    QOffscreenSurface* surface = nullptr;
    QOpenGLContext* context = nullptr;
    bool done = false;
    bool abandoned = false; // the waiter gave up
};

QOpenGLContext* MakeContext(int32_t flags, QOpenGLContext* share);

// On the GUI thread: what the request asks for, owned by the GUI thread until handed over.
void ServeRequest(const SSurfaceRequest& request, QOffscreenSurface*& surface, QOpenGLContext*& context)
{
    context = MakeContext(request.contextFlags, request.share);
    if (!context)
        return;
    surface = MakeSurface(context->format());
    if (!surface) {
        NvError() << "Failed to create an offscreen surface for the OpenGL context!";
        delete context;
        context = nullptr;
    }
}

std::mutex g_surfaceMutex;
std::condition_variable g_surfaceDone;
std::deque<std::shared_ptr<SSurfaceRequest>> g_surfaceRequests;

void ServeSurfaceRequests()
{
    for (;;) {
        std::shared_ptr<SSurfaceRequest> request;
        {
            std::lock_guard<std::mutex> lock(g_surfaceMutex);
            if (g_surfaceRequests.empty())
                return;
            request = g_surfaceRequests.front();
            g_surfaceRequests.pop_front();
        }
        QOffscreenSurface* surface = nullptr;
        QOpenGLContext* context = nullptr;
        ServeRequest(*request, surface, context);
        bool abandoned = false;
        {
            std::lock_guard<std::mutex> lock(g_surfaceMutex);
            abandoned = request->abandoned;
            if (!abandoned) {
                // From here on the context is the asking thread's: it makes it current there.
                if (context && request->requester)
                    context->moveToThread(request->requester);
                request->surface = surface;
                request->context = context;
                request->done = true;
            }
        }
        if (abandoned) {
            delete context;
            delete surface;
        }
        g_surfaceDone.notify_all();
    }
}

// The GUI thread's end of the queue: a plain Qt event to an object made on the GUI thread with the
// application wakes it (a queued functor would carry an object of ours across threads, its hand-over
// unseen by thread checkers); the requests themselves go through the mutex above.
constexpr QEvent::Type kServeSurfacesEvent = QEvent::Type(QEvent::User + 731);

// Qt's event queue orders the wake-up event's hand-over with a lock race detectors do not see; this
// release/acquire pair states that order in the program itself.
std::atomic<uint64_t> g_surfaceWakeHandOff{0};

class CSurfaceServer : public QObject
{
public:
    bool event(QEvent* event) override
    {
        g_surfaceWakeHandOff.load(std::memory_order_acquire);
        if (event->type() != kServeSurfacesEvent)
            return QObject::event(event);
        ServeSurfaceRequests();
        return true;
    }
};

std::atomic<CSurfaceServer*> g_surfaceServer{nullptr};

// Runs on the GUI thread when the application object is made.
void CreateSurfaceServer()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || g_surfaceServer.load(std::memory_order_acquire))
        return;
    auto* server = new CSurfaceServer;
    server->setParent(app);
    QObject::connect(server, &QObject::destroyed, [] { g_surfaceServer.store(nullptr, std::memory_order_release); });
    g_surfaceServer.store(server, std::memory_order_release);
}

void WakeGuiForSurfaces()
{
    if (CSurfaceServer* server = g_surfaceServer.load(std::memory_order_acquire)) {
        QEvent* wake = new QEvent(kServeSurfacesEvent);
        g_surfaceWakeHandOff.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(server, wake);
    } else {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &ServeSurfaceRequests, Qt::QueuedConnection);
    }
}

// Queues a request for the GUI thread and waits for it. False when the GUI thread did not serve it
// in time (the request is then abandoned, and what it makes late is deleted).
bool RunOnGuiThread(const std::shared_ptr<SSurfaceRequest>& request, uint32_t waitMs)
{
    if (OnGuiThread()) {
        ServeRequest(*request, request->surface, request->context);
        request->done = true;
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(g_surfaceMutex);
        g_surfaceRequests.push_back(request);
    }
    WakeGuiForSurfaces();
    std::unique_lock<std::mutex> lock(g_surfaceMutex);
    // A GUI thread that never gets to the request must not hang the engine thread for ever.
    if (!g_surfaceDone.wait_for(lock, std::chrono::milliseconds(waitMs), [&]() { return request->done; })) {
        request->abandoned = true; // what is made late is deleted by the GUI thread
        lock.unlock();
        NvError() << "The GUI thread did not create the OpenGL context in time!";
        return false;
    }
    return true;
}

void* ResolveThroughQt(void* userData, const char* name)
{
    auto* context = static_cast<QOpenGLContext*>(userData);
    return reinterpret_cast<void*>(context->getProcAddress(name));
}

// The version ladder, on the GUI thread: the newest context the platform gives of the kind asked.
QOpenGLContext* MakeContext(int32_t flags, QOpenGLContext* share)
{
    const bool wantES = (flags & NV_GL_CONTEXT_OPENGL_ES) != 0;
    const bool wantCore = (flags & NV_GL_CONTEXT_CORE_PROFILE) != 0;
    QOpenGLContext* created = nullptr;
    // A compatibility request can come back core-profile (Qt's X11 integration does so for versions
    // from 3.0 here): such a context is not taken, and the ladder goes on below version 3.0, where
    // the platform gives its compatibility context.
    bool coreForCompatibility = false;
    auto attempt = [&](const QSurfaceFormat& format) {
        auto* context = new QOpenGLContext();
        context->setFormat(format);
        context->setShareContext(share);
        if (context->create()) {
            if (wantCore || wantES || context->format().profile() != QSurfaceFormat::CoreProfile)
                return context;
            coreForCompatibility = true;
        }
        delete context;
        return static_cast<QOpenGLContext*>(nullptr);
    };

    if (wantES) {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(2, 0);
        created = attempt(format);
        if (!created)
            NvError() << "Failed to create an OpenGL ES 2 context (no display or no driver)!";
    } else {
        for (const SNvGLVersion& version : kVersionLadder) {
            if (coreForCompatibility && version.major >= 3)
                continue;
            QSurfaceFormat format;
            format.setRenderableType(QSurfaceFormat::OpenGL);
            format.setVersion(version.major, version.minor);
            if (version.major > 3 || (version.major == 3 && version.minor >= 2))
                format.setProfile(wantCore ? QSurfaceFormat::CoreProfile
                                           : QSurfaceFormat::CompatibilityProfile);
            created = attempt(format);
            if (created)
                break;
        }
        if (!created)
            NvError() << "Failed to create an OpenGL context of any version from 4.6 down to 2.0 "
                         "(no display or no driver)!";
    }
    return created;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(CreateSurfaceServer)

bool NvWaitServingSurfaces(const std::function<bool(uint32_t)>& waitFor, uint32_t milliseconds)
{
    if (!OnGuiThread())
        return waitFor(milliseconds);
    constexpr uint32_t kSlice = 10;
    constexpr uint32_t kForever = 0xFFFFFFFFu;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        ServeSurfaceRequests();
        if (waitFor(milliseconds == kForever ? kSlice : std::min(milliseconds, kSlice)))
            return true;
        if (milliseconds != kForever && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

void NvWaitThreadServingSurfaces(CNvThread* thread)
{
    NvWaitServingSurfaces([thread](uint32_t ms) { return thread->wait(ms); }, 0xFFFFFFFFu);
}

class CNvOpenGLContextPrivate
{
public:
    QOpenGLContext* context = nullptr; // own, or the adopted one
    QSurface* surface = nullptr;       // the surface used to make it current
    QOffscreenSurface* ownSurface = nullptr;
    bool adopted = false;
    bool openGLES = false;
    bool coreProfile = false;
    int32_t major = 2;
    int32_t minor = 0;
    CNvOpenGLContext* share = nullptr;
    QOpenGLContext* nativeShare = nullptr;
    std::atomic<uint32_t> guiThreadWaitMs{30000};
    CNvOpenGLFunctions functions;
    bool functionsResolved = false;
    // The driver's extension names, read once with the context current: the capability detection
    // asks for dozens of them, and the list does not change during the context's life.
    std::set<std::string, std::less<>> extensions;

    // With the context current: entry points, version and profile.
    void ReadContextFacts()
    {
        functionsResolved = functions.Resolve(&ResolveThroughQt, context);
        if (!functionsResolved) {
            NvError() << "Failed to resolve the basic OpenGL entry points of the context!";
            return;
        }
        openGLES = context->isOpenGLES();
        const char* version = reinterpret_cast<const char*>(functions.GetString(GL_VERSION));
        NvParseGLVersion(version, &major, &minor);
        coreProfile = false;
        if (!openGLES && (major > 3 || (major == 3 && minor >= 2))) {
            GLint mask = 0;
            functions.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
            NvDrainGLErrors(functions);
            coreProfile = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
        }
        ReadExtensions();
    }

    // The extension list the way the context's real version answers it. The toolkit picks the way
    // by the version the context was asked for, which a driver forced to an older version (or one
    // that gives less than asked) does not have: a 2.1 context answers no indexed query, and the
    // toolkit then sees no extension at all.
    void ReadExtensions()
    {
        extensions.clear();
        if (major >= 3 && functions.GetStringi) {
            GLint count = 0;
            functions.GetIntegerv(GL_NUM_EXTENSIONS, &count);
            for (GLint i = 0; i < count; ++i)
                if (const GLubyte* name = functions.GetStringi(GL_EXTENSIONS, GLuint(i)))
                    extensions.emplace(reinterpret_cast<const char*>(name));
        } else if (const GLubyte* list = functions.GetString(GL_EXTENSIONS)) {
            std::string_view rest(reinterpret_cast<const char*>(list));
            while (!rest.empty()) {
                const size_t blank = rest.find(' ');
                if (blank != 0)
                    extensions.emplace(rest.substr(0, blank));
                rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
            }
        }
        NvDrainGLErrors(functions);
    }

    void Release()
    {
        if (!adopted && context) {
            if (QOpenGLContext::currentContext() == context)
                context->doneCurrent();
            if (QThread::currentThread() == context->thread())
                delete context;
            else
                context->deleteLater();
        }
        context = nullptr;
        surface = nullptr;
        if (ownSurface) {
            if (OnGuiThread())
                delete ownSurface;
            else
                ownSurface->deleteLater();
            ownSurface = nullptr;
        }
        adopted = false;
        functionsResolved = false;
        functions = CNvOpenGLFunctions();
        extensions.clear();
    }
};

CNvOpenGLContext::CNvOpenGLContext() : d(new CNvOpenGLContextPrivate) {}

CNvOpenGLContext::~CNvOpenGLContext()
{
    d->Release();
}

void CNvOpenGLContext::SetShareContext(CNvOpenGLContext* share)
{
    d->share = share;
}

void CNvOpenGLContext::SetNativeShareContext(QOpenGLContext* native)
{
    d->nativeShare = native;
}

void CNvOpenGLContext::SetGuiThreadWait(uint32_t milliseconds)
{
    d->guiThreadWaitMs.store(milliseconds, std::memory_order_relaxed);
}

bool CNvOpenGLContext::Create(int32_t flags)
{
    d->Release();
    QOpenGLContext* share = d->nativeShare;
    d->nativeShare = nullptr; // used for exactly one creation
    if (!share && d->share)
        share = d->share->NativeContext();

    if (!HaveGuiApplication()) {
        NvError() << "Cannot create an OpenGL context without a GUI application object!";
        return false;
    }

    auto request = std::make_shared<SSurfaceRequest>();
    request->contextFlags = flags;
    request->share = share;
    request->requester = QThread::currentThread();
    if (!RunOnGuiThread(request, d->guiThreadWaitMs.load(std::memory_order_relaxed)) || !request->context)
        return false;
    QOpenGLContext* created = request->context;
    if (share && created->shareContext() != share)
        NvWarning() << "The OpenGL context was created without sharing with the requested context!";

    d->context = created;
    d->ownSurface = request->surface;
    d->surface = d->ownSurface;

    QOpenGLContext* previous = QOpenGLContext::currentContext();
    QSurface* previousSurface = previous ? previous->surface() : nullptr;
    if (!created->makeCurrent(d->surface)) {
        NvError() << "Failed to make the new OpenGL context current!";
        d->Release();
        return false;
    }
    d->ReadContextFacts();
    if (previous && previousSurface)
        previous->makeCurrent(previousSurface);
    else
        created->doneCurrent();
    if (!d->functionsResolved) {
        d->Release();
        return false;
    }
    return true;
}

bool CNvOpenGLContext::Adopt()
{
    d->Release();
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current) {
        NvWarning() << "Current WGL context is invalid!";
        return false;
    }
    d->context = current;
    d->surface = current->surface();
    d->adopted = true;
    d->ReadContextFacts();
    if (!d->functionsResolved) {
        d->Release();
        return false;
    }
    return true;
}

bool CNvOpenGLContext::IsValid() const
{
    return d->context != nullptr;
}

bool CNvOpenGLContext::IsAdopted() const
{
    return d->adopted;
}

bool CNvOpenGLContext::IsOpenGLES() const
{
    return d->openGLES;
}

bool CNvOpenGLContext::IsCoreProfile() const
{
    return d->coreProfile;
}

int32_t CNvOpenGLContext::MajorVersion() const
{
    return d->major;
}

int32_t CNvOpenGLContext::MinorVersion() const
{
    return d->minor;
}

bool CNvOpenGLContext::MakeCurrent()
{
    if (!d->context)
        return false;
    if (d->adopted)
        return QOpenGLContext::currentContext() == d->context;
    if (QOpenGLContext::currentContext() == d->context && d->context->surface() == d->surface)
        return true;
    if (QThread::currentThread() != d->context->thread()) {
        NvError() << "Cannot make an OpenGL context current on a thread other than the one that "
                     "created it!";
        return false;
    }
    if (!d->context->makeCurrent(d->surface)) {
        NvError() << "Failed to make the OpenGL context current!";
        return false;
    }
    return true;
}

void CNvOpenGLContext::DoneCurrent()
{
    if (d->context && !d->adopted && QOpenGLContext::currentContext() == d->context)
        d->context->doneCurrent();
}

bool CNvOpenGLContext::IsCurrent() const
{
    return d->context && QOpenGLContext::currentContext() == d->context;
}

void* CNvOpenGLContext::GetProcAddress(const char* name) const
{
    if (!d->context || !name)
        return nullptr;
    return reinterpret_cast<void*>(d->context->getProcAddress(name));
}

bool CNvOpenGLContext::HasExtension(const char* name) const
{
    return d->context && name && d->extensions.find(std::string_view(name)) != d->extensions.end();
}

bool CNvOpenGLContext::HasToolkitExtension(ENvGLToolkitExtension extension) const
{
    if (!d->context)
        return false;
    const bool es = d->openGLES;
    const bool v3 = d->major >= 3;
    switch (extension) {
    case ENvGLToolkitExtension::MapBufferRange:
        return v3 || HasExtension("GL_ARB_map_buffer_range") || HasExtension("GL_EXT_map_buffer_range");
    case ENvGLToolkitExtension::BGRATextureFormat:
        return !es || HasExtension("GL_EXT_texture_format_BGRA8888") ||
               HasExtension("GL_APPLE_texture_format_BGRA8888");
    case ENvGLToolkitExtension::PackedDepthStencil:
        return v3 || HasExtension("GL_EXT_packed_depth_stencil") ||
               HasExtension("GL_OES_packed_depth_stencil") || HasExtension("GL_ARB_framebuffer_object");
    case ENvGLToolkitExtension::SRGBFrameBuffer:
        return (!es && v3) || HasExtension("GL_EXT_framebuffer_sRGB") ||
               HasExtension("GL_ARB_framebuffer_sRGB") || HasExtension("GL_EXT_sRGB");
    case ENvGLToolkitExtension::ElementIndexUint:
        return !es || v3 || HasExtension("GL_OES_element_index_uint");
    case ENvGLToolkitExtension::Depth24:
        return !es || v3 || HasExtension("GL_OES_depth24");
    case ENvGLToolkitExtension::TextureSwizzle:
        return (es && v3) || (!es && (d->major > 3 || (d->major == 3 && d->minor >= 3))) ||
               HasExtension("GL_ARB_texture_swizzle") || HasExtension("GL_EXT_texture_swizzle");
    }
    return false;
}

bool CNvOpenGLContext::HasToolkitFeature(ENvGLToolkitFeature feature) const
{
    if (!d->context)
        return false;
    const bool es = d->openGLES;
    const bool v3 = d->major >= 3;
    switch (feature) {
    case ENvGLToolkitFeature::NPOTTextures:
        return true; // every GL 2.0 and OpenGL ES 2 context has them (with limits on ES 2)
    case ENvGLToolkitFeature::NPOTTextureRepeat:
        return !es || v3 || HasExtension("GL_OES_texture_npot");
    case ENvGLToolkitFeature::TextureRGFormats:
        return v3 || HasExtension("GL_ARB_texture_rg") || HasExtension("GL_EXT_texture_rg");
    }
    return false;
}

CNvOpenGLFunctions* CNvOpenGLContext::Functions() const
{
    return d->functionsResolved ? &d->functions : nullptr;
}

QOpenGLContext* CNvOpenGLContext::NativeContext() const
{
    return d->context;
}

const SNvGLVersion* NvGLVersionLadder(int32_t* count)
{
    if (count)
        *count = static_cast<int32_t>(sizeof(kVersionLadder) / sizeof(kVersionLadder[0]));
    return kVersionLadder;
}

bool NvShareWithGuiGlobalContext(CNvOpenGLContext* context)
{
    if (!context)
        return false;
    QOpenGLContext* global = QOpenGLContext::globalShareContext();
    if (!global)
        return false;
    context->SetNativeShareContext(global);
    return true;
}

void NvDrainGLErrors(const CNvOpenGLFunctions& gl)
{
    for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i) {
    }
}

bool NvParseGLVersion(const char* version, int32_t* major, int32_t* minor)
{
    int32_t ma = 2, mi = 0;
    bool ok = false;
    if (version) {
        const char* p = version;
        if (std::strncmp(p, "OpenGL ES", 9) == 0) {
            // "OpenGL ES 3.2 …": the third blank-separated token
            for (int blanks = 0; *p && blanks < 2; ++p)
                if (*p == ' ')
                    ++blanks;
        }
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            char* end = nullptr;
            const long a = std::strtol(p, &end, 10);
            if (end && *end == '.' && std::isdigit(static_cast<unsigned char>(end[1]))) {
                const long b = std::strtol(end + 1, nullptr, 10);
                ma = static_cast<int32_t>(a);
                mi = static_cast<int32_t>(b);
                ok = true;
            }
        }
    }
    if (major)
        *major = ma;
    if (minor)
        *minor = mi;
    return ok;
}
