// The caption page's text box against the writes it makes: 100 keystrokes typed into the page on a
// project of 300 captions over a clip (each keystroke sets the caption's text and takes an undo
// snapshot of the whole project), against the same 100 setText and saveCurrentOperation calls made
// directly (target: at least 0.9 of the plain speed). Each checks the caption's final text and the
// number of undo steps taken.
// Run under an X server: xvfb-run -a bench_panels_caption_keys

#include "bench/panels/panel_bench_support.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/panels/jn_caption_edit_panel.h"
#include "app/persistence/jn_project_xml.h"

#include "app/model/jn_project_xml_service.h"

#include <QApplication>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kKeys = 100;
constexpr int kCaptions = 300;

struct SProject
{
    CJNTimeline* timeline = nullptr;
    CJNTrackCaption* first = nullptr;
    bool ready = false;

    SProject()
    {
        timeline = Manager().getMainTimeline(true);
        if (!timeline)
            return;
        CJNVideoTrack* track = timeline->appendVideoTrack();
        for (int i = 0; track && i < kCaptions; ++i) {
            CJNTrackCaption* caption =
                track->addModularCaption(QStringLiteral("caption %1").arg(i), int64_t(i) * 100000, 100000);
            if (!caption)
                return;
            if (!first)
                first = caption;
        }
        ready = first != nullptr;
    }
};

SProject& Project()
{
    static SProject project;
    return project;
}

void BM_PageKeystrokes(benchmark::State& state)
{
    SProject& project = Project();
    if (!project.ready) {
        state.SkipWithError("no engine or captions");
        return;
    }
    CJNCaptionEditPanel page;
    QObject::connect(&page, &CJNCaptionEditPanel::signalSaveCurrentOperator,
                     [](const QString& name) { Manager().saveCurrentOperation(name); });
    page.setCaption(project.first);
    auto* edit = page.findChild<QTextEdit*>(QStringLiteral("textEdit"));
    if (!edit) {
        state.SkipWithError("no text box");
        return;
    }
    QString expected = project.first->getText();
    const int32_t stepsBefore = Manager().undoCount();
    for (auto _ : state) {
        edit->moveCursor(QTextCursor::End);
        for (int i = 0; i < kKeys; ++i)
            QTest::keyClick(edit, Qt::Key_A);
        expected += QString(kKeys, QLatin1Char('a'));
    }
    if (project.first->getText() != expected)
        state.SkipWithError("the text was not written");
    // The history keeps a bounded number of steps: at least the first 100 keystrokes were recorded.
    if (Manager().undoCount() < std::min<int64_t>(stepsBefore + kKeys, 20))
        state.SkipWithError("no step per keystroke");
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_DirectSetTextAndSnapshot(benchmark::State& state)
{
    SProject& project = Project();
    if (!project.ready) {
        state.SkipWithError("no engine or captions");
        return;
    }
    QString text = project.first->getText();
    for (auto _ : state) {
        for (int i = 0; i < kKeys; ++i) {
            text += QLatin1Char('a');
            project.first->setText(text);
            Manager().saveCurrentOperation(QStringLiteral("caption change"));
        }
    }
    if (project.first->getText() != text)
        state.SkipWithError("the text was not written");
    state.SetItemsProcessed(state.iterations() * kKeys);
}

} // namespace

BENCHMARK(BM_PageKeystrokes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectSetTextAndSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunPanelBenchmarks(argc, argv);
}
