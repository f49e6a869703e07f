/*
 * Turns a left-button drag over a spin box's text into value steps, and a plain click into
 * ordinary text editing. Each box installs itself as event filter on its line edit and hands the
 * events to the static helpers of JNSpinBoxDrag, which keep the gesture's state in the box: the
 * press point, the point the steps are measured from and the dragging flag. The filter works only
 * while the box lacks the focus; once focused, the line edit gets its events as usual until
 * Return, Escape or another focus change ends the editing.
 */
#include "app/widgets/jn_spin_box.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWheelEvent>

#include <climits>

// The two boxes share every step of the gesture; only the value type and a few looks differ.
struct JNSpinBoxDrag
{
    // Reads the shown text rather than value(), which lags behind typed text while keyboard
    // tracking is off.
    static double parsedValue(CJNDoubleSpinBox* box)
    {
        return box->valueFromText(box->lineEdit()->text());
    }
    static int parsedValue(CJNSpinBox* box) { return box->valueFromText(box->lineEdit()->text()); }

    static void applyDelta(CJNDoubleSpinBox* box, int dx)
    {
        // One single step per pixel, negative to the left: with a step of 10, 3 pixels add 30, or
        // 300 with Shift. The comparison is exact, so Shift together with another modifier does
        // not speed it up.
        double step = box->singleStep() * dx;
        if (QApplication::keyboardModifiers() == Qt::ShiftModifier)
            step *= 10;
        box->setValue(parsedValue(box) + step);
    }
    static void applyDelta(CJNSpinBox* box, int dx)
    {
        // Computed in 64 bits and bounded to int before the cast, as a large step times the
        // distance can overflow; setValue() then applies the box's own range.
        box->setValue(int(qBound<qint64>(INT_MIN, qint64(parsedValue(box)) + qint64(box->singleStep()) * dx, INT_MAX)));
    }

    static Qt::CursorShape dragCursor(CJNDoubleSpinBox*) { return Qt::ArrowCursor; }
    static Qt::CursorShape dragCursor(CJNSpinBox*) { return Qt::BlankCursor; }

    // Returns true when the event is consumed; sets handled false for events left to the base.
    template <class Box>
    static bool filter(Box* box, QObject* watched, QEvent* event, bool& handled)
    {
        handled = true;
        QLineEdit* edit = box->lineEdit();
        if (watched != edit || !edit->isEnabled() || box->hasFocus()) {
            handled = false;
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton)
                break;
            if (!box->isReadOnly() && !box->m_dragging) {
                box->m_pressPoint = me->pos();
                box->m_lastPoint = me->pos();
            }
            // Consumed even for a read-only box, so the line edit does not start a text selection.
            return true;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (!(me->buttons() & Qt::LeftButton))
                break;
            if (box->isReadOnly())
                return true;
            if (!box->m_dragging &&
                (me->pos() - box->m_pressPoint).manhattanLength() > QApplication::startDragDistance()) {
                box->m_dragging = true;
                box->setCursor(dragCursor(box));
                emit box->startTracking();
            }
            if (!box->m_dragging) {
                // Below the drag threshold the reference point follows the pointer, so the value
                // does not jump when the drag starts. With a threshold of 10, a press at x = 20
                // and moves to 26 and 32 start the drag at 32 with a step of 6, not 12.
                box->m_lastPoint = me->pos();
                return true;
            }
            applyDelta(box, me->pos().x() - box->m_lastPoint.x());
            // m_lastPoint stays fixed during the drag, so each distance is measured from the place
            // the cursor is put back to. A move event caused by putting it back has distance 0 and
            // adds nothing.
            QCursor::setPos(edit->mapToGlobal(box->m_lastPoint));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton) {
                if (box->isReadOnly())
                    return true;
                if (!box->m_dragging) {
                    box->setFocus(Qt::OtherFocusReason);
                } else {
                    // Reset before endTracking, so that its slots already see isDragging() as
                    // false.
                    box->m_dragging = false;
                    box->unsetCursor();
                    edit->setCursor(Qt::SizeHorCursor);
                    emit box->endTracking();
                }
                return true;
            }
            if (me->button() == Qt::RightButton) {
                if (box->m_dragging)
                    return true;
                bool menuHandled = false;
                // The slot answers through the reference, so it must run within the emit. If none
                // claims the click, a writable box takes the focus instead.
                emit box->showFunctionMenu(menuHandled);
                if (!menuHandled && !box->isReadOnly())
                    box->setFocus(Qt::OtherFocusReason);
                return true;
            }
            break;
        }
        default:
            break;
        }
        handled = false;
        return false;
    }

    static void setUp(QAbstractSpinBox* box)
    {
        // Typing sends no valueChanged for each keystroke, only once the entry is finished.
        box->setKeyboardTracking(false);
        box->setAccelerated(true);
        // Looked up as a child because lineEdit() is protected in QAbstractSpinBox.
        QLineEdit* edit = box->findChild<QLineEdit*>();
        edit->setFocusPolicy(Qt::TabFocus);
        edit->setCursor(Qt::SizeHorCursor);
        edit->installEventFilter(box);
    }

    static void focusIn(QLineEdit* edit)
    {
        edit->setFocusPolicy(Qt::StrongFocus);
        edit->setCursor(Qt::IBeamCursor);
        edit->selectAll();
    }

    static void focusOut(QLineEdit* edit, QFocusEvent* event)
    {
        edit->setFocusPolicy(Qt::TabFocus);
        // A popup such as the context menu takes the focus only for a while, so the text cursor
        // stays.
        if (event->reason() != Qt::PopupFocusReason)
            edit->setCursor(Qt::SizeHorCursor);
    }

    // Returns true when the key is dealt with here and the base must not see it.
    template <class Box>
    static bool key(Box* box, QKeyEvent* event)
    {
        switch (event->key()) {
        case Qt::Key_Escape:
            // Undone before the focus goes, because losing the focus makes the base commit
            // whatever text stands in the edit.
            box->lineEdit()->undo();
            box->clearFocus();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            return true;
        default:
            return false;
        }
    }
};

CJNDoubleSpinBox::CJNDoubleSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
    setFixedSize(70, 20);
    JNSpinBoxDrag::setUp(this);
}

void CJNDoubleSpinBox::stepBy(int steps)
{
    QDoubleSpinBox::stepBy(steps);
    // The base selects the text after a step; this takes the selection away again.
    lineEdit()->deselect();
}

bool CJNDoubleSpinBox::eventFilter(QObject* watched, QEvent* event)
{
    bool handled = false;
    const bool consumed = JNSpinBoxDrag::filter(this, watched, event, handled);
    // The filter's result counts only when it dealt with the event; otherwise the base decides.
    return handled ? consumed : QDoubleSpinBox::eventFilter(watched, event);
}

void CJNDoubleSpinBox::focusInEvent(QFocusEvent* event)
{
    JNSpinBoxDrag::focusIn(lineEdit());
    QDoubleSpinBox::focusInEvent(event);
}

void CJNDoubleSpinBox::focusOutEvent(QFocusEvent* event)
{
    JNSpinBoxDrag::focusOut(lineEdit(), event);
    QDoubleSpinBox::focusOutEvent(event);
    lineEdit()->deselect();
}

void CJNDoubleSpinBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        // Emitted before the base call, because the base steps the value inside its press handler
        // when an arrow is hit. Presses on the text of an unfocused box go through the filter
        // instead.
        emit startTracking();
    }
    QDoubleSpinBox::mousePressEvent(event);
}

void CJNDoubleSpinBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
        emit endTracking();
    }
    QDoubleSpinBox::mouseReleaseEvent(event);
}

void CJNDoubleSpinBox::contextMenuEvent(QContextMenuEvent* event)
{
    // Without the focus, a right click is answered by showFunctionMenu from the filter.
    if (hasFocus() && !m_dragging)
        QDoubleSpinBox::contextMenuEvent(event);
}

void CJNDoubleSpinBox::keyPressEvent(QKeyEvent* event)
{
    if (JNSpinBoxDrag::key(this, event))
        return;
    QDoubleSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Only after the base has handled the key and committed the text; without the focus, the
        // text can be dragged again.
        clearFocus();
        lineEdit()->deselect();
    }
}

CJNSpinBox::CJNSpinBox(QWidget* parent)
    : QSpinBox(parent)
{
    JNSpinBoxDrag::setUp(this);
}

void CJNSpinBox::stepBy(int steps)
{
    QSpinBox::stepBy(steps);
    lineEdit()->deselect();
}

bool CJNSpinBox::eventFilter(QObject* watched, QEvent* event)
{
    bool handled = false;
    const bool consumed = JNSpinBoxDrag::filter(this, watched, event, handled);
    return handled ? consumed : QSpinBox::eventFilter(watched, event);
}

void CJNSpinBox::focusInEvent(QFocusEvent* event)
{
    JNSpinBoxDrag::focusIn(lineEdit());
    QSpinBox::focusInEvent(event);
}

void CJNSpinBox::focusOutEvent(QFocusEvent* event)
{
    JNSpinBoxDrag::focusOut(lineEdit(), event);
    QSpinBox::focusOutEvent(event);
}

void CJNSpinBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        emit startTracking();
    }
    QSpinBox::mousePressEvent(event);
}

void CJNSpinBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
        emit endTracking();
    }
    QSpinBox::mouseReleaseEvent(event);
}

void CJNSpinBox::contextMenuEvent(QContextMenuEvent* event)
{
    if (hasFocus() && !m_dragging)
        QSpinBox::contextMenuEvent(event);
}

void CJNSpinBox::keyPressEvent(QKeyEvent* event)
{
    if (JNSpinBoxDrag::key(this, event))
        return;
    QSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        clearFocus();
}

void CJNDoubleSpinBox::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        // An ignored wheel event goes on to the parent, so a scrolling panel around the box can
        // still use it.
        event->ignore();
        return;
    }
    QDoubleSpinBox::wheelEvent(event);
}

void CJNSpinBox::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        // Passed on to the parent, as in the double box.
        event->ignore();
        return;
    }
    QSpinBox::wheelEvent(event);
}
