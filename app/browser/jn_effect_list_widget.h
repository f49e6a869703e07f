#pragma once
// CJNEffectListWidget: a paged list of downloadable materials of one kind, shown as tiles
// (CJNIconItem) in an inner CJNListWidget. In selection mode a click on a tile hands the tile's
// record out with signalAddCancelEffect instead of adding the material to the timeline.
//
// Materials come from the material service. The list asks a process-wide loader for a page; the
// service client registers it (JNSetEffectListLoader). Without a loader, or when it fails, the list
// has not loaded, and says so with a toast while it is visible.

#include "app/model/jn_asset_item_info.h"

#include <QList>
#include <QWidget>

#include <functional>

class CJNIconItem;
class CJNListWidget;

// The material query of a list: material type, subtype and sub-kind.
struct SJNEffectListQuery
{
    int type = 0;
    int subtype = 0;
    int kind = 0;
};

// Fills `items` with the first page of materials for the query (package files already downloaded
// and unpacked); false when the page cannot be had.
using JNEffectListLoader =
    std::function<bool(const SJNEffectListQuery& query, QList<SJNAssetItemInfo>* items)>;
void JNSetEffectListLoader(JNEffectListLoader loader);

class CJNEffectListWidget : public QWidget
{
    Q_OBJECT
public:
    CJNEffectListWidget(const SJNEffectListQuery& query, QWidget* parent, bool showNames, bool selectionMode,
                        bool loadingOverlay);

    // Loads the first page once; true once the list has loaded.
    bool loadIfNeeded();
    bool isLoaded() const { return m_loaded; }
    const SJNEffectListQuery& query() const { return m_query; }
    CJNListWidget* listWidget() const { return m_list; }
    // The tiles in list order.
    QList<CJNIconItem*> tiles() const;
    // The first tile whose material id is `id`; null when none (or `id` is empty).
    CJNIconItem* tileById(const QString& id) const;

signals:
    void signalAddCancelEffect(SJNAssetItemInfo item);

private slots:
    void onTileClicked();

private:
    SJNEffectListQuery m_query;
    CJNListWidget* m_list = nullptr;
    bool m_showNames = true;
    bool m_selectionMode = false;
    bool m_loadingOverlay = false;
    bool m_loaded = false;
};
