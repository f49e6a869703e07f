/*
 * Runs the browser's two pages of the user's own files: one for videos, sounds and pictures, one
 * for sounds with two library views beside them. A path from a dialog, a drop or a project is
 * checked against m_records, then described by the engine (a missing file by its suffix), and only
 * then becomes a record in m_records and a tile in m_list. Those two must stay in step: reloading
 * and deleting change both. Row 0 of a filled list is the import tile, so media tiles start at row
 * 1. Add requests leave as signals pointing to a short-lived copy.
 */
#include "app/browser/jn_browser_pages.h"

#include "app/browser/jn_music_preview_panel.h"
#include "app/browser/jn_page_audio_library.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/widgets/common/jn_file_dialogs.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "app/widgets/lists/jn_picture_reads.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Where an import dialog opens before the user has imported anything: the user's videos or music
// folder when there is one, else the home folder. The program's own folder (a system folder once
// installed) holds nothing a user would import.
QString FirstImportFolder(QStandardPaths::StandardLocation kind)
{
    const QString folder = QStandardPaths::writableLocation(kind);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder
                                                          : QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

const char* const kMusicPicture = ":/res/images/common/item_music.png";
const char* const kMissingPicture = ":/res/images/common/default_missing.png";

// An image stays this long on the timeline (µs).
constexpr int64_t kImageDuration = 4000000;
// A refusal message names at most this many files.
constexpr int kListedNames = 10;

constexpr int kActionDelete = 3;
constexpr int kActionReload = 4;
constexpr int kActionLocate = 5;

const QStringList& videoSuffixes()
{
    // Suffixes are kept in lower case without the dot, so callers lower-case a file's suffix
    // before looking it up. The import dialogs spell out their own patterns: a suffix added here
    // has to be added there as well.
    static const QStringList list{"mov", "mp4", "avi", "m4v", "mkv", "mpg", "f4v", "flv", "rmvb"};
    return list;
}

const QStringList& audioSuffixes()
{
    // "acc" stays for files named so by mistake; ".aac" is the real suffix.
    static const QStringList list{"aac", "acc", "m4a", "mp3", "wma", "wav"};
    return list;
}

const QStringList& imageSuffixes()
{
    static const QStringList list{"jpg", "png", "jpeg"};
    return list;
}

// The engine's description of a file the user brought in. Only regular files are probed: a FIFO or
// a device would block the probe. A path that does not exist is still asked about (the engine may
// know the file from before). False, logged, when the engine cannot read it.
bool readMediaInfo(const QString& path, SNvAVFileInfo* info)
{
    const QFileInfo file(path);
    if (file.exists() && !file.isFile()) {
        qDebug().noquote() << "browser: not a regular file, not imported: " + path;
        return false;
    }
    CNvStreamingContext* context = CJNEngineManager::getInstance()->streamingContext();
    if (!context || !context->GetAVFileInfo(path, info, 0, nullptr)) {
        qDebug().noquote() << "file is not supported: " + path;
        return false;
    }
    return true;
}

QPixmap musicPicture(int width)
{
    // Every sound's tile shows the same picture: scaled once per width and shared.
    static QHash<int, QPixmap> scaled;
    // The hash has no lock, which fits QPixmap's own rule of staying on the GUI thread. A picture
    // that fails to load is not stored, so the next call tries again.
    const auto known = scaled.constFind(width);
    if (known != scaled.constEnd())
        return known.value();
    ensureShellResources();
    const QPixmap picture(QString::fromLatin1(kMusicPicture));
    if (picture.isNull())
        return picture;
    return scaled.insert(width, picture.scaledToWidth(width, Qt::SmoothTransformation)).value();
}

// A picture's cover on its tile.
QImage pictureCover(const QImage& picture)
{
    // A QImage, unlike a QPixmap, may be handled outside the GUI thread; prepareFiles() hands this
    // function to CJNPictureReads. The width follows the picture's shape: 1920x1080 becomes
    // 128x72.
    return picture.scaledToHeight(72, Qt::SmoothTransformation);
}

QPushButton* makeNavigationButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("btn_checkable"));
    button->setCheckable(true);
    button->setFixedSize(80, 40);
    return button;
}

} // namespace

QString formatSecondsHMS(int seconds)
{
    // Whole hours are taken out of the minutes: 3725 s gives hours 1, minutes 62 - 60 = 2 and rest
    // 5, so "01:02:05", while 65 s takes the short branch and gives "00:01:05". Two digits are a
    // minimum, so 100 hours print as "100:00:00".
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 - hours * 60;
    const int rest = seconds % 60;
    if (hours <= 0)
        return QStringLiteral("00:%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(rest, 2, 10, QLatin1Char('0'));
}

// ---- What both pages share ------------------------------------------------------------------------

CJNLocalPageBase::CJNLocalPageBase(const QSize& tileSize, const QSize& importSize, const QString& importHint,
                                   QWidget* parent)
    : CJNBasePagePanel(0, parent), m_tileSize(tileSize), m_importSize(importSize), m_importHint(importHint),
      m_list(new CJNListWidget(containerWidget()))
{
    m_list->setViewMode(QListView::IconMode);
    m_list->setFlow(QListView::LeftToRight);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSpacing(15);
    // Static keeps the user from dragging tiles to other places, so the import tile stays in row 0
    // and mediaTile() can count from row 1.
    m_list->setMovement(QListView::Static);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalScrollBar()->setSingleStep(30);
    makeImportTile();
    setAcceptDrops(true);
}

// The import tile starts as a free child of the container, floating over the empty list rather
// than sitting in it; appendTile() moves it into row 0 with the first file. deleteTile() calls
// this again when the last file is gone.
void CJNLocalPageBase::makeImportTile()
{
    const SJNAssetItemInfo none;
    m_importTile = new CJNIconItem(nullptr, &none, containerWidget());
    m_importTile->resize(m_importSize);
    m_importTile->setSizeIncrement(m_importSize);
    if (!m_importHint.isEmpty())
        m_importTile->setHintText(m_importHint);
    // Queued: the file dialog must not run inside the press that asked for it.
    connect(m_importTile, &CJNBaseItem::itemClicked, this, &CJNLocalPageBase::on_assetImport, Qt::QueuedConnection);
    m_importTile->show();
    m_importTile->raise();
    centreImportTile();
}

// Only a floating tile is placed by hand; once the list has rows, the tile lies in row 0 and the
// list positions it. In a 400x260 area a 140x102 tile goes to (130, 79).
void CJNLocalPageBase::centreImportTile()
{
    if (!m_importTile || m_list->count() > 0)
        return;
    const QRect area = containerWidget()->rect();
    m_importTile->move((area.width() - m_importTile->width()) / 2, (area.height() - m_importTile->height()) / 2);
}

void CJNLocalPageBase::resizeEvent(QResizeEvent* event)
{
    CJNBasePagePanel::resizeEvent(event);
    // The content area gets its new size in the layout pass that follows.
    if (QLayout* layout = this->layout())
        layout->activate();
    centreImportTile();
}

// The first call adds two rows, because the import tile takes row 0 ahead of the record's own. The
// result is null when the new widget is not a CJNIconItem, so callers test it before connecting.
CJNIconItem* CJNLocalPageBase::appendTile(const SJNAssetItemInfo& record, bool showCover)
{
    if (m_list->count() == 0) {
        auto* row = new QListWidgetItem;
        row->setSizeHint(m_tileSize);
        m_list->addItem(row);
        m_importTile->setSizeIncrement(m_tileSize);
        // The list owns the tile from here on, so clearing the list deletes it.
        m_list->setItemWidget(row, m_importTile);
    }
    return qobject_cast<CJNIconItem*>(m_list->addIconItem(m_tileSize, &record, showCover, false));
}

CJNIconItem* CJNLocalPageBase::mediaTile(int index) const
{
    // Media tile 0 is in row 1, so with three rows indexes 0 and 1 are valid and 2 gives null.
    if (index < 0 || index + 1 >= m_list->count())
        return nullptr;
    return qobject_cast<CJNIconItem*>(m_list->itemWidget(m_list->item(index + 1)));
}

int CJNLocalPageBase::mediaTileCount() const
{
    // An empty list has no import row either, so the -1 is raised to 0.
    return std::max(m_list->count() - 1, 0);
}

// The import routines ask this before they add anything, since addMediaFile() and addAudioFile()
// do not look for duplicates themselves. Paths are compared as plain strings, upper and lower case
// apart.
bool CJNLocalPageBase::containsPath(const QString& path) const
{
    return std::any_of(m_records.begin(), m_records.end(),
                       [&](const SJNAssetItemInfo& record) { return record.filePath == path; });
}

QStringList CJNLocalPageBase::assetPaths() const
{
    QStringList paths;
    for (int i = 0; i < mediaTileCount(); ++i)
        if (CJNIconItem* tile = mediaTile(i))
            paths.append(tile->item().filePath);
    return paths;
}

void CJNLocalPageBase::showUnreadableFiles(const QStringList& names)
{
    if (names.isEmpty())
        return;
    // With 13 names the message lists ten and ends with "and 3 more"; mid() returns a shorter list
    // whole.
    QStringList lines = names.mid(0, kListedNames);
    if (names.size() > kListedNames)
        lines.append(tr("and %1 more").arg(names.size() - kListedNames));
    auto* message = new CJNMsgDialog(names.size() == 1 ? tr("This file cannot be read")
                                                       : tr("These files cannot be read"),
                                     lines.join(QLatin1Char('\n')), this, false);
    message->setObjectName(QStringLiteral("unreadableFilesMessage"));
    // Not exec(): a drop handler must return before the message is answered.
    message->open();
}

void CJNLocalPageBase::addOnlyNavigationButton(const QString& text)
{
    auto* local = makeNavigationButton(text, navigationWidget());
    local->setChecked(true);
    // In an exclusive group the checked button cannot be unchecked by a click, so the only button
    // stays on.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(local);
    auto* navigation = new QHBoxLayout(navigationWidget());
    navigation->setContentsMargins(0, 0, 0, 0);
    navigation->addWidget(local);
    navigation->addStretch();
}

// Takes the files of an import dialog as one batch between prepareFiles() and filesDone(). A path
// already on the page is passed over without being counted or reported. Of three paths, one known,
// one unreadable and one good, the result is 1 and the message names one file.
int CJNLocalPageBase::importChosenFiles(const QStringList& paths)
{
    QStringList refused;
    QString lastAdded;
    int added = 0;
    prepareFiles(paths);
    for (const QString& path : paths) {
        // Each file added enters m_records at once, so a path that occurs twice in the batch is
        // caught here the second time.
        if (containsPath(path))
            continue;
        if (addChosenFile(path)) {
            lastAdded = path;
            ++added;
        } else {
            refused.append(QFileInfo(path).fileName());
        }
    }
    filesDone();
    // A batch that added nothing leaves the remembered folder alone.
    if (!lastAdded.isEmpty()) {
        // Written only when it changes: each write of the settings file waits for the disk, and
        // imports mostly come from the folder of the one before.
        const QString folder = QFileInfo(lastAdded).absolutePath();
        QSettings settings;
        if (settings.value(lastFolderKey()).toString() != folder)
            settings.setValue(lastFolderKey(), folder);
    }
    showUnreadableFiles(refused);
    return added;
}

// ---- The local media page -------------------------------------------------------------------------

CJNPageAsset::CJNPageAsset(QWidget* parent)
    : CJNLocalPageBase(QSize(140, 102), QSize(140, 102), QString(), parent)
{
    addOnlyNavigationButton(tr("Local"));

    auto* content = new QHBoxLayout(containerWidget());
    content->setContentsMargins(2, 0, 0, 0);
    content->addWidget(m_list);
    m_importTile->raise();

    connect(m_list, &QListWidget::itemClicked, this, &CJNPageAsset::on_itemClicked);
    connect(m_list, &CJNListWidget::noItemSelected, this, &CJNPageAsset::noItemSelected);

    m_spaceMenu = new QMenu(this);
    m_list->setContextMenu(m_spaceMenu);
    m_actionMenu = new QMenu(this);
    m_deleteAction = new QAction(tr("Delete"), this);
    m_deleteAction->setData(kActionDelete);
    m_reloadAction = new QAction(tr("Reload"), this);
    m_reloadAction->setData(kActionReload);
    m_locateAction = new QAction(tr("Locate..."), this);
    m_locateAction->setData(kActionLocate);
    m_actionMenu->addAction(m_deleteAction);
    m_actionMenu->addAction(m_reloadAction);
    m_actionMenu->addAction(m_locateAction);
    // Reload and Locate are offered over a missing tile only.
    m_list->setContextMenuActions(m_actionMenu, {m_deleteAction, m_reloadAction, m_locateAction});
    connect(m_deleteAction, &QAction::triggered, this, &CJNPageAsset::on_actionTriggered);
    connect(m_reloadAction, &QAction::triggered, this, &CJNPageAsset::on_actionTriggered);
    connect(m_locateAction, &QAction::triggered, this, &CJNPageAsset::on_actionTriggered);
    CJNEngineManager::getInstance();
}

// Defined here, where jn_picture_reads.h is included, because destroying what m_pictureReads owns
// needs the complete type.
CJNPageAsset::~CJNPageAsset() = default;

// Turns one path into a record and a tile. Whatever can refuse the file comes before m_records and
// m_list are touched, so a refusal leaves the page as it was. keepMissing lets a file that no
// longer exists stay on the page, with its kind taken from its suffix.
CJNPageAsset::AddResult CJNPageAsset::addMediaFile(const QString& path, bool showCover, bool keepMissing)
{
    if (path.isEmpty())
        return AddResult::Refused;
    SJNAssetItemInfo record;
    record.filePath = path;
    record.name = QFileInfo(path).fileName();
    SNvAVFileInfo info{};
    if (keepMissing && !QFileInfo::exists(path)) {
        // Gone since the project was saved: the engine cannot describe it any more, so its name
        // tells the kind and its length is unknown until the user reloads it.
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (videoSuffixes().contains(suffix)) {
            info.mediaKind = NV_MEDIA_KIND_VIDEO;
        } else if (audioSuffixes().contains(suffix)) {
            info.mediaKind = NV_MEDIA_KIND_AUDIO;
        } else if (imageSuffixes().contains(suffix)) {
            info.mediaKind = NV_MEDIA_KIND_IMAGE;
        } else {
            qDebug().noquote() << "browser: a missing file of no media kind, not kept: " + path;
            return AddResult::Refused;
        }
    } else if (!readMediaInfo(path, &info)) {
        return AddResult::Refused;
    }
    // A picture is read once: the tile's cover and the timeline's thumbnail both come from it.
    QImage picture;
    switch (info.mediaKind) {
    case NV_MEDIA_KIND_IMAGE: {
        record.type = JNItemType_Image;
        QImage cover;
        // take() hands over a picture and cover read ahead since prepareFiles(); when there are
        // none, both are made here. An image that cannot be read is still added, without its own
        // cover or thumbnail.
        if (!m_pictureReads || !m_pictureReads->take(path, &picture, &cover)) {
            picture = readMediaPicture(path);
            if (!picture.isNull())
                cover = pictureCover(picture);
        }
        if (!cover.isNull())
            record.cover = QPixmap::fromImage(cover);
        break;
    }
    case NV_MEDIA_KIND_AUDIO:
        record.type = JNItemType_Audio;
        record.cover = musicPicture(72);
        break;
    case NV_MEDIA_KIND_VIDEO:
        record.type = JNItemType_Video;
        break;
    default:
        qDebug().noquote() << "browser: not a video, audio or image file, not imported: " + path;
        return AddResult::Refused;
    }
    record.duration = mediaDurationInWholeFrames(info.duration);
    // A picture has no length of its own, so kImageDuration replaces what came from the engine.
    if (record.type == JNItemType_Image) {
        record.duration = kImageDuration;
        if (!picture.isNull())
            CJNEngineManager::getInstance()->setImageThumbnail(path, picture);
    }
    // The division drops the part of a second: 4000000 µs shows as "00:00:04", and so does
    // 4900000.
    record.durationText = formatSecondsHMS(int(record.duration / 1000000));
    // Tested apart from keepMissing, because the engine may also describe a path that is gone. The
    // missing picture replaces a cover set above, such as the one a sound gets.
    if (!QFileInfo::exists(path)) {
        ensureShellResources();
        record.missing = true;
        const QPixmap missing(QString::fromLatin1(kMissingPicture));
        record.cover = missing.isNull() ? missing : missing.scaledToHeight(72, Qt::SmoothTransformation);
    }
    // The record is kept even if no tile comes back, and the path then counts as present for
    // containsPath().
    m_records.append(record);
    CJNIconItem* tile = appendTile(record, showCover);
    if (tile) {
        // A local sound is as present as a video: its add button shows like theirs.
        tile->setDownloaded(true);
        connect(tile, &CJNIconItem::signalbtnAddClicked, this, &CJNPageAsset::addBtnClicked);
    }
    return AddResult::Added;
}

// Brings back a project's files. Missing ones stay as tiles, so the user can reload or locate
// them. A refused file is only logged: no message opens, and the remembered import folder does not
// change.
void CJNPageAsset::importFiles(const QStringList& paths)
{
    prepareFiles(paths);
    for (const QString& path : paths) {
        if (containsPath(path))
            continue;
        if (addMediaFile(path, true, true) != AddResult::Added)
            qDebug().noquote() << "browser: a media file of the project is left out: " + path;
    }
    filesDone();
}

void CJNPageAsset::prepareFiles(const QStringList& paths)
{
    // The pictures among the files are read beside the engine's description of the files before
    // them, instead of each after its own description on the GUI thread. Named by their suffix: a
    // picture not named so is read when the engine says what it is.
    QStringList pictures;
    for (const QString& path : paths) {
        // The import loops pass over paths already on the page, so reading those pictures ahead
        // would be wasted work.
        if (imageSuffixes().contains(QFileInfo(path).suffix().toLower()) && !containsPath(path))
            pictures.append(path);
    }
    // Earlier reads are dropped first, so take() can only meet pictures of the current batch; a
    // batch without pictures leaves no reader at all.
    m_pictureReads.reset();
    if (!pictures.isEmpty())
        m_pictureReads = std::make_unique<CJNPictureReads>(pictures, &pictureCover);
}

void CJNPageAsset::filesDone()
{
    // Pictures read ahead but not taken are let go here. Until the next batch, addMediaFile()
    // reads pictures itself.
    m_pictureReads.reset();
}

bool CJNPageAsset::addChosenFile(const QString& path)
{
    return addMediaFile(path, true) == AddResult::Added;
}

void CJNPageAsset::on_assetImport()
{
    const QString start = QSettings()
                              .value(QStringLiteral("MediaLastPath"), FirstImportFolder(QStandardPaths::MoviesLocation))
                              .toString();
    // The filter only narrows what the dialog lists; addMediaFile() goes by what the engine
    // reports. An empty list passes through importChosenFiles() and adds nothing.
    const QStringList files = getOpenMediaFiles(
        tr("Media Files (*.jpg *.jpeg *.png *.mov *.mp4 *.rmvb *.f4v *.mkv *.m4v *.flv *.avi *.mpg *.aac *.acc *.m4a "
           "*.wma *.mp3 *.wav)"),
        start);
    importChosenFiles(files);
}

// Imports a single file outside a batch: no picture is read ahead and the remembered folder stays.
// A file already on the page is passed over silently.
void CJNPageAsset::on_importFromLocale(QString path)
{
    if (containsPath(path))
        return;
    if (addMediaFile(path, true) != AddResult::Added)
        showUnreadableFiles({QFileInfo(path).fileName()});
}

void CJNPageAsset::dragMoveEvent(QDragMoveEvent* event)
{
    // Qt asks anew with each move event, so the action has to be chosen again here, not only when
    // the drag enters.
    acceptDragAction(event);
}

void CJNPageAsset::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    const QList<QUrl> urls = mime ? mime->urls() : QList<QUrl>();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    QStringList refused;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            // RemoveUserInfo keeps a user name and password in the URL out of the log, and out of
            // the message when the URL has no file name and is listed whole.
            qDebug().noquote() << "browser: not a local file, not imported: " + url.toString(QUrl::RemoveUserInfo);
            refused.append(url.fileName().isEmpty() ? url.toString(QUrl::RemoveUserInfo) : url.fileName());
            continue;
        }
        const QString path = url.toLocalFile();
        if (containsPath(path))
            continue;
        if (addMediaFile(path, true) != AddResult::Added)
            refused.append(QFileInfo(path).fileName());
    }
    showUnreadableFiles(refused);
    // The action is answered after the imports, even if some files were refused. An outside source
    // is told copy or ignore, never move.
    acceptDragAction(event);
}

void CJNPageAsset::on_itemClicked(QListWidgetItem* item)
{
    auto* tile = qobject_cast<CJNIconItem*>(m_list->itemWidget(item));
    if (!tile)
        return;
    // Receivers get a pointer to this local copy, which is gone when the slot returns: they must
    // copy what they want to keep, and a queued connection would receive a dead pointer.
    const SJNAssetItemInfo record = tile->item();
    emit assetPreview(&record);
}

void CJNPageAsset::addBtnClicked()
{
    // sender() names the tile whose signal runs this slot; in a direct call from outside a signal
    // it is null and nothing happens.
    auto* tile = qobject_cast<CJNIconItem*>(sender());
    if (!tile)
        return;
    // A copy: the receivers may rebuild what holds the tile while they handle it.
    const SJNAssetItemInfo record = tile->item();
    emit assetAdd(&record);
}

// Serves the three menu actions. The code in the action's data() says what to do, and the list's
// current row says to which tile; a tile of type JNItemType_None is left alone.
void CJNPageAsset::on_actionTriggered()
{
    auto* action = qobject_cast<QAction*>(sender());
    QListWidgetItem* row = m_list->currentItem();
    auto* tile = row ? qobject_cast<CJNIconItem*>(m_list->itemWidget(row)) : nullptr;
    if (!action || !tile || tile->itemType() == JNItemType_None)
        return;
    if (action->data().toInt() == kActionDelete) {
        deleteTile(tile);
        return;
    }
    if (action->data().toInt() == kActionReload)
        reloadMissingTile(tile);
    else if (action->data().toInt() == kActionLocate)
        locateMissingTile(tile);
}

bool CJNPageAsset::reloadMissingTile(CJNIconItem* tile)
{
    if (!tile)
        return false;
    // The file is looked for where it was: back there, the tile and every clip of it come back.
    const QString path = tile->item().filePath;
    // isFile() rather than exists(): a folder now bearing the same name still counts as missing.
    if (!QFileInfo(path).isFile()) {
        qWarning().noquote() << "browser: the file is still missing: " + path;
        auto* toast = new CJNReminderWidget(
            tr("%1 is still missing. Use Locate... to point at its new place.").arg(tile->item().name), tile);
        toast->popup();
        return false;
    }
    return reloadTile(tile, path);
}

bool CJNPageAsset::locateMissingTile(CJNIconItem* tile)
{
    if (!tile)
        return false;
    const QString oldPath = tile->item().filePath;
    const QFileInfo old(oldPath);
    // The replacement must be of the tile's kind; a tile that is neither image nor sound is
    // treated as video.
    const QStringList& suffixes = tile->itemType() == JNItemType_Image   ? imageSuffixes()
                                  : tile->itemType() == JNItemType_Audio ? audioSuffixes()
                                                                          : videoSuffixes();
    QString patterns;
    for (const QString& suffix : suffixes)
        patterns += QStringLiteral("*.") + suffix + QLatin1Char(' ');
    // The moved file most likely kept its name: that filter first, then any file of the same kind.
    const QString sameName = tr("The same file (%1)").arg(old.fileName());
    const QString sameKind = tr("Media Files (%1)").arg(patterns.trimmed());
    // Starts in the file's old folder, else in the last import folder, else in the home folder.
    QString start = old.absolutePath();
    if (!QFileInfo(start).isDir())
        start = QSettings().value(QStringLiteral("MediaLastPath"), QDir::homePath()).toString();
    // The dialog runs its own event loop, in which the tile may be deleted; the guard is null
    // then, and the choice is dropped.
    const QPointer<CJNIconItem> guard(tile);
    QFileDialog dialog(this, tr("Locate %1").arg(old.fileName()), start);
    dialog.setObjectName(QStringLiteral("locateMediaDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({sameName, sameKind});
    dialog.selectNameFilter(sameName);
    if (JNRunFileDialog(dialog) != QDialog::Accepted || !guard || dialog.selectedFiles().isEmpty())
        return false;
    const QString path = dialog.selectedFiles().first();
    const QString suffix = QFileInfo(path).suffix().toLower();
    // A name typed into the dialog need not match its filters, so the kind is checked once more.
    if (!suffixes.contains(suffix)) {
        qWarning().noquote() << "browser: locate refused, not a file of the tile's kind: " + path;
        showUnreadableFiles({QFileInfo(path).fileName()});
        return false;
    }
    return reloadTile(guard.data(), path);
}

// Points a tile at a file, under its old path or a new one, and keeps its place on the page. The
// suffix gives the kind, then the engine must describe the file; both can refuse before the tile
// or m_records changes. The record is built anew, so nothing of the old one, its missing mark
// included, carries over.
bool CJNPageAsset::reloadTile(CJNIconItem* tile, const QString& path)
{
    if (!tile || path.isEmpty())
        return false;
    SJNAssetItemInfo record;
    record.filePath = path;
    record.name = QFileInfo(path).fileName();
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (imageSuffixes().contains(suffix)) {
        record.type = JNItemType_Image;
        const QImage picture = readMediaPicture(path);
        if (!picture.isNull())
            record.cover = QPixmap::fromImage(picture.scaledToHeight(80, Qt::SmoothTransformation));
    } else if (audioSuffixes().contains(suffix)) {
        record.type = JNItemType_Audio;
        record.cover = musicPicture(50);
    } else if (videoSuffixes().contains(suffix)) {
        record.type = JNItemType_Video;
    } else {
        qDebug().noquote() << "browser: reload refused, not a media suffix: " + path;
        return false;
    }
    // The replacement is imported like any file: one the engine cannot read is refused.
    SNvAVFileInfo info{};
    if (!readMediaInfo(path, &info)) {
        showUnreadableFiles({record.name});
        return false;
    }
    record.duration = record.type == JNItemType_Image ? kImageDuration : mediaDurationInWholeFrames(info.duration);
    record.durationText = formatSecondsHMS(int(record.duration / 1000000));

    // Copied before setItem() replaces the tile's record: the old path finds the record to remove,
    // and goes out with reloadAsset() so that receivers can tell which file was replaced.
    const QString previousPath = tile->item().filePath;
    const int index = removeRecord(previousPath);
    tile->setItem(record);
    // The new record takes the old one's index, which keeps m_records in tile order. Removing the
    // last of three gives index 2 with two records left, so inserting at 2 appends.
    m_records.insert(std::min(index, int(m_records.size())), record);
    // removeRecord() has already released the old path's thumbnail, so when the path is unchanged
    // the new request comes after the release.
    if (record.type == JNItemType_Video)
        tile->requestThumbnail();
    else if (record.type == JNItemType_Image)
        tile->setCover(path);
    else
        tile->setCoverPixmap(record.cover);
    tile->setDurationText(record.durationText);
    const SJNAssetItemInfo reloaded = tile->item();
    emit reloadAsset(&reloaded, previousPath);
    return true;
}

// Asks first, then takes the file off the page: its record, its thumbnail and its row. The file on
// disk and the timeline's clips are not touched here.
void CJNPageAsset::deleteTile(CJNIconItem* tile)
{
    if (!tile || tile->itemType() == JNItemType_None)
        return;
    // exec() runs an event loop in which both the tile and the dialog may be destroyed, so each is
    // held by a QPointer and tested afterwards.
    const QPointer<CJNIconItem> guard(tile);
    const QString path = tile->item().filePath;
    const QPointer<CJNMsgDialog> confirm =
        new CJNMsgDialog(tr("Are you sure to delete the selected material?"), QString(), this, true);
    if (isUsedInTimeline(path))
        confirm->setMessage(tr("The timeline uses this file: its clips stay on the timeline."));
    const int answer = confirm->exec();
    // A dialog with WA_DeleteOnClose deletes itself when it closes; only one without it is deleted
    // here.
    if (confirm && !confirm->testAttribute(Qt::WA_DeleteOnClose))
        confirm->deleteLater();
    if (answer != 1 || !guard)
        return;
    removeRecord(path);
    for (int row = 1; row < m_list->count(); ++row) {
        if (m_list->itemWidget(m_list->item(row)) == guard.data()) {
            m_list->removeItemWidget(m_list->item(row));
            // takeItem() hands the row over to the caller, so it must be deleted here. The rows
            // below have moved up by one, and the search ends.
            delete m_list->takeItem(row);
            break;
        }
    }
    m_list->clearSelectedItemWidget();
    if (m_list->count() == 1) {
        // Only the import tile is left: back to the empty page.
        m_list->clear();
        // clear() deleted the import tile together with row 0, so m_importTile needs a new one to
        // point to.
        makeImportTile();
    }
}

// Returns the index the record had, for reloadTile() to put the new record in its place. An
// unknown path also gives 0, and the new record then goes first.
int CJNPageAsset::removeRecord(const QString& path)
{
    for (int i = 0; i < m_records.size(); ++i) {
        if (m_records.at(i).filePath == path) {
            m_records.removeAt(i);
            CJNEngineManager::getInstance()->releaseThumbnail(path);
            return i;
        }
    }
    return 0;
}

// The answer only decides whether deleteTile() adds its note about the clips; the deletion goes
// ahead either way once confirmed.
bool CJNPageAsset::isUsedInTimeline(const QString& path)
{
    const QSharedPointer<CJNTimeline> timeline = CJNEngineManager::getInstance()->mainTimelinePointer();
    if (!timeline)
        return false;
    // A null track fails the loop condition at once and counts as not playing the file.
    auto plays = [&](CJNTrack* track) {
        for (int32_t i = 0; track && i < track->clipCount(); ++i)
            if (CJNClip* clip = track->getClipByIndex(i); clip && clip->getPath() == path)
                return true;
        return false;
    };
    // Video track 0 holds the background.
    for (int64_t i = 1; i < timeline->videoTrackCount(); ++i)
        if (plays(timeline->getVideoTrackByIndex(uint32_t(i))))
            return true;
    for (int64_t i = 0; i < timeline->audioTrackCount(); ++i)
        if (plays(timeline->getAudioTrackByIndex(uint32_t(i))))
            return true;
    return false;
}

void CJNPageAsset::clearReferenceMarks()
{
    for (int i = 0; i < mediaTileCount(); ++i)
        if (CJNIconItem* tile = mediaTile(i))
            tile->resetAddedCount();
}

// The marks are cleared at each call and then changed once per listed path, so a path listed twice
// changes its tile twice. Paths without a tile leave the marks alone.
void CJNPageAsset::setReferenceMarks(const QStringList& paths, bool added)
{
    clearReferenceMarks();
    QStringList keep;
    for (const QString& path : paths) {
        for (int i = 0; i < mediaTileCount(); ++i) {
            CJNIconItem* tile = mediaTile(i);
            if (!tile)
                continue;
            if (tile->itemType() == JNItemType_Image)
                keep.append(tile->item().filePath);
            if (tile->item().filePath == path)
                tile->changeAddedCount(added);
        }
    }
    CJNEngineManager::getInstance()->refreshImageThumbnails(paths, keep);
}

void CJNPageAsset::updatePreviewProgress(int64_t position, int64_t duration)
{
    // The progress goes to the tile in the list's current row; with no current row, or a tile of
    // type JNItemType_None, it is dropped.
    QListWidgetItem* row = m_list->currentItem();
    auto* tile = row ? qobject_cast<CJNIconItem*>(m_list->itemWidget(row)) : nullptr;
    if (tile && tile->itemType() != JNItemType_None)
        tile->showPreviewProgress(position, duration);
}

// ---- The local audio page -------------------------------------------------------------------------

CJNPageAudio::CJNPageAudio(QWidget* parent)
    : CJNLocalPageBase(QSize(215, 80), QSize(180, 100), tr("Sound can also be taken from videos"), parent)
{
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    auto* navigation = new QHBoxLayout(navigationWidget());
    navigation->setContentsMargins(0, 0, 0, 0);
    // The order counts: the buttons are connected by position below, index 2 being the local
    // files.
    const QStringList labels{tr("Music material"), tr("Audio material"), tr("Audio extract")};
    for (const QString& label : labels) {
        QPushButton* button = makeNavigationButton(label, navigationWidget());
        group->addButton(button);
        navigation->addWidget(button);
        m_viewButtons.append(button);
    }
    navigation->addStretch();

    m_views = new QStackedWidget(containerWidget());
    // The list becomes a child of the stack, while the import tile stays a child of the container
    // and floats above whichever view is shown.
    m_views->addWidget(m_list);
    m_preview = new CJNMusicPreviewPanel(containerWidget());
    m_preview->setFixedHeight(64);
    // With height 0 the preview panel takes no room until slotsAudioPreview() gives it 72 pixels.
    m_preview->setFixedHeight(0);
    auto* content = new QVBoxLayout(containerWidget());
    content->setContentsMargins(10, 0, 4, 4);
    content->addWidget(m_views);
    content->addWidget(m_preview);
    // The stack and the preview panel were created after the import tile and so lie above it;
    // raising the tile brings it back to the front.
    m_importTile->raise();

    connect(m_viewButtons[0], &QAbstractButton::clicked, this, &CJNPageAudio::on_btnMusicLibraryClicked);
    connect(m_viewButtons[1], &QAbstractButton::clicked, this, &CJNPageAudio::on_btnSoundLibraryClicked);
    connect(m_viewButtons[2], &QAbstractButton::clicked, this, &CJNPageAudio::on_btnLocalAudioClicked);
    // Clicked after the connections are made, so that this one call both checks the button and
    // runs on_btnLocalAudioClicked().
    m_viewButtons[2]->click();
    CJNEngineManager::getInstance();
}

QAbstractButton* CJNPageAudio::viewButton(int index) const
{
    // value() gives a null button for an index outside the list instead of failing.
    return m_viewButtons.value(index);
}

void CJNPageAudio::on_btnLocalAudioClicked()
{
    // Undoes the hide() in showLibrary(); without it an empty page would come back with no import
    // tile.
    m_importTile->show();
    m_views->setCurrentWidget(m_list);
}

// library is a reference to the page's own member, so the view made on the first call is
// remembered and used again. The signals are connected only then: connecting them on each call
// would deliver them several times.
CJNPageAudioLibrary* CJNPageAudio::showLibrary(CJNPageAudioLibrary*& library, int category)
{
    // The stand-alone import tile would float over the library.
    if (m_list->count() == 0)
        m_importTile->hide();
    if (!library) {
        library = new CJNPageAudioLibrary(SJNMaterialQuery{200, category, -1}, m_views);
        m_views->addWidget(library);
        connect(library, &CJNPageAudioLibrary::signalAssetAdd, this, &CJNPageAudio::signalAssetAdd);
        connect(library, &CJNPageAudioLibrary::signalAudioPreview, this, &CJNPageAudio::slotsAudioPreview);
    }
    m_views->setCurrentWidget(library);
    return library;
}

void CJNPageAudio::on_btnMusicLibraryClicked()
{
    showLibrary(m_musicLibrary, 2);
}

void CJNPageAudio::on_btnSoundLibraryClicked()
{
    showLibrary(m_soundLibrary, 1);
}

void CJNPageAudio::slotsAudioPreview(const SJNAssetItemInfo* item)
{
    if (!m_preview || !item)
        return;
    m_preview->setFixedHeight(72);
    m_preview->show();
    m_preview->previewItem(item);
}

// Connected to each tile's own itemClicked, while the media page listens to the list, so the tile
// comes from sender().
void CJNPageAudio::on_itemClicked()
{
    auto* tile = qobject_cast<CJNIconItem*>(sender());
    if (!tile)
        return;
    const SJNAssetItemInfo record = tile->item();
    slotsAudioPreview(&record);
}

// Adds a file that has sound in it, videos included, as JNItemType_Audio. Unlike addMediaFile() it
// cannot keep a missing file by its suffix: one the engine cannot describe is refused.
bool CJNPageAudio::addAudioFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    SNvAVFileInfo info{};
    if (!readMediaInfo(path, &info))
        return false;
    // A picture, or a video without sound, has nothing to give here.
    if (info.mediaKind == NV_MEDIA_KIND_IMAGE || info.audioStreamCount <= 0) {
        qDebug().noquote() << "browser: no sound in the file, not imported: " + path;
        return false;
    }
    SJNAssetItemInfo record;
    const QFileInfo file(path);
    record.filePath = path;
    record.name = file.fileName();
    // baseName() stops at the first dot: "live.2.mp3" stays whole in name and gets the title
    // "live".
    record.title = file.baseName();
    record.type = JNItemType_Audio;
    record.cover = musicPicture(28);
    record.duration = mediaDurationInWholeFrames(info.duration);
    record.durationText = formatSecondsHMS(int(record.duration / 1000000));
    m_records.append(record);
    if (CJNIconItem* tile = appendTile(record, true)) {
        tile->setDownloaded(true);
        connect(tile, &CJNIconItem::signalbtnAddClicked, this, &CJNPageAudio::slotbtnAddClicked);
        connect(tile, &CJNIconItem::itemClicked, this, &CJNPageAudio::on_itemClicked);
    }
    return true;
}

// This page reads no pictures from the files, so the batch needs no prepareFiles() or filesDone().
// Refused files are only logged.
void CJNPageAudio::importFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (containsPath(path))
            continue;
        if (!addAudioFile(path))
            qDebug().noquote() << "browser: an audio file of the project is left out: " + path;
    }
}

bool CJNPageAudio::addChosenFile(const QString& path)
{
    return addAudioFile(path);
}

void CJNPageAudio::on_assetImport()
{
    // The folder is read from a key of its own, apart from the media page's. The filter below
    // offers videos because addAudioFile() takes their sound, and leaves out pictures, which it
    // refuses.
    const QString start = QSettings()
                              .value(QStringLiteral("AudioLastPath"), FirstImportFolder(QStandardPaths::MusicLocation))
                              .toString();
    const QStringList files = getOpenMediaFiles(
        tr("Media Files (*.mov *.mp4 *.rmvb *.f4v *.mkv *.m4v *.flv *.avi *.mpg *.aac *.acc *.m4a *.wma *.mp3 *.wav)"),
        start);
    importChosenFiles(files);
}

void CJNPageAudio::slotbtnAddClicked()
{
    auto* tile = qobject_cast<CJNIconItem*>(sender());
    if (!tile)
        return;
    // As on the media page, the pointer sent is valid only until this slot returns.
    const SJNAssetItemInfo record = tile->item();
    emit signalAssetAdd(&record);
}
