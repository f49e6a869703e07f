/*
 * Shows the text, font, colour, position, rotation and scale of one bound compound caption and
 * writes control changes straight back to it. Text, font and colour belong to the item chosen by
 * m_itemIndex; position, rotation and scale apply to the whole caption. setCompoundCaption binds a
 * caption and must come first, since it prepares the controls on its first call and liveCaption
 * yields null until then. The value handlers are disconnected while controls are filled from the
 * caption, so showing a value does not write it back. Text, font and colour edits request an undo
 * step at once, while sliders and spin boxes request theirs when the gesture ends. The canvas
 * entry points change the caption and refresh the controls without emitting a signal.
 */
#include "app/panels/jn_compound_caption_edit_panel.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/panels/jn_caption_fonts.h"
#include "app/widgets/color/jn_color_tool_button.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Tag key under which prepare stores the undo text on both sliders; onSliderMouseRelease reads it
// back with the same key.
const QString kOperator = QStringLiteral("operator");
const QString kCompoundChange = QStringLiteral("compoundCaption change");
// Bounding corners of the whole compound caption as drawn.
constexpr int32_t kFrameBounding = 2;

// Turns a bare operation code into the enum the change signal carries. The handlers here send 17
// for scale, 18 for position, 19 for rotation, 20 for text, 21 for colour and 22 for font.
EDITOPERATION op(int value)
{
    return EDITOPERATION(value);
}

} // namespace

// Builds the widgets and wires just the palette button. Ranges, fonts and the gesture handlers
// wait for prepare, which runs when the first caption is set.
CJNCompoundCaptionEditPanel::CJNCompoundCaptionEditPanel(QWidget* parent) : QFrame(parent)
{
    buildForm();
    connect(m_colorButton, &QToolButton::pressed, this, &CJNCompoundCaptionEditPanel::onColorBtnInit);
}

CJNCompoundCaptionEditPanel::~CJNCompoundCaptionEditPanel() = default;

// Lays out the text box above a two-column grid of label and control. The row counter advances
// with the last widget placed in a row, so a new row has to keep that pattern or it lands on top
// of its neighbour.
void CJNCompoundCaptionEditPanel::buildForm()
{
    setObjectName(QStringLiteral("CJNCompoundCaptionEditPanel"));
    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setContentsMargins(15, 15, 10, 0);
    column->setSpacing(22);
    m_textEdit = new QTextEdit(this);
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    m_textEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_textEdit->setMaximumHeight(98);
    m_textEdit->setStyleSheet(
        QStringLiteral("border-radius: 2px; background: #1B1D21; border: 1px solid #363636; color: #FFFFFF;"));
    column->addWidget(m_textEdit);
    auto* grid = new QGridLayout();
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(22);
    column->addLayout(grid);
    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    int row = 0;
    grid->addWidget(label("label_font", tr("Font")), row, 0);
    m_fontBox = new QComboBox(this);
    m_fontBox->setObjectName(QStringLiteral("comBox_Font"));
    m_fontBox->setMinimumSize(170, 24);
    grid->addWidget(m_fontBox, row++, 1);
    grid->addWidget(label("label_color", tr("Color")), row, 0);
    m_colorButton = new CJNColorToolButton(this);
    m_colorButton->setObjectName(QStringLiteral("btn_TextColor"));
    m_colorButton->setMinimumSize(90, 24);
    grid->addWidget(m_colorButton, row++, 1, Qt::AlignLeft);
    grid->addWidget(label("label_pos", tr("Pos")), row, 0);
    auto* pos = new QHBoxLayout();
    pos->setSpacing(10);
    pos->addWidget(label("label_x", tr("X")));
    m_spinX = new CJNDoubleSpinBox(this);
    m_spinX->setObjectName(QStringLiteral("spinbox_X"));
    pos->addWidget(m_spinX);
    pos->addWidget(label("label_y", tr("Y")));
    m_spinY = new CJNDoubleSpinBox(this);
    m_spinY->setObjectName(QStringLiteral("spinbox_Y"));
    pos->addWidget(m_spinY);
    // The position is in pixels of the timeline's frame.
    m_spinX->setSuffix(QStringLiteral(" px"));
    m_spinY->setSuffix(QStringLiteral(" px"));
    pos->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addLayout(pos, row++, 1);
    grid->addWidget(label("label_rotate", tr("Rotate")), row, 0);
    m_rotate = new CJNIntSlider(this);
    m_rotate->setObjectName(QStringLiteral("slider_rotate"));
    grid->addWidget(m_rotate, row++, 1);
    grid->addWidget(label("label_zoom", tr("Zoom")), row, 0);
    m_scale = new CJNIntSlider(this);
    m_scale->setObjectName(QStringLiteral("slider_zoom"));
    grid->addWidget(m_scale, row++, 1);
    // Takes up the spare height so that the rows stay together at the top.
    column->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// Gate for the handlers and canvas calls: they give up on null, which covers both an unprepared
// panel and an unbound caption.
CJNTrackCompoundCaption* CJNCompoundCaptionEditPanel::liveCaption() const
{
    return m_prepared ? m_caption.data() : nullptr;
}

// One-time set-up, run by setCompoundCaption before it stores the caption. Running it twice would
// add the release connections a second time, as those are not unique connections.
void CJNCompoundCaptionEditPanel::prepare()
{
    for (QWidget* control : std::initializer_list<QWidget*>{m_rotate, m_scale, m_spinX, m_spinY})
        control->installEventFilter(this);
    installEventFilter(this);
    for (CJNIntSlider* pair : {m_rotate, m_scale}) {
        connect(pair, &CJNIntSlider::sliderMouseRelease, this, &CJNCompoundCaptionEditPanel::onSliderMouseRelease);
        pair->setTagValue(kOperator, kCompoundChange);
    }
    // Both signals lead to one slot. Whichever arrives first takes the box out of m_changed, so
    // the second finds nothing and a gesture gives one undo step.
    for (CJNDoubleSpinBox* box : {m_spinX, m_spinY}) {
        connect(box, &CJNDoubleSpinBox::endTracking, this, &CJNCompoundCaptionEditPanel::onSpinboxMouseRelease);
        // A typed position ends its gesture when editing finishes.
        connect(box, &QAbstractSpinBox::editingFinished, this, &CJNCompoundCaptionEditPanel::onSpinboxMouseRelease);
    }
    buildFontBox();
    m_textEdit->clear();
    m_fontBox->setCurrentText(QString());
    m_colorButton->setColor(QColor(255, 255, 255));
    m_spinX->setRange(-9999, 9999);
    m_spinY->setRange(-9999, 9999);
    m_rotate->setValue(0);
    m_rotate->setRange(0, 360);
    m_rotate->setSuffix(tr("'"));
    m_scale->setValue(100);
    // The lower limit of 1 % keeps a zoom set with the slider above zero; onSliderValueChange
    // divides by the present scale and refuses one that is not positive.
    m_scale->setRange(1, 500);
    m_scale->setSuffix(QStringLiteral("%"));
    // Set last: the font handler is already connected by buildFontBox, and until this point
    // liveCaption returns null, so the resets above reach no caption.
    m_prepared = true;
}

// Fills the box with font names, storing the family the engine returned on registration as item
// data. The same pairs go into m_familyMap, which showItem searches in the other direction, from
// family to name.
void CJNCompoundCaptionEditPanel::buildFontBox()
{
    // The font map is shared outside this panel, so it is loaded only when nothing has filled it
    // yet.
    if (captionFontMap().isEmpty()) {
        loadFontInfoFile(fontInfoFilePath());
        addInstalledFonts();
    }
    m_fontList = captionFontMap();
    m_fontBox->setView(new QListView(m_fontBox));
    // Clearing the box and adding its first entry both change the current text, which would
    // otherwise run the font handler.
    disconnect(m_fontBox, SIGNAL(currentTextChanged(QString)), this, SLOT(onComBoxFontChange(QString)));
    m_fontBox->clear();
    CNvStreamingContext* context = CJNEngineManager::getInstance()->streamingContext();
    for (const QString& name : captionFontNames()) {
        const QString file = m_fontList.value(name);
        // The family stays empty without a context or a font file; the entry is still listed, but
        // onComBoxFontChange refuses to apply it.
        const QString family = context && !file.isEmpty() ? context->RegisterFontFile(file) : QString();
        m_familyMap.insert(name, family);
        m_fontBox->addItem(name, family);
    }
    connect(m_fontBox, SIGNAL(currentTextChanged(QString)), this, SLOT(onComBoxFontChange(QString)),
            Qt::UniqueConnection);
}

// Safe to call when some handlers are already connected: the unique connections keep a change from
// being handled twice, as with the font box after buildFontBox.
void CJNCompoundCaptionEditPanel::connectValueControls()
{
    connect(m_textEdit, SIGNAL(textChanged()), this, SLOT(onTextEditTextChange()), Qt::UniqueConnection);
    connect(m_fontBox, SIGNAL(currentTextChanged(QString)), this, SLOT(onComBoxFontChange(QString)),
            Qt::UniqueConnection);
    connect(m_colorButton, SIGNAL(signalColorChange(QColor)), this, SLOT(onBtnColorChange(QColor)),
            Qt::UniqueConnection);
    for (CJNIntSlider* pair : {m_rotate, m_scale})
        connect(pair, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)), Qt::UniqueConnection);
    for (CJNDoubleSpinBox* box : {m_spinX, m_spinY})
        connect(box, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)), Qt::UniqueConnection);
}

// Must mirror connectValueControls, signal for signal; a control missing here would write to the
// caption while it is being filled. The gesture-end connections made in prepare stay in place.
void CJNCompoundCaptionEditPanel::disconnectValueControls()
{
    disconnect(m_textEdit, SIGNAL(textChanged()), this, SLOT(onTextEditTextChange()));
    disconnect(m_fontBox, SIGNAL(currentTextChanged(QString)), this, SLOT(onComBoxFontChange(QString)));
    disconnect(m_colorButton, SIGNAL(signalColorChange(QColor)), this, SLOT(onBtnColorChange(QColor)));
    for (CJNIntSlider* pair : {m_rotate, m_scale})
        disconnect(pair, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChange(int)));
    for (CJNDoubleSpinBox* box : {m_spinX, m_spinY})
        disconnect(box, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
}

// Fills the controls of the current item. Callers disconnect the value handlers first, otherwise
// setPlainText alone would write the text back and request an undo step.
void CJNCompoundCaptionEditPanel::showItem(CJNTrackCompoundCaption* caption)
{
    // Kept with its alpha, which onBtnColorChange reuses for the next picked colour.
    m_color = toQColor(caption->getTextColor(m_itemIndex));
    m_textEdit->setPlainText(caption->getText(m_itemIndex));
    // A text in the default font shows the box's first entry, "System"; one in a font the list
    // does not hold shows none; never the font the box happened to show before.
    const QString family = caption->getFontFamily(m_itemIndex);
    int shown = family.isEmpty() && m_fontBox->count() > 0 ? 0 : -1;
    for (auto it = m_familyMap.cbegin(); it != m_familyMap.cend(); ++it) {
        if (!family.isEmpty() && it.value() == family) {
            shown = m_fontBox->findText(it.key());
            break;
        }
    }
    m_fontBox->setCurrentIndex(shown);
    m_colorButton->setColor(m_color);
}

// Call with the spin box handlers disconnected, or filling X would move the caption.
void CJNCompoundCaptionEditPanel::showTranslation(CJNTrackCompoundCaption* caption)
{
    const QPointF translation = caption->getTranslation();
    m_spinX->setValue(translation.x());
    m_spinY->setValue(translation.y());
}

// Binds a caption and fills all controls from it. Null unbinds: the controls keep their last
// values, but their handlers then find no live caption and do nothing.
void CJNCompoundCaptionEditPanel::setCompoundCaption(CJNTrackCompoundCaption* caption)
{
    if (!m_prepared)
        prepare();
    // A new compound caption starts at its first item; the same one keeps its item, within range.
    if (caption != m_caption.data())
        m_itemIndex = 0;
    m_caption = caption;
    // Drops unfinished gestures, so a late release cannot request an undo step for the caption
    // bound before.
    m_changed.clear();
    if (!caption)
        return;
    // With 3 items an index of 5 becomes 2; with no items the upper bound is -1 and the outer max
    // gives 0.
    m_itemIndex = std::max(0, std::min(m_itemIndex, caption->getCaptionItemCount() - 1));
    disconnectValueControls();
    showItem(caption);
    showTranslation(caption);
    m_rotate->setValue(double(caption->getRotation()));
    // Rounded: a float scale of 1.2 is 119.99999 %, which the pair would cut to 119.
    m_scale->setValue(std::round(double(caption->getScaleY()) * 100.0));
    connectValueControls();
}

// Switches the item being edited. An index out of range is ignored, not clamped, and position,
// rotation and scale are not refilled because they do not depend on the item.
void CJNCompoundCaptionEditPanel::selectItem(int index)
{
    CJNTrackCompoundCaption* caption = liveCaption();
    if (!caption || index < 0 || index >= caption->getCaptionItemCount())
        return;
    disconnectValueControls();
    m_itemIndex = index;
    showItem(caption);
    connectValueControls();
}

// Finds the pivot for rotation and scale as the midpoint of corners 0 and 2: (0, 0) and (100, 40)
// give (50, 20). On false the point is left unwritten, so callers must stop there.
bool CJNCompoundCaptionEditPanel::centre(CJNTrackCompoundCaption* caption, QPointF* point) const
{
    QVector<QPointF> corners;
    caption->getBoundingVertices(kFrameBounding, nullptr, corners);
    if (corners.size() < 3) {
        qDebug() << "compound caption has no bounding polygon: rotation and scale skipped";
        return false;
    }
    *point = (corners[0] + corners[2]) / 2.0;
    return true;
}

// Runs on each text change, and each one requests its own undo step; there is no gesture end to
// wait for as with the sliders.
void CJNCompoundCaptionEditPanel::onTextEditTextChange()
{
    CJNTrackCompoundCaption* caption = liveCaption();
    if (!caption)
        return;
    caption->setText(m_itemIndex, m_textEdit->toPlainText());
    emit signalCaptionChange(caption, op(20));
    emit signalSaveCurrentOperator(kCompoundChange);
}

// Ignores the name passed in and applies the family stored with the current entry, since that is
// what the engine knows the font by.
void CJNCompoundCaptionEditPanel::onComBoxFontChange(QString text)
{
    Q_UNUSED(text)
    CJNTrackCompoundCaption* caption = liveCaption();
    if (!caption)
        return;
    const QString family = m_fontBox->currentData().toString();
    // A font the engine could not register has no family to set.
    if (family.isEmpty()) {
        qDebug().noquote() << "font has no family, not applied:" << m_fontBox->currentText();
        return;
    }
    caption->setFontFamily(m_itemIndex, family);
    emit signalCaptionChange(caption, op(22));
    emit signalSaveCurrentOperator(kCompoundChange);
}

// Applies a picked colour to the current item. The sender check makes it act only when the colour
// button's signal calls it, not on a direct call.
void CJNCompoundCaptionEditPanel::onBtnColorChange(QColor color)
{
    CJNTrackCompoundCaption* caption = liveCaption();
    if (!caption || sender() != m_colorButton)
        return;
    SNvColor value = fromQColor(color);
    // The picked alpha is replaced by the item's own, so text at 0.5 opacity keeps it when its hue
    // changes.
    value.a = float(m_color.alphaF());
    caption->setTextColor(m_itemIndex, value);
    // Read back from the caption so that m_color matches what it now reports.
    m_color = toQColor(caption->getTextColor(m_itemIndex));
    emit signalCaptionChange(caption, op(21));
    emit signalSaveCurrentOperator(kCompoundChange);
}

// Handles both sliders, told apart by sender. The caption takes relative changes about a point, so
// the absolute slider value is first turned into a difference for rotation or a ratio for scale.
void CJNCompoundCaptionEditPanel::onSliderValueChange(int value)
{
    CJNTrackCompoundCaption* caption = liveCaption();
    if (!caption)
        return;
    // The signal carries hundredths of the shown unit, and integer division drops the fraction:
    // 4599 becomes 45.
    const int a = value / 100;
    QObject* from = sender();
    QPointF point;
    EDITOPERATION operation = op(0);
    if (from == m_rotate) {
        if (!centre(caption, &point))
            return;
        // Relative turn: a target of 90 on a caption at 30 turns it by 60.
        caption->rotate(float(a) - caption->getRotation(), point);
        // The position is shown anew after turning about the centre. With the spin box handlers
        // still connected, filling the boxes would translate the caption again.
        disconnect(m_spinX, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
        disconnect(m_spinY, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)));
        showTranslation(caption);
        for (CJNDoubleSpinBox* box : {m_spinX, m_spinY})
            connect(box, SIGNAL(valueChanged(double)), this, SLOT(onSpinboxValueChange(double)), Qt::UniqueConnection);
        operation = op(19);
    } else if (from == m_scale) {
        const float scaleX = caption->getScaleX();
        if (!centre(caption, &point))
            return;
        if (!(scaleX > 0.0f)) {
            qDebug() << "compound caption scale is not positive: zoom skipped";
            return;
        }
        // The factor is target over present scale: 120 % on a caption at 0.8 gives 1.2 / 0.8 =
        // 1.5.
        caption->scale(float(double(a) / 100.0) / scaleX, point);
        operation = op(17);
    }
    // Marks the slider as having an undo step due on release. The early returns above skip this,
    // so a refused change leaves none.
    if (from)
        m_changed.insert(from);
    emit signalCaptionChange(caption, operation);
}

// Moves the caption by the difference between the typed and the present position, on the sender's
// axis alone.
void CJNCompoundCaptionEditPanel::onSpinboxValueChange(double value)
{
    CJNTrackCompoundCaption* caption = liveCaption();
    if (!caption)
        return;
    QObject* from = sender();
    const QPointF now = caption->getTranslation();
    // The step is cut to whole pixels toward zero: going from 98.2 to 100.7 differs by 2.5 and
    // moves by 2, ending at 100.2.
    if (from == m_spinX)
        caption->translate(QPointF(std::trunc(value - now.x()), 0.0));
    else if (from == m_spinY)
        caption->translate(QPointF(0.0, std::trunc(value - now.y())));
    else
        return;
    m_changed.insert(from);
    emit signalCaptionChange(caption, op(18));
}

void CJNCompoundCaptionEditPanel::onColorBtnInit()
{
    if (sender() == m_colorButton)
        m_colorButton->buildPalettePopup();
}

// Requests the undo step for a slider drag. Releasing a slider that changed nothing since its last
// step finds no mark in m_changed and emits nothing.
void CJNCompoundCaptionEditPanel::onSliderMouseRelease()
{
    auto* pair = qobject_cast<CJNIntSlider*>(sender());
    if (!pair || !m_changed.remove(pair) || !liveCaption())
        return;
    emit signalSaveCurrentOperator(pair->tagValue(kOperator));
}

// Serves both the end of a drag and the end of typing. Leaving a box without a change emits
// nothing.
void CJNCompoundCaptionEditPanel::onSpinboxMouseRelease()
{
    QObject* box = sender();
    if (!box || !m_changed.remove(box) || !liveCaption())
        return;
    emit signalSaveCurrentOperator(kCompoundChange);
}

// Turns the caption to an absolute angle about its centre, then refills the position as well, as
// the slider path does. Without a bounding polygon nothing changes.
void CJNCompoundCaptionEditPanel::setRotationFromCanvas(float degrees)
{
    CJNTrackCompoundCaption* caption = liveCaption();
    QPointF point;
    if (!caption || !centre(caption, &point))
        return;
    // The exact difference: whole degrees would leave the present fraction on top of the angle.
    caption->rotate(degrees - caption->getRotation(), point);
    disconnectValueControls();
    m_rotate->setValue(double(degrees));
    showTranslation(caption);
    connectValueControls();
}

// The offset is relative and is applied whole, without the cut to whole pixels that the spin boxes
// make.
void CJNCompoundCaptionEditPanel::translateFromCanvas(const CNvPointF& offset)
{
    CJNTrackCompoundCaption* caption = liveCaption();
    if (!caption)
        return;
    caption->translate(offset);
    disconnectValueControls();
    showTranslation(caption);
    connectValueControls();
}

// Scales to an absolute factor about the centre; the ratio comes from scaleX alone, and scaleY
// affects just the value shown.
void CJNCompoundCaptionEditPanel::setScaleFromCanvas(float scaleX, float scaleY)
{
    CJNTrackCompoundCaption* caption = liveCaption();
    if (!caption)
        return;
    const float current = caption->getScaleX();
    QPointF point;
    // Changes of less than 0.1 are skipped and leave the slider as it was: from 1.0, a target of
    // 1.05 does nothing, while 1.5 scales by 1.5. The positive check protects the division below.
    if (std::fabs(scaleX - current) < 0.1f || !(current > 0.0f) || !centre(caption, &point))
        return;
    caption->scale(scaleX / current, point);
    disconnectValueControls();
    // Shows the larger factor as a percentage: 1.5 and 1.2 give 150.
    m_scale->setValue(std::round(double(std::max(scaleX, scaleY)) * 100.0));
    connectValueControls();
}
