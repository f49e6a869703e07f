/*
 * Keeps one shared model of zoom, scroll and selection and converts between pixels and
 * milliseconds from it. A zoom step sets the scale together with the tick spacing, a scroll step
 * moves the two margins, and the mapping methods read those values at call time, so positions
 * computed earlier must be worked out again after either. Blocks, rows and markers are held
 * through guarded pointers, and the list getters skip dead entries. Selection comes before marker
 * hiding, which reads the selected block.
 */
#include "app/timeline/jn_timeline_widget_manager.h"

#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_transition_clip_widget.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {
CJNTimelineWidgetManager* g_instance = nullptr;
} // namespace

const QVector<int>& CJNTimelineWidgetManager::unitFramesList()
{
    // Ordered from largest to smallest because applyZoomValue takes the first unit that fits;
    // reordering would change the ticks chosen.
    static const QVector<int> list = {0,   216000, 108000, 54000, 36000, 18000, 9000, 3600, 1800, 900,
                                      600, 300,    150,    60,    30,    15,    10,   5,    2};
    return list;
}

CJNTimelineWidgetManager* CJNTimelineWidgetManager::instance()
{
    if (!g_instance)
        g_instance = new CJNTimelineWidgetManager;
    return g_instance;
}

CJNTimelineWidgetManager* CJNTimelineWidgetManager::existingInstance()
{
    return g_instance;
}

void CJNTimelineWidgetManager::destroyInstance()
{
    CJNTimelineWidgetManager* doomed = g_instance;
    // Cleared before the delete, so a destructor that runs meanwhile and asks existingInstance()
    // gets null instead of a half-destroyed model.
    g_instance = nullptr;
    delete doomed;
}

CJNTimelineWidgetManager::CJNTimelineWidgetManager()
{
    setTimelineViewModel(this);
}

CJNTimelineWidgetManager::~CJNTimelineWidgetManager()
{
    // Only withdraws itself: if another view model has been set since, that one stays in place.
    if (timelineViewModel() == this)
        setTimelineViewModel(nullptr);
}

bool CJNTimelineWidgetManager::setScale(double scale)
{
    // A zero or NaN scale would break xToTime, which divides by it.
    if (!std::isfinite(scale) || !(scale > 0)) {
        qWarning() << "timeline scale refused:" << scale;
        return false;
    }
    m_scale = scale;
    return true;
}

void CJNTimelineWidgetManager::setUiScale(float scale)
{
    if (!std::isfinite(scale) || !(scale > 0)) {
        qWarning() << "timeline text scale refused:" << scale;
        return;
    }
    m_uiScale = scale;
}

void CJNTimelineWidgetManager::setAllTrackEmpty(bool empty)
{
    // Stored before the signal, so directly connected slots already read the new value.
    m_allTrackEmpty = empty;
    emit timelineAllTrackIsEmpty(empty);
}

double CJNTimelineWidgetManager::pixelsPerFrame() const
{
    // Unit 0 would divide by zero. The floor of one pixel matters at wide zooms: the start values
    // 300 / 900 give 0.33, returned as 1.0.
    if (m_unitFrames == 0)
        return 1.0;
    return std::max(double(m_majorTickPx) / double(m_unitFrames), 1.0);
}

int CJNTimelineWidgetManager::screenWidth() const
{
    if (QWidget* window = QApplication::activeWindow())
        return window->window()->width();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->geometry().width();
    return 1920;
}

int CJNTimelineWidgetManager::timeToViewX(int64_t timeMs) const
{
    return roundToInt(m_viewMargin + double(timeMs) * m_scale);
}

int64_t CJNTimelineWidgetManager::xToTime(int x, int margin) const
{
    // At scale 0.1 and margin 140, x = 147 is 70 ms; a frame spans 3.3 px, so 70 / 33.33 + 0.5
    // floors to frame 2, which is 66 ms. Flooring after adding a half keeps rounding uniform
    // across zero, for times left of the margin.
    const double ms = double(x - margin) / m_scale;
    // A frame wider than one pixel: the nearest frame of the grid; else the nearest millisecond.
    if (FrameDurationMs * m_scale > 1.0)
        return frameTime(int64_t(std::floor(ms / FrameDurationMs + 0.5)));
    return int64_t(std::floor(ms + 0.5));
}

int64_t CJNTimelineWidgetManager::viewXToTime(const int& x) const
{
    return xToTime(x, m_viewMargin);
}

int64_t CJNTimelineWidgetManager::rowXToTime(const int& x) const
{
    return xToTime(x, m_rowMargin);
}

void CJNTimelineWidgetManager::applyScrollValue(int value)
{
    const int v = std::max(value, 0);
    // Both mappings add their margin to the scaled time, so lowering it by v shifts everything
    // left: v = 500 puts time 0 at view x -360 and row x -362.
    m_viewMargin = 140 - v;
    m_rowMargin = m_viewMargin - 2;
    m_scrollOffset = v;
}

bool CJNTimelineWidgetManager::applyZoomValue(int value, int minimum, int maximum, int* step)
{
    // An empty range would divide by zero in the ratio below.
    if (maximum <= minimum)
        return false;
    const double ratio = double(value - minimum) / double(maximum - minimum);
    // The fourth power gives fine control at the low end. With range 0 to 1600000, the midpoint
    // 800000 gives 1600000 / 16 = 100000, a candidate of 0.1 px per ms.
    const double candidate = double(int64_t(minimum + (maximum - minimum) * std::pow(ratio, 4))) / 1000000.0;
    for (int unit : unitFramesList()) {
        if (unit == 0)
            continue;
        // At candidate 0.1, unit 150 gives 500 px and is passed over, then unit 60 gives 200 px
        // and wins, with a slider step of 5000. Where several units fit, the coarsest is taken.
        const int c = int(std::round(unit * FrameDurationMs * candidate));
        if (c >= 80 && c <= 239) {
            // Recomputed from the rounded tick width, so a labelled tick spans exactly c pixels:
            // candidate 0.03333 with unit 150 rounds to 167 px and the scale becomes 0.0334.
            m_scale = double(c) / unit / FrameDurationMs;
            m_majorTickPx = c;
            m_unitFrames = unit;
            if (step)
                *step = std::max(300000 / unit, 2);
            return true;
        }
    }
    return false;
}

int64_t CJNTimelineWidgetManager::frameTime(int64_t frame)
{
    return int64_t(double(frame) * FrameDurationMs);
}

int64_t CJNTimelineWidgetManager::snapTimeToFrame(int64_t timeMs)
{
    if (timeMs <= 0)
        return 0;
    // The last frame whose whole-ms time is at or before t: the estimate may land one frame high
    // (frame 1 at 33 ms: 33 / 33.33 truncates to 0), so step from the estimate.
    int64_t n = int64_t(double(timeMs) / FrameDurationMs) + 1;
    // For 65 ms the start is frame 2, whose 66 ms is too late, so it steps down to frame 1 and
    // returns 33.
    while (n > 0 && frameTime(n) > timeMs)
        --n;
    return frameTime(n);
}

int64_t CJNTimelineWidgetManager::nearestFrameTime(int64_t timeMs)
{
    // 49 ms gives 33 and 51 ms gives 66. Negative times are not clamped here, unlike in
    // snapTimeToFrame: -40 gives -33.
    return frameTime(int64_t(std::round(double(timeMs) / FrameDurationMs)));
}

void CJNTimelineWidgetManager::registerBlock(CJNClipWidget* block)
{
    if (!block)
        return;
    const auto known = m_blockPlaces.constFind(block);
    if (known != m_blockPlaces.constEnd()) {
        // A block that is still alive keeps its place, so registering twice changes nothing.
        const auto entry = m_blocks.find(known.value());
        if (entry != m_blocks.end() && entry->second)
            return;
        // A block that went without leaving the list, and a new one made at its address.
        if (entry != m_blocks.end())
            m_blocks.erase(entry);
        m_blockPlaces.remove(block);
    }
    // Places only grow and are not reused, so walking the map yields registration order.
    const quint64 place = m_nextBlockPlace++;
    m_blockPlaces.insert(block, place);
    m_blocks.emplace(place, block);
}

void CJNTimelineWidgetManager::forgetBlock(CJNClipWidget* block)
{
    const auto found = m_blockPlaces.find(block);
    if (found != m_blockPlaces.end()) {
        m_blocks.erase(found.value());
        m_blockPlaces.erase(found);
    }
    // The selection is dropped directly, without raising the changed flag or touching the block's
    // placeholder.
    if (m_selected.data() == block)
        m_selected = nullptr;
    forgetHiddenMarker(block);
}

QList<CJNClipWidget*> CJNTimelineWidgetManager::blocks() const
{
    QList<CJNClipWidget*> out;
    for (const auto& entry : m_blocks)
        if (entry.second)
            out.append(entry.second.data());
    return out;
}

void CJNTimelineWidgetManager::registerTrackRow(QWidget* row)
{
    if (row && !m_rows.contains(row))
        m_rows.append(row);
}

void CJNTimelineWidgetManager::forgetTrackRow(QWidget* row)
{
    // Runs backwards so that removing an entry doesn't shift those still to be checked. Null
    // entries go too, which covers a row whose guard was already cleared during its destruction.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        if (m_rows[i].isNull() || m_rows[i].data() == row)
            m_rows.removeAt(i);
    }
}

QList<QWidget*> CJNTimelineWidgetManager::trackRows() const
{
    QList<QWidget*> out;
    for (const QPointer<QWidget>& r : m_rows)
        if (r)
            out.append(r.data());
    return out;
}

CJNClipWidget* CJNTimelineWidgetManager::selectedClipWidget() const
{
    return m_selected.data();
}

void CJNTimelineWidgetManager::setSelectedClipWidget(CJNClipWidget* block)
{
    // The flag is only ever raised here, so selecting another block and then returning still reads
    // as changed until it is taken.
    if (block != m_selected.data())
        m_selectionChanged = true;
    if (m_selected)
        m_selected->setPlaceholderVisible(true);
    m_selected = block;
    if (block)
        block->raise();
}

bool CJNTimelineWidgetManager::takeSelectionChanged()
{
    const bool changed = m_selectionChanged;
    m_selectionChanged = false;
    return changed;
}

QList<CJNClipWidget*> CJNTimelineWidgetManager::hiddenMarkers() const
{
    QList<CJNClipWidget*> out;
    for (const QPointer<CJNClipWidget>& m : m_hiddenMarkers)
        if (m)
            out.append(m.data());
    return out;
}

void CJNTimelineWidgetManager::hideSelectionTransitions(const QList<CJNClipWidget*>& markers)
{
    // The old markers are restored before the new ones are handled, so a marker in both lists ends
    // up in its new state.
    const QList<QPointer<CJNClipWidget>> previous = m_hiddenMarkers;
    m_hiddenMarkers.clear();
    for (const QPointer<CJNClipWidget>& m : previous) {
        if (m) {
            if (auto* marker = qobject_cast<CJNTransitionClipWidget*>(m.data()))
                marker->setUncoveredBlock(nullptr);
            m->show();
            m->raise();
        }
    }
    for (CJNClipWidget* m : markers) {
        if (!m)
            continue;
        // A set transition stays in sight beside the selected block, its span open only where that
        // block's trim handles lie; a bare cut's marker has nothing to show and steps aside.
        auto* marker = qobject_cast<CJNTransitionClipWidget*>(m);
        if (marker && marker->hasEngineTransition()) {
            marker->setUncoveredBlock(m_selected.data());
            marker->raise();
        } else
            m->hide();
        // Transitions left visible are listed too, so the next call can take back their uncovered
        // block.
        m_hiddenMarkers.append(m);
    }
}

void CJNTimelineWidgetManager::clearHiddenMarkers()
{
    m_hiddenMarkers.clear();
}

void CJNTimelineWidgetManager::forgetHiddenMarker(CJNClipWidget* marker)
{
    for (int i = m_hiddenMarkers.size() - 1; i >= 0; --i) {
        if (m_hiddenMarkers[i].isNull() || m_hiddenMarkers[i].data() == marker)
            m_hiddenMarkers.removeAt(i);
    }
}

int CJNTimelineWidgetManager::videoRowCount() const
{
    return m_videoRowCounter ? m_videoRowCounter() : 0;
}

void CJNTimelineWidgetManager::setLastEditPosition(int rowIndex, int64_t timeMs)
{
    m_lastEditRow = rowIndex;
    m_lastEditTime = timeMs;
}

void CJNTimelineWidgetManager::resetEditorState()
{
    setAllTrackEmpty(true);
    if (m_selected)
        m_selected->setSelected(false);
    m_selected = nullptr;
    // Cleared after the deselection above, so a change flagged during that call doesn't outlive
    // the reset. Zoom, scroll and the block and row lists are kept.
    m_selectionChanged = false;
    m_hiddenMarkers.clear();
    m_videoRowCounter = nullptr;
    m_magnetOn = true;
    clearLastEditPosition();
    m_mainTrackSyncing = false;
}
