#pragma once
// CJNIconItem: the tile a CJNListWidget shows for one browser item. It keeps its own copy of the
// item record and builds only the widgets its kind needs:
// - the user's own files (video, audio, image) and the import tile: name, duration, an "Added"
//   badge while the timeline uses the file, an add button while the mouse is over it and a preview
//   progress line; a video tile asks the engine for its own thumbnail;
// - downloadable materials (caption styles, stickers, effects, filters, transitions, library
//   music): a cover that may be animated and plays while the mouse is over it, a download button
//   that becomes a reload button after a failure, a small loading animation and an add button;
// - plain captions and the adjustment entry: a title and an add button.
// The tile reports clicks and button presses; the list that owns it decides what they do.

#include "app/web/jn_effect_info.h"
#include "app/widgets/common/jn_base_item.h"

#include <QFont>
#include <QPointer>
#include <QRect>

#include <memory>

class CJNThumbnailReceiver;
class CJNTileLook;
class QBoxLayout;
class QFrame;
class QImage;
class QLabel;
class QListWidgetItem;
class QMovie;
class QPainter;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

class CJNIconItem : public CJNBaseItem
{
    Q_OBJECT
public:
    CJNIconItem(QListWidgetItem* item, const SJNAssetItemInfo* record, QWidget* parent = nullptr);
    ~CJNIconItem() override;

    void setSelected(bool selected) override;
    SJNAssetItemInfo assetItemInfo() override;
    const SJNAssetItemInfo& item() const { return m_record; }
    // Replaces the whole record (a tile whose file was replaced); the widgets are refreshed by the
    // caller with the setters below.
    void setItem(const SJNAssetItemInfo& record);
    // The file a downloaded material's package was unpacked to (empty while not downloaded).
    void setItemPath(const QString& path) { m_record.filePath = path; }
    void setItemCover(const QPixmap& cover) { m_record.cover = cover; }

    // The material behind a material tile, as the service described it.
    void setMaterial(const SJNEffectInfo& material) { m_material = material; }
    const SJNEffectInfo& material() const { return m_material; }
    // The movie that reads animated covers; a list hands every tile the same one.
    void setCoverMovie(QMovie* movie);
    QMovie* coverMovie() const;

    void setCoverPixmap(const QPixmap& pixmap);
    // An image file as the cover; the record's cover becomes the scaled picture. An animated
    // picture shows a representative frame until the mouse comes over the tile.
    void setCover(const QString& path);
    // The same with the still picture of `path` read and fitted already (fitStillCover); an
    // animated cover is read from its file all the same.
    void setCover(const QString& path, const QImage* fitted);
    // A still cover of `path` already fitted to the tile and made a pixmap (a list's cached copy).
    void setFittedCover(const QString& path, const QPixmap& fitted);
    // A still cover as a tile of `tile` shows it; null for an unsized tile.
    static QImage fitStillCover(const QImage& picture, const QSize& tile);
    QPixmap coverPixmap() const;
    // Whether the cover label plays the movie now (the mouse is over an animated cover).
    bool isCoverPlaying() const;
    const QString& coverFile() const { return m_coverFile; }
    QListWidgetItem* listItem() const { return m_listItem; }
    bool isSelected() const { return m_selected; }
    bool isMissing() const { return m_missing; }
    const QString& itemName() const { return m_itemName; }

    // The name, cut between words to the tile's width (on a material tile with room for them, on
    // two lines); the full text is the tool tip.
    void setName(const QString& text);
    // The name as shown, its lines joined by a line feed.
    QString nameText() const;
    // Where the name shows in the tile's card, and its tip (the full name); empty while hidden.
    QRect nameArea() const;
    QString nameToolTip() const;
    void setNameVisible(bool visible);
    // The full name a screen reader is told for a material tile.
    const QString& readerName() const { return m_readerName; }
    bool isNameShown() const;
    void setDurationText(const QString& text);
    QString durationText() const;
    void setHintText(const QString& text);
    void setTitleText(const QString& text);
    QString titleText() const;

    // The file is present: the download button goes and the add button may show while the mouse
    // is over the tile.
    void setDownloaded(bool downloaded);
    bool isDownloaded() const { return m_downloaded; }
    // A download runs: the small animation replaces the download button.
    void setLoading(bool loading);
    bool isLoadingShown() const;
    // A download failed: the download button comes back as a reload button.
    void showReload();
    bool isDownloadButtonShown() const;
    bool isReloadOffered() const { return m_reloadOffered; }
    // Material tiles make it when it is first needed: a material at hand never shows it.
    QToolButton* downloadButton();
    void setAddButtonEnabled(bool enabled);
    bool isAddButtonShown() const;
    // Made on the first call on a material, clip or picture tile, which make it only when it is
    // first shown.
    QToolButton* addButton();

    // One use more (added) or less on the timeline, never below 0; the badge shows above 0.
    void changeAddedCount(bool added);
    void resetAddedCount();
    int addedCount() const { return m_addedCount; }
    bool isAddedBadgeShown() const;

    // The line marking a preview position (both values in the same unit); hidden near both ends.
    void showPreviewProgress(int64_t position, int64_t duration);
    bool isPreviewProgressShown() const;
    int previewProgressX() const;

    // Video tiles only: asks the engine for a new thumbnail of the record's file.
    void requestThumbnail();

    // A material tile paints its card, cover and name itself (no widget of its own shows them).
    bool isCoverPainted() const;
    // How many lines the name may take on this tile.
    int nameLineRoom() const;
    // Set while the tile's list paints it in its item's place (the tile itself hidden): what would
    // repaint the tile repaints that place, and the tile asks for its widget (widgetNeeded) once it
    // has a button, an animation or a line to show.
    void setPaintedByList(bool painted);
    bool isPaintedByList() const { return m_paintedByList; }
    // The tile shows on screen: as its own widget, or painted by its shown list in its place.
    bool isShown() const;
    // Nothing but the painted card, cover and name shows on the tile now.
    bool showsOnlyItsLook() const;
    // Paints the tile's look into `rect` of another widget's painter (as its own paint would).
    void paintTile(QPainter& painter, const QRect& rect) const;

signals:
    void signalbtnDownLoadClicked();
    void signalbtnAddClicked();
    // A double click with the left button.
    void itemDoubleClicked();
    // A tile painted by its list has something to show that only its widget can.
    void widgetNeeded();

public slots:
    // A library track's details arrived: where its package goes and whether it is there already.
    void slotGetEffectInfoFinish(SJNEffectInfo info);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CJNThumbnailReceiver;
    bool isLocalKind() const;
    // The card's look: painted by the tile itself on a material tile, by its card widget otherwise.
    CJNTileLook* look() const;
    void showCover(const QPixmap& pixmap, bool card);
    void refreshPaintedName() const;
    bool isMaterialKind() const;
    void buildMaterialTile();
    void placeMaterialRow();
    QToolButton* ensureAddButton();
    QLabel* ensureLoadingLabel();
    void buildLocalTile();
    void buildOtherTile();
    QLabel* makeAddedBadge(QWidget* parent);
    QWidget* buildTileFrame(QVBoxLayout** tileLayout);
    QToolButton* makeTileButton(QWidget* parent, const char* objectName, const char* icon);
    QToolButton* makeAddButton(QWidget* parent);
    QToolButton* makeDownloadButton(QWidget* parent);
    QLabel* makeLoadingLabel(QWidget* parent);
    void onThumbnail(const QImage& image);
    QSize coverBox(const QSize& picture) const;
    void setCoverImage(const QImage& image);
    int tileWidth() const;
    void followDownloadedOnHover();
    bool isAnimatedCover(const QString& path) const;
    QMovie* ensureCoverMovie();
    void pointMovieAt(const QString& path);
    void advanceToMiddleFrame();
    bool isClipInAnimation() const;
    void advanceFrames(double count);

    QListWidgetItem* m_listItem = nullptr;
    SJNAssetItemInfo m_record;
    SJNEffectInfo m_material;
    QString m_itemName;
    QString m_coverFile;
    bool m_missing = false;
    bool m_selected = false;
    bool m_downloaded = false;
    bool m_hovered = false;
    bool m_addButtonEnabled = true;
    bool m_reloadOffered = false;
    bool m_paintedByList = false;
    int m_addedCount = 0;
    // A material tile's name (painted on its card): shown or not, and its full text as the tip.
    bool m_nameShown = true;
    // A download button is about to be made (on the next turn of the event loop).
    bool m_downloadButtonQueued = false;
    // The painted name waits to be elided again (see refreshPaintedName).
    mutable bool m_paintedNameStale = false;
    QString m_nameTip;
    QString m_readerName;
    QLabel* m_cover = nullptr;
    // The card: a widget of its own under the labels of the tiles that are not materials, the tile
    // itself on a material tile (which paints its look, m_look).
    QWidget* m_background = nullptr;
    std::unique_ptr<CJNTileLook> m_look;
    QStackedLayout* m_coverStack = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_artistLabel = nullptr;
    QLabel* m_durationLabel = nullptr;
    QLabel* m_importLabel = nullptr;
    QLabel* m_hintLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_addedLabel = nullptr;
    // What the name label shows was elided from this text, in this room and font.
    struct SElided
    {
        bool valid = false;
        QString full;
        int room = 0;
        QFont font;
        int lines = 1;
    } m_elided;
    // Where the "Added" badge goes once it is first needed (tiles of the user's files only).
    QBoxLayout* m_badgeRow = nullptr;
    // Where the add button goes once it is first shown, on tiles of the user's pictures and clips.
    QBoxLayout* m_addRow = nullptr;
    Qt::Alignment m_badgeAlignment;
    QLabel* m_loadingLabel = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_downloadButton = nullptr;
    QFrame* m_progressLine = nullptr;
    // The list's movie outlives its tiles only while the list lives: held weakly.
    QPointer<QMovie> m_coverMovie;
    QMovie* m_loadingMovie = nullptr;
    CJNThumbnailReceiver* m_thumbnailReceiver = nullptr;
};
