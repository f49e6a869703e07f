/*
 * Builds a frameless modal dialog whose visible body is a child widget with a shadow, set inside a
 * translucent window. The constructor makes only the content row, which addContentWidget() fills.
 * setupTitleAndButtons() adds the title bar above it and the button bar below; until then
 * setTitle() and setButtonsVisible() do nothing. The mouse handlers let the user drag the window,
 * since it has no system title bar.
 */
#include "app/widgets/dialogs/jn_base_dialog.h"

#include "app/widgets/common/jn_shell_resources.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

CJNBaseDialog::CJNBaseDialog(QWidget* parent) : QDialog(parent)
{
    ensureShellResources();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // The dialog deletes itself on closing, so create it with new. After exec() returns the object
    // is gone; read its values earlier, for example on accepted().
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    auto* shadowWidget = new QWidget(this);
    shadowWidget->setObjectName("widget_shadow");
    m_shadowLayout = new QVBoxLayout(shadowWidget);
    m_shadowLayout->setContentsMargins(0, 0, 0, 0);
    m_shadowLayout->setSpacing(0);
    auto* contentWidget = new QWidget(shadowWidget);
    m_contentRow = new QHBoxLayout(contentWidget);
    m_contentRow->setContentsMargins(10, 0, 10, 0);
    // The content row alone has a stretch factor, so it takes the spare height and the bars added
    // later stay low.
    m_shadowLayout->addWidget(contentWidget, 7);

    auto* shadow = new QGraphicsDropShadowEffect(shadowWidget);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor("#707070"));
    shadow->setBlurRadius(4);
    shadowWidget->setGraphicsEffect(shadow);

    // The margin leaves room for the shadow on the translucent background.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->addWidget(shadowWidget);
}

// Call this once at most: a second call would build another pair of bars and point the members at
// those.
void CJNBaseDialog::setupTitleAndButtons(bool withDefaultButton)
{
    m_decorated = true;

    m_titleLabel = new QLabel("title", this);
    m_titleLabel->setFixedHeight(18);
    m_titleLabel->setObjectName("label_white");

    m_closeButton = new QPushButton(this);
    m_closeButton->setFixedSize(26, 26);
    m_closeButton->setObjectName("btn_close");
    m_closeButton->setIcon(QIcon(":/res/images/common/btn_close.png"));
    // Keeps Tab and clicks from moving the keyboard focus to the close button.
    m_closeButton->setFocusPolicy(Qt::NoFocus);

    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setFixedSize(80, 30);
    m_cancelButton->setObjectName("btn_cancel");
    m_okButton = new QPushButton(tr("OK"), this);
    m_okButton->setFixedSize(80, 30);
    m_okButton->setObjectName("btn_ok");
    if (withDefaultButton)
        m_defaultButton = new QPushButton(tr("Default"), this);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName("dialog_title");
    auto* titleLayout = new QHBoxLayout(m_titleBar);
    titleLayout->addStretch();
    titleLayout->addWidget(m_titleLabel);
    titleLayout->addStretch();
    titleLayout->addWidget(m_closeButton);
    titleLayout->setContentsMargins(6, 0, 0, 0);
    m_titleBar->installEventFilter(this);

    m_buttonBar = new QWidget(this);
    auto* buttonLayout = new QHBoxLayout(m_buttonBar);
    if (m_defaultButton)
        buttonLayout->addWidget(m_defaultButton);
    buttonLayout->addStretch();
    buttonLayout->addWidget(m_cancelButton);
    buttonLayout->addWidget(m_okButton);
    buttonLayout->setContentsMargins(0, 0, 20, 15);
    buttonLayout->setSpacing(20);

    // Cancel and the close button both end in reject(), so the result does not tell them apart.
    // The optional default button gets no handler here.
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);

    // The content row starts at index 0. Inserting the title bar there pushes it to 1, so index 2
    // puts the buttons below it.
    m_shadowLayout->insertWidget(0, m_titleBar);
    m_shadowLayout->insertWidget(2, m_buttonBar);
}

void CJNBaseDialog::setTitle(const QString& text)
{
    if (m_titleLabel)
        m_titleLabel->setText(text);
}

void CJNBaseDialog::setButtonsVisible(bool visible)
{
    if (m_buttonBar)
        m_buttonBar->setVisible(visible);
}

void CJNBaseDialog::addContentWidget(QWidget* widget, int margin)
{
    m_contentRow->addWidget(widget, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    // The margin belongs to the whole row, not to this widget: after calls with 10 and then 20,
    // everything sits inside 20.
    m_contentRow->setContentsMargins(margin, 0, margin, 0);
}

bool CJNBaseDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The title bar's events pass through here unchanged. Its mouse presses still start a drag,
    // because a plain QWidget ignores them and they travel up to the dialog's handlers.
    return QDialog::eventFilter(watched, event);
}

void CJNBaseDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Keeps the grab point within the window: with the window at (100, 100), a press at (130,
        // 110) stores (30, 10), and moving the pointer to (230, 160) puts the window at (200,
        // 150).
        const QPoint offset = event->globalPos() - pos();
        m_dragOffsetX = offset.x();
        m_dragOffsetY = offset.y();
    }
    QDialog::mousePressEvent(event);
}

void CJNBaseDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        move(event->globalPos() - QPoint(m_dragOffsetX, m_dragOffsetY));
    QDialog::mouseMoveEvent(event);
}

void CJNBaseDialog::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing any button ends the drag, though only the left one starts it.
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}
