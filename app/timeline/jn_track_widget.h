#pragma once
// One horizontal row of the track list: the blocks of one engine track (video or audio), or the
// timeline effects of one effect row, with a transition marker on every cut between two touching
// video blocks. The row owns its blocks, decides which kinds of block it accepts and where a block
// may lie, keeps block positions in step with its engine track, and rebuilds its blocks from the
// edit model after every edit. Blocks remember the index of the engine clip they stand for, so a
// carrier clip whose item is gone (and which therefore has no block) never shifts the pairing of the
// blocks after it.

#include "app/model/jn_asset_item_info.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_types.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <cstdint>

class CJNTrack;
class CJNClip;
class CJNClipWidget;
class CJNHoverWidget;
class CJNEngineManager;
class CJNTrackListWidget;
class CNvMediaFileConvertor;
class CJNReverseDialog;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;

// The kind of a row, fixed at construction.
enum TrackRowKind : int {
    MainRow = 0,
    VideoRow = 1,
    AudioRow = 2,
    EffectRow = 3,
    TopNullRow = 4,
    BottomNullRow = 5,
};

class CJNTrackWidget : public QFrame, public IJNBlockRow
{
    Q_OBJECT
public:
    explicit CJNTrackWidget(int kind, QWidget* parent = nullptr);
    ~CJNTrackWidget() override;

    // ---- What the blocks ask of their row ----------------------------------------------------
    CJNTrack* rowTrack() const override;
    bool isMainTrackRow() const override;
    bool splitClipAt(int64_t timeMs) override;

    // ---- Row data ----------------------------------------------------------------------------
    int rowKind() const { return m_rowKind; }
    CJNTrack* track() const;
    void setTrack(CJNTrack* track);
    bool isMainRow() const { return m_isMainRow; }
    void setMainRow(bool on) { m_isMainRow = on; }
    bool isFrozenCopy() const { return m_isFrozenCopy; }
    void setFrozenCopy(bool on);
    bool frozenCopyShown() const { return m_frozenCopyShown; }
    void setFrozenCopyShown(bool on) { m_frozenCopyShown = on; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool on);
    void setHoverWidget(CJNHoverWidget* widget) { m_hoverWidget = widget; }
    CJNHoverWidget* hoverWidget() const { return m_hoverWidget; }
    // Kind 0 only: the tip shown while the timeline is empty (null on other rows).
    QWidget* tipWidget() const { return m_tipWidget; }
    // Suffixes of video files: an audio row's block taken from such a file is the sound of a video.
    const QStringList& videoSuffixes() const { return m_videoSuffixes; }

    // ---- Blocks ------------------------------------------------------------------------------
    // The blocks and markers, each at its place (placements a zoom or scroll step put off are done
    // first).
    QList<CJNClipWidget*> clipWidgets() const
    {
        placeDeferredBlocks();
        return m_clipWidgets;
    }
    QList<CJNClipWidget*> transitionWidgets() const
    {
        placeDeferredBlocks();
        return m_transitionWidgets;
    }
    int clipWidgetCount() const { return m_clipWidgets.size(); }
    int indexOfClipWidget(CJNClipWidget* block) const override;
    CJNClipWidget* clipWidgetAt(int index) const;
    CJNClipWidget* clipWidgetAtX(int x) const;
    CJNClipWidget* clipWidgetAtTime(int64_t t, bool lastIfAfter = false) const;
    CJNClipWidget* neighbourClipWidget(int index, int64_t t, bool forward) const override;
    // The engine clip a block stands for: the clip at the index recorded when the block was built;
    // null without track or clip, and for blocks placed by hand.
    CJNClip* clipOfBlock(const CJNClipWidget* block) const;
    // The engine clip index a block stands for, or -1.
    int clipIndexOfBlock(const CJNClipWidget* block) const;

    // ---- Every row of the process ------------------------------------------------------------
    static QList<CJNTrackWidget*> allRows();
    static CJNTrackWidget* mainRow();
    static CJNTrackWidget* topNullRow();
    static CJNTrackWidget* bottomNullRow();
    static CJNTrackWidget* topVideoRow();
    CJNTrackListWidget* trackList() const;

    // ---- Row operations ----------------------------------------------------------------------
    void addClipWidget(CJNClipWidget* block, bool show);
    void addTransitionWidget(CJNClipWidget* marker);
    void detachClipWidget(CJNClipWidget* block);
    void takeClipWidget(CJNClipWidget* block) override;
    void removeClipWidget(CJNClipWidget* block);
    void removeTransitionWidget(CJNClipWidget* marker);
    void removeAdjacentTransition(CJNClipWidget* block, bool after);
    void forgetTransitionWidget(CJNClipWidget* marker);
    void clearClipWidgets();
    void deleteChildWidgets();
    void sortClipWidgets();
    // Every block and marker at the place its times give it at the current zoom and scroll.
    void updateClipGeometry();
    // The same for a zoom or scroll step: the blocks and markers that are shown, come into view or
    // are held (selected, dragged) are placed; the hidden ones that stay out of view keep their
    // place and record the new one (CJNClipWidget::deferPosition), taken when they are shown or
    // when anything reads or changes the row's blocks (placeDeferredBlocks).
    void updateClipGeometryNearView();
    void placeDeferredBlocks() const override;
    bool deferredPlaceOf(const CJNClipWidget* block, int* rowX, int* screenWidth) const override;
    void blockChanged() const override;
    void updateVisibleClipWidgets();
    void raiseTransitionWidgets();
    void setClipsMuted(bool muted);
    void selectClipWidgetAtTime(int64_t t);
    void syncMainRowTwin() override;
    void updateTransitionWidgets();
    // Shows the markers hidden for the previous selection and hides the given ones instead.
    static void hideSelectionTransitions(const QList<CJNClipWidget*>& markers);
    // Whether any row holds a block; tells the time model and shows or hides the main row's tip.
    static void updateEmptyTimelineState();

    // ---- Placement rules ---------------------------------------------------------------------
    static bool kindRuleAllows(int rowKind, int trackType, int clipType, const QList<CJNClipWidget*>& others,
                               const CJNClipWidget* self);
    bool canPlaceClip(int64_t t, CJNClipWidget* block) const;
    bool canPlaceItem(int64_t t, int64_t len, int trackType, int clipType) const;
    static bool rowAcceptsKind(const CJNTrackWidget* row, const CJNClipWidget* block);
    static bool fitsVideoRow(const CJNClipWidget* block);

    // ---- Blocks from the model and clip commands ---------------------------------------------
    void rebuildClipWidgets() override;
    void deleteClipWidget(CJNClipWidget* block);
    bool freezeSelectedClip(int64_t t);
    bool mirrorSelectedClip();
    bool rotateSelectedClip();
    void recenterTransitionWidgets();
    void recenterTransitionWidget(CJNClipWidget* marker);
    void setEffectRowIndex(int index);

    // ---- Pointer handling: selecting, moving, trimming, splitting (jn_track_widget_pointer.cpp) -
    // Decides the insert line for a block at `point` over `row` and stores where a new track would
    // go: the move target while a block is moved (moving), else the drop target. Answers whether
    // the line shows.
    bool updateInsertLine(const QPoint& point, CJNTrackWidget* row, bool moving);
    // Placement steps of a move of the selected block (x: the proposed widget x).
    void snapToNeighbours(CJNTrackWidget* row, int x, int y);
    void insertIntoMainRow(CJNTrackWidget* row, int x);
    void reorderInMainRow(CJNTrackWidget* row, int pointerX);
    void closeGap(CJNTrackWidget* row, CJNClipWidget* block, int index);
    // Every caption, styled caption, sticker and compound caption block of the row writes its
    // times (less `offsetMs`) to its item.
    void syncAttachedItemTimes(int64_t offsetMs);
    // An effect or filter block's timeline filter, or every filter of an adjust block's group,
    // follows the block's start.
    void moveTimelineFilter(CJNClipWidget* block);
    void moveAdjustFilters(CJNClipWidget* block);
    // Where a new track goes when the current move or drop ends now; a null row: nowhere.
    CJNTrackWidget* moveInsertTarget() const { return m_moveTarget.data(); }
    InsertPosLineRegion moveInsertRegion() const { return m_moveTargetRegion; }
    CJNTrackWidget* dropInsertTarget() const { return m_dropTarget.data(); }
    InsertPosLineRegion dropInsertRegion() const { return m_dropTargetRegion; }
    void clearDropInsertTarget();
    bool isMoveInProgress() const { return m_moveInProgress; }
    // The row the selected block belonged to at the last press (process-wide, guarded).
    static CJNTrackWidget* pressedRow();
    // A trimmed main-row block was committed: the frozen copy follows the re-read row.
    Q_SLOT void onMainRowTrimCommitted();

    // ---- Reversing clips (jn_track_widget_reverse.cpp) ---------------------------------------
    bool reverseSelectedClip();
    bool startReverseConversion(CNvMediaFileConvertor* convertor, CJNClip* clip, const QString& sourcePath);

    // ---- Dropping browser items and local files (jn_track_widget_drop.cpp) -------------------
    // The row's drag handling; the track list calls them with mapped true for drags over the gaps
    // between rows (the position is then in the row's parent and is mapped into the row first).
    void handleDragEnter(QDragEnterEvent* event, bool mapped);
    void handleDragMove(QDragMoveEvent* event, bool mapped);
    void handleDrop(QDropEvent* event, bool mapped);
    // An item made from a local media file; false for a path that is not a local regular file, or
    // a file the engine cannot read or whose type is not video, audio or image.
    // The engine is asked once per file as long as the file stays the same: a drag from outside
    // enters row after row.
    static bool fillAssetInfoFromFile(const QString& path, SJNAssetItemInfo* item);
    // How many times the engine was asked about a dropped file (for the tests).
    static int fileProbeCount() { return s_fileProbes; }
    // The item of a drag: the registered payload of a live drag of this process, else the first
    // URL when it names a local regular file. False (logged) for anything else.
    static bool dragItemOf(const QDropEvent* event, SJNAssetItemInfo* item, bool* fromLocalFile);
    // The toast "A transition goes between two video clips" on this row.
    void showTransitionHint();
    // The refusal of a file dropped from the desktop that cannot be read: a toast naming it.
    void showUnreadableFile(const QString& path);
    // The refusal of a sound dropped on an empty timeline: the main track starts with a picture.
    void showVideoFirstMessage();

signals:
    void removeEmptyTrack();
    void addNewTrack(CJNTrackWidget* row, InsertPosLineRegion region, QWidget* block);
    void movetoNewTrack(CJNTrackWidget* row, InsertPosLineRegion region, QWidget* block, CJNTrackWidget* from,
                        int index);
    void addTrackUnderTopNullTrack(QWidget* block, bool released);
    void addTrackUpBottomNullTrack(QWidget* block, bool released);
    void moveInsertTrack(QWidget* block, CJNTrackWidget* from, CJNTrackWidget* to, InsertPosLineRegion region,
                         uint index);
    void showInsertPosLine(QWidget* row, InsertPosLineRegion& region, bool& show);
    void addMainVideoClip(SJNAssetItemInfo item);
    void clipAddStateChanged(ClipAddState state);
    void addClip(SJNAssetItemInfo item);
    void addedClip(CJNTrackWidget* row, CJNClipWidget* block, AddedClipInfo info);
    void clipClicked(CJNClipWidget* block);
    void updateTrack();
    void updateTimelineDuration();
    void signalmoveMainTrackClip(CJNClipWidget* block);
    void signaltrimingMaintrackClip(CJNClipWidget* block);
    void seekOnTriming(int64_t t);
    void curEditClipChanged();
    void rightButtonClicked(QPoint global);
    void addFilterOnClip();
    void selectTrack();
    void noClipClickedForSeek(int64_t t);
    void importClipFromLocale(QString path);
    void clipMoving(QPoint global);
    void clipMovingStop();
    void mainTrackSizeChanged(int width);
    void mainTrackPosChanged();
    void timeLineTrackIsEmpty(bool empty);

public slots:
    void on_updateClipPos();
    // Live trim shift of the main row's neighbours (filled in by the row's pointer handling).
    void on_triming(int offset, ClipMoveType type);
    // The running reverse conversion's file is written: the engine manager switches the clip to it.
    void updateReverseClip();
    void on_curEditClipChanged();
    void on_mainTrackSizeChanged(int width);

protected:
    // Pointer handling (jn_track_widget_pointer.cpp).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Drops (jn_track_widget_drop.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static int s_fileProbes;
    void connectBlock(CJNClipWidget* block, bool all);
    void disconnectBlock(CJNClipWidget* block);
    void buildTip();
    int rowPosition() const;
    // The blocks and markers a rebuild may fill in again instead of making new ones: those this row
    // built itself, taken out of the row's lists and reset (see CJNClipWidget::resetForReuse).
    struct SKeptBlocks
    {
        QHash<int, CJNClipWidget*> byIndex;
        QHash<QString, QList<CJNClipWidget*>> byFile; // in row order
        QHash<QString, int> fileCursor;
        QSet<CJNClipWidget*> used;
        QList<CJNClipWidget*> markers;
        // A kept block of the family and kind from `path`: the one of clip `index` when it fits,
        // else the next unused one of the file; null when none.
        CJNClipWidget* take(int index, const QString& path, int family, int kind);
    };
    // Like clearClipWidgets, but the blocks and markers this row built go into `kept` instead of
    // being deleted.
    void takeBlocksForReuse(SKeptBlocks* kept);
    // Deletes the kept blocks the rebuild did not use.
    void deleteUnusedBlocks(SKeptBlocks* kept);
    // The markers of a rebuild (the row's lists hold the new blocks and no marker): one on every cut
    // between two touching video blocks, kept markers first, the unused ones deleted; every marker
    // stacked over every block.
    void placeTransitionWidgets(SKeptBlocks* kept);
    void fitMarkerToCut(CJNClipWidget* marker, CJNClipWidget* a, CJNClipWidget* b);
    // `durations` keeps the file durations (µs, -1 unreadable) probed during one rebuild; `kept`
    // (may be null) offers blocks to fill in again.
    CJNClipWidget* buildClipBlock(int index, CJNClip* clip, QHash<QString, int64_t>& durations, SKeptBlocks* kept);
    void rebuildEffectRow(int position);
    CJNClipWidget* selectedBlockOfRow() const;
    void removeEmptyEngineTrack();
    // The engine manager's reports of the row's conversion, while its dialog runs.
    void onReverseProgress(float progress);
    void onReverseEnded(bool switched);
    void releaseReverseConversion();

    QPointer<CJNTrack> m_track;
    bool m_isMainRow = false;
    bool m_isFrozenCopy = false;
    bool m_frozenCopyShown = false;
    QWidget* m_tipWidget = nullptr;
    QList<CJNClipWidget*> m_clipWidgets;
    QStringList m_videoSuffixes;
    CJNEngineManager* m_engineManager = nullptr;
    QList<CJNClipWidget*> m_transitionWidgets;
    bool m_moveInProgress = false;
    bool m_needsInsert = false;
    bool m_highlighted = false;
    int m_lastX = 0;
    bool m_movingLeft = false;
    QPoint m_dropPos;
    QPoint m_carriedBlockPos;
    int m_lastTrimOffset = 0;
    const int m_rowKind;
    CJNHoverWidget* m_hoverWidget = nullptr;
    bool m_dragFromLocalFile = false;
    CNvMediaFileConvertor* m_fileConvertor = nullptr;
    QPointer<CJNReverseDialog> m_reverseDialog;
    int m_reverseShownPercent = -1;
    bool m_reverseSwitched = false;
    // The engine track's clip count when the blocks were last built from it; -1 before.
    int m_builtClipCount = -1;
    // Unique per row of the process: blocks record the serial of the row that built them.
    const quint64 m_serial;
    // Whether some block or marker of the lists may have its placement put off.
    mutable bool m_hasDeferredBlocks = false;
    // The zoom, row margin and screen width of the last zoom or scroll step: a block whose
    // placement is put off lies where they put its start.
    double m_stepScale = 0;
    int m_stepMargin = 0;
    int m_stepScreen = 0;
    // Which blocks lie near the view, known without visiting every block. Valid after a step that
    // visited every block found the row's blocks in time order (starts and ends), every block
    // laid out by the row, every marker linked after a block, lying between its block's start
    // and the next block's end, and out of view or shown by the layout; until any block or the
    // row changes (blockChanged, placeDeferredBlocks). Then a step visits only the blocks and
    // markers it placed last time and those of the blocks whose times lie within a screen of the
    // view (the markers of the block before them too), while no marker is as wide as a view.
    struct SNearEntry
    {
        CJNClipWidget* widget;
        bool marker;
    };
    mutable bool m_nearViewKnown = false;
    bool m_inOwnPass = false;
    int64_t m_longestMarkerMs = 0;
    quint32 m_visitMark = 0;
    // The blocks and markers the last step visited and those of them it placed.
    QVector<SNearEntry> m_visited;
    QVector<SNearEntry> m_placedNearView;
    // Places or defers one block or marker of a step; true when placed.
    bool layOutForStep(CJNClipWidget* widget, bool marker, int screen, double scale, const CJNClipWidget* selected);
    void updateVisibleBlock(CJNClipWidget* block, int screen);
    void updateVisibleMarker(CJNClipWidget* marker, int screen, bool rescaled);
    // The row x of a time at the last step's zoom and margin (where a put-off placement lies).
    int stepRowX(int64_t timeMs) const;
    int stepX(const CJNClipWidget* widget) const;
    // Zoom and screen width the markers were last sized for.
    double m_markerScale = 0;
    int m_markerScreen = 0;
    // Drops (jn_track_widget_drop.cpp): the item of the drag in progress over this row, read once
    // at drag enter, so a record that dies mid-drag is never read again.
    SJNAssetItemInfo m_dragItem;
    bool m_dragItemValid = false;
    // A file from the desktop this row will refuse: the drag is still taken, so that the drop comes
    // and the user is told why nothing was added.
    bool m_refusingDrop = false;
    // Drop helpers (jn_track_widget_drop.cpp).
    bool dropCarriedBlock(QDropEvent* event, CJNClipWidget* carried, const SJNAssetItemInfo& item);
    bool dropTransitionMarker(QDropEvent* event, CJNClipWidget* marker, const SJNAssetItemInfo& item);
    bool dropEffectWithoutBlock(QDropEvent* event, const QPoint& pos, const SJNAssetItemInfo& item);
    void finishDrop(const SJNAssetItemInfo& item);
    void refuseDrop(QDropEvent* event);
    // ---- Pointer handling state (jn_track_widget_pointer.cpp) -------------------------------------
    // Emits showInsertPosLine and applies its answer to the selection's placeholder; stores the
    // target as the move target (moving) or the drop target when the line shows.
    bool emitInsertLine(CJNTrackWidget* target, InsertPosLineRegion region, bool show, bool moving);
    // Ends a gesture early: grab released, ghost and insert line hidden, no move in progress.
    void endGesture();
    void hideGhost();
    // The body of the pointer handlers (positions in row coordinates).
    void handlePointerMove(const QPoint& pos, const QPoint& global, Qt::MouseButtons buttons);
    void handlePointerRelease(const QPoint& pos, Qt::MouseButton button);
    // The modal notice that a sixth video track cannot be made.
    bool showFiveVideoRowsDialog();
    QPoint m_pressPos;
    QPoint m_pressBlockPos;
    int m_grabLeft = 0;
    int m_grabRight = 0;
    int m_pressIndex = -1;
    // The engine clip the pressed block stands for (list positions drift from clip indexes where
    // carriers without an item have no block).
    int m_pressClipIndex = -1;
    int64_t m_pressStart = 0;
    int64_t m_pressEnd = 0;
    QPointer<CJNTrackWidget> m_moveTarget;
    InsertPosLineRegion m_moveTargetRegion = InsertPosLineRegion_Above;
    QPointer<CJNTrackWidget> m_dropTarget;
    InsertPosLineRegion m_dropTargetRegion = InsertPosLineRegion_Above;
};
