// The Transition page opened with the whole built-in catalogue, against a plain QListWidget with as
// many icons, in one program:
//   - ours: the page is made and shown with no material service (a closed local port), every
//     category's list is opened by its button, filled with its tiles and covers from the catalogue,
//     and scrolled through; the page is then closed;
//   - plain: one QListWidget in icon mode is filled with the same covers as icons, under the same
//     names, shown and scrolled through.
// Both run in turns in one loop (which goes first alternates), so that a busy machine's load falls
// on both alike. Goal: "ratio_to_plain" (plain time / ours) 0.5 or more.
// Each side checks that its work happened: every built-in transition became a tile with its cover,
// and the plain list holds as many items.
// Run: QT_QPA_PLATFORM=offscreen bench_browser_transition_page --benchmark_repetitions=3

#include "app/browser/jn_category_lists.h"
#include "app/browser/jn_effect_list_widget.h"
#include "app/browser/jn_page_effect.h"
#include "app/model/jn_app_settings.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/web/jn_http_thread_manager.h"
#include "app/web/jn_local_catalogue.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

namespace {

// The Transition page's kind (its material query).
constexpr int kTransitionPage = 5;

struct STransition
{
    QString name;
    QString cover;
};

QList<STransition> BuiltinTransitions()
{
    QList<STransition> transitions;
    for (const SJNCatalogueEntry& entry : CJNLocalCatalogue::instance().entries())
        if (entry.kind == QLatin1String("transition"))
            transitions.append({entry.name, CJNLocalCatalogue::coverPathOf(entry.id)});
    return transitions;
}

void ScrollThrough(QListWidget* list)
{
    QScrollBar* bar = list->verticalScrollBar();
    for (int v = bar->minimum(); v <= bar->maximum(); v += std::max(1, bar->pageStep())) {
        bar->setValue(v);
        list->viewport()->repaint();
    }
}

bool PumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// The page opened as a user opens it, every category looked through; the tiles with a cover shown.
int OpenTransitionPage()
{
    CJNPageEffect page(QList<int>{}, 420 - 44, kTransitionPage);
    page.resize(420, 600);
    page.show();
    CJNCategoryLists* categories = page.categories();
    // The built-in categories come at once; the service's failure is not waited for.
    if (!PumpUntil([&] { return !categories->lists().isEmpty(); }))
        return 0;
    int covered = 0;
    for (int i = 0; i < categories->lists().size(); ++i) {
        categories->categoryButtons().at(i)->click();
        CJNEffectListWidget* list = categories->lists().at(i);
        if (!PumpUntil([&] { return !list->tiles().isEmpty(); }))
            return 0;
        ScrollThrough(list->listWidget());
        for (CJNIconItem* tile : list->tiles())
            covered += tile->coverPixmap().isNull() ? 0 : 1;
    }
    return covered;
}

int FillPlainList(const QList<STransition>& transitions)
{
    QListWidget list;
    list.setViewMode(QListView::IconMode);
    list.setIconSize(QSize(80, 80));
    list.setGridSize(QSize(95, 115));
    list.resize(420, 600);
    list.show();
    for (const STransition& t : transitions)
        list.addItem(new QListWidgetItem(QIcon(QPixmap(t.cover)), t.name));
    QApplication::processEvents();
    ScrollThrough(&list);
    return list.count();
}

void BM_TransitionPageVsPlainListInterleaved(benchmark::State& state)
{
    const QList<STransition> transitions = BuiltinTransitions();
    if (transitions.isEmpty()) {
        state.SkipWithError("the built-in catalogue lists no transition");
        return;
    }
    double ours = 0, plain = 0;
    int64_t round = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            const int shown = oursNow ? OpenTransitionPage() : FillPlainList(transitions);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (shown != transitions.size()) {
                state.SkipWithError(oursNow ? "the page did not show every transition with its cover"
                                            : "the plain list is short");
                return;
            }
            (oursNow ? ours : plain) += seconds;
        }
        ++round;
    }
    state.SetItemsProcessed(round * transitions.size());
    state.counters["transitions"] = transitions.size();
    state.counters["ratio_to_plain"] = ours > 0 ? plain / ours : 0;
}

} // namespace

BENCHMARK(BM_TransitionPageVsPlainListInterleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    // Settings, caches and logs go to a folder of the program's own, never the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    QApplication app(argc, argv);
    // No material service: a closed local port answers at once.
    setSettingsValue(QStringLiteral("Web/ServiceUrl"), QStringLiteral("http://127.0.0.1:9/"));
    benchmark::Initialize(&argc, argv);
    {
        QuietStderr quiet;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    CJNHttpGetEffectManager::destroyInstance();
    CJNHttpThreadManager::shutDown();
    return 0;
}
