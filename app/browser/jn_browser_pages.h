#pragma once
// The browser's local-media and audio pages: the files the user imported into the project, each a
// tile of the page's list (row 0 is the import tile once there is a file), carrying the item record
// with which a tile is previewed, added to the timeline by its add button or dragged there. The
// draft keeps their paths (saved and restored with the project).
//
// A file comes in only when the engine can read it (a video, audio or image file): anything else is
// refused, logged, and named to the user in one message per import, and leaves the page as it was.

#include "app/browser/jn_base_page_panel.h"
#include "app/model/jn_app_utils.h"
#include "app/model/jn_asset_item_info.h"

#include <QList>
#include <QStringList>

#include <memory>

class CJNIconItem;
class CJNListWidget;
class CJNMusicPreviewPanel;
class CJNPictureReads;
class CJNPageAudioLibrary;
class QAbstractButton;
class QAction;
class QStackedWidget;
class QDragMoveEvent;
class QListWidgetItem;
class QMenu;

// "hh:mm:ss" of whole seconds, hours shown as 00 under an hour; every number at least two digits.
QString formatSecondsHMS(int seconds);


// What the pages share: the list settings, the import tile at row 0, and the refusal message.
class CJNLocalPageBase : public CJNBasePagePanel
{
    Q_OBJECT
public:
    // Tiles of `tileSize`; the import tile is `importSize` while it stands alone, with the hint.
    CJNLocalPageBase(const QSize& tileSize, const QSize& importSize, const QString& importHint,
                     QWidget* parent = nullptr);

    CJNListWidget* listWidget() const { return m_list; }
    // The import tile: alone in the middle of the content while the list is empty, row 0 after.
    CJNIconItem* importTile() const { return m_importTile; }
    // The tile of a file (0 = the first file, list row 1), or null.
    CJNIconItem* mediaTile(int index) const;
    int mediaTileCount() const;
    const QList<SJNAssetItemInfo>& records() const { return m_records; }
    bool containsPath(const QString& path) const;
    // The path of every file's tile, in row order; saved with the project.
    QStringList assetPaths() const;

    // The message naming files refused by one import; none for an empty list.
    void showUnreadableFiles(const QStringList& names);
    // The files the import dialog answered, in order: each one not on the page yet becomes a tile;
    // those the engine cannot read are named in one message. The page's last-folder setting
    // becomes the folder of the last file added. Returns how many were added.
    int importChosenFiles(const QStringList& paths);

public slots:
    virtual void on_assetImport() = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;

    // One chosen file made a tile of the page; false when the engine cannot read it as the page's
    // kind of file.
    virtual bool addChosenFile(const QString& path) = 0;
    // The setting that keeps the folder the import dialog opens in.
    virtual QString lastFolderKey() const = 0;
    // Around the adding of a list of files: what the page may prepare for them all at once.
    virtual void prepareFiles(const QStringList&) {}
    virtual void filesDone() {}

    // The navigation row holding one checked button (the page's only view in this build).
    void addOnlyNavigationButton(const QString& text);
    // A new import tile in the middle of the content.
    void makeImportTile();
    void centreImportTile();
    // Appends the tile of a record; the import tile moves into the list first when it is empty.
    CJNIconItem* appendTile(const SJNAssetItemInfo& record, bool showCover);

    QSize m_tileSize;
    QSize m_importSize;
    QString m_importHint;
    CJNListWidget* m_list = nullptr;
    CJNIconItem* m_importTile = nullptr;
    QList<SJNAssetItemInfo> m_records;
};

class CJNPageAsset : public CJNLocalPageBase
{
    Q_OBJECT
public:
    explicit CJNPageAsset(QWidget* parent = nullptr);
    ~CJNPageAsset() override;

    void updatePreviewProgress(int64_t position, int64_t duration) override;
    int pageKind() const override { return 2; }
    CJNListWidget* currentListWidget() const override { return m_list; }

    // A project's saved media list: every readable file becomes a tile; the others are logged and
    // left out. A file that is gone but whose name says a media kind stays on the page as a missing
    // tile (the draft keeps it, and "Reload" lets the user point at its new place). A path already
    // on the page is not added twice.
    void importFiles(const QStringList& paths);
    // Replaces the file of the tile with another of its kind; false (nothing changed) when the
    // file's kind is unknown or the engine cannot read it (then the user is told).
    bool reloadTile(CJNIconItem* tile, const QString& path);
    // Reload of a missing tile: the file at its own path, once it is back (false, and the user is
    // told, while it is still missing).
    bool reloadMissingTile(CJNIconItem* tile);
    // Locate...: the user points at the moved file (a file of the same name first, then any file of
    // the tile's kind); the tile and every clip of its file follow.
    bool locateMissingTile(CJNIconItem* tile);
    // Deletes the tile after the user confirmed it.
    void deleteTile(CJNIconItem* tile);

    // The timeline's use of files: each tile counts the entries naming its file.
    void setReferenceMarks(const QStringList& paths, bool added);
    void clearReferenceMarks();

    // Whether a clip of the project plays the file.
    static bool isUsedInTimeline(const QString& path);

    QAction* deleteAction() const { return m_deleteAction; }
    QAction* reloadAction() const { return m_reloadAction; }
    QAction* locateAction() const { return m_locateAction; }

signals:
    void assetPreview(const SJNAssetItemInfo* item);
    void assetAdd(const SJNAssetItemInfo* item);
    void reloadAsset(const SJNAssetItemInfo* item, QString previousPath);
    void noItemSelected();

public slots:
    void on_assetImport() override;
    void addBtnClicked();
    void on_actionTriggered();
    void on_itemClicked(QListWidgetItem* item);
    void on_importFromLocale(QString path);

protected:
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool addChosenFile(const QString& path) override;
    QString lastFolderKey() const override { return QStringLiteral("MediaLastPath"); }
    void prepareFiles(const QStringList& paths) override;
    void filesDone() override;

private:
    enum class AddResult { Added, Refused };
    // The one way a file becomes a tile.
    AddResult addMediaFile(const QString& path, bool showCover, bool keepMissing = false);
    int removeRecord(const QString& path);

    QMenu* m_spaceMenu = nullptr;
    QMenu* m_actionMenu = nullptr;
    QAction* m_deleteAction = nullptr;
    QAction* m_reloadAction = nullptr;
    QAction* m_locateAction = nullptr;
    // The pictures of the files being added, read ahead; only while a list of files is added.
    std::unique_ptr<CJNPictureReads> m_pictureReads;
};

class CJNPageAudio : public CJNLocalPageBase
{
    Q_OBJECT
public:
    explicit CJNPageAudio(QWidget* parent = nullptr);

    int pageKind() const override { return 1; }
    // The local audio list is the page's own: the browser's selection clearing leaves it alone.
    CJNListWidget* currentListWidget() const override { return nullptr; }

    CJNMusicPreviewPanel* musicPreviewPanel() const { return m_preview; }
    // The music and sound libraries, each null until first shown.
    CJNPageAudioLibrary* musicLibrary() const { return m_musicLibrary; }
    CJNPageAudioLibrary* soundLibrary() const { return m_soundLibrary; }
    QStackedWidget* viewStack() const { return m_views; }
    QAbstractButton* viewButton(int index) const;

    // A project's saved audio list: readable files become tiles, the others are logged and left out.
    void importFiles(const QStringList& paths);

signals:
    void signalAssetAdd(const SJNAssetItemInfo* item);

public slots:
    void on_assetImport() override;
    void slotbtnAddClicked();
    void on_btnLocalAudioClicked();
    void on_btnMusicLibraryClicked();
    void on_btnSoundLibraryClicked();
    void on_itemClicked();
    void slotsAudioPreview(const SJNAssetItemInfo* item);

protected:
    bool addChosenFile(const QString& path) override;
    QString lastFolderKey() const override { return QStringLiteral("AudioLastPath"); }

private:
    bool addAudioFile(const QString& path);
    CJNPageAudioLibrary* showLibrary(CJNPageAudioLibrary*& library, int category);

    QStackedWidget* m_views = nullptr;
    QList<QAbstractButton*> m_viewButtons;
    CJNPageAudioLibrary* m_musicLibrary = nullptr;
    CJNPageAudioLibrary* m_soundLibrary = nullptr;
    CJNMusicPreviewPanel* m_preview = nullptr;
};
