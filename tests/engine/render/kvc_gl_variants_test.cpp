// Every GLSL variant of the embedded containers compiles and links on the real driver and draws
// with the uniform layout and bindings its reflection tables describe.
#include "engine/foundation/nv_com_ptr.h"
#include "engine/render/opengl/zeb_shader.h"
#include "tests/engine/render/kvc_test_files.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>
#include <cstring>
#include <memory>

namespace {

using vantrel::test::LoadShaderContainer;

// Gives the test a current OpenGL context on an offscreen surface, along with the function table
// used for every call.
class KvcGlVariants : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the body can rely on f being set
    // and the context being current.
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        m_surface = std::make_unique<QOffscreenSurface>();
        m_surface->create();
        m_context = std::make_unique<QOpenGLContext>();
        // The probe above found a working context, so failing here is a real failure.
        if (!m_surface->isValid() || !m_context->create() || !m_context->makeCurrent(m_surface.get()))
            FAIL() << "no OpenGL context could be created";
        // The table belongs to the context and must not be deleted here or used after the context
        // is gone.
        f = m_context->extraFunctions();
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, and then there may be no context yet.
        if (m_context)
            m_context->doneCurrent();
    }

    // Returns the compiled shader, which the caller must delete, or 0 with the driver's message in
    // log. On success log is left untouched.
    GLuint CompileStage(GLenum type, const QByteArray& source, QByteArray& log)
    {
        const GLuint shader = f->glCreateShader(type);
        const char* text = source.constData();
        const GLint length = source.size();
        f->glShaderSource(shader, 1, &text, &length);
        f->glCompileShader(shader);
        GLint ok = 0;
        f->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            // Holds up to 2047 characters of the message; the driver cuts a longer one and ends it
            // with a zero.
            char buffer[2048] = {};
            f->glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
            log = buffer;
            f->glDeleteShader(shader);
            return 0;
        }
        return shader;
    }

    // Declared before the context so that it is destroyed after it: members are destroyed in
    // reverse order.
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    QOpenGLExtraFunctions* f = nullptr;
};

} // namespace

// The texture, target, quad and uniform buffer are set up once, then every variant is built into a
// program and must paint the same picture. Only the way uniforms reach the program differs between
// the variants.
TEST_F(KvcGlVariants, EveryVariantOfTheTexturedQuadLinksAndDraws)
{
    const auto vertex = LoadShaderContainer(QStringLiteral(":/shaders/DrawTexture2DCommon.vert.kvc"));
    const auto fragment = LoadShaderContainer(QStringLiteral(":/shaders/DrawTexture2DCommon.frag.kvc"));
    ASSERT_TRUE(vertex.Get() && fragment.Get() && vertex->HasVariants() && fragment->HasVariants());
    const CZebShaderDesc* vdesc = vertex->Description();
    const CZebShaderDesc* fdesc = fragment->Description();
    // The code below takes the first block and the first sampler without looking further, so there
    // must be exactly one of each.
    ASSERT_TRUE(vdesc && fdesc && vdesc->uniformBlocks.size() == 1 && fdesc->samplers.size() == 1);
    const SZebShaderBlock& block = vdesc->uniformBlocks[0];

    // A 2x2 texture of one colour, drawn at half opacity into a 4x4 target.
    GLuint texture = 0, target = 0, framebuffer = 0, vertexBuffer = 0, uniformBuffer = 0, vertexArray = 0;
    f->glGenTextures(1, &texture);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    const uint8_t texel[4] = {200, 100, 50, 255};
    uint8_t texels[16];
    for (int i = 0; i < 4; ++i)
        std::memcpy(texels + 4 * i, texel, 4);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // The default minifying filter needs mipmaps. This texture has only level 0, so without this
    // line it would be incomplete and could not be sampled properly.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glGenTextures(1, &target);
    f->glBindTexture(GL_TEXTURE_2D, target);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    f->glGenFramebuffers(1, &framebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(f->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // Core profiles refuse vertex attribute setup unless a vertex array is bound.
    f->glGenVertexArrays(1, &vertexArray);
    f->glBindVertexArray(vertexArray);
    // Four vertices of x, y, u, v in strip order: top left, bottom left, top right, bottom right.
    // They span -1 to 1 both ways, so the quad covers all 16 pixels.
    const float quad[] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, -1, 1, 1};
    f->glGenBuffers(1, &vertexBuffer);
    f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    f->glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    for (const SZebShaderVariable& input : vdesc->inputs) {
        f->glEnableVertexAttribArray(input.location);
        // A vertex is four floats, 16 bytes. Multiplying the location by 8 puts pos, location 0,
        // at byte 0 and texCoord, location 1, at byte 8; this holds only while both inputs are
        // vec2.
        f->glVertexAttribPointer(input.location, 2, GL_FLOAT, GL_FALSE, 16,
                                 reinterpret_cast<const void*>(uintptr_t(input.location * 8)));
    }
    // The block's contents at the offsets the reflection gives: identity mvp, opacity 0.5.
    QByteArray blockData(block.size, '\0');
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float opacity = 0.5f;
    // Copied in one piece because the matrix stride of 16 leaves no gaps between the columns. The
    // first member must be the matrix and the second the opacity.
    std::memcpy(blockData.data() + block.members[0].offset, identity, sizeof identity);
    std::memcpy(blockData.data() + block.members[1].offset, &opacity, sizeof opacity);
    f->glGenBuffers(1, &uniformBuffer);
    f->glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer);
    f->glBufferData(GL_UNIFORM_BUFFER, blockData.size(), blockData.constData(), GL_STATIC_DRAW);
    // Attached once to the binding the reflection names; every program with a uniform block is
    // pointed at the same place below.
    f->glBindBufferBase(GL_UNIFORM_BUFFER, block.binding, uniformBuffer);

    int drawn = 0;
    for (const auto& entry : vertex->Variants()) {
        const SZebShaderKey& key = entry.first;
        SCOPED_TRACE(testing::Message() << "GLSL " << key.version << (key.flags ? " ES" : ""));
        const SZebShaderVariant vsource = entry.second;
        // Both stages of a program must come from the same key, so the fragment container must
        // have each variant of the vertex container.
        const SZebShaderVariant fsource = fragment->FindVariant(key);
        ASSERT_FALSE(fsource.source.isEmpty());
        QByteArray log;
        const GLuint vs = CompileStage(GL_VERTEX_SHADER, vsource.source, log);
        ASSERT_NE(vs, 0u) << log.constData() << "\n" << vsource.source.constData();
        const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, fsource.source, log);
        ASSERT_NE(fs, 0u) << log.constData() << "\n" << fsource.source.constData();
        const GLuint program = f->glCreateProgram();
        f->glAttachShader(program, vs);
        f->glAttachShader(program, fs);
        // Attribute locations set this way take effect at the next link, so this must come before
        // glLinkProgram. It lets all programs share the one vertex array.
        for (const SZebShaderVariable& input : vdesc->inputs)
            f->glBindAttribLocation(program, input.location, input.name.constData());
        f->glLinkProgram(program);
        GLint linked = 0;
        f->glGetProgramiv(program, GL_LINK_STATUS, &linked);
        ASSERT_TRUE(linked);
        f->glUseProgram(program);

        if (vsource.flags & ZEB_SHADER_VARIANT_UNIFORM_BLOCKS) {
            // The driver knows the block by its type name, "buf", and not by the instance name
            // "ubuf" that the shader code uses.
            const GLuint index = f->glGetUniformBlockIndex(program, block.typeName.constData());
            ASSERT_NE(index, GL_INVALID_INDEX);
            // GLSL 150 and ES 300 cannot state a block's binding in the source, so it is set here
            // from the reflection.
            f->glUniformBlockBinding(program, index, block.binding);
            // The driver's std140 offsets are the reflection's.
            for (const SZebShaderMember& member : block.members) {
                // Members are asked for as block name and member name, for example "buf.mvp".
                const QByteArray name = block.typeName + '.' + member.name;
                const char* names[] = {name.constData()};
                GLuint uniform = GL_INVALID_INDEX;
                f->glGetUniformIndices(program, 1, names, &uniform);
                ASSERT_NE(uniform, GL_INVALID_INDEX) << name.constData();
                GLint offset = -1;
                f->glGetActiveUniformsiv(program, 1, &uniform, GL_UNIFORM_OFFSET, &offset);
                EXPECT_EQ(offset, member.offset) << name.constData();
            }
        } else {
            ASSERT_TRUE(vsource.flags & ZEB_SHADER_VARIANT_UNDERSCORE_UNIFORMS);
            // Without blocks the uniforms are named after the instance, for example "ubuf_mvp",
            // and the uniform buffer plays no part.
            const GLint mvp = f->glGetUniformLocation(program, (block.instanceName + "_mvp").constData());
            const GLint alpha =
                f->glGetUniformLocation(program, (block.instanceName + "_opacity").constData());
            ASSERT_GE(mvp, 0);
            ASSERT_GE(alpha, 0);
            // Plain uniforms belong to the program in use, so the values are set again for each
            // legacy variant, after glUseProgram.
            f->glUniformMatrix4fv(mvp, 1, GL_FALSE, identity);
            f->glUniform1f(alpha, opacity);
        }
        const SZebShaderVariable& sampler = fdesc->samplers[0];
        const GLint samplerLocation = f->glGetUniformLocation(program, sampler.name.constData());
        ASSERT_GE(samplerLocation, 0);
        // The sampler uniform takes the number of a texture unit, and the reflected binding serves
        // as that number. The texture must then be bound on the same unit, so the active unit is
        // switched first.
        f->glUniform1i(samplerLocation, sampler.binding);
        f->glActiveTexture(GL_TEXTURE0 + sampler.binding);
        f->glBindTexture(GL_TEXTURE_2D, texture);

        f->glViewport(0, 0, 4, 4);
        f->glClearColor(0, 0, 0, 0);
        // Wipes the result of the previous variant, so a draw that does nothing leaves zeros and
        // fails the comparison.
        f->glClear(GL_COLOR_BUFFER_BIT);
        f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        uint8_t pixels[64] = {};
        f->glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        // Each channel is scaled by the opacity, alpha included: 200, 100, 50, 255 become 100, 50,
        // 25 and 127.5. The tolerance of 1 accepts either rounding of the last one.
        for (int p = 0; p < 16; ++p) {
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(pixels[4 * p + c], texel[c] * 0.5, 1.0) << "pixel " << p << " channel " << c;
        }
        // OpenGL keeps an error until it is asked for, so the first pass also covers the setup
        // before the loop.
        EXPECT_EQ(f->glGetError(), GLenum(GL_NO_ERROR));
        // A program that is still in use would only be marked for deletion, so it is released
        // first.
        f->glUseProgram(0);
        f->glDeleteProgram(program);
        f->glDeleteShader(vs);
        f->glDeleteShader(fs);
        ++drawn;
    }
    // The loop follows the variants that exist, so without this count a container that had lost
    // some would pass.
    EXPECT_EQ(drawn, 4);

    // Deleted while the context is still current, which it stays until TearDown.
    f->glDeleteBuffers(1, &uniformBuffer);
    f->glDeleteBuffers(1, &vertexBuffer);
    f->glDeleteVertexArrays(1, &vertexArray);
    f->glDeleteFramebuffers(1, &framebuffer);
    f->glDeleteTextures(1, &target);
    f->glDeleteTextures(1, &texture);
}
