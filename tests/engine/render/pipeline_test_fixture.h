#pragma once
// Shared set-up of the pipeline tests: the textured-quad pipeline of the embedded shaders, quad
// vertex buffers, uniform buffers, textures and one-call passes with read-back.

#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/opengl/zeb_ogl_command_buffer.h"
#include "engine/render/opengl/zeb_ogl_pipeline_state.h"
#include "engine/render/opengl/zeb_shader.h"
#include "tests/engine/render/kvc_test_writer.h"
#include "tests/engine/render/render_test_fixture.h"
#include "tests/engine/render/textured_quad_pass.h"
#include "tests/support/test_environment.h"

#include <QProcess>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace vantrel::test {

// Runs one test of this program in a child process (disabled tests included) with its own home and
// the extra "NAME=value" environment entries, for what needs a process of its own (a forced older
// GL version, a fresh process-wide cache); expects it to pass and returns its output.
inline QByteArray RunChild(const QString& home, const QString& filter, const QStringList& extraEnv = {})
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTREL_TEST_HOME", home);
    env.insert("LSAN_OPTIONS", "detect_leaks=0");
    for (const QString& e : extraEnv)
        env.insert(e.section('=', 0, 0), e.section('=', 1));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(SelfExecutablePath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=" + filter});
    EXPECT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.constData();
    return output;
}

inline std::vector<uint8_t> Gradient(int w, int h)
{
    std::vector<uint8_t> p(size_t(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[size_t((y * w + x) * 4)];
            q[0] = uint8_t(x * 255 / (w - 1));
            q[1] = uint8_t(y * 255 / (h - 1));
            q[2] = uint8_t((x * 7 + y * 13) & 0xFF);
            q[3] = 255;
        }
    return p;
}

class PipelineFixture : public RenderContextTest
{
protected:
    using Tweak = std::function<void(SZebGraphicsPipelineDesc&)>;

    static SZebShaderStage LoadStage(const char* path, int32_t stage)
    {
        SZebShaderStage s;
        LoadZebShaderStage(&s, QString::fromLatin1(path), stage, 0);
        return s;
    }

    // The textured-quad pipeline for one colour format.
    CZebGraphicsPipelineState* MakePipeline(int32_t format, const Tweak& tweak = {})
    {
        SZebGraphicsPipelineDesc desc;
        DescribeTexturedQuadPipeline(desc, format);
        if (tweak)
            tweak(desc);
        return m_context->CreateGraphicsPipelineState(desc);
    }

    CZebBuffer* MakeVertexBuffer(const float* v = FullQuadVertices(), int floats = 16)
    {
        CZebBuffer* b =
            m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_STATIC, floats * 4);
        EXPECT_TRUE(b && b->UploadData(0, v, floats * 4));
        return b;
    }

    // The uniforms of the textured-quad shaders: identity mvp and an opacity.
    CZebBuffer* MakeUniforms(float opacity)
    {
        float data[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, opacity, 0, 0, 0};
        CZebBuffer* b = m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 80);
        EXPECT_TRUE(b && b->UploadData(0, data, 80));
        return b;
    }

    CZebTexture* MakeTexture(int w, int h, const std::vector<uint8_t>* pixels = nullptr,
                             int32_t format = ZEB_FORMAT_RGBA8,
                             int32_t usage = ZEB_TEXTURE_USAGE_RENDER_TARGET)
    {
        CZebTexture* t = m_context->CreateTexture(format, {w, h}, 1, usage);
        EXPECT_TRUE(t && t->IsValid());
        if (t && pixels) {
            EXPECT_TRUE(m_context->UploadTextureImage(t, pixels->data(), w * 4, 0, 0, w, h, 0, 0));
        }
        return t;
    }

    std::vector<uint8_t> Read(CZebTexture* t)
    {
        const int w = t->Size().width, h = t->Size().height;
        std::vector<uint8_t> out(size_t(w * h * 4), 0xCD);
        EXPECT_TRUE(m_context->DownloadTextureImage(t, out.data(), w * 4, 0, 0, w, h, 0, 0));
        // Rendered textures keep GL's bottom-up rows: turn them into the layer's top-down image.
        if (t->IsBottomUp())
            for (int y = 0; y < h / 2; ++y)
                std::swap_ranges(out.begin() + y * w * 4, out.begin() + (y + 1) * w * 4,
                                 out.begin() + (h - 1 - y) * w * 4);
        return out;
    }

    CZebShaderResourceBindings* MakeBindings(CZebBuffer* uniforms, CZebTexture* texture)
    {
        SZebSamplerDesc nearest; // nearest filtering, clamped
        CZebSampler* sampler = m_context->GetCachedSampler(0, nearest);
        std::vector<SZebResourceBinding> entries = {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                                                    SZebResourceBinding::InitTexture(1, 3, texture, sampler)};
        CZebShaderResourceBindings* set = m_context->CreateShaderResourceBindings(std::move(entries));
        if (sampler)
            sampler->Release(); // the set holds its own reference
        return set;
    }

    using SPass = SQuadPass;

    // One command encoding of the pass, repeated passes times, into the pass's target texture.
    void RunPass(const SPass& p, int passes = 1)
    {
        CZebGraphicsRenderTarget* rt = CreateTextureRenderTarget(p.target);
        rt->colorLoadAction = p.loadAction;
        std::memcpy(rt->clearColor, p.clear, sizeof(p.clear));
        RunPassInto(rt, p, passes);
        rt->Release();
    }

    // The same into a render target the test set up itself (load and store actions, depth).
    void RunPassInto(CZebGraphicsRenderTarget* rt, const SPass& p, int passes = 1)
    {
        CZebCommandBuffer* cb = m_context->BeginCommandEncoding(0);
        ASSERT_NE(cb, nullptr);
        for (int i = 0; i < passes; ++i)
            RecordQuadPass(cb, rt, p);
        m_context->EndCommandEncoding();
    }
};

// The pipeline fixture with the full-screen quad and opaque uniforms that most draws use.
class QuadDrawFixture : public PipelineFixture
{
protected:
    void SetUp() override
    {
        PipelineFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        m_vertices.reset(MakeVertexBuffer());
        m_uniforms.reset(MakeUniforms(1.0f));
    }
    void TearDown() override
    {
        m_vertices.reset();
        m_uniforms.reset();
        PipelineFixture::TearDown();
    }

    ResourcePtr<CZebBuffer> m_vertices;
    ResourcePtr<CZebBuffer> m_uniforms;
};

} // namespace vantrel::test
