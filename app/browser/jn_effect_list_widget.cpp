#include "app/browser/jn_effect_list_widget.h"

#include "app/model/jn_app_tables.h"
#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_transition.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/web/jn_local_catalogue.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/dialogs/loading_form.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "app/widgets/lists/jn_picture_reads.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QMovie>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QUuid>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t kPreviewLength = 3000000;
// The service's duration of a track that has none.
constexpr uint64_t kUnknownDuration = ~uint64_t(0);

QString durationText(int64_t durationUs)
{
    if (durationUs < 0)
        return QStringLiteral("00:00:00");
    const int64_t seconds = durationUs / 1000000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The length of a downloaded file as the engine reads it; -1 when it cannot tell.
int64_t probedDuration(const QString& path)
{
    SNvAVFileInfo info{};
    if (!CJNEngineManager::readMediaInfo(path, &info) || info.duration <= 0)
        return -1;
    return info.duration;
}

// The cache's name for a cover file fitted to a tile size: a file written again (a cover
// downloaded anew) has another time or size, so its old fitting is never used.
QString coverCacheKey(const QFileInfo& file, const QSize& tile)
{
    // The program's own covers (resources) do not change while it runs.
    const bool resource = file.filePath().startsWith(QLatin1Char(':'));
    return QStringLiteral("vantrel-cover:%1:%2:%3:%4x%5")
        .arg(file.filePath())
        .arg(resource ? 0 : file.lastModified().toMSecsSinceEpoch())
        .arg(file.size())
        .arg(tile.width())
        .arg(tile.height());
}

} // namespace

JNItemType itemTypeForQuery(const SJNMaterialQuery& query)
{
    switch (query.type) {
    case 2:
        if (query.category == 1)
            return JNItemType_Filter;
        if (query.category == 2 || query.category == 3)
            return JNItemType_Effect;
        return JNItemType_None;
    case 3:
        // The caption page's Templates tab lists compound captions; every other caption list, caption
        // materials.
        return query.category == 2 && query.kind == kCompoundCaptionQueryKind ? JNItemType_CompoundCaption
                                                                               : JNItemType_CaptionStyle;
    case 4: return JNItemType_Sticker;
    case 5: return JNItemType_Transition;
    case 200: return JNItemType_Audio;
    default: return JNItemType_None;
    }
}

CJNEffectListWidget::CJNEffectListWidget(const SJNMaterialQuery& query, QWidget* parent, bool showNames,
                                         bool panelMode, bool withLoadingForm)
    : QFrame(parent)
    , m_panelMode(panelMode)
    , m_showNames(showNames)
    , m_query(query)
    , m_withLoadingForm(withLoadingForm)
{
    qRegisterMetaType<SJNEffectInfo>("SJNEffectInfo");
    qRegisterMetaType<QList<SJNEffectInfo>>("QList<SJNEffectInfo>");
    m_coverMovie = new QMovie(this);
    m_client = CJNHttpGetEffectManager::instance();
    connect(m_client, &CJNHttpGetEffectManager::signalGetEffectListFinish, this,
            &CJNEffectListWidget::slotGetEffectListFinish);
    connect(m_client, &CJNHttpGetEffectManager::signalGetAssetsFinish, this,
            &CJNEffectListWidget::slotGetEffectListFinish);
    connect(m_client, &CJNHttpGetEffectManager::signalLoadAssetFinish, this,
            &CJNEffectListWidget::slotDownLoadAssetFinish);
    connect(m_client, &CJNHttpGetEffectManager::signalloadAssetBagFinish, this,
            &CJNEffectListWidget::slotLoadEffectBagFinish);
    connect(m_client, &CJNHttpGetEffectManager::signalGetEffectInfoFinish, this,
            &CJNEffectListWidget::slotGetEffectInfoFinish);
    setAcceptDrops(true);

    m_listWidget = new CJNListWidget(this);
    m_listWidget->setViewMode(QListView::IconMode);
    m_listWidget->setFlow(QListView::LeftToRight);
    m_listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listWidget->setResizeMode(QListView::Adjust);
    m_listWidget->setSpacing(15);
    m_listWidget->setMovement(QListView::Static);
    m_listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listWidget->verticalScrollBar()->setSingleStep(30);
    m_listWidget->keepSelection = panelMode;
    // Materials are dragged from the material pages, not from the edit panels' lists.
    m_listWidget->dragArmed = !panelMode;
    // A material page's tiles are painted by the list until the pointer comes over one (a page
    // opens with all its tiles at once); the edit panels keep a widget per tile.
    m_listWidget->paintsTiles = !panelMode;
    m_listWidget->viewport()->setMouseTracking(!panelMode);
    connect(m_listWidget->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &CJNEffectListWidget::slotBarValueChange);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_listWidget);
    // The loading overlay is made when a list first waits on the service: built-in lists answer
    // from the program and never show it.
    if (!panelMode && !showNames)
        m_tileSize = QSize(80, 80);
}

bool CJNEffectListWidget::loadIfNeeded(const QList<SJNEffectInfo>& list)
{
    if (loaded)
        return true;
    if (loadPage(kPageSize, list))
        loaded = true;
    else if (isVisible())
        showReminder(tr(" Network exception please try again "));
    return loaded;
}

bool CJNEffectListWidget::loadPage(int pageSize, const QList<SJNEffectInfo>& list)
{
    qDebug() << "every page number:" << pageSize;
    if (!m_client)
        return false;
    if (!list.isEmpty()) {
        fillPage(list);
        return true;
    }
    if (!presetList.isEmpty()) {
        m_total = presetList.size();
        fillPage(presetList);
        return true;
    }
    SJNEffectRequest request;
    request.pageIndex = m_pageIndex;
    request.pageSize = pageSize;
    request.type = m_query.type;
    request.category = m_query.category;
    request.kind = m_query.kind;
    request.categoryId = categoryId;
    request.resultKind = 2;
    // A built-in category is the program's own: its page is made at once, so that the list is first
    // painted with its tiles rather than empty and again a moment later.
    if (CJNLocalCatalogue::isEnabled() && CJNLocalCatalogue::isCatalogueCategoryId(categoryId)) {
        int total = 0;
        const QList<SJNEffectInfo> page = CJNLocalCatalogue::instance().page(request, &total);
        m_total = total + m_builtinTiles;
        fillPage(page);
        m_pageIndex = std::max(m_pageIndex, request.pageIndex + 1);
        return true;
    }
    request.taskName = QUuid::createUuid().toString();
    m_taskIds.append(request.taskName);
    m_taskPages.insert(request.taskName, request.pageIndex);
    if (!m_client->getEffectList(request))
        return false;
    // A built-in category answers from the program on the next turn of the event loop: nothing to
    // wait for behind an overlay.
    if (m_withLoadingForm && !loaded && !CJNLocalCatalogue::isCatalogueCategoryId(categoryId)) {
        if (!m_loadingForm) {
            m_loadingForm = new CLoadingForm(this);
            m_loadingForm->resize(size());
        }
        m_loadingForm->show();
    }
    return true;
}

void CJNEffectListWidget::showReminder(const QString& text)
{
    auto* toast = new CJNReminderWidget(text, this);
    toast->popup();
}

void CJNEffectListWidget::fillPage(const QList<SJNEffectInfo>& list)
{
    const JNItemType type = itemTypeForQuery(m_query);
    // The page's new materials, each once.
    QList<SJNEffectInfo> fresh;
    QSet<QString> seen;
    for (const SJNEffectInfo& material : list) {
        if (m_tileMap.contains(material.id) || seen.contains(material.id))
            continue;
        seen.insert(material.id);
        fresh.append(material);
    }
    if (type == JNItemType_Audio)
        m_tileSize = QSize(200, 80);
    // The still covers of the page are read and fitted on a thread of their own while the tiles are
    // made; animated ones are read by their tiles' movie.
    // A still cover fitted before to a tile of this size is taken from the application's picture
    // cache, as QPixmap does for the files it loads: opening a page again reads no cover again.
    const QSize tileSize = m_tileSize;
    QStringList stills;
    QHash<QString, QString> cacheKeys;
    QHash<QString, QPixmap> cachedCovers;
    // Whether each cover file is there, asked of the file system once per page.
    QHash<QString, bool> coverThere;
    // The program's own covers (resources) do not change while it runs: what a look-up found for
    // one is kept (looking a resource up is a search of the program's resource tree).
    struct SCoverLookup
    {
        bool there = false;
        // The cache's name for the fitted still cover; empty when there is none to read.
        QString key;
    };
    static QHash<QString, SCoverLookup> resourceCovers;
    for (const SJNEffectInfo& material : fresh) {
        if (material.coverPath.isEmpty() || coverThere.contains(material.coverPath))
            continue;
        const bool resource = material.coverPath.startsWith(QLatin1Char(':'));
        const QString resourceKey =
            resource ? material.coverPath + QStringLiteral("@%1x%2").arg(tileSize.width()).arg(tileSize.height())
                     : QString();
        SCoverLookup lookup;
        const auto known = resource ? resourceCovers.constFind(resourceKey) : resourceCovers.constEnd();
        if (known != resourceCovers.constEnd()) {
            lookup = known.value();
        } else {
            const QFileInfo file(material.coverPath);
            lookup.there = file.exists();
            const QString suffix = file.suffix();
            if (lookup.there && suffix != QLatin1String("gif") && suffix != QLatin1String("webp"))
                lookup.key = coverCacheKey(file, tileSize);
            if (resource)
                resourceCovers.insert(resourceKey, lookup);
        }
        coverThere.insert(material.coverPath, lookup.there);
        if (lookup.key.isEmpty())
            continue;
        const QString& key = lookup.key;
        cacheKeys.insert(material.coverPath, key);
        QPixmap cached;
        if (QPixmapCache::find(key, &cached))
            cachedCovers.insert(material.coverPath, cached);
        else
            stills.append(material.coverPath);
    }
    // The limits a cover must keep (file size, picture size from its header) are checked on the
    // reading thread too, before decoding.
    CJNPictureReads covers(
        stills, [tileSize](const QImage& picture) { return CJNIconItem::fitStillCover(picture, tileSize); },
        [](const QString& path) { return JNIsAcceptableCover(path); });
    // One insertion for the page's rows: a row added alone to a grid that shows tile widgets makes
    // the view lay every row out again at once, so a page would cost rows x rows.
    const QList<QListWidgetItem*> rows = m_listWidget->appendRows(fresh.size());
    // The covers are given once every tile is made, so their reading overlaps all of that work.
    QList<QPair<CJNIconItem*, SJNEffectInfo>> withCovers;
    for (int index = 0; index < fresh.size(); ++index) {
        const SJNEffectInfo& material = fresh.at(index);
        SJNAssetItemInfo item;
        item.type = type;
        // Receivers of the item (the edit panels, the timeline) tell materials apart by this id.
        item.id = material.id;
        item.name = material.displayNameZhCn;
        item.title = material.displayNameZhCn;
        item.coverPath = material.coverPath;
        if (type == JNItemType_Transition)
            item.duration = kJNTransitionLength;
        else if (type != JNItemType_Audio)
            item.duration = kPreviewLength;
        if (type == JNItemType_Audio) {
            item.id = material.musicId;
            item.artist = material.artistName;
            // A track without a length stays unknown until its file is downloaded and probed.
            item.duration = material.duration == kUnknownDuration ? 0 : int64_t(material.duration) * 1000000;
            item.durationText = durationText(item.duration);
            m_tileSize = QSize(200, 80);
        }
        if (type == JNItemType_CaptionStyle) {
            item.name = QStringLiteral("Text");
            if (isCaptionStyleQuery())
                item.captionStyle = material.captionStyle;
        }
        auto* tile = qobject_cast<CJNIconItem*>(m_listWidget->placeIconItem(rows.at(index), m_tileSize, &item, false));
        if (!tile)
            continue;
        tile->setMaterial(material);
        tile->setCoverMovie(m_coverMovie);
        connect(tile, &CJNIconItem::itemClicked, this, &CJNEffectListWidget::slotItemClicked);
        connect(tile, &CJNIconItem::signalbtnAddClicked, this, &CJNEffectListWidget::slotbtnAddClicked);
        // A double click adds a material that is at hand, as its add button does.
        if (!m_panelMode) {
            connect(tile, &CJNIconItem::itemDoubleClicked, this, [this, tile] {
                if (tile->isDownloaded())
                    addTile(tile);
            });
        }
        connect(tile, &CJNIconItem::signalbtnDownLoadClicked, this, &CJNEffectListWidget::slotbtnLoadClicked);
        // A cover at hand is checked and read with the others below; a missing one is fetched.
        if (!material.coverPath.isEmpty() && coverThere.value(material.coverPath))
            withCovers.append({tile, material});
        else if (!material.coverUrl.isEmpty())
            m_client->loadAsset(material);
        // The program's own music is listed whole: there are no details to ask the service for.
        if (m_query.type == 200 && m_query.category == 2 && !CJNLocalCatalogue::isCatalogueRecordId(material.id)) {
            SJNEffectRequest details;
            details.type = m_query.type;
            details.category = m_query.category;
            details.kind = m_query.kind;
            details.categoryId = material.musicId;
            details.resultKind = 3;
            details.taskName = material.id;
            m_client->getMusicInfo(details);
        }
        // A built-in material is always at hand: its path names the engine's effect or a package
        // embedded in the program.
        const bool builtin = JNIsBuiltinMaterial(material.bagPath);
        const bool present = builtin || JNIsEmbeddedMaterial(material.bagPath) || isCachedDownloadUsable(material);
        if (present) {
            tile->setItemPath(!builtin && QFileInfo(material.bagPath).suffix() == QLatin1String("zip")
                                  ? findPackageFile(material)
                                  : material.bagPath);
        }
        tile->setDownloaded(present);
        if (isCaptionStyleQuery())
            tile->setDownloaded(true);
        if (m_panelMode)
            tile->setAddButtonEnabled(false);
        tile->setNameVisible(m_showNames);
        m_tileMap.insert(material.id, tile);
        m_infoMap.insert(material.id, material);
    }
    for (const auto& [tile, material] : withCovers) {
        const QString& path = material.coverPath;
        const auto cached = cachedCovers.constFind(path);
        if (cached != cachedCovers.constEnd()) {
            tile->setFittedCover(path, cached.value());
            continue;
        }
        QImage fitted;
        bool refused = false;
        // Animated covers are not read ahead: their check runs here.
        const bool taken = covers.take(path, nullptr, &fitted, &refused);
        if (!taken)
            refused = !JNIsAcceptableCover(path);
        if (refused) {
            if (!material.coverUrl.isEmpty()) {
                QFile::remove(path); // cached before covers had limits
                m_client->loadAsset(material);
            }
            continue;
        }
        if (taken && !fitted.isNull()) {
            const QPixmap cover = QPixmap::fromImage(fitted);
            QPixmapCache::insert(cacheKeys.value(path), cover);
            tile->setFittedCover(path, cover);
        } else if (taken) {
            tile->setCover(path, &fitted);
        } else {
            tile->setCover(path);
        }
    }
    if (!fresh.isEmpty())
        emit tilesAdded();
}

QList<CJNIconItem*> CJNEffectListWidget::tiles() const
{
    QList<CJNIconItem*> result;
    for (int row = 0; row < m_listWidget->count(); ++row) {
        if (auto* tile = qobject_cast<CJNIconItem*>(m_listWidget->tileOf(m_listWidget->item(row))))
            result.append(tile);
    }
    return result;
}

CJNIconItem* CJNEffectListWidget::tileById(const QString& id) const
{
    if (id.isEmpty())
        return nullptr;
    if (CJNIconItem* tile = m_tileMap.value(id, nullptr))
        return tile;
    // A built-in material's tile goes by its catalogue id, while what it was applied as is the id of
    // the package it installs: the embedded package file's own name.
    for (auto it = m_infoMap.cbegin(); it != m_infoMap.cend(); ++it)
        if (JNIsEmbeddedMaterial(it->bagPath) &&
            QFileInfo(it->bagPath).completeBaseName().compare(id, Qt::CaseInsensitive) == 0)
            return m_tileMap.value(it.key(), nullptr);
    return nullptr;
}

QString CJNEffectListWidget::findPackageFile(const SJNEffectInfo& material)
{
    return packageFileInDownload(material.bagPath);
}

bool CJNEffectListWidget::isCachedDownloadUsable(const SJNEffectInfo& material)
{
    if (material.bagPath.isEmpty() || !QFileInfo(material.bagPath).isFile())
        return false;
    // A download from another address is an older version of the material, or someone else's.
    if (!material.packageUrl.isEmpty() && !JNIsCachedDownloadCurrent(material.bagPath, material.packageUrl))
        return false;
    // A zip counts once it was unpacked into a package: a refused or damaged one is fetched again.
    return QFileInfo(material.bagPath).suffix() != QLatin1String("zip") || !findPackageFile(material).isEmpty();
}

void CJNEffectListWidget::slotBarValueChange(int value)
{
    auto* bar = qobject_cast<QScrollBar*>(sender());
    if (!bar || value != bar->maximum() || m_infoMap.size() == m_total)
        return;
    loadPage(kPageSize, QList<SJNEffectInfo>());
}

void CJNEffectListWidget::resizeEvent(QResizeEvent* event)
{
    const int width = event->size().width();
    if (width - m_lastLoadWidth > 140 && loaded) {
        m_lastLoadWidth = width;
        loadPage(kPageSize, QList<SJNEffectInfo>());
    }
    if (m_withLoadingForm && m_loadingForm)
        m_loadingForm->resize(event->size());
    QFrame::resizeEvent(event);
}

void CJNEffectListWidget::wheelEvent(QWheelEvent* event)
{
    // The grid scrolls itself; what reaches the list stops here rather than scrolling its page.
    event->accept();
}

void CJNEffectListWidget::slotGetEffectListFinish(QList<SJNEffectInfo> list, int total, QString taskId,
                                                  bool success)
{
    if (!m_taskIds.contains(taskId))
        return;
    if (m_loadingForm)
        m_loadingForm->hide();
    // The built-in materials handed out before a service's first page are no page of the service:
    // its pages are still counted from the first.
    const bool builtinBeforeService =
        !CJNLocalCatalogue::isCatalogueCategoryId(categoryId) && !list.isEmpty() &&
        std::all_of(list.cbegin(), list.cend(),
                    [](const SJNEffectInfo& m) { return CJNLocalCatalogue::isCatalogueRecordId(m.id); });
    if (success && builtinBeforeService) {
        const int before = m_tileMap.size();
        fillPage(list);
        m_builtinTiles += m_tileMap.size() - before;
        loaded = true;
    } else if (success) {
        m_total = total + m_builtinTiles;
        fillPage(list);
        loaded = true;
        m_pageIndex = std::max(m_pageIndex, m_taskPages.value(taskId, m_pageIndex) + 1);
    } else {
        // Beside built-in materials the page's own line says the service is missing, once.
        if (isVisible() && m_builtinTiles == 0)
            showReminder(tr(" Network exception please try again "));
        loaded = false;
        emit listRequestFailed();
    }
}

void CJNEffectListWidget::slotDownLoadAssetFinish(QString id, bool success)
{
    if (!success || !m_tileMap.contains(id) || !m_infoMap.contains(id))
        return;
    m_tileMap.value(id)->setCover(m_infoMap.value(id).coverPath);
}

void CJNEffectListWidget::slotGetEffectInfoFinish(SJNEffectInfo info, QString id, bool)
{
    if (CJNIconItem* tile = m_tileMap.value(id, nullptr))
        tile->slotGetEffectInfoFinish(info);
}

void CJNEffectListWidget::slotItemClicked()
{
    auto* tile = qobject_cast<CJNIconItem*>(sender());
    if (!tile)
        return;
    const JNItemType type = tile->item().type;
    if (type == JNItemType_Caption) {
        tile->setSelected(true);
        for (CJNIconItem* other : tiles())
            other->setSelected(false);
        m_listWidget->clearSelection();
        previewItem(tile->item());
    } else if (!tile->isDownloaded()) {
        startDownload(tile);
    } else if (type == JNItemType_Audio) {
        emit signalAudioPreview(&tile->item());
    } else {
        previewItem(tile->item());
    }
}

void CJNEffectListWidget::slotbtnLoadClicked()
{
    startDownload(qobject_cast<CJNIconItem*>(sender()));
}

bool CJNEffectListWidget::startDownload(CJNIconItem* tile)
{
    if (!tile || !m_client)
        return false;
    m_pendingPreview = true;
    const SJNEffectInfo& material = tile->material();
    if (JNIsBuiltinMaterial(material.bagPath) || JNIsEmbeddedMaterial(material.bagPath) ||
        isCachedDownloadUsable(material))
        return true;
    tile->setLoading(true);
    if (isCaptionStyleQuery()) {
        tile->setLoading(false);
        tile->setDownloaded(true);
        previewItem(tile->item());
        return true;
    }
    if (!m_client->loadAssetBag(material)) {
        showReminder(tr(" Network exception please try again "));
        tile->showReload();
        return false;
    }
    return true;
}

void CJNEffectListWidget::slotLoadEffectBagFinish(QString id, bool success)
{
    CJNIconItem* tile = m_tileMap.value(id, nullptr);
    if (!tile)
        return;
    tile->setLoading(false);
    if (!success) {
        showReminder(tr("load failed!"));
        tile->showReload();
        return;
    }
    const SJNEffectInfo material = tile->material();
    if (material.bagPath.isEmpty() || !QFileInfo::exists(material.bagPath)) {
        showReminder(tr("bagPath empty!"));
        tile->showReload();
        return;
    }
    if (tile->item().type == JNItemType_Audio) {
        tile->setDownloaded(true);
        tile->setItemPath(material.bagPath);
        // The service may not say how long a track is: the file does.
        if (tile->item().duration <= 0) {
            const int64_t length = probedDuration(material.bagPath);
            if (length > 0) {
                SJNAssetItemInfo item = tile->item();
                item.duration = length;
                item.durationText = durationText(length);
                tile->setItem(item);
                tile->setDurationText(item.durationText);
            }
        }
        emit signalAudioPreview(&tile->item());
        return;
    }
    if (QFileInfo(material.bagPath).suffix() == QLatin1String("zip")) {
        const bool unpacked = extractDownloadedPackage(material.bagPath, pathWithoutSuffix(material.bagPath));
        const QString package = unpacked ? findPackageFile(material) : QString();
        if (package.isEmpty()) {
            // Refused (unsafe, damaged, too large, not a zip) or holding no package: nothing to add
            // or preview, and the download goes so a click fetches it again.
            qDebug().noquote() << "material" << id << "refused: its package could not be unpacked";
            JNForgetCachedDownload(material.bagPath);
            tile->setDownloaded(false);
            tile->setAddButtonEnabled(false);
            m_refusedIds.insert(id);
            tile->setItemPath(QString());
            tile->showReload();
            showReminder(tr("This material could not be used: its package is damaged or unsafe."));
            m_pendingPreview = false;
            return;
        }
        tile->setItemPath(package);
    } else {
        tile->setItemPath(material.bagPath);
    }
    tile->setDownloaded(true);
    if (m_refusedIds.remove(id) && !m_panelMode)
        tile->setAddButtonEnabled(true);
    if (JNIsAcceptableCover(material.coverPath))
        tile->setItemCover(QPixmap(material.coverPath));
    if (m_pendingPreview) {
        if (m_panelMode)
            emit signalAddCancelEffect(tile->item());
        else if (m_listWidget->currentItem() && m_listWidget->currentItem() == tile->listItem())
            previewItem(tile->item());
    }
    m_pendingPreview = false;
}

void CJNEffectListWidget::slotbtnAddClicked()
{
    addTile(qobject_cast<CJNIconItem*>(sender()));
}

void CJNEffectListWidget::addTile(CJNIconItem* tile)
{
    if (!tile)
        return;
    if (!tile->item().filePath.isEmpty() || !tile->item().captionStyle.color.isEmpty())
        emit signalAssetAdd(&tile->item());
    else
        showReminder(tr("effect bag is empty!"));
}

bool CJNEffectListWidget::previewTransition(CJNTimeline* timeline, const SJNAssetItemInfo& item, int64_t* start,
                                            int64_t* end)
{
    // Track 0 is the background under the main track; the cuts a user sees are on track 1. The
    // try-out shows the first cut.
    CJNVideoTrack* main = timeline->getVideoTrackByIndex(1);
    if (!main) {
        showReminder(tr("You can only add transitions for more than two videos!"));
        return false;
    }
    const CJNVideoTrack::STransitionPlan plan =
        main->planTransition(CJNVideoTrack::ETransitionUse::Preview, 0, 0);
    switch (plan.refusal) {
    case CJNVideoTrack::ETransitionRefusal::None:
        break;
    case CJNVideoTrack::ETransitionRefusal::TooFewClips:
        showReminder(tr("You can only add transitions for more than two videos!"));
        return false;
    default:
        showReminder(tr("The video is too short to add transition!"));
        return false;
    }
    // The user's own transition at the first cut comes back when the preview ends.
    timeline->beginTransitionPreview();
    const QString packageId = CJNEngineManager::getInstance()->installAssetPackage(item.filePath, 1);
    if (CJNVideoTransition* transition = main->setPackagedTransition(plan.cut, packageId))
        transition->setDuration(plan.length, 1);
    const int64_t cutTime = main->getClipByIndex(plan.cut)->getOutPoint();
    *start = int64_t(std::trunc(float(cutTime) - float(plan.length) * 0.5f));
    *end = *start + plan.length;
    return true;
}

void CJNEffectListWidget::previewItem(const SJNAssetItemInfo& item)
{
    if (m_panelMode) {
        emit signalAddCancelEffect(item);
        return;
    }
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* timeline = manager ? manager->getMainTimeline(true) : nullptr;
    if (!timeline)
        return;
    if (timeline->isPreviewMode())
        timeline->clearPreviewItems();
    else
        timeline->setPreviewStart(manager->getTimelineCurrentPosition(timeline));
    int64_t start = timeline->getPreviewStart();
    int64_t end = start + kPreviewLength;
    if (item.type == JNItemType_Transition) {
        if (!previewTransition(timeline, item, &start, &end))
            return;
    } else {
        CJNVideoTrack* track = timeline->appendVideoTrack();
        if (!track)
            return;
        track->setPreview(true);
        track->addClip(manager->transparentImagePath(), start, 0, kPreviewLength);
        switch (item.type) {
        case JNItemType_Caption:
            track->addModularCaption(item.name, start, kPreviewLength);
            break;
        case JNItemType_CaptionStyle:
            if (JNIsCaptionStylePackage(item.filePath)) {
                // A caption style package is a styled caption's whole look.
                const QString style =
                    manager->installAssetPackage(item.filePath, JNCaptionMaterialPackageType(item.filePath));
                if (!style.isEmpty())
                    track->addCaption(item.name, start, kPreviewLength, style, false);
            } else if (!item.filePath.isEmpty()) {
                // Word art: a renderer dressing a modular caption.
                const QString renderer =
                    manager->installAssetPackage(item.filePath, JNCaptionMaterialPackageType(item.filePath));
                if (CJNTrackCaption* caption = track->addModularCaption(item.name, start, kPreviewLength))
                    caption->applyCaptionRenderer(renderer);
            } else if (CJNTrackCaption* caption = track->addModularCaption(item.name, start, kPreviewLength)) {
                caption->applyStyleInfo(item.captionStyle);
            }
            break;
        case JNItemType_CompoundCaption: {
            constexpr int32_t kCompoundCaptionPackage = 7;
            const QString id = manager->installAssetPackage(item.filePath, kCompoundCaptionPackage);
            if (!id.isEmpty())
                track->addCompoundCaption(start, kPreviewLength, id);
            break;
        }
        case JNItemType_Sticker:
            if (QFileInfo(item.filePath).suffix() == QLatin1String("animatedsticker")) {
                const QString id = manager->installAssetPackage(item.filePath, 3);
                track->addAnimatedSticker(start, kPreviewLength, id, false, QString(), false);
            } else {
                const QString id = manager->installAssetPackage(JNCustomStickerTemplatePath(), 3);
                track->addAnimatedSticker(start, kPreviewLength, id, true, item.filePath, false);
            }
            break;
        case JNItemType_Effect:
        case JNItemType_Filter: {
            const QString id = manager->installAssetPackage(item.filePath, 0);
            if (CJNTimelineFilter* filter = timeline->addPackagedTimelineVideoFx(start, kPreviewLength, id))
                filter->isPreview = true;
            break;
        }
        default: break;
        }
    }
    SJNAssetItemInfo copy = item;
    emit signalPreview(&copy);
    timeline->setPreviewMode(true);
    timeline->setPreviewEnd(end);
    manager->playbackTimeline(timeline, start, end, 0, true, 0);
}
