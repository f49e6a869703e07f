// The colour, lens, fringe, grain and frame-rearranging looks on a clip through the engine: each
// catalogue effect added to a clip changes (or, at its identity settings, keeps) the grabbed picture
// as it should; the time-driven ones give the same picture at a time whatever was grabbed before; and
// an export with three looks decodes back to the grabbed pictures.

#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <functional>

using namespace vantrel::test;

namespace {

// The picture has the 4:3 shape of the 64x48 clip used below, so the clip can fill it up to the
// corners. The vignette row relies on that, because it reads a pixel next to the corner.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

} // namespace

// Grabs the flat-coloured clip once without effects, then runs a table of effects. A row adds its
// effect, grabs the same instant again, judges the result against the plain picture and removes
// the effect.
TEST(ContextLooksEffects, EachLookOnAClipChangesTheGrabbedPictureAsItShould)
{
    VANTREL_REQUIRE_GL();
    // The colour is red 48, green 112, blue 192: far from grey, so a grey result stands out, and
    // strongest in blue, the channel the vignette row measures.
    const QString colour = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x3070c0:size=64x48:rate=25",
                                                 "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                QStringLiteral("passthrough_colour_1s.mp4"));
    ASSERT_FALSE(colour.isEmpty());
    SEngineTimelineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(colour, kWidth, kHeight));
    CNvStreamingContext* context = rig.context;
    CNvProjTimeline* timeline = rig.timeline;
    CNvProjVideoClip* video = rig.video;

    // This reference must be grabbed before an effect is appended. Times are in microseconds, so
    // 500000 is the middle of the one-second clip.
    const QImage plain = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
    ASSERT_FALSE(plain.isNull());
    const QPoint centre(kWidth / 2, kHeight / 2), corner(1, 1);
    // Allows 3 levels per channel for rounding on the way through the engine. Alpha is not
    // compared.
    auto same = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
               std::abs(qBlue(a) - qBlue(b)) <= 3;
    };
    // The expect lambdas capture the plain picture, the points and the comparison by reference, so
    // those locals must stay declared ahead of the table.
    const struct
    {
        const char* name;
        std::function<void(CNvAppFxInstance*)> set;
        std::function<bool(const QImage&)> expect;
    } rows[] = {
        {"Fill Color", [](CNvAppFxInstance* i) { i->SetParamColor("Color", 0.5f, 0.5f, 0.5f, 1); },
         [&](const QImage& g) {
             // Equal channels alone would also accept a clip that was grey to begin with, hence
             // the added demand that the pixel differs from the plain one.
             const QRgb p = g.pixel(centre);
             return std::abs(qRed(p) - qGreen(p)) <= 3 && std::abs(qBlue(p) - qGreen(p)) <= 3 &&
                    !same(p, plain.pixel(centre));
         }},
        {"Vignette", [](CNvAppFxInstance* i) { i->SetParamFloat("Degree", 1); },
         [&](const QImage& g) {
             // The centre must keep its colour while the corner loses more than three quarters of
             // its blue. With a plain blue of 192 the corner has to be below 48. The comparison is
             // strict, so a corner that was already black fails.
             return same(g.pixel(centre), plain.pixel(centre)) && qBlue(g.pixel(corner)) < qBlue(plain.pixel(corner)) / 4;
         }},
        {"Camera Distortion", [](CNvAppFxInstance* i) { i->SetParamFloat("Intensity", 0); },
         [&](const QImage& g) { return same(g.pixel(centre), plain.pixel(centre)) && same(g.pixel(corner), plain.pixel(corner)); }},
        {"Optical Compensation", [](CNvAppFxInstance* i) { i->SetParamFloat("FOV", 0); },
         [&](const QImage& g) { return same(g.pixel(centre), plain.pixel(centre)) && same(g.pixel(corner), plain.pixel(corner)); }},
        {"Color Offset", [](CNvAppFxInstance* i) { i->SetParamColor("Color", 1, 1, 1, 1); },
         [&](const QImage& g) { return same(g.pixel(centre), plain.pixel(centre)); }},
    };
    for (const auto& row : rows) {
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(video->AppendBuiltinFx(QString::fromLatin1(row.name), &fx, 0, -1)) << row.name;
        row.set(fx->GetInstance());
        // Gives up the reference handed out by the append. The effect stays in the clip's list
        // until the removal by index below, so the instance is set up before this point.
        fx->Release();
        const QImage grabbed = context->GrabImageFromTimeline(timeline, 500000, 1, 1, 0);
        ASSERT_FALSE(grabbed.isNull()) << row.name;
        EXPECT_TRUE(row.expect(grabbed)) << row.name << " centre " << std::hex << grabbed.pixel(centre) << " corner "
                                         << grabbed.pixel(corner) << " plain " << plain.pixel(centre);
        // The effect just appended is the last in the list. Taking it off keeps the next row from
        // being judged with two effects at once.
        ASSERT_TRUE(video->RemoveFx(video->GetFxCount() - 1)) << row.name;
    }
}

namespace {

constexpr int kWideWidth = 1280;
constexpr int kWideHeight = 720;

template <typename Condition> bool PumpUntil(Condition condition)
{
    // Sleeps at least 1 ms per turn, so a condition that stays false gives up after no less than
    // 120 seconds. Events are processed in between because work queued to this thread would not
    // run during a plain sleep. The condition is called again for the return value, so it must be
    // safe to repeat.
    for (int i = 0; i < 120000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(1);
    }
    return condition();
}

// The share of sampled pixels (every 7th column and row) whose channels all lie within `levels`.
double ShareWithin(const QImage& a, const QImage& b, int levels, int dx = 0)
{
    // Compares a at x with b at x - dx. The 20-column margin keeps the shifted column inside b for
    // dx from -20 to 20, provided b is at least as large as a. A 1280x720 picture gives 178 x 102
    // = 18156 samples. Without samples the result is 0, so a null picture fails a check for a high
    // share.
    int n = 0, within = 0;
    for (int y = 3; y < a.height() - 3; y += 7)
        for (int x = 20; x < a.width() - 20; x += 7) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x - dx, y);
            ++n;
            within += std::abs(qRed(p) - qRed(q)) <= levels && std::abs(qGreen(p) - qGreen(q)) <= levels &&
                      std::abs(qBlue(p) - qBlue(q)) <= levels;
        }
    return n ? double(within) / n : 0;
}

// PSNR of the BT.709 luma: the export's 4:2:0 halves the chroma of a test pattern's sharp colour
// edges, which is the format's loss and not the looks'.
double LumaPsnr(const QImage& a, const QImage& b)
{
    double sum = 0;
    int n = 0;
    auto luma = [](QRgb p) { return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p); };
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const double d = luma(a.pixel(x, y)) - luma(b.pixel(x, y));
            sum += d * d;
            ++n;
        }
    // Identical pictures would divide by zero, so they get a fixed 100. Otherwise a mean squared
    // error of about 6.5 gives 40 dB and about 65 gives 30 dB, the two limits used by the export
    // check.
    return sum == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// The red channel's best horizontal match between two pictures, in whole pixels from -20 to 20.
int RedShift(const QImage& moved, const QImage& plain)
{
    int best = 0;
    double bestError = 1e300;
    // A positive result means the red content moved right, since moved at x is matched with plain
    // at x - s. The margin of 40 keeps x - s in range and lets all shifts sum over the same
    // pixels, so their errors compare directly. Ties keep the smallest s: a flat picture would
    // give -20, not 0, so the pictures need horizontal detail.
    for (int s = -20; s <= 20; ++s) {
        double error = 0;
        for (int y = 40; y < moved.height() - 40; y += 5)
            for (int x = 40; x < moved.width() - 40; x += 3) {
                const int d = qRed(moved.pixel(x, y)) - qRed(plain.pixel(x - s, y));
                error += double(d) * d;
            }
        if (error < bestError)
            bestError = error, best = s;
    }
    return best;
}

// The picture of the file's video stream at `index`, decoded by FFmpeg and converted to RGB as
// limited-range BT.709 (what the engine's export writes).
QImage DecodePicture(const QString& path, int index)
{
    // Stays null on every failure path, which is how the caller learns that nothing was decoded.
    QImage image;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return image;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    if (stream >= 0) {
        const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        // The stream's parameters must be in the context before it is opened. On failure the free
        // call also sets the pointer to null, and the loops below test that pointer.
        if (codec && (avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0 ||
                      avcodec_open2(codec, decoder, nullptr) < 0))
            avcodec_free_context(&codec);
    }
    int seen = 0;
    auto receive = [&] {
        // One packet may yield no frame or several, so this takes frames until the decoder wants
        // more input or has ended. Emptying it after each packet also keeps it ready to accept the
        // next one.
        while (image.isNull() && avcodec_receive_frame(codec, frame) >= 0) {
            // The counter advances for frames of any pixel format, so index is the zero-based
            // position in output order. If the wanted frame is not 8-bit planar 4:2:0, the image
            // stays null.
            if (seen++ == index && frame->format == AV_PIX_FMT_YUV420P) {
                image = QImage(frame->width, frame->height, QImage::Format_RGB32);
                for (int y = 0; y < frame->height; ++y)
                    for (int x = 0; x < frame->width; ++x) {
                        // Limited range puts black at 16 and white at 235, so 235 becomes 255.
                        // Rows are addressed through linesize because they may be padded beyond
                        // the width, and a 2x2 block of pixels shares one chroma sample.
                        const double l = (frame->data[0][y * frame->linesize[0] + x] - 16.0) * 255.0 / 219.0;
                        const double u = (frame->data[1][(y / 2) * frame->linesize[1] + x / 2] - 128.0) * 255.0 / 224.0;
                        const double v = (frame->data[2][(y / 2) * frame->linesize[2] + x / 2] - 128.0) * 255.0 / 224.0;
                        const double r = l + 2 * (1 - 0.2126) * v, b = l + 2 * (1 - 0.0722) * u;
                        // Green comes from solving the luma equation once red and blue are known.
                        // With neutral chroma all three equal the luma.
                        const double g = (l - 0.2126 * r - 0.0722 * b) / 0.7152;
                        // qRgb keeps the low 8 bits of a channel, so without the clamp a value of
                        // 260 would wrap to 4.
                        auto c = [](double value) { return int(std::lround(std::clamp(value, 0.0, 255.0))); };
                        image.setPixel(x, y, qRgb(c(r), c(g), c(b)));
                    }
            }
            av_frame_unref(frame);
        }
    };
    while (codec && image.isNull() && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0)
            receive();
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that input has ended. Frames held back for reordering come
    // out only then, and the wanted one may be among them.
    if (codec && image.isNull() && avcodec_send_packet(codec, nullptr) >= 0)
        receive();
    // These calls accept null pointers, so one exit path serves both the complete and the failed
    // setup.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return image;
}

SNvFxParamVal Position(float x, float y)
{
    // The type given here has to match the payload member filled below.
    SNvFxParamVal value(NV_FX_PARAM_TYPE_POSITION2D);
    value.payload.position[0] = x;
    value.payload.position[1] = y;
    return value;
}

} // namespace

// Works in three stages: plain reference grabs, a table of effects tested one at a time, then
// three effects stacked and exported, with one decoded picture compared to a grab.
TEST(ContextLooksEffects, TheLooksOnATestPatternClipInPreviewSeekAndExport)
{
    VANTREL_REQUIRE_GL();
    const QString clipPath = RequiredMediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast",
         "-crf", "10", "-pix_fmt", "yuv420p"},
        QStringLiteral("looks_testsrc2_720p_2s.mp4"));
    ASSERT_FALSE(clipPath.isEmpty());
    // A five-frame sequence of flat colours for the texture warp.
    CafFileSpec spec;
    spec.width = 32;
    spec.height = 18;
    spec.loopMode = 1;
    // The colours run from (0, 150, 20) to (160, 30, 60), so the five frames differ from one
    // another.
    for (int i = 0; i < 5; ++i) {
        QImage image(32, 18, QImage::Format_RGBA8888);
        image.fill(QColor(40 * i, 150 - 30 * i, 20 + 10 * i));
        spec.items << EncodeImage(image, "PNG");
    }
    const QString caf = MakeTempDir(QStringLiteral("looks-caf")) + "/warp.caf";
    ASSERT_TRUE(WriteCafFile(caf, spec));

    // Declared before the rig: the context reports to it until the rig closes the context.
    CallLog log;
    RecordingAppCallback app{&log};
    SEngineTimelineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(clipPath, kWideWidth, kWideHeight));
    CNvStreamingContext* context = rig.context;
    CNvProjTimeline* timeline = rig.timeline;
    CNvProjVideoClip* video = rig.video;
    context->SetCallback(&app);
    // The label the call log prints for this timeline; the expected finish line below contains it.
    app.names[timeline] = "t";
    auto grab = [&](int64_t ms) { return context->GrabImageFromTimeline(timeline, ms * 1000, 1, 1, 0); };
    // Taken while the clip has no effects. The times serve the frozen picture, the still checks
    // and the time-driven looks.
    const QImage plain40 = grab(40), plain = grab(500), plain1200 = grab(1200);
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(plain.width(), kWideWidth);
    const QPoint centre(kWideWidth / 2, kWideHeight / 2);

    using Set = std::function<void(CNvAppFxInstance*)>;
    using Check = std::function<void(const std::function<QImage(int64_t)>&)>;
    // A check receives the grab function rather than a picture, so it can choose its own times and
    // order. A null check selects the shared test for time-driven looks in the loop.
    const struct
    {
        const char* name;
        Set set;
        Check check;
    } rows[] = {
        {"Vignette", [](CNvAppFxInstance* i) { i->SetParamFloat("Degree", 1); },
         [&](const auto& g) {
             const QImage got = g(500);
             EXPECT_LE(qGray(got.pixel(2, 2)), 3) << "Max Alpha at the corners";
             EXPECT_LE(qGray(got.pixel(kWideWidth - 3, kWideHeight - 3)), 3);
             const QRgb c = got.pixel(centre), p = plain.pixel(centre);
             EXPECT_LE(std::abs(qRed(c) - qRed(p)) + std::abs(qGreen(c) - qGreen(p)) + std::abs(qBlue(c) - qBlue(p)), 6);
         }},
        {"Multi Shots",
         [](CNvAppFxInstance* i) {
             i->SetParamInt("Horizontal Shot Count", 2);
             i->SetParamInt("Vertical Shot Count", 2);
         },
         [&](const auto& g) {
             const QImage got = g(500);
             // The reference is a nearest-pixel reduction, which can differ from the engine's
             // scaling at sharp edges. Hence the wide tolerance of 24 levels and a required share
             // of 85% rather than nearly all.
             const QImage half = plain.scaled(kWideWidth / 2, kWideHeight / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
             for (int tile = 0; tile < 4; ++tile) {
                 const QImage part = got.copy((tile % 2) * kWideWidth / 2, (tile / 2) * kWideHeight / 2, kWideWidth / 2,
                                              kWideHeight / 2);
                 EXPECT_GT(ShareWithin(part, half, 24), 0.85) << "tile " << tile;
             }
         }},
        {"Camera Distortion", [](CNvAppFxInstance* i) { i->SetParamFloat("Intensity", 0); },
         [&](const auto& g) { EXPECT_GT(ShareWithin(g(500), plain, 2), 0.99); }},
        {"Optical Compensation", [](CNvAppFxInstance* i) { i->SetParamFloat("FOV", 0); },
         [&](const auto& g) { EXPECT_GT(ShareWithin(g(500), plain, 2), 0.99); }},
        {"Fill Color", [](CNvAppFxInstance* i) { i->SetParamColor("Color", 0.5f, 0.5f, 0.5f, 1); },
         [&](const auto& g) {
             const QImage got = g(500);
             int coloured = 0;
             for (int y = 5; y < kWideHeight; y += 37)
                 for (int x = 5; x < kWideWidth; x += 41) {
                     const QRgb p = got.pixel(x, y);
                     coloured += std::abs(qRed(p) - qGreen(p)) > 3 || std::abs(qBlue(p) - qGreen(p)) > 3;
                 }
             EXPECT_EQ(coloured, 0) << "grey gives grey";
         }},
        {"Chromatic Aberration",
         [](CNvAppFxInstance* i) { ASSERT_TRUE(i->SetParamValue("R Shift Vector", Position(0.01f, 0), true)); },
         [&](const auto& g) {
             const QImage got = g(500);
             const int shift = RedShift(got, plain);
             // The vector is a fraction of the width: 0.01 x 1280 = 12.8 pixels to the right. The
             // search tries whole pixels, so either neighbour is accepted.
             EXPECT_TRUE(shift == 12 || shift == 13) << "red moved " << shift << " px, 12.8 expected";
             int kept = 0, n = 0;
             for (int y = 5; y < kWideHeight; y += 11)
                 for (int x = 5; x < kWideWidth; x += 13, ++n) {
                     const QRgb a = got.pixel(x, y), b = plain.pixel(x, y);
                     kept += std::abs(qGreen(a) - qGreen(b)) <= 3 && std::abs(qBlue(a) - qBlue(b)) <= 3;
                 }
             EXPECT_GT(double(kept) / n, 0.99) << "green and blue stay";
         }},
        {"Static Frame",
         [](CNvAppFxInstance* i) {
             i->SetParamInt("Start Time", 0);
             i->SetParamInt("Interval", 1000);
         },
         [&](const auto& g) {
             ASSERT_FALSE(g(40).isNull());
             EXPECT_GT(ShareWithin(g(500), plain40, 2), 0.99) << "the picture of the first 80 ms stays";
             // Guards the check above: if the clip hardly changed between 40 and 500 ms, a look
             // that froze nothing would pass too.
             EXPECT_LT(ShareWithin(plain, plain40, 2), 0.95) << "the clip itself moves";
         }},
        {"Signal Generator", [](CNvAppFxInstance* i) { i->SetParamFloat("Amplitude", 0.05); }, nullptr},
        {"Noise", [](CNvAppFxInstance* i) { i->SetParamFloat("Intensity", 0.6); }, nullptr},
        {"Texture Warp", [&](CNvAppFxInstance* i) { i->SetParamString("Tex File Path", caf); }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(video->AppendBuiltinFx(QString::fromLatin1(row.name), &fx, 0, -1));
        row.set(fx->GetInstance());
        fx->Release();
        if (row.check) {
            // A fatal assertion inside a check leaves that lambda alone, so the loop still goes on
            // to remove the effect.
            row.check(grab);
        } else {
            // Time-driven: the picture at 1.2 s grabbed in sequence equals the one grabbed after a
            // backward seek, and differs from the plain clip.
            ASSERT_FALSE(grab(1160).isNull());
            const QImage inSequence = grab(1200);
            ASSERT_FALSE(grab(200).isNull());
            const QImage afterSeek = grab(1200);
            // Zero tolerance asks for identical colours at all sampled pixels. The exact
            // comparison with 1.0 holds because equal counts divide to exactly 1.
            EXPECT_EQ(ShareWithin(afterSeek, inSequence, 0), 1.0);
            EXPECT_LT(ShareWithin(inSequence, plain1200, 2), 0.9) << "the look shows";
        }
        ASSERT_TRUE(video->RemoveFx(video->GetFxCount() - 1));
    }

    // One export with three looks decodes back to the grabbed pictures.
    for (const char* name : {"Vignette", "Chromatic Aberration", "Multi Shots"}) {
        // Unlike in the table, these effects are not removed, so the grab and the export both see
        // all three together.
        CNvProjVideoFx* fx = nullptr;
        ASSERT_TRUE(video->AppendBuiltinFx(QString::fromLatin1(name), &fx, 0, -1)) << name;
        CNvAppFxInstance* i = fx->GetInstance();
        if (qstrcmp(name, "Vignette") == 0)
            i->SetParamFloat("Degree", 0.6);
        else if (qstrcmp(name, "Multi Shots") == 0)
            i->SetParamInt("Horizontal Shot Count", 2);
        else
            i->SetParamValue("R Shift Vector", Position(0.005f, 0), true);
        fx->Release();
    }
    // At 25 fps a picture lasts 40 ms, so 480 ms is picture 12 of an export starting at 0, the
    // index decoded below.
    const QImage grabbed = grab(480);
    const QString out = MakeTempDir(QStringLiteral("looks-export")) + "/looks.mp4";
    // At the timeline's size (grade 2: 720 lines) and a quality whose losses stay well below the check.
    CNvMap<CNvString, CNvVariant> quality;
    quality.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(8)));
    ASSERT_TRUE(context->CompileTimeline(timeline, 0, 1000000, out, 2, 0, 1.0f, quality, 0));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("app OnCompileFinished") > 0; }));
    // Comparing the whole list also demands that the finish was reported exactly once.
    EXPECT_EQ(log.With("app OnCompileFinished"), std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"});
    const QImage decoded = DecodePicture(out, 12);
    ASSERT_FALSE(decoded.isNull());
    // The luma comparison reads both pictures at the same coordinates, so the sizes must agree
    // first.
    ASSERT_EQ(decoded.size(), grabbed.size());
    EXPECT_GE(LumaPsnr(decoded, grabbed), 40.0);
    // Without this, an export that dropped the looks could go unnoticed if the looks barely
    // changed the grab.
    EXPECT_LT(LumaPsnr(decoded, plain), 30.0) << "the export carries the looks";
}
