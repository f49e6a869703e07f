// Costs of the media probes that run per imported file: reading the HEVC transfer characteristics
// from a decoder configuration record, loading a web AV playlist header and in full, and decoding a
// 1080p JPEG whole against decoding it straight to a preview size (the decoder's scaled decode).
#include "engine/foundation/nv_log.h"
#include "engine/media/images/nv_image_decoding.h"
#include "engine/media/readers/nv_hevc_parameter_sets.h"
#include "engine/media/web/nv_web_av_file_info.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

namespace {

// VPS, SPS (10-bit, HLG) and PPS of a small x265 clip, as a decoder configuration record.
QByteArray HlgRecord()
{
    const QByteArray units[] = {
        QByteArray::fromHex("40010c01ffff02200000030090000003000003001e959809"),
        QByteArray::fromHex(
            "42010102200000030090000003000003001ea0208104d96566924caf016a122412080000030008000003005040"),
        QByteArray::fromHex("4401c172b46240"),
    };
    // The fixed part of the record is 22 bytes. Only the version byte is filled in; the profile
    // and layout fields stay zero.
    QByteArray record(22, '\0');
    record[0] = 1;
    // Number of arrays that follow, one per unit; it must change together with units.
    record.append(char(3));
    for (const QByteArray& unit : units) {
        // Each array opens with the completeness bit and the NAL type, taken from bits 1 to 6 of
        // the unit's first byte: 0x42 gives 33, an SPS, stored as 0xA1. A big-endian 16-bit count
        // of 1 follows, then the unit's length in the same form, so the 7-byte PPS gets 00 07.
        record.append(char(0x80 | ((uchar(unit[0]) >> 1) & 0x3F))).append('\0').append('\1');
        record.append(char(unit.size() >> 8)).append(char(unit.size() & 0xFF)).append(unit);
    }
    return record;
}

void BM_HevcTransferFromRecord(benchmark::State& state)
{
    const QByteArray record = HlgRecord();
    int32_t transfer = 0;
    for (auto _ : state) {
        const int32_t result = NvHevcGetTransferCharacteristics(
            reinterpret_cast<const uint8_t*>(record.constData()), size_t(record.size()), &transfer);
        benchmark::DoNotOptimize(result);
    }
    // 18 is the HLG code in the HEVC colour description. Since transfer starts at 0, a parse that
    // never writes it fails here.
    if (transfer != 18)
        state.SkipWithError("the record did not give HLG");
}
BENCHMARK(BM_HevcTransferFromRecord);

QByteArray Playlist(int slices)
{
    // The header states a fixed 3600000 ms, which agrees with the slices only for 1800 of them at
    // 2 s each.
    QByteArray text =
        "#EXTM3U\n#EXT-X-KORVEL-MEDIA-TYPE:video\n#EXT-X-KORVEL-DURATION:3600000\n"
        "#EXT-X-KORVEL-WIDTH:1920\n#EXT-X-KORVEL-HEIGHT:1080\n#EXT-X-KORVEL-FRAMERATE:30/1\n"
        "#EXT-X-KORVEL-GOPSIZE:30\n#EXT-X-KORVEL-SAMPLERATE:48000\n#EXT-X-KORVEL-CHANNELCOUNT:2\n"
        "#EXT-X-KORVEL-HOST:https://cdn.example.com/assets/u1\n#EXT-X-KORVEL-ASSETUUID:u1\n";
    for (int i = 0; i < slices; ++i)
        text += "#EXTINF:2.0,\nslice-" + QByteArray::number(i) + ".ts\n";
    return text;
}

void BM_PlaylistLoad(benchmark::State& state)
{
    QByteArray text = Playlist(1800); // one hour in two-second slices
    const bool headerOnly = state.range(0) != 0;
    size_t slices = 0;
    for (auto _ : state) {
        // A new buffer per iteration starts reading at position 0; a reused one would be at its
        // end after the first load.
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        const auto info = CNvWebAVFileInfo::LoadFromDevice(buffer, QStringLiteral("bench.m3u8"), headerOnly);
        if (!info) {
            state.SkipWithError("playlist refused");
            return;
        }
        slices = info->slices.size();
    }
    state.counters["slices"] = double(slices);
}
BENCHMARK(BM_PlaylistLoad)->Arg(1)->Arg(0)->ArgNames({"header_only"});

QByteArray Jpeg1080p()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    // QImage leaves its pixels uninitialised, so this fill has to cover the whole picture.
    painter.fillRect(image.rect(), gradient);
    // The bars add edges and stay inside the picture: the last ends at 59 * 32 + 24 = 1912, and
    // none reaches below 999 + 80 = 1079.
    for (int i = 0; i < 60; ++i)
        painter.fillRect(i * 32, (i * 97) % 1000, 24, 80, QColor::fromHsv((i * 37) % 360, 200, 220));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

void BM_DecodeJpeg1080p(benchmark::State& state)
{
    const QByteArray jpeg = Jpeg1080p();
    // 480x270 is a quarter of each side and keeps 16:9, so an aspect fit gives exactly that size,
    // which the check after the loop depends on. The invalid QSize() stands for the full-size
    // decode.
    const QSize target = state.range(0) ? QSize(480, 270) : QSize();
    QSize decoded;
    for (auto _ : state) {
        const QImage image = NvReadQImageFromBytes(jpeg, true, target, NV_IMAGE_ASPECT_FIT);
        decoded = image.size();
    }
    // A failed decode returns a null image of size 0x0 and is caught here too.
    if (decoded != (target.isValid() ? target : QSize(1920, 1080)))
        state.SkipWithError("unexpected decoded size");
    state.SetLabel(QStringLiteral("%1x%2").arg(decoded.width()).arg(decoded.height()).toStdString());
}
BENCHMARK(BM_DecodeJpeg1080p)->Arg(0)->Arg(1)->ArgNames({"scaled"})->Unit(benchmark::kMillisecond);

} // namespace
