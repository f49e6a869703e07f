/*
 * Defines the GL entry points as macro lists and builds from them a struct with one function
 * pointer per entry. Each entry holds a return type, a name and a parenthesised parameter list, so
 * the same list can declare the members here and generate the lookups in Resolve, which keeps the
 * two in step. The program list is nested in the main one and is resolved with it, while the
 * optional list is only declared and stays null until other code assigns it. A table starts out
 * all null, must be filled through Resolve before use, and even then needs a check before calling
 * an entry that Resolve doesn't require.
 */
#pragma once
// The GL entry points the OpenGL backend calls, resolved once per GL context. Every GL call of the
// backend goes through one of these tables, never through the linker's GL symbols: entry points
// differ between contexts and drivers, and a table lets tests count or intercept calls.

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <initializer_list>

#ifndef APIENTRY
#define APIENTRY
#endif

// Shaders, programs, uniforms, vertex attributes and draws (resolved by name like the list above;
// the ones a context lacks stay null and are called only behind the capability bits).
#define NV_GL_PROGRAM_FUNCTION_LIST(X)                                                                       \
    X(GLuint, CreateShader, (GLenum type))                                                                   \
    X(void, ShaderSource, (GLuint shader, GLsizei count, const GLchar* const* text, const GLint* length))    \
    X(void, CompileShader, (GLuint shader))                                                                  \
    X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * value))                                       \
    X(void, GetShaderInfoLog, (GLuint shader, GLsizei size, GLsizei * length, GLchar * log))                 \
    X(void, DeleteShader, (GLuint shader))                                                                   \
    X(void, AttachShader, (GLuint program, GLuint shader))                                                   \
    X(GLuint, CreateProgram, (void))                                                                         \
    X(void, DeleteProgram, (GLuint program))                                                                 \
    X(void, LinkProgram, (GLuint program))                                                                   \
    X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * value))                                     \
    X(void, GetProgramInfoLog, (GLuint program, GLsizei size, GLsizei * length, GLchar * log))               \
    X(void, ProgramParameteri, (GLuint program, GLenum pname, GLint value))                                  \
    X(void, ProgramBinary, (GLuint program, GLenum format, const void* data, GLsizei length))                \
    X(void, GetProgramBinary,                                                                                \
      (GLuint program, GLsizei size, GLsizei * length, GLenum * format, void* data))                         \
    X(void, BindAttribLocation, (GLuint program, GLuint index, const GLchar* name))                          \
    X(GLint, GetUniformLocation, (GLuint program, const GLchar* name))                                       \
    X(GLuint, GetUniformBlockIndex, (GLuint program, const GLchar* name))                                    \
    X(void, UniformBlockBinding, (GLuint program, GLuint index, GLuint binding))                             \
    X(void, Uniform1f, (GLint location, GLfloat v))                                                          \
    X(void, Uniform1i, (GLint location, GLint v))                                                            \
    X(void, Uniform1ui, (GLint location, GLuint v))                                                          \
    X(void, Uniform1fv, (GLint location, GLsizei count, const GLfloat* v))                                   \
    X(void, Uniform2fv, (GLint location, GLsizei count, const GLfloat* v))                                   \
    X(void, Uniform3fv, (GLint location, GLsizei count, const GLfloat* v))                                   \
    X(void, Uniform4fv, (GLint location, GLsizei count, const GLfloat* v))                                   \
    X(void, Uniform1iv, (GLint location, GLsizei count, const GLint* v))                                     \
    X(void, Uniform2iv, (GLint location, GLsizei count, const GLint* v))                                     \
    X(void, Uniform3iv, (GLint location, GLsizei count, const GLint* v))                                     \
    X(void, Uniform4iv, (GLint location, GLsizei count, const GLint* v))                                     \
    X(void, Uniform1uiv, (GLint location, GLsizei count, const GLuint* v))                                   \
    X(void, Uniform2uiv, (GLint location, GLsizei count, const GLuint* v))                                   \
    X(void, Uniform3uiv, (GLint location, GLsizei count, const GLuint* v))                                   \
    X(void, Uniform4uiv, (GLint location, GLsizei count, const GLuint* v))                                   \
    X(void, UniformMatrix2fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v))        \
    X(void, UniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v))        \
    X(void, UniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v))        \
    X(void, VertexAttribPointer,                                                                             \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer))    \
    X(void, VertexAttribIPointer, (GLuint index, GLint size, GLenum type, GLsizei stride, const void* ptr))  \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count))                                           \
    X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices))                    \
    X(void, DrawArraysInstanced, (GLenum mode, GLint first, GLsizei count, GLsizei instances))               \
    X(void, DrawElementsInstanced,                                                                           \
      (GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances))                     \
    X(void, BindBufferRange, (GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size)) \
    X(void, GenerateMipmap, (GLenum target))                                                                 \
    X(void, DispatchCompute, (GLuint x, GLuint y, GLuint z))                                                 \
    X(void, BindImageTexture,                                                                                \
      (GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum access, GLenum fmt)) \
    X(void, CopyTexSubImage2D,                                                                               \
      (GLenum target, GLint level, GLint xoff, GLint yoff, GLint x, GLint y, GLsizei w, GLsizei h))

// X(return type, name without the "gl" prefix, parameter list)
#define NV_GL_FUNCTION_LIST(X)                                                                               \
    X(GLenum, GetError, (void))                                                                              \
    X(const GLubyte*, GetString, (GLenum name))                                                              \
    X(const GLubyte*, GetStringi, (GLenum name, GLuint index))                                               \
    X(void, GetIntegerv, (GLenum pname, GLint * data))                                                       \
    X(void, GetIntegeri_v, (GLenum target, GLuint index, GLint * data))                                      \
    X(void, Enable, (GLenum cap))                                                                            \
    X(void, Disable, (GLenum cap))                                                                           \
    X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height))                                     \
    X(void, Scissor, (GLint x, GLint y, GLsizei width, GLsizei height))                                      \
    X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                        \
    X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a))                                 \
    X(void, BlendEquationSeparate, (GLenum modeRGB, GLenum modeAlpha))                                       \
    X(void, BlendFuncSeparate, (GLenum sRGB, GLenum dRGB, GLenum sAlpha, GLenum dAlpha))                     \
    X(void, BlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                        \
    X(void, DepthRangef, (GLfloat n, GLfloat f))                                                             \
    X(void, DepthRange, (GLdouble n, GLdouble f))                                                            \
    X(void, ClearDepthf, (GLfloat d))                                                                        \
    X(void, ClearDepth, (GLdouble d))                                                                        \
    X(void, DepthFunc, (GLenum func))                                                                        \
    X(void, DepthMask, (GLboolean flag))                                                                     \
    X(void, PolygonOffset, (GLfloat factor, GLfloat units))                                                  \
    X(void, ClearStencil, (GLint s))                                                                         \
    X(void, StencilFuncSeparate, (GLenum face, GLenum func, GLint ref, GLuint mask))                         \
    X(void, StencilMaskSeparate, (GLenum face, GLuint mask))                                                 \
    X(void, StencilOpSeparate, (GLenum face, GLenum sfail, GLenum dpfail, GLenum dppass))                    \
    X(void, CullFace, (GLenum mode))                                                                         \
    X(void, FrontFace, (GLenum mode))                                                                        \
    X(void, ActiveTexture, (GLenum texture))                                                                 \
    X(void, UseProgram, (GLuint program))                                                                    \
    X(void, DrawBuffers, (GLsizei n, const GLenum* bufs))                                                    \
    X(void, ReadBuffer, (GLenum src))                                                                        \
    X(void, BindBuffer, (GLenum target, GLuint buffer))                                                      \
    X(void, BindSampler, (GLuint unit, GLuint sampler))                                                      \
    X(void, BindVertexArray, (GLuint array))                                                                 \
    X(void, GenVertexArrays, (GLsizei n, GLuint * arrays))                                                   \
    X(void, DeleteVertexArrays, (GLsizei n, const GLuint* arrays))                                           \
    X(void, EnableVertexAttribArray, (GLuint index))                                                         \
    X(void, DisableVertexAttribArray, (GLuint index))                                                        \
    X(void, VertexAttribDivisor, (GLuint index, GLuint divisor))                                             \
    X(void, PixelStorei, (GLenum pname, GLint param))                                                        \
    X(void, GenFramebuffers, (GLsizei n, GLuint * ids))                                                      \
    X(void, DeleteFramebuffers, (GLsizei n, const GLuint* ids))                                              \
    X(void, BindFramebuffer, (GLenum target, GLuint fb))                                                     \
    X(GLenum, CheckFramebufferStatus, (GLenum target))                                                       \
    X(void, FramebufferRenderbuffer, (GLenum target, GLenum att, GLenum rbt, GLuint rb))                     \
    X(void, FramebufferTexture2D, (GLenum target, GLenum att, GLenum tt, GLuint tex, GLint level))           \
    X(void, GenRenderbuffers, (GLsizei n, GLuint * ids))                                                     \
    X(void, DeleteRenderbuffers, (GLsizei n, const GLuint* ids))                                             \
    X(void, BindRenderbuffer, (GLenum target, GLuint rb))                                                    \
    X(void, RenderbufferStorage, (GLenum target, GLenum fmt, GLsizei w, GLsizei h))                          \
    X(void, GenTextures, (GLsizei n, GLuint * ids))                                                          \
    X(void, DeleteTextures, (GLsizei n, const GLuint* ids))                                                  \
    X(void, BindTexture, (GLenum target, GLuint tex))                                                        \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint param))                                       \
    X(void, TexImage2D,                                                                                      \
      (GLenum target, GLint level, GLint ifmt, GLsizei w, GLsizei h, GLint border, GLenum fmt, GLenum type,  \
       const void* pixels))                                                                                  \
    X(void, TexSubImage2D,                                                                                   \
      (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum fmt, GLenum type,          \
       const void* pixels))                                                                                  \
    X(void, TexStorage2D, (GLenum target, GLsizei levels, GLenum ifmt, GLsizei w, GLsizei h))                \
    X(void, TexStorage2DMultisample,                                                                         \
      (GLenum target, GLsizei samples, GLenum ifmt, GLsizei w, GLsizei h, GLboolean fixed))                  \
    X(void, GenBuffers, (GLsizei n, GLuint * ids))                                                           \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* ids))                                                   \
    X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))                    \
    X(void, BufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data))              \
    X(void, GenSamplers, (GLsizei n, GLuint * ids))                                                          \
    X(void, DeleteSamplers, (GLsizei n, const GLuint* ids))                                                  \
    X(void, SamplerParameteri, (GLuint sampler, GLenum pname, GLint param))                                  \
    X(void, ReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum fmt, GLenum type, void* pixels))     \
    X(void, Clear, (GLbitfield mask))                                                                        \
    X(void, Finish, (void))                                                                                  \
    X(void, Flush, (void))                                                                                   \
    X(GLsync, FenceSync, (GLenum condition, GLbitfield flags))                                               \
    X(GLenum, ClientWaitSync, (GLsync sync, GLbitfield flags, GLuint64 timeout))                             \
    X(void, DeleteSync, (GLsync sync))                                                                       \
    X(void, MemoryBarrier, (GLbitfield barriers))                                                            \
    NV_GL_PROGRAM_FUNCTION_LIST(X)

// Entry points that only some drivers have; the capability detection resolves them under the
// names it chooses (core or extension) and they stay null otherwise.
#define NV_GL_OPTIONAL_FUNCTION_LIST(X)                                                                      \
    X(void, RenderbufferStorageMultisample,                                                                  \
      (GLenum target, GLsizei samples, GLenum fmt, GLsizei w, GLsizei h))                                    \
    X(void, RenderbufferStorageMultisampleEXT,                                                               \
      (GLenum target, GLsizei samples, GLenum fmt, GLsizei w, GLsizei h))                                    \
    X(void, BlitFramebuffer, (GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum))   \
    X(void, BlitFramebufferEXT,                                                                              \
      (GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum))                          \
    X(void, FramebufferTexture2DMultisampleEXT,                                                              \
      (GLenum target, GLenum att, GLenum tt, GLuint tex, GLint level, GLsizei samples))                      \
    X(void, TexImage2DMultisample,                                                                           \
      (GLenum target, GLsizei samples, GLenum ifmt, GLsizei w, GLsizei h, GLboolean fixed))                  \
    X(void, InvalidateFramebuffer, (GLenum target, GLsizei n, const GLenum* attachments))                    \
    X(void, DrawElementsBaseVertex,                                                                          \
      (GLenum mode, GLsizei count, GLenum type, const void* indices, GLint basevertex))                      \
    X(void, DrawElementsInstancedBaseVertex,                                                                 \
      (GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances, GLint basevertex))   \
    X(void, CopyImageSubData,                                                                                \
      (GLuint, GLenum, GLint, GLint, GLint, GLint, GLuint, GLenum, GLint, GLint, GLint, GLint, GLsizei,      \
       GLsizei, GLsizei))

using NvGLProcResolver = void* (*)(void* userData, const char* name);

// Holds plain pointers and owns nothing, so a copy is independent of the original, and swapping an
// entry in one table doesn't affect another. On some platforms an address is valid only for the
// context it was looked up in, so a table should be used with its own context. A non-null entry
// shows only that the resolver returned an address; some GL loaders return one even for functions
// the current context doesn't support, so support has to be decided from the version or the
// extensions, not from the pointer.
struct CNvOpenGLFunctions
{
// Turns a list entry into a member with a null default: Enable with (GLenum cap) becomes
// void(APIENTRY* Enable)(GLenum cap) = nullptr. APIENTRY belongs inside the parentheses because it
// is part of the pointer's type; on 32-bit Windows it selects the calling convention, and calling
// through a pointer without it would corrupt the stack. The null default is what lets code tell an
// unresolved entry from a usable one.
#define NV_GL_DECLARE_MEMBER(ret, name, params) ret(APIENTRY* name) params = nullptr;
    // Both lists become members of the same struct, so a name may appear in only one of them; a
    // duplicate would not compile. The choice of list decides who fills the entry. In the main
    // list, Resolve assigns it and accepts an EXT, ARB or OES variant under the plain name. In the
    // optional list, Resolve never touches it, and the core and EXT forms of BlitFramebuffer and
    // RenderbufferStorageMultisample stay separate members, so a caller can tell which one it has.
    // A new main-list entry needs no further code to be looked up, but it counts as required only
    // if Resolve's final check names it.
    NV_GL_FUNCTION_LIST(NV_GL_DECLARE_MEMBER)
    NV_GL_OPTIONAL_FUNCTION_LIST(NV_GL_DECLARE_MEMBER)
#undef NV_GL_DECLARE_MEMBER

    // Resolves every entry point of the first list by its "gl" name. Returns false when one that
    // every GL context since 2.0 has is missing (the table is then unusable).
    bool Resolve(NvGLProcResolver resolver, void* userData);
    // The first name of the list that resolves, or null.
    static void* ResolveAny(NvGLProcResolver resolver, void* userData,
                            std::initializer_list<const char*> names);
};
