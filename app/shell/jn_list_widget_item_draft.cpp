/*
 * Builds and runs one draft tile of a list: a cover preview with menu and select buttons over it,
 * and an editable name, size and duration below. Covers are only noted when set and are decoded by
 * a later loadCover, while menus and mark labels are made on first use, which keeps long lists
 * cheap. Mouse releases lead to opening the draft, toggling its selection or nothing, depending on
 * the select mode, the draft's mark and whether a menu entry was just chosen. Opening, copying,
 * deleting and renaming are only signalled, for the receiver to carry out. The release debounce
 * time is shared by all tiles, and an opened tile ignores further opening until onBackHome.
 */
#include "app/shell/jn_list_widget_item_draft.h"

#include "app/model/jn_editor_times.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/common/jn_shell_resources.h"

#include <QAction>
#include <QDateTime>
#include <QDebug>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// Both the preview's fixed size and the box covers are decoded into; the name editor shares the
// width.
constexpr int kPreviewWidth = 156;
constexpr int kPreviewHeight = 160;
// Releases closer together than this, on any draft tile, are one gesture: the first one counts.
constexpr qint64 kReleaseDebounceMs = 1000;

// One replaceable clock for all tiles; while it is empty, Now reads the system time.
std::function<qint64()>& ReleaseClock()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 Now()
{
    const auto& clock = ReleaseClock();
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

// The time of the last release on any draft tile; 10 s before the first use, so the first counts.
qint64& LastRelease()
{
    // The smallest value marks that no release has happened yet; mouseReleaseEvent replaces it
    // when the first one arrives.
    static qint64 last = std::numeric_limits<qint64>::min();
    return last;
}

// Pads with zeros and never cuts: 5 gives "05", 123 stays "123".
QString TwoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The tile draws its own rounded background (and the preview's black one) instead of carrying
// style sheets: a style sheet on each tile and its children made a list of 500 drafts take over a
// second longer to build and polish.
const QColor kTileColour(27, 27, 27);
const QColor kTileHoverColour(37, 37, 37);
const QColor kLineColour(0x56, 0x56, 0x5A);
constexpr qreal kCornerRadius = 4.0;

} // namespace

// Whole days are dropped first and the parts are cut, not rounded: 90061000 ms is a day and
// 3661000 ms, shown as "01:01:01", and 1500 ms reads "00:01".
QString formatDuration(qint64 ms)
{
    ms -= (ms / 86400000) * 86400000;
    const qint64 h = ms / 3600000;
    const qint64 m = (ms - h * 3600000) / 60000;
    const qint64 s = (ms - h * 3600000 - m * 60000) / 1000;
    // Any whole duration has a form (two minutes read "02:00"); only under a second reads "0.00s".
    if (h > 0)
        return TwoDigits(h) + QLatin1Char(':') + TwoDigits(m) + QLatin1Char(':') + TwoDigits(s);
    if (m > 0 || s > 0)
        return TwoDigits(m) + QLatin1Char(':') + TwoDigits(s);
    return QStringLiteral("0.00s");
}

QString formatFileSize(quint64 bytes)
{
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = 0;
    // The unit limit keeps the index inside kUnits: sizes past the last step stay in PB, however
    // large the number.
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // Two decimals at most, cut (not rounded, so 1023.999 KB never reads 1024KB), zeros dropped.
    const double cut = std::floor(value * 100.0) / 100.0;
    QString text = QString::number(cut, 'f', 2);
    // There are always two decimals here, so the loop stops at the point at the latest: "1.50"
    // becomes "1.5", and "100.00" becomes "100." and then "100", its own zeros kept.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QLatin1String(kUnits[unit]);
}

CJNListWidgetItemDraft::CJNListWidgetItemDraft(QListWidgetItem* item, QWidget* parent)
    : CJNBaseItem(parent), m_item(item)
{
    ensureShellResources();
    // Has to come before the next two lines, which use the preview and the name editor it creates.
    initUi();
    widgetPreview->installEventFilter(this);
    connect(m_itemName, &QLineEdit::editingFinished, this, &CJNListWidgetItemDraft::onitemNameEditFinished);
}

// Forgets the last release as well, since times from two clocks cannot be compared; the next
// release therefore counts. An empty function goes back to the system time.
void CJNListWidgetItemDraft::setReleaseClock(std::function<qint64()> clock)
{
    ReleaseClock() = std::move(clock);
    LastRelease() = std::numeric_limits<qint64>::min();
}

void CJNListWidgetItemDraft::initUi()
{
    setContentsMargins(2, 0, 2, 0);
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName("mainVBoxLoayout");
    mainLayout->setSpacing(8);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    widgetPreview = new QWidget(this);
    widgetPreview->setObjectName("widgetPreview");
    widgetPreview->setFixedSize(kPreviewWidth, kPreviewHeight);
    auto* previewLayout = new QVBoxLayout(widgetPreview);
    previewLayout->setSpacing(0);
    previewLayout->setContentsMargins(0, 0, 0, 0);

    m_previewGrid = new QGridLayout();
    m_previewGrid->setContentsMargins(0, 0, 0, 0);
    labelPreview = new QLabel(widgetPreview);
    labelPreview->setObjectName("labelPreview");
    labelPreview->setScaledContents(true);
    // Lets the mouse through to widgetPreview, whose events the tile filters for hovering and
    // selecting.
    labelPreview->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette black = labelPreview->palette();
    black.setColor(QPalette::Window, Qt::black);
    labelPreview->setPalette(black);
    labelPreview->setAutoFillBackground(true);
    // Expanding spacers on all four sides keep the cover centred once placeCover gives the label a
    // fixed size smaller than the preview.
    m_previewGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    m_previewGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    m_previewGrid->addWidget(labelPreview, 1, 1);
    m_previewGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    m_previewGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    previewLayout->addLayout(m_previewGrid);
    previewLayout->addStretch();

    auto* bottomRow = new QHBoxLayout();
    bottomRow->setContentsMargins(5, 0, 5, 5);
    m_bottomRow = bottomRow;
    bottomRow->addStretch();
    btnMore = new QToolButton(widgetPreview);
    btnMore->setObjectName("btnMore");
    btnMore->setFixedSize(16, 16);
    btnMore->setPopupMode(QToolButton::InstantPopup);
    btnMore->hide();
    bottomRow->addWidget(btnMore);
    btnSelect = new QRadioButton(widgetPreview);
    btnSelect->setObjectName("btnSelect");
    btnSelect->setFixedSize(16, 16);
    // An exclusive radio button cannot be unchecked by clicking it; here a second click has to
    // deselect the draft.
    btnSelect->setAutoExclusive(false);
    btnSelect->hide();
    // Connected to clicked, not toggled, so the setChecked(false) in setSelected does not come
    // back through this slot.
    connect(btnSelect, &QRadioButton::clicked, this, &CJNListWidgetItemDraft::onbtnSelectclicked);
    bottomRow->addWidget(btnSelect);
    previewLayout->addLayout(bottomRow);
    mainLayout->addWidget(widgetPreview);

    auto* textLayout = new QVBoxLayout();
    textLayout->setObjectName("verticalLayout");
    textLayout->setSpacing(0);
    textLayout->setContentsMargins(0, 0, 0, 0);
    m_itemName = new QLineEdit(this);
    m_itemName->setObjectName("m_itemName");
    m_itemName->setFixedSize(kPreviewWidth, 26);
    // Read-only except during a rename, which is also how onitemNameEditFinished tells a real edit
    // from a lost focus.
    m_itemName->setReadOnly(true);
    textLayout->addWidget(m_itemName);
    auto* infoRow = new QHBoxLayout();
    infoRow->setObjectName("horizontalLayout");
    infoRow->setSpacing(1);
    infoRow->setContentsMargins(0, 5, 0, 0);
    lbFilesize = new QLabel(this);
    lbFilesize->setObjectName("lbFilesize");
    lbFilesize->setFixedHeight(14);
    auto* line = new QFrame(this);
    line->setObjectName("line");
    line->setFixedSize(1, 10);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain line frame is drawn in the palette's WindowText colour, so the palette colours it
    // without a style sheet.
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::WindowText, kLineColour);
    line->setPalette(linePalette);
    lbFiletime = new QLabel(this);
    lbFiletime->setObjectName("lbFiletime");
    lbFiletime->setFixedHeight(14);
    infoRow->addWidget(lbFilesize);
    infoRow->addWidget(line);
    infoRow->addWidget(lbFiletime);
    infoRow->addStretch();
    textLayout->addLayout(infoRow);
    mainLayout->addLayout(textLayout);
}

void CJNListWidgetItemDraft::setTileStyle(bool hovered)
{
    // Repaints only on a change, so repeated enter or leave events cost nothing.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
}

void CJNListWidgetItemDraft::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_hovered ? kTileHoverColour : kTileColour);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.setBrush(Qt::black);
    // The preview is a direct child, so its geometry is already in the tile's coordinates; this
    // black shows wherever the cover label does not reach.
    painter.drawRoundedRect(QRectF(widgetPreview->geometry()), kCornerRadius, kCornerRadius);
}

// m_name keeps the whole name, while the editor shows it with a leading blank and its middle
// elided to the tile's current width. Read the name from m_name, never from the editor's text.
void CJNListWidgetItemDraft::setName(const QString& name)
{
    m_itemName->setToolTip(name);
    m_name = name;
    const QFontMetrics metrics(m_itemName->font());
    m_itemName->setText(QLatin1Char(' ') + metrics.elidedText(name, Qt::ElideMiddle, width() - 2));
}

void CJNListWidgetItemDraft::setFileSize(quint64 bytes)
{
    lbFilesize->setText(formatFileSize(bytes));
}

void CJNListWidgetItemDraft::setDuration(quint64 microseconds)
{
    lbFiletime->setText(formatDuration(qint64(JNUsToMs(microseconds))));
}

// Nothing is decoded here. Clearing m_coverRead makes the next loadCover read the file again, even
// when the path is the same as before.
void CJNListWidgetItemDraft::setCoverPath(const QString& path)
{
    if (!labelPreview)
        return;
    m_coverPath = path;
    m_coverRead = false;
    m_cover = QPixmap();
    m_coverSize = QSize();
}

QMenu* CJNListWidgetItemDraft::moreMenu()
{
    // Made when first needed: most of a long list's tiles never show their menu.
    if (!btnMore->menu()) {
        auto* menu = new QMenu(btnMore);
        // The position in this list becomes the action's data, which onactionTriggered switches
        // on: reordering the texts means changing its cases too.
        const QStringList texts{tr("Rename"), tr("Copy"), tr("Delete")};
        for (int i = 0; i < texts.size(); ++i) {
            QAction* action = menu->addAction(texts.at(i));
            action->setData(i);
            connect(action, &QAction::triggered, this, &CJNListWidgetItemDraft::onactionTriggered);
        }
        btnMore->setMenu(menu);
    }
    return btnMore->menu();
}

// The label is made for the first mark and then only hidden or reused. The mark also has an effect
// beyond the text: mouseReleaseEvent does not open a tile marked damaged.
void CJNListWidgetItemDraft::setDraftMark(DraftMark mark)
{
    m_mark = mark;
    if (mark == MarkNone) {
        if (m_markLabel)
            m_markLabel->hide();
        return;
    }
    if (!m_markLabel) {
        m_markLabel = new QLabel(widgetPreview);
        m_markLabel->setObjectName("labelDraftMark");
        m_markLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Placed before the row's stretch, which puts the mark at the left and the buttons at the
        // right.
        m_bottomRow->insertWidget(0, m_markLabel);
    }
    m_markLabel->setText(mark == MarkDamaged ? tr("Damaged") : tr("Recovered"));
    m_markLabel->show();
}

bool CJNListWidgetItemDraft::loadCover()
{
    if (m_coverRead)
        return !m_cover.isNull();
    // Set before the attempt, so a missing or unreadable cover is tried once per setCoverPath and
    // not on every call.
    m_coverRead = true;
    if (m_coverPath.isEmpty())
        return false;
    QImageReader reader(m_coverPath);
    const QSize full = reader.size();
    // A picture without area cannot be placed: the preview stays black.
    if (!full.isValid() || full.isEmpty())
        return false;
    // Decode at the size shown (JPEG scales while decoding): a full-size decode of every cover
    // would hold up the list for seconds.
    reader.setScaledSize(
        full.scaled(kPreviewWidth, kPreviewHeight, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    // A 1920 x 1080 cover is decoded at 156 x 87. A very long, thin one could round to a side of
    // 0, which the lower bound of 1 x 1 prevents.
    const QImage image = reader.read();
    if (image.isNull()) {
        qDebug().noquote() << "draft cover unreadable: " + m_coverPath + " (" + reader.errorString() + ")";
        return false;
    }
    m_cover = QPixmap::fromImage(image);
    // The file's own size is kept, because the rounded decoded size would give placeCover a
    // slightly different shape.
    m_coverSize = full;
    placeCover();
    return true;
}

// Fits the label to the cover's shape: a picture wider than tall takes the full preview width, any
// other the full height. 1920 x 1080 gives 156 x 87, and 1080 x 1920 gives 90 x 160. Without a
// loaded cover the label is cleared.
void CJNListWidgetItemDraft::placeCover()
{
    if (m_cover.isNull() || m_coverSize.isEmpty()) {
        labelPreview->clear();
        return;
    }
    const int previewWidth = widgetPreview->width();
    const int previewHeight = widgetPreview->height();
    QSize label;
    if (m_coverSize.width() > m_coverSize.height()) {
        const float ratio = float(double(m_coverSize.height()) / double(m_coverSize.width()));
        label = QSize(previewWidth, int(float(previewWidth) * ratio));
    } else {
        const float ratio = float(double(m_coverSize.width()) / double(m_coverSize.height()));
        label = QSize(int(float(previewHeight) * ratio), previewHeight);
    }
    labelPreview->setFixedSize(label.expandedTo(QSize(1, 1)));
    labelPreview->setAlignment(Qt::AlignCenter);
    labelPreview->setPixmap(
        m_cover.scaled(labelPreview->size(), Qt::KeepAspectRatio, Qt::FastTransformation));
}

// Both the cover's placing and the name's elision depend on the current size, so they are redone
// here; setName gets the stored name, not the elided text.
void CJNListWidgetItemDraft::resizeEvent(QResizeEvent* event)
{
    CJNBaseItem::resizeEvent(event);
    placeCover();
    setName(m_name);
}

// Switches the select mode rather than the selection: true only shows the button, while false also
// unchecks it and deselects the list item. In this mode, hovering no longer brings up the menu
// button and a release no longer opens the draft.
void CJNListWidgetItemDraft::setSelected(bool selected)
{
    m_selectMode = selected;
    btnSelect->setVisible(selected);
    if (!selected) {
        btnSelect->setChecked(false);
        if (m_item)
            m_item->setSelected(false);
    }
}

SJNAssetItemInfo CJNListWidgetItemDraft::assetItemInfo()
{
    return SJNAssetItemInfo();
}

void CJNListWidgetItemDraft::enterEvent(QEvent* event)
{
    CJNBaseItem::enterEvent(event);
    setTileStyle(true);
}

void CJNListWidgetItemDraft::leaveEvent(QEvent* event)
{
    CJNBaseItem::leaveEvent(event);
    setTileStyle(false);
}

bool CJNListWidgetItemDraft::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widgetPreview) {
        switch (event->type()) {
        case QEvent::Enter:
            if (!m_selectMode) {
                // The button pops its menu up at once when pressed, so the menu has to exist
                // before the button can be reached.
                moreMenu();
                btnMore->show();
            }
            break;
        case QEvent::Leave:
            if (!m_selectMode)
                btnMore->hide();
            break;
        case QEvent::MouseButtonRelease:
            // click() toggles the button and emits clicked, so the list item follows through
            // onbtnSelectclicked. The event is not consumed; when it reaches the tile's own
            // release handler, the visible select button keeps the draft closed.
            if (m_selectMode)
                btnSelect->click();
            break;
        default:
            break;
        }
    }
    return CJNBaseItem::eventFilter(watched, event);
}

// A widget ignores presses by default, which would pass them on to the list behind the tile;
// accepting ends them here.
void CJNListWidgetItemDraft::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void CJNListWidgetItemDraft::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void CJNListWidgetItemDraft::mouseReleaseEvent(QMouseEvent* event)
{
    const qint64 now = Now();
    qint64& last = LastRelease();
    if (last == std::numeric_limits<qint64>::min())
        last = now - 10000;
    const qint64 elapsed = now - last;
    // Stored even for a release that is then ignored, so a quick series stays one gesture: of
    // releases at 0, 600 and 1200 ms only the first counts, each later one being 600 ms after its
    // predecessor.
    last = now;
    if (elapsed < kReleaseDebounceMs)
        return;
    qDebug().noquote() << QStringLiteral("item %1 released").arg(m_index);
    // The select button's own state, not its parent's: a tile scrolled out of view is hidden.
    if (event->button() == Qt::LeftButton && !m_menuChosen && !m_opened && btnSelect->isHidden()) {
        if (m_mark == MarkDamaged) {
            qDebug("damaged draft not opened");
        } else {
            emit itemClicked(m_item, m_index);
            qDebug("draft item clicked");
            // Blocks a second opening until onBackHome clears it. It is set once the signal's
            // directly connected receivers have returned.
            m_opened = true;
        }
    }
    // The menu's flag holds back a single release that gets past the debounce; the one after it
    // can open the draft again.
    m_menuChosen = false;
}

void CJNListWidgetItemDraft::onactionTriggered()
{
    qDebug("more menu triggered");
    m_menuChosen = true;
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    switch (action->data().toInt()) {
    case 0: {
        // The editor starts from the whole name, not the shown text (a leading blank, an elision).
        m_itemName->setReadOnly(false);
        m_itemName->setText(m_name);
        m_itemName->setFocus();
        QPointer<QLineEdit> edit = m_itemName;
        // Selecting waits for the event loop, so event handling still pending from the menu cannot
        // undo it. The call is dropped if the tile is gone by then, and the guarded pointer covers
        // the editor.
        QTimer::singleShot(0, this, [edit]() {
            if (edit)
                edit->selectAll();
        });
        break;
    }
    case 1:
        emit itemCopyClicked(m_item, m_index);
        break;
    case 2:
        emit itemDeleteClicked(m_item, m_index);
        break;
    default:
        break;
    }
}

void CJNListWidgetItemDraft::onitemNameEditFinished()
{
    // editingFinished also comes from a read-only editor losing the focus: only an edit counts.
    if (m_itemName->isReadOnly())
        return;
    // Comes before the toast and the signals: if either takes the focus, a second editingFinished
    // finds the editor read-only and is ignored.
    m_itemName->setReadOnly(true);
    const QString text = m_itemName->text();
    if (text.isEmpty()) {
        auto* toast = new CJNReminderWidget(tr("The name cannot be empty!"), this);
        toast->popup();
        // Puts the previous name back; no rename is signalled.
        setName(m_name);
        return;
    }
    if (text == m_name) {
        // Nothing to signal, but the editor holds the whole name and has to return to the elided
        // form.
        setName(m_name);
        return;
    }
    // Emitted before setName, so during the signal the tile still holds the old name while the
    // text carries the new one.
    emit itemNameChanged(m_item, text);
    setName(text);
}

// Passes the button's state on to the list item, which is what makes the list's selection match
// the ticks.
void CJNListWidgetItemDraft::onbtnSelectclicked(bool checked)
{
    if (m_item)
        m_item->setSelected(checked);
}

// Until this is called, a tile that has been opened ignores further clicks to open it.
void CJNListWidgetItemDraft::onBackHome()
{
    qDebug("back home to draft item");
    m_opened = false;
}
