// Editing captions against plain baselines in the same process:
//   typing      one character typed into a 200-character caption whose style carries constraints
//               (the description is rewritten, the text measured again and the constraints
//               written back), against plain Qt doing the same work once: a QTextDocument layout
//               of the text and one QXmlStreamReader/QXmlStreamWriter copy of the description
//               (goal: at least 0.8 of the baseline's speed);
//   setter      one attribute setter on a 20 KB description, against one QXmlStreamReader pass
//               over it (goal: faster than the pass, since only the first text track's tag is
//               reparsed).
// Compare the *_Ours and *_Baseline times of each pair. Run with QT_QPA_PLATFORM=offscreen.

#include "bench/captions/caption_bench_support.h"
#include "engine/captions/nv_caption.h"
#include "engine/captions/nv_caption_description_edit.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QTextDocument>
#include <QXmlStreamReader>

#include <cstdio>
#include <memory>

namespace {

// Times two caption operations, each as a pair of benchmarks whose results are read side by side.
// The typing pair builds the same caption rig on both sides: one side retypes the caption's text,
// the other repeats the layout and the XML copy with Qt classes on the description that rig
// produced. The setter pair needs no caption and works on one generated description string. Set-up
// stays outside the timed loops, and a side that finds its work missing reports an error instead
// of a time.
const QString kConstrainedStyle =
    "<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"x\" height=\"40\" "
    "hasConstraint=\"1\" "
    "clipStart=\"0\" clipDuration=\"3000\"/><track captionConstraint=\"cl:cr:cb:ct\" source=\"bg.png\"/>"
    "<effect name=\"transform\" hasConstraint=\"1\"><param name=\"transX\" captionConstraint=\"cw*0.5\" "
    "value=\"0\"/></effect></storyboard>";

// The phrase is 16 characters long, so 13 repeats reach 208 and the cut to 200 ends after "Caption
// " in the thirteenth. The Chinese characters keep both scripts in the measured text.
QString Text200()
{
    QString text;
    while (text.size() < 200)
        text += QStringLiteral("Caption text 字幕 ");
    return text.left(200);
}

// Supplies the caption with its style from memory, so no style file is read. The default
// description and the loaded style are the same constrained text, so the constraints are present
// whichever of the two is asked for. Null output pointers are accepted, packages are refused, and
// the duration of 3000 ms equals the style's clipDuration.
class CBenchHost : public INvProjCaptionHost
{
public:
    void NotifyCaptionChanged() override {}
    CNvString RegisterFontFile(const CNvString&) override { return CNvString(); }
    CNvString GetAssetPackageRoot() override { return CNvString(); }
    CNvString GetDefaultDescription() override { return kConstrainedStyle; }
    bool LoadCaptionStyle(const CNvString&, CNvString* description, CNvString* resourceDir,
                          int32_t* styleSource) override
    {
        if (description)
            *description = kConstrainedStyle;
        if (resourceDir)
            resourceDir->clear();
        if (styleSource)
            *styleSource = NV_CAPTION_STYLE_DEFAULT;
        return true;
    }
    bool LoadCaptionPackage(const CNvString&, int32_t, CNvString*, CNvString*, int32_t*, int32_t*) override
    {
        return false;
    }
    int64_t GetDurationMs() override { return 3000; }
};

// The host is declared first and therefore destroyed last, because the caption is given its
// address.
struct SCaptionRig
{
    CBenchHost host;
    CNvComPtr<CNvAppFxDesc> desc;
    CNvComPtr<CNvAppFxInstance> instance;
    std::unique_ptr<CNvCaption> caption;

    // Returns false at the first step that fails, which may leave the instance or the caption
    // null; the destructor copes with both. It runs again for every rig, registrations included.
    bool Make()
    {
        NvRegisterBuiltinAppFxCatalogue();
        NvRegisterCaptionLayer();
        desc = CNvComPtr<CNvAppFxDesc>::Adopt(NvGetAppFxCatalogue()->CreateVideoAppFxDesc("Storyboard"));
        if (!desc)
            return false;
        instance = CNvComPtr<CNvAppFxInstance>::Adopt(desc->CreateInstance());
        if (!instance)
            return false;
        caption = std::make_unique<CNvCaption>(instance.Get(), Text200(), false, false,
                                               NV_PROJ_CAPTION_OWNER_TRACK, &host);
        // The same 16:9 shape as the style's 1280 x 720 scene, 1.5 times as large.
        caption->SetVideoResolution(SNvVideoResolution{1920, 1080, 1, 1, 1, 1, 0});
        return caption->ApplyCaptionStylePackage(QString(), false);
    }
    ~SCaptionRig()
    {
        // The caption was built on the instance, so it goes first; only then is the instance
        // closed, while the pointer still holds it.
        caption.reset();
        if (instance)
            instance->Close();
    }
};

void BM_TypeIntoConstrainedCaption_Ours(benchmark::State& state)
{
    SCaptionRig rig;
    if (!rig.Make()) {
        state.SkipWithError("no caption");
        return;
    }
    const QString base = Text200();
    int64_t typed = 0;
    for (auto _ : state) {
        // Alternate between two texts so that every iteration is a real change.
        rig.caption->SetText(base + QChar(typed % 2 ? u'a' : u'b'));
        ++typed;
    }
    // The work happened: the constraints were written for the last text.
    const QString d = rig.caption->GetDescription();
    // The style text has no centerX attribute, so finding one shows that it was written while the
    // caption was in use.
    if (!d.contains(QStringLiteral("centerX=")))
        state.SkipWithError("constraints were not applied");
    state.counters["chars"] = double(base.size() + 1);
}

void BM_TypeIntoConstrainedCaption_Baseline(benchmark::State& state)
{
    SCaptionRig rig;
    if (!rig.Make()) {
        state.SkipWithError("no caption");
        return;
    }
    // Taken after the style was applied, so the copy covers the description as the caption holds
    // it, not the raw style constant.
    const QString description = rig.caption->GetDescription();
    const QString base = Text200();
    QFont font;
    // Matches the height of 40 in the style's textTrack.
    font.setPixelSize(40);
    int64_t typed = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        QTextDocument document;
        document.setDefaultFont(font);
        document.setPlainText(base + QChar(typed % 2 ? u'a' : u'b'));
        document.setTextWidth(-1);
        // Asking for the size forces the layout, which setting the text alone need not do. The sum
        // is of document heights in pixels and only has to end above zero.
        lines += int64_t(document.documentLayout()->documentSize().height());
        QString copy;
        CopyDescriptionWithQtXml(description, &copy);
        benchmark::DoNotOptimize(copy.constData());
        ++typed;
    }
    if (lines <= 0)
        state.SkipWithError("nothing was laid out");
}

// All the effects are children of the single textTrack, so the bulk of the text follows the tag
// that the setter changes. The text is plain ASCII, so its length in characters equals its UTF-8
// bytes.
QString Description20Kb()
{
    QString d = QStringLiteral("<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"x\" "
                               "height=\"72\" color=\"1,1,1,1\">");
    int i = 0;
    while (d.size() < 20 * 1024)
        d += QStringLiteral("<effect name=\"transform\"><param name=\"opacity\" value=\"%1\"/></effect>")
                 .arg(i++);
    return d + QStringLiteral("</textTrack></storyboard>");
}

void BM_SetterOn20KbDescription_Ours(benchmark::State& state)
{
    const QString d = Description20Kb();
    int64_t n = 0;
    for (auto _ : state) {
        // Every call starts from the same unchanged input, so edits do not pile up; red alternates
        // between 0 and 1.
        const QString out = NvSetDescriptionTextColor(d, SNvColor{float(n % 2), 0.5f, 0.25f, 1});
        // The colour being replaced, "1,1,1,1", is as short as four comma-separated numbers can
        // be, so a shorter result means other text was dropped.
        if (out.size() < d.size()) {
            state.SkipWithError("the setter lost text");
            break;
        }
        benchmark::DoNotOptimize(out.constData());
        ++n;
    }
    state.counters["kbytes"] = double(d.toUtf8().size()) / 1024;
}

void BM_SetterOn20KbDescription_Baseline(benchmark::State& state)
{
    const QString d = Description20Kb();
    for (auto _ : state) {
        QXmlStreamReader reader(d);
        int64_t elements = 0;
        // atEnd() also becomes true on a parse error, so the loop ends on malformed input too.
        while (!reader.atEnd())
            if (reader.readNext() == QXmlStreamReader::StartElement)
                ++elements;
        benchmark::DoNotOptimize(elements);
    }
}

} // namespace

BENCHMARK(BM_TypeIntoConstrainedCaption_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeIntoConstrainedCaption_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetterOn20KbDescription_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetterOn20KbDescription_Baseline)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Fonts and text layout need a QGuiApplication; a QCoreApplication would not be enough.
    return RunQuietBenchmarks<QGuiApplication>(argc, argv);
}
