/*
 * Lays out a page as a fixed-height navigation row above a content container and settles how drags
 * are answered. A drag entering the page is judged by its position first, then by
 * acceptDragAction(), which picks the drop action from the drag's source. Derived pages fill the
 * two widgets through navigationWidget() and containerWidget(), and can use the same helper for
 * move and drop events.
 */
#include "app/browser/jn_base_page_panel.h"

#include <QDragEnterEvent>
#include <QVBoxLayout>

CJNBasePagePanel::CJNBasePagePanel(int widthHint, QWidget* parent) : QFrame(parent), m_widthHint(widthHint)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CJNBasePagePanel"));
    resize(400, 300);
    setWindowTitle(tr("Frame"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    m_navigation = new QWidget(this);
    m_navigation->setObjectName(QStringLiteral("widget_navigation"));
    m_navigation->setMinimumSize(0, 40);
    m_navigation->setMaximumSize(16777215, 40);
    m_navigation->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QFont font = m_navigation->font();
    font.setPixelSize(12);
    m_navigation->setFont(font);
    layout->addWidget(m_navigation);

    m_container = new QWidget(this);
    m_container->setObjectName(QStringLiteral("widget_sub_container"));
    layout->addWidget(m_container);
}

void CJNBasePagePanel::updatePreviewProgress(int64_t, int64_t) {}

bool CJNBasePagePanel::acceptDragAction(QDropEvent* event)
{
    // A drag of this program's own tiles moves; a file manager that saw a move accepted would delete
    // the user's file, so what comes from outside is only ever copied.
    if (event->source()) {
        event->setDropAction(Qt::MoveAction);
    } else if (event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
    } else {
        event->ignore();
        return false;
    }
    // accept() keeps the action set above; acceptProposedAction() would put the source's proposal
    // back.
    event->accept();
    return true;
}

void CJNBasePagePanel::dragEnterEvent(QDragEnterEvent* event)
{
    // Both sides are in the panel's coordinates, because the container is its direct child.
    if (m_container->geometry().contains(event->pos()))
        acceptDragAction(event);
    else
        event->ignore();
}
