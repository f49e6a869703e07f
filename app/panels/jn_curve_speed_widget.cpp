/*
 * Builds a curve editor framed by a time row and a button row, and translates between the editor's
 * fractions and microseconds of source material. The owner sets the length first, since both the
 * length after the change and the time line position are worked out from m_duration. The editor
 * reports back through signals: curve text is relayed untouched, line positions are scaled by the
 * length, and the key-point status decides what the add/delete button does next. Reset raises
 * m_resetting around the editor's own reset and then asks the owner for a curve.
 */
#include "app/panels/jn_curve_speed_widget.h"

#include "app/panels/jn_speed_arrow_label.h"
#include "app/widgets/common/jn_shell_resources.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cmath>

namespace {

const char* const kFrameStyle = "background: #070709;";

// The object name is more than a label: the style sheet set at the end of the constructor rounds
// these frames by selecting #frame_time and #frame_btn. The capped height leaves any further
// vertical space to the curve editor between the two rows.
QFrame* makeRowFrame(QWidget* parent, const char* name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setStyleSheet(QLatin1String(kFrameStyle));
    frame->setMaximumHeight(35);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

// Seconds with two decimals; a length that is no number of seconds (a zero speed, a length that
// is not finite) reads as nothing.
QString secondsText(double microseconds)
{
    // For example, 12340000 µs reads "12.34s", while an infinite length falls back to "0.00s".
    const double seconds = std::isfinite(microseconds) ? microseconds / 1000000.0 : 0.0;
    return QString::number(std::isfinite(seconds) ? seconds : 0.0, 'f', 2) + QLatin1Char('s');
}

} // namespace

CJNCurveSpeedWidget::CJNCurveSpeedWidget(QWidget* parent) : QWidget(parent)
{
    // The add and delete icons are embedded resources.
    ensureShellResources();
    auto* mainVLayout = new QVBoxLayout(this);
    mainVLayout->setObjectName(QStringLiteral("mainVLayout"));
    mainVLayout->setSpacing(0);
    mainVLayout->setContentsMargins(20, 2, 20, 2);

    QFrame* frameTime = makeRowFrame(this, "frame_time");
    auto* horizontalLayout_2 = new QHBoxLayout(frameTime);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setContentsMargins(11, 10, 11, 10);
    auto* labelTextTime = new QLabel(tr("Time"), frameTime);
    labelTextTime->setObjectName(QStringLiteral("label_textTime"));
    labelTextTime->setMaximumWidth(50);
    m_labelTime = new QLabel(QStringLiteral("0s"), frameTime);
    m_labelTime->setObjectName(QStringLiteral("label_time"));
    m_labelTime->setMaximumWidth(50);
    m_labelTime->setAlignment(Qt::AlignCenter);
    m_labelArrow = new CJNSpeedArrowLabel(frameTime);
    m_labelArrow->setObjectName(QStringLiteral("label_arrow"));
    m_labelAfterTime = new QLabel(QStringLiteral("0s"), frameTime);
    m_labelAfterTime->setObjectName(QStringLiteral("label_afterTime"));
    m_labelAfterTime->setMaximumWidth(50);
    m_labelAfterTime->setAlignment(Qt::AlignCenter);
    horizontalLayout_2->addWidget(labelTextTime);
    horizontalLayout_2->addWidget(m_labelTime);
    horizontalLayout_2->addWidget(m_labelArrow);
    horizontalLayout_2->addWidget(m_labelAfterTime);
    mainVLayout->addWidget(frameTime);

    m_editor = new CJNBezierCurveEditor(this);
    m_editor->setObjectName(QStringLiteral("widget_center"));
    mainVLayout->addWidget(m_editor);

    QFrame* frameBtn = makeRowFrame(this, "frame_btn");
    auto* horizontalLayout_3 = new QHBoxLayout(frameBtn);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(6);
    horizontalLayout_3->setContentsMargins(15, 0, 15, 5);
    // The expanding spacer takes the free width, which keeps both buttons at the right edge.
    horizontalLayout_3->addItem(new QSpacerItem(189, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnReset = new QPushButton(tr("Reset"), frameBtn);
    m_btnReset->setObjectName(QStringLiteral("m_btnReset"));
    m_btnReset->setFixedSize(60, 20);
    m_btnReset->setStyleSheet(QStringLiteral("background: #2D2D2D;border-radius: 4px;"));
    m_btnAddDel = new QPushButton(frameBtn);
    m_btnAddDel->setObjectName(QStringLiteral("btnAddDel"));
    m_btnAddDel->setFixedSize(20, 20);
    horizontalLayout_3->addWidget(m_btnReset);
    horizontalLayout_3->addWidget(m_btnAddDel);
    mainVLayout->addWidget(frameBtn);

    setStyleSheet(QStringLiteral("#frame_time,#frame_btn{border-radius:3px;}"));

    connect(m_btnAddDel, &QPushButton::clicked, this, &CJNCurveSpeedWidget::onbtnAddClicked);
    connect(m_btnReset, &QPushButton::clicked, this, &CJNCurveSpeedWidget::onbtnResetClicked);
    connect(m_editor, &CJNBezierCurveEditor::keyPointIntersectStatus, this,
            &CJNCurveSpeedWidget::onkeyPointIntersectStatus);
    connect(m_editor, &CJNBezierCurveEditor::signalCurveSpeedChange, this,
            &CJNCurveSpeedWidget::signalCurveSpeedChange);
    connect(m_editor, &CJNBezierCurveEditor::signalCurtimeLinePos, this,
            &CJNCurveSpeedWidget::on_curCurveVLinePosChange);
    // The button has to be checkable before setCurve below, because the key-point status handler
    // calls setChecked, which Qt ignores on a button that is not checkable. Checked stands for
    // "the line is on a key point, a click deletes it".
    m_btnAddDel->setCheckable(true);
    m_btnAddDel->setChecked(false);
    // Nobody listens yet: this first text (the flat default curve) reaches no clip.
    m_editor->setCurve(QString());
}

void CJNCurveSpeedWidget::setCurve(const QString& text)
{
    m_editor->setCurve(text);
}

// The inverse of on_curCurveVLinePosChange: with a length of 8000000 µs, an offset of 2000000
// becomes the fraction 0.25. An offset beyond the length gives a fraction above 1, which is passed
// on without clamping.
void CJNCurveSpeedWidget::setCurrentTimeLine(double offset)
{
    // Without a source length there is no place in it: the line stays at the start.
    const double fraction = m_duration > 0 && std::isfinite(m_duration) ? offset / m_duration : 0.0;
    m_editor->setCurTimeLinePos(std::isfinite(fraction) ? fraction : 0.0);
}

void CJNCurveSpeedWidget::setDuration(double length)
{
    // Only the source length's label changes here; the length after the change is recomputed in
    // setSpeed, which therefore has to follow.
    m_duration = length;
    m_labelTime->setText(secondsText(length));
}

// A 10000000 µs clip at speed 2 shows "5.00s". The factor is stored as given, so speed() also
// returns a value that was unusable for the label.
void CJNCurveSpeedWidget::setSpeed(double speed)
{
    m_speed = speed;
    // A zero (or unusable) speed has no length after it: shown as zero rather than divided by.
    const double after = speed > 0 && std::isfinite(speed) ? m_duration / speed : 0.0;
    m_labelAfterTime->setText(secondsText(after));
}

// Qt toggles a checkable button before it emits clicked, so isChecked() is already the new state:
// checked means the click asked for a key point, unchecked that it asked for a deletion. The icon
// then shows the opposite action, the one the next click performs.
void CJNCurveSpeedWidget::onbtnAddClicked()
{
    if (m_btnAddDel->isChecked()) {
        m_editor->addKeyPointAtLine();
        m_btnAddDel->setIcon(QIcon(QStringLiteral(":/res/images/clipEdit/del.png")));
    } else {
        m_editor->deleteKeyPointAtLine();
        m_btnAddDel->setIcon(QIcon(QStringLiteral(":/res/images/clipEdit/add.png")));
    }
}

void CJNCurveSpeedWidget::onbtnResetClicked()
{
    {
        // The rollback restores the flag when the inner block ends, so isResetting() is already
        // back to its former value when signaleReserCurve goes out and the owner's answering curve
        // counts as a normal change.
        QScopedValueRollback<bool> resetting(m_resetting, true);
        m_editor->resetCurve();
    }
    emit signaleReserCurve();
}

void CJNCurveSpeedWidget::onkeyPointIntersectStatus(CJNBezierCurveEditor::IntersectStatus status)
{
    switch (status) {
    case CJNBezierCurveEditor::EndPointIntersect:
        // At an end point the button can neither add nor delete, so it is disabled and loses its
        // icon; its checked state is left alone until the next status sets it.
        m_btnAddDel->setEnabled(false);
        m_btnAddDel->setIcon(QIcon());
        break;
    case CJNBezierCurveEditor::KeyPointIntersect:
        m_btnAddDel->setEnabled(true);
        // setChecked emits toggled but not clicked, so following the line's position does not run
        // onbtnAddClicked and changes no key point.
        m_btnAddDel->setChecked(true);
        m_btnAddDel->setIcon(QIcon(QStringLiteral(":/res/images/clipEdit/del.png")));
        break;
    case CJNBezierCurveEditor::NoIntersect:
        m_btnAddDel->setEnabled(true);
        m_btnAddDel->setChecked(false);
        m_btnAddDel->setIcon(QIcon(QStringLiteral(":/res/images/clipEdit/add.png")));
        break;
    default:
        break;
    }
}

void CJNCurveSpeedWidget::on_curCurveVLinePosChange(double fraction)
{
    // With a length of 8000000 µs, the fraction 0.25 is reported as 2000000; before a length is
    // set the result is 0.
    emit signalCurveVLinePosChange(fraction * m_duration);
}
