#include "app/widgets/lists/jn_icon_item.h"

#include "app/widgets/common/jn_shell_resources.h"
#include "engine/output/nv_icon_engine.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char* const kAddIcon = ":/res/images/common/btn_add.png";
const char* const kMusicPicture = ":/res/images/common/item_music.png";

// Room the name leaves at the tile's edges.
constexpr int kNameMargin = 20;
// The preview line keeps away from both ends by this much (same unit as the position).
constexpr int64_t kProgressEndMargin = 80000;

} // namespace

// Hands a thumbnail the engine made to its tile. The engine keeps a reference while its request
// runs, so the tile owns the receiver and detaches it before it goes: what arrives later is dropped.
// The engine answers on the GUI thread only.
class CJNThumbnailReceiver : public CNvIconGetter
{
public:
    explicit CJNThumbnailReceiver(CJNIconItem* tile) : m_tile(tile) {}
    void detach() { m_tile = nullptr; }
    void OnImageReady(SNvIconResult* thumbnail) override { deliver(thumbnail); }
    void OnIconReady(SNvIconResult* thumbnail, int64_t) override { deliver(thumbnail); }

private:
    ~CJNThumbnailReceiver() override = default;
    void deliver(SNvIconResult* thumbnail)
    {
        if (m_tile && thumbnail && !thumbnail->image.isNull())
            m_tile->onThumbnail(thumbnail->image);
    }
    QPointer<CJNIconItem> m_tile;
};

CJNIconItem::CJNIconItem(QListWidgetItem* item, const SJNAssetItemInfo* record, QWidget* parent)
    : CJNBaseItem(parent)
    , m_listItem(item)
{
    if (record)
        m_record = *record;
    m_itemType = m_record.type;
    m_missing = m_record.missing;
    m_itemName = m_record.name;
    if (isLocalKind()) {
        buildLocalTile();
    } else {
        m_cover = new QLabel(this);
        m_cover->setAlignment(Qt::AlignCenter);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->addWidget(m_cover);
    }
    setSelected(false);
    if (m_record.type == JNItemType_Video && !m_missing)
        requestThumbnail();
}

CJNIconItem::~CJNIconItem()
{
    if (m_thumbnailReceiver) {
        m_thumbnailReceiver->detach();
        if (CNvStreamingContext* context = CNvStreamingContext::GetInstance())
            context->CancelIconTasksOfGetter(m_thumbnailReceiver);
        m_thumbnailReceiver->Release();
    }
}

bool CJNIconItem::isLocalKind() const
{
    const JNItemType type = m_record.type;
    return type == JNItemType_None || type == JNItemType_Video || type == JNItemType_Audio ||
           type == JNItemType_Image;
}

QLabel* CJNIconItem::makeAddedBadge(QWidget* parent)
{
    auto* badge = new QLabel(tr("Added"), parent);
    badge->setObjectName(m_record.type == JNItemType_Image ? QStringLiteral("label_10px_bk_AC22F5")
                                                           : QStringLiteral("item_added_flag"));
    badge->setFixedHeight(14);
    badge->setStyleSheet(QStringLiteral("QLabel{background:#AC22F5; color:white; border-radius:2px;"
                                        " padding:0px 3px; font-size:10px;}"));
    badge->hide();
    return badge;
}

QToolButton* CJNIconItem::makeAddButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("item_btn_add"));
    button->setIcon(QIcon(QString::fromLatin1(kAddIcon)));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(20, 20);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->hide();
    connect(button, &QToolButton::clicked, this, &CJNIconItem::signalbtnAddClicked);
    return button;
}

// The tiles of the user's own files: the import tile, video, audio and image.
void CJNIconItem::buildLocalTile()
{
    ensureShellResources();
    const JNItemType type = m_record.type;
    m_downloaded = type == JNItemType_Video || type == JNItemType_Image;

    m_background = new QWidget(this);
    m_background->setObjectName(QStringLiteral("item_background"));
    m_background->setAttribute(Qt::WA_StyledBackground, true);
    auto* tileLayout = new QVBoxLayout(this);
    tileLayout->setSpacing(2);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(m_background);

    auto* coverHost = new QWidget(m_background);
    m_coverStack = new QStackedLayout(coverHost);
    m_coverStack->setStackingMode(QStackedLayout::StackAll);
    m_coverStack->setContentsMargins(0, 0, 0, 0);

    // An overlay over the cover: the badge at the top left, the add button at the bottom right.
    auto makeOverlay = [this](QWidget* host, bool imageFlag) {
        auto* overlay = new QWidget(host);
        auto* column = new QVBoxLayout(overlay);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* top = new QHBoxLayout;
        top->setContentsMargins(4, 4, 4, 0);
        m_addedLabel = makeAddedBadge(overlay);
        top->addWidget(m_addedLabel);
        top->addStretch();
        if (imageFlag) {
            top->addStretch();
            auto* flag = new QLabel(overlay);
            flag->setObjectName(QStringLiteral("item_img_flag"));
            flag->setFixedSize(17, 14);
            top->addWidget(flag);
        }
        column->addLayout(top);
        column->addStretch();
        auto* bottom = new QHBoxLayout;
        bottom->setContentsMargins(4, 0, 4, 4);
        bottom->addStretch();
        m_addButton = makeAddButton(overlay);
        bottom->addWidget(m_addButton);
        column->addLayout(bottom);
        return overlay;
    };

    switch (type) {
    case JNItemType_Video: {
        m_cover = new QLabel(coverHost);
        m_cover->setObjectName(QStringLiteral("item_cover"));
        m_cover->setAlignment(Qt::AlignCenter);
        m_cover->setFixedSize(128, 72);
        QWidget* overlay = makeOverlay(coverHost, false);
        overlay->setFixedSize(128, 72);
        m_coverStack->addWidget(m_cover);
        m_coverStack->addWidget(overlay);
        m_coverStack->setCurrentWidget(overlay);
        m_nameLabel = new QLabel(m_background);
        m_nameLabel->setObjectName(QStringLiteral("label_10px_FFFFFF80"));
        m_nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_nameLabel->setFixedHeight(20);
        m_durationLabel = new QLabel(m_record.durationText, m_background);
        m_durationLabel->setObjectName(QStringLiteral("label_10px_FFFFFF60"));
        m_durationLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_durationLabel->setFixedHeight(20);
        auto* layout = new QVBoxLayout(m_background);
        layout->setContentsMargins(6, 6, 6, 0);
        layout->setSpacing(0);
        layout->addWidget(coverHost);
        layout->addStretch();
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_nameLabel);
        row->addWidget(m_durationLabel);
        layout->addLayout(row);
        break;
    }
    case JNItemType_Audio: {
        m_cover = new QLabel(coverHost);
        m_cover->setObjectName(QStringLiteral("item_cover"));
        m_cover->setAlignment(Qt::AlignCenter);
        m_cover->setFixedSize(70, 70);
        m_coverStack->addWidget(m_cover);
        // The "Added" badge over the cover's top left, as on the picture tiles; the add button
        // stays beside the duration.
        auto* badgeHost = new QWidget(coverHost);
        badgeHost->setFixedSize(70, 70);
        auto* badgeColumn = new QVBoxLayout(badgeHost);
        badgeColumn->setContentsMargins(4, 4, 4, 0);
        m_addedLabel = makeAddedBadge(badgeHost);
        badgeColumn->addWidget(m_addedLabel, 0, Qt::AlignLeft | Qt::AlignTop);
        badgeColumn->addStretch();
        m_coverStack->addWidget(badgeHost);
        m_coverStack->setCurrentWidget(badgeHost);
        if (m_record.filePath.isEmpty()) {
            const QPixmap music(QString::fromLatin1(kMusicPicture));
            if (!music.isNull())
                m_record.cover = music.scaledToWidth(28, Qt::SmoothTransformation);
        }
        m_nameLabel = new QLabel(m_background);
        m_nameLabel->setObjectName(QStringLiteral("label_12px_FFFFFF80"));
        m_nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_durationLabel = new QLabel(m_record.durationText, m_background);
        m_durationLabel->setObjectName(QStringLiteral("label_10px_FFFFFF60"));
        m_durationLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_durationLabel->setFixedHeight(20);
        m_addButton = makeAddButton(m_background);
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 2, 0, 0);
        column->setSpacing(0);
        column->addWidget(m_nameLabel);
        column->addStretch();
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_durationLabel);
        row->addStretch();
        row->addWidget(m_addButton);
        column->addLayout(row);
        auto* layout = new QHBoxLayout(m_background);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(coverHost);
        layout->addLayout(column, 1);
        if (m_record.filePath.isEmpty())
            setCoverPixmap(m_record.cover);
        break;
    }
    case JNItemType_Image: {
        m_cover = new QLabel(coverHost);
        m_cover->setObjectName(QStringLiteral("item_cover"));
        m_cover->setAlignment(Qt::AlignCenter);
        QWidget* overlay = makeOverlay(coverHost, true);
        m_coverStack->addWidget(m_cover);
        m_coverStack->addWidget(overlay);
        m_coverStack->setCurrentWidget(overlay);
        auto* layout = new QVBoxLayout(m_background);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(coverHost);
        m_nameLabel = new QLabel(this);
        m_nameLabel->setObjectName(QStringLiteral("label_10px"));
        m_nameLabel->setAlignment(Qt::AlignCenter);
        m_nameLabel->setFixedHeight(20);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_nameLabel);
        tileLayout->addLayout(row);
        break;
    }
    default: {
        // The import tile: an icon and "Import", with a hint of what may be imported below.
        auto* container = new QWidget(coverHost);
        container->setObjectName(QStringLiteral("item_btn_container"));
        auto* icon = new QLabel(container);
        icon->setObjectName(QStringLiteral("item_import_icon"));
        icon->setFixedSize(16, 16);
        auto* importLabel = new QLabel(tr("Import"), container);
        importLabel->setObjectName(QStringLiteral("label_12px_FFFFFF80"));
        m_hintLabel = new QLabel(tr("Video, audio, pictures"), container);
        m_hintLabel->setObjectName(QStringLiteral("label_8px_FFFFFF30"));
        m_hintLabel->setAlignment(Qt::AlignHCenter);
        m_hintLabel->setWordWrap(true);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(icon);
        row->addWidget(importLabel);
        row->addStretch();
        auto* column = new QVBoxLayout(container);
        column->addStretch();
        column->addLayout(row);
        column->addWidget(m_hintLabel);
        column->addStretch();
        m_coverStack->addWidget(container);
        auto* layout = new QVBoxLayout(m_background);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(coverHost);
        break;
    }
    }
    if (m_nameLabel)
        setName(m_record.name);
    m_background->installEventFilter(this);
}

void CJNIconItem::setSelected(bool selected)
{
    m_selected = selected;
    if (m_background) {
        m_background->setStyleSheet(
            QStringLiteral("#item_background{background:#252525; border-radius:4px; border:2px solid %1;}")
                .arg(selected ? QStringLiteral("#007AFF") : QStringLiteral("transparent")));
        if (m_progressLine)
            m_progressLine->hide();
        return;
    }
    setStyleSheet(selected ? QStringLiteral("CJNIconItem{border:2px solid #007AFF;}")
                           : QStringLiteral("CJNIconItem{border:2px solid transparent;}"));
}

SJNAssetItemInfo CJNIconItem::assetItemInfo()
{
    return m_record;
}

void CJNIconItem::setItem(const SJNAssetItemInfo& record)
{
    m_record = record;
    m_itemType = record.type;
    m_missing = record.missing;
    m_itemName = record.name;
    if (m_nameLabel)
        setName(record.name);
}

int CJNIconItem::tileWidth() const
{
    const QSize tile = sizeIncrement();
    return tile.isValid() && tile.width() > 0 ? tile.width() : width();
}

void CJNIconItem::setCoverPixmap(const QPixmap& pixmap)
{
    if (!m_cover)
        return;
    if (m_background) {
        // The cover's own box, when it has a fixed one; otherwise the space above the name.
        QSize box = m_cover->minimumSize() == m_cover->maximumSize() ? m_cover->maximumSize() : QSize();
        if (!box.isValid() || box.isEmpty()) {
            const QSize tile = sizeIncrement();
            box = tile.isValid() && !tile.isEmpty() ? QSize(tile.width() - 4, tile.height() - 26) : pixmap.size();
        }
        m_cover->setPixmap(pixmap.isNull() || box.isEmpty()
                               ? pixmap
                               : pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_cover->setStyleSheet(QStringLiteral("background:#303030; border-radius:4px; border:2px solid transparent;"));
        return;
    }
    // The list hands the tile size over as the size increment.
    const QSize size = sizeIncrement().isValid() && !sizeIncrement().isEmpty() ? sizeIncrement() : pixmap.size();
    m_cover->setPixmap(pixmap.isNull() ? pixmap
                                       : pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void CJNIconItem::setCover(const QString& path)
{
    if (!m_cover)
        return;
    const QImage image(path);
    const QSize tile = sizeIncrement();
    QPixmap scaled;
    if (!image.isNull() && tile.isValid() && !tile.isEmpty())
        scaled = QPixmap::fromImage(image.scaled(tile, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_record.cover = scaled;
    setCoverPixmap(scaled);
    m_cover->setStyleSheet(QStringLiteral("border:2px solid transparent;"));
}

QPixmap CJNIconItem::coverPixmap() const
{
    return m_cover ? m_cover->pixmap(Qt::ReturnByValue) : QPixmap();
}

void CJNIconItem::setName(const QString& text)
{
    if (!m_nameLabel)
        return;
    const QString full = m_record.type == JNItemType_CaptionStyle ? m_record.title : text;
    m_nameLabel->setToolTip(full);
    int room = tileWidth() - kNameMargin;
    // A duration beside the name takes its share of the row.
    if (m_durationLabel && m_record.type == JNItemType_Video)
        room -= m_durationLabel->fontMetrics().horizontalAdvance(m_durationLabel->text()) + 6;
    m_nameLabel->setText(m_nameLabel->fontMetrics().elidedText(full, Qt::ElideRight, std::max(room, 0)));
}

QString CJNIconItem::nameText() const
{
    return m_nameLabel ? m_nameLabel->text() : QString();
}

void CJNIconItem::setDurationText(const QString& text)
{
    if (!m_durationLabel)
        return;
    m_durationLabel->setText(text);
    m_record.durationText = text;
    if (m_nameLabel)
        setName(m_record.name);
}

QString CJNIconItem::durationText() const
{
    return m_durationLabel ? m_durationLabel->text() : QString();
}

void CJNIconItem::setHintText(const QString& text)
{
    if (m_hintLabel)
        m_hintLabel->setText(text);
}

void CJNIconItem::setDownloaded(bool downloaded)
{
    m_downloaded = downloaded;
    if (m_hovered && m_addButton && m_addButtonEnabled)
        m_addButton->setVisible(downloaded);
}

void CJNIconItem::setAddButtonEnabled(bool enabled)
{
    m_addButtonEnabled = enabled;
    if (m_addButton)
        m_addButton->setVisible(enabled);
}

bool CJNIconItem::isAddButtonShown() const
{
    return m_addButton && !m_addButton->isHidden();
}

void CJNIconItem::changeAddedCount(bool added)
{
    m_addedCount = added ? m_addedCount + 1 : std::max(m_addedCount - 1, 0);
    if (m_addedLabel)
        m_addedLabel->setVisible(m_addedCount > 0);
}

void CJNIconItem::resetAddedCount()
{
    m_addedCount = 0;
    changeAddedCount(false);
}

bool CJNIconItem::isAddedBadgeShown() const
{
    return m_addedLabel && !m_addedLabel->isHidden();
}

void CJNIconItem::showPreviewProgress(int64_t position, int64_t duration)
{
    if (!m_progressLine) {
        m_progressLine = new QFrame(this);
        m_progressLine->setFixedSize(1, std::max(height() - 4, 1));
        m_progressLine->setStyleSheet(QStringLiteral("QFrame{background-color: #E8A019;}"));
        m_progressLine->hide();
    }
    m_progressLine->setFixedSize(1, std::max(height() - 4, 1));
    const bool inside = duration > 0 && position > kProgressEndMargin && position + kProgressEndMargin < duration;
    m_progressLine->setVisible(inside);
    if (!inside)
        return;
    const double x = std::trunc(double(width()) / double(duration) * double(position));
    m_progressLine->move(std::max(2, int(x)), 2);
    m_progressLine->raise();
}

bool CJNIconItem::isPreviewProgressShown() const
{
    return m_progressLine && !m_progressLine->isHidden();
}

int CJNIconItem::previewProgressX() const
{
    return m_progressLine ? m_progressLine->x() : -1;
}

void CJNIconItem::requestThumbnail()
{
    if (m_record.type != JNItemType_Video)
        return;
    if (m_thumbnailReceiver) {
        m_thumbnailReceiver->detach();
        m_thumbnailReceiver->Release();
    }
    m_thumbnailReceiver = new CJNThumbnailReceiver(this);
    // A missing context means no thumbnail, not a failure.
    if (CNvStreamingContext* context = CNvStreamingContext::GetInstance())
        context->RequestIcon(m_thumbnailReceiver, m_record.filePath, 0, NV_ICON_FLAG_KEY_FRAME);
}

void CJNIconItem::onThumbnail(const QImage& image)
{
    setCoverPixmap(QPixmap::fromImage(image));
}

void CJNIconItem::mousePressEvent(QMouseEvent* event)
{
    CJNBaseItem::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        emit itemClicked();
}

void CJNIconItem::resizeEvent(QResizeEvent* event)
{
    CJNBaseItem::resizeEvent(event);
    if (m_nameLabel)
        setName(m_record.name);
}

bool CJNIconItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_background) {
        if (event->type() == QEvent::Enter) {
            if (m_downloaded && m_addButton && m_addButtonEnabled)
                m_addButton->show();
            m_hovered = true;
        } else if (event->type() == QEvent::Leave) {
            if (m_downloaded && m_addButton)
                m_addButton->hide();
            m_hovered = false;
        }
    }
    return CJNBaseItem::eventFilter(watched, event);
}
