#pragma once
// CJNEffectListWidget: the scrolling grid of material tiles (CJNIconItem) of one material query,
// filled page by page from the material service. It downloads covers and, on a click, the package
// (unpacking a zip beside it), then previews the material on the main timeline for three seconds,
// or, in panel mode, hands it to the edit panel that owns the list through signalAddCancelEffect.
// GUI thread only; the client's answers arrive as queued signals.

#include "app/model/jn_asset_item_info.h"
#include "app/web/jn_effect_info.h"

#include <QFrame>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSize>

class CJNHttpGetEffectManager;
class CJNIconItem;
class CJNListWidget;
class CLoadingForm;
class QMovie;

// One material query of the service: material type, category within the type and kind within the
// category (-1 where a level is not used).
struct SJNMaterialQuery
{
    int32_t type = -1;
    int32_t category = -1;
    int32_t kind = -1;
};
// The name the edit panels know the query by.
using SJNEffectListQuery = SJNMaterialQuery;
// The kind of the caption query (type 3, category 2) whose list holds compound caption templates
// (1..5 are the caption materials: styles and word art, bubbles, in, out and loop animations).
constexpr int32_t kCompoundCaptionQueryKind = 6;

// The browser item kind of the tiles of a query.
JNItemType itemTypeForQuery(const SJNMaterialQuery& query);

class CJNEffectListWidget : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 31;

    CJNEffectListWidget(const SJNMaterialQuery& query, QWidget* parent, bool showNames, bool panelMode,
                        bool withLoadingForm);

    // The owner's request to show the list: loads the first page once (the given materials, the
    // preset list or the service's). True once a first page was asked for or shown.
    bool loadIfNeeded(const QList<SJNEffectInfo>& list = QList<SJNEffectInfo>());
    // One page: the given materials, else the preset list, else the next page from the service.
    bool loadPage(int pageSize, const QList<SJNEffectInfo>& list);
    // A toast over the list.
    void showReminder(const QString& text);
    // Starts the package download of a tile; false when it cannot start.
    bool startDownload(CJNIconItem* tile);
    // Puts the item on the main timeline for three seconds (panel mode: hands it out instead).
    void previewItem(const SJNAssetItemInfo& item);
    // Hands the tile's material to the timeline to add (the add button, a double click).
    void addTile(CJNIconItem* tile);

    bool isLoaded() const { return loaded; }
    const SJNMaterialQuery& query() const { return m_query; }
    CJNListWidget* listWidget() const { return m_listWidget; }
    CLoadingForm* loadingForm() const { return m_loadingForm; }
    int pageIndex() const { return m_pageIndex; }
    int total() const { return m_total; }
    QSize tileSize() const { return m_tileSize; }
    // The tiles in list order.
    QList<CJNIconItem*> tiles() const;
    // The tile of the material `id` (a built-in material's also by the id of its embedded package);
    // null when none.
    CJNIconItem* tileById(const QString& id) const;
    // The unpacked package of a downloaded material: the first package file in the folder beside
    // its download; empty when there is none.
    static QString findPackageFile(const SJNEffectInfo& material);
    // The material's cached download can be used as it stands: it is there, it came from the
    // material's address, and a zip was unpacked into a package.
    static bool isCachedDownloadUsable(const SJNEffectInfo& material);

    // Set by the owner after construction.
    QString categoryId;
    QString categoryName;
    QString categoryCode;
    QList<SJNEffectInfo> presetList;

signals:
    void signalAddCancelEffect(SJNAssetItemInfo item);
    void signalAssetAdd(const SJNAssetItemInfo* item);
    void signalPreview(SJNAssetItemInfo* item);
    void signalAudioPreview(const SJNAssetItemInfo* item);
    // A page the service was asked for did not come.
    void listRequestFailed();
    // Tiles were added to the list (a page came): an owner showing a chosen material can find its tile now.
    void tilesAdded();

public slots:
    void slotBarValueChange(int value);
    void slotGetEffectListFinish(QList<SJNEffectInfo> list, int total, QString taskId, bool success);
    void slotDownLoadAssetFinish(QString id, bool success);
    void slotLoadEffectBagFinish(QString id, bool success);
    void slotGetEffectInfoFinish(SJNEffectInfo info, QString id, bool success);
    void slotItemClicked();
    void slotbtnAddClicked();
    void slotbtnLoadClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void fillPage(const QList<SJNEffectInfo>& list);
    bool isCaptionStyleQuery() const { return m_query.type == 3 && m_query.category == 2 && m_query.kind == 1; }
    bool previewTransition(class CJNTimeline* timeline, const SJNAssetItemInfo& item, int64_t* start, int64_t* end);

    CJNListWidget* m_listWidget = nullptr;
    CLoadingForm* m_loadingForm = nullptr;
    CJNHttpGetEffectManager* m_client = nullptr;
    QMap<QString, SJNEffectInfo> m_infoMap;
    QMap<QString, CJNIconItem*> m_tileMap;
    QMovie* m_coverMovie = nullptr;
    bool loaded = false;
    bool m_panelMode = false;
    bool m_showNames = true;
    bool m_pendingPreview = false;
    int m_pageIndex = 1;
    int m_total = 0;
    QSize m_tileSize{80, 100};
    SJNMaterialQuery m_query;
    QList<QString> m_taskIds;
    // The page each request asked for: a reply moves the next page on from its own page, so two
    // requests for one page never skip the next.
    QMap<QString, int> m_taskPages;
    // Materials whose package was refused: their tiles lost the add button until a sound download.
    QSet<QString> m_refusedIds;
    int m_lastLoadWidth = 0;
    // Tiles of built-in materials given before the service's pages (lists without categories).
    int m_builtinTiles = 0;
    bool m_withLoadingForm = false;
};
