#pragma once
// CJNClipWidget: the base of every block of a track row (video, image and audio clips, captions,
// stickers, timeline effects, filters, adjustments and transitions). A block shows one timeline item
// as a bar between two 10-pixel trim handles, keeps the item's times in ms, lets the user trim it
// with the handles (a transition resizes symmetrically), applies the trim to the edit model on
// release and records an undo step. Moving a block belongs to its row.
//
// A block reaches its row only through IJNBlockRow, which the track row implements; it reaches its
// edit-model clip by the clip index the row recorded when it built the block, never by its place in
// the row's list (carriers without an item get no block, so list positions drift from clip indexes).

#include "app/timeline/jn_timeline_types.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <functional>

class CJNClip;
class CJNClipWidget;
class QPainter;
class QPaintDevice;
class CJNTimeline;
class CJNTrack;

// What a block needs of the row that holds it.
class IJNBlockRow
{
public:
    virtual ~IJNBlockRow() = default;
    // The row's engine track wrapper; null for rows without one.
    virtual CJNTrack* rowTrack() const = 0;
    // The main track row or its frozen copy.
    virtual bool isMainTrackRow() const = 0;
    // Position of the block in the row's block list, -1 when absent.
    virtual int indexOfClipWidget(CJNClipWidget* block) const = 0;
    // The neighbour a trimmed edge at time t (ms) has reached, scanning from index + 1 upward
    // (forward) or index - 1 downward; null when none.
    virtual CJNClipWidget* neighbourClipWidget(int index, int64_t timeMs, bool forward) const = 0;
    // The block was re-parented away: hide it and take it out of the row's lists.
    virtual void takeClipWidget(CJNClipWidget* block) = 0;
    // Split tool: split the row's block at t (ms).
    virtual bool splitClipAt(int64_t timeMs) = 0;
    // Rebuild the row's blocks from the model and bring the main row's twin up to date.
    virtual void rebuildClipWidgets() = 0;
    virtual void syncMainRowTwin() = 0;
    // Puts every block whose placement a zoom or scroll step put off where that step placed it
    // (see CJNClipWidget::deferPosition); rows that never put placements off have nothing to do.
    virtual void placeDeferredBlocks() const {}
    // The place of a block whose placement the row put off: its start's row x and the screen
    // width of the row's last zoom or scroll step. False when the row puts nothing off.
    virtual bool deferredPlaceOf(const CJNClipWidget*, int* /*rowX*/, int* /*screenWidth*/) const { return false; }
    // A block of the row changed its times, gesture, selection, shown state or row: the row's
    // knowledge of which blocks lie near the view is stale.
    virtual void blockChanged() const {}
};

// Crops about the centre to the aspect w / h, then scales to w x h (smooth).
QImage cropScaled(const QImage& image, int w, int h);
// A thumbnail of the strip: `frame` cut to w x h as it shows over the strip's black. Kept opaque, it
// is copied at each paint instead of blended pixel by pixel.
QImage stripThumbnail(const QImage& frame, int w, int h);

class CJNClipWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int HandleWidth = 10;
    // Two handles plus one pixel.
    static constexpr int MinimumWidth = 21;
    // A left trim never moves a block's x below this in the row.
    static constexpr int LeftBound = 128;

    CJNClipWidget(const int& trackType, QWidget* parent = nullptr, int clipType = 6);
    ~CJNClipWidget() override;

    int trackType() const { return m_trackType; }
    int clipType() const { return m_clipType; }
    // A caption block's kind follows its carrier clip: a modular caption restyled in the caption
    // panel turns its plain caption block into a styled caption's, so that it copies as one. Only
    // between the plain and the styled caption kinds; any other block or kind is left as it is.
    void setCaptionKind(int kind);
    int64_t startTime() const { return m_start; }
    int64_t endTime() const { return m_end; }
    int64_t originStart() const { return m_originStart; }
    int64_t originEnd() const { return m_originEnd; }
    int64_t trimIn() const { return m_trimIn; }
    int64_t trimOut() const { return m_trimOut; }
    int64_t length() const { return m_length; }
    int moveType() const { return m_moveType; }
    bool isPlaceholderVisible() const { return m_placeholderVisible; }
    bool isDragging() const { return m_dragging; }
    bool isSelected() const { return m_selected; }
    bool isPressed() const { return m_pressed; }
    bool isClippedLeft() const { return m_clippedLeft; }
    const QString& displayName() const { return m_displayName; }
    const QString& filePath() const { return m_filePath; }
    QSize handleSize() const;
    // Where a selected block draws its trim handles: inside its bar, at its two ends, each a
    // handle wide, narrower on a bar too short to keep a third of itself between them. A press on
    // one of them, or on the margin outside the bar beside it, trims.
    QRect leftHandleRect() const;
    QRect rightHandleRect() const;

    // Items without media: start = in, end = out, trimIn 0, trimOut = length = duration; refresh.
    void setTimes(const int64_t& in, const int64_t& out, const int64_t& duration);
    // Clips: the five values; refresh.
    void setClipTimes(const int64_t& in, const int64_t& out, const int64_t& trimIn, const int64_t& trimOut,
                      const int64_t& length);
    void setStartEnd(int64_t in, int64_t out);

    // The row (a widget implementing IJNBlockRow, or null).
    void setTrackWidget(QWidget* row);
    QWidget* trackWidget() const { return m_trackWidget.data(); }
    IJNBlockRow* trackRow() const;
    void setDisplayName(const QString& name);
    void setDragging(bool dragging);
    void setPlaceholderVisible(bool visible);
    void setSelected(bool selected);
    static void clearAllSelection();
    static void refreshAll();
    // Every live block, in creation order.
    static QList<CJNClipWidget*> allClipWidgets();

    // Index of the block's clip on its track, recorded by the row when it built the block; -1 when
    // the block stands for no clip (yet).
    void setClipIndex(int index) { m_clipIndex = index; }
    int clipIndex() const { return m_clipIndex; }
    // Position in the row's block list; 0 without a row.
    int indexInTrack() const;
    // A row that rebuilds its blocks from the model keeps the blocks it built itself (identified by
    // the row's serial, recorded here) for clips that still make the same kind of block from the
    // same file, and brings each kept block back to the state of a new one before filling it in.
    void setBuilderSerial(quint64 serial) { m_builderSerial = serial; }
    quint64 builderSerial() const { return m_builderSerial; }
    // Gesture state, selection, drag look, name, volume, links to markers or blocks and the bound
    // item as a new block has them; mouse grab released, back at y 0. Keeps the file and its
    // thumbnails and waveform (the caller keeps a block only for the same file).
    void resetForReuse();
    // The edit-model clip at the recorded clip index on the row's track; null without row, track or
    // index. For a caption, compound caption or sticker block this is its carrier clip.
    CJNClip* clip() const;
    float speed() const;
    int videoTrackIndex(CJNTimeline* timeline) const;
    bool isImage();
    bool videoHasAudio();
    void setFilePath(const QString& path);
    const QImage& imageThumbnail() const { return m_imageThumbnail; }
    float volumeLevel() const { return m_volumeLevel; }
    void updateVolume();
    void updatePosition();
    // The same for a screen width the caller read once for many blocks.
    void updatePosition(int screenWidth);
    // The same for the block's start at `rowX` in the row (the model's timeToRowX of its start).
    void updatePositionAt(int rowX, int screenWidth);
    // The same, giving the block its refreshedWidth() in the same change of geometry.
    void updateGeometryAt(int rowX, int screenWidth);
    // The x updatePositionAt gives a block whose start lies at `rowX`.
    static int placedX(int rowX, int screenWidth) { return std::max(rowX - HandleWidth, -screenWidth); }
    // A zoom or scroll step over thousands of blocks leaves a hidden block out of view where it is
    // (moving it is most of the step's cost): its place is the one its row's last step gives its
    // start (IJNBlockRow::deferredPlaceOf), taken when the block is shown, when it is placed again,
    // or when its row hands its blocks out (placeDeferred). Only for a hidden block nothing holds.
    void deferPosition()
    {
        if (!m_positionDeferred)
            startDeferring();
    }
    bool isPositionDeferred() const { return m_positionDeferred; }
    // Does the deferred placement now, unless something else moved the block since it was put off
    // (that move is then the block's place).
    void placeDeferred();
    void setVisible(bool visible) override;
    // Marks of the row's zoom and scroll steps (one block visited once per step).
    quint32 visitMark() const { return m_visitMark; }
    void setVisitMark(quint32 mark) { m_visitMark = mark; }
    void rebuildRow();
    // The timeline filters of an adjustment block (kind 8), guarded.
    void setAdjustFilters(const QList<QObject*>& filters);
    void addAdjustFilter(QObject* filter);
    QList<QObject*> adjustFilters() const;

    // Toolbar trims to a time (ms).
    void trimInTo(int64_t timeMs);
    void trimOutTo(int64_t timeMs);

    // Virtual operations of the block classes.
    virtual void refresh() {}
    // The width refresh() gives the block at the model's zoom and view (its own width for a block
    // whose width does not follow them). A step places a shown block at its new x and width at
    // once: a move followed by a resize has the toolkit shift and then repaint the same pixels.
    virtual int refreshedWidth() const { return width(); }
    // refresh() for a new scroll offset or zoom: asks the block to repaint only when what it shows
    // changed (a move or resize repaints it anyway).
    void refreshInView();
    virtual void setPrevClip(CJNClipWidget*) {}
    virtual CJNClipWidget* prevClip() const { return nullptr; }
    virtual void setNextClip(CJNClipWidget*) {}
    virtual CJNClipWidget* nextClip() const { return nullptr; }
    virtual void setPrevTransition(CJNClipWidget*) {}
    virtual CJNClipWidget* prevTransition() const { return nullptr; }
    virtual void setNextTransition(CJNClipWidget*) {}
    virtual CJNClipWidget* nextTransition() const { return nullptr; }
    // Hidden by its row's layout because it lies out of view (not beside the selection): the
    // layout shows it again, brought up to date, when it comes into view.
    void setOffView(bool off) { m_offView = off; }
    bool isOffView() const { return m_offView; }
    virtual void setBoundObject(QObject*) {}
    virtual QObject* boundObject() const { return nullptr; }

signals:
    void posChanged();
    void triming(int offset, ClipMoveType moveType);
    void seekOnTriming(int64_t timeMs);
    void signaltrimingMaintrackClip(CJNClipWidget* block);

protected:
    // The bar's width at the model's zoom, cut to reach at most a screen past the view's right edge.
    int innerWidthInView() const;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

    // A block is painted through a picture of it, kept while it is shown and drawn again only when
    // its key or its size changed: `paint` draws the block on the given device (the picture, or the
    // block itself when it is too wide to keep one). The key holds everything the picture shows
    // besides the size; font, palette, style and language changes drop the picture.
    void paintThroughLayer(QByteArray key, const std::function<void(QPaintDevice*)>& paint);
    // The same for blocks whose look is their key and size alone (no per-block content): one
    // picture per look serves every such block.
    void paintThroughSharedPicture(QByteArray key, const std::function<void(QPaintDevice*)>& paint);
    // Begins a painter on `device` set up as the block's own painters are (font, pen, background).
    void beginPainter(QPainter& painter, QPaintDevice* device);
    // The bar between the handles (or the drag placeholder) on `device`, and what it depends on.
    void paintBar(QPaintDevice* device);
    // The same on a painter begun with beginPainter (a block draws its bar and content with one);
    // leaves pen and brush changed, nothing else.
    void paintBar(QPainter& painter);
    // The trim handles of a selected block, over what the block drew in its bar; nothing otherwise.
    void paintHandles(QPainter& painter);
    // Adds the block's size in device pixels and its pixel ratio to a picture's key; the size.
    QSize addPixelsToKey(QByteArray& key) const;
    // The bar's key, with room for `more` bytes a block adds (keys are built at every paint).
    QByteArray barKey(int more = 0) const;
    template <typename T> static void addToKey(QByteArray& key, const T& value)
    {
        key.append(reinterpret_cast<const char*>(&value), int(sizeof value));
    }
    static void addToKey(QByteArray& key, const QString& text);

    // Items whose length is not bounded by media: family 2, and images.
    bool hasMediaBounds();
    bool isEffectLike() const; // family 2 with kind 6, 7 or 8
    bool isMainRow() const;

    QPointer<QWidget> m_trackWidget;
    QString m_displayName;
    int m_trackType = 0;
    int m_clipType = 6;
    QImage m_leftHandleImage;
    QImage m_rightHandleImage;
    int64_t m_originStart = 0;
    int64_t m_originEnd = 0;
    int64_t m_start = 0;
    int64_t m_end = 0;
    int64_t m_trimIn = 0;
    int64_t m_trimOut = 0;
    int64_t m_pressTrimIn = 0;
    int64_t m_pressTrimOut = 0;
    int64_t m_leftOverflow = 0;
    int64_t m_pressStart = 0;
    int64_t m_pressEnd = 0;
    int64_t m_length = 0;
    int64_t m_pressLength = 0;
    bool m_extendedLeft = false;
    bool m_dragging = false;
    bool m_placeholderVisible = true;
    bool m_trimmed = false;
    QByteArray m_pressFingerprint; // the timeline as the press found it
    int m_moveType = ClipMoveType_Move;
    int m_pressGlobalX = 0;
    int m_pressWidth = 0;
    bool m_pressed = false;
    QString m_filePath;
    int m_mediaType = -1;
    int m_pressX = 0;
    bool m_selected = false;
    bool m_clippedLeft = false;
    QImage m_imageThumbnail;
    float m_volumeLevel = 0.5f;
    QList<QPointer<QObject>> m_adjustFilters;
    int m_clipIndex = -1;
    quint64 m_builderSerial = 0;
    // Set by refreshInView while refresh() runs.
    bool m_refreshingInView = false;
    QImage m_layer;
    QByteArray m_layerKey;
    bool m_offView = false;
    // A placement put off by deferPosition, and the block's place when it was put off.
    bool m_positionDeferred = false;
    QPoint m_deferredFrom;
    quint32 m_visitMark = 0;
    // The row as IJNBlockRow, set with m_trackWidget (read while m_trackWidget lives).
    IJNBlockRow* m_row = nullptr;
    // Tells the row (if any) that this block changed (IJNBlockRow::blockChanged).
    void tellRowChanged() const
    {
        if (m_row && m_trackWidget)
            m_row->blockChanged();
    }

private:
    void startDeferring();
    void moveTransition(int d, int64_t dt);
    void moveRightTrim(int d, int64_t dt);
    void moveLeftTrim(int d);
    int probeMediaType();
    // The block's path is a file the engine can read (not empty, not a built-in material).
    bool holdsMediaFile() const;
};
