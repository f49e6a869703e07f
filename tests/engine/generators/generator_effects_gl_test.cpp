// The two generator effects rendered on llvmpipe against host expectations: registration through the
// registry's seam, particles drawn where their closed-form motion puts them, the same picture at a
// time whatever the history, index limits, atlases, and line strokes with their fringe.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/generators/nv_generator_effects.h"
#include "engine/generators/nv_line_stroking_effect.h"
#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_emitter.h"
#include "engine/generators/nv_particle_render_record.h"
#include "engine/generators/nv_particle_system.h"
#include "engine/generators/nv_particle_system_context.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/detail_effects_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// Renders the particle and line stroking effects through GL and checks the pixels read back; index
// plans, vertex writing, atlas layout and frame choice are tested by direct calls without GL.
// SEffectRig creates the allocator, the copier, one effect by name and a context for it, and its
// Render uploads a picture, draws and reads the result. Settings keep their parameters and time
// until they are set again, and a context carries state from one render to the next, so the steps
// within a test depend on their order.
struct SEffectRig : SGpuEffectRig
{
    SEffectRig(CZebContext* c, const char* name) : SGpuEffectRig(c)
    {
        // Sprites are uploaded through the host-to-GPU copier.
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(1, manager->hostAllocator.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("host_gpu_copier", manager.Get(), true,
                                      manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // Has to come before the creation by name below, which finds the generator effects through
        // the registry.
        NvRegisterGeneratorEffects();
        EXPECT_EQ(NvCreateVideoEffect(name, manager.Get(), true, effect.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // A constructor cannot use ASSERT macros, so a failed creation is only recorded here and
        // the null effect is skipped. Each test therefore asserts rig.effect before using it.
        if (effect) {
            EXPECT_EQ(effect->CreateEffectContext(1, context_.ReleaseAndGetAddressOf()), NV_NOERROR);
        }
    }
    CNvComPtr<INvEffectSettings> Settings()
    {
        CNvComPtr<INvEffectSettings> s;
        EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        return s;
    }
    // Draws the input into a new w × h frame and returns what the effect left there. Without ctx
    // the rig's own context is used; passing another one lets a test compare contexts that share
    // the effect and the settings.
    SPicture Render(INvEffectSettings* s, int w, int h, const SPicture& input,
                    INvEffectContext* ctx = nullptr)
    {
        CNvComPtr<INvVideoFrame> in =
            UploadedGpuFrame(manager.Get(), context, input, NV_PIXFMT_GPU_RGBA8, false);
        CNvComPtr<INvVideoFrame> out = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(w, h));
        // The output starts with a known pattern, so pixels that the effect fails to write show up
        // in the comparison instead of passing by chance.
        FillSentinel(context, out.Get());
        INvVideoFrame* inputs[1] = {in.Get()};
        EXPECT_EQ(effect->Render(inputs, 1, out.Get(), s, ctx ? ctx : context_.Get(), 0), NV_NOERROR);
        return ReadBack(context, out.Get());
    }
    // This body runs before the members and the base class are destroyed, so the context goes
    // first, then its effect, then the copier, all while the manager they were created with is
    // still there.
    ~SEffectRig()
    {
        context_.Reset();
        effect.Reset();
        manager->hostGpuCopier.Reset();
    }
    CNvComPtr<INvEffectContext> context_;
};

// ---------------------------------------------------------------------------------------------
// Particles

class ParticleEffectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = MakeTempDir(QStringLiteral("sprites"));
        // An opaque white sprite adds no pattern or transparency of its own, so brightness in the
        // picture comes from the particle's colour, coverage and fading.
        QImage sprite(8, 8, QImage::Format_ARGB32);
        sprite.fill(Qt::white);
        ASSERT_TRUE(sprite.save(m_dir + "/dot.png"));
    }
    QString m_dir;
};

// One point emitter moving right at 100 units/s, no variation, no entry effect, 1 s life, 8-unit
// squares of a white sprite, over a 200 × 100 scene (one unit per pixel of a 200 × 100 input).
const char* const kMover =
    "<particleSystem sceneWidth=\"200\" sceneHeight=\"100\"><emitter name=\"m\" source=\"dot.png\" "
    "emitRate=\"4\" lifeSpan=\"1000\" size=\"8\" entryEffect=\"none\">"
    "<velocity type=\"angle\" angle=\"0\" magnitude=\"100\"/></emitter></particleSystem>";

void SetTime(INvEffectSettings* s, int64_t ms)
{
    // SetTimes takes microseconds: the current time, the start and the end. 2230 ms becomes
    // 2,230,000 in an effect lasting 60 s, longer than any time these tests seek to through this
    // helper.
    s->SetTimes(ms * 1000, 0, 60000000);
}

TEST_F(ParticleEffectTest, ParticlesAreDrawnWhereTheirMotionPutsThem)
{
    VANTREL_REQUIRE_GL();
    // The rig is built and destroyed inside the lambda, so its GPU objects never outlive the call.
    // An ASSERT in here leaves only the lambda, not the test.
    OnRenderThread([this](CZebContext* c) {
        SEffectRig rig(c, "particle");
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvEffectSettings> s = rig.Settings();
        s->SetStringParam(NV_PARTICLE_PARAM_STRING, kMover);
        s->SetStringParam(NV_PARTICLE_PARAM_RESOURCE_DIR, m_dir);
        const SPicture black = Solid(200, 100, {0, 0, 0, 1});
        const int64_t t = 2230;
        SetTime(s.Get(), t);
        const SPicture got = rig.Render(s.Get(), 200, 100, black);
        // The expected places are worked out from the birth state in the live simulation. The test
        // thus checks that drawing agrees with the simulation, without fixing the birth times
        // themselves.
        auto* ctx = dynamic_cast<CNvParticleSystemContext*>(rig.context_.Get());
        ASSERT_NE(ctx, nullptr);
        const auto& particles = ctx->Simulation().Emitters()[0]->Particles();
        // Four births a second with a life of one second keep about four particles alive; three
        // leaves room for births and deaths near the sampled time.
        ASSERT_GE(particles.size(), 3u);
        std::vector<double> centres;
        for (const SNvParticle& p : particles) {
            // A particle born at 1.75 s with x = 0 has an age of 0.48 s at 2.23 s, so its centre
            // lies at 100 + 0 + 48 = 148.
            const double age = double(t) / 1000.0 - double(p.birthTime);
            const double cx = 100.0 + double(p.x) + 100.0 * age; // scene x 0 is the picture's centre
            centres.push_back(cx);
            // Near the border a square may be cut off and a probe could fall outside the picture.
            // Such particles are not probed, but their centres still count in the sweep below.
            if (cx < 10 || cx > 190)
                continue;
            // The square spans cx ± 4 and y ± 4 around row 50: lit inside, dark just outside.
            EXPECT_GT(got.at(int(std::floor(cx - 3)), 50).r, 0.9) << cx;
            EXPECT_GT(got.at(int(std::floor(cx + 2)), 50).r, 0.9) << cx;
            // For cx = 148 the square covers 144 to 152: columns 145 and 150 are lit, while 143
            // and 153 lie wholly outside. Rows work alike: 46 to 54 is covered, so 47 is lit and
            // 44 is dark.
            EXPECT_LT(got.at(int(std::floor(cx - 5)), 50).r, 0.1) << cx;
            EXPECT_LT(got.at(int(std::floor(cx + 5)), 50).r, 0.1) << cx;
            EXPECT_LT(got.at(int(cx), 44).r, 0.1);
            EXPECT_GT(got.at(int(cx), 47).r, 0.9);
        }
        // Nothing is lit that no particle accounts for (within 1 px).
        for (int x = 0; x < 200; ++x) {
            if (got.at(x, 50).r < 0.5)
                continue;
            bool covered = false;
            // Half the square is 4 wide and one pixel is allowed for edges, hence 5. The distance
            // is measured from the pixel's centre, x + 0.5.
            for (double cx : centres)
                covered = covered || std::abs(x + 0.5 - cx) <= 5.0;
            EXPECT_TRUE(covered) << x;
        }
    });
}

TEST_F(ParticleEffectTest, SameTimeGivesTheSamePictureWhateverTheHistory)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([this](CZebContext* c) {
        SEffectRig rig(c, "particle");
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvEffectSettings> s = rig.Settings();
        // Nine births a second fall about 111 ms apart, which does not line up with the 40 ms
        // steps of the playback below, so births happen between frames.
        s->SetStringParam(NV_PARTICLE_PARAM_STRING,
                          QString(kMover).replace("emitRate=\"4\"", "emitRate=\"9\""));
        s->SetStringParam(NV_PARTICLE_PARAM_RESOURCE_DIR, m_dir);
        const SPicture black = Solid(200, 100, {0, 0, 0, 1});
        // Uses the same settings and context each time and changes only the clock, so a difference
        // between two results comes from the context's history.
        auto at = [&](int64_t ms) {
            SetTime(s.Get(), ms);
            return ToBytes(rig.Render(s.Get(), 200, 100, black));
        };
        std::vector<uint8_t> played;
        // Plays 77 frames from 0 to 3040 ms in order, as normal playback would, and keeps the last
        // one as the reference.
        for (int64_t ms = 0; ms <= 3040; ms += 40)
            played = at(ms);
        // At 7 s every particle alive at 3.04 s is long dead. The following picture is right only
        // if the context rebuilds the earlier state instead of going on from the present one.
        at(7000);
        const std::vector<uint8_t> seekBack = at(3040);
        at(100);
        // A second way back, now from a jump of almost 30 s, so the result must not depend on how
        // far or in which direction the clock moved before.
        at(30000);
        const std::vector<uint8_t> farJump = at(3040);
        EXPECT_EQ(seekBack, played);
        EXPECT_EQ(farJump, played);
        // A fresh context rendered first at that time agrees too.
        CNvComPtr<INvEffectContext> fresh;
        ASSERT_EQ(rig.effect->CreateEffectContext(1, fresh.ReleaseAndGetAddressOf()), NV_NOERROR);
        SetTime(s.Get(), 3040);
        // Byte equality is meant: the state at a time must be reproduced exactly, not just
        // closely.
        EXPECT_EQ(ToBytes(rig.Render(s.Get(), 200, 100, black, fresh.Get())), played);
    });
}

TEST_F(ParticleEffectTest, WithoutDescriptionTheInputIsCopied)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEffectRig rig(c, "particle");
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvEffectSettings> s = rig.Settings();
        SetTime(s.Get(), 500);
        const SPicture input = Varied(16, 8, 3);
        // The tolerance is half of one 8-bit step, so a copied pixel may not be off by even one
        // level.
        EXPECT_EQ(Compare(rig.Render(s.Get(), 16, 8, input), input, 0.5 / 255, "copy"), 0);
        // Broken text: logged once while it stays the same, the input still copied.
        s->SetStringParam(NV_PARTICLE_PARAM_STRING, "<particleSystem sceneWidth=");
        CapturedStderr err;
        rig.Render(s.Get(), 16, 8, input);
        rig.Render(s.Get(), 16, 8, input);
        EXPECT_EQ(err.Take().count("Invalid particle description"), 1);
    });
}

// The input keeps its place, size and orientation in an output of another geometry: pixel for pixel
// when only the placement differs, filtered when scaled; what it does not cover is cleared rather
// than left as the output frame held it.
TEST_F(ParticleEffectTest, TheInputIsDrawnAtItsPlaceInTheOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEffectRig rig(c, "particle");
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvEffectSettings> s = rig.Settings();
        SetTime(s.Get(), 500);
        // Builds a frame geometry with its own centre and proxy scale; the rows differ in these,
        // in size and in texture orientation.
        auto geometry = [](int w, int h, int cx, int cy, SNvRational proxy) {
            SFrameGeometry g = SizedGeometry(w, h);
            g.centreX = cx;
            g.centreY = cy;
            g.proxy = proxy;
            return g;
        };
        const struct
        {
            const char* what;
            SFrameGeometry in, out;
            bool bottomUp;
            bool exact; // a varied picture compared pixel for pixel, else a solid one inside
        } rows[] = {
            {"off centre", geometry(16, 8, 4, 2, {1, 1}), geometry(32, 16, 0, 0, {1, 1}), false, true},
            {"off centre, bottom up", geometry(16, 8, -6, -3, {1, 1}), geometry(32, 16, 0, 0, {1, 1}), true,
             true},
            {"same geometry", geometry(16, 8, 0, 0, {1, 1}), geometry(16, 8, 0, 0, {1, 1}), false, true},
            {"half-size output", geometry(16, 8, 0, 0, {1, 1}), geometry(16, 8, 0, 0, {1, 2}), false, false},
        };
        const SRgba solid = {0.6, 0.4, 0.2, 1.0};
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            // A varied picture reveals a shift or a flip. When scaling, filtering would blend
            // neighbouring pixels, so a single colour is used and only its value and place are
            // checked.
            const SPicture picture = row.exact ? Varied(16, 8, 11) : Solid(16, 8, solid);
            CNvComPtr<INvVideoFrame> in = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, row.in);
            if (row.bottomUp) {
                CNvComPtr<INvVideoFrame> bytes =
                    UploadedGpuFrame(rig.manager.Get(), c, picture, NV_PIXFMT_GPU_RGBA8, false);
                // The copy on the GPU is what gives this row a bottom-up texture. The assertion
                // after it keeps the row from silently testing the ordinary orientation.
                NvCopyGpuVideoFrame(bytes.Get(), in.Get(), rig.manager.Get());
                ASSERT_TRUE(in->GetTexture()->IsBottomUp());
            } else {
                Upload(c, in.Get(), picture);
                ASSERT_FALSE(in->GetTexture()->IsBottomUp());
            }
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, row.out);
            FillSentinel(c, out.Get());
            INvVideoFrame* inputs[1] = {in.Get()};
            // Called directly instead of through rig.Render, which builds its own frames and could
            // not take these geometries.
            ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), rig.context_.Get(), 0), NV_NOERROR);
            const SPicture got = ReadBack(c, out.Get());

            // Where each output pixel's centre falls on the canvas, and which input pixel lies there.
            const CNvRectF ir = NvFrameCanvasRect(in.Get()), orc = NvFrameCanvasRect(out.Get());
            // Canvas units per output pixel. The canvas has y pointing up while rows count down,
            // which is why heights are top minus bottom and cy is subtracted from the top.
            const double ow = (orc.right - orc.left) / got.width, oh = (orc.top - orc.bottom) / got.height;
            const double iw = (ir.right - ir.left) / 16.0, ih = (ir.top - ir.bottom) / 8.0;
            int inside = 0;
            for (int y = 0; y < got.height; ++y)
                for (int x = 0; x < got.width; ++x) {
                    const double cx = orc.left + (x + 0.5) * ow, cy = orc.top - (y + 0.5) * oh;
                    // Turns the canvas position into input pixels. With an output from -16 to 16
                    // over 32 columns and an input starting at -4, column 12 has cx = -3.5 and u =
                    // 0.5, so it shows input column 0.
                    const double u = (cx - ir.left) / iw, v = (ir.top - cy) / ih; // input pixels
                    const SRgba& px = got.at(x, y);
                    if (u > 0 && u < 16 && v > 0 && v < 8) {
                        ++inside;
                        const SRgba want = picture.at(int(u), int(v));
                        for (int ch = 0; ch < 4; ++ch)
                            EXPECT_NEAR(px[ch], want[ch], row.exact ? 0.5 / 255 : 2.0 / 255)
                                << x << "," << y << " channel " << ch;
                    } else if (u < -ow / iw || u > 16 + ow / iw || v < -oh / ih || v > 8 + oh / ih) {
                        // Clear of the input by a pixel or more: transparent, not the frame's sentinel.
                        for (int ch = 0; ch < 4; ++ch)
                            EXPECT_NEAR(px[ch], 0.0, 0.5 / 255) << x << "," << y << " channel " << ch;
                    }
                }
            // Keeps the loop from passing without comparing anything: the pixel-exact rows must
            // find all 128 input pixels, the scaled one at least 32.
            EXPECT_GE(inside, row.exact ? 16 * 8 : 8 * 4);
        }
    });
}

TEST_F(ParticleEffectTest, TailFadingAndChildContexts)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([this](CZebContext* c) {
        SEffectRig rig(c, "particle");
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvEffectSettings> s = rig.Settings();
        s->SetStringParam(NV_PARTICLE_PARAM_STRING, kMover);
        s->SetStringParam(NV_PARTICLE_PARAM_RESOURCE_DIR, m_dir);
        s->SetFloatParam(NV_PARTICLE_PARAM_TAIL_FADING, 1.0);
        const SPicture black = Solid(200, 100, {0, 0, 0, 1});
        // The scene is white on black, so the largest red value in the picture is the strength
        // left by the fade.
        auto brightest = [](const SPicture& p) {
            double m = 0;
            for (const SRgba& px : p.px)
                m = std::max(m, px.r);
            return m;
        };
        // Half a second before the end of a 10 s effect with a fade of one second, half the
        // strength is left: 0.5 / 1.0.
        s->SetTimes(9500000, 0, 10000000);
        EXPECT_NEAR(brightest(rig.Render(s.Get(), 200, 100, black)), 0.5, 2.0 / 255);
        // At the very end nothing of the fade is left, so only the black input remains.
        s->SetTimes(10000000, 0, 10000000);
        EXPECT_LT(brightest(rig.Render(s.Get(), 200, 100, black)), 1.0 / 255);
        // An effect whose end is its fade start (a zero-length effect) draws nothing rather than divide by 0.
        s->SetTimes(500000, 0, 0);
        EXPECT_LT(brightest(rig.Render(s.Get(), 200, 100, black)), 1.0 / 255);

        // Children draw the same description over the parent: same particles, same places.
        s->SetFloatParam(NV_PARTICLE_PARAM_TAIL_FADING, 0.0);
        s->SetTimes(1500000, 0, 10000000);
        // The reference picture, drawn before any child exists.
        const SPicture alone = rig.Render(s.Get(), 200, 100, black);
        CNvComPtr<INvParticleSystemEffectContext> face;
        ASSERT_EQ(rig.context_->QueryInterface(IID_INvParticleSystemEffectContext,
                                               reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())),
                  NV_NOERROR);
        ASSERT_TRUE(face->SetChildContextCount(2));
        // Brings the context up to date with the settings after the children were added and before
        // the next render.
        rig.effect->UpdateContext(rig.context_.Get(), s.Get(), nullptr, 0);
        // The children's opaque white particles land exactly on the parent's, so drawing them
        // again may not change a single byte.
        EXPECT_EQ(ToBytes(rig.Render(s.Get(), 200, 100, black)), ToBytes(alone));
        // A child whose emitter is pinned 30 units up emits there from the next frame on, over the
        // parent's particles; what it emitted before stays where it was born.
        CNvComPtr<INvParticleSystemEffectContext> child;
        // Children count from 0, so this is the second of the two; the first one keeps following
        // the parent.
        ASSERT_TRUE(face->GetChildContext(1, child.ReleaseAndGetAddressOf()));
        child->SetEmitterPosition("m", 0, 30);
        // One second later the pinned child has emitted for a whole particle life, so its raised
        // row has filled up.
        s->SetTimes(2500000, 0, 10000000);
        const SPicture both = rig.Render(s.Get(), 200, 100, black);
        s->SetTimes(1500000, 0, 10000000);
        int upper = 0, parent = 0;
        for (int x = 0; x < 200; ++x) {
            // 30 units up from the centre row 50 is row 20, since scene y points up while picture
            // rows count down.
            upper += both.at(x, 20).r > 0.5 ? 1 : 0;
            parent += both.at(x, 50).r > 0.5 ? 1 : 0;
        }
        // A square is 8 pixels wide, so 16 lit pixels in a row mean at least two separate
        // particles there. The same bound on row 50 shows that the parent's particles are still
        // drawn.
        EXPECT_GE(upper, 16);
        EXPECT_GE(parent, 16);
    });
}

TEST(ParticleRenderRecordTest, IndexPlansRespectSixteenBitLimits)
{
    // 20,000 particles without 32-bit indices: the first 10,922 are drawn.
    const SNvParticleIndexPlan narrow = NvPlanParticleIndices(20000 * 4, false);
    EXPECT_EQ(narrow.count, 65532);
    // A quad takes six indices, and 10,922 × 6 = 65,532 is the last whole quad below 65,536; one
    // more would make 65,538.
    EXPECT_EQ(narrow.count / 6, 10922);
    EXPECT_FALSE(narrow.wide);
    // The highest vertex number that the buffer's quads refer to has to fit in 16 bits. For 10,922
    // quads it is 10,921 × 4 + 3 = 43,687.
    EXPECT_LE((narrow.capacity / 6 - 1) * 4 + 3, 65535);
    const SNvParticleIndexPlan wide = NvPlanParticleIndices(20000 * 4, true);
    EXPECT_EQ(wide.count, 120000);
    EXPECT_TRUE(wide.wide);
    // Capacity comes in steps of 6144 indices, or 1024 quads. For 120,000 indices the smallest
    // step that fits is 20 × 6144 = 122,880.
    EXPECT_EQ(wide.capacity % 6144, 0);
    EXPECT_GE(wide.capacity, wide.count);
    const SNvParticleIndexPlan small = NvPlanParticleIndices(10 * 4, false);
    EXPECT_EQ(small.count, 60);
    // Ten particles need only 60 indices but still get one whole step.
    EXPECT_EQ(small.capacity, 6144);
    EXPECT_FALSE(small.wide);
}

// Each particle gives four vertices carrying its birth state by name (position, birth and life,
// sizes, velocity, acceleration, colour), then the corner and its texture position (the whole sprite,
// or the particle's atlas frame) and, for the rotating program, the rotation.
TEST(ParticleRenderRecordTest, VerticesCarryEachParticlesBirthState)
{
    QXmlStreamReader reader(QStringLiteral("<particleSystem sceneWidth=\"100\" sceneHeight=\"100\">"
                                           "<emitter source=\"a.png\"/></particleSystem>"));
    std::unique_ptr<CNvParticleSystemDescription> description(NvParseParticleDocument(nullptr, &reader));
    ASSERT_TRUE(description);
    // A plain pointer into the description, which must stay alive as long as this pointer and the
    // records made from it are used.
    CNvParticleEmitterDescription* d = description->emitters.front().get();
    CNvParticleQueue queue;
    for (int i = 0; i < 2; ++i) {
        SNvParticle p;
        const float k = float(i * 100);
        // Every field gets a number of its own, and the second particle's are 100 higher, so a
        // swapped field or a mixed-up particle changes the result.
        p.x = k + 1, p.y = k + 2, p.vx = k + 3, p.vy = k + 4, p.ax = k + 5, p.ay = k + 6;
        p.birthTime = k + 7, p.life = k + 8, p.startSize = k + 9, p.endSize = k + 10;
        const uint8_t bytes[4] = {uint8_t(10 + i), 60, 120, 250};
        for (int c = 0; c < 4; ++c) {
            p.color[c] = bytes[c];
            // The colour is set both as bytes and as floats; the expected values are derived from
            // the bytes with the same division by 255, so the two must agree.
            p.vertexColor[c] = float(bytes[c]) / 255.0f;
        }
        p.rotation = k + 11, p.rotationVelocity = k + 12, p.autoRotation = i == 1;
        p.spriteIndex = uint32_t(i);
        queue.Append(p);
    }
    auto atlas = std::make_shared<CNvParticleSpriteAtlas>();
    // One list per sprite index. The second particle has index 1, whose list stays empty, to cover
    // a particle without a frame.
    atlas->lists.resize(2);
    atlas->lists[0].frames.push_back({0.1f, 0.2f, 0.3f, 0.4f}); // particle 1 has no frame: (0, 0)
    // Corner and texture coordinates are listed in the same vertex order. Corner y points up and
    // texture y points down: corner (0, 1) is the upper left and takes texture (0, 0), or the
    // frame's left and top values (0.1, 0.2).
    const float locations[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    const float whole[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    const float framed[4][2] = {{0.1f, 0.2f}, {0.1f, 0.4f}, {0.3f, 0.2f}, {0.3f, 0.4f}};
    // Twelve combinations: three store widths, with and without rotation, with and without an
    // atlas. The width may only change how the vertices are written, never their values.
    for (const int32_t bits : {512, 256, 128})
        for (const bool rotating : {false, true})
            for (const bool frames : {false, true}) {
                SCOPED_TRACE(std::string(rotating ? "rotating" : "plain") + (frames ? ", atlas" : "") +
                             ", stores of at most " + std::to_string(bits) + " bits");
                // The limit outlives this scope and affects later writes, so the test sets it back
                // to 512 after the loops.
                NvLimitParticleVertexStores(bits);
                // Both switches are set before the record is made from the description, so the
                // record sees the layout under test from the start.
                d->hasRotation = rotating;
                d->hasMultipleFrames = frames;
                CNvParticleRenderRecord record(d);
                record.atlas = atlas;
                // 18 floats make 72 bytes: ten of motion and size, four of colour, two for the
                // corner, two for the texture. Rotation adds three, giving 21 floats or 84 bytes.
                ASSERT_EQ(record.Stride(), rotating ? 84 : 72);
                // Room for two particles with four vertices of the largest layout, plus one float
                // as a guard. No expected value is -1, so a float that was never written stands
                // out.
                std::vector<float> out(2 * 4 * 21 + 1, -1.0f);
                // The result counts vertices, not bytes or particles: 2 × 4 = 8.
                ASSERT_EQ(record.WriteVertices({&queue}, 1000, reinterpret_cast<uint8_t*>(out.data())), 8);
                const float* v = out.data();
                int i = 0;
                for (const SNvParticle& p : queue) {
                    for (int corner = 0; corner < 4; ++corner) {
                        std::vector<float> want = {p.x,       p.y,  p.birthTime, p.life, p.startSize,
                                                   p.endSize, p.vx, p.vy,        p.ax,   p.ay};
                        for (int c = 0; c < 4; ++c)
                            want.push_back(float(p.color[c]) / 255.0f);
                        want.push_back(locations[corner][0]);
                        want.push_back(locations[corner][1]);
                        // Without an atlas the whole sprite is used; with one, particle 0 takes
                        // its frame and particle 1 has none, which must give zeros rather than the
                        // whole sprite.
                        const float* tex = !frames ? whole[corner] : i == 0 ? framed[corner] : nullptr;
                        want.push_back(tex ? tex[0] : 0.0f);
                        want.push_back(tex ? tex[1] : 0.0f);
                        if (rotating) {
                            want.push_back(p.rotation);
                            want.push_back(p.rotationVelocity);
                            want.push_back(p.autoRotation ? 1.0f : 0.0f);
                        }
                        // Whole vertices are compared as vectors, so a failure prints all fields
                        // next to each other. Equality is exact because the values are only copied
                        // or divided in the same way.
                        EXPECT_EQ(std::vector<float>(v, v + want.size()), want)
                            << "particle " << i << " corner " << corner;
                        // Advances by the number of expected floats, 18 or 21, which keeps v in
                        // step with the record's stride.
                        v += want.size();
                    }
                    ++i;
                }
                EXPECT_EQ(*v, -1.0f); // nothing written past the last vertex
            }
    NvLimitParticleVertexStores(512);
}

// With deaths scattered over several chunks (whole 64-slot words dead, partial last words), the
// vertices follow the live particles in queue order, four each, and nothing more is written.
TEST(ParticleRenderRecordTest, VerticesSkipTheDeadWhereverTheyAre)
{
    QXmlStreamReader reader(QStringLiteral("<particleSystem sceneWidth=\"100\" sceneHeight=\"100\">"
                                           "<emitter source=\"a.png\"/></particleSystem>"));
    std::unique_ptr<CNvParticleSystemDescription> description(NvParseParticleDocument(nullptr, &reader));
    ASSERT_TRUE(description);
    CNvParticleRenderRecord record(description->emitters.front().get());
    const struct
    {
        int count;
        // Tells from a particle's position in append order whether it is removed. The rows cover
        // regular gaps, long dead runs, two lone survivors, no survivors and no deaths.
        bool (*dead)(int);
    } cases[] = {
        {700, [](int i) { return i % 3 == 1; }},
        {700, [](int i) { return (i >= 240 && i < 496) || i % 7 == 0; }}, // a whole chunk and words of others
        {500, [](int i) { return i != 17 && i != 498; }},
        {300, [](int) { return true; }},
        {100, [](int) { return false; }},
    };
    for (const int32_t bits : {512, 256, 128})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.count) + " particles, stores of at most " + std::to_string(bits) +
                         " bits");
            NvLimitParticleVertexStores(bits);
            CNvParticleQueue queue;
            for (int i = 0; i < c.count; ++i) {
                SNvParticle p;
                // x holds the particle's append number, so the output shows which particles were
                // written and in what order.
                p.x = float(i);
                queue.Append(p);
            }
            int i = 0;
            auto& blocks = queue.Blocks();
            // i counts on across blocks while slot starts again in each, so i matches the append
            // order. This relies on Remove leaving the blocks and the numbers of the remaining
            // slots as they are.
            for (size_t b = 0; b < blocks.size(); ++b)
                for (uint32_t slot = 0; slot < blocks[b].used; ++slot, ++i)
                    if (c.dead(i))
                        queue.Remove(b, slot);
            std::vector<float> want;
            for (int k = 0; k < c.count; ++k)
                if (!c.dead(k))
                    want.push_back(float(k));
            // The queue's size counts only the living, so it must already match before any
            // vertices are written.
            ASSERT_EQ(queue.size(), want.size());
            // Room for all particles, dead ones included, at 18 floats a vertex. Writing dead
            // particles by mistake then changes the result rather than running past the end.
            std::vector<float> out(size_t(c.count) * 4 * 18 + 1, -1.0f);
            ASSERT_EQ(record.WriteVertices({&queue}, 0, reinterpret_cast<uint8_t*>(out.data())),
                      int32_t(want.size() * 4));
            std::vector<float> got;
            for (size_t v = 0; v < want.size() * 4; ++v) {
                // x is the first float of each vertex. A quad's first vertex names the particle,
                // and the other three have to carry the same x, which catches quads made up of two
                // particles.
                if (v % 4 == 0)
                    got.push_back(out[v * 18]);
                else
                    ASSERT_EQ(out[v * 18], got.back()) << "vertex " << v;
            }
            EXPECT_EQ(got, want);
            // The first float after the last expected vertex is untouched. When all 300 are dead
            // that is out[0], so nothing at all may have been written.
            EXPECT_EQ(out[want.size() * 4 * 18], -1.0f);
        }
    // Sets the limit back to its widest value for whatever runs next in this process.
    NvLimitParticleVertexStores(512);
}

TEST(ParticleRenderRecordTest, AtlasLayouts)
{
    // The expected sizes allow one extra pixel per cell. 100 frames of 256 take 257 each: 15 fit
    // across 4096, giving 3855, and 7 rows give 1799. 10,000 frames must shrink to 39, in 102
    // columns and 99 rows of 40, which leaves 98 places empty. No frames at all still give a 1 × 1
    // texture.
    struct SRow
    {
        int32_t frames, largest, maxSize, width, height, cell;
    } rows[] = {
        {2, 64, 4096, 130, 65, 64},
        {100, 256, 4096, 3855, 1799, 256},
        {10000, 64, 4096, 4080, 3960, 39},
        {0, 0, 4096, 1, 1, 0},
        // A frame larger than the texture shrinks to fit it.
        {1, 3000, 2048, 2048, 2048, 2047},
        // Cells never grow, and shrink further when rounding leaves a row too many.
        {2, 64, 100, 100, 50, 49},
        {5, 30, 64, 63, 42, 20},
    };
    for (const SRow& r : rows) {
        SNvAtlasLayout l;
        ASSERT_TRUE(NvPlanSpriteAtlas(r.frames, r.largest, r.maxSize, &l)) << r.frames;
        EXPECT_EQ(l.width, r.width) << r.frames;
        EXPECT_EQ(l.height, r.height) << r.frames;
        EXPECT_EQ(l.cell, r.cell) << r.frames;
        EXPECT_LE(l.width, std::max(r.maxSize, 1));
        EXPECT_LE(l.height, std::max(r.maxSize, 1));
    }
    CapturedStderr err;
    SNvAtlasLayout l;
    // A texture of 16 × 16 has 256 pixels, fewer than the 100,000 frames, so no cell size can work
    // and the plan is refused with a message.
    EXPECT_FALSE(NvPlanSpriteAtlas(100000, 8, 16, &l));
    EXPECT_TRUE(err.Take().contains("We can't allocate a texture to store all the sprite images!"));
}

TEST(ParticleRenderRecordTest, SpriteFramesFollowTheLoopMode)
{
    SNvParticleFrameList list;
    // Ten frames at ten per second make one pass last a second. At age 1.25 the step is 12.
    list.frames.resize(10, {0, 0, 1, 1});
    list.rate = 10;
    // At step 12, modes 0 and 1 wrap round to frame 2, mode 3 stays on the last frame 9, and mode
    // 2 runs backwards: step 10 is frame 9, 11 is 8, 12 is 7. Step 20 then starts again at 0. A
    // negative age gives frame 0.
    const struct
    {
        int32_t loop;
        float age;
        int32_t frame;
    } rows[] = {{2, 1.25f, 7}, {3, 1.25f, 9}, {1, 1.25f, 2},  {0, 1.25f, 2}, {2, 0.5f, 5},
                {2, 2.05f, 0}, {2, -3.0f, 0}, {3, 100.0f, 9}, {1, 0.95f, 9}};
    for (const auto& r : rows) {
        list.loopMode = r.loop;
        // Time and birth are passed separately, and only their difference counts; birth is 10 here
        // so that a function using the time alone would fail.
        EXPECT_EQ(NvSelectSpriteFrame(list, 10.0f + r.age, 10.0f), r.frame) << r.loop << " " << r.age;
    }
    list.rate = 0;
    // With a rate of zero the frame never advances, however old the particle is.
    EXPECT_EQ(NvSelectSpriteFrame(list, 50.0f, 10.0f), 0);
    list.frames.clear();
    // -1 tells the caller that there is no frame, which differs from frame 0.
    EXPECT_EQ(NvSelectSpriteFrame(list, 50.0f, 10.0f), -1);
}

// ---------------------------------------------------------------------------------------------
// Line stroking

QString OneLine(const char* color = "{\"r\": 1, \"g\": 0, \"b\": 0, \"a\": 1}")
{
    // The scene is 64 × 32, the size of the test pictures, so one unit is one pixel. A width of 4
    // reaches 4 units to each side of y = 16. Both points use the same %1, which a single arg call
    // fills in twice.
    return QString("{\"sceneWidth\": 64, \"sceneHeight\": 32, \"lines\": [{\"id\": 0, \"points\": ["
                   "{\"position\": {\"x\": 8, \"y\": 16}, \"width\": 4, \"color\": %1},"
                   "{\"position\": {\"x\": 56, \"y\": 16}, \"width\": 4, \"color\": %1}]}]}")
        .arg(color);
}

TEST(LineStrokingEffectTest, AHorizontalLineHasThePointColourInsideAndAOnePixelFringe)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEffectRig rig(c, "line stroking");
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvEffectSettings> s = rig.Settings();
        s->SetStringParam(NV_LINE_STROKING_PARAM_STRING, OneLine());
        // The line is red and the blue input is not expected to show: pixels beyond the fringe
        // must have red and green at 1. Green is therefore the channel that tells the line (0)
        // from the background (1).
        const SPicture got = rig.Render(s.Get(), 64, 32, Solid(64, 32, {0, 0, 1, 1}));
        for (int y = 0; y < 32; ++y) {
            // Columns 16 to 47 keep well away from the ends at 8 and 56, so the round caps play no
            // part in these rows.
            for (int x = 16; x < 48; ++x) {
                const SRgba& p = got.at(x, y);
                if (y >= 12 && y < 20) { // inside the stroke 16 ± 4
                    EXPECT_NEAR(p.r, 1, 1.0 / 255) << x << "," << y;
                    EXPECT_NEAR(p.g, 0, 1.0 / 255);
                } else if (y < 11 || y > 20) { // beyond the one-pixel fringe: the background
                    EXPECT_NEAR(p.r, 1, 1.0 / 255) << x << "," << y;
                    EXPECT_NEAR(p.g, 1, 1.0 / 255) << x << "," << y;
                } else { // the fringe: between the line and the background
                    // Only rows 11 and 20 get here. The exact coverage is left open; green just
                    // has to stay below the full background, so the fringe must contain some of
                    // the line.
                    EXPECT_NEAR(p.r, 1, 1.0 / 255);
                    EXPECT_GE(p.g, 0.0);
                    EXPECT_LT(p.g, 1.0);
                }
                EXPECT_NEAR(p.a, 1, 1.0 / 255);
            }
        }
        // The caps round the ends: the corner of the stroke's box stays background.
        EXPECT_NEAR(got.at(4, 12).g, 1, 1.0 / 255);
        // The line's first point, inside the stroke. The pixel checked just before has its centre
        // about 4.95 units from this point, outside the cap's radius of 4, where a square end
        // would have covered it.
        EXPECT_NEAR(got.at(8, 16).g, 0, 1.0 / 255);
    });
}

TEST(LineStrokingEffectTest, ParametersAndFailures)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEffectRig rig(c, "line stroking");
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvEffectSettings> s = rig.Settings();
        const SPicture input = Varied(64, 32, 5);
        // Both parameters empty: an identity.
        CNvComPtr<INvVideoFrame> in =
            UploadedGpuFrame(rig.manager.Get(), c, input, NV_PIXFMT_GPU_RGBA8, false);
        INvVideoFrame* inputs[1] = {in.Get()};
        // Starts as an invalid index, so the 0 expected below must have been written by the call.
        int32_t index = -1;
        EXPECT_TRUE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), rig.context_.Get(), 0, &index));
        EXPECT_EQ(index, 0);
        // Line colour with alpha: every line in it, premultiplied; width gain widens by 0.8 units.
        s->SetStringParam(NV_LINE_STROKING_PARAM_STRING, OneLine());
        s->SetColorParam(NV_LINE_STROKING_PARAM_LINE_COLOR, 0, 1, 0, 0.5f);
        s->SetColorParam(NV_LINE_STROKING_PARAM_BACKGROUND, 0, 0, 0, 1);
        SPicture got = rig.Render(s.Get(), 64, 32, input);
        // Premultiplied green is 1 × 0.5. Red at zero on the next line shows that the parameter
        // replaces the red stored in the points.
        EXPECT_NEAR(got.at(30, 16).g, 0.5, 1.5 / 255);
        EXPECT_NEAR(got.at(30, 16).r, 0, 1.0 / 255);
        EXPECT_NEAR(got.at(30, 16).a, 1.0, 1.5 / 255); // 0.5 over opaque black
        // Invalid JSON keeps the last good lines, logged once, cut short.
        CapturedStderr err;
        // 501 characters with no closing brace. The log may not contain the first 300 of them,
        // which proves that the quoted text is shortened.
        const QString broken = "{" + QString(500, QChar('x'));
        s->SetStringParam(NV_LINE_STROKING_PARAM_STRING, broken);
        got = rig.Render(s.Get(), 64, 32, input);
        // A repeat with the same text, so that the count of one below shows that the message is
        // not printed for every frame.
        rig.Render(s.Get(), 64, 32, input);
        const QByteArray log = err.Take();
        EXPECT_EQ(log.count("Line stroking info string: "), 1);
        EXPECT_FALSE(log.contains(broken.toUtf8().left(300)));
        // The green line is still there, so the failed parse did not discard the lines loaded
        // before.
        EXPECT_NEAR(got.at(30, 16).g, 0.5, 1.5 / 255);
        // No scene size: refused like invalid JSON.
        s->SetStringParam(NV_LINE_STROKING_PARAM_STRING, "{\"lines\": []}");
        rig.Render(s.Get(), 64, 32, input);
        EXPECT_TRUE(err.Take().contains("is invalid!"));
        // An info without drawable lines: the background, never the unwritten output.
        s->SetStringParam(NV_LINE_STROKING_PARAM_STRING,
                          "{\"sceneWidth\": 10, \"sceneHeight\": 10, \"lines\": []}");
        got = rig.Render(s.Get(), 64, 32, input);
        // The result is the opaque black set as background earlier, not the varied input, which
        // shows that a valid info without lines is not treated as a pass-through.
        EXPECT_EQ(Compare(got, Solid(64, 32, {0, 0, 0, 1}), 0.5 / 255, "background"), 0);
        // A missing file: logged once; a path takes precedence over the text.
        s->SetStringParam(NV_LINE_STROKING_PARAM_FILE, "/nonexistent/lines.json");
        // Two renders with the same missing path; the failure may be logged for the first only.
        rig.Render(s.Get(), 64, 32, input);
        rig.Render(s.Get(), 64, 32, input);
        EXPECT_EQ(err.Take().count("Failed to open line stroking info file /nonexistent/lines.json"), 1);
    });
}

TEST(LineStrokingEffectTest, ContextsShareFileInfosAndTheirMeshes)
{
    VANTREL_REQUIRE_GL();
    const QString path = MakeTempDir(QStringLiteral("lines")) + "/lines.json";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(OneLine().toUtf8());
    // Closing writes out whatever is still buffered, so the effect reads a complete file.
    f.close();
    OnRenderThread([&](CZebContext* c) {
        SEffectRig rig(c, "line stroking");
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvEffectContext> second;
        // A second context of the same effect, beside the one the rig made.
        ASSERT_EQ(rig.effect->CreateEffectContext(1, second.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvEffectSettings> s = rig.Settings();
        s->SetStringParam(NV_LINE_STROKING_PARAM_FILE, path);
        const SPicture input = Solid(64, 32, {0, 0, 0, 1});
        const SPicture a = rig.Render(s.Get(), 64, 32, input);
        // The same settings and path drawn with the second context, so both have loaded the file
        // before they are compared.
        const SPicture b = rig.Render(s.Get(), 64, 32, input, second.Get());
        EXPECT_EQ(ToBytes(a), ToBytes(b));
        auto* ca = dynamic_cast<CNvLineStrokingContext*>(rig.context_.Get());
        auto* cb = dynamic_cast<CNvLineStrokingContext*>(second.Get());
        ASSERT_TRUE(ca && cb);
        // Equal pictures could also come from two separate loads, so the infos and meshes held by
        // the two contexts are compared as well.
        EXPECT_EQ(ca->Info(), cb->Info());
        EXPECT_EQ(ca->Meshes(), cb->Meshes());
        // Switching one to a missing file keeps its lines.
        s->SetStringParam(NV_LINE_STROKING_PARAM_FILE, path + ".missing");
        // Only the rig's context is rendered with the missing path; it must go on drawing the line
        // it already holds, byte for byte.
        EXPECT_EQ(ToBytes(rig.Render(s.Get(), 64, 32, input)), ToBytes(a));
    });
}

} // namespace
