#pragma once
// The vertical stack of track rows inside the timeline widget: from top to bottom the top null row,
// the effect rows, the video rows, the main track row, the audio rows and the bottom null row. The
// list owns the fixed rows (and a frozen copy of the main row pinned to the top or bottom edge while
// the main row is scrolled out of view), creates and numbers the rows that come and go, removes the
// empty ones, mutes the main track, turns clicks and hovering on its free area into seek and
// preview-line requests and relays the rows' signals to the timeline widget.

#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_clipboard_item.h"
#include "app/timeline/jn_timeline_types.h"

#include <QLine>
#include <QList>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPointer>
#include <QStringList>

#include <cstdint>

class CJNTimeline;
class CJNTrackWidget;
class CJNClipWidget;
class CJNHoverWidget;
class CJNMainTrackAudioSwitch;
class CJNEngineManager;
class CJNTimeline;

// A list item of the track list: its row kind decides its height.
class CJNTrackListWidgetItem : public QListWidgetItem
{
public:
    explicit CJNTrackListWidgetItem(int kind, QListWidget* parent = nullptr);
    int rowKind() const { return m_rowKind; }
    // Item height of a row kind (the null rows' computed height aside); 0 for unknown kinds.
    static int kindHeight(int kind);

private:
    const int m_rowKind;
};

class CJNTrackListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit CJNTrackListWidget(QWidget* parent = nullptr);
    ~CJNTrackListWidget() override;

    // The attachment on the main track that keeps the volume it had before it was muted.
    static const char* const kMutedVolumeKey;

    CJNTrackWidget* createTrackRow(int kind, const int& position, bool withTrack);
    // Lays every row out afresh from a timeline: effect rows for the timeline effects (in the order
    // of their uiIndex, renumbered from 1), the video tracks above the main row (topmost last), the
    // main row bound to the main track, the audio tracks below it; each row's blocks rebuilt.
    void rebuildRows(CJNTimeline* timeline);
    int renumberRows();
    void resizeNullTrackRows();
    int rowIndexOf(const CJNTrackWidget* row) const;
    CJNTrackWidget* trackRowAt(int i) const;
    int effectRowCount() const;
    QStringList usedAssetPaths() const;
    int64_t neighbourEdgeTime(int64_t t, bool forward) const;
    void setHorizontalScrollValue(const int& v);
    void relayoutRows();
    // Scrolls the rows vertically so that `row` shows whole, clear of the pinned main row copy,
    // as far as the list's height allows.
    void scrollRowIntoView(CJNTrackWidget* row);
    void refreshBlockVisibility();
    void refreshAllBlocks();
    // Sets both audio switches from the main track: muted when it carries a saved volume.
    void syncMuteSwitches();

    CJNTrackWidget* mainTrackRow() const { return m_mainTrackRow; }
    CJNTrackWidget* frozenMainTrackRow() const { return m_frozenMainTrackRow; }
    CJNTrackWidget* topNullTrackRow() const { return m_topNullTrackRow; }
    CJNTrackWidget* bottomNullTrackRow() const { return m_bottomNullTrackRow; }
    CJNTrackWidget* currentTrackRow() const { return m_currentTrackRow; }
    CJNMainTrackAudioSwitch* mainAudioSwitch() const { return m_mainAudioSwitch; }
    CJNMainTrackAudioSwitch* frozenAudioSwitch() const { return m_frozenAudioSwitch; }
    CJNHoverWidget* hoverWidget() const { return m_hoverWidget; }
    ClipAddState clipAddState() const { return m_clipAddState; }
    bool isInsertLineVisible() const { return m_insertLineVisible; }

    // ---- Drops and moves into new rows (jn_track_list_moves.cpp) ------------------------------
    // The block family a browser item kind makes: 1 audio, 2 effect family, 3 transition, else 0.
    static int trackTypeOfItemType(int itemType);
    // Whether a row may take a block by the kinds alone (an empty effect row takes nothing).
    bool rowAcceptsBlock(const CJNTrackWidget* row, const CJNClipWidget* block) const;
    // The row beside the 2 px spacing at a viewport point, or null (also while all rows are empty).
    CJNTrackWidget* trackRowAtGap(const QPoint& point) const;
    // A new row for a carried block at list position `position`: its engine track inserted at
    // `engineIndex` (-1 for effect rows, which have none) or appended; the block goes into it and,
    // with `emitAdded`, `addedClip` announces it. Null when no row was made (a transition block).
    CJNTrackWidget* insertTrackRowForBlock(CJNClipWidget* block, int position, int engineIndex, bool emitAdded);
    CJNTrackWidget* appendTrackRowForBlock(CJNClipWidget* block, int position, bool emitAdded);
    // Moves an existing block, clip `sourceIndex` of `source`, into a new row at `position` with its
    // engine clip or timeline filters; the new row is rebuilt from the model, so `block` is deleted
    // when this returns. Records no undo step: the row whose gesture it is records one. On a refused
    // engine move the new track is taken out again and the rows involved are rebuilt (no fallback).
    CJNTrackWidget* moveBlockToNewTrackRow(CJNClipWidget* block, int position, int engineIndex,
                                           CJNTrackWidget* source, int sourceIndex);
    // The insert line as last placed (viewport coordinates).
    QLine insertLine() const { return m_insertLine; }
    // The block a running browser add carries (null when none).
    CJNClipWidget* addingBlock() const;

    // ---- Copy, paste, undo and redo (jn_track_list_paste.cpp) ---------------------------------
    // Turns the selected block (not a transition) into the only clipboard item.
    void copySelectedClip();
    // Places the items at t (ms); rowMode 0 searches video rows from the main row, 1 from the current
    // row, 2 from the row above it. Returns the list position of the row that took the last audio clip,
    // else -1 (also without a main timeline and at the five-video-row limit). Always ends with the rows
    // rebuilt from the model (when there is a main timeline), whatever was placed.
    int pasteClipboardItems(int64_t t, const QList<SJNClipboardItem*>& items, int rowMode, bool audioBelowMain,
                            bool markFromSelection);
    // How many items the last pasteClipboardItems placed in the model: 0 means nothing changed, and
    // the caller records no undo step.
    int lastPastePlacedCount() const { return m_lastPastePlaced; }
    // The block the last pasteClipboardItems placed last, as the rows show it now; null when it
    // placed nothing or its row is gone.
    CJNClipWidget* lastPastedBlock() const;
    // The smallest n >= 0 for which "filter<n>" is no adjustment group's "Adjust" value yet.
    int nextAdjustNumber() const;
    // Undo or redo one step and lay every row out again from the main timeline; nothing without a step.
    void undoAndRebuild();
    void redoAndRebuild();

signals:
    void changeTotalDuration(int64_t duration);
    void updateTotalDuration();
    void addedClip(CJNTrackWidget* row, CJNClipWidget* block, AddedClipInfo info);
    void clipClicked(CJNClipWidget* block);
    void updateTrack();
    void seekOnClipTriming(int64_t t);
    void curEditClipChanged();
    void rightButtonClicked(QPoint global);
    void addFilterOnClip();
    void signalmoveMainTrackClip(CJNClipWidget* block);
    void signaltrimingMaintrackClip(CJNClipWidget* block);
    void signalAssetRefCountChanged(QStringList paths, bool used);
    // Asks the browser to drop every reference mark. The rows never need to send it: each
    // signalAssetRefCountChanged carries the whole list and the browser starts it from no marks.
    void signalClearAssetRef();
    void showPreviewLineAndSeekCurTime(int x);
    void hidePreviewLineAndSeekOldTime();
    void signalNoClipClickedForSeek(int64_t t);
    void importClipFromLocale(QString path);
    void clipMoving(QPoint global);
    void clipMovingStop();

public slots:
    void onRemoveEmptyTrack();
    // Drops and moves into new rows (filled in by the list's drag and drop).
    void onAddNewTrack(CJNTrackWidget* row, InsertPosLineRegion region, QWidget* block);
    void onAddTrackUnderTopNullTrack(QWidget* block, bool released);
    void onAddTrackUpBottomNullTrack(QWidget* block, bool released);
    void onMoveToNewTrack(CJNTrackWidget* row, InsertPosLineRegion region, QWidget* block, CJNTrackWidget* from,
                          int index);
    void onShowInsertPosLine(QWidget* row, InsertPosLineRegion& region, bool& show);
    void onHidePosLine();
    void onAddMainVideoClip(SJNAssetItemInfo item);
    void onClipAddStateChanged(ClipAddState state);
    void onAddClip(SJNAssetItemInfo item);
    void onVerScrollBarChanged();
    void onMuteClicked(bool mute);
    void onTrackUnderMouseChanged();
    void onMainTrackPosChanged();
    void onMoveMainTrackClip(CJNClipWidget* block);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void updateGeometries() override;
    // Drag events that arrive in the spacing between rows go to the row beside it; the insert line.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Moves, drops and paste (jn_track_list_moves.cpp, jn_track_list_paste.cpp).
    CJNTrackWidget* makeRowForBlock(CJNClipWidget* block, int position, int engineIndex, bool append);
    CJNTrackWidget* settleBlockInNewRow(CJNTrackWidget* row, CJNClipWidget* block, bool emitAdded);
    bool refuseSixthVideoRow(const CJNClipWidget* block);
    AddedClipInfo addedInfoFor(const CJNTrackWidget* row, const CJNClipWidget* block) const;
    void moveFiltersOfBlock(CJNClipWidget* block, int rowPosition);
    void rebuildSourceRow(CJNTrackWidget* source);
    void startAdd(CJNTrackWidget* row, const SJNAssetItemInfo& item, bool mainRow);
    void rebuildAfterHistory(bool undo);
    int m_lastPastePlaced = 0;
    // Where the last placed item of the last paste went: its row's position and its start (ms).
    int m_lastPastedRow = -1;
    int64_t m_lastPastedTimeMs = -1;

private:
    void connectGeneral(CJNTrackWidget* row);
    void connectMainSet(CJNTrackWidget* row);
    void connectNullSet(CJNTrackWidget* row);
    CJNTrackWidget* mainRowWithTrack() const;
    bool containsRow(const CJNTrackWidget* row) const;
    // Every row's kind height times 1.15, summed with truncation, less the list's height (>= 0).
    int scrollMaximum() const;

    CJNTrackWidget* m_currentTrackRow = nullptr;
    CJNEngineManager* m_engineManager = nullptr;
    CJNTrackListWidgetItem* m_mainTrackItem = nullptr;
    CJNTrackListWidgetItem* m_topNullItem = nullptr;
    CJNTrackListWidgetItem* m_bottomNullItem = nullptr;
    CJNTrackWidget* m_mainTrackRow = nullptr;
    CJNTrackWidget* m_frozenMainTrackRow = nullptr;
    CJNTrackWidget* m_topNullTrackRow = nullptr;
    CJNTrackWidget* m_bottomNullTrackRow = nullptr;
    CJNMainTrackAudioSwitch* m_mainAudioSwitch = nullptr;
    CJNMainTrackAudioSwitch* m_frozenAudioSwitch = nullptr;
    bool m_insertLineVisible = false;
    QLine m_insertLine;
    CJNHoverWidget* m_hoverWidget = nullptr;
    ClipAddState m_clipAddState = ClipAddState(0);
    // Guarded: the rows may delete the carried block (a rebuild) while the add is still running.
    QPointer<QWidget> m_addingBlock;
};
