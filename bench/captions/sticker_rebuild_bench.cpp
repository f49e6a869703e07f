// A sticker's description rebuilt for one step of dragging its in- or out-animation length, against
// a plain baseline in the same process:
//   rebuild   the in- and out-animation fragments constrained to the sticker's rectangle, retimed
//             and prefixed, and spliced with the sticker's description into one "trackGroup" (the
//             work the sticker layer does per step), against one QXmlStreamReader/QXmlStreamWriter
//             copy of the sticker's rebuilt description (goal: at least 0.33 of the baseline's speed).
// Compare the *_Ours and *_Baseline times. Run with QT_QPA_PLATFORM=offscreen.

#include "bench/captions/caption_bench_support.h"
#include "engine/captions/nv_sticker_description.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

// A package sticker of some size: a frame sequence, a few picture tracks and a transform effect.
QString StickerDescription()
{
    QString tracks;
    for (int i = 0; i < 12; ++i)
        tracks += QString("<track source=\"part%1.png\" centerX=\"%2\" centerY=\"0\" width=\"40\" height=\"40\" "
                          "clipStart=\"0\" clipDuration=\"4000\"><effect name=\"transform\"><param name=\"rotZ\">"
                          "<key time=\"0\" value=\"0\"/><key time=\"4000\" value=\"360\"/></param></effect></track>")
                      .arg(i)
                      .arg(i * 10 - 60);
    return "<storyboard sceneWidth=\"1280\" sceneHeight=\"720\" stickerWidth=\"200\" stickerHeight=\"200\" "
           "stickerDuration=\"4000\">" +
           tracks + "</storyboard>";
}

// An in- or out-animation package's fragment with constrained keys.
QString AnimationFragment()
{
    return "<effect name=\"transform\" hasConstraint=\"1\"><param name=\"transX\">"
           "<key time=\"0\" stickerConstraint=\"sl-100\"/><key time=\"500\" stickerConstraint=\"shc\"/></param>"
           "<param name=\"opacity\"><key time=\"0\" value=\"0\"/><key time=\"1000\" value=\"1\"/></param></effect>"
           "<track source=\"glow.png\" stickerConstraint=\"sl:sr:sb:st\" clipStart=\"0\" clipDuration=\"1000\"/>";
}

const CNvRectF kRect(-150.0f, 150.0f, 150.0f, -150.0f);

bool Rebuild(const QString& base, const QString& fragment, int32_t inMs, int32_t outMs, CNvString* out)
{
    SNvStickerFragmentRewrite rewrite;
    rewrite.installRoot = QStringLiteral("/root");
    bool ok = false;
    const QString constrained = NvApplyStickerConstraints(fragment, kRect, &ok, true);
    if (!ok)
        return false;
    CNvString in;
    rewrite.prefix = NvStickerRelativePrefix(rewrite.installRoot, QStringLiteral("/root/animatedstickerinanimation/a"));
    rewrite.scale = double(inMs) / 1000.0;
    rewrite.rescale = true;
    if (!NvRewriteStickerAnimationFragment(constrained, rewrite, &in))
        return false;
    CNvString outFragment;
    rewrite.prefix = NvStickerRelativePrefix(rewrite.installRoot, QStringLiteral("/root/animatedstickeroutanimation/b"));
    rewrite.scale = double(outMs) / 1000.0;
    rewrite.offset = 4000 - outMs;
    if (!NvRewriteStickerAnimationFragment(constrained, rewrite, &outFragment))
        return false;
    return NvWrapStickerDescription(base, in + outFragment, out);
}

void BM_StickerRebuildPerDragStep_Ours(benchmark::State& state)
{
    const QString base = StickerDescription();
    const QString fragment = AnimationFragment();
    int32_t step = 0;
    CNvString rebuilt;
    for (auto _ : state) {
        // Every step a new in-animation length, as a drag gives.
        if (!Rebuild(base, fragment, 400 + step % 200, 500, &rebuilt)) {
            state.SkipWithError("the rebuild failed");
            break;
        }
        ++step;
        benchmark::DoNotOptimize(rebuilt.constData());
    }
    // The work happened: the constrained, retimed fragments are in the description.
    if (!rebuilt.contains(QStringLiteral("<trackGroup>")) || !rebuilt.contains(QStringLiteral("value=\"-250\"")))
        state.SkipWithError("the fragments are not in the description");
    state.counters["chars"] = double(rebuilt.size());
}

void BM_StickerRebuildPerDragStep_Baseline(benchmark::State& state)
{
    CNvString rebuilt;
    if (!Rebuild(StickerDescription(), AnimationFragment(), 500, 500, &rebuilt)) {
        state.SkipWithError("no description");
        return;
    }
    int64_t elements = 0;
    for (auto _ : state) {
        QString copy;
        elements += CopyDescriptionWithQtXml(rebuilt, &copy);
        benchmark::DoNotOptimize(copy.constData());
    }
    if (elements == 0)
        state.SkipWithError("nothing was copied");
    state.counters["chars"] = double(rebuilt.size());
}

} // namespace

BENCHMARK(BM_StickerRebuildPerDragStep_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StickerRebuildPerDragStep_Baseline)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return RunQuietBenchmarks<QCoreApplication>(argc, argv);
}
