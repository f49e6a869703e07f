/*
 * Builds synthetic video frames and tone blocks, pushes them through a file writer, and reads the
 * finished file back so that tests can compare it with what went in. WriteFile is the writing
 * half: it adds the streams, starts the writer, feeds it frames from MakeYuvFrame or MakeRgbaFrame
 * interleaved with blocks from MakeToneBlock, and flushes. The reading half looks at the file in
 * three ways: ffprobe's JSON, the encoder's settings text found in the raw bytes, and luma decoded
 * with libavcodec. Pictures and sound are pure functions of an index or sample position, so
 * ExpectedLuma can recompute a frame's clean luma at any time and Psnr can score the decoded one
 * against it.
 */
#include "tests/engine/output/output_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantrel::test::output {

CNvFileWriterOptions Options(std::initializer_list<std::pair<const char*, CNvVariant>> entries)
{
    CNvFileWriterOptions options;
    for (const auto& entry : entries)
        options.insert(QString::fromUtf8(entry.first), entry.second);
    return options;
}

CNvVariant Text(const char* utf8)
{
    return CNvVariant(QString::fromUtf8(utf8));
}

// The creation result goes to *result on success and failure alike; pass null when only the writer
// matters.
CNvComPtr<INvAVFileWriter> MakeWriter(const QString& path, const CNvFileWriterOptions& options, int32_t flags,
                                      INvAVFileWriterCallback* callback, NvResult* result)
{
    CNvComPtr<INvAVFileWriterFactory> factory;
    CreateFFmpegFileWriterFactory(factory.ReleaseAndGetAddressOf());
    factory->SetCallback(callback);
    CNvComPtr<INvAVFileWriter> writer;
    const NvResult created = factory->CreateWriter(path, options, flags, writer.ReleaseAndGetAddressOf());
    if (result)
        *result = created;
    return writer;
}

namespace {

// One allocator serves every frame: the static is initialised on the first call, and nothing here
// releases it afterwards.
INvVideoFrameAllocator* HostVideoAllocator()
{
    static INvVideoFrameAllocator* allocator = [] {
        INvVideoFrameAllocator* a = nullptr;
        NvCreateHostVideoFrameAllocator(0, &a);
        return a;
    }();
    return allocator;
}

INvAudioSamplesAllocator* HostAudioAllocator()
{
    static INvAudioSamplesAllocator* allocator = [] {
        INvAudioSamplesAllocator* a = nullptr;
        NvCreateHostAudioSamplesAllocator(&a);
        return a;
    }();
    return allocator;
}

// The allocation result is not passed on, so callers test the returned pointer before they touch
// the planes.
CNvComPtr<INvVideoFrame> AllocateFrame(int32_t format, int width, int height)
{
    const SNvImagePosition position{width, height, 0, 0};
    const SNvRational square{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    HostVideoAllocator()->AllocateVideoFrame(format, &position, &square, &square, 0,
                                             frame.ReleaseAndGetAddressOf());
    return frame;
}

} // namespace

// Each pixel is 128 + 80 * column * row, with both factors within -1..1, so luma stays within
// 48..208 and never needs clamping. At index 0 the pixel x=0, y=0 gives sin(0) * cos(0) = 0 and so
// 128, while x=36, y=0 comes to about 208. Sines and cosines are computed once per column and per
// row instead of once per pixel.
std::vector<uint8_t> ExpectedLuma(int width, int height, int index)
{
    std::vector<double> columns(static_cast<size_t>(width));
    std::vector<double> rows(static_cast<size_t>(height));
    for (int x = 0; x < width; ++x)
        columns[size_t(x)] = std::sin(x / 23.0 + index * 0.15);
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = std::cos(y / 17.0 - index * 0.1);
    std::vector<uint8_t> luma(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            luma[size_t(y) * size_t(width) + size_t(x)] =
                uint8_t(std::lround(128.0 + 80.0 * columns[size_t(x)] * rows[size_t(y)]));
    return luma;
}

// Luma is ExpectedLuma plus the optional noise, so with noise above 0 the frame differs from what
// ExpectedLuma returns for the same index. Returns null when the frame can't be allocated.
CNvComPtr<INvVideoFrame> MakeYuvFrame(int width, int height, int index, int32_t format, int noise)
{
    CNvComPtr<INvVideoFrame> frame = AllocateFrame(format, width, height);
    if (!frame)
        return frame;
    SNvVideoFramePlanes planes = {};
    frame->GetPlanes(&planes);
    const std::vector<uint8_t> luma = ExpectedLuma(width, height, index);
    const bool deep = format == NV_PIXFMT_YUV420P10;
    // Seeding from the index gives every frame its own noise, yet the same frame gets the same
    // noise on each run.
    uint32_t seed = 0x9e3779b9u * uint32_t(index + 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int value = luma[size_t(y) * size_t(width) + size_t(x)];
            if (noise > 0) {
                seed = seed * 1664525u + 1013904223u;
                // The top byte of the state is folded into -noise..noise: with noise 3 it is taken
                // modulo 7, giving 0..6, and then lowered by 3. The clamp keeps the sum from
                // wrapping when it is cut to 8 bits.
                value = std::clamp(value + int(seed >> 24) % (2 * noise + 1) - noise, 0, 255);
            }
            const uint8_t v = uint8_t(value);
            // Ten-bit samples sit in the low bits of 16-bit words, so an 8-bit 128 is stored as
            // 512. Pitches count bytes, which is why the row offset is added before the cast to
            // uint16_t.
            if (deep)
                reinterpret_cast<uint16_t*>(planes.planes[0] + y * planes.pitches[0])[x] = uint16_t(v) << 2;
            else
                planes.planes[0][y * planes.pitches[0] + x] = v;
        }
    }
    for (int p = 1; p <= 2; ++p) {
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                // The two chroma planes mirror each other around 128: where x + y + index is 0,
                // plane 1 holds 108 and plane 2 holds 148. The diagonal pattern moves by one
                // sample per index.
                const int v = 128 + (p == 1 ? 1 : -1) * ((x + y + index) % 40 - 20);
                if (deep)
                    reinterpret_cast<uint16_t*>(planes.planes[p] + y * planes.pitches[p])[x] =
                        uint16_t(v << 2);
                else
                    planes.planes[p][y * planes.pitches[p] + x] = uint8_t(v);
            }
        }
    }
    return frame;
}

CNvComPtr<INvVideoFrame> MakeRgbaFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    CNvComPtr<INvVideoFrame> frame = AllocateFrame(NV_PIXFMT_RGBA, width, height);
    if (!frame)
        return frame;
    SNvVideoFramePlanes planes = {};
    frame->GetPlanes(&planes);
    for (int y = 0; y < height; ++y) {
        // Rows are found through the pitch, since a row may take more bytes than 4 * width.
        uint8_t* row = planes.planes[0] + y * planes.pitches[0];
        for (int x = 0; x < width; ++x) {
            row[4 * x] = r;
            row[4 * x + 1] = g;
            row[4 * x + 2] = b;
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

// All channels carry the same tone, peaking at 0.4 of full scale, or about 13106 in 16-bit
// samples. Only the three planar formats in the switch are filled.
CNvComPtr<INvAudioSamples> MakeToneBlock(int32_t format, int rate, int channels, int count, int64_t first)
{
    CNvComPtr<INvAudioSamples> block;
    HostAudioAllocator()->AllocateAudioSamples(format, rate, count, channels, block.ReleaseAndGetAddressOf());
    if (!block)
        return block;
    block->SetActualSampleCount(count);
    SNvAudioSamplesPlanes planes = {};
    block->GetPlanes(&planes);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < count; ++i) {
            // The phase comes from the absolute sample position, so a block starting where the
            // previous one ended continues the wave without a jump.
            const float v = float(0.4 * std::sin(2.0 * M_PI * 440.0 * double(first + i) / rate));
            switch (format) {
            case NV_SAMPLEFMT_FLTP:
                reinterpret_cast<float*>(planes.planes[c])[i] = v;
                break;
            case NV_SAMPLEFMT_S16P:
                reinterpret_cast<int16_t*>(planes.planes[c])[i] = int16_t(v * 32767);
                break;
            case NV_SAMPLEFMT_S32P:
                reinterpret_cast<int32_t*>(planes.planes[c])[i] = int32_t(v * 2147483647.0);
                break;
            default:
                break;
            }
        }
    }
    return block;
}

SNvVideoResolution Resolution(int width, int height, int32_t bitDepthField)
{
    return SNvVideoResolution{width, height, 1, 1, 1, 1, bitDepthField};
}

NvResult WriteFile(INvAVFileWriter* writer, const SWriteJob& job)
{
    NvResult r = writer->AddVideoStream(Resolution(job.width, job.height, job.bitDepthField),
                                        SNvRational{job.fps, 1}, job.pixelFormat, job.rotation);
    if (r < 0)
        return r;
    int32_t sampleFormat = NV_SAMPLEFMT_FLTP;
    if (job.audio) {
        CNvVector<int32_t> formats;
        writer->GetSupportedAudioSampleFormats(&formats);
        // Float is kept if the writer lists it or lists nothing; otherwise the first format
        // offered is used, and the tone blocks are made in that same format.
        if (!formats.isEmpty() && !formats.contains(NV_SAMPLEFMT_FLTP))
            sampleFormat = formats.first();
        r = writer->AddAudioStream(SNvAudioResolution{48000, sampleFormat, 2});
        if (r < 0)
            return r;
    }
    if ((r = writer->StartWriting()) < 0)
        return r;
    const int64_t duration = int64_t(job.frames) * 1000000 / job.fps;
    // Asked for only after StartWriting; every audio block is made exactly this long.
    const int frameSize = job.audio ? writer->GetAudioFrameSize(0) : 0;
    int64_t audioSample = 0;
    for (int i = 0; i < job.frames; ++i) {
        const int64_t time = int64_t(i) * 1000000 / job.fps;
        CNvComPtr<INvVideoFrame> frame =
            job.pixelFormat == NV_PIXFMT_RGBA
                ? MakeRgbaFrame(job.width, job.height, uint8_t(i * 20), 100, 200)
                : MakeYuvFrame(job.width, job.height, i, job.pixelFormat, job.noise);
        if ((r = writer->WriteVideoFrame(frame.Get(), time)) < 0)
            return r;
        // Audio is written until its next block would start at or after the end of this video
        // frame, which keeps both streams in step. At 30 fps with 1024-sample blocks, frame 0 ends
        // at 33333 µs: blocks starting at 0 and 21333 are written, and the one at 42666 waits for
        // frame 1. Blocks are never shortened, so the sound may run past the last picture. The
        // loop needs a positive frameSize to advance.
        while (job.audio &&
               audioSample * 1000000 / 48000 < std::min<int64_t>(time + 1000000 / job.fps, duration)) {
            CNvComPtr<INvAudioSamples> block = MakeToneBlock(sampleFormat, 48000, 2, frameSize, audioSample);
            INvAudioSamples* blocks[] = {block.Get()};
            const int64_t times[] = {audioSample * 1000000 / 48000};
            if ((r = writer->WriteAudioSamples(blocks, times)) < 0)
                return r;
            audioSample += frameSize;
        }
    }
    writer->FlushVideoStream();
    if (job.audio)
        writer->FlushAudioStreams();
    return writer->FlushWriter();
}

QJsonObject Probe(const QString& path, bool packets)
{
    QProcess probe;
    QStringList arguments{"-v", "error", "-of", "json", "-show_format", "-show_streams"};
    if (packets)
        arguments << "-show_packets";
    arguments << path;
    probe.start(QStringLiteral("ffprobe"), arguments);
    // A missing ffprobe, a timeout and a nonzero exit code all end in the same empty object.
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

QJsonObject FirstStream(const QJsonObject& probe, const char* codecType)
{
    for (const QJsonValue& stream : probe.value("streams").toArray()) {
        if (stream.toObject().value("codec_type").toString() == QLatin1String(codecType))
            return stream.toObject();
    }
    return {};
}

// Searches the raw bytes of the whole file instead of parsing the container, so it works the same
// for any container that stores the text in one piece. The text runs from the marker to the next
// zero byte, or to the end of the file if there is none.
QString EncoderSettingsText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    for (const char* marker : {"x264 - core", "x265 (build"}) {
        const int at = bytes.indexOf(marker);
        if (at >= 0) {
            int end = bytes.indexOf('\0', at);
            if (end < 0)
                end = bytes.size();
            return QString::fromLatin1(bytes.mid(at, end - at));
        }
    }
    return {};
}

QString EncoderSetting(const QString& settings, const QString& name)
{
    const QStringList words = settings.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        // Including the equals sign forces a match on the whole name, so asking for "ref" does not
        // pick up a longer name that merely begins with it. For "crf=23.0" the result is "23.0".
        if (word.startsWith(name + QLatin1Char('=')))
            return word.mid(name.size() + 1);
    }
    return {};
}

// A file that can't be opened or has no video stream gives an empty result. Width and height are
// those of the last decoded frame.
SDecodedVideo DecodeVideo(const QString& path)
{
    SDecodedVideo result;
    AVFormatContext* demuxer = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&demuxer, name.constData(), nullptr, nullptr) < 0)
        return result;
    avformat_find_stream_info(demuxer, nullptr);
    const int index = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&demuxer);
        return result;
    }
    AVStream* stream = demuxer->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    // Collects every frame the decoder has ready. It runs after each packet because one packet may
    // yield no frame or several.
    auto take = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            result.width = frame->width;
            result.height = frame->height;
            std::vector<uint8_t> luma(size_t(frame->width) * size_t(frame->height));
            // The context is reused while size and format stay the same and rebuilt when they
            // change.
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr,
                                       nullptr, nullptr);
            uint8_t* out[4] = {luma.data(), nullptr, nullptr, nullptr};
            int outPitch[4] = {frame->width, 0, 0, 0};
            // Plain 8-bit 4:2:0 luma is copied as stored, so comparisons see the exact decoded
            // values; other formats, such as 10-bit, are converted to 8-bit gray. The copy goes
            // row by row because linesize may include padding.
            if (AVPixelFormat(frame->format) == AV_PIX_FMT_YUV420P ||
                AVPixelFormat(frame->format) == AV_PIX_FMT_YUVJ420P) {
                for (int y = 0; y < frame->height; ++y)
                    std::memcpy(luma.data() + size_t(y) * size_t(frame->width),
                                frame->data[0] + ptrdiff_t(y) * frame->linesize[0], size_t(frame->width));
            } else {
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out, outPitch);
            }
            result.luma.push_back(std::move(luma));
            // Timestamps go from the stream's time base to milliseconds: 512 in units of 1/15360 s
            // becomes 33. A frame without a timestamp gets -1, keeping ptsMs aligned with luma.
            result.ptsMs.push_back(
                frame->best_effort_timestamp == AV_NOPTS_VALUE
                    ? -1
                    : av_rescale_q(frame->best_effort_timestamp, stream->time_base, {1, 1000}));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(demuxer, packet) >= 0) {
        if (packet->stream_index == index)
            avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        take();
    }
    // A null packet tells the decoder that the input has ended; without it, frames still held back
    // for reordering would be missing from the end.
    avcodec_send_packet(decoder, nullptr);
    take();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&demuxer);
    return result;
}

// Returns decibels against a peak of 255. If every sample is off by 1, the mean squared error is 1
// and the result is about 48.1. Empty or differently sized inputs score 0, and identical ones
// score 99 because the formula would divide by zero.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0.0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// Hidden and system entries are included so that leftover dot files show up too; subfolders are
// not listed. Sorting by name lets a test compare against a fixed list.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace vantrel::test::output
