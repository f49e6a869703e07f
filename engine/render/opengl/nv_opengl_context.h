#pragma once
// The engine's GL context: a thin layer over the GUI toolkit's context class. It either adopts the
// context a caller made current on its thread or creates one of its own on an offscreen surface,
// trying the highest desktop GL version first, optionally sharing objects with another context or
// with the toolkit's global share context so that textures pass between the preview and the engine.
//
// A context belongs to the thread that created it: it is made current only there. Offscreen
// surfaces are made on the GUI thread (the toolkit requires it); a context created on another thread
// asks the GUI thread for its surface and waits, so the GUI thread must keep processing events while
// engine threads create contexts.

#include <cstdint>
#include <functional>
#include <memory>

class CNvThread;
class QOpenGLContext;
struct CNvOpenGLFunctions;

// Creation flags.
enum : int32_t
{
    NV_GL_CONTEXT_CORE_PROFILE = 1, // ask for a core profile (versions 3.2 and later)
    NV_GL_CONTEXT_OPENGL_ES = 2,    // ask for an OpenGL ES 2 context
};

// Extensions the toolkit reports under its own names (they fold versions and extension strings).
enum class ENvGLToolkitExtension
{
    MapBufferRange,
    BGRATextureFormat,
    PackedDepthStencil,
    SRGBFrameBuffer,
    ElementIndexUint,
    Depth24,
    TextureSwizzle,
};

// Features the toolkit reports for the current context.
enum class ENvGLToolkitFeature
{
    NPOTTextures,
    NPOTTextureRepeat,
    TextureRGFormats,
};

class CNvOpenGLContextPrivate;

class CNvOpenGLContext
{
public:
    CNvOpenGLContext();
    ~CNvOpenGLContext();
    CNvOpenGLContext(const CNvOpenGLContext&) = delete;
    CNvOpenGLContext& operator=(const CNvOpenGLContext&) = delete;

    // Context to share objects with at the next Create (not owned; may be null).
    void SetShareContext(CNvOpenGLContext* share);
    // A toolkit context to share with, used by exactly one following Create (it wins over the share
    // context above).
    void SetNativeShareContext(QOpenGLContext* native);
    // How long a Create off the GUI thread waits for the GUI thread to make the context before it
    // gives up (30 s unless set). May be set from another thread while the context's owner is idle.
    void SetGuiThreadWait(uint32_t milliseconds);

    // Creates an own context with the given flags (NV_GL_CONTEXT_*). The context is not current
    // afterwards; the calling thread's current context is kept. False with a logged reason when no
    // context can be had (no GUI application, no display, no driver).
    bool Create(int32_t flags = 0);
    // Adopts the context current on the calling thread; false with a warning when there is none.
    bool Adopt();

    bool IsValid() const;
    bool IsAdopted() const;
    bool IsOpenGLES() const;
    bool IsCoreProfile() const;
    int32_t MajorVersion() const;
    int32_t MinorVersion() const;

    // Own context: makes it current on the calling thread (true at once when it already is).
    // Adopted context: true exactly when it is the calling thread's current context.
    bool MakeCurrent();
    // Own context: releases it when current on the calling thread; adopted: nothing.
    void DoneCurrent();
    // True when this is the calling thread's current GL context.
    bool IsCurrent() const;

    void* GetProcAddress(const char* name) const;
    // Extension string test against the list read when the context was created or adopted (read the
    // way the context's real GL version answers it, so a driver older than the version asked for
    // still reports its extensions).
    bool HasExtension(const char* name) const;
    bool HasToolkitExtension(ENvGLToolkitExtension extension) const;
    bool HasToolkitFeature(ENvGLToolkitFeature feature) const;

    // The entry-point table of this context, resolved at its first make-current (null before or
    // when it cannot be resolved). Tests may swap entries to count calls.
    CNvOpenGLFunctions* Functions() const;

    QOpenGLContext* NativeContext() const;

private:
    std::unique_ptr<CNvOpenGLContextPrivate> d;
};

// The GL version ladder tried by Create for desktop contexts, highest first.
struct SNvGLVersion
{
    int32_t major;
    int32_t minor;
};
const SNvGLVersion* NvGLVersionLadder(int32_t* count);

// Waits up to `milliseconds` (0xFFFFFFFF: without end) for `waitFor`, which waits at most the
// milliseconds it is given and answers whether what it waits for happened. Off the GUI thread this
// is one call of `waitFor`. On the GUI thread the wait is cut into short slices with surface
// requests served between them: the thread waited for may be making its GL context and need a
// surface only this thread can make, so a plain wait would stall both until the surface request
// gives up. The deadline is measured on the clock (serving takes time of its own).
bool NvWaitServingSurfaces(const std::function<bool(uint32_t)>& waitFor, uint32_t milliseconds);
// Waits without end for `thread` to finish, serving surface requests as above: the wait of a worker
// thread holder (NvWorkerThreadWaitFunc) whose worker may make or drop a GL context as it ends.
void NvWaitThreadServingSurfaces(CNvThread* thread);

// Stores the toolkit's global share context as the native share context of an engine context, so
// that the engine's next creation shares with the GUI. Without a global share context nothing
// happens (false).
bool NvShareWithGuiGlobalContext(CNvOpenGLContext* context);

// Takes the errors earlier queries left behind (values an old driver does not know), so they are
// not blamed on the next checked call. Bounded: a lost context keeps reporting an error on every call.
void NvDrainGLErrors(const CNvOpenGLFunctions& gl);

// Parses a GL_VERSION string as the toolkit does ("OpenGL ES" takes the third token, others the
// first, as major.minor); false and 2.0 when it cannot be parsed.
bool NvParseGLVersion(const char* version, int32_t* major, int32_t* minor);
