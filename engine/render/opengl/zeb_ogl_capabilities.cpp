// What the driver can do, read once when a context is initialised.

#include "engine/foundation/nv_log.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/render/opengl/zeb_ogl_context.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifndef GL_PRIMITIVE_RESTART_FIXED_INDEX
// Defined here only when the included GL headers lack the enum, so the glEnable call in
// DetectCapabilities compiles either way.
#define GL_PRIMITIVE_RESTART_FIXED_INDEX 0x8D69
#endif

namespace {

// An empty string counts as not numeric. That matters because callers pass what is left after
// cutting a prefix or suffix: for the token "MP2" nothing is left, and it must not be read as a
// model number. It also guards ToNumber, which does not check its characters.
bool AllDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and gives 0 for an empty string. Values too large for 32 bits saturate, so
// "4294967296" yields 4294967295. The check runs after each digit, which keeps v below 2^32 before
// the next multiplication, so the 64-bit sum cannot overflow however long the text is.
uint32_t ToNumber(const std::string& s)
{
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint32_t>(c - '0');
        if (v > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

bool EqualsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    // Equal lengths are settled first, so the loop can index both strings with the same i.
    if (a.size() != n)
        return false;
    // The casts to unsigned char are required: std::tolower is undefined for negative values,
    // which a plain char above 127 can become.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool StartsWithNoCase(const std::string& a, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return a.size() >= n && EqualsNoCase(a.substr(0, n), prefix);
}

bool EndsWithNoCase(const std::string& a, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The size test has to come first. With a shorter string, a.size() - n would wrap around to a
    // huge offset and substr would throw.
    return a.size() >= n && EqualsNoCase(a.substr(a.size() - n), suffix);
}

// Cuts at spaces and hyphens and drops empty pieces, so "Mali-G72" gives "Mali", "G72" and "Adreno
// (TM) 530" gives "Adreno", "(TM)", "530". Parentheses stay inside their token, which is why the
// callers compare against "(TM)" literally.
std::vector<std::string> SplitRenderer(const std::string& renderer)
{
    std::vector<std::string> tokens;
    std::string current;
    for (char c : renderer) {
        if (c == ' ' || c == '-') {
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last token has no separator behind it, so the loop has not stored it yet.
    if (!current.empty())
        tokens.push_back(current);
    return tokens;
}

// Fills series and model from exactly three tokens and leaves both untouched for any other shape.
// "PowerVR SGX 544MP2" becomes series 8, model 544; "PowerVR SGX 544MP" series 7, model 544;
// "PowerVR SGX 540" series 6, model 540. A suffix such as "543MP4" matches none of the branches,
// so only the family set by the caller remains.
void ParsePowerVRRenderer(const std::vector<std::string>& t, SZebGpuIdentity& id)
{
    if (t.size() != 3)
        return;
    const std::string& third = t[2];
    if (EqualsNoCase(t[1], "SGX")) {
        if (EndsWithNoCase(third, "MP2") && AllDigits(third.substr(0, third.size() - 3))) {
            id.series = 8;
            id.model = ToNumber(third.substr(0, third.size() - 3));
        } else if (EndsWithNoCase(third, "MP") && AllDigits(third.substr(0, third.size() - 2))) {
            id.series = 7;
            id.model = ToNumber(third.substr(0, third.size() - 2));
        } else if (AllDigits(third)) {
            id.series = 6;
            id.model = ToNumber(third);
        }
    } else if (EqualsNoCase(t[1], "Rogue")) {
        // These two names carry no number, so the model keeps its default.
        if (EqualsNoCase(third, "Han")) {
            id.series = 9;
        } else if (EqualsNoCase(third, "Hood")) {
            id.series = 10;
        } else if (!third.empty() && third[0] == 'G' && AllDigits(third.substr(1))) {
            // The rest after the 'G' must be purely numeric: "G6200" gives model 6200, while
            // "GE8320" leaves "E8320" and is not matched. Unlike the name comparisons, this letter
            // is case-sensitive.
            id.series = 11;
            id.model = ToNumber(third.substr(1));
        }
    }
}

// Shared by all contexts of the process, so the detection summary is logged for the first one
// only.
std::once_flag g_detectionLogOnce;

} // namespace

// Works on text alone and touches no GL state. The vendor comes from the vendor string, while
// family, series and model come from the renderer string; the two are judged independently, and
// whatever is not recognised keeps the default of SZebGpuIdentity. Null texts are treated as
// empty, since building a std::string from null is undefined.
SZebGpuIdentity CZebOglContext::IdentifyGpu(const char* vendorText, const char* rendererText)
{
    SZebGpuIdentity id;
    const std::string vendor = vendorText ? vendorText : "";
    const std::string renderer = rendererText ? rendererText : "";
    // The search is case-sensitive on purpose of the short words below: "Intel Corporation"
    // contains "ati", so ignoring case would let the "ATI" test claim it before the Intel test is
    // reached. The first matching branch wins.
    auto contains = [&vendor](const char* word) { return vendor.find(word) != std::string::npos; };
    if (contains("Qualcomm"))
        id.vendor = 1;
    else if (contains("ARM"))
        id.vendor = 2;
    else if (contains("Imagination"))
        id.vendor = 3;
    else if (vendor.rfind("NVIDIA", 0) == 0)
        id.vendor = 6;
    else if (contains("ATI") || contains("AMD"))
        id.vendor = 5;
    else if (contains("Intel"))
        id.vendor = 4;
    else if (contains("Vivante"))
        id.vendor = 7;
    else if (contains("Broadcom"))
        id.vendor = 8;

    const std::vector<std::string> t = SplitRenderer(renderer);
    // A renderer that is empty or made of separators only has no tokens. Every branch below reads
    // t[0], so the result ends here with just the vendor.
    if (t.empty())
        return id;
    if (EqualsNoCase(t[0], "Adreno")) {
        id.family = 1;
        // Both "Adreno 530" and "Adreno (TM) 530" give model 530. The form with "(TM)" must have
        // exactly three tokens, whereas the plain form ignores anything after the number.
        if (t.size() >= 2) {
            if (!EqualsNoCase(t[1], "(TM)") && AllDigits(t[1])) {
                id.series = 1;
                id.model = ToNumber(t[1]);
            } else if (EqualsNoCase(t[1], "(TM)") && t.size() == 3 && AllDigits(t[2])) {
                id.series = 1;
                id.model = ToNumber(t[2]);
            }
        }
    } else if (EqualsNoCase(t[0], "Mali")) {
        id.family = 2;
        // A numeric second token separates "Mali-450" (series 2, model 450) from "Mali-400 MP"
        // (series 3, model 400). The third token must be exactly "MP"; "MP2" leaves series and
        // model at their defaults.
        if (t.size() >= 2 && AllDigits(t[1])) {
            if (t.size() == 2) {
                id.series = 2;
                id.model = ToNumber(t[1]);
            } else if (t.size() == 3 && EqualsNoCase(t[2], "MP")) {
                id.series = 3;
                id.model = ToNumber(t[1]);
            }
        } else if (t.size() == 2 && !t[1].empty()) {
            // Here the number follows a letter: "T880" gives series 4, model 880 and "G72" gives
            // series 5, model 72. The split never stores empty tokens, so taking the text from
            // index 1 is in range.
            const std::string rest = t[1].substr(1);
            if (t[1][0] == 'T' && AllDigits(rest)) {
                id.series = 4;
                id.model = ToNumber(rest);
            } else if (t[1][0] == 'G' && AllDigits(rest)) {
                id.series = 5;
                id.model = ToNumber(rest);
            }
        }
    } else if (EqualsNoCase(t[0], "PowerVR")) {
        id.family = 3;
        ParsePowerVRRenderer(t, id);
    } else if (StartsWithNoCase(renderer, "Intel HD Graphics") ||
               StartsWithNoCase(renderer, "Intel(R) HD Graphics")) {
        id.family = 4;
        id.series = 12;
        // "Intel HD Graphics 4000" splits into four tokens with the number last. With no number,
        // or with more text after it, only family and series are known.
        if (t.size() == 4 && AllDigits(t[3]))
            id.model = ToNumber(t[3]);
    } else if (StartsWithNoCase(renderer, "NVIDIA Tegra")) {
        id.family = 5;
        id.series = 13;
    } else if (EqualsNoCase(t[0], "Vivante")) {
        id.family = 6;
        if (t.size() >= 2 && StartsWithNoCase(t[1], "GC")) {
            id.series = 14;
            // Digits are gathered from the whole token, so letters around them do no harm:
            // "GC7000L" gives 7000. If there are none, ToNumber turns the empty string into 0.
            std::string digits;
            for (char c : t[1])
                if (c >= '0' && c <= '9')
                    digits.push_back(c);
            id.model = ToNumber(digits);
        }
    } else if (EqualsNoCase(t[0], "VideoCore")) {
        id.family = 7;
        // Further tokens after "HW" are accepted, but any other second or third token leaves only
        // the family set.
        if (t.size() >= 3 && EqualsNoCase(t[1], "IV") && EqualsNoCase(t[2], "HW"))
            id.series = 15;
    }
    return id;
}

// Rebuilds the identity from the four slots that DetectCapabilities fills. The slot order here and
// there must stay the same.
SZebGpuIdentity CZebOglContext::GpuIdentity() const
{
    SZebGpuIdentity id;
    id.vendor = m_deviceInfo.value32[0];
    id.family = m_deviceInfo.value32[1];
    id.series = m_deviceInfo.value32[2];
    id.model = m_deviceInfo.value32[3];
    return id;
}

// Looks up the multisample entry points, then derives the support bits from what was found.
// DetectCapabilities calls it only after storing the GL version and the ES bit, because the
// version tests here depend on them.
void CZebOglContext::DetectMultisampleSupport()
{
    auto* gl = m_gl;
    CNvOpenGLContext* ctx = m_glContext;
    auto resolve = [ctx](const char* name) { return ctx->GetProcAddress(name); };
    const bool es = IsES();
    // GLX hands out addresses for any name, so only names the version or an extension promises
    // are looked up.
    if (ctx->HasExtension("GL_EXT_multisampled_render_to_texture")) {
        gl->FramebufferTexture2DMultisampleEXT =
            reinterpret_cast<decltype(gl->FramebufferTexture2DMultisampleEXT)>(
                resolve("glFramebufferTexture2DMultisampleEXT"));
        gl->RenderbufferStorageMultisampleEXT =
            reinterpret_cast<decltype(gl->RenderbufferStorageMultisampleEXT)>(
                resolve("glRenderbufferStorageMultisampleEXT"));
    }
    if (ctx->HasExtension("GL_EXT_framebuffer_multisample")) {
        // Both extensions define this function under the same name, so an address found through
        // the first one is kept.
        if (!gl->RenderbufferStorageMultisampleEXT)
            gl->RenderbufferStorageMultisampleEXT =
                reinterpret_cast<decltype(gl->RenderbufferStorageMultisampleEXT)>(
                    resolve("glRenderbufferStorageMultisampleEXT"));
        gl->BlitFramebufferEXT =
            reinterpret_cast<decltype(gl->BlitFramebufferEXT)>(resolve("glBlitFramebufferEXT"));
    }
    if (m_glMajor >= 3) {
        gl->RenderbufferStorageMultisample = reinterpret_cast<decltype(gl->RenderbufferStorageMultisample)>(
            resolve("glRenderbufferStorageMultisample"));
        gl->BlitFramebuffer = reinterpret_cast<decltype(gl->BlitFramebuffer)>(resolve("glBlitFramebuffer"));
    }
    // No support bit depends on this pointer; multisample textures have their own capability bit
    // in DetectCapabilities.
    if (!es && VersionAtLeast(3, 2))
        gl->TexImage2DMultisample =
            reinterpret_cast<decltype(gl->TexImage2DMultisample)>(resolve("glTexImage2DMultisample"));

    // The bits are or-ed in below, so they must start from zero. Each path needs its extension or
    // version as well as non-null pointers, since a lookup can fail even for a promised name. The
    // first two paths need a blit to resolve the samples; render-to-texture resolves implicitly
    // and therefore asks for no blit function.
    m_multisampleSupport = 0;
    if (m_glMajor >= 3 && gl->RenderbufferStorageMultisample && gl->BlitFramebuffer)
        m_multisampleSupport |= ZEB_OGL_MS_CORE;
    if (ctx->HasExtension("GL_EXT_framebuffer_multisample") && gl->RenderbufferStorageMultisampleEXT &&
        gl->BlitFramebufferEXT)
        m_multisampleSupport |= ZEB_OGL_MS_EXT;
    if (ctx->HasExtension("GL_EXT_multisampled_render_to_texture") &&
        gl->FramebufferTexture2DMultisampleEXT && gl->RenderbufferStorageMultisampleEXT)
        m_multisampleSupport |= ZEB_OGL_MS_RENDER_TO_TEXTURE;
    if (m_multisampleSupport) {
        // Starting at 0 covers a failing query, which leaves the variable unchanged. A driver that
        // reports 0 or 1 sample offers no real multisampling, so all bits are withdrawn, whichever
        // path set them.
        GLint samples = 0;
        gl->GetIntegerv(GL_MAX_SAMPLES, &samples);
        m_maxSamples = samples;
        if (samples <= 1)
            m_multisampleSupport = 0;
    }
}

// Needs the context to be current, as it queries GL directly. The order matters: strings and
// identity first, then the version, then the capability words, where later entries read bits set
// earlier. It also switches on some GL state (primitive restart, seamless cube maps, point size)
// that then holds for the context.
void CZebOglContext::DetectCapabilities()
{
    CNvOpenGLFunctions* gl = m_gl;
    CNvOpenGLContext* ctx = m_glContext;
    // glGetString returns null on failure, and that becomes an empty string here.
    auto str = [gl](GLenum name) {
        const GLubyte* s = gl->GetString(name);
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    m_vendor = str(GL_VENDOR);
    m_renderer = str(GL_RENDERER);
    const std::string version = str(GL_VERSION);
    // Each part brings its own trailing space, so a missing vendor or renderer leaves no double
    // gap. Text already in m_description stays in front.
    if (!m_vendor.empty())
        m_description += m_vendor + " ";
    if (!m_renderer.empty())
        m_description += m_renderer + " ";
    m_description += version;

    const SZebGpuIdentity id = IdentifyGpu(m_vendor.c_str(), m_renderer.c_str());
    m_deviceInfo.value32[0] = id.vendor;
    m_deviceInfo.value32[1] = id.family;
    m_deviceInfo.value32[2] = id.series;
    m_deviceInfo.value32[3] = id.model;

    m_glMajor = ctx->MajorVersion();
    m_glMinor = ctx->MinorVersion();
    const bool es = ctx->IsOpenGLES();
    const bool core = !es && ctx->IsCoreProfile();
    const bool desktop = !es;
    // True for every ES version below 3; many limits and formats fall back to the minimum in that
    // case.
    const bool es2 = es && m_glMajor < 3;
    auto ext = [ctx](const char* name) { return ctx->HasExtension(name); };
    auto tkExt = [ctx](ENvGLToolkitExtension e) { return ctx->HasToolkitExtension(e); };
    auto tkFeature = [ctx](ENvGLToolkitFeature f) { return ctx->HasToolkitFeature(f); };
    auto atLeast = [this](int32_t ma, int32_t mi) { return VersionAtLeast(ma, mi); };
    // An enum unknown to the driver raises a GL error and leaves v alone, so the fallback is
    // returned. Such errors stay queued until NvDrainGLErrors at the end.
    auto getInt = [gl](GLenum pname, int32_t fallback) {
        GLint v = fallback;
        gl->GetIntegerv(pname, &v);
        return static_cast<int32_t>(v);
    };
    // Clears as well as sets, so the result depends only on the condition and not on what the word
    // held before.
    auto set = [](uint32_t& word, uint32_t bit, bool on) {
        if (on)
            word |= bit;
        else
            word &= ~bit;
    };
    // References to the members, not copies: a HasCap or HasCap2 call further down sees the bits
    // set above it, so moving lines around can change results.
    uint32_t& c = m_caps;
    uint32_t& c2 = m_caps2;
    c = 8;
    c2 = 0;
    set(c, ZEB_OGL_CAP_ES, es);

    set(c, ZEB_OGL_CAP_BLIT,
        m_glMajor >= 3 || ext("GL_EXT_framebuffer_blit") || ext("GL_ARB_framebuffer_object"));
    set(c, ZEB_OGL_CAP_DRAW_BUFFERS, !es2);
    m_maxTextureSize = getInt(GL_MAX_TEXTURE_SIZE, m_maxTextureSize);
    // Falls back to the texture size read just before, so these two lines cannot be swapped.
    m_maxRenderBufferSize = getInt(GL_MAX_RENDERBUFFER_SIZE, m_maxTextureSize);
    // ES 2 core has one draw buffer and one colour attachment and no enum to ask for more, so the
    // values are fixed without a query.
    if (es2) {
        m_maxDrawBuffers = 1;
        m_maxColorAttachments = 1;
    } else {
        m_maxDrawBuffers = getInt(GL_MAX_DRAW_BUFFERS, 1);
        // Queried from version 3 on. A GL 2.1 driver with 8 draw buffers therefore ends up with
        // m_maxDrawBuffers = 8 but m_maxColorAttachments = 1.
        m_maxColorAttachments = m_glMajor >= 3 ? getInt(GL_MAX_COLOR_ATTACHMENTS, 1) : 1;
    }
    m_maxVertexAttribs = getInt(GL_MAX_VERTEX_ATTRIBS, m_maxVertexAttribs);
    m_maxTextureUnits = getInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, m_maxTextureUnits);
    set(c, ZEB_OGL_CAP_UNIFORM_BUFFER, (desktop && atLeast(3, 1)) || (es && m_glMajor >= 3));
    if (HasCap(ZEB_OGL_CAP_UNIFORM_BUFFER))
        m_maxUniformBlocks = getInt(GL_MAX_COMBINED_UNIFORM_BLOCKS, 0);
    DetectMultisampleSupport();
    if ((desktop && atLeast(4, 3)) || (es && m_glMajor >= 3))
        gl->InvalidateFramebuffer = reinterpret_cast<decltype(gl->InvalidateFramebuffer)>(
            ctx->GetProcAddress("glInvalidateFramebuffer"));
    // glDiscardFramebufferEXT takes the same target, count and attachment list as
    // glInvalidateFramebuffer, so both can share one pointer. The extension is the fallback for ES
    // 2 and for a core lookup that returned null.
    if (!gl->InvalidateFramebuffer && ext("GL_EXT_discard_framebuffer"))
        gl->InvalidateFramebuffer = reinterpret_cast<decltype(gl->InvalidateFramebuffer)>(
            ctx->GetProcAddress("glDiscardFramebufferEXT"));

    set(c, ZEB_OGL_CAP_NPOT,
        tkFeature(ENvGLToolkitFeature::NPOTTextures) && tkFeature(ENvGLToolkitFeature::NPOTTextureRepeat));
    set(c, ZEB_OGL_CAP_MULTISAMPLE_TEXTURE, (desktop && atLeast(3, 2)) || (es && atLeast(3, 1)));
    set(c, ZEB_OGL_CAP_PRIMITIVE_RESTART, (desktop && atLeast(4, 3)) || (es && m_glMajor >= 3));
    // From here on the largest value of the index type restarts a primitive in indexed draws, so
    // with 16-bit indices 65535 can no longer address a vertex.
    if (HasCap(ZEB_OGL_CAP_PRIMITIVE_RESTART))
        gl->Enable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
    set(c, ZEB_OGL_CAP_BGRA_TRANSFER, tkExt(ENvGLToolkitExtension::BGRATextureFormat));
    set(c, ZEB_OGL_CAP_BGRA_TEXTURE, HasCap(ZEB_OGL_CAP_BGRA_TRANSFER) && es);
    set(c, ZEB_OGL_CAP_RG_TEXTURES, tkFeature(ENvGLToolkitFeature::TextureRGFormats));
    // On ES one extension decides all three 16-bit formats. Desktop GL has RGBA16 from version 2,
    // but the one- and two-channel forms only from version 3.
    const bool norm16 = es && ext("GL_EXT_texture_norm16");
    set(c, ZEB_OGL_CAP_RGBA16, norm16 || (desktop && m_glMajor >= 2));
    set(c, ZEB_OGL_CAP_R16, norm16 || (desktop && m_glMajor >= 3));
    set(c, ZEB_OGL_CAP_RG16, norm16 || (desktop && m_glMajor >= 3));
    // Applies to desktop versions below 3 only, where a single extension brings both half and full
    // float textures. On ES, full float additionally requires linear filtering support, not just
    // the format.
    const bool arbFloat = desktop && m_glMajor < 3 && ext("GL_ARB_texture_float");
    set(c, ZEB_OGL_CAP_HALF_FLOAT, (es && m_glMajor >= 3) || (desktop && m_glMajor >= 3) || arbFloat);
    set(c, ZEB_OGL_CAP_FLOAT,
        (es && m_glMajor >= 3 && ext("GL_OES_texture_float_linear")) || (desktop && m_glMajor >= 3) ||
            arbFloat);
    // Sampling a float format does not imply rendering to it, hence separate bits. On ES the full
    // float bit needs this condition plus its own extension.
    const bool esRenderHalf =
        es && (atLeast(3, 2) || (m_glMajor >= 3 && ext("GL_EXT_color_buffer_half_float")));
    // On desktop one condition decides both render bits, half and full float.
    const bool desktopRender = (desktop && m_glMajor >= 3) || (arbFloat && ext("GL_ARB_color_buffer_float"));
    set(c, ZEB_OGL_CAP_RENDER_HALF_FLOAT, esRenderHalf || desktopRender);
    set(c, ZEB_OGL_CAP_RENDER_FLOAT, (esRenderHalf && ext("GL_EXT_color_buffer_float")) || desktopRender);
    set(c, ZEB_OGL_CAP_VERSION3, m_glMajor >= 3);
    set(c, ZEB_OGL_CAP_STENCIL_TEXTURE, (desktop && atLeast(4, 4)) || (es && atLeast(3, 1)));
    set(c, ZEB_OGL_CAP_PACKED_DEPTH_STENCIL, tkExt(ENvGLToolkitExtension::PackedDepthStencil));
    set(c, ZEB_OGL_CAP_SRGB, tkExt(ENvGLToolkitExtension::SRGBFrameBuffer));
    set(c, ZEB_OGL_CAP_CORE, core);
    set(c, ZEB_OGL_CAP_VERTEX_ARRAY, m_glMajor >= 3);
    set(c, ZEB_OGL_CAP_DEFAULT_VERTEX_ARRAY, es || !core);
    set(c, ZEB_OGL_CAP_UINT_INDEX, tkExt(ENvGLToolkitExtension::ElementIndexUint));
    set(c, ZEB_OGL_CAP_DEPTH24, tkExt(ENvGLToolkitExtension::Depth24));
    set(c, ZEB_OGL_CAP_INSTANCING, (desktop && atLeast(3, 3)) || (es && m_glMajor >= 3));
    set(c, ZEB_OGL_CAP_BASE_VERTEX, atLeast(3, 2));
    // One version test serves both APIs, because GL 3.2 and ES 3.2 each include these two calls.
    // Below that, no lookup is made.
    if (HasCap(ZEB_OGL_CAP_BASE_VERTEX)) {
        gl->DrawElementsBaseVertex = reinterpret_cast<decltype(gl->DrawElementsBaseVertex)>(
            ctx->GetProcAddress("glDrawElementsBaseVertex"));
        gl->DrawElementsInstancedBaseVertex = reinterpret_cast<decltype(gl->DrawElementsInstancedBaseVertex)>(
            ctx->GetProcAddress("glDrawElementsInstancedBaseVertex"));
    }
    set(c, ZEB_OGL_CAP_COMPUTE, (desktop && atLeast(4, 3)) || (es && atLeast(3, 1)));
    // Layout of m_computeLimits, which GetLimit relies on: [0] is the smallest group count over
    // the axes, [1] the invocations per group, [2] to [4] the group size in x, y and z.
    if (HasCap(ZEB_OGL_CAP_COMPUTE)) {
        m_maxStorageBlocks = getInt(GL_MAX_COMBINED_SHADER_STORAGE_BLOCKS, 0);
        m_computeLimits[1] = getInt(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, 0);
        int32_t smallest = 0;
        for (GLuint i = 0; i < 3; ++i) {
            GLint count = 0, size = 0;
            // Without the indexed query both values stay 0, so the limits read as zero rather than
            // as garbage.
            if (gl->GetIntegeri_v) {
                gl->GetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &count);
                gl->GetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, i, &size);
            }
            // The first axis must seed the minimum, since the initial 0 would otherwise win over
            // any real count. Counts of 65535, 65535 and 1024 give 1024, a number valid for every
            // axis.
            if (i == 0 || count < smallest)
                smallest = count;
            m_computeLimits[2 + i] = size;
        }
        m_computeLimits[0] = smallest;
    }
    set(c, ZEB_OGL_CAP_DESKTOP_OR_ES3, desktop || m_glMajor >= 3);

    set(c2, ZEB_OGL_CAP2_MAP_BUFFER_RANGE, tkExt(ENvGLToolkitExtension::MapBufferRange));
    set(c2, ZEB_OGL_CAP2_FEATURE1, desktop || m_glMajor >= 3);
    set(c2, ZEB_OGL_CAP2_FEATURE22, m_glMajor >= 3);
    set(c2, ZEB_OGL_CAP2_FEATURE23, m_glMajor >= 3);
    set(c2, ZEB_OGL_CAP2_SWIZZLE, tkExt(ENvGLToolkitExtension::TextureSwizzle));
    bool binaries = (es && m_glMajor >= 3) || (desktop && atLeast(4, 1)) || ext("GL_ARB_get_program_binary");
    // A driver may offer the program binary calls yet list no formats, which makes them useless.
    // The && also keeps the query away from drivers that do not know the enum.
    if (binaries && getInt(GL_NUM_PROGRAM_BINARY_FORMATS, 0) < 1)
        binaries = false;
    set(c2, ZEB_OGL_CAP2_PROGRAM_BINARY, binaries);
    set(c2, ZEB_OGL_CAP2_PBO, (es && m_glMajor >= 3) || (desktop && atLeast(2, 1)));
    set(c2, ZEB_OGL_CAP2_ROW_LENGTH, !es2);
    set(c2, ZEB_OGL_CAP2_TEXTURE_STORAGE,
        (desktop && atLeast(4, 2)) || (es && m_glMajor >= 3) || ext("GL_ARB_texture_storage") ||
            ext("GL_EXT_texture_storage"));
    set(c2, ZEB_OGL_CAP2_TEXTURE_STORAGE_MS,
        (desktop && (atLeast(4, 3) || ext("GL_ARB_texture_storage_multisample"))) || (es && atLeast(3, 1)));
    set(c, ZEB_OGL_CAP_SIZED_FORMATS, !es2 || HasCap2(ZEB_OGL_CAP2_TEXTURE_STORAGE));
    set(c2, ZEB_OGL_CAP2_BLEND_MINMAX, !es2 || ext("GL_EXT_blend_minmax"));
    set(c2, ZEB_OGL_CAP2_FEATURE29, desktop && atLeast(3, 3));
    set(c2, ZEB_OGL_CAP2_FENCE, (es && m_glMajor >= 3) || (desktop && atLeast(3, 2)) || ext("GL_ARB_sync"));
    // Only a warning is issued here; the fence bit stays as detected.
    if (m_useFinishForSync)
        NvWarning() << "Using glFinish() to sync rendering commands!";
    // The bit follows the lookup, not just the version or extension. If this branch is skipped it
    // stays 0 from the reset of the word above.
    if ((desktop && atLeast(4, 3)) || (es && atLeast(3, 2)) || ext("GL_ARB_copy_image")) {
        gl->CopyImageSubData =
            reinterpret_cast<decltype(gl->CopyImageSubData)>(ctx->GetProcAddress("glCopyImageSubData"));
        set(c2, ZEB_OGL_CAP2_COPY_IMAGE, gl->CopyImageSubData != nullptr);
    }
    set(c2, ZEB_OGL_CAP2_EXTERNAL_ESSL3, es && ext("GL_OES_EGL_image_external_essl3"));
    set(c2, ZEB_OGL_CAP2_SAMPLER_OBJECTS,
        (es && m_glMajor >= 3) || (desktop && atLeast(3, 3)) || ext("GL_ARB_sampler_objects"));
    // Desktop GL filters across cube map faces only when asked to, while ES 3 does so without a
    // switch.
    if (desktop && atLeast(3, 2))
        gl->Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Desktop GL ignores a vertex program's point size until this is on (ES always honours it): point
    // topologies would otherwise draw every point one pixel wide.
    if (desktop && m_glMajor >= 2)
        gl->Enable(GL_PROGRAM_POINT_SIZE);
    set(c2, ZEB_OGL_CAP2_VERSION3, m_glMajor >= 3);
    set(c2, ZEB_OGL_CAP2_LUMINANCE_SWIZZLE, (es && m_glMajor >= 3) || (desktop && atLeast(3, 3)));
    set(c2, ZEB_OGL_CAP2_VERTEX_TEXTURE_FETCH, getInt(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 0) > 0);
    // Some queries above may have hit enums the driver rejects. Their errors are removed here so
    // that a later error check does not blame an unrelated call.
    NvDrainGLErrors(*gl);

    // Capturing locals such as version by reference is fine because call_once runs the lambda
    // before it returns.
    std::call_once(g_detectionLogOnce, [&]() {
        NvDebugF("OpenGL VENDOR: %s RENDERER: %s VERSION: %s", m_vendor.c_str(), m_renderer.c_str(),
                 version.c_str());
        if (core)
            NvDebug() << "OpenGL core profile context was created.";
        if (HasCap2(ZEB_OGL_CAP2_PROGRAM_BINARY))
            NvDebug() << "OpenGL binary program is supported.";
        if (m_multisampleSupport)
            NvDebugF("OpenGL multisample is supported, max samples=%d", m_maxSamples);
    });
}

// Answers from the bits DetectCapabilities left behind and makes no GL calls, so it is meaningful
// only after detection. Numbers without a case, such as 10, 20 and 25, report false.
bool CZebOglContext::IsFeatureSupported(int32_t id) const
{
    switch (id) {
    case 1:
    case 2:
        return HasCap2(ZEB_OGL_CAP2_FEATURE1);
    case 3:
        return HasCap(ZEB_OGL_CAP_RENDER_HALF_FLOAT);
    case 4:
        return HasCap(ZEB_OGL_CAP_RENDER_FLOAT);
    case 5:
        return HasCap(ZEB_OGL_CAP_MULTISAMPLE_TEXTURE);
    case 6:
        // Either renderbuffer path is enough here. A driver with only render-to-texture gets false
        // for 6 and true for 7.
        return (m_multisampleSupport & (ZEB_OGL_MS_CORE | ZEB_OGL_MS_EXT)) != 0;
    case 7:
        return (m_multisampleSupport & ZEB_OGL_MS_RENDER_TO_TEXTURE) != 0;
    case 8:
        return !IsES();
    case 9:
        return HasCap(ZEB_OGL_CAP_INSTANCING);
    case 11:
        return HasCap(ZEB_OGL_CAP_PRIMITIVE_RESTART);
    case 12:
    case 13:
    case 18:
    case 21:
        // These do not depend on the driver at all.
        return true;
    case 14:
        return HasCap(ZEB_OGL_CAP_NPOT);
    case 15:
        return HasCap(ZEB_OGL_CAP_UINT_INDEX);
    case 16:
    case 27:
        return HasCap(ZEB_OGL_CAP_COMPUTE);
    case 17:
        return !IsCoreProfile();
    case 19:
        return HasCap(ZEB_OGL_CAP_BASE_VERTEX);
    case 22:
        return HasCap2(ZEB_OGL_CAP2_FEATURE22);
    case 23:
        return HasCap2(ZEB_OGL_CAP2_FEATURE23);
    case 24:
        return HasCap2(ZEB_OGL_CAP2_SWIZZLE);
    case 26:
        return HasCap(ZEB_OGL_CAP_UNIFORM_BUFFER);
    case 28:
        return HasCap2(ZEB_OGL_CAP2_BLEND_MINMAX);
    case 29:
        return HasCap2(ZEB_OGL_CAP2_FEATURE29);
    case 30:
        return HasCap2(ZEB_OGL_CAP2_VERSION3);
    case 31:
        return HasCap2(ZEB_OGL_CAP2_VERTEX_TEXTURE_FETCH);
    default:
        return false;
    }
}

// Returns stored values without querying GL. An unknown id gives 0, so a caller cannot tell it
// from a limit that is itself 0.
int32_t CZebOglContext::GetLimit(int32_t id) const
{
    switch (id) {
    case 0:
        return m_maxTextureSize;
    case 1:
        return m_maxColorAttachments;
    case 2:
        // Never below 1, so a context without multisampling still reports one sample per pixel.
        return m_maxSamples <= 0 ? 1 : m_maxSamples;
    case 3:
        return m_computeLimits[0];
    case 4:
        return m_computeLimits[1];
    case 5:
    case 6:
    case 7:
        // Maps 5, 6 and 7 to slots 2, 3 and 4, the group size in x, y and z; id 6, for example,
        // reads the y size.
        return m_computeLimits[id - 3];
    default:
        return 0;
    }
}

// The id is checked before it is used as an index, so any value other than 0 or 1, negative ones
// included, gives false.
bool CZebOglContext::GetBackendFlag(int32_t id) const
{
    return (id == 0 || id == 1) ? m_backendFlags[id] : false;
}

// Tells whether a format can back a texture. Renderbuffers have their own, looser rules in
// GetRenderBufferFormatCaps, so the two answers can differ for the same depth format.
bool CZebOglContext::GetTextureFormatCaps(int32_t format) const
{
    switch (format) {
    case ZEB_FORMAT_RGBA8:
        return true;
    case ZEB_FORMAT_BGRA8:
        // This bit is only ever set on ES, so desktop contexts answer false even when BGRA
        // transfers are available.
        return HasCap(ZEB_OGL_CAP_BGRA_TEXTURE);
    case ZEB_FORMAT_R8:
    case ZEB_FORMAT_RG8:
        return HasCap(ZEB_OGL_CAP_RG_TEXTURES);
    case ZEB_FORMAT_L8:
    case ZEB_FORMAT_LA8:
        // ES still has luminance formats of its own; a desktop context needs the swizzle bit, set
        // from version 3.3.
        return IsES() || HasCap2(ZEB_OGL_CAP2_LUMINANCE_SWIZZLE);
    case ZEB_FORMAT_RGBA16:
        return HasCap(ZEB_OGL_CAP_RGBA16);
    case ZEB_FORMAT_R16:
        return HasCap(ZEB_OGL_CAP_R16);
    case ZEB_FORMAT_RG16:
        return HasCap(ZEB_OGL_CAP_RG16);
    case ZEB_FORMAT_RGBA16F:
        return HasCap(ZEB_OGL_CAP_HALF_FLOAT);
    // One- and two-channel float formats are RG formats: a GL 2.1 driver with float textures but
    // without RG formats refuses GL_R16F, GL_RG16F and GL_R32F.
    case ZEB_FORMAT_R16F:
    case ZEB_FORMAT_RG16F:
        return HasCap(ZEB_OGL_CAP_HALF_FLOAT) && HasCap(ZEB_OGL_CAP_RG_TEXTURES);
    case ZEB_FORMAT_RGBA32F:
        return HasCap(ZEB_OGL_CAP_FLOAT);
    case ZEB_FORMAT_R32F:
        return HasCap(ZEB_OGL_CAP_FLOAT) && HasCap(ZEB_OGL_CAP_RG_TEXTURES);
    case ZEB_FORMAT_D16:
    case ZEB_FORMAT_D32F:
        // Depth textures are tied to version 3 here, whatever extensions the driver may list.
        return HasCap(ZEB_OGL_CAP_VERSION3);
    case ZEB_FORMAT_D24:
        return HasCap(ZEB_OGL_CAP_VERSION3) && HasCap(ZEB_OGL_CAP_DEPTH24);
    case ZEB_FORMAT_D24S8:
        return HasCap(ZEB_OGL_CAP_VERSION3) && HasCap(ZEB_OGL_CAP_PACKED_DEPTH_STENCIL) &&
               HasCap(ZEB_OGL_CAP_DEPTH24);
    case ZEB_FORMAT_S8:
        return HasCap(ZEB_OGL_CAP_STENCIL_TEXTURE);
    case ZEB_FORMAT_S16:
        return HasCap(ZEB_OGL_CAP_STENCIL_TEXTURE) && HasCap(ZEB_OGL_CAP_RESERVED27);
    default:
        return false;
    }
}

// Depth and stencil formats only; every colour format falls through to false. On ES 2 with 24-bit
// depth support, D24 is accepted here while GetTextureFormatCaps refuses it, because no version 3
// is required for a renderbuffer.
bool CZebOglContext::GetRenderBufferFormatCaps(int32_t format) const
{
    switch (format) {
    case ZEB_FORMAT_D16:
    case ZEB_FORMAT_S8:
        return true;
    case ZEB_FORMAT_D24:
        return HasCap(ZEB_OGL_CAP_DEPTH24);
    case ZEB_FORMAT_D24S8:
        return HasCap(ZEB_OGL_CAP_DEPTH24) && HasCap(ZEB_OGL_CAP_PACKED_DEPTH_STENCIL);
    case ZEB_FORMAT_D32F:
        // The same test that sets the VERSION3 bit, so D32F gets the same answer here as for
        // textures.
        return m_glMajor >= 3;
    case ZEB_FORMAT_S16:
        return HasCap(ZEB_OGL_CAP_RESERVED27);
    default:
        return false;
    }
}
