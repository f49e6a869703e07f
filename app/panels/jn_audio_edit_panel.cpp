/*
 * Shows a clip's volume, fades, voice and speed in two pages and writes the user's changes
 * straight to that clip. `initPanel` has to run once to make the voice tiles and the connections,
 * and `setClip` then loads a clip with the value signals cut off, so that showing a value does not
 * count as an edit. Volume and fade changes reach the clip while a control moves, but an undo step
 * is asked for when the gesture ends. Speed changes go through `applySpeed`, and a drag applies
 * its final factor once. Paired controls follow one another, and `m_quietSpeed` keeps the speed
 * controls from answering changes made in code.
 */
#include "app/panels/jn_audio_edit_panel.h"

#include "app/panels/jn_speed_slider_table.h"
#include "app/widgets/common/jn_painted_icons.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/jn_slider.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "app/model/jn_filter.h"
#include "engine/project/nv_app_fx_catalogue.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScopedValueRollback>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// One voice tile. `name` is compared with the engine's effect names and with the name of a clip's
// fx, so it must not be translated; `text` is what gets translated.
struct SVoice
{
    const char* name; // the built-in audio effect
    const char* text; // the name shown on the tile
    const char* icon;
};

// The voice tiles after "none", in order: the built-in audio effect, its shown name and its icon.
const SVoice kVoices[] = {
    {"Audio Echo", QT_TRANSLATE_NOOP("CJNAudioEditPanel", "Echo"), ":/res/images/clipEdit/Audio Echo.png"},
    {"Male Voice", QT_TRANSLATE_NOOP("CJNAudioEditPanel", "Male voice"),
     ":/res/images/clipEdit/Male Voice.png"},
    {"Female Voice", QT_TRANSLATE_NOOP("CJNAudioEditPanel", "Female voice"),
     ":/res/images/clipEdit/Female Voice.png"},
    {"Cartoon Voice", QT_TRANSLATE_NOOP("CJNAudioEditPanel", "Cartoon voice"),
     ":/res/images/clipEdit/Cartoon Voice.png"},
    {"Fast Cartoon Voice", QT_TRANSLATE_NOOP("CJNAudioEditPanel", "Fast cartoon voice"),
     ":/res/images/clipEdit/Fast Cartoon Voice.png"},
    {"Monster Voice", QT_TRANSLATE_NOOP("CJNAudioEditPanel", "Monster voice"),
     ":/res/images/clipEdit/Monster Voice.png"},
    {"Audio Reverb", QT_TRANSLATE_NOOP("CJNAudioEditPanel", "Reverb"),
     ":/res/images/clipEdit/Audio Reverb.png"},
    {"Audio Wahwah", QT_TRANSLATE_NOOP("CJNAudioEditPanel", "Wah-wah"),
     ":/res/images/clipEdit/Audio Wahwah.png"},
};

// Stands in the `fxName` of the tile that removes the voice. `applyVoiceItem` recognises it and
// does not look it up in the engine.
const char kNoneVoice[] = "none";

// A picture that fails to load is returned as it is, because there is nothing to scale. Otherwise
// the height follows from the 25 pixel width.
QPixmap tileCover(const char* path)
{
    const QPixmap pixmap(QString::fromUtf8(path));
    return pixmap.isNull() ? pixmap : pixmap.scaledToWidth(25, Qt::SmoothTransformation);
}

// Whether the engine knows a built-in audio effect of that name.
bool isKnownAudioEffect(const QString& name)
{
    INvAppFxCatalogue* catalogue = NvGetAppFxCatalogue();
    // Without a catalogue no name counts as known, so `applyVoiceItem` leaves the clip's voice
    // alone.
    if (!catalogue)
        return false;
    CNvList<CNvByteArray> names;
    catalogue->ListAudioAppFxNames(&names);
    // The comparison is made on the UTF-8 bytes, so the whole name has to match, including upper
    // and lower case.
    const QByteArray wanted = name.toUtf8();
    for (const CNvByteArray& known : names) {
        if (known == wanted)
            return true;
    }
    return false;
}

} // namespace

namespace Ui {

// The widgets and layouts of the panel, built in code. The struct-like class holds plain pointers;
// the widgets belong to their Qt parents, so deleting this object does not delete them.
class CJNAudioEditPanel
{
public:
    QVBoxLayout* verticalLayout_5 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget_Tab = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QPushButton* btn_audioBase = nullptr;
    QPushButton* btn_audioSpeed = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QWidget* page_base = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QGridLayout* gridLayout_4 = nullptr;
    QLabel* label_14 = nullptr;
    QFrame* frame_volum = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    CJNSlider* slider_volum = nullptr;
    CJNSpinBox* spinBox_volum = nullptr;
    QLabel* label_15 = nullptr;
    CJNDoubleSlider* slider_fadeIn = nullptr;
    QLabel* label_16 = nullptr;
    CJNDoubleSlider* slider_fadeOut = nullptr;
    QLabel* label_voiceText = nullptr;
    CJNListWidget* listWidget_Voice = nullptr;
    QWidget* page_speed = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label = nullptr;
    QFrame* frame_speed = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    CJNSlider* slider_multiple = nullptr;
    CJNDoubleSpinBox* spinBox_multiple = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* label_clipTime = nullptr;
    QLabel* label_timeSpeedicon = nullptr;
    QLabel* label_clipTime_2 = nullptr;
    CJNDoubleSpinBox* spinbox_time = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* label_4 = nullptr;
    QPushButton* btn_paraphonia = nullptr;
    QWidget* widget_bottonBtns = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QPushButton* btn_reSet = nullptr;
    QPushButton* btn_apply = nullptr;

    // Sets the object name and returns the same pointer with its own type, so that creating,
    // naming and storing fit in one statement.
    template <typename T>
    static T* named(T* object, const char* name)
    {
        object->setObjectName(QLatin1String(name));
        return object;
    }

    // The order matters: the stack must exist before the two page methods, which add their page to
    // it, and `retranslateUi` comes last because it writes to widgets of both pages.
    void setupUi(QFrame* frame)
    {
        if (frame->objectName().isEmpty())
            frame->setObjectName(QStringLiteral("CJNAudioEditPanel"));
        frame->resize(318, 506);
        verticalLayout_5 = named(new QVBoxLayout(frame), "verticalLayout_5");
        verticalLayout_5->setSpacing(4);
        verticalLayout_5->setContentsMargins(0, 0, 0, 0);
        verticalLayout = named(new QVBoxLayout(), "verticalLayout");

        widget_Tab = named(new QWidget(frame), "widget_Tab");
        widget_Tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        widget_Tab->setFixedHeight(44);
        horizontalLayout_8 = named(new QHBoxLayout(widget_Tab), "horizontalLayout_8");
        horizontalLayout_8->setSpacing(0);
        horizontalLayout_8->setContentsMargins(15, 0, 15, 0);
        btn_audioBase = named(new QPushButton(widget_Tab), "btn_audioBase");
        btn_audioBase->setCheckable(true);
        btn_audioBase->setFlat(true);
        horizontalLayout_8->addWidget(btn_audioBase);
        btn_audioSpeed = named(new QPushButton(widget_Tab), "btn_audioSpeed");
        btn_audioSpeed->setCheckable(true);
        btn_audioSpeed->setFlat(true);
        horizontalLayout_8->addWidget(btn_audioSpeed);
        verticalLayout->addWidget(widget_Tab);
        verticalLayout_5->addLayout(verticalLayout);

        stackedWidget = named(new QStackedWidget(frame), "stackedWidget");
        setupBasePage();
        setupSpeedPage();
        verticalLayout_5->addWidget(stackedWidget);

        widget_bottonBtns = named(new QWidget(frame), "widget_bottonBtns");
        widget_bottonBtns->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        widget_bottonBtns->setFixedHeight(44);
        horizontalLayout_9 = named(new QHBoxLayout(widget_bottonBtns), "horizontalLayout_9");
        // A margin of -1 leaves that side to the style, so just the right margin is fixed here.
        horizontalLayout_9->setContentsMargins(-1, -1, 15, -1);
        // The expanding spacer takes the free width and keeps both buttons at the right edge.
        horizontalLayout_9->addItem(new QSpacerItem(498, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        btn_reSet = named(new QPushButton(widget_bottonBtns), "btn_reSet");
        btn_reSet->setMinimumSize(90, 28);
        horizontalLayout_9->addWidget(btn_reSet);
        btn_apply = named(new QPushButton(widget_bottonBtns), "btn_apply");
        btn_apply->setMinimumSize(90, 28);
        horizontalLayout_9->addWidget(btn_apply);
        verticalLayout_5->addWidget(widget_bottonBtns);

        // A first choice only: `initPanel` clicks the Basic tab and so moves to the other page.
        stackedWidget->setCurrentWidget(page_speed);
        retranslateUi(frame);
    }

    // Lays out a grid with labels in column 0 and controls in column 1, and the voice list below
    // it. The page has no parent until the last line gives it to the stack.
    void setupBasePage()
    {
        page_base = named(new QWidget(), "page_base");
        verticalLayout_2 = named(new QVBoxLayout(page_base), "verticalLayout_2");
        verticalLayout_2->setSpacing(15);
        verticalLayout_2->setContentsMargins(15, 10, 15, 0);
        gridLayout_4 = named(new QGridLayout(), "gridLayout_4");
        gridLayout_4->setVerticalSpacing(15);
        gridLayout_4->setContentsMargins(0, -1, 0, -1);
        label_14 = named(new QLabel(page_base), "label_14");
        gridLayout_4->addWidget(label_14, 0, 0);
        frame_volum = named(new QFrame(page_base), "frame_volum");
        frame_volum->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        frame_volum->setMinimumHeight(25);
        frame_volum->setFrameShape(QFrame::StyledPanel);
        frame_volum->setFrameShadow(QFrame::Raised);
        horizontalLayout_5 = named(new QHBoxLayout(frame_volum), "horizontalLayout_5");
        horizontalLayout_5->setContentsMargins(0, 0, 0, 0);
        slider_volum = named(new CJNSlider(frame_volum, false), "slider_volum");
        slider_volum->setOrientation(Qt::Horizontal);
        horizontalLayout_5->addWidget(slider_volum);
        spinBox_volum = named(new CJNSpinBox(frame_volum), "spinBox_volum");
        spinBox_volum->setMinimumSize(70, 20);
        horizontalLayout_5->addWidget(spinBox_volum);
        gridLayout_4->addWidget(frame_volum, 0, 1);
        label_15 = named(new QLabel(page_base), "label_15");
        gridLayout_4->addWidget(label_15, 1, 0);
        slider_fadeIn = named(new CJNDoubleSlider(page_base), "slider_fadeIn");
        slider_fadeIn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        slider_fadeIn->setFrameShape(QFrame::StyledPanel);
        slider_fadeIn->setFrameShadow(QFrame::Raised);
        gridLayout_4->addWidget(slider_fadeIn, 1, 1);
        label_16 = named(new QLabel(page_base), "label_16");
        gridLayout_4->addWidget(label_16, 2, 0);
        slider_fadeOut = named(new CJNDoubleSlider(page_base), "slider_fadeOut");
        slider_fadeOut->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        slider_fadeOut->setFrameShape(QFrame::StyledPanel);
        slider_fadeOut->setFrameShadow(QFrame::Raised);
        gridLayout_4->addWidget(slider_fadeOut, 2, 1);
        verticalLayout_2->addLayout(gridLayout_4);
        label_voiceText = named(new QLabel(page_base), "label_voiceText");
        verticalLayout_2->addWidget(label_voiceText);
        listWidget_Voice = named(new CJNListWidget(page_base), "listWidget_Voice");
        listWidget_Voice->setMinimumHeight(260);
        verticalLayout_2->addWidget(listWidget_Voice);
        // Takes up the spare height so that the controls stay together at the top.
        verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        stackedWidget->addWidget(page_base);
    }

    // Stacks the factor row, the duration row and the pitch switch. As with the base page, the
    // stack takes ownership at the end.
    void setupSpeedPage()
    {
        page_speed = named(new QWidget(), "page_speed");
        verticalLayout_4 = named(new QVBoxLayout(page_speed), "verticalLayout_4");
        verticalLayout_4->setContentsMargins(15, -1, 15, -1);
        verticalLayout_3 = named(new QVBoxLayout(), "verticalLayout_3");
        verticalLayout_3->setSpacing(20);
        horizontalLayout_2 = named(new QHBoxLayout(), "horizontalLayout_2");
        label = named(new QLabel(page_speed), "label");
        horizontalLayout_2->addWidget(label);
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout_3->addLayout(horizontalLayout_2);
        frame_speed = named(new QFrame(page_speed), "frame_speed");
        frame_speed->setMinimumHeight(25);
        frame_speed->setFrameShape(QFrame::StyledPanel);
        frame_speed->setFrameShadow(QFrame::Raised);
        horizontalLayout_6 = named(new QHBoxLayout(frame_speed), "horizontalLayout_6");
        horizontalLayout_6->setContentsMargins(0, 0, 0, 0);
        slider_multiple = named(new CJNSlider(frame_speed, false), "slider_multiple");
        slider_multiple->setOrientation(Qt::Horizontal);
        horizontalLayout_6->addWidget(slider_multiple);
        spinBox_multiple = named(new CJNDoubleSpinBox(frame_speed), "spinBox_multiple");
        spinBox_multiple->setFixedSize(70, 20);
        // The box holds one decimal, so setting 3.333 leaves 3.3 in it. Code that needs the exact
        // factor has to keep it elsewhere, as `m_lastSpeed` does.
        spinBox_multiple->setDecimals(1);
        horizontalLayout_6->addWidget(spinBox_multiple);
        verticalLayout_3->addWidget(frame_speed);
        horizontalLayout_3 = named(new QHBoxLayout(), "horizontalLayout_3");
        label_2 = named(new QLabel(page_speed), "label_2");
        horizontalLayout_3->addWidget(label_2);
        horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout_3->addLayout(horizontalLayout_3);
        horizontalLayout = named(new QHBoxLayout(), "horizontalLayout");
        horizontalLayout->setSpacing(15);
        label_3 = named(new QLabel(page_speed), "label_3");
        label_3->setMaximumSize(60, 20);
        horizontalLayout->addWidget(label_3);
        label_clipTime = named(new QLabel(page_speed), "label_clipTime");
        label_clipTime->setMaximumSize(40, 17);
        horizontalLayout->addWidget(label_clipTime);
        label_timeSpeedicon = named(new QLabel(page_speed), "label_timeSpeedicon");
        label_timeSpeedicon->setMinimumSize(10, 9);
        label_timeSpeedicon->setMaximumHeight(9);
        horizontalLayout->addWidget(label_timeSpeedicon);
        label_clipTime_2 = named(new QLabel(page_speed), "label_clipTime_2");
        label_clipTime_2->setMaximumSize(80, 17);
        horizontalLayout->addWidget(label_clipTime_2);
        spinbox_time = named(new CJNDoubleSpinBox(page_speed), "spinbox_time");
        spinbox_time->setFixedSize(70, 20);
        spinbox_time->setDecimals(1);
        horizontalLayout->addWidget(spinbox_time);
        verticalLayout_3->addLayout(horizontalLayout);
        horizontalLayout_4 = named(new QHBoxLayout(), "horizontalLayout_4");
        horizontalLayout_4->setSpacing(20);
        label_4 = named(new QLabel(page_speed), "label_4");
        horizontalLayout_4->addWidget(label_4);
        btn_paraphonia = named(new QPushButton(page_speed), "btn_paraphonia");
        // Checked means that the pitch changes with the speed, the opposite of the clip's
        // keep-pitch flag.
        btn_paraphonia->setCheckable(true);
        btn_paraphonia->setMinimumSize(40, 18);
        btn_paraphonia->setIcon(JNSwitchIcon());
        btn_paraphonia->setIconSize(QSize(36, 18));
        horizontalLayout_4->addWidget(btn_paraphonia);
        horizontalLayout_4->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout_3->addLayout(horizontalLayout_4);
        verticalLayout_4->addLayout(verticalLayout_3);
        verticalLayout_4->addItem(new QSpacerItem(20, 180, QSizePolicy::Minimum, QSizePolicy::Expanding));
        stackedWidget->addWidget(page_speed);
    }

    void retranslateUi(QFrame* frame)
    {
        // The context has to be the same one the voice names are marked with, since those are
        // translated through the panel's own `tr`.
        const auto tr = [](const char* text) { return QCoreApplication::translate("CJNAudioEditPanel", text); };
        frame->setWindowTitle(tr("Frame"));
        btn_audioBase->setText(tr("Basic"));
        btn_audioSpeed->setText(tr("Speed"));
        label_14->setText(tr("Volume"));
        label_15->setText(tr("Fade in"));
        label_16->setText(tr("Fade out"));
        label_voiceText->setText(tr("Voice effects"));
        label->setText(tr("Speed"));
        label_2->setText(tr("Duration"));
        label_3->setText(tr("Original"));
        // A filler text; `initSpeedPage` and later `setClip` write a real length here.
        label_clipTime->setText(tr("10s"));
        label_clipTime_2->setText(tr("New"));
        label_4->setText(tr("Change pitch"));
        btn_reSet->setText(tr("Reset"));
        btn_apply->setText(tr("Apply to all"));
    }
};

} // namespace Ui

// Creates the widgets and nothing more; they do not react to the user until `initPanel` has
// connected them.
CJNAudioEditPanel::CJNAudioEditPanel(QWidget* parent)
    : QFrame(parent)
    , m_form(new Ui::CJNAudioEditPanel)
{
    m_form->setupUi(this);
}

CJNAudioEditPanel::~CJNAudioEditPanel()
{
    delete m_form;
}

void CJNAudioEditPanel::initPanel()
{
    // A second run would add the voice tiles again and connect the lambdas below twice.
    if (m_initialised)
        return;
    m_initialised = true;
    ensureShellResources();
    initBasePage();
    initSpeedPage();

    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->addButton(m_form->btn_audioBase);
    m_tabGroup->addButton(m_form->btn_audioSpeed);
    // The group is exclusive by default, so checking one tab unchecks the other. `QOverload` picks
    // the signal variant that passes the button.
    connect(m_tabGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CJNAudioEditPanel::onGroupBtnClicked);
    // Clicked after the connection is made, so that the page changes along with the button's
    // checked state.
    m_form->btn_audioBase->click();
    // The tabs stay hidden until `setClip` gets an audio clip; other clips have the base page
    // only.
    m_form->widget_Tab->hide();

    connect(m_form->btn_apply, &QPushButton::clicked, this, &CJNAudioEditPanel::onbtnApplyClicked);
    connect(m_form->btn_reSet, &QPushButton::clicked, this, &CJNAudioEditPanel::onbtnResetClicked);
    connect(m_form->btn_paraphonia, &QPushButton::clicked, this, &CJNAudioEditPanel::onbtnParaphonialicked);

    // These four are watched for mouse releases, which `eventFilter` turns into the end of a
    // volume or speed gesture.
    m_form->slider_multiple->installEventFilter(this);
    m_form->spinBox_multiple->installEventFilter(this);
    m_form->spinBox_volum->installEventFilter(this);
    m_form->slider_volum->installEventFilter(this);
    // Drags over a spin box's text end there, not with a release on the box.
    connect(m_form->spinBox_volum, &CJNSpinBox::endTracking, this, [this] { finishVolumeGesture(); });
    // A typed volume is applied as it is entered and recorded when the entry ends.
    connect(m_form->spinBox_volum, &QAbstractSpinBox::editingFinished, this, [this] { finishVolumeGesture(); });
    // There is no `editingFinished` connection for the speed: a typed factor is applied at once by
    // `onSpinBoxMultipleValueChange`.
    connect(m_form->spinBox_multiple, &CJNDoubleSpinBox::endTracking, this, [this] { finishSpeedGesture(); });

    for (CJNDoubleSlider* fade : {m_form->slider_fadeIn, m_form->slider_fadeOut}) {
        connect(fade, &CJNDoubleSlider::sliderMouseRelease, this, &CJNAudioEditPanel::onSliderMouseRelease);
        // The text is read back in `onSliderMouseRelease` and sent as the name of the undo step.
        fade->setTagValue(QStringLiteral("operator"), QStringLiteral("audio change"));
    }
}

void CJNAudioEditPanel::initBasePage()
{
    // The slider is centred on the normal volume while the box counts in percent, so the two
    // differ by 100: slider -100, 0 and 100 stand for 0%, 100% and 200%.
    m_form->slider_volum->setRange(-100, 100);
    m_form->slider_volum->setTickInterval(100);
    m_form->slider_volum->setValue(0);
    m_form->spinBox_volum->setRange(0, 200);
    m_form->spinBox_volum->setSuffix(QStringLiteral("%"));
    m_form->spinBox_volum->setValue(100);
    for (CJNDoubleSlider* fade : {m_form->slider_fadeIn, m_form->slider_fadeOut}) {
        fade->setRange(0, 10);
        fade->setSuffix(QStringLiteral("s"));
    }
    // Connected after the starting values are set, so setting them does not run the slots.
    connectBaseValues(true);

    CJNListWidget* list = m_form->listWidget_Voice;
    SJNAssetItemInfo none;
    none.type = JNItemType_Plain;
    none.name = tr("None");
    none.fxName = QLatin1String(kNoneVoice);
    none.cover = tileCover(":/res/images/common/item_none.png");
    m_noneTile = qobject_cast<CJNIconItem*>(list->addIconItem(QSize(65, 85), &none, true, false));
    // The cast gives null if no icon tile came back; `m_noneTile` is therefore checked wherever it
    // is used on its own.
    if (m_noneTile)
        m_noneTile->setCoverPixmap(none.cover);
    // The "none" tile may be null in this list, which is why the connecting loop below tests each
    // entry.
    QList<CJNBaseItem*> tiles{m_noneTile};
    for (const SVoice& voice : kVoices) {
        SJNAssetItemInfo record;
        record.type = JNItemType_Plain;
        record.name = tr(voice.text);
        // The engine's name is kept beside the translated one, so finding a tile for a clip's fx
        // does not depend on the language.
        record.fxName = QLatin1String(voice.name);
        record.cover = tileCover(voice.icon);
        tiles.append(list->addIconItem(QSize(65, 85), &record, true, false));
    }
    for (CJNBaseItem* tile : tiles) {
        if (tile)
            connect(tile, &CJNBaseItem::itemClicked, this, &CJNAudioEditPanel::onAudioFxitemClicked);
    }
    list->setViewMode(QListView::IconMode);
    list->setFlow(QListView::LeftToRight);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setResizeMode(QListView::Adjust);
    list->setGridSize(QSize(85, 85));
    // Icon mode would let the user drag tiles about; static movement keeps them in the grid.
    list->setMovement(QListView::Static);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->verticalScrollBar()->setSingleStep(30);
}

// Gives the speed controls a matching set of starting values before any clip is known. The signals
// are connected last, so none of this counts as a change.
void CJNAudioEditPanel::initSpeedPage()
{
    setParaphoniaChecked(true);
    m_form->spinbox_time->setValue(0);
    // The lower bound keeps the time above zero, and `onSpinboxTimeValueChange` divides by it.
    m_form->spinbox_time->setRange(0.1, 10000);
    m_form->spinbox_time->setSuffix(QStringLiteral("s"));
    m_form->spinBox_multiple->setValue(1);
    m_form->spinBox_multiple->setSuffix(QStringLiteral("x"));
    m_form->spinBox_multiple->setSingleStep(0.1);
    m_form->spinBox_multiple->setRange(kJNMinSpeedFactor, kJNMaxSpeedFactor);
    m_form->slider_multiple->setRange(1, 1000);
    m_form->slider_multiple->setValue(200);
    m_form->slider_multiple->setStepSnap(true);
    m_form->slider_multiple->setTickInterval(200);
    // 15 seconds serves until `setClip` puts in the clip's length; the label and the time box are
    // set to agree with it.
    m_sourceSeconds = 15;
    m_form->label_clipTime->setText(QString::number(15) + QStringLiteral("s"));
    m_form->spinbox_time->setValue(15);
    // Read back from the box, because `finishSpeedGesture` compares this with the box's value to
    // see whether anything has changed.
    m_reportedSpeed = m_form->spinBox_multiple->value();
    connectSpeedValues(true);
}

// Turns the volume and fade signals on or off as a set. The unique connection type makes a
// repeated call with true harmless, where a plain one would run each slot twice per change.
void CJNAudioEditPanel::connectBaseValues(bool on)
{
    if (on) {
        connect(m_form->slider_volum, &QSlider::valueChanged, this, &CJNAudioEditPanel::onSliderVolumValueChanged,
                Qt::UniqueConnection);
        connect(m_form->spinBox_volum, QOverload<int>::of(&QSpinBox::valueChanged), this,
                &CJNAudioEditPanel::onSpinboxVolumValueChanged, Qt::UniqueConnection);
        connect(m_form->slider_fadeIn, &CJNDoubleSlider::valueChanged, this,
                &CJNAudioEditPanel::onAudioFadeValueChanged, Qt::UniqueConnection);
        connect(m_form->slider_fadeOut, &CJNDoubleSlider::valueChanged, this,
                &CJNAudioEditPanel::onAudioFadeValueChanged, Qt::UniqueConnection);
    } else {
        disconnect(m_form->slider_volum, &QSlider::valueChanged, this, &CJNAudioEditPanel::onSliderVolumValueChanged);
        disconnect(m_form->spinBox_volum, QOverload<int>::of(&QSpinBox::valueChanged), this,
                   &CJNAudioEditPanel::onSpinboxVolumValueChanged);
        disconnect(m_form->slider_fadeIn, &CJNDoubleSlider::valueChanged, this,
                   &CJNAudioEditPanel::onAudioFadeValueChanged);
        disconnect(m_form->slider_fadeOut, &CJNDoubleSlider::valueChanged, this,
                   &CJNAudioEditPanel::onAudioFadeValueChanged);
    }
}

// The same switch for the three speed controls. `setClip` uses it to fill them in; changes made
// while they are connected rely on `m_quietSpeed` instead.
void CJNAudioEditPanel::connectSpeedValues(bool on)
{
    if (on) {
        connect(m_form->spinbox_time, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CJNAudioEditPanel::onSpinboxTimeValueChange, Qt::UniqueConnection);
        connect(m_form->spinBox_multiple, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CJNAudioEditPanel::onSpinBoxMultipleValueChange, Qt::UniqueConnection);
        connect(m_form->slider_multiple, &QSlider::valueChanged, this, &CJNAudioEditPanel::onSliderMultipleValueChange,
                Qt::UniqueConnection);
    } else {
        disconnect(m_form->spinbox_time, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                   &CJNAudioEditPanel::onSpinboxTimeValueChange);
        disconnect(m_form->spinBox_multiple, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                   &CJNAudioEditPanel::onSpinBoxMultipleValueChange);
        disconnect(m_form->slider_multiple, &QSlider::valueChanged, this,
                   &CJNAudioEditPanel::onSliderMultipleValueChange);
    }
}

void CJNAudioEditPanel::setParaphoniaChecked(bool checked)
{
    QPushButton* button = m_form->btn_paraphonia;
    // This emits `toggled` but not `clicked`, so `onbtnParaphonialicked` does not run and no speed
    // is applied.
    button->setChecked(checked);
    button->setProperty("checked", checked);
    // A style sheet rule that depends on a property is not looked at again by itself; removing and
    // reapplying the style makes the new state visible.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// Loads a clip into the controls without changing it. A null clip is ignored, so the panel then
// keeps the clip and the values it has.
void CJNAudioEditPanel::setClip(CJNClip* clip)
{
    if (!clip)
        return;
    auto* audioClip = qobject_cast<CJNAudioClip*>(clip);
    if (audioClip) {
        m_form->widget_Tab->show();
        m_form->listWidget_Voice->show();
        m_form->label_voiceText->show();
        CJNBaseItem* match = nullptr;
        if (audioClip->getFxCount() > 0) {
            CJNAudioClipFilter* voice = audioClip->getFxByIndex(0);
            const QString name = voice ? voice->getName() : QString();
            // Stops at the first tile whose effect name equals that of the clip's first fx.
            for (int row = 0; row < m_form->listWidget_Voice->count() && !match; ++row) {
                auto* tile = qobject_cast<CJNIconItem*>(
                    m_form->listWidget_Voice->itemWidget(m_form->listWidget_Voice->item(row)));
                if (tile && tile->assetItemInfo().fxName == name)
                    match = tile;
            }
        } else {
            // A clip without any fx is shown as having no voice.
            match = m_noneTile;
        }
        if (match)
            m_form->listWidget_Voice->setSelectedItemWidget(match);
    } else {
        // The tabs are about to be hidden, so the panel first returns to the base page; otherwise
        // the user could be left on the speed page with no way back.
        m_form->btn_audioBase->click();
        m_form->widget_Tab->hide();
        m_form->listWidget_Voice->hide();
        m_form->label_voiceText->hide();
    }

    m_clip = clip;

    // From here to the reconnection at the end the value slots are off. Otherwise filling in one
    // control would write to the clip, and setting the volume would mark it as changed.
    connectBaseValues(false);
    const float volume = clip->getVolume();
    // With the signals off the slider and the box no longer follow each other, so both are set. A
    // volume of 1.5 gives 50 on the slider and 150 in the box.
    m_form->slider_volum->setValue(int(volume * 100.0f - 100.0f));
    m_form->spinBox_volum->setValue(int(volume * 100.0f));
    // The clip keeps fades in microseconds and the slider shows seconds: 2500000 becomes 2.5.
    m_form->slider_fadeIn->setValue(clip->getFadeInDuration() / 1000000.0);
    m_form->slider_fadeOut->setValue(clip->getFadeOutDuration() / 1000000.0);
    // Taken from the sliders and not from the clip, so that a later comparison is between two
    // values that went through the same widget.
    m_recordedFadeIn = m_form->slider_fadeIn->value();
    m_recordedFadeOut = m_form->slider_fadeOut->value();
    // A volume change left open on the clip shown before must not be recorded as a step for this
    // one.
    m_volumeChanged = false;

    // The length of the trimmed source at normal speed. The speed slots divide it by the factor to
    // get the new time, or by the time to get the factor.
    m_sourceSeconds = (clip->getTrimOut() - clip->getTrimIn()) / 1000000.0;
    m_form->label_clipTime->setText(QString::number(m_sourceSeconds, 'f', 1) + QStringLiteral("s"));

    connectSpeedValues(false);
    const double speed = clip->getSpeed();
    m_form->spinBox_multiple->setValue(speed);
    EJNSpeedSpinStep step = EJNSpeedSpinStep::Keep;
    // Besides the position this returns a hint about the spin step, which the next line combines
    // with the step the box has now.
    m_form->slider_multiple->setValue(JNSliderPositionFromSpeed(speed, &step));
    m_form->spinBox_multiple->setSingleStep(JNApplySpeedSpinStep(m_form->spinBox_multiple->singleStep(), step));
    // A 15 s source at factor 2 shows 7.5 s.
    m_form->spinbox_time->setValue(m_sourceSeconds / speed);
    // Two speeds are kept: the one as the box holds it, to detect a change, and the clip's exact
    // one, to apply again when the pitch switch is clicked.
    m_reportedSpeed = m_form->spinBox_multiple->value();
    m_lastSpeed = speed;

    setParaphoniaChecked(!clip->isKeepAudioPitch());
    connectBaseValues(true);
    connectSpeedValues(true);
}

void CJNAudioEditPanel::onGroupBtnClicked(QAbstractButton* button)
{
    if (button == m_form->btn_audioBase)
        m_form->stackedWidget->setCurrentWidget(m_form->page_base);
    else if (button == m_form->btn_audioSpeed)
        m_form->stackedWidget->setCurrentWidget(m_form->page_speed);
}

void CJNAudioEditPanel::onSliderVolumValueChanged(int nValue)
{
    // The clip is not written here; the box's slot does that. That slot sets the slider to the
    // value it already has, which emits nothing, so the exchange ends there.
    m_form->spinBox_volum->setValue(nValue + 100);
}

void CJNAudioEditPanel::onSpinboxVolumValueChanged(int nValue)
{
    // Runs before the clip check so that slider and box agree even when no clip is set.
    m_form->slider_volum->setValue(nValue - 100);
    if (!m_clip)
        return;
    // 150 in the box becomes a volume of 1.5. The undo step waits for `finishVolumeGesture`, for
    // which the flag below is raised.
    m_clip->setVolume(nValue / 100.0f);
    m_volumeChanged = true;
    emit signalAudioChange();
}

void CJNAudioEditPanel::onAudioFadeValueChanged(double dValue)
{
    if (!m_clip)
        return;
    // One slot serves both sliders, so it depends on `sender()` and does nothing when called
    // directly. Seconds become microseconds: 2.5 is stored as 2500000.
    if (sender() == m_form->slider_fadeIn)
        m_clip->setFadeInDuration(int64_t(dValue * 1000000));
    else if (sender() == m_form->slider_fadeOut)
        m_clip->setFadeOutDuration(int64_t(dValue * 1000000));
}

void CJNAudioEditPanel::onSliderMouseRelease()
{
    auto* fade = qobject_cast<CJNDoubleSlider*>(sender());
    if (!fade || !m_clip)
        return;
    // A release that left the length as it was recorded is no step.
    double& recorded = fade == m_form->slider_fadeIn ? m_recordedFadeIn : m_recordedFadeOut;
    if (fade->value() == recorded)
        return;
    // The new length becomes the baseline, so a second release at the same place asks for no
    // further step.
    recorded = fade->value();
    emit signalSaveCurrentOperator(fade->tagValue(QStringLiteral("operator")));
}

void CJNAudioEditPanel::finishVolumeGesture()
{
    // Several events can end the same gesture: a mouse release, the end of a text drag and the end
    // of typing. The first one clears the flag, so the others add no second step.
    if (!m_volumeChanged || !m_clip)
        return;
    m_volumeChanged = false;
    emit signalSaveCurrentOperator(QStringLiteral("audio change"));
}

void CJNAudioEditPanel::finishSpeedGesture()
{
    // The factor a slider drag or a text drag arrived at is applied once, when it ends; the step
    // is the one the speed change records.
    const double speed = m_form->spinBox_multiple->value();
    // Equality means that nothing moved or that the change has been applied already. `applySpeed`
    // updates `m_reportedSpeed`, so a release and an `endTracking` for one drag apply the speed
    // once.
    if (!m_clip || speed == m_reportedSpeed)
        return;
    applySpeed(speed);
}

void CJNAudioEditPanel::onAudioFxitemClicked()
{
    applyVoiceItem(qobject_cast<CJNIconItem*>(sender()), true);
}

// Replaces the clip's first fx with the tile's voice, or just removes it for the "none" tile. The
// reset passes false for `takeSnapshot` because it records one step for the whole page.
void CJNAudioEditPanel::applyVoiceItem(CJNIconItem* tile, bool takeSnapshot)
{
    auto* audioClip = qobject_cast<CJNAudioClip*>(m_clip.data());
    // The cast is null both when no clip is set and when the clip is not audio; neither has a
    // voice to change.
    if (!tile || !audioClip)
        return;
    const QString name = tile->assetItemInfo().fxName;
    const bool none = name == QLatin1String(kNoneVoice);
    CJNAudioClipFilter* current = audioClip->getFxCount() > 0 ? audioClip->getFxByIndex(0) : nullptr;
    // Choosing the voice the clip already has changes nothing and asks for no undo step.
    if (current && current->getName() == name)
        return;
    // An effect the engine cannot make must not cost the clip the voice it has.
    if (!none && !isKnownAudioEffect(name)) {
        qDebug() << "unknown voice effect, clip left as it was:" << name;
        return;
    }
    // The old voice goes before the new one is appended, so a clip with one voice has the new one
    // at index 0, where `setClip` looks for it.
    if (audioClip->getFxCount() > 0)
        audioClip->removeFx(current ? current->getIndex() : 0);
    if (!none)
        audioClip->appendFx(name);
    // Sent after the clip has been changed, so that a receiver reading the clip sees the new
    // voice. The undo step comes after it for the same reason.
    emit signalAudioChange();
    if (takeSnapshot)
        emit signalSaveCurrentOperator(QStringLiteral("audio change"));
}

// Bundles the slider, the factor box and the time box, in that order, for the shared helper
// functions that keep them in step.
SJNSpeedControls CJNAudioEditPanel::speedControls() const
{
    return {m_form->slider_multiple, m_form->spinBox_multiple, m_form->spinbox_time};
}

void CJNAudioEditPanel::onSliderMultipleValueChange(int)
{
    // The slider was moved by code that updates the other controls itself; answering would start
    // another round.
    if (m_quietSpeed)
        return;
    // The factor the spin box will hold, so the time shown is the one the clip gets.
    JNSpeedControlsFollowSlider(speedControls(), m_sourceSeconds, &m_quietSpeed);
}

void CJNAudioEditPanel::onSpinBoxMultipleValueChange(double dValue)
{
    if (m_quietSpeed)
        return;
    // The other controls follow even during a drag, so the user sees the resulting time before the
    // speed reaches the clip.
    JNSpeedControlsFollowFactor(speedControls(), dValue, m_sourceSeconds, &m_quietSpeed);
    // While the text is dragged the change is applied when the drag ends.
    if (m_form->spinBox_multiple->isDragging())
        return;
    applySpeed(dValue);
}

void CJNAudioEditPanel::onSpinboxTimeValueChange(double dValue)
{
    if (m_quietSpeed)
        return;
    // A 15 s source with a typed time of 10 s gives the factor 1.5.
    const double speed = m_sourceSeconds / dValue;
    // The factor box follows quietly: one typed time is one change.
    {
        const QScopedValueRollback<bool> quiet(m_quietSpeed, true);
        m_form->spinBox_multiple->setValue(speed);
    }
    EJNSpeedSpinStep step = EJNSpeedSpinStep::Keep;
    // Uses the factor as the box holds it, not the exact one, so the slider and the box show the
    // same speed.
    const int position = JNSliderPositionFromSpeed(m_form->spinBox_multiple->value(), &step);
    m_form->spinBox_multiple->setSingleStep(JNApplySpeedSpinStep(m_form->spinBox_multiple->singleStep(), step));
    {
        // If the slider's slot ran here, it would match the controls to the slider position and
        // could overwrite the time just typed.
        const QScopedValueRollback<bool> quiet(m_quietSpeed, true);
        m_form->slider_multiple->setValue(position);
    }
    // The clip gets the unrounded factor: 10 s typed down to 3 s shows 3.3 in the box but applies
    // 3.333, which keeps the typed time.
    applySpeed(speed);
}

// The single place where this panel changes a clip's speed. The controls must be up to date before
// the call, because the box and the pitch switch are read here.
void CJNAudioEditPanel::applySpeed(double speed)
{
    if (!m_clip)
        return;
    m_lastSpeed = speed;
    m_reportedSpeed = m_form->spinBox_multiple->value();
    // The switch says "change pitch" while the clip is told whether to keep it, hence the
    // negation.
    m_clip->changeSpeed(speed, !m_form->btn_paraphonia->isChecked());
    emit signalSpeedChange();
}

// Sees a release before the watched control does. The event is not consumed, so the control still
// handles it afterwards.
bool CJNAudioEditPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_form->spinBox_volum || watched == m_form->slider_volum)
            finishVolumeGesture();
        else if (watched == m_form->slider_multiple || watched == m_form->spinBox_multiple)
            finishSpeedGesture();
    }
    return QFrame::eventFilter(watched, event);
}

void CJNAudioEditPanel::onbtnParaphonialicked()
{
    QPushButton* button = m_form->btn_paraphonia;
    // The click has already flipped the button; this call refreshes its look to match.
    setParaphoniaChecked(button->isChecked());
    // Applying the speed is the step: the host records it as the speed change.
    applySpeed(m_lastSpeed);
}

// Resets the visible page only: volume, fades and voice on one, speed and pitch on the other.
void CJNAudioEditPanel::onbtnResetClicked()
{
    if (!m_clip)
        return;
    if (m_form->stackedWidget->currentWidget() == m_form->page_base) {
        // The signals are still connected, so these three calls also write to the clip through
        // their slots: volume 1.0 and no fades.
        m_form->slider_volum->setValue(0);
        m_form->slider_fadeIn->setValue(0);
        m_form->slider_fadeOut->setValue(0);
        // The fade baselines move along, so releasing an untouched slider after a reset is not
        // taken for a change.
        m_recordedFadeIn = m_form->slider_fadeIn->value();
        m_recordedFadeOut = m_form->slider_fadeOut->value();
        // The volume slot may just have raised this flag; cleared here, it cannot produce a second
        // step after the reset's own.
        m_volumeChanged = false;
        if (m_noneTile) {
            m_form->listWidget_Voice->setSelectedItemWidget(m_noneTile);
            applyVoiceItem(m_noneTile, false);
        }
        emit signalSaveCurrentOperator(QStringLiteral("audio reset change"));
        return;
    }
    // Speed page: the controls follow quietly and the speed is applied once, which the host
    // records as the speed change; a second step of the same state would make one undo do nothing.
    setParaphoniaChecked(false);
    {
        const QScopedValueRollback<bool> quiet(m_quietSpeed, true);
        m_form->spinBox_multiple->setValue(1);
        m_form->slider_multiple->setValue(JNSliderPositionFromSpeed(1));
        // At factor 1 the new length equals the source length.
        m_form->spinbox_time->setValue(m_sourceSeconds);
    }
    // Comes after the switch has been turned off above, since `applySpeed` reads it; the clip ends
    // at normal speed with its pitch kept.
    applySpeed(1);
}

void CJNAudioEditPanel::onbtnApplyClicked()
{
    // The panel does no copying itself; it passes its clip along in the signal.
    if (m_clip)
        emit signalApplyAllClip(m_clip.data());
}

void CJNAudioEditPanel::hideEvent(QHideEvent* event)
{
    // A clip that is not audio is let go when the panel is hidden, after which the slots stop at
    // their checks for a missing clip. An audio clip stays set, so the panel still has it when
    // shown again.
    if (m_clip && !qobject_cast<CJNAudioClip*>(m_clip.data()))
        m_clip = nullptr;
    QFrame::hideEvent(event);
}
