#include "app/widgets/lists/jn_icon_item.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_engine_manager.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "engine/output/nv_icon_engine.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QStackedLayout>
#include <QStaticText>
#include <QStyle>
#include <QTextOption>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// A tool tip that shows the text as it is: Qt takes a tip that looks like markup for rich text.
QString plainToolTip(const QString& text)
{
    return text.isEmpty() ? text : QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// A name cut to a room between words, keeping its last word where it can so that names that differ
// only at their end stay apart ("Slide In From Left" and "... From Below" both cut to "Slide In..."
// did not): its first words and its last one where they fit ("Slide In... Left"), else its first
// words ("Wipe Up..." rather than "Wipe Up R..."), inside a word only when even the first one is too
// long (in the middle for a name of several words, keeping its end).
QString ElideAtWords(const QFontMetrics& metrics, const QString& full, int room)
{
    if (metrics.horizontalAdvance(full) <= room)
        return full;
    const QString ellipsis(QChar(0x2026));
    const QString name = full.simplified();
    const int lastSpace = name.lastIndexOf(QLatin1Char(' '));
    if (lastSpace <= 0)
        return metrics.elidedText(full, Qt::ElideRight, room);
    const QString tail = QLatin1Char(' ') + name.mid(lastSpace + 1);
    QString withTail;
    QString words;
    for (int space = name.indexOf(QLatin1Char(' ')); space > 0; space = name.indexOf(QLatin1Char(' '), space + 1)) {
        const QString prefix = name.left(space);
        if (space < lastSpace && metrics.horizontalAdvance(prefix + ellipsis + tail) <= room)
            withTail = prefix + ellipsis + tail;
        if (metrics.horizontalAdvance(prefix + ellipsis) > room)
            break;
        words = prefix + ellipsis;
    }
    if (!withTail.isEmpty())
        return withTail;
    return words.isEmpty() ? metrics.elidedText(name, Qt::ElideMiddle, room) : words;
}

// A name wrapped between words onto at most two lines where the tile leaves room for them ("High
// Contrast" on two whole lines rather than "High..."): as many first words as fit on the first line,
// the rest on the second, cut there as a one-line name is, so that names still differing at their
// end stay apart. A first word too long for a line is cut at its end and the rest follows it.
QStringList WrapAtWords(const QFontMetrics& metrics, const QString& full, int room, int lines)
{
    if (lines < 2 || metrics.horizontalAdvance(full) <= room)
        return {ElideAtWords(metrics, full, room)};
    const QStringList words = full.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return {ElideAtWords(metrics, full, room)};
    int taken = 1;
    while (taken < words.size() &&
           metrics.horizontalAdvance(words.mid(0, taken + 1).join(QLatin1Char(' '))) <= room)
        ++taken;
    QString first = words.mid(0, taken).join(QLatin1Char(' '));
    if (metrics.horizontalAdvance(first) > room)
        first = metrics.elidedText(first, Qt::ElideRight, room);
    return {first, ElideAtWords(metrics, words.mid(taken).join(QLatin1Char(' ')), room)};
}

// A name elided to a room and its lines laid out once for painting.
struct SElision
{
    // The lines shown, joined by a line feed.
    QString text;
    struct SLine
    {
        QStaticText laidOut;
        // The line's advance, by which drawText centres it (a last glyph may reach past it).
        qreal advance = 0;
    };
    QVector<SLine> lines;
};

// Every page open makes its tiles again under the same names and widths: what eliding and
// measuring a name gave is kept (shaping the text is most of what a tile's name costs).
SElision elide(const QFont& font, const QString& full, int room, int lines)
{
    static QHash<QString, SElision> known;
    // Laid-out text holds font engines of the application's platform plugin: the kept names go
    // with the application object, while those engines still exist. A later application object in
    // the same process (a test run again) would otherwise draw them through freed engines.
    static bool emptiedWithApplication = false;
    if (!emptiedWithApplication) {
        emptiedWithApplication = true;
        qAddPostRoutine([] {
            known.clear();
            emptiedWithApplication = false;
        });
    }
    const QString key = font.key() + QLatin1Char('\x1f') + QString::number(room) + QLatin1Char('\x1f') +
                        QString::number(lines) + QLatin1Char('\x1f') + full;
    auto found = known.constFind(key);
    if (found != known.constEnd())
        return found.value();
    const QFontMetrics metrics(font);
    SElision elision;
    const QStringList shown = WrapAtWords(metrics, full, room, lines);
    elision.text = shown.join(QLatin1Char('\n'));
    for (const QString& line : shown) {
        // Laid out as one line of plain text, as drawText lays out a line that does not wrap (a
        // name is never markup, and its trailing spaces count).
        SElision::SLine laid;
        laid.laidOut.setText(line);
        laid.laidOut.setTextFormat(Qt::PlainText);
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::NoWrap);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        laid.laidOut.setTextOption(option);
        laid.laidOut.prepare(QTransform(), font);
        laid.advance = QFontMetricsF(font).horizontalAdvance(line);
        elision.lines.append(laid);
    }
    // Bounded: a user browsing many pages of the service meets many names.
    if (known.size() >= 4096)
        known.clear();
    known.insert(key, elision);
    return elision;
}

const char* const kAddIcon = ":/res/images/common/btn_add.png";
const char* const kMusicPicture = ":/res/images/common/item_music.png";
const char* const kDownloadIcon = ":/res/images/common/btn_download.png";
const char* const kReloadIcon = ":/res/images/common/btn_reload.png";
const char* const kLoadingAnimation = ":/res/images/common/loading.gif";
const char* const kNonePicture = ":/res/images/common/item_none.png";

// Room the name leaves at the tile's edges.
constexpr int kNameMargin = 20;
// The height of the row along a material tile's bottom that holds its name and buttons.
constexpr int kNameRowHeight = 20;
// How far above the card's middle a cover is drawn on a tile whose name may take two lines.
constexpr int kCoverLift = 6;
// The preview line keeps away from both ends by this much (same unit as the position).
constexpr int64_t kProgressEndMargin = 80000;

} // namespace

// A tile's frame: a dark rounded card, outlined in blue while selected. Painted here rather than
// through a style sheet of its own: a widget style sheet makes every child of the card go through
// the style sheet machinery when it is created and polished, which a page of tiles pays per tile.
// On a material tile the card also paints the cover and the name, and the tile paints the card
// itself: a page makes dozens of these tiles at once, and every widget a tile is made of (a label
// per cover and per name, the card) is made, shown, painted and destroyed with it.
// The look belongs to the widget it paints on (its host): the tile itself for a material tile,
// the card widget (CTileFace) for the others.
class CJNTileLook
{
public:
    explicit CJNTileLook(QWidget* host) : m_host(host) {}
    ~CJNTileLook() { stopMovie(); }
    // While the host is painted by its parent in its place (hidden itself), the parent repaints.
    void setPaintedByParent(bool painted) { m_paintedByParent = painted; }
    void update() { update(m_host->rect()); }
    void update(const QRect& area)
    {
        if (m_paintedByParent && m_host->parentWidget())
            m_host->parentWidget()->update(area.translated(m_host->pos()) & m_host->geometry());
        else
            m_host->update(area);
    }
    void setOutlined(bool outlined)
    {
        if (m_outlined == outlined)
            return;
        m_outlined = outlined;
        update();
    }
    // The cover as the cover label showed it: 2 pixels inside the card, centred, or stretched to
    // that box (animated covers); on a grey rounded card for pictures that are not covers.
    void setCover(const QPixmap& cover, bool card)
    {
        m_cover = cover;
        m_scaledCover = QPixmap();
        m_card = card;
        update();
    }
    void setCoverStretched(bool stretched) { m_stretched = stretched; }
    bool isCard() const { return m_card; }
    const QPixmap& cover() const { return m_cover; }
    // While the mouse is over an animated cover the movie's frames are shown in its place.
    void playMovie(QMovie* movie)
    {
        stopMovie();
        m_cover = QPixmap();
        m_scaledCover = QPixmap();
        m_movie = movie;
        QWidget* host = m_host;
        if (movie)
            m_movieUpdates = QObject::connect(movie, &QMovie::updated, host, [this] { update(); });
        update();
    }
    void stopMovie()
    {
        if (m_movieUpdates)
            QObject::disconnect(m_movieUpdates);
        m_movieUpdates = QMetaObject::Connection();
        m_movie.clear();
    }
    QMovie* movie() const { return m_movie; }
    void setName(const SElision& elision)
    {
        m_name = elision.text;
        m_nameLines = elision.lines;
        update(m_nameRect);
    }
    int nameLineCount() const { return std::max(1, int(m_nameLines.size())); }
    // How far a cover that leaves room above and below it is drawn above the card's middle.
    void setCoverLift(int lift)
    {
        if (m_coverLift == lift)
            return;
        m_coverLift = lift;
        update();
    }
    const QString& name() const { return m_name; }
    void setNameRect(const QRect& area)
    {
        if (m_nameRect == area)
            return;
        update(m_nameRect);
        m_nameRect = area;
        update(m_nameRect);
    }
    const QRect& nameRect() const { return m_nameRect; }
    // The name's look: 10-pixel white text, as the application's style gives the name label.
    QFont nameFont() const
    {
        QFont font = m_host->font();
        font.setPixelSize(10);
        return font;
    }

    void paint(QPainter& painter)
    {
        const QRect rect = m_host->rect();
        painter.drawPixmap(0, 0, card(rect.size(), m_host->devicePixelRatioF()));
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_outlined) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor(0x00, 0x7A, 0xFF), 2));
            painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 3, 3);
        }
        // Over the outline, as the cover's own label lay over the card, and painted as a label
        // paints (no antialiasing hint: it places text and pictures on whole pixels).
        painter.setRenderHint(QPainter::Antialiasing, false);
        paintCover(painter, rect);
        if (!m_name.isEmpty() && m_nameRect.isValid()) {
            const QFont font = nameFont();
            painter.setFont(font);
            painter.setPen(Qt::white);
            // Each line centred in its place as drawText centres a line, from the text laid out
            // once: shaping the name again at every paint was most of what painting a tile cost.
            const qreal lineHeight = m_nameLines.isEmpty() ? 0 : m_nameLines.first().laidOut.size().height();
            qreal y = m_nameRect.y() + (m_nameRect.height() - lineHeight * m_nameLines.size()) / 2;
            for (const SElision::SLine& line : m_nameLines) {
                const QSizeF size = line.laidOut.size();
                const QPointF topLeft(m_nameRect.x() + (m_nameRect.width() - line.advance) / 2, y);
                const bool cut = !QRectF(m_nameRect).contains(QRectF(topLeft, size));
                if (cut) {
                    painter.save();
                    painter.setClipRect(m_nameRect, Qt::IntersectClip);
                }
                painter.drawStaticText(topLeft, line.laidOut);
                if (cut)
                    painter.restore();
                y += lineHeight;
            }
        }
    }

private:
    // The dark rounded card of a size, drawn once and shared: every tile of a list has one size.
    static QPixmap card(const QSize& size, qreal ratio)
    {
        // The card last asked for is kept at hand: a list paints one size of card, and naming it
        // for the application's picture cache at every paint cost more than drawing it.
        // Never freed: a picture must not outlive the application object at exit.
        static QSize lastSize;
        static qreal lastRatio = 0;
        static QPixmap& lastCard = *new QPixmap;
        if (size == lastSize && ratio == lastRatio && !lastCard.isNull())
            return lastCard;
        const QString key =
            QStringLiteral("vantrel-tile-card-%1x%2@%3").arg(size.width()).arg(size.height()).arg(ratio);
        QPixmap card;
        if (QPixmapCache::find(key, &card)) {
            lastSize = size;
            lastRatio = ratio;
            lastCard = card;
            return card;
        }
        card = QPixmap(size * ratio);
        card.setDevicePixelRatio(ratio);
        card.fill(Qt::transparent);
        QPainter painter(&card);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x25, 0x25, 0x25));
        painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 4, 4);
        painter.end();
        QPixmapCache::insert(key, card);
        lastSize = size;
        lastRatio = ratio;
        lastCard = card;
        return card;
    }

    void paintCover(QPainter& painter, const QRect& rect)
    {
        if (m_card) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x30, 0x30, 0x30));
            painter.drawRoundedRect(QRectF(rect), 4, 4);
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
        const QRect box = rect.adjusted(2, 2, -2, -2);
        QPixmap picture;
        if (m_movie) {
            picture = m_movie->currentPixmap();
            if (m_stretched && !picture.isNull())
                picture = picture.scaled(box.size());
        } else if (m_stretched && !m_cover.isNull()) {
            if (m_scaledCover.size() != box.size())
                m_scaledCover = QPixmap::fromImage(
                    m_cover.toImage().scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            picture = m_scaledCover;
        } else {
            picture = m_cover;
        }
        if (picture.isNull())
            return;
        // Centred and cut to the box, as a label shows a picture larger than its room.
        const qreal ratio = picture.devicePixelRatio();
        QRect placed =
            QStyle::alignedRect(m_host->layoutDirection(), Qt::AlignCenter, picture.size() / ratio, box);
        if (placed.top() - box.top() >= m_coverLift)
            placed.translate(0, -m_coverLift);
        const QRect shown = placed.intersected(box);
        painter.drawPixmap(shown.x(), shown.y(), picture, int(shown.x() - placed.x()), int(shown.y() - placed.y()),
                           qRound(shown.width() * ratio), qRound(shown.height() * ratio));
    }

    QWidget* m_host = nullptr;
    bool m_paintedByParent = false;
    bool m_outlined = false;
    bool m_card = false;
    bool m_stretched = false;
    QPixmap m_cover;
    QPixmap m_scaledCover;
    QPointer<QMovie> m_movie;
    QMetaObject::Connection m_movieUpdates;
    QString m_name;
    QVector<SElision::SLine> m_nameLines;
    QRect m_nameRect;
    int m_coverLift = 0;
};

namespace {

// The card of the tiles that are not materials: a widget of its own, under their labels.
class CTileFace : public QWidget
{
public:
    explicit CTileFace(QWidget* parent) : QWidget(parent), m_look(this) {}
    CJNTileLook* look() { return &m_look; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_look.paint(painter);
    }

private:
    CJNTileLook m_look;
};

// The cover picture, kept 2 pixels inside its box; a still cover may sit on a grey rounded card.
class CTileCover : public QLabel
{
public:
    using QLabel::QLabel;
    void setCard(bool card)
    {
        setContentsMargins(2, 2, 2, 2);
        if (m_card == card)
            return;
        m_card = card;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (m_card) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x30, 0x30, 0x30));
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        QLabel::paintEvent(event);
    }

private:
    bool m_card = false;
};

} // namespace

// Hands a thumbnail the engine made to its tile. The engine keeps a reference while its request
// runs, so the tile owns the receiver and detaches it before it goes: what arrives later is dropped.
// The answer may come inside the request itself (a cached thumbnail) or later; the mutex keeps a
// delivery and the tile's detaching apart whichever thread the answer comes on.
class CJNThumbnailReceiver : public CNvIconGetter
{
public:
    explicit CJNThumbnailReceiver(CJNIconItem* tile) : m_guard(tile), m_tile(tile) {}
    void detach()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_guard.clear();
        m_tile = nullptr;
    }
    void OnImageReady(SNvIconResult* thumbnail) override { deliver(thumbnail); }
    void OnIconReady(SNvIconResult* thumbnail, int64_t) override { deliver(thumbnail); }

private:
    ~CJNThumbnailReceiver() override = default;
    void deliver(SNvIconResult* thumbnail)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_guard && m_tile && thumbnail && !thumbnail->image.isNull())
            m_tile->onThumbnail(thumbnail->image);
    }
    QPointer<CJNIconItem> m_guard;
    CJNIconItem* m_tile = nullptr;
    std::mutex m_mutex;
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
    if (isLocalKind())
        buildLocalTile();
    else if (isMaterialKind())
        buildMaterialTile();
    else
        buildOtherTile();
    setSelected(false);
    if (m_record.type == JNItemType_Video && !m_missing)
        requestThumbnail();
}

CJNIconItem::~CJNIconItem()
{
    if (m_thumbnailReceiver) {
        m_thumbnailReceiver->detach();
        if (CNvStreamingContext* context = CJNEngineManager::engineContext())
            context->CancelIconTasksOfGetter(m_thumbnailReceiver);
        m_thumbnailReceiver->Release();
    }
}

bool CJNIconItem::isMaterialKind() const
{
    return m_record.type >= JNItemType_CaptionStyle && m_record.type <= JNItemType_Transition;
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

// The tiles' small round buttons: a 20-pixel icon that raises under the pointer.
QToolButton* CJNIconItem::makeTileButton(QWidget* parent, const char* objectName, const char* icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    // Every tile shows the same few pictures: each is read once and shared (QIcon is implicitly
    // shared), not read again for each of a page's tiles.
    // Kept only once the picture is there: one asked for before the resources are registered is
    // asked for again.
    static QHash<const char*, QIcon> icons;
    auto known = icons.constFind(icon);
    if (known != icons.constEnd()) {
        button->setIcon(known.value());
    } else {
        const QString path = QString::fromLatin1(icon);
        const QIcon picture(path);
        if (QFileInfo::exists(path))
            icons.insert(icon, picture);
        button->setIcon(picture);
    }
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(20, 20);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton* CJNIconItem::makeAddButton(QWidget* parent)
{
    QToolButton* button = makeTileButton(parent, "item_btn_add", kAddIcon);
    button->hide();
    connect(button, &QToolButton::clicked, this, &CJNIconItem::signalbtnAddClicked);
    return button;
}

QToolButton* CJNIconItem::makeDownloadButton(QWidget* parent)
{
    QToolButton* button = makeTileButton(parent, "item_btn_download", kDownloadIcon);
    connect(button, &QToolButton::clicked, this, &CJNIconItem::signalbtnDownLoadClicked);
    return button;
}

// Every tile's frame: the styled background filling the tile, and on it the host of the cover's
// stacked layers (cover, title, overlays). The tile's own column is handed back for rows below.
QWidget* CJNIconItem::buildTileFrame(QVBoxLayout** tileLayout)
{
    m_background = new CTileFace(this);
    m_background->setObjectName(QStringLiteral("item_background"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_background);
    *tileLayout = column;

    auto* coverHost = new QWidget(m_background);
    m_coverStack = new QStackedLayout(coverHost);
    m_coverStack->setStackingMode(QStackedLayout::StackAll);
    m_coverStack->setContentsMargins(0, 0, 0, 0);
    return coverHost;
}

QLabel* CJNIconItem::makeLoadingLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(20, 20);
    label->hide();
    return label;
}

// Tiles of everything but the user's own files share one frame: the cover (or the title, or the
// import button) fills the background, and the name sits below it or, for materials, in it.
void CJNIconItem::buildOtherTile()
{
    ensureShellResources();
    const JNItemType type = m_record.type;
    m_downloaded = type == JNItemType_Caption || type == JNItemType_Adjustment;

    QVBoxLayout* tileLayout = nullptr;
    QWidget* coverHost = buildTileFrame(&tileLayout);
    auto* backgroundLayout = new QVBoxLayout(m_background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    backgroundLayout->addWidget(coverHost);

    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName(QStringLiteral("label_10px"));
    m_nameLabel->setAlignment(Qt::AlignCenter);
    m_nameLabel->setFixedHeight(20);

    auto bottomRowWithAdd = [this](QWidget* overlay) {
        auto* column = new QVBoxLayout(overlay);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch();
        auto* bottom = new QHBoxLayout;
        bottom->setContentsMargins(4, 0, 4, 4);
        bottom->addStretch();
        m_addButton = makeAddButton(overlay);
        bottom->addWidget(m_addButton);
        column->addLayout(bottom);
    };

    if (type == JNItemType_Plain) {
        auto* container = new QWidget(coverHost);
        container->setObjectName(QStringLiteral("item_btn_container"));
        m_cover = new CTileCover(container);
        m_cover->setAlignment(Qt::AlignCenter);
        auto* column = new QVBoxLayout(container);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_cover);
        m_coverStack->addWidget(container);
        if (m_record.name == tr("none"))
            m_record.cover = QPixmap(QString::fromLatin1(kNonePicture));
    } else if (type == JNItemType_Caption || type == JNItemType_Adjustment) {
        m_titleLabel = new QLabel(tr("Default Caption"), coverHost);
        m_titleLabel->setAlignment(Qt::AlignCenter);
        // Material tiles are narrower than the title's one line: break it between words rather
        // than cut its first and last letters off.
        m_titleLabel->setWordWrap(true);
        m_coverStack->addWidget(m_titleLabel);
        auto* overlay = new QWidget(coverHost);
        bottomRowWithAdd(overlay);
        m_coverStack->addWidget(overlay);
        m_coverStack->setCurrentWidget(overlay);
    } else {
        // Kinds without a tile of their own show the cover alone.
        m_cover = new CTileCover(coverHost);
        m_cover->setAlignment(Qt::AlignCenter);
        m_coverStack->addWidget(m_cover);
    }
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_nameLabel);
    tileLayout->addLayout(row);
    if (type == JNItemType_Plain && !m_record.cover.isNull())
        setCoverPixmap(m_record.cover);
    setName(m_record.name);
    m_background->installEventFilter(this);
}

// Material tiles come by the page: their widgets are placed by placeMaterialRow rather than by
// layouts, and the add button and the loading animation are made when first shown. The card fills
// the tile and the cover the card; the name and the buttons sit in one row along the bottom.
void CJNIconItem::buildMaterialTile()
{
    ensureShellResources();
    // The tile is its own card: the buttons go on it and its own events are watched as the card's.
    m_look = std::make_unique<CJNTileLook>(this);
    m_background = this;
    setName(m_record.name);
    installEventFilter(this);
    placeMaterialRow();
}

QToolButton* CJNIconItem::downloadButton()
{
    if (!m_downloadButton && isMaterialKind() && m_background && (!m_downloaded || m_reloadOffered))
        m_downloadButton = makeDownloadButton(m_background);
    return m_downloadButton;
}

QToolButton* CJNIconItem::ensureAddButton()
{
    if (!m_addButton && isMaterialKind() && m_background) {
        m_addButton = makeAddButton(m_background);
    } else if (!m_addButton && m_addRow) {
        m_addButton = makeAddButton(m_addRow->parentWidget());
        m_addRow->addWidget(m_addButton);
    }
    return m_addButton;
}

QLabel* CJNIconItem::ensureLoadingLabel()
{
    if (!m_loadingLabel && isMaterialKind() && m_background)
        m_loadingLabel = makeLoadingLabel(m_background);
    return m_loadingLabel;
}

QToolButton* CJNIconItem::addButton()
{
    return ensureAddButton();
}

void CJNIconItem::refreshPaintedName() const
{
    if (!m_paintedNameStale || !isCoverPainted())
        return;
    m_paintedNameStale = false;
    m_look->setName(elide(m_elided.font, m_elided.full, m_elided.room, m_elided.lines));
}

void CJNIconItem::placeMaterialRow()
{
    if (!isMaterialKind() || !m_background)
        return;
    if (!isVisible()) {
        // A hidden tile's row is placed when it shows; one its list paints is placed now, unless
        // it has more to show than its look (then it asks for its widget, and is placed as it shows).
        if (!m_paintedByList)
            return;
        if (!showsOnlyItsLook()) {
            emit widgetNeeded();
            if (!isVisible())
                return;
        }
    }
    refreshPaintedName();
    // A material not at hand shows its download button; made once the tile's list has said
    // whether it is at hand (right after making the tile), so that tiles at hand never make one.
    const bool downloadPending = !m_downloadButton && isDownloadButtonShown();
    if (downloadPending && !m_downloadButtonQueued) {
        m_downloadButtonQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_downloadButtonQueued = false;
                if (!m_downloadButton && isDownloadButtonShown() && isVisible()) {
                    downloadButton()->show();
                    placeMaterialRow();
                }
            },
            Qt::QueuedConnection);
    }
    const QRect area = rect();
    // The row: the name, then the loading animation, the add and the download button, whichever
    // show; pushed to the right, or centred for effects, filters, transitions and stickers.
    const JNItemType type = m_record.type;
    const bool centred = type == JNItemType_Effect || type == JNItemType_Filter || type == JNItemType_Transition ||
                         type == JNItemType_Sticker;
    const int left = 2;
    const int right = centred ? 2 : 0;
    constexpr int kRowHeight = kNameRowHeight;
    constexpr int kBottom = 4;
    // The name is painted by the card in its place in the row.
    CJNTileLook* face = m_look.get();
    QWidget* const row[] = {nullptr, m_loadingLabel, m_addButton, m_downloadButton};
    int widths[4] = {0, 0, 0, 0};
    // The download button about to be made keeps its place already.
    int buttons = downloadPending ? 20 : 0;
    for (int i = 1; i < 4; ++i) {
        if (row[i] && !row[i]->isHidden())
            buttons += widths[i] = row[i]->maximumWidth();
    }
    const int room = std::max(area.width() - left - right, 0);
    // The name's place is as wide as the room it was elided to (the tile's width less 20), not
    // as the text: a short name is centred in it, near the cover's middle, instead of hugging the
    // cover's right edge. The buttons that show take their share of it.
    if (m_nameShown)
        widths[0] = std::clamp(m_elided.room, 0, std::max(room - buttons, 0));
    const int total = widths[0] + buttons;
    int x = left + (centred ? (room - total) / 2 : room - total);
    x = std::max(x, left);
    const int y = area.height() - kBottom - kRowHeight;
    // A name of two lines reaches up from the row by its second line, into the strip that a
    // landscape cover leaves below it; the buttons keep their place in the row.
    const int lines = face->nameLineCount();
    const int nameHeight =
        lines > 1 ? std::max(kRowHeight, lines * QFontMetrics(face->nameFont()).height()) : kRowHeight;
    face->setNameRect(m_nameShown ? QRect(x, y + kRowHeight - nameHeight, widths[0], nameHeight) : QRect());
    // Where names may take two lines, every cover of the list sits a little above the card's middle
    // (alike, so that a row of tiles stays even), clear of a second line's first one.
    face->setCoverLift(m_nameShown && m_elided.lines > 1 ? kCoverLift : 0);
    for (int i = 0; i < 4; ++i) {
        if (i == 0) {
            x += widths[0];
            continue;
        }
        if (!row[i] || row[i]->isHidden())
            continue;
        row[i]->setGeometry(x, y, widths[i], kRowHeight);
        x += widths[i];
    }
}

// The tiles of the user's own files: the import tile, video, audio and image.
void CJNIconItem::buildLocalTile()
{
    ensureShellResources();
    const JNItemType type = m_record.type;
    m_downloaded = type == JNItemType_Video || type == JNItemType_Image;

    QVBoxLayout* tileLayout = nullptr;
    QWidget* coverHost = buildTileFrame(&tileLayout);

    // An overlay over the cover: the badge at the top left, the add button at the bottom right.
    auto makeOverlay = [this](QWidget* host, bool imageFlag) {
        auto* overlay = new QWidget(host);
        auto* column = new QVBoxLayout(overlay);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* top = new QHBoxLayout;
        top->setContentsMargins(4, 4, 4, 0);
        // The badge is made the first time the file is used on the timeline.
        m_badgeRow = top;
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
        // The add button shows only under the mouse: made then, at the row's right end.
        m_addRow = bottom;
        column->addLayout(bottom);
        return overlay;
    };

    switch (type) {
    case JNItemType_Video: {
        m_cover = new CTileCover(coverHost);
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
        m_cover = new CTileCover(coverHost);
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
        m_badgeRow = badgeColumn;
        m_badgeAlignment = Qt::AlignLeft | Qt::AlignTop;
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
        m_artistLabel = new QLabel(m_background);
        m_artistLabel->setTextFormat(Qt::PlainText);
        m_artistLabel->setText(m_record.artist);
        m_artistLabel->setObjectName(QStringLiteral("label_10px_FFFFFF60"));
        m_artistLabel->setAlignment(Qt::AlignLeft);
        m_addButton = makeAddButton(m_background);
        // A library track starts as not downloaded; its list shows the button until it is.
        m_downloadButton = makeDownloadButton(m_background);
        m_downloadButton->hide();
        m_loadingLabel = makeLoadingLabel(m_background);
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 2, 0, 0);
        column->setSpacing(0);
        column->addWidget(m_nameLabel);
        column->addWidget(m_artistLabel);
        column->addStretch();
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_durationLabel);
        row->addStretch();
        row->addWidget(m_addButton);
        row->addWidget(m_downloadButton);
        row->addWidget(m_loadingLabel);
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
        m_cover = new CTileCover(coverHost);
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
        m_importLabel = importLabel;
        m_hintLabel = new QLabel(tr("Video Audio Img"), container);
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
    look()->setOutlined(selected);
    if (m_progressLine)
        m_progressLine->hide();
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
    if (m_nameLabel || isCoverPainted())
        setName(record.name);
}

int CJNIconItem::tileWidth() const
{
    const QSize tile = sizeIncrement();
    return tile.isValid() && tile.width() > 0 ? tile.width() : width();
}

// The cover's own box, when it has a fixed one; otherwise the tile's room for it (materials carry
// their name inside the cover and use the whole tile); a picture's own size on an unsized tile.
QSize CJNIconItem::coverBox(const QSize& picture) const
{
    QSize box = m_cover && m_cover->minimumSize() == m_cover->maximumSize() ? m_cover->maximumSize() : QSize();
    if (!box.isValid() || box.isEmpty()) {
        const QSize tile = sizeIncrement();
        if (tile.isValid() && !tile.isEmpty())
            box = isMaterialKind() ? tile : QSize(tile.width() - 4, tile.height() - 26);
        else
            box = picture;
    }
    return box;
}

// A material tile taller than wide by a name row leaves a strip below a landscape cover where its
// name takes two lines; a square tile keeps its name to the one row along its bottom.
int CJNIconItem::nameLineRoom() const
{
    if (!isCoverPainted())
        return 1;
    const QSize increment = sizeIncrement();
    const QSize tile = increment.isValid() && !increment.isEmpty() ? increment : size();
    return tile.height() - tile.width() >= kNameRowHeight ? 2 : 1;
}

bool CJNIconItem::isCoverPainted() const
{
    return isMaterialKind() && m_look;
}

CJNTileLook* CJNIconItem::look() const
{
    if (m_look)
        return m_look.get();
    return m_background ? static_cast<CTileFace*>(m_background)->look() : nullptr;
}

void CJNIconItem::setPaintedByList(bool painted)
{
    m_paintedByList = painted && isCoverPainted();
    if (m_look)
        m_look->setPaintedByParent(m_paintedByList);
    // A hidden tile is told of no resize: its name is elided again for the size it was given.
    if (m_paintedByList)
        setName(m_record.name);
    placeMaterialRow();
}

bool CJNIconItem::isShown() const
{
    return isVisible() || (m_paintedByList && parentWidget() && parentWidget()->isVisible());
}

bool CJNIconItem::showsOnlyItsLook() const
{
    return isCoverPainted() && !isDownloadButtonShown() && !isLoadingShown() && !isAddButtonShown() &&
           !isPreviewProgressShown() && !isAddedBadgeShown();
}

void CJNIconItem::paintTile(QPainter& painter, const QRect& rect) const
{
    if (!m_look)
        return;
    refreshPaintedName();
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.translate(rect.topLeft());
    m_look->paint(painter);
    painter.restore();
}

void CJNIconItem::paintEvent(QPaintEvent* event)
{
    if (!m_look) {
        CJNBaseItem::paintEvent(event);
        return;
    }
    QPainter painter(this);
    m_look->paint(painter);
}

void CJNIconItem::showCover(const QPixmap& pixmap, bool card)
{
    if (isCoverPainted()) {
        m_look->stopMovie();
        m_look->setCover(pixmap, card);
    } else if (m_cover) {
        m_cover->setPixmap(pixmap);
        static_cast<CTileCover*>(m_cover)->setCard(card);
    }
}

void CJNIconItem::setCoverPixmap(const QPixmap& pixmap)
{
    if (!m_cover && !isCoverPainted())
        return;
    const QSize box = coverBox(pixmap.size());
    showCover(pixmap.isNull() || box.isEmpty() ? pixmap
                                               : pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation),
              true);
}

void CJNIconItem::setCoverImage(const QImage& image)
{
    if (!m_cover && !isCoverPainted())
        return;
    // Scaled as an image and converted once, small: not converted whole and then scaled.
    const QSize box = coverBox(image.size());
    showCover(QPixmap::fromImage(image.isNull() || box.isEmpty()
                                     ? image
                                     : image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)),
              true);
}

bool CJNIconItem::isAnimatedCover(const QString& path) const
{
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    const QString suffix = file.suffix();
    return file.exists() && (suffix == QLatin1String("webp") || suffix == QLatin1String("gif"));
}

void CJNIconItem::setCoverMovie(QMovie* movie)
{
    m_coverMovie = movie;
}

QMovie* CJNIconItem::coverMovie() const
{
    return m_coverMovie;
}

QMovie* CJNIconItem::ensureCoverMovie()
{
    if (!m_coverMovie)
        m_coverMovie = new QMovie(this);
    return m_coverMovie;
}

void CJNIconItem::pointMovieAt(const QString& path)
{
    QMovie* movie = ensureCoverMovie();
    // One movie serves every tile of a list: whichever tile played it last must let go first.
    if (movie->state() != QMovie::NotRunning)
        movie->stop();
    if (movie->fileName() != path)
        movie->setFileName(path);
    // Pointing a movie at a file keeps the last tile's picture until a frame is read: read the
    // first one, so that the frames counted from here are this file's.
    movie->jumpToFrame(0);
}

// Steps the movie on while a counter from 0 stays below `count`.
void CJNIconItem::advanceFrames(double count)
{
    if (!m_coverMovie)
        return;
    for (int step = 0; step < count; ++step) {
        if (!m_coverMovie->jumpToNextFrame())
            break;
    }
}

// The frame that stands for an animated cover while it does not play: further in for the
// materials whose first frames show little (effects, clip animations that build up, stickers and
// transitions).
void CJNIconItem::advanceToMiddleFrame()
{
    const int type = m_material.type;
    const int category = m_material.category;
    const int kind = m_material.kind;
    if ((type == 2 && (category == 2 || (category == 3 && kind == 3))) || type == 4 || type == 5)
        advanceFrames(m_coverMovie ? m_coverMovie->frameCount() * 0.5 : 0.0);
}

bool CJNIconItem::isClipInAnimation() const
{
    return m_material.type == 2 && m_material.category == 3 && m_material.kind == 1;
}

QImage CJNIconItem::fitStillCover(const QImage& picture, const QSize& tile)
{
    if (!tile.isValid() || tile.isEmpty() || picture.isNull())
        return QImage();
    return picture.scaled(tile, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void CJNIconItem::setCover(const QString& path)
{
    setCover(path, nullptr);
}

void CJNIconItem::setCover(const QString& path, const QImage* fitted)
{
    if (!m_cover && !isCoverPainted())
        return;
    m_coverFile = path;
    const QSize tile = sizeIncrement();
    const bool sized = tile.isValid() && !tile.isEmpty();
    QPixmap scaled;
    if (isAnimatedCover(path)) {
        pointMovieAt(path);
        if (isClipInAnimation())
            advanceFrames(m_coverMovie->frameCount() * 0.5);
        advanceToMiddleFrame();
        const QPixmap frame = m_coverMovie->currentPixmap();
        if (sized && !frame.isNull())
            scaled = frame.scaled(tile, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        if (isCoverPainted())
            m_look->setCoverStretched(true);
        else
            m_cover->setScaledContents(true);
    } else {
        const QImage still = fitted ? *fitted : fitStillCover(readMediaPicture(path), tile);
        if (sized && !still.isNull())
            scaled = QPixmap::fromImage(still);
    }
    showCover(scaled, false);
    m_record.cover = scaled;
}

void CJNIconItem::setFittedCover(const QString& path, const QPixmap& fitted)
{
    if (!m_cover && !isCoverPainted())
        return;
    m_coverFile = path;
    showCover(fitted, false);
    m_record.cover = fitted;
}

bool CJNIconItem::isCoverPlaying() const
{
    const QMovie* shown = isCoverPainted() ? m_look->movie() : m_cover ? m_cover->movie() : nullptr;
    return shown && m_coverMovie && shown == m_coverMovie && m_coverMovie->state() == QMovie::Running;
}

QPixmap CJNIconItem::coverPixmap() const
{
    if (isCoverPainted())
        return m_look->cover();
    return m_cover ? m_cover->pixmap(Qt::ReturnByValue) : QPixmap();
}

void CJNIconItem::setName(const QString& text)
{
    if (!m_nameLabel && !isCoverPainted())
        return;
    const QString full = m_record.type == JNItemType_CaptionStyle ? m_record.title : text;
    int room = tileWidth() - kNameMargin;
    // A duration beside the name takes its share of the row.
    if (m_durationLabel && m_record.type == JNItemType_Video)
        room -= m_durationLabel->fontMetrics().horizontalAdvance(m_durationLabel->text()) + 6;
    // A sound's name stands beside its cover, in what the cover leaves of the row (else it was cut
    // off mid-letter at the tile's edge instead of ending in an ellipsis).
    if (m_record.type == JNItemType_Audio && m_cover) {
        room = tileWidth() - m_cover->width();
        if (const QLayout* row = m_background ? m_background->layout() : nullptr) {
            const QMargins margins = row->contentsMargins();
            room -= margins.left() + margins.right() + std::max(row->spacing(), 0);
        }
    }
    room = std::max(room, 0);
    const int lines = nameLineRoom();
    // Every resize asks again; eliding shapes the whole text, so an unchanged answer is kept.
    const QFont font = isCoverPainted() ? m_look->nameFont() : m_nameLabel->font();
    if (m_elided.valid && m_elided.full == full && m_elided.room == room && m_elided.font == font &&
        m_elided.lines == lines)
        return;
    m_elided = {true, full, room, font, lines};
    if (isCoverPainted()) {
        // Painted as plain text; the full name is the tip over it.
        m_nameTip = plainToolTip(full);
        // What a name label would have told a screen reader; told once the tile shows (a tile its
        // list paints is named to readers by its list's item).
        m_readerName = full;
        if (isVisible())
            setAccessibleName(full);
        // Elided when it is first shown or asked for: a tile is named before its list sizes it.
        m_paintedNameStale = true;
        placeMaterialRow();
        return;
    }
    // Names come from files and the material service: shown as they are, never as markup (a name
    // "<img src=...>" would otherwise load a local picture).
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setToolTip(plainToolTip(full));
    m_nameLabel->setText(ElideAtWords(m_nameLabel->fontMetrics(), full, room));
    placeMaterialRow();
}

QString CJNIconItem::nameText() const
{
    refreshPaintedName();
    if (isCoverPainted())
        return m_look->name();
    return m_nameLabel ? m_nameLabel->text() : QString();
}

QRect CJNIconItem::nameArea() const
{
    refreshPaintedName();
    if (isCoverPainted())
        return m_nameShown ? m_look->nameRect() : QRect();
    return m_nameLabel && !m_nameLabel->isHidden() ? m_nameLabel->geometry() : QRect();
}

QString CJNIconItem::nameToolTip() const
{
    return isCoverPainted() ? m_nameTip : m_nameLabel ? m_nameLabel->toolTip() : QString();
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

void CJNIconItem::followDownloadedOnHover()
{
    if (!m_downloaded && !isLoadingShown())
        downloadButton();
    if (m_downloadButton)
        m_downloadButton->setVisible(!m_downloaded);
    if (m_hovered && m_addButtonEnabled && m_downloaded)
        ensureAddButton();
    if (m_hovered && m_addButton && m_addButtonEnabled)
        m_addButton->setVisible(m_downloaded);
    placeMaterialRow();
}

void CJNIconItem::setDownloaded(bool downloaded)
{
    m_downloaded = downloaded;
    followDownloadedOnHover();
}

void CJNIconItem::setLoading(bool loading)
{
    if (loading)
        ensureLoadingLabel();
    if (!m_loadingLabel)
        return;
    if (loading) {
        if (!m_loadingMovie) {
            m_loadingMovie = new QMovie(QString::fromLatin1(kLoadingAnimation), QByteArray(), this);
            m_loadingMovie->setScaledSize(m_loadingLabel->size());
            m_loadingLabel->setMovie(m_loadingMovie);
        }
        if (m_downloadButton)
            m_downloadButton->hide();
        m_loadingLabel->show();
        m_loadingMovie->start();
    } else {
        if (m_loadingMovie)
            m_loadingMovie->stop();
        m_loadingLabel->hide();
    }
    placeMaterialRow();
}

bool CJNIconItem::isLoadingShown() const
{
    return m_loadingLabel && !m_loadingLabel->isHidden();
}

void CJNIconItem::showReload()
{
    setLoading(false);
    m_reloadOffered = true;
    if (downloadButton()) {
        m_downloadButton->setIcon(QIcon(QString::fromLatin1(kReloadIcon)));
        m_downloadButton->show();
    }
    placeMaterialRow();
}

bool CJNIconItem::isDownloadButtonShown() const
{
    // A material tile not yet at hand shows it from the start, made or not.
    if (!m_downloadButton)
        return isMaterialKind() && m_background && !m_downloaded && !isLoadingShown();
    return !m_downloadButton->isHidden();
}

void CJNIconItem::setAddButtonEnabled(bool enabled)
{
    m_addButtonEnabled = enabled;
    if (enabled)
        ensureAddButton();
    if (m_addButton)
        m_addButton->setVisible(enabled);
    placeMaterialRow();
}

void CJNIconItem::setNameVisible(bool visible)
{
    if (m_nameLabel)
        m_nameLabel->setVisible(visible);
    if (isCoverPainted())
        m_nameShown = visible;
    placeMaterialRow();
}

bool CJNIconItem::isNameShown() const
{
    if (isCoverPainted())
        return m_nameShown;
    return m_nameLabel && !m_nameLabel->isHidden();
}

void CJNIconItem::setTitleText(const QString& text)
{
    if (m_titleLabel) {
        m_titleLabel->setTextFormat(Qt::PlainText);
        m_titleLabel->setText(text);
    }
}

QString CJNIconItem::titleText() const
{
    return m_titleLabel ? m_titleLabel->text() : QString();
}

void CJNIconItem::slotGetEffectInfoFinish(SJNEffectInfo info)
{
    // The package's suffix is whatever follows the last dot of its address.
    const QString suffix = QLatin1Char('.') + info.packageUrl.split(QLatin1Char('.')).last();
    m_material.packageUrl = info.packageUrl;
    m_material.bagPath =
        CJNHttpGetEffectManager::instance()->effectCacheDirectory() + JNSafeCacheName(m_material.id) + suffix;
    m_downloaded = QFileInfo::exists(m_material.bagPath);
    followDownloadedOnHover();
    m_record.filePath = m_material.bagPath;
}

bool CJNIconItem::isAddButtonShown() const
{
    return m_addButton && !m_addButton->isHidden();
}

void CJNIconItem::changeAddedCount(bool added)
{
    m_addedCount = added ? m_addedCount + 1 : std::max(m_addedCount - 1, 0);
    if (!m_addedLabel && m_badgeRow && m_addedCount > 0) {
        m_addedLabel = makeAddedBadge(m_badgeRow->parentWidget());
        m_badgeRow->insertWidget(0, m_addedLabel, 0, m_badgeAlignment);
    }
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
        m_progressLine->setStyleSheet(QStringLiteral("QFrame{background-color: #E8A019;}"));
        m_progressLine->hide();
    }
    m_progressLine->setFixedSize(1, std::max(height() - 4, 1));
    // A zero (or unknown) duration has no position to mark: nothing is drawn rather than dividing.
    const bool inside = duration > 0 && position > kProgressEndMargin && position + kProgressEndMargin < duration;
    m_progressLine->setVisible(inside);
    if (!inside)
        return;
    const double x = std::trunc(double(width()) / double(duration) * double(position));
    m_progressLine->move(std::max(2, int(x)), 2);
    m_progressLine->raise();
    if (m_paintedByList)
        emit widgetNeeded();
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
    if (CNvStreamingContext* context = CJNEngineManager::engineContext())
        context->RequestIcon(m_thumbnailReceiver, m_record.filePath, 0, NV_ICON_FLAG_KEY_FRAME);
}

void CJNIconItem::onThumbnail(const QImage& image)
{
    setCoverImage(image);
}

void CJNIconItem::mousePressEvent(QMouseEvent* event)
{
    CJNBaseItem::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        emit itemClicked();
}

void CJNIconItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    CJNBaseItem::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit itemDoubleClicked();
}

void CJNIconItem::showEvent(QShowEvent* event)
{
    CJNBaseItem::showEvent(event);
    if (isCoverPainted() && accessibleName() != m_readerName)
        setAccessibleName(m_readerName);
    placeMaterialRow();
}

void CJNIconItem::resizeEvent(QResizeEvent* event)
{
    CJNBaseItem::resizeEvent(event);
    if (m_nameLabel || isCoverPainted())
        setName(m_record.name);
    placeMaterialRow();
}

bool CJNIconItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_background) {
        const bool downloadHidden = !m_downloadButton || m_downloadButton->isHidden();
        if (event->type() == QEvent::Enter) {
            if (m_downloaded && m_addButtonEnabled && downloadHidden && ensureAddButton())
                m_addButton->show();
            if ((m_cover || isCoverPainted()) && isAnimatedCover(m_material.coverPath)) {
                pointMovieAt(m_material.coverPath);
                if (isCoverPainted())
                    m_look->playMovie(m_coverMovie);
                else
                    m_cover->setMovie(m_coverMovie);
                m_coverMovie->start();
            }
            m_hovered = true;
            placeMaterialRow();
        } else if (event->type() == QEvent::Leave) {
            if (m_downloaded && m_addButton && downloadHidden)
                m_addButton->hide();
            if ((m_cover || isCoverPainted()) && m_coverMovie && isAnimatedCover(m_material.coverPath)) {
                pointMovieAt(m_material.coverPath);
                m_coverMovie->start();
                // An in-animation ends on its finished look.
                if (isClipInAnimation())
                    advanceFrames(m_coverMovie->frameCount() - 2);
                advanceToMiddleFrame();
                const QPixmap frame = m_coverMovie->currentPixmap();
                const QPixmap still =
                    frame.isNull() ? frame : frame.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                if (isCoverPainted())
                    showCover(still, m_look->isCard());
                else
                    m_cover->setPixmap(still);
                m_coverMovie->stop();
            }
            m_hovered = false;
            placeMaterialRow();
        } else if (event->type() == QEvent::ToolTip && isCoverPainted()) {
            // The full name shows anywhere over the tile: a cut name, or a hidden one, is read there
            // (the pointer rests on the cover more often than on the small name under it).
            const auto* help = static_cast<QHelpEvent*>(event);
            const QRect area = m_background->rect();
            if (!m_nameTip.isEmpty() && area.contains(help->pos()))
                QToolTip::showText(help->globalPos(), m_nameTip, m_background, area);
            else
                QToolTip::hideText();
            return true;
        }
    }
    return CJNBaseItem::eventFilter(watched, event);
}
