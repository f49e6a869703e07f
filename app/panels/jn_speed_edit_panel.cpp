/*
 * Builds the two-page speed tab and carries edits between its controls and the bound clip. A
 * separate Ui class creates the widgets, init() wires them, and setClip() loads the preset map on
 * demand and shows the clip's values. A clicked tile puts its preset text into the curve widget,
 * whose change signal brings the text back to on_curveSpeedChange, where it is written to the
 * clip. Two flags tell that slot where a text came from: m_loadingCurve for the clip's own curve,
 * m_choosing for a tile. Times are mapped by sourceOffsetAt one way and on_curClipSeekPosChange
 * the other.
 */
#include "app/panels/jn_speed_edit_panel.h"

#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_track.h"
#include "app/panels/jn_base_speed_panel.h"
#include "app/panels/jn_curve_speed_widget.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QButtonGroup>
#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPixmap>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// One row per tile. The ids in the preset file (its "enumType") must match the row numbers, so a
// row inserted in the middle would shift every later preset onto the wrong tile.
struct SPresetTile
{
    const char* name; // the name clips store
    const char* text; // the name shown on the tile
    const char* picture;
};

// List order; a tile's preset id is its place in the list (none is 0).
const SPresetTile kTiles[] = {
    {"none", QT_TRANSLATE_NOOP("CJNSpeedEditPanel", "None"), ":/res/images/common/item_none.png"},
    {"custom", QT_TRANSLATE_NOOP("CJNSpeedEditPanel", "Custom"), ":/res/images/clipEdit/custom.png"},
    {"montage", QT_TRANSLATE_NOOP("CJNSpeedEditPanel", "Montage"), ":/res/images/clipEdit/montage.png"},
    {"heroTime", QT_TRANSLATE_NOOP("CJNSpeedEditPanel", "Hero time"), ":/res/images/clipEdit/heroTime.png"},
    {"bulletTime", QT_TRANSLATE_NOOP("CJNSpeedEditPanel", "Bullet time"),
     ":/res/images/clipEdit/bulletTime.png"},
    {"jumperConnect", QT_TRANSLATE_NOOP("CJNSpeedEditPanel", "Jump cut"),
     ":/res/images/clipEdit/jumperConnect.png"},
    {"FlashInto", QT_TRANSLATE_NOOP("CJNSpeedEditPanel", "Flash in"), ":/res/images/clipEdit/FlashInto.png"},
    {"FlashOut", QT_TRANSLATE_NOOP("CJNSpeedEditPanel", "Flash out"), ":/res/images/clipEdit/FlashOut.png"},
};
// Taken from the array, so an added row reaches both the tile loop and the name lookup.
constexpr int kTileCount = int(sizeof(kTiles) / sizeof(kTiles[0]));

// The untranslated name a tile was created with, or an empty string for a null tile. The cast lets
// the accessor be called through a const pointer.
QString sourceName(const CJNIconItem* tile)
{
    return tile ? const_cast<CJNIconItem*>(tile)->assetItemInfo().fxName : QString();
}

} // namespace

namespace Ui {

// Holds plain pointers to the widgets and deletes none of them: each one belongs to the frame or
// to a page through Qt's parent chain, so deleting this object leaves the widgets alive.
class CJNSpeedEditPanel
{
public:
    QVBoxLayout* verticalLayout_5 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget_Tab = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QPushButton* btn_BaseSpeed = nullptr;
    QPushButton* btn_CurveSpeed = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QWidget* page_base = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    ::CJNBaseSpeedPanel* frame_baseSpeed = nullptr;
    QWidget* page_speed = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    CJNListWidget* listWidget_Speed = nullptr;
    CJNCurveSpeedWidget* widget_curve = nullptr;
    QWidget* widget_bottonBtns = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QPushButton* btn_reSet = nullptr;
    QPushButton* btn_addSub = nullptr;

    // Names an object and hands back the same pointer, so creation, naming and assignment fit in
    // one expression without losing the concrete type.
    template <typename T> static T* named(T* object, const char* name)
    {
        object->setObjectName(QLatin1String(name));
        return object;
    }

    void setupUi(QFrame* frame)
    {
        if (frame->objectName().isEmpty())
            frame->setObjectName(QStringLiteral("CJNSpeedEditPanel"));
        frame->resize(445, 376);
        frame->setWindowTitle(QStringLiteral("Frame"));
        verticalLayout_5 = named(new QVBoxLayout(frame), "verticalLayout_5");
        verticalLayout_5->setSpacing(0);
        verticalLayout_5->setContentsMargins(0, 0, 0, 0);

        verticalLayout = named(new QVBoxLayout(), "verticalLayout");
        widget_Tab = named(new QWidget(frame), "widget_Tab");
        widget_Tab->setFixedHeight(44);
        widget_Tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        horizontalLayout_8 = named(new QHBoxLayout(widget_Tab), "horizontalLayout_8");
        horizontalLayout_8->setSpacing(0);
        horizontalLayout_8->setContentsMargins(15, 0, 20, 0);
        btn_BaseSpeed = named(new QPushButton(widget_Tab), "btn_BaseSpeed");
        btn_CurveSpeed = named(new QPushButton(widget_Tab), "btn_CurveSpeed");
        // Checkable only; nothing here makes the two exclude each other. That comes from the
        // button group made in init().
        for (QPushButton* button : {btn_BaseSpeed, btn_CurveSpeed}) {
            button->setCheckable(true);
            button->setFlat(true);
            horizontalLayout_8->addWidget(button);
        }
        verticalLayout->addWidget(widget_Tab);
        verticalLayout_5->addLayout(verticalLayout);

        stackedWidget = named(new QStackedWidget(frame), "stackedWidget");
        // Created without a parent; stackedWidget->addWidget() below takes ownership, as it does
        // for page_speed.
        page_base = named(new QWidget(), "page_base");
        verticalLayout_2 = named(new QVBoxLayout(page_base), "verticalLayout_2");
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setContentsMargins(15, 0, 15, 0);
        frame_baseSpeed = named(new ::CJNBaseSpeedPanel(page_base), "frame_baseSpeed");
        frame_baseSpeed->setFrameShape(QFrame::StyledPanel);
        frame_baseSpeed->setFrameShadow(QFrame::Raised);
        verticalLayout_2->addWidget(frame_baseSpeed);
        stackedWidget->addWidget(page_base);

        page_speed = named(new QWidget(), "page_speed");
        verticalLayout_4 = named(new QVBoxLayout(page_speed), "verticalLayout_4");
        verticalLayout_4->setSpacing(0);
        verticalLayout_4->setContentsMargins(0, 0, 0, 0);
        widget = named(new QWidget(page_speed), "widget");
        verticalLayout_3 = named(new QVBoxLayout(widget), "verticalLayout_3");
        verticalLayout_3->setSpacing(5);
        verticalLayout_3->setContentsMargins(15, 0, 15, 0);
        listWidget_Speed = named(new CJNListWidget(widget), "listWidget_Speed");
        listWidget_Speed->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        listWidget_Speed->setAutoScroll(false);
        listWidget_Speed->setBatchSize(90);
        verticalLayout_3->addWidget(listWidget_Speed);
        widget_curve = named(new CJNCurveSpeedWidget(widget), "widget_curve");
        verticalLayout_3->addWidget(widget_curve);
        // Takes the height left over, so the tile row and the curve editor stay together at the
        // top.
        verticalLayout_3->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        verticalLayout_4->addWidget(widget);
        stackedWidget->addWidget(page_speed);
        verticalLayout_5->addWidget(stackedWidget);

        widget_bottonBtns = named(new QWidget(frame), "widget_bottonBtns");
        widget_bottonBtns->setFixedHeight(44);
        horizontalLayout_9 = named(new QHBoxLayout(widget_bottonBtns), "horizontalLayout_9");
        // The style's own margins are read first so that only the right one changes.
        QMargins margins = horizontalLayout_9->contentsMargins();
        margins.setRight(15);
        horizontalLayout_9->setContentsMargins(margins);
        // The expanding spacer pushes the buttons to the right edge.
        horizontalLayout_9->addItem(new QSpacerItem(498, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        btn_reSet = named(new QPushButton(widget_bottonBtns), "btn_reSet");
        btn_reSet->setMinimumSize(90, 28);
        btn_addSub = named(new QPushButton(widget_bottonBtns), "btn_addSub");
        horizontalLayout_9->addWidget(btn_reSet);
        horizontalLayout_9->addWidget(btn_addSub);
        verticalLayout_5->addWidget(widget_bottonBtns);

        // The leading :: matters: inside this class the plain name means the Ui class, which has
        // no tr(). The texts are translated once, when the form is built.
        btn_BaseSpeed->setText(::CJNSpeedEditPanel::tr("Normal"));
        btn_CurveSpeed->setText(::CJNSpeedEditPanel::tr("Curve"));
        btn_reSet->setText(::CJNSpeedEditPanel::tr("Reset"));
        btn_addSub->setText(::CJNSpeedEditPanel::tr("Add"));
        // The curve page is current until init() clicks the Normal tab. refreshCurvePage() returns
        // early before init(), so a clip set in that time does not touch the curve page.
        stackedWidget->setCurrentIndex(1);
    }
};

} // namespace Ui

const char* const CJNSpeedEditPanel::kPresetFile = ":/res/speed.json";
const char* const CJNSpeedEditPanel::kCurveAttachment = "curve";

CJNSpeedEditPanel::CJNSpeedEditPanel(QWidget* parent)
    : QFrame(parent), m_form(new Ui::CJNSpeedEditPanel), m_presetFile(QLatin1String(kPresetFile))
{
    ensureShellResources();
    m_form->setupUi(this);
}

// Only the pointer holder is deleted here; the widgets are children and go with the QFrame base
// afterwards.
CJNSpeedEditPanel::~CJNSpeedEditPanel()
{
    delete m_form;
}

CJNBaseSpeedPanel* CJNSpeedEditPanel::baseSpeedPanel() const
{
    return m_form->frame_baseSpeed;
}

CJNCurveSpeedWidget* CJNSpeedEditPanel::curveWidget() const
{
    return m_form->widget_curve;
}

CJNListWidget* CJNSpeedEditPanel::presetList() const
{
    return m_form->listWidget_Speed;
}

void CJNSpeedEditPanel::init()
{
    if (m_initialised)
        return;
    // Set before the rest of the wiring, because refreshCurvePage() does nothing while it is
    // false.
    m_initialised = true;
    initCurveSpeedList();

    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->setExclusive(true);
    m_tabGroup->addButton(m_form->btn_BaseSpeed);
    m_tabGroup->addButton(m_form->btn_CurveSpeed);
    connect(m_tabGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CJNSpeedEditPanel::on_groupBtnClicked);
    // A real click rather than a setChecked(): it checks the button and also makes the group emit
    // buttonClicked, so on_groupBtnClicked puts the Normal page in place. The connection above
    // must therefore already exist.
    m_form->btn_BaseSpeed->click();

    // Replaces the name given in setupUi. Style sheet selectors and findChild() have to use
    // "btn_reset" from here on.
    m_form->btn_reSet->setObjectName(QStringLiteral("btn_reset"));

    connect(m_form->btn_reSet, &QPushButton::clicked, this, &CJNSpeedEditPanel::on_baseResetclicked);
    connect(m_form->frame_baseSpeed, &CJNBaseSpeedPanel::signalSpeedChange, this,
            &CJNSpeedEditPanel::on_baseSpeedChange);
    connect(m_form->widget_curve, &CJNCurveSpeedWidget::signalCurveSpeedChange, this,
            &CJNSpeedEditPanel::on_curveSpeedChange);
    connect(m_form->widget_curve, &CJNCurveSpeedWidget::signalCurveVLinePosChange, this,
            &CJNSpeedEditPanel::on_curClipSeekPosChange);
    connect(m_form->widget_curve, &CJNCurveSpeedWidget::signaleReserCurve, this,
            &CJNSpeedEditPanel::on_curveReset);
}

// Sets the list up as a wrapping grid of fixed tiles and fills it from kTiles. Runs once, from
// init(); a second run would append the tiles again.
void CJNSpeedEditPanel::initCurveSpeedList()
{
    CJNListWidget* list = m_form->listWidget_Speed;
    list->setViewMode(QListView::IconMode);
    list->setFlow(QListView::LeftToRight);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setResizeMode(QListView::Adjust);
    list->setSpacing(20);
    list->setMovement(QListView::Static);
    list->setLayoutMode(QListView::SinglePass);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setAutoScroll(false);
    // Tiles are chosen, never dragged onto the timeline.
    list->dragArmed = false;

    for (int i = 0; i < kTileCount; ++i) {
        SJNAssetItemInfo record;
        record.type = JNItemType_Plain;
        record.name = tr(kTiles[i].text);
        record.fxName = QLatin1String(kTiles[i].name);
        record.coverPath = QLatin1String(kTiles[i].picture);
        record.cover = QPixmap(record.coverPath);
        auto* tile = qobject_cast<CJNIconItem*>(list->addIconItem(QSize(60, 80), &record, true, false));
        // A skipped tile does not disturb the others: preset ids are looked up by name in kTiles,
        // not by place in m_tiles. If the first one is missing, m_noneTile stays null, which
        // refreshCurvePage() checks for.
        if (!tile)
            continue;
        tile->setCoverPixmap(record.cover);
        if (i == 0)
            m_noneTile = tile;
        m_tiles.append(tile);
        // All tiles share one slot, which finds the clicked tile through sender().
        connect(tile, &CJNBaseItem::itemClicked, this, &CJNSpeedEditPanel::on_curveSpeedItemClicked);
    }
    // Stays hidden until there is a curve to show, from the clip, a chosen preset or a reset.
    m_form->widget_curve->hide();
}

// Entries are merged into the map: an id already there is replaced, so the last of two entries
// with the same id wins, and ids the file does not mention keep their curves.
bool CJNSpeedEditPanel::loadSpeedPresets(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "speed json file failed!";
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (document.isNull() || error.error != QJsonParseError::NoError) {
        qDebug() << "speed json parse failed:" << path << error.errorString();
        return false;
    }
    qDebug() << "speed json parse success!";
    if (!document.isObject())
        return false;
    const QJsonObject root = document.object();
    // An object without this array still counts as read and returns true with nothing added. If
    // the map is still empty, the next setClip() reads the file again.
    const QJsonValue curves = root.value(QStringLiteral("BezierCurve"));
    if (!curves.isArray())
        return true;
    for (const QJsonValue& element : curves.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject preset = element.toObject();
        const QJsonValue name = preset.value(QStringLiteral("name"));
        const QJsonValue curve = preset.value(QStringLiteral("speedOriginal"));
        const QJsonValue type = preset.value(QStringLiteral("enumType"));
        // All three must be JSON strings, the id too: "3" files the curve under heroTime, row 3 of
        // kTiles, while a bare number 3 skips the entry. The name is required but not stored.
        if (!name.isString() || !curve.isString() || !type.isString())
            continue;
        // Text that is no integer counts as 0, the none tile's id.
        m_presets.insert(type.toString().toInt(nullptr, 10), curve.toString());
    }
    return true;
}

// Starts at 1 because 0 is also the answer for no match, so "none", an empty name and an unknown
// name all give 0. The translated comparison depends on the language currently installed.
int CJNSpeedEditPanel::presetIdFromName(const QString& name) const
{
    for (int id = 1; id < kTileCount; ++id) {
        if (name == tr(kTiles[id].text) || name == QLatin1String(kTiles[id].name))
            return id;
    }
    return 0;
}

// A name without a preset looks up id 0 and so gets whatever curve the file has for none. An id
// absent from the map gives an empty text.
QString CJNSpeedEditPanel::presetCurve(const QString& name) const
{
    return m_presets.value(presetIdFromName(name));
}

// Returns null for an empty or unknown name, and the caller then leaves the list's selection
// alone.
CJNIconItem* CJNSpeedEditPanel::tileForName(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    // Clips store the untranslated name; older projects hold the name as it was shown.
    for (CJNIconItem* tile : m_tiles) {
        if (sourceName(tile) == name || tile->itemName() == name)
            return tile;
    }
    return nullptr;
}

void CJNSpeedEditPanel::setClip(const QPointer<CJNClip>& clip)
{
    m_clip.clear();
    // Loaded on first need and kept for later clips. A load that adds nothing leaves the map
    // empty, so it is tried again with the next clip.
    if (m_presets.isEmpty())
        loadSpeedPresets(m_presetFile);
    m_clip = clip;
    CJNClip* held = m_clip.data();
    // With a null clip the controls keep their last values; the slots that write to a clip check
    // m_clip themselves.
    if (!held)
        return;
    m_speed = held->getSpeed();
    m_keepAudioPitch = held->isKeepAudioPitch();
    m_sourceLength = double(held->getTrimOut() - held->getTrimIn());
    m_form->frame_baseSpeed->setClipInfo(m_sourceLength, m_speed, m_keepAudioPitch);
    // Only a visible curve page is refreshed at once. On the Normal page this waits until
    // on_groupBtnClicked switches to the curve page and refreshes it there.
    if (m_initialised && m_form->stackedWidget->currentWidget() == m_form->page_speed)
        refreshCurvePage();
}

void CJNSpeedEditPanel::on_groupBtnClicked(QAbstractButton* button)
{
    if (button == m_form->btn_BaseSpeed) {
        m_form->stackedWidget->setCurrentWidget(m_form->page_base);
        m_form->btn_addSub->hide();
        m_form->btn_reSet->show();
        m_form->widget_bottonBtns->show();
        m_form->listWidget_Speed->hide();
    } else if (button == m_form->btn_CurveSpeed) {
        m_form->stackedWidget->setCurrentWidget(m_form->page_speed);
        // Needed on every switch, since setClip() leaves the curve page alone while the Normal
        // page is showing.
        refreshCurvePage();
        m_form->btn_addSub->hide();
        m_form->btn_reSet->hide();
        m_form->widget_bottonBtns->hide();
        m_form->listWidget_Speed->show();
    }
}

// Reads length and speed back from the clip rather than computing them, so the editor shows what
// the clip holds after a change. The length is the trimmed source, not the played time: trim
// 2,000,000 to 7,000,000 µs gives 5,000,000.
void CJNSpeedEditPanel::showCurveLengths(CJNClip* clip)
{
    m_sourceLength = double(clip->getTrimOut() - clip->getTrimIn());
    m_speed = clip->getSpeed();
    m_form->widget_curve->setDuration(m_sourceLength);
    m_form->widget_curve->setSpeed(m_speed);
}

void CJNSpeedEditPanel::loadClipCurve(CJNClip* clip)
{
    {
        // Showing the clip's curve is no edit: the editor's rewritten text stays with the editor.
        QScopedValueRollback<bool> loading(m_loadingCurve, true);
        // The flag makes on_curveSpeedChange ignore a change signal sent during this call. Without
        // it, merely showing a clip would write the curve back and report an edit. A clip without
        // curve speed passes an empty text.
        m_form->widget_curve->setCurve(clip->isCurveSpeed() ? clip->getCurvesSpeedString() : QString());
    }
    showCurveLengths(clip);
}

// Brings editor, time line and selected tile in line with the clip. Without a clip, or with a clip
// at constant speed, the editor is hidden and the none tile selected.
void CJNSpeedEditPanel::refreshCurvePage()
{
    if (!m_initialised)
        return;
    CJNClip* clip = m_clip.data();
    if (clip && clip->isCurveSpeed()) {
        loadClipCurve(clip);
        m_form->widget_curve->show();
        // Places the time line straight away; otherwise it would stand at an old place until the
        // next updateCurrentTime().
        CJNEngineManager* manager = CJNEngineManager::getInstance();
        const int64_t now = manager->getTimelineCurrentPosition(manager->getMainTimeline());
        m_form->widget_curve->setCurrentTimeLine(double(sourceOffsetAt(now)));
        // The stored name may be missing or unknown. The curve is still shown then and the
        // selection stays as it was.
        if (CJNIconItem* tile = tileForName(clip->getAttachment(QLatin1String(kCurveAttachment)))) {
            m_form->listWidget_Speed->setSelectedItemWidget(tile);
            // A clip can be in curve mode with none as its stored name, because choosing none also
            // goes through the curve path. The editor shown above is hidden again for it.
            if (tile == m_noneTile)
                m_form->widget_curve->hide();
        }
    } else {
        m_form->widget_curve->hide();
        if (m_noneTile)
            m_form->listWidget_Speed->setSelectedItemWidget(m_noneTile);
    }
}

// sender() is set only while a signal is being delivered; a direct call gives null, which
// chooseTile() ignores.
void CJNSpeedEditPanel::on_curveSpeedItemClicked()
{
    chooseTile(qobject_cast<CJNIconItem*>(sender()));
}

// Applies a tile indirectly. setCurve() makes the widget emit its change signal,
// on_curveSpeedChange writes the curve to the clip and sets m_choiceApplied, and that flag is read
// here afterwards. This works only while the signal is delivered inside the setCurve() call; a
// queued connection would arrive after m_choosing has been put back.
void CJNSpeedEditPanel::chooseTile(CJNIconItem* tile)
{
    if (!tile)
        return;
    if (!m_clip) {
        qDebug() << "speed panel: the clip is gone, preset not applied";
        return;
    }
    const QString name = sourceName(tile);
    QScopedValueRollback<bool> choosing(m_choosing, true);
    // Name, id and applied flag must be set before setCurve(), since the slot that uses them runs
    // inside that call.
    m_choiceName = name;
    m_choiceApplied = false;
    if (tile == m_noneTile) {
        m_choiceId = 0;
        m_form->widget_curve->hide();
        // The empty name resolves to id 0, so this sends the file's curve for none, or an empty
        // text if it has none.
        m_form->widget_curve->setCurve(presetCurve(QString()));
    } else {
        m_choiceId = presetIdFromName(name);
        m_form->widget_curve->show();
        m_form->widget_curve->setCurve(presetCurve(name));
    }
    // A preset the clip refused is not current: Reset keeps giving the one the clip has.
    if (m_choiceApplied)
        m_currentPreset = m_choiceId;
}

// Applies a curve text from the editor to the clip, whether drawn by hand, chosen from a tile or
// put back by a reset. On success the order is curve, preset name, shown lengths, signal, so a
// listener finds the clip already complete.
void CJNSpeedEditPanel::on_curveSpeedChange(QString curve)
{
    if (m_loadingCurve)
        return;
    // The widget's Reset first restores the editor's last curve, then asks for the preset's
    // (on_curveReset): only that one is applied, so a Reset is one change.
    if (m_form->widget_curve->isResetting())
        return;
    CJNClip* clip = m_clip.data();
    if (!clip)
        return;
    // On refusal the editor returns to the clip's own curve and no signal is sent, so nothing is
    // recorded. With the curve page in front the full refresh also moves the selection back to the
    // clip's tile; otherwise only the editor's content is reloaded.
    if (!clip->changeCurvesVariableSpeed(curve, true)) {
        qWarning() << "speed curve refused by the clip, its own curve shown again:" << curve;
        if (m_form->stackedWidget->currentWidget() == m_form->page_speed)
            refreshCurvePage();
        else
            loadClipCurve(clip);
        return;
    }
    // Curves edited by hand skip this, so the clip keeps the name of the preset it started from
    // and that tile stays selected.
    if (m_choosing) {
        // The name of the chosen preset, untranslated, so any language reads it back.
        clip->setAttachment(QLatin1String(kCurveAttachment), m_choiceName);
        m_choiceApplied = true;
    }
    showCurveLengths(clip);
    emit signalSpeedChange();
}

// Loads the current preset's original text, which reaches the clip through on_curveSpeedChange.
// m_choosing is not set on this path, so the stored preset name is left as it is.
void CJNSpeedEditPanel::on_curveReset()
{
    if (!m_clip)
        return;
    m_form->widget_curve->show();
    m_form->widget_curve->setCurve(m_presets.value(m_currentPreset));
}

// Passes a constant speed from the Normal page to the clip. Unlike the reset below, it does not
// push values back into that page.
void CJNSpeedEditPanel::on_baseSpeedChange(double speed, bool keepAudioPitch)
{
    CJNClip* clip = m_clip.data();
    if (!clip)
        return;
    clip->changeSpeed(speed, keepAudioPitch);
    emit signalSpeedChange();
}

void CJNSpeedEditPanel::on_baseResetclicked()
{
    CJNClip* clip = m_clip.data();
    // Without a clip there is nothing to reset and nothing to record.
    if (!clip) {
        qDebug() << "speed panel: the clip is gone, nothing reset";
        return;
    }
    // The second argument turns pitch keeping back on, so a reset restores both settings, not just
    // the factor. The length is read after this call, from the clip as it now stands.
    clip->changeSpeed(1.0, true);
    m_sourceLength = double(clip->getTrimOut() - clip->getTrimIn());
    m_speed = 1.0;
    m_keepAudioPitch = true;
    m_form->frame_baseSpeed->setClipInfo(m_sourceLength, 1.0, true);
    emit signalSpeedChange();
    emit signalSaveCurrentOperator(QStringLiteral("speed reset change"));
}

// With trim-in at 2,000,000 µs, a timeline position that plays source time 3,500,000 gives
// 1,500,000. The curve decides which source time that is, so the clip does the mapping.
int64_t CJNSpeedEditPanel::sourceOffsetAt(int64_t timelinePosition) const
{
    CJNClip* clip = m_clip.data();
    if (!clip)
        return timelinePosition;
    return clip->getCurveSpeedSourcePosition(timelinePosition) - clip->getTrimIn();
}

void CJNSpeedEditPanel::updateCurrentTime(int64_t time)
{
    CJNClip* clip = m_clip.data();
    // Skipped at constant speed, where refreshCurvePage() keeps the editor hidden.
    if (!clip || !clip->isCurveSpeed())
        return;
    m_form->widget_curve->setCurrentTimeLine(double(sourceOffsetAt(time)));
}

// The reverse of sourceOffsetAt(): adds trim-in again and asks the clip for the timeline position.
// The cast drops fractions of a microsecond, so 1,500,000.7 with trim-in at 2,000,000 becomes
// source time 3,500,000. The panel only emits the position; the seek is left to the receiver.
void CJNSpeedEditPanel::on_curClipSeekPosChange(double offset)
{
    CJNClip* clip = m_clip.data();
    if (!clip)
        return;
    const int64_t source = clip->getTrimIn() + int64_t(offset);
    emit signalTimeLineSeekChange(clip->getCurveSpeedTimelinePosition(source));
}
