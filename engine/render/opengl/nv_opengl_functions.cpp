/*
 * Fills a table of GL function pointers by asking a caller-supplied resolver for each name.
 * Resolve walks the main entry-point list, builds every full name with the "gl" prefix, falls back
 * to vendor suffixes, and then judges whether the required minimum was found. ResolveAny is the
 * separate path for callers that already hold complete names in order of preference; it returns
 * the address and leaves storing it to them. Nothing is cached here, so each call goes back to the
 * resolver.
 */
#include "engine/render/opengl/nv_opengl_functions.h"

#include <cstring>
#include <string>

namespace {

// Takes the name without its "gl" prefix and returns the first address the resolver gives, or null
// once all four spellings have failed. For "GenFramebuffers" the lookups are glGenFramebuffers,
// glGenFramebuffersEXT, glGenFramebuffersARB and glGenFramebuffersOES. The caller can't tell which
// spelling matched, so a suffixed function ends up in the unsuffixed table member and is called
// with that member's signature.
void* ResolveWithSuffixes(NvGLProcResolver resolver, void* userData, const char* name)
{
    // GL 2.x drivers expose framebuffer objects and a few others only under vendor suffixes.
    static const char* const suffixes[] = {"", "EXT", "ARB", "OES"};
    // The order is the preference: the empty suffix comes first, so a core entry point wins over
    // an extension one whenever both resolve.
    for (const char* suffix : suffixes) {
        // This string lives for one pass of the loop only, so the resolver may read the name
        // during the call but must not keep the pointer.
        std::string full = std::string("gl") + name + suffix;
        if (void* p = resolver(userData, full.c_str()))
            return p;
    }
    return nullptr;
}

} // namespace

// Writes every member of the main list, null included, so a second call replaces earlier values,
// even entries swapped in by a test. Members of the optional list are left as they were. The
// result reflects only the required entries: a missing GetStringi or FenceSync stays null and the
// call still succeeds. When it returns false after the lookups, the table is partly filled.
bool CNvOpenGLFunctions::Resolve(NvGLProcResolver resolver, void* userData)
{
    // Returns before the first assignment, so a null resolver leaves the table's previous contents
    // untouched.
    if (!resolver)
        return false;
// The parameter list arrives with its own parentheses, so the cast type is put together from the
// list entry: Enable with (GLenum cap) is cast to void(APIENTRY*)(GLenum cap). The same token,
// turned into a string, is the lookup name, so a member's spelling must match the GL function name
// after "gl" exactly.
#define NV_GL_RESOLVE_MEMBER(ret, name, params)                                                              \
    name = reinterpret_cast<ret(APIENTRY*) params>(ResolveWithSuffixes(resolver, userData, #name));
    // Expands to one assignment per entry, the nested program list included. In the check that
    // follows, depth range and depth clear each pass with either the float or the double form,
    // because OpenGL ES has only the float functions and desktop GL before 4.1 may offer only the
    // double ones. Code that uses them has to test which of the two pointers is set.
    NV_GL_FUNCTION_LIST(NV_GL_RESOLVE_MEMBER)
#undef NV_GL_RESOLVE_MEMBER
    // What the backend needs from every context it accepts; everything newer is called only
    // behind the capability bits.
    return GetError && GetString && GetIntegerv && Enable && Disable && Viewport && Scissor && ClearColor &&
           ColorMask && DepthFunc && DepthMask && PolygonOffset && ClearStencil && CullFace && FrontFace &&
           PixelStorei && GenTextures && DeleteTextures && BindTexture && TexParameteri && TexImage2D &&
           TexSubImage2D && ReadPixels && Clear && Finish && Flush && ActiveTexture && BindBuffer &&
           GenBuffers && DeleteBuffers && BufferData && BufferSubData && UseProgram && GenFramebuffers &&
           DeleteFramebuffers && BindFramebuffer && CheckFramebufferStatus && FramebufferTexture2D &&
           FramebufferRenderbuffer && GenRenderbuffers && DeleteRenderbuffers && BindRenderbuffer &&
           RenderbufferStorage && (DepthRangef || DepthRange) && (ClearDepthf || ClearDepth);
}

// Unlike Resolve, this looks up each name exactly as given, with no prefix or suffix added. Given
// "glBlitFramebuffer" and then "glBlitFramebufferEXT", it asks for the second only if the first
// gives null. The caller has to cast the result to the signature that belongs to the name that
// matched.
void* CNvOpenGLFunctions::ResolveAny(NvGLProcResolver resolver, void* userData,
                                     std::initializer_list<const char*> names)
{
    if (!resolver)
        return nullptr;
    // List order decides the winner and the search stops at the first hit; an empty list falls
    // through to null.
    for (const char* name : names)
        if (void* p = resolver(userData, name))
            return p;
    return nullptr;
}
