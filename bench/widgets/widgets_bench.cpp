// Common widgets against the plain toolkit widgets they extend:
// - a labelled, ticked CJNSlider repainted, against a QSlider of the same size and style with tick
//   marks (target: at most twice the plain time);
// - a 2,000-tile CJNListWidget filled, scrolled through and reselected, against a QListWidget
//   holding the same tile widgets (target: at least half the plain speed).
// Run on any platform (offscreen is enough): QT_QPA_PLATFORM=offscreen bench_widgets_widgets

#include "app/widgets/jn_slider.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <benchmark/benchmark.h>

namespace {

constexpr int kTiles = 2000;
const QSize kSliderSize(400, 35);
const QSize kTileSize(100, 80);

// Renders the widget into the image without showing it. The fill wipes the previous pass, and its
// cost falls equally on both sliders.
void Repaint(QWidget& widget, QImage& target, benchmark::State& state)
{
    for (auto _ : state) {
        target.fill(Qt::black);
        widget.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_SliderRepaint(benchmark::State& state)
{
    CJNSlider slider(nullptr, true);
    slider.setOrientation(Qt::Horizontal);
    // Values 0 to 4 at a tick interval of 1 make five positions, as many as there are labels
    // below.
    slider.setRange(0, 4);
    slider.setTickInterval(1);
    slider.setPageStep(1);
    slider.setLabels({"360P", "480P", "720P", "1080P", "4K"});
    slider.setValue(2);
    slider.resize(kSliderSize);
    QImage target(kSliderSize, QImage::Format_ARGB32_Premultiplied);
    Repaint(slider, target, state);
}

void BM_PlainSliderRepaint(benchmark::State& state)
{
    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 4);
    slider.setTickInterval(1);
    // A QSlider draws no tick marks by default; without this line the plain side would have less
    // to paint.
    slider.setTickPosition(QSlider::TicksBelow);
    slider.setValue(2);
    slider.resize(kSliderSize);
    QImage target(kSliderSize, QImage::Format_ARGB32_Premultiplied);
    Repaint(slider, target, state);
}

// The same record for both lists, so they differ only in the list code; i = 5 gives "image 5.png".
SJNAssetItemInfo TileRecord(int i)
{
    SJNAssetItemInfo r;
    r.type = JNItemType_Image;
    r.name = QStringLiteral("image %1.png").arg(i);
    r.filePath = QStringLiteral("/media/image %1.png").arg(i);
    r.duration = 4000000;
    return r;
}

// Moves down one page at a time. With a maximum of 1000 and a page step of 400 it stops at 0, 400
// and 800. The lower bound of 1 keeps the loop from running forever when the page step is 0.
void ScrollThrough(QListWidget& list)
{
    QScrollBar* bar = list.verticalScrollBar();
    for (int v = bar->minimum(); v <= bar->maximum(); v += std::max(1, bar->pageStep()))
        bar->setValue(v);
}

void BM_TileListFillScrollReselect(benchmark::State& state)
{
    for (auto _ : state) {
        CJNListWidget list;
        list.setViewMode(QListView::IconMode);
        list.resize(600, 400);
        QList<CJNBaseItem*> tiles;
        tiles.reserve(kTiles);
        for (int i = 0; i < kTiles; ++i) {
            const SJNAssetItemInfo r = TileRecord(i);
            tiles.append(list.addIconItem(kTileSize, &r, false, false));
        }
        list.show();
        // Lets the list lay itself out first; the scroll bar's range comes from that layout, and
        // ScrollThrough depends on it.
        QApplication::processEvents();
        ScrollThrough(list);
        // Every seventh tile, 0 to 1995, makes 286 selections.
        for (int i = 0; i < kTiles; i += 7)
            list.setSelectedItemWidget(tiles.at(i));
        benchmark::DoNotOptimize(list.selectedItemWidget());
    }
    // Counts 2,000 tiles per pass, so the report gives tiles per second; a pass includes building
    // and destroying the list.
    state.SetItemsProcessed(state.iterations() * kTiles);
}

void BM_PlainListFillScrollReselect(benchmark::State& state)
{
    for (auto _ : state) {
        QListWidget list;
        list.setViewMode(QListView::IconMode);
        list.resize(600, 400);
        for (int i = 0; i < kTiles; ++i) {
            const SJNAssetItemInfo r = TileRecord(i);
            auto* item = new QListWidgetItem;
            item->setSizeHint(kTileSize);
            // The list takes ownership of the item here. It must come before setItemWidget, which
            // needs an item already in the list and then takes over the parentless tile.
            list.addItem(item);
            auto* tile = new CJNIconItem(item, &r, nullptr);
            tile->setSizeIncrement(kTileSize);
            list.setItemWidget(item, tile);
        }
        list.show();
        QApplication::processEvents();
        ScrollThrough(list);
        for (int i = 0; i < kTiles; i += 7)
            list.setCurrentRow(i);
        benchmark::DoNotOptimize(list.currentRow());
    }
    state.SetItemsProcessed(state.iterations() * kTiles);
}

} // namespace

BENCHMARK(BM_SliderRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSliderRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileListFillScrollReselect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainListFillScrollReselect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Has its own main because widgets need a QApplication before any benchmark runs. Qt removes its
// own options from argv first, then the benchmark library reads the rest.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
