// Frame sequences (CAF) against the plain decoders doing the same work in the same program:
//   - "MP4 " sequential decode: every frame of a 512 x 512 H.264 sequence (100 frames, a key frame
//     every 25) in playing order through CNvCafReader::ReadFrame, against a plain libavcodec
//     read/send/receive loop over the same embedded file (one decoding thread in both, as the
//     sequence decoder runs); frames per second, ours / plain should stay at 0.9 or above;
//   - JPEG item: one 1280 x 720 JPEG frame of a sequence through CNvCafReader::ReadFrameImage,
//     against QImageReader decoding the same bytes from memory; frames per second, likewise.
// Each benchmark counts the frames it really got and fails the run when one is missing. The inputs
// are made once per run with the ffmpeg tool and Qt in a temporary folder.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"

#include "bench/bench_media.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

namespace {

// Keep this a multiple of 25: the clip is made as kVideoFrames / 25 whole seconds at 25 frames a
// second, so 100 gives 4 s and 100 frames, while 110 would also give 4 s and both MP4 benchmarks
// would miss frames.
constexpr int kVideoFrames = 100;
constexpr int kJpegFrames = 8;

// Created on first use and removed with its contents at normal program exit, so the paths cached
// by the fixture functions below stay valid for the whole run.
QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A sequence file: the 64-byte header, the frame table right after it, then the items.
QByteArray BuildCaf(const char* tag, int width, int height, const QList<QByteArray>& items)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // writeRawData puts down just the four characters; streaming a const char* with << would add a
    // length prefix and shift every later field. The tag therefore has to supply four bytes, hence
    // the trailing space in "MP4 ".
    out.writeRawData(".CAF", 4);
    out << quint32(1) << quint32(64);
    out.writeRawData(tag, 4);
    // These fields must bring the header to exactly 64 bytes: 16 so far, ten 32-bit values make
    // 56, and the closing 64-bit value makes 64. Adding or resizing one moves the table away from
    // where the offsets below assume it is.
    out << quint32(0) << quint32(width) << quint32(height) << quint32(1) << quint32(1) << quint32(25)
        << quint32(1) << quint32(items.size()) << quint32(0) << quint32(0) << quint64(64);
    // Offsets count from the start of the file. Each table entry takes 16 bytes (64-bit offset,
    // 32-bit size, 32-bit zero), so with 8 items the first body starts at 64 + 8 * 16 = 192 and
    // the next at 192 plus the first item's size.
    quint64 offset = 64 + quint64(items.size()) * 16;
    for (const QByteArray& item : items) {
        out << offset << quint32(item.size()) << quint32(0);
        offset += quint64(item.size());
    }
    // Bodies follow in table order with no padding between them, which is what the running offset
    // above counted on.
    for (const QByteArray& item : items)
        out.writeRawData(item.constData(), item.size());
    return bytes;
}

// A short write counts as failure too, so callers keep a path only when every byte was accepted.
bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The embedded video on its own, and the sequence that embeds it.
const QString& VideoPath()
{
    // Stays empty until ffmpeg succeeds, so an empty result is how callers learn that there is no
    // fixture, and a later call tries again.
    static QString path;
    if (path.isEmpty()) {
        const QString target = Folder().path() + "/bench_512.mp4";
        // No B-frames keeps decoding order equal to playing order. Setting the largest and
        // smallest key frame distance both to 25 and turning scene-cut detection off pins the key
        // frames to 0, 25, 50 and 75.
        if (BenchRunFfmpeg({"-f",
                            "lavfi",
                            "-i",
                            QString("testsrc2=s=512x512:r=25:d=%1").arg(kVideoFrames / 25),
                            "-c:v",
                            "libx264",
                            "-preset",
                            "veryfast",
                            "-bf",
                            "0",
                            "-g",
                            "25",
                            "-keyint_min",
                            "25",
                            "-sc_threshold",
                            "0",
                            "-pix_fmt",
                            "yuv420p",
                            "-movflags",
                            "+faststart"},
                           target))
            path = target;
    }
    return path;
}

// The whole MP4 file goes in as a single item, so the table has one entry although the benchmark
// expects the reader to report 100 frames.
const QString& VideoCafPath()
{
    static QString path;
    if (path.isEmpty() && !VideoPath().isEmpty()) {
        QFile video(VideoPath());
        if (!video.open(QIODevice::ReadOnly))
            return path;
        const QString target = Folder().path() + "/bench_512.caf";
        if (Write(target, BuildCaf("MP4 ", 512, 512, {video.readAll()})))
            path = target;
    }
    return path;
}

const QByteArray& JpegBytes()
{
    static QByteArray bytes;
    // Encoded once and then shared, so the sequence items and the QImageReader benchmark decode
    // identical bytes.
    if (bytes.isEmpty()) {
        QImage image(1280, 720, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb((x * 7) & 0xFF, (y * 3) & 0xFF, ((x ^ y) * 5) & 0xFF);
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
    }
    return bytes;
}

// All eight items hold the same JPEG, but each has its own copy and table entry, so the decoding
// work is equal whichever index is read.
const QString& JpegCafPath()
{
    static QString path;
    if (path.isEmpty()) {
        QList<QByteArray> items;
        for (int i = 0; i < kJpegFrames; ++i)
            items << JpegBytes();
        const QString target = Folder().path() + "/bench_jpeg.caf";
        if (Write(target, BuildCaf("JPEG", 1280, 720, items)))
            path = target;
    }
    return path;
}

void BM_Mp4SequentialDecode_Ours(benchmark::State& state)
{
    // Asking for the path here builds the fixture before the timed loop starts, so running ffmpeg
    // and writing the files are not measured.
    if (VideoCafPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    int64_t frames = 0;
    for (auto _ : state) {
        // The reader is opened anew in each iteration, as the plain loop reopens its demuxer and
        // decoder, so both figures include the cost of opening and each pass starts at frame 0.
        CNvCafReader reader(VideoCafPath());
        if (reader.GetFrameCount() != kVideoFrames)
            return state.SkipWithError("open failed");
        for (uint32_t i = 0; i < kVideoFrames; ++i) {
            // Declared inside the loop so that this reference to a frame is dropped before the
            // next one is read.
            CNvComPtr<INvVideoFrame> colour;
            reader.ReadFrame(i, colour.ReleaseAndGetAddressOf(), nullptr);
            if (!colour)
                return state.SkipWithError("frame missing");
            benchmark::DoNotOptimize(colour.Get());
            ++frames;
        }
    }
    // Frames summed over all iterations; the library divides them by the measured time to report
    // frames per second.
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_Mp4SequentialDecode_Ours)->Unit(benchmark::kMillisecond);

void BM_Mp4SequentialDecode_Plain(benchmark::State& state)
{
    if (VideoPath().isEmpty())
        return state.SkipWithError("no fixture");
    int64_t frames = 0;
    // Held in a named variable because constData() points into it and is used in every iteration.
    const QByteArray utf8 = VideoPath().toUtf8();
    for (auto _ : state) {
        AVFormatContext* demuxer = nullptr;
        if (avformat_open_input(&demuxer, utf8.constData(), nullptr, nullptr) < 0)
            return state.SkipWithError("open failed");
        const int index = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(demuxer->streams[index]->codecpar->codec_id);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, demuxer->streams[index]->codecpar);
        // Has to be set before avcodec_open2, which sets up the decoder's threading.
        decoder->thread_count = 1;
        avcodec_open2(decoder, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int got = 0;
        bool draining = false;
        // Takes every frame the decoder has ready before feeding it another packet. EAGAIN means
        // it needs input; at the end of the file a null packet switches it to draining, which
        // hands out the frames it still holds until receive reports the end.
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame);
            if (received == 0) {
                ++got;
                continue;
            }
            // Once draining there is no more input to give, so any result other than a frame ends
            // the loop, EAGAIN included.
            if (received != AVERROR(EAGAIN) || draining)
                break;
            if (av_read_frame(demuxer, packet) < 0) {
                avcodec_send_packet(decoder, nullptr);
                draining = true;
                continue;
            }
            if (packet->stream_index == index)
                avcodec_send_packet(decoder, packet);
            // Runs for packets of other streams as well, since av_read_frame hands over a
            // reference that must be released before the packet is reused.
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&demuxer);
        if (got != kVideoFrames)
            return state.SkipWithError("frames missing");
        frames += got;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_Mp4SequentialDecode_Plain)->Unit(benchmark::kMillisecond);

void BM_JpegItem_Ours(benchmark::State& state)
{
    if (JpegCafPath().isEmpty())
        return state.SkipWithError("no fixture");
    // Opened once outside the timed loop, so unlike the MP4 pair this measures reading and
    // decoding an item without the cost of opening the file.
    CNvCafReader reader(JpegCafPath());
    if (reader.GetFrameCount() != kJpegFrames)
        return state.SkipWithError("open failed");
    int64_t frames = 0;
    uint32_t index = 0;
    for (auto _ : state) {
        const QImage image = reader.ReadFrameImage(index);
        // A failed read shows up here as well, because a null QImage has width 0.
        if (image.width() != 1280)
            return state.SkipWithError("frame missing");
        benchmark::DoNotOptimize(image.constBits());
        // Steps through 0 to 7 and wraps, so two iterations in a row never ask for the same item.
        index = (index + 1) % kJpegFrames;
        ++frames;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_JpegItem_Ours)->Unit(benchmark::kMillisecond);

void BM_JpegItem_QImageReader(benchmark::State& state)
{
    const QByteArray bytes = JpegBytes();
    int64_t frames = 0;
    for (auto _ : state) {
        // The buffer shares the JPEG bytes instead of copying them. It must be open before the
        // reader uses it and outlive it, which the declaration order ensures.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (image.width() != 1280)
            return state.SkipWithError("frame missing");
        benchmark::DoNotOptimize(image.constBits());
        ++frames;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_JpegItem_QImageReader)->Unit(benchmark::kMillisecond);

} // namespace
