// The colour, stylise and distortion effects on a clip through the engine: each catalogue effect
// added to a flat clip by its display name, its parameters set through the wrapper, gives the
// grabbed picture a host computation predicts from the plain picture.

#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace vantrel::test;

namespace {

// The frame has the same 4:3 shape as the 64×48 clip, so the flat colour should fill it and every
// sampled point can share one expectation.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// An inverting ".kvlut" table of 17 levels, blue fastest.
QString WriteInvertingTable(const QString& dir)
{
    // The header is 48 bytes, zero-filled so that fields not written below stay zero. The 17
    // floats follow it, then 17³ × 3 colour bytes, 48 + 68 + 14739 = 14855 bytes in all.
    QByteArray bytes(48, '\0');
    // Exactly eight characters are copied, the trailing blank included and the terminator left
    // out.
    std::memcpy(bytes.data(), ".KV-LUT ", 8);
    auto* h = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<quint32>(1, h + 8);
    qToLittleEndian<quint32>(17, h + 12);
    qToLittleEndian<quint32>(1, h + 20);
    qToLittleEndian<quint64>(48, h + 32);
    // The grid positions run from 0 to 1 in sixteenths, written as little-endian floats whatever
    // the host's byte order.
    for (int i = 0; i < 17; ++i) {
        uchar le[4];
        qToLittleEndian<float>(float(i) / 16, le);
        bytes.append(reinterpret_cast<const char*>(le), 4);
    }
    // Red is the outermost loop and blue the innermost, which sets the file's order. Level 0 is
    // stored as 255, level 8 as 128 and level 16 as 0, so each entry is the inverse of its
    // position.
    for (int r = 0; r < 17; ++r)
        for (int g = 0; g < 17; ++g)
            for (int b = 0; b < 17; ++b)
                for (int v : {r, g, b})
                    bytes.append(char(uint8_t(std::lround(255.0 * (1.0 - v / 16.0)))));
    const QString path = dir + "/invert.kvlut";
    QFile file(path);
    // EXPECT is used because ASSERT cannot return from a function that yields a value. The file is
    // closed when it goes out of scope, so the table is complete before the effect opens it.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// The echo of a frame whose every layer is the same colour: the passes of the default count (15),
// the first of eight layers, each stored in 8 bits, then one over the first's result.
double EchoChannel(double v, int channel)
{
    const int n = 15;
    // Blue is strongest at the first layer, red at the last, and green takes what the two leave.
    // At layer 7, halfway, red and blue are both e⁻² ≈ 0.135 and green is about 0.73; at the ends
    // the clamp keeps green from going negative.
    auto gain = [&](int i) {
        const double t = double(i) / (n - 1);
        const double red = std::exp(-8 * (1 - t) * (1 - t)), blue = std::exp(-8 * t * t);
        return channel == 0 ? red : channel == 2 ? blue : std::max(0.0, 1 - red - blue);
    };
    double c = 0, a = 0;
    int next = 0;
    bool carried = false;
    // The first pass seeds itself with layer 0 and adds seven more. The second starts from the
    // stored result, which takes one of its eight slots, and adds layers 8 to 14, so 15 layers
    // need two passes.
    while (next < n) {
        double cc, ca;
        int slot;
        if (carried) {
            cc = c;
            ca = a;
            slot = 1;
        } else {
            cc = v * gain(next) * 0.2;
            ca = 0.2;
            ++next;
            slot = 1;
        }
        for (; slot < 8 && next < n; ++slot, ++next) {
            // The running colour is weighted by its alpha, so it is divided out before the
            // comparison. The lower bound keeps the division finite when alpha is near zero.
            const double back = cc / std::max(ca, 1e-4);
            // The brighter of the tinted layer and the picture so far is taken, then mixed at 0.7
            // with the untinted value.
            double lifted = std::max(v * gain(next), back);
            lifted = v + 0.7 * (lifted - v);
            // Each layer is laid over at 0.2 opacity, so alpha climbs 0.2, 0.36, 0.488 and so on.
            cc += 0.2 * (lifted - cc);
            ca += 0.2 * (1 - ca);
        }
        // The rounding between passes belongs to the prediction: the second pass reads the 8-bit
        // result, not the exact one.
        c = std::round(std::clamp(cc, 0.0, 1.0) * 255) / 255;
        a = std::round(std::clamp(ca, 0.0, 1.0) * 255) / 255;
        carried = true;
    }
    // The colour is returned still weighted by alpha, which is about 0.96 after 15 layers.
    return c;
}

} // namespace

TEST(ContextStyliseEffects, EachEffectOnAFlatClipGivesThePredictedPicture)
{
    VANTREL_REQUIRE_GL();
    const QString colour = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x3070c0:size=64x48:rate=25",
                                                 "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                QStringLiteral("passthrough_colour_1s.mp4"));
    ASSERT_FALSE(colour.isEmpty());
    const QString table = WriteInvertingTable(MakeTempDir("stylise"));
    // No recording components are installed here, because the picture has to be really rendered.
    NvSetStreamingComponentFactory(nullptr);
    CNvStreamingContext* context = CNvStreamingContext::Init(nullptr, 0);
    ASSERT_NE(context, nullptr);
    CNvProjTimeline* timeline = nullptr;
    ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0},
                                        SNvRational{25, 1}, SNvAudioResolution{48000, 0, 2}, &timeline, 0));
    CNvProjVideoTrack* track = nullptr;
    timeline->AppendVideoTrack(&track);
    ASSERT_NE(track, nullptr);
    CNvProjClip* added = nullptr;
    ASSERT_EQ(track->AppendClip(colour, &added), 0);
    // Adopt takes over the reference that AppendClip handed out, so the clip needs no Release at
    // the end, unlike the track and the timeline.
    auto clip = CNvComPtr<CNvProjClip>::Adopt(added);
    auto* video = dynamic_cast<CNvProjVideoClip*>(clip.Get());
    ASSERT_NE(video, nullptr);

    // Every expectation starts from this picture without effects, not from the colour the clip was
    // encoded with, so losses from encoding and colour conversion do not count against an effect.
    const QImage plain = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(plain.isNull());
    const QRgb p = plain.pixel(kWidth / 2, kHeight / 2);
    const double in[3] = {qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0};
    // Two sets of luma weights are needed: the Rec. 709 ones for Cartoon and Line Color, the Rec.
    // 601 ones for Mid Tones.
    const double luma709 = 0.2126 * in[0] + 0.7152 * in[1] + 0.0722 * in[2];
    const double grey601 = 0.299 * in[0] + 0.587 * in[1] + 0.114 * in[2];
    using Rgb = std::array<double, 3>;
    // The thresholds come to 0.538 and 0.8075. The clip's colour has a luma near 0.41, so the
    // lowest band, 0.43, is expected.
    const double band = luma709 < 0.23 + 0.4 * 0.77 ? 0.43 : luma709 < 0.23 + 0.75 * 0.77 ? 0.86 : 1.0;
    // The weights add up to 1, so this equals 1 − luma709, about 0.59 for this colour. Line Color
    // then goes from white towards the chosen colour by that share.
    const double ink = 0.2126 * (1 - in[0]) + 0.7152 * (1 - in[1]) + 0.0722 * (1 - in[2]);
    const struct
    {
        const char* name;
        std::function<void(CNvAppFxInstance*)> set;
        Rgb want;
        // The allowed difference for each channel, in steps of 0 to 255.
        int tolerance;
    } rows[] = {
        {"Vortex",
         [](CNvAppFxInstance* i) {
             // Twisting a picture of one colour leaves it as it was, so this row and the Kaleido
             // row expect the plain colour back.
             i->SetParamFloat("Angle", 270);
             i->SetParamFloat("Radius", 0.5);
         },
         {in[0], in[1], in[2]},
         3},
        {"Video Echo",
         [](CNvAppFxInstance*) {},
         {EchoChannel(in[0], 0), EchoChannel(in[1], 1), EchoChannel(in[2], 2)},
         4},
        {"Lut",
         [&](CNvAppFxInstance* i) { i->SetParamString("Data File Path", table); },
         {1 - in[0], 1 - in[1], 1 - in[2]},
         4},
        {"Cartoon", [](CNvAppFxInstance* i) { i->SetParamBool("Grayscale", true); }, {band, band, band}, 12},
        {"Mid Tones",
         [](CNvAppFxInstance* i) {
             // The clip's grey value is about 0.40, inside the 0.2 to 0.7 range, so white is
             // expected.
             i->SetParamFloat("Gray Min", 0.2);
             i->SetParamFloat("Gray Max", 0.7);
         },
         {grey601 >= 0.2 && grey601 <= 0.7 ? 1.0 : 0.0, grey601 >= 0.2 && grey601 <= 0.7 ? 1.0 : 0.0,
          grey601 >= 0.2 && grey601 <= 0.7 ? 1.0 : 0.0},
         3},
        {"Hdr", [](CNvAppFxInstance* i) { i->SetParamFloat("Luminance", 4000); }, {in[0], in[1], in[2]}, 3},
        {"Kaleido", [](CNvAppFxInstance* i) { i->SetParamFloat("Amount", 12); }, {in[0], in[1], in[2]}, 3},
        {"Line Refiner",
         [](CNvAppFxInstance* i) { i->SetParamFloat("Width Gain", 0.5); },
         {in[0], in[1], in[2]},
         3},
        {"Line Color",
         [](CNvAppFxInstance* i) { i->SetParamColor("Color", 0.2f, 0.6f, 0.9f, 1); },
         {1 + (0.2 - 1) * ink, 1 + (0.6 - 1) * ink, 1 + (0.9 - 1) * ink},
         4},
    };
    for (const auto& row : rows) {
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(video->AppendBuiltinFx(QString::fromLatin1(row.name), &fx, 0, -1)) << row.name;
        row.set(fx->GetInstance());
        // Only the test's own reference is dropped; the effect stays on the clip, and the grab
        // below must show it.
        fx->Release();
        const QImage grabbed = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
        ASSERT_FALSE(grabbed.isNull()) << row.name;
        // The second point lies off centre, where a distortion that treats the middle specially
        // would show.
        for (const QPoint at : {QPoint(kWidth / 2, kHeight / 2), QPoint(kWidth / 4, kHeight / 3)}) {
            const QRgb g = grabbed.pixel(at);
            const int got[3] = {qRed(g), qGreen(g), qBlue(g)};
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], row.want[size_t(ch)] * 255, row.tolerance)
                    << row.name << " channel " << ch << " plain " << std::hex << p;
        }
        // Removes the effect just appended, which is the last one, so that the next row starts
        // from the plain clip again and effects never stack.
        ASSERT_TRUE(video->RemoveFx(video->GetFxCount() - 1)) << row.name;
    }
    track->Release();
    // The timeline leaves the context before its reference is dropped and before Close, which
    // reports timelines that are still there.
    context->RemoveTimeline(timeline);
    timeline->Release();
    CNvStreamingContext::Close();
}
