// A compound caption of four items reloaded for another aspect ratio, against a plain baseline in the
// same process:
//   reload    the caption layer's reload of every item from its caption style file for the new
//             aspect (file read, the user's text kept, the style parsed, the text measured, the
//             items fitted to their common frame), against plain Qt reading and laying out the same
//             four files: one QXmlStreamReader pass over each and one QTextDocument layout of each
//             item's text in its font (goal: at least 0.3 of the baseline's speed).
// Compare the *_Ours and *_Baseline times. Run with QT_QPA_PLATFORM=offscreen.

#include "bench/captions/caption_bench_support.h"
#include "engine/captions/nv_sticker_layer.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "tests/engine/project/test_project_fakes.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QXmlStreamReader>

#include <memory>

using namespace vantrel::test;

namespace {

constexpr int32_t kItems = 4;
constexpr int32_t kOtherAspect = 2;
constexpr int64_t kSecondUs = 1000000;

// Four caption style files per aspect class in a folder of the benchmark's own.
class CBenchCompoundPackage : public CNvCompoundCaptionAssetPackage
{
public:
    int32_t GetStatus() const override { return 2; }
    CNvString GetInstallFolder() const override { return folder; }
    int32_t GetCaptionCount() const override { return kItems; }
    CNvString GetCaptionStyleFilePath(int32_t index, int32_t aspectClass) const override
    {
        return QStringLiteral("%1/item%2-%3.xml").arg(folder).arg(index).arg(aspectClass);
    }
    CNvString GetPlaceholderText(int32_t index) const override
    {
        static const char* const kTexts[kItems] = {"Opening title", "A subtitle under it", "Third line",
                                                   "And the credits"};
        return QString::fromLatin1(kTexts[index]);
    }
    int32_t GetRenderOrder(int32_t index) const override { return index; }
    CNvString GetFrameBounding() const override { return {}; }

    QString folder;
};

CBenchCompoundPackage* g_package = nullptr;

class CBenchPackageManager : public CFakePackageManager
{
public:
    CNvCompoundCaptionAssetPackage* GetCompoundCaptionAssetPackage(const CNvString& id) const override
    {
        return id == QLatin1String("cc") ? g_package : nullptr;
    }
};

CNvAssetPackageManager* MakeBenchPackageManager(CNvProjContext*, bool)
{
    return new CBenchPackageManager();
}

QString StyleDescription(int index, int32_t aspectClass)
{
    const char* const fonts[] = {"Sans", "Serif", "Mono", "Sans"};
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<storyboard sceneWidth=\"1280\" "
                          "sceneHeight=\"720\"><textTrack source=\"placeholder\" height=\"%1\" posX=\"0\" "
                          "posY=\"%2\" fontFamily=\"%3\" color=\"1,1,%4,1\" bold=\"%5\" clipStart=\"0\" "
                          "clipDuration=\"1000\"/></storyboard>")
        .arg(48 + 8 * index)
        .arg((aspectClass == kOtherAspect ? 250 : 150) - 100 * index)
        .arg(QLatin1String(fonts[index]))
        .arg(index % 2)
        .arg(index % 2);
}

// One project context over the tests' fakes, with the sticker layer laying compound captions out
// and one compound caption of the four items on a 1920 × 1080 timeline.
struct SCompoundSetUp
{
    SCompoundSetUp()
    {
        NvSetProjStreamingHost(&host);
        NvSetAppFxCatalogue(&catalogue);
        NvSetPluginHost(&plugins);
        NvSetFontService(&fonts);
        NvSetProjCaptionFactory(&MakeRecordingCaption);
        NvSetAssetPackageManagerFactory(&MakeBenchPackageManager);
        NvRegisterBuiltinAppFxCatalogue();
        NvSetAnimatedStickerServices(CNvAnimatedStickerLayer::Instance());
        package.folder = dir.path();
        g_package = &package;
        context = std::make_unique<CNvProjContext>(streaming.Get());
        CNvProjTimeline* made = nullptr;
        if (!context->CreateTimeline(Resolution(1920, 1080), {25, 1}, Audio(), streaming.Get(), &made, 0))
            return;
        timeline = CNvComPtr<CNvProjTimeline>::Adopt(made);
        aspect = timeline->GetAspectClass();
        for (int i = 0; i < kItems; ++i) {
            for (int32_t a : {aspect, kOtherAspect}) {
                QFile file(package.GetCaptionStyleFilePath(i, a));
                if (!file.open(QIODevice::WriteOnly))
                    return;
                file.write(StyleDescription(i, a).toUtf8());
            }
        }
        if (timeline->AppendVideoTrack(&track) < 0)
            return;
        track->SetTrackLength(20 * kSecondUs);
        CNvProjTrackCompoundCaption* caption = nullptr;
        if (!track->AddCompoundCaption(0, 4 * kSecondUs, QStringLiteral("cc"), &caption))
            return;
        compound = CNvComPtr<CNvProjTrackCompoundCaption>::Adopt(caption);
    }
    ~SCompoundSetUp()
    {
        if (compound && !compound->IsDetached())
            compound->Detach(nullptr);
        compound.Reset();
        if (track)
            track->Release();
        if (context && timeline)
            context->RemoveTimeline(timeline.Get());
        timeline.Reset();
        context.reset();
        NvSetAnimatedStickerServices(nullptr);
        NvSetProjStreamingHost(nullptr);
        NvSetAppFxCatalogue(nullptr);
        NvSetPluginHost(nullptr);
        NvSetFontService(nullptr);
        NvSetProjCaptionFactory(nullptr);
        NvSetAssetPackageManagerFactory(nullptr);
        g_package = nullptr;
    }

    CFakeStreamingHost host;
    CFakeCatalogue catalogue;
    CFakePluginHost plugins;
    CQtFontService fonts;
    SFakeStreamingContext streaming;
    QTemporaryDir dir;
    CBenchCompoundPackage package;
    std::unique_ptr<CNvProjContext> context;
    CNvComPtr<CNvProjTimeline> timeline;
    CNvProjVideoTrack* track = nullptr;
    CNvComPtr<CNvProjTrackCompoundCaption> compound;
    int32_t aspect = 0;
};

void BM_CompoundAspectReload4Items_Ours(benchmark::State& state)
{
    SCompoundSetUp setUp;
    if (!setUp.compound || setUp.compound->GetItemCount() != kItems) {
        state.SkipWithError("no compound caption of four items");
        return;
    }
    // The user's own text on one item, which every reload keeps.
    setUp.compound->SetText(1, QStringLiteral("Typed by the user"));
    int64_t reloads = 0;
    for (auto _ : state) {
        setUp.compound->UpdateAspectRatio(reloads % 2 ? setUp.aspect : kOtherAspect);
        ++reloads;
    }
    // The work happened: the last reload's aspect placed the items, the user's text is kept.
    const int32_t last = (reloads - 1) % 2 ? setUp.aspect : kOtherAspect;
    const QString description = setUp.compound->GetItemInstance(0)->GetParamString("Description String");
    if (!description.contains(QStringLiteral("posY=\"%1\"").arg(last == kOtherAspect ? 250 : 150)) ||
        setUp.compound->GetText(1) != QLatin1String("Typed by the user"))
        state.SkipWithError("the items were not reloaded");
    state.counters["items"] = kItems;
}

void BM_CompoundAspectReload4Items_Baseline(benchmark::State& state)
{
    SCompoundSetUp setUp;
    if (!setUp.compound) {
        state.SkipWithError("no compound caption");
        return;
    }
    int64_t reloads = 0;
    double width = 0;
    for (auto _ : state) {
        const int32_t aspect = reloads % 2 ? setUp.aspect : kOtherAspect;
        for (int i = 0; i < kItems; ++i) {
            QFile file(setUp.package.GetCaptionStyleFilePath(i, aspect));
            if (!file.open(QIODevice::ReadOnly)) {
                state.SkipWithError("a style file does not open");
                return;
            }
            QXmlStreamReader reader(file.readAll());
            QString family;
            int height = 0;
            while (!reader.atEnd()) {
                reader.readNext();
                if (reader.isStartElement() && reader.name() == QLatin1String("textTrack")) {
                    const QXmlStreamAttributes attributes = reader.attributes();
                    family = attributes.value(QLatin1String("fontFamily")).toString();
                    height = attributes.value(QLatin1String("height")).toInt();
                }
            }
            QTextDocument document;
            QFont font(family);
            font.setPixelSize(std::max(height, 1));
            document.setDefaultFont(font);
            document.setPlainText(setUp.compound->GetText(i));
            width += document.idealWidth();
        }
        ++reloads;
    }
    if (!(width > 0))
        state.SkipWithError("nothing was laid out");
    state.counters["items"] = kItems;
}

} // namespace

BENCHMARK(BM_CompoundAspectReload4Items_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompoundAspectReload4Items_Baseline)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return RunQuietBenchmarks<QGuiApplication>(argc, argv);
}
