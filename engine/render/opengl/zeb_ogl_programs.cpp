// GLSL source selection, shader compilation with per-stage caches, linking, program sharing and
// the reflection-driven binding of uniform blocks, emulated uniforms and samplers; and the
// OpenGL pipeline states built on them.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_wait_progress.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "engine/render/opengl/zeb_ogl_pipeline_state.h"
#include "engine/render/opengl/zeb_ogl_program_binary_cache.h"
#include "engine/render/opengl/zeb_shader.h"

#include <QCryptographicHash>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

// Lives in the context's core: pipelines keep their records (and may drop them on any thread)
// after the context is gone.
struct SZebOglProgramRegistry
{
    std::vector<int32_t> versions;                              // owner thread
    // One map per stage slot, keyed by the complete final source text rather than a hash, so two
    // different sources can never be taken for each other.
    std::unordered_map<std::string, GLuint> shaderCaches[3];    // owner thread
    std::mutex programsLock;                                    // the map and every use count
    // The map owns its records. A record leaves it when its last use is released, or with the
    // registry.
    std::unordered_map<std::string, SZebOglProgram*> programs;
};

// Creation and deletion are plain functions in this place because the core knows the registry only
// by a forward declaration and could not build or destroy it itself.
SZebOglProgramRegistry* ZebOglNewProgramRegistry()
{
    return new SZebOglProgramRegistry();
}

// Frees memory only and makes no GL call, since the core can outlive its context. Shader and
// program names have to be deleted or deferred before this runs.
void ZebOglDeleteProgramRegistry(SZebOglProgramRegistry* registry)
{
    if (!registry)
        return;
    for (auto& entry : registry->programs)
        delete entry.second;
    delete registry;
}

namespace {

std::string KeyString(const CNvByteArray& key)
{
    return std::string(key.constData(), size_t(key.size()));
}

constexpr size_t kShaderCacheCapacity = 128;

} // namespace

// Lists the GLSL versions the context accepts, newest first; the order matters because
// SelectShaderSource takes the first one the shader has a variant for. The list is worked out once
// and kept in the registry. ES 3.1, for example, gives 310, 300, 100.
const std::vector<int32_t>& CZebOglContext::GlslVersions()
{
    SZebOglProgramRegistry& r = *m_oglCore->ProgramRegistry();
    if (!r.versions.empty())
        return r.versions;
    std::vector<int32_t>& v = r.versions;
    if (IsES()) {
        if (VersionAtLeast(3, 2))
            v.push_back(320);
        if (VersionAtLeast(3, 1))
            v.push_back(310);
        if (VersionAtLeast(3, 0))
            v.push_back(300);
        v.push_back(100);
        return v;
    }
    static const int32_t kDesktop[] = {460, 450, 440, 430, 420, 410, 400, 330, 150, 140, 130};
    int32_t top = 0;
    // Maps the GL version to the highest GLSL version: GL 4.1 gives 400 + 10 = 410, so the list
    // starts 410, 400, 330. The minor version is capped at 6, which keeps a later GL 4.x at 460.
    if (m_glMajor >= 4)
        top = std::min(460, 400 + 10 * std::min(m_glMinor, 6));
    else if (m_glMajor == 3)
        top = m_glMinor >= 3 ? 330 : m_glMinor == 2 ? 150 : m_glMinor == 1 ? 140 : 130;
    // Below GL 3 the top stays 0 and none of the table is used, which leaves 120 as the sole
    // candidate outside a core profile.
    if (top)
        for (int32_t version : kDesktop)
            if (version <= top)
                v.push_back(version);
    if (!IsCoreProfile())
        v.push_back(120);
    return v;
}

// Returns the final text of a stage, with the rewrites for external textures and uniform blocks
// already applied. Both ComputeProgramKey and CompileAndAttachShader get their text here, so what
// is hashed is what is compiled. The result is empty when there is no shader or no matching
// variant, and the two outputs are then left untouched.
CNvByteArray CZebOglContext::SelectShaderSource(const SZebShaderStage& stage, bool rewriteBlocks,
                                                int32_t* version, int32_t* variantFlags)
{
    if (!stage.shader)
        return CNvByteArray();
    const bool es = IsES();
    const bool external = (stage.option & 1) != 0;
    const bool essl3External = HasCap2(ZEB_OGL_CAP2_EXTERNAL_ESSL3);
    for (int32_t v : GlslVersions()) {
        // Without the ESSL 3 extension external samplers work only in version 100 sources, so
        // newer variants are passed over even when the shader has them.
        if (es && external && v > 100 && !essl3External)
            continue;
        SZebShaderVariant variant = stage.shader->FindVariant(
            SZebShaderKey{ZEB_SHADER_SOURCE_GLSL, v, es ? ZEB_SHADER_LANGUAGE_ES : 0});
        if (variant.source.isEmpty())
            continue;
        if (version)
            *version = v;
        if (variantFlags)
            *variantFlags = variant.flags & 3;
        CNvByteArray text = variant.source;
        if (es && external) {
            // Counted before the replacement, after which the old name is gone. A source without
            // such a sampler gets no extension line.
            const int before = text.count("sampler2D");
            text.replace("sampler2D", "samplerExternalOES");
            if (before > 0) {
                const int nl = text.indexOf('\n');
                const CNvByteArray line = (v >= 300 && essl3External)
                                              ? "#extension GL_OES_EGL_image_external_essl3 : enable\n"
                                              : "#extension GL_OES_EGL_image_external : require\n";
                // Placed after the first line because a #version directive has to stay ahead of
                // everything else. Text without a line break gets the directive at its end.
                text.insert(nl >= 0 ? nl + 1 : text.size(), line);
            }
        }
        if (rewriteBlocks)
            text = CZebShaderDesc::RewriteUniformBlocks(stage.shader->Description(), text);
        return text;
    }
    NvError() << "Failed to find a glsl shader source!";
    return CNvByteArray();
}

// Builds the identity of a program: a SHA-1 over each stage's code and final source, as 40 hex
// digits. The shared map and the disk cache tell programs apart by this key, so whatever else
// comes to influence linking has to be hashed here as well. An empty key means that no stage had
// variants or that a source was missing, and callers give up on it.
CNvByteArray CZebOglContext::ComputeProgramKey(const SZebShaderStage* stages, int32_t count,
                                               bool rewriteBlocks,
                                               const std::vector<SZebShaderVariable>* vertexInputs,
                                               int32_t* stageFlags)
{
    for (int32_t i = 0; i < count && stageFlags; ++i)
        stageFlags[i] = 0;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
        const SZebShaderStage& stage = stages[i];
        if (!stage.shader || !stage.shader->HasVariants())
            continue;
        int32_t flags = 0;
        CNvByteArray text = SelectShaderSource(stage, rewriteBlocks, nullptr, &flags);
        if (text.isEmpty())
            return CNvByteArray();
        if (stageFlags)
            stageFlags[i] = flags;
        const int32_t slot = stage.stage;
        // The number hashed ahead of the text keeps identical text in the vertex, fragment and
        // compute stages from counting as the same input.
        const uint32_t code = slot == ZEB_STAGE_VERTEX ? 0u : slot == ZEB_STAGE_FRAGMENT ? 4u : 5u;
        if (slot == ZEB_STAGE_VERTEX) {
            // Programs that differ only in attribute locations must not share a key.
            std::map<CNvByteArray, int32_t> sorted;
            if (vertexInputs)
                for (const SZebShaderVariable& input : *vertexInputs)
                    sorted.emplace(input.name, int32_t(input.location));
            // The locations are added as a comment line that is hashed but never compiled. Sorting
            // by name makes the key independent of the order of the inputs: uv at 1 and pos at 0
            // give "pos0uv1" either way round.
            text.append("\n // ");
            for (const auto& entry : sorted)
                text.append(entry.first).append(CNvByteArray::number(entry.second));
            text.append('\n');
        }
        const char codeBytes[4] = {char(code), 0, 0, 0};
        hash.addData(codeBytes, 4);
        hash.addData(text);
        any = true;
    }
    if (!any)
        return CNvByteArray();
    return hash.result().toHex();
}

// Attaches the compiled shader of one stage, from the cache if the same text was compiled before.
// It leaves linking to the caller and returns false when there is no source, the stage is
// unsupported or the compile fails.
bool CZebOglContext::CompileAndAttachShader(GLuint program, const SZebShaderStage& stage, bool rewriteBlocks)
{
    const int32_t slot = stage.stage;
    // The slot is used as an index into the three shader caches below.
    if (slot < 0 || slot > 2)
        return false;
    if (slot == ZEB_STAGE_COMPUTE && !HasCap(ZEB_OGL_CAP_COMPUTE)) {
        NvError() << "Compute shader is not supported in this device!";
        return false;
    }
    const CNvByteArray text = SelectShaderSource(stage, rewriteBlocks);
    if (text.isEmpty())
        return false;
    auto& cache = m_oglCore->ProgramRegistry()->shaderCaches[slot];
    const std::string key = KeyString(text);
    auto it = cache.find(key);
    if (it != cache.end() && it->second) {
        // GL allows one shader object to be attached to several programs, so a cached shader is
        // attached as it is.
        m_gl->AttachShader(program, it->second);
        return true;
    }
    const GLenum type = slot == ZEB_STAGE_VERTEX     ? GL_VERTEX_SHADER
                        : slot == ZEB_STAGE_FRAGMENT ? GL_FRAGMENT_SHADER
                                                     : GL_COMPUTE_SHADER;
    const GLuint shader = m_gl->CreateShader(type);
    if (!shader)
        return false;
    const GLchar* source = text.constData();
    const GLint length = GLint(text.size());
    m_gl->ShaderSource(shader, 1, &source, &length);
    m_gl->CompileShader(shader);
    GLint compiled = 0;
    m_gl->GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled) {
        // A full cache is emptied as a whole instead of entry by entry. Programs already using
        // those shaders are unaffected: GL only marks an attached shader for deletion and keeps it
        // until it is detached. The new shader is added after the clearing and so stays cached.
        if (cache.size() >= kShaderCacheCapacity) {
            for (auto& entry : cache)
                if (entry.second)
                    m_gl->DeleteShader(entry.second);
            cache.clear();
        }
        cache[key] = shader;
        m_gl->AttachShader(program, shader);
        return true;
    }
    CNvByteArray log;
    GLint logLength = 0;
    m_gl->GetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // GL counts the terminating zero in this length, so 1 means an empty log. The number written
    // leaves the zero out: with a length of 120 and 119 written, the log is cut to 119 bytes. The
    // clamp keeps an odd value from the driver within the buffer.
    if (logLength >= 2) {
        log.resize(logLength);
        GLsizei written = 0;
        m_gl->GetShaderInfoLog(shader, logLength, &written, log.data());
        log.resize(std::max<GLsizei>(0, std::min<GLsizei>(written, logLength)));
    }
    // A shader that failed is not cached, so the next request for the same text compiles it, and
    // reports the error, again.
    m_gl->DeleteShader(shader);
    NvWarning() << "Failed to compile shader: " << log << "\nSource was:\n" << text;
    return false;
}

bool CZebOglContext::LinkProgram(GLuint program)
{
    m_gl->LinkProgram(program);
    GLint linked = 0;
    m_gl->GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked)
        return true;
    CNvByteArray log;
    GLint logLength = 0;
    m_gl->GetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength >= 2) {
        log.resize(logLength);
        GLsizei written = 0;
        m_gl->GetProgramInfoLog(program, logLength, &written, log.data());
        log.resize(std::max<GLsizei>(0, std::min<GLsizei>(written, logLength)));
    }
    NvWarning() << "Failed to link shader program due to: " << log;
    return false;
}

// Returns 0 when the program was loaded and is linked, and 1 when it has to be compiled, which
// includes a context without program binaries.
int32_t CZebOglContext::LoadProgramBinary(GLuint program, const CNvByteArray& key)
{
    if (!HasCap2(ZEB_OGL_CAP2_PROGRAM_BINARY))
        return 1;
    return CZebOglProgramBinaryCache::Instance()->Load(this, key, program) ? 0 : 1;
}

void CZebOglContext::SaveProgramBinary(GLuint program, const CNvByteArray& key)
{
    if (!HasCap2(ZEB_OGL_CAP2_PROGRAM_BINARY))
        return;
    CZebOglProgramBinaryCache::Instance()->Store(this, key, program);
}

SZebOglProgram* CZebOglContext::AcquireCachedProgram(const CNvByteArray& key)
{
    SZebOglProgramRegistry* registry = m_oglCore->ProgramRegistry();
    std::lock_guard<std::mutex> lock(registry->programsLock);
    auto it = registry->programs.find(KeyString(key));
    if (it == registry->programs.end())
        return nullptr;
    // Counted under the same lock as the lookup. Otherwise a release on another thread could bring
    // the count to zero and delete the record between the two steps.
    ++it->second->useCount;
    return it->second;
}

// Adds a record with a use count of 1, held for the caller, and no GL program yet. The key must
// not be in the map, because an existing entry would be replaced; AcquireProgram looks it up
// first.
SZebOglProgram* CZebOglContext::InsertCachedProgram(const CNvByteArray& key)
{
    auto* record = new SZebOglProgram();
    record->key = key;
    record->uniformCache.reserve(8);
    SZebOglProgramRegistry* registry = m_oglCore->ProgramRegistry();
    std::lock_guard<std::mutex> lock(registry->programsLock);
    registry->programs[KeyString(key)] = record;
    return record;
}

// Gives back one use and returns the GL name only when that was the last one, so the caller knows
// whether there is something to delete. With a count of 2 the first call returns 0, and the second
// erases the record and returns its name. It makes no GL call itself and can thus run on a thread
// without a context. A record whose program was never built also yields 0.
GLuint ZebOglReleaseProgramRecord(SZebOglProgramRegistry* registry, SZebOglProgram* record)
{
    if (!registry || !record)
        return 0;
    std::lock_guard<std::mutex> lock(registry->programsLock);
    auto it = registry->programs.find(KeyString(record->key));
    // The pointer is compared too, so a use is only taken from the very record that the key now
    // leads to.
    if (it == registry->programs.end() || it->second != record)
        return 0;
    if (--record->useCount > 0)
        return 0;
    const GLuint program = record->program;
    registry->programs.erase(it);
    delete record;
    return program;
}

void CZebOglContext::ReleaseCachedProgram(SZebOglProgram* record)
{
    const GLuint program = ZebOglReleaseProgramRecord(m_oglCore->ProgramRegistry(), record);
    if (!program)
        return;
    // Deleted only through this context's own GL context: with another one current (or none) the
    // call would delete that context's program of the same name (or nothing).
    if (m_gl && IsGLContextCurrent()) {
        m_gl->DeleteProgram(program);
        // GL may give a deleted name to the next program it creates, so the context must not go on
        // remembering the old one.
        if (m_program == program)
            m_program = 0;
    } else {
        m_oglCore->DeferDeletion(EDeferredKind::Program, program);
    }
}

size_t CZebOglContext::CachedProgramCount() const
{
    SZebOglProgramRegistry* registry = m_oglCore->ProgramRegistry();
    std::lock_guard<std::mutex> lock(registry->programsLock);
    return registry->programs.size();
}

size_t CZebOglContext::CachedShaderCount(int32_t slot) const
{
    return slot >= 0 && slot < 3 ? m_oglCore->ProgramRegistry()->shaderCaches[slot].size() : 0;
}

// Empties the three caches; later compiles fill them again. The maps have no lock, so this belongs
// on the owner thread. Linked programs keep working, because they do not need their shader objects
// any more.
void CZebOglContext::ReleaseShaderCaches()
{
    // As for programs: only through this context's own GL context.
    const bool deleteNow = m_gl && IsGLContextCurrent();
    for (auto& cache : m_oglCore->ProgramRegistry()->shaderCaches) {
        for (auto& entry : cache) {
            if (!entry.second)
                continue;
            if (deleteNow)
                m_gl->DeleteShader(entry.second);
            else
                m_oglCore->DeferDeletion(EDeferredKind::Shader, entry.second);
        }
        cache.clear();
    }
}

namespace {

constexpr uint16_t kStructType = 64;

// What stays the same for all members of one block while BindUniformBlocks turns them into single
// uniforms. The set of locations is shared beyond the block, by both stages of a pipeline.
struct SFlattenContext
{
    CNvOpenGLFunctions* gl;
    GLuint program;
    SZebOglProgram* record;
    std::unordered_set<GLint>* seenLocations;
    int32_t binding;
};

// Records one block member as a plain uniform, with its offset in the bound buffer being the base
// plus its own. Structs are expanded one level by the caller, so a struct arriving here is nested
// deeper and is skipped with a warning.
void AddMember(SFlattenContext& c, const SZebShaderMember& member, const CNvByteArray& prefix,
               int32_t baseOffset)
{
    if (member.type == kStructType) {
        NvWarningF("Right now nested structs are not supported. '%s' was ignored.", member.name.constData());
        return;
    }
    const CNvByteArray name = prefix + member.name;
    const GLint location = c.gl->GetUniformLocation(c.program, name.constData());
    // The location is -1 when the linker dropped the uniform as unused. A location already seen is
    // the same uniform met again through the other stage, and sending it twice would be wasted
    // work.
    if (location < 0 || c.seenLocations->count(location))
        return;
    c.seenLocations->insert(location);
    if (member.arrayDims.size() > 1) {
        NvWarningF("Array '%s' has more than one dimension. This is not supported.", member.name.constData());
        return;
    }
    SZebOglEmulatedUniform u;
    u.type = member.type;
    u.location = location;
    u.binding = c.binding;
    u.offset = baseOffset + member.offset;
    u.size = member.size;
    // 0 marks a value that is not an array; a member declared with [4] gets 4.
    u.arrayCount = member.arrayDims.empty() ? 0 : member.arrayDims[0];
    c.record->emulatedUniforms.push_back(u);
}

} // namespace

// Connects the blocks of one stage to their binding points. A block that exists in the linked
// program is bound as a GL uniform block; otherwise its members are recorded as emulated uniforms,
// to be set one by one. It needs a linked program, since indices and locations do not exist before
// that.
void CZebOglContext::BindUniformBlocks(const std::vector<SZebShaderBlock>& blocks, SZebOglProgram* record,
                                       int32_t stageFlags, bool rewriteBlocks,
                                       std::unordered_set<GLuint>& seenBlocks,
                                       std::unordered_set<GLint>& seenLocations)
{
    const bool realBlocks = (stageFlags & ZEB_SHADER_VARIANT_UNIFORM_BLOCKS) != 0;
    const bool underscore = (stageFlags & ZEB_SHADER_VARIANT_UNDERSCORE_UNIFORMS) != 0;
    for (const SZebShaderBlock& block : blocks) {
        if (realBlocks && m_gl->GetUniformBlockIndex) {
            const GLuint index = m_gl->GetUniformBlockIndex(record->program, block.typeName.constData());
            if (index != GL_INVALID_INDEX) {
                // A block declared in both stages has one index in the program, so it is bound and
                // recorded only once.
                if (!seenBlocks.count(index)) {
                    seenBlocks.insert(index);
                    m_gl->UniformBlockBinding(record->program, index, block.binding);
                    record->uniformBlocks.push_back({index, int32_t(block.binding)});
                }
                continue;
            }
        }
        // The prefix has to spell names as the source does: block instance ubuf with member mvp is
        // looked up as ubuf_mvp in flattened sources and as ubuf.mvp otherwise.
        const char separator = (underscore || rewriteBlocks) ? '_' : '.';
        const CNvByteArray prefix = block.instanceName + separator;
        SFlattenContext c{m_gl, record->program, record, &seenLocations, int32_t(block.binding)};
        for (const SZebShaderMember& member : block.members) {
            if (member.type != kStructType) {
                AddMember(c, member, prefix, 0);
            } else if (member.arrayDims.empty()) {
                for (const SZebShaderMember& inner : member.members)
                    AddMember(c, inner, prefix + member.name + '.', member.offset);
            } else if (member.arrayDims.size() == 1) {
                const int32_t n = std::max(1, member.arrayDims[0]);
                // The size covers the whole array. For 4 elements in 128 bytes the stride is 32;
                // with the array at offset 64, element 2 starts at 64 + 2 * 32 = 128 and its field
                // at offset 16 lies at 144. The lower bound of 1 above avoids a division by zero.
                const int32_t stride = member.size / n;
                for (int32_t i = 0; i < n; ++i)
                    for (const SZebShaderMember& inner : member.members)
                        AddMember(c, inner, prefix + member.name + '[' + CNvByteArray::number(i) + "].",
                                  member.offset + i * stride);
            } else {
                NvWarningF("Array of struct '%s' has more than one dimension which is not supported!",
                           member.name.constData());
            }
        }
    }
}

void CZebOglContext::ResolveSamplerLocations(const SZebShaderVariable& sampler, GLuint program,
                                             std::vector<SZebOglSamplerUniform>& samplers)
{
    const GLint location = m_gl->GetUniformLocation(program, sampler.name.constData());
    // A negative location means the linked program does not use the sampler, so there is no
    // uniform to set.
    if (location >= 0)
        samplers.push_back({location, int32_t(sampler.binding)});
}

// Compares names for each output and input that share a location, and only warns: older GLSL
// versions match the two stages by name, newer ones by location. Without reflection data there is
// nothing to compare.
void CZebOglContext::CheckVaryingNames(const CZebShaderDesc* vertex, const CZebShaderDesc* fragment)
{
    if (!vertex || !fragment || !vertex->HasReflection() || !fragment->HasReflection())
        return;
    for (const SZebShaderVariable& output : vertex->outputs) {
        for (const SZebShaderVariable& input : fragment->inputs) {
            if (input.location != output.location)
                continue;
            if (input.name != output.name)
                NvWarningF(
                    "Vertex shader output '%s' does not match fragment input '%s'. This should be avoided "
                    "because it causes problems with older GLSL versions.",
                    output.name.constData(), input.name.constData());
            break;
        }
    }
}

CZebGraphicsPipelineState* CZebOglContext::CreateGraphicsPipelineState(const SZebGraphicsPipelineDesc& desc)
{
    if (!CheckThread())
        return nullptr;
    auto* pipeline = new CZebOglGraphicsPipelineState(this, desc);
    // The result of Init is not passed on. A pipeline that failed is still returned, but holds no
    // program, and IsValidImpl reports false for it.
    pipeline->Init();
    return pipeline;
}

CZebComputePipelineState* CZebOglContext::CreateComputePipelineState(const SZebShaderStage& stage)
{
    if (!CheckThread())
        return nullptr;
    auto* pipeline = new CZebOglComputePipelineState(this, stage);
    pipeline->Init();
    return pipeline;
}

// ---- pipeline states ----

GLenum ZebOglPrimitiveMode(int32_t topology)
{
    switch (topology) {
    case 0:
        return GL_TRIANGLES;
    case 2:
        return GL_TRIANGLE_FAN;
    case 3:
        return GL_LINES;
    case 4:
        return GL_LINE_STRIP;
    case 5:
        return GL_POINTS;
    // Topology 1 arrives here as well, along with unknown values.
    default:
        return GL_TRIANGLE_STRIP;
    }
}

namespace {

// Binding of uniform blocks, emulated uniforms and samplers of one stage description.
void BindStageResources(CZebOglContext* context, const CZebShaderDesc* desc, SZebOglProgram* record,
                        int32_t flags, std::unordered_set<GLuint>& seenBlocks,
                        std::unordered_set<GLint>& seenLocations)
{
    if (!desc)
        return;
    context->BindUniformBlocks(desc->uniformBlocks, record, flags, context->EmulatesUniformBlocks(),
                               seenBlocks, seenLocations);
    for (const SZebShaderVariable& sampler : desc->samplers)
        context->ResolveSamplerLocations(sampler, record->program, record->samplers);
}

// Looks the key up, or creates, compiles (or loads) and links a new program. Null on failure.
template <typename Compile>
SZebOglProgram* AcquireProgram(CZebOglContext* context, const CNvByteArray& key, bool* created,
                               Compile compile)
{
    *created = false;
    // A shared program already has its block bindings, and its record the uniform and sampler
    // lists, so created stays false and the caller skips that setup.
    if (SZebOglProgram* shared = context->AcquireCachedProgram(key))
        return shared;
    SZebOglProgram* record = context->InsertCachedProgram(key);
    record->program = context->GL()->CreateProgram ? context->GL()->CreateProgram() : 0;
    // The record is returned without a program and is still in the map. The caller sees the 0 and
    // must release the record, which removes it.
    if (!record->program)
        return record;
    *created = true;
    // The hint takes effect at the next link, so it has to be set before LinkProgram for
    // SaveProgramBinary to get a binary.
    if (context->GL()->ProgramParameteri && context->HasCap2(ZEB_OGL_CAP2_PROGRAM_BINARY))
        context->GL()->ProgramParameteri(record->program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    const CNvRenderWorkScope working;
    // created is already true at this point, on purpose of the caller's setup: a loaded binary
    // starts with default block bindings like a fresh link, and the new record has no uniform or
    // sampler lists yet.
    if (context->LoadProgramBinary(record->program, key) == 0)
        return record;
    if (!compile(record->program) || !context->LinkProgram(record->program)) {
        // A failed program must not be shared: the next pipeline with this key tries again.
        context->GL()->DeleteProgram(record->program);
        // With the name cleared, releasing the record returns 0 and the program just deleted is
        // not deleted a second time.
        record->program = 0;
        return record;
    }
    context->SaveProgramBinary(record->program, key);
    return record;
}

// A released pipeline's use of its program: through the owner when the calling thread owns the
// live context, otherwise through the core (the program is deleted later, by the owner or by the
// next context of the share group).
void ZebOglReleasePipelineProgram(const CZebResource* pipeline, SZebOglProgram* program,
                                  const char* wrongThreadMessage)
{
    auto* core = static_cast<CZebOglContextCore*>(pipeline->Core());
    if (!core || !program)
        return;
    const SZebOglReleaseSite site = core->ReleaseSite();
    if (site.owner) {
        site.owner->ReleaseCachedProgram(program);
        return;
    }
    if (site.wrongThread)
        NvError() << wrongThreadMessage;
    // The use is given back on the calling thread, but the GL name is only queued. While other
    // pipelines still hold the program the name is 0, which DeferDeletion ignores.
    core->DeferDeletion(EZebOglDeferredKind::Program, ZebOglReleaseProgramRecord(core->ProgramRegistry(), program));
}

} // namespace

CZebOglGraphicsPipelineState::CZebOglGraphicsPipelineState(CZebOglContext* context,
                                                           const SZebGraphicsPipelineDesc& desc)
    : CZebGraphicsPipelineState(context), m_desc(desc)
{
}

CZebOglContext* CZebOglGraphicsPipelineState::OglContext() const
{
    return static_cast<CZebOglContext*>(GetContext());
}

// Checks the shaders, computes the program key and gets the program, shared or new. Every failure
// breaks out of the single-pass loop to the common end, where a half-made record is released and
// the shaders are let go.
bool CZebOglGraphicsPipelineState::Init()
{
    CZebOglContext* context = OglContext();
    m_mode = ZebOglPrimitiveMode(m_desc.topology);
    bool ok = false;
    do {
        if (!context)
            break;
        const SZebShaderStage& vs = m_desc.stages[ZEB_STAGE_VERTEX];
        const SZebShaderStage& fs = m_desc.stages[ZEB_STAGE_FRAGMENT];
        if (!ValidateZebPipelineShaders(context, m_desc))
            break;
        if (!vs.shader || !vs.shader->HasVariants()) {
            NvError() << "Invalid vertex shader passed to graphics pipeline!";
            break;
        }
        if (!fs.shader || !fs.shader->HasVariants()) {
            NvError() << "Invalid fragment shader passed to graphics pipeline!";
            break;
        }
        const CZebShaderDesc* vdesc = vs.shader->Description();
        const CZebShaderDesc* fdesc = fs.shader->Description();
        if (!vdesc || !fdesc)
            break;
        FilterZebVertexAttributes(context, m_desc.vertexLayout,
                                  int32_t(m_desc.vertexLayout.bufferLayouts.size()), vdesc->inputs);
        int32_t flags[3] = {0, 0, 0};
        const bool rewrite = context->EmulatesUniformBlocks();
        const CNvByteArray key = context->ComputeProgramKey(m_desc.stages, 3, rewrite, &vdesc->inputs, flags);
        if (key.isEmpty())
            break;
        bool created = false;
        m_program = AcquireProgram(context, key, &created, [&](GLuint program) {
            if (!context->CompileAndAttachShader(program, vs, rewrite) ||
                !context->CompileAndAttachShader(program, fs, rewrite))
                return false;
            // Attribute locations count only from the next link on, so they are set inside this
            // callback, which AcquireProgram runs before linking. A program loaded from disk skips
            // the callback; its locations are part of the key it was stored under.
            for (const SZebShaderVariable& input : vdesc->inputs)
                context->GL()->BindAttribLocation(program, input.location, input.name.constData());
            context->CheckVaryingNames(vdesc, fdesc);
            return true;
        });
        if (!m_program || !m_program->program)
            break;
        if (created) {
            // Both stages share these sets, so that a block or uniform declared in each of them is
            // handled once.
            std::unordered_set<GLuint> seenBlocks;
            std::unordered_set<GLint> seenLocations;
            BindStageResources(context, vdesc, m_program, flags[0], seenBlocks, seenLocations);
            BindStageResources(context, fdesc, m_program, flags[1], seenBlocks, seenLocations);
        }
        ok = true;
    } while (false);
    // The failed record must leave the map, or the next pipeline with this key would find it and
    // share a program of 0. A program can only have been acquired with a context, so the pointer
    // is not null here.
    if (!ok && m_program) {
        context->ReleaseCachedProgram(m_program);
        m_program = nullptr;
    }
    // Done on success and failure alike, as the linked program no longer needs the shader
    // descriptions. Nothing after this point may read them.
    m_desc.ReleaseShaders();
    return ok;
}

CZebOglGraphicsPipelineState::~CZebOglGraphicsPipelineState()
{
    ZebOglReleasePipelineProgram(this, m_program,
                                 "You are trying to release an OpenGL graphics pipeline state object from a "
                                 "wrong thread!");
    m_program = nullptr;
}

CZebOglComputePipelineState::CZebOglComputePipelineState(CZebOglContext* context,
                                                         const SZebShaderStage& stage)
    : CZebComputePipelineState(context), m_stage(stage)
{
    // The stage was copied as a plain struct, so the pipeline takes a reference of its own to keep
    // the shader alive until Init is through with it.
    if (m_stage.shader)
        m_stage.shader->AddRef();
}

CZebOglContext* CZebOglComputePipelineState::OglContext() const
{
    return static_cast<CZebOglContext*>(GetContext());
}

bool CZebOglComputePipelineState::Init()
{
    CZebOglContext* context = OglContext();
    bool ok = false;
    do {
        if (!context)
            break;
        if (!m_stage.shader || !m_stage.shader->HasVariants() ||
            m_stage.shader->Stage() != ZEB_SHADER_STAGE_COMPUTE) {
            NvError() << "Invalid compute shader passed to graphics pipeline!";
            break;
        }
        // Works on a copy with the slot set to compute, so that the key and the shader cache are
        // right whatever slot the caller filled in.
        SZebShaderStage stage = m_stage;
        stage.stage = ZEB_STAGE_COMPUTE;
        int32_t flags = 0;
        const bool rewrite = context->EmulatesUniformBlocks();
        const CNvByteArray key = context->ComputeProgramKey(&stage, 1, rewrite, nullptr, &flags);
        if (key.isEmpty())
            break;
        bool created = false;
        m_program = AcquireProgram(context, key, &created, [&](GLuint program) {
            return context->CompileAndAttachShader(program, stage, rewrite);
        });
        if (!m_program || !m_program->program)
            break;
        if (created) {
            std::unordered_set<GLuint> seenBlocks;
            std::unordered_set<GLint> seenLocations;
            // Reads the description through m_stage, so it has to come before the Release at the
            // end.
            BindStageResources(context, m_stage.shader->Description(), m_program, flags, seenBlocks,
                               seenLocations);
        }
        ok = true;
    } while (false);
    if (!ok && m_program) {
        context->ReleaseCachedProgram(m_program);
        m_program = nullptr;
    }
    m_stage.Release();
    return ok;
}

CZebOglComputePipelineState::~CZebOglComputePipelineState()
{
    // Covers a pipeline that is destroyed without Init having run and so still holds its shader.
    m_stage.Release();
    ZebOglReleasePipelineProgram(this, m_program,
                                 "You are trying to release an OpenGL compute pipeline state object from a "
                                 "wrong thread!");
    m_program = nullptr;
}
