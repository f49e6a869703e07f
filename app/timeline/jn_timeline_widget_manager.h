#pragma once
// CJNTimelineWidgetManager: the timeline editor's process-wide model. It converts between timeline
// time (ms, on a fixed 30 fps grid) and horizontal pixels at the current zoom and scroll, and holds
// the editor-wide state every row and block shares: the live blocks and rows, the single selected
// block, the transition markers hidden beside the selection, the last edit position, the magnet
// switch and the flags of the main rows. Every pointer it keeps is guarded, and a block or row that
// is destroyed leaves every list here. It is created on first use and reset with the editor window
// (destroyInstance); tests destroy it between cases. GUI thread only.

#include "app/model/jn_editor_times.h"
#include "app/widgets/jn_timeline_view_model.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>

class CJNClipWidget;

class CJNTimelineWidgetManager : public QObject, public IJNTimelineViewModel
{
    Q_OBJECT
public:
    // 1000 / 30: the editor's frame grid, whatever the timeline's frame rate.
    static constexpr double FrameDurationMs = kJNEditorFrameMs;
    // Tick units in frames, 2 hours down to 2 frames (0 first, skipped by the zoom rule).
    static const QVector<int>& unitFramesList();

    // The model, created with its start values on first call.
    static CJNTimelineWidgetManager* instance();
    // The model if it exists, else null (never creates one: for destructors).
    static CJNTimelineWidgetManager* existingInstance();
    // Deletes the model and with it every editor-wide list; a later instance() starts afresh.
    static void destroyInstance();

    // --- time and pixel model ---
    double scale() const override { return m_scale; }
    // Refuses (false, unchanged, logged) values that are not finite or not above 0.
    bool setScale(double scale);
    int viewMargin() const { return m_viewMargin; }
    void setViewMargin(int margin) { m_viewMargin = margin; }
    int rowMargin() const { return m_rowMargin; }
    void setRowMargin(int margin) { m_rowMargin = margin; }
    float uiScale() const override { return m_uiScale; }
    void setUiScale(float scale);
    bool isAllTrackEmpty() const override { return m_allTrackEmpty; }
    // Stores the flag and always emits timelineAllTrackIsEmpty, also without a change.
    void setAllTrackEmpty(bool empty);
    int majorTickPx() const { return m_majorTickPx; }
    void setMajorTickPx(int px) { m_majorTickPx = px; }
    int unitFrames() const { return m_unitFrames; }
    void setUnitFrames(const int& frames) { m_unitFrames = frames; }
    int scrollOffset() const { return m_scrollOffset; }
    void setScrollOffset(int offset) { m_scrollOffset = offset; }
    bool isMainTrackSyncing() const { return m_mainTrackSyncing; }
    void setMainTrackSyncing(bool syncing) { m_mainTrackSyncing = syncing; }

    // max(majorTickPx / unitFrames, 1.0).
    double pixelsPerFrame() const;
    // Width of the active top-level window, else of the primary screen.
    int screenWidth() const;

    int timeToViewX(int64_t timeMs) const;
    // Inline: a zoom or scroll step maps the times of every block of a row.
    int timeToRowX(int64_t timeMs) const { return roundToInt(m_rowMargin + double(timeMs) * m_scale); }
    // Pixel to time: the nearest frame of the 30 fps grid when a frame spans more than a pixel,
    // else the nearest millisecond. Not clamped: left of the margin gives negative times.
    int64_t viewXToTime(const int& x) const;
    int64_t rowXToTime(const int& x) const;
    // Scrolling to value v (negative taken as 0): viewMargin = 140 - v, rowMargin = viewMargin - 2,
    // scrollOffset = v.
    void applyScrollValue(int value);
    // The zoom rule: from a zoom slider value in [min, max] pick the tick unit that gives 80..239
    // pixels per labelled tick and set scale, majorTickPx and unitFrames. False, unchanged, when no
    // unit qualifies. `step` (optional) receives the slider step max(300000 / unit, 2).
    bool applyZoomValue(int value, int minimum, int maximum, int* step = nullptr);

    // Needle snaps: a time maps to the last frame whose whole-ms time is at or before it (negative
    // times to 0); a pointer time to the nearest frame (halves away from zero).
    static int64_t snapTimeToFrame(int64_t timeMs);
    static int64_t nearestFrameTime(int64_t timeMs);
    // Whole-ms time of frame n on the grid: trunc(n * FrameDurationMs).
    static int64_t frameTime(int64_t frame);
    // The toolkit's rounding (floor(d + 0.5)) used by every pixel mapping.
    static int roundToInt(double d) { return int(std::floor(d + 0.5)); }

    // --- editor-wide state ---
    // Live blocks (CJNClipWidget registers in its constructor and leaves in its destructor).
    void registerBlock(CJNClipWidget* block);
    void forgetBlock(CJNClipWidget* block);
    QList<CJNClipWidget*> blocks() const;

    // Live track rows in creation order (rows register themselves; their destruction removes them).
    void registerTrackRow(QWidget* row);
    void forgetTrackRow(QWidget* row);
    QList<QWidget*> trackRows() const;

    // The single selected block. setSelectedClipWidget raises the changed flag when the block
    // differs, shows the previous block's placeholder, stores and raises the new one (null clears).
    CJNClipWidget* selectedClipWidget() const;
    void setSelectedClipWidget(CJNClipWidget* block);
    bool isSelectionChanged() const { return m_selectionChanged; }
    void setSelectionChanged(bool changed) { m_selectionChanged = changed; }
    // Reads and clears the changed flag (whoever sees it set emits curEditClipChanged).
    bool takeSelectionChanged();

    // Markers hidden because they border the selected block.
    QList<CJNClipWidget*> hiddenMarkers() const;
    // Shows and raises the markers hidden so far, then hides the given ones and keeps them.
    void hideSelectionTransitions(const QList<CJNClipWidget*>& markers);
    // Forgets the hidden markers without showing them.
    void clearHiddenMarkers();
    void forgetHiddenMarker(CJNClipWidget* marker);

    // The number of video rows (not the main row) of the track list, counted by the list itself
    // through the counter it registers (cleared with null); 0 without one.
    int videoRowCount() const;
    void setVideoRowCounter(std::function<int()> counter) { m_videoRowCounter = std::move(counter); }
    static constexpr int MaxVideoRows = 5;

    bool isMagnetOn() const { return m_magnetOn; }
    void setMagnetOn(bool on) { m_magnetOn = on; }

    // Last edit position (row index, time ms); (-1, -1) is none.
    void setLastEditPosition(int rowIndex, int64_t timeMs);
    void clearLastEditPosition() { setLastEditPosition(-1, -1); }
    int lastEditRow() const { return m_lastEditRow; }
    int64_t lastEditTime() const { return m_lastEditTime; }

    // What the editor window's close resets: all-tracks-empty set (signal emitted), no selection,
    // no hidden markers, no last edit position, video-row counter dropped, magnet on.
    void resetEditorState();

signals:
    void timelineAllTrackIsEmpty(bool empty);

private:
    CJNTimelineWidgetManager();
    ~CJNTimelineWidgetManager() override;
    int64_t xToTime(int x, int margin) const;

    double m_scale = 1.0;
    int m_viewMargin = 140;
    int m_rowMargin = 138;
    float m_uiScale = 1.0f;
    bool m_allTrackEmpty = true;
    int m_majorTickPx = 300;
    int m_scrollOffset = 0;
    bool m_mainTrackSyncing = false;
    int m_unitFrames = 900;

    // Every live block in the order it registered; the index finds a block's place at once (a
    // rebuild registers and forgets thousands of blocks).
    std::map<quint64, QPointer<CJNClipWidget>> m_blocks;
    QHash<const CJNClipWidget*, quint64> m_blockPlaces;
    quint64 m_nextBlockPlace = 0;
    QList<QPointer<QWidget>> m_rows;
    QPointer<CJNClipWidget> m_selected;
    bool m_selectionChanged = false;
    QList<QPointer<CJNClipWidget>> m_hiddenMarkers;
    std::function<int()> m_videoRowCounter;
    bool m_magnetOn = true;
    int m_lastEditRow = -1;
    int64_t m_lastEditTime = -1;
};
