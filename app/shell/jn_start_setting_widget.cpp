/*
 * Builds a small fixed-size panel of four rows and reports presses on three of them through
 * signalSettingArrowClick, with a code that tells which row it was. The constructor creates the
 * rows and installs the panel as event filter on each; from then on eventFilter does all the work,
 * for presses as well as for the hover colour. The version row changes colour like the others but
 * sends no signal. What a press opens is up to the receiver of the signal.
 */
#include "app/shell/jn_start_setting_widget.h"

#include "app/model/jn_engine_manager.h"
#include "app/widgets/common/jn_shell_resources.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Neither style names a selector, so it applies to the widget it is set on and to the children
// inside it: the labels change colour together with their row.
const char* const kRowStyle = "background: #1B1D21";
const char* const kRowHoverStyle = "background: #222429";

// Returns the row and, through the last parameter, its layout. The row owns the layout, so the
// caller only fills it.
QWidget* MakeRow(QWidget* parent, const char* name, const char* layoutName, int spacing, QHBoxLayout** layout)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    *layout = new QHBoxLayout(row);
    (*layout)->setObjectName(layoutName);
    (*layout)->setSpacing(spacing);
    (*layout)->setContentsMargins(20, 0, 20, 0);
    return row;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

CJNStartSettingWidget::CJNStartSettingWidget(QWidget* parent) : QFrame(parent), m_ui(new Ui)
{
    ensureShellResources();
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    // One pointer serves all four rows and each MakeRow call redirects it, so a row must be filled
    // before the next one is made.
    QHBoxLayout* row = nullptr;
    m_ui->widget = MakeRow(this, "widget", "horizontalLayout_4", 20, &row);
    m_ui->btn_seticon = new QPushButton(m_ui->widget);
    m_ui->btn_seticon->setObjectName("btn_seticon");
    m_ui->btn_seticon->setFixedSize(14, 14);
    m_ui->label_settingText = MakeLabel(m_ui->widget, "label_settingText", tr("Settings"));
    row->addWidget(m_ui->btn_seticon);
    row->addWidget(m_ui->label_settingText);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_ui->widget_Agreement = MakeRow(this, "widget_Agreement", "horizontalLayout_3", 0, &row);
    m_ui->label_AgreememtText =
        MakeLabel(m_ui->widget_Agreement, "label_AgreememtText", tr("User agreement"));
    m_ui->label_Agreement = MakeLabel(m_ui->widget_Agreement, "label_Agreement", QString());
    m_ui->label_Agreement->setFixedSize(10, 10);
    row->addWidget(m_ui->label_AgreememtText);
    // The expanding spacer takes up the spare width and so pushes the label after it to the right
    // edge.
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_ui->label_Agreement);

    m_ui->widget_Private = MakeRow(this, "widget_Private", "horizontalLayout_2", 0, &row);
    m_ui->label_clauseText = MakeLabel(m_ui->widget_Private, "label_clauseText", tr("Privacy policy"));
    m_ui->label_Private = MakeLabel(m_ui->widget_Private, "label_Private", QString());
    m_ui->label_Private->setFixedSize(10, 10);
    row->addWidget(m_ui->label_clauseText);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_ui->label_Private);

    m_ui->widget_Version = MakeRow(this, "widget_Version", "horizontalLayout", 0, &row);
    m_ui->label_versionText = MakeLabel(m_ui->widget_Version, "label_versionText", tr("Version"));
    m_ui->label_version = MakeLabel(m_ui->widget_Version, "label_version", QStringLiteral("1.0.0"));
    row->addWidget(m_ui->label_versionText);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_ui->label_version);

    // This list sets the order from top to bottom.
    for (QWidget* w : {m_ui->widget, m_ui->widget_Agreement, m_ui->widget_Private, m_ui->widget_Version})
        layout->addWidget(w);

    setFixedSize(227, 165);
    // Installed only after all rows exist, because eventFilter compares against all four pointers
    // in m_ui.
    m_ui->widget->installEventFilter(this);
    m_ui->widget_Private->installEventFilter(this);
    m_ui->widget_Agreement->installEventFilter(this);
    m_ui->widget_Version->installEventFilter(this);
    // Replaces the text the label was created with.
    m_ui->label_version->setText(appVersionString());
    setStyleSheet(kRowStyle);
}

CJNStartSettingWidget::~CJNStartSettingWidget()
{
    // Frees just the structure of pointers. The widgets are children of the panel and are deleted
    // by the base class afterwards.
    delete m_ui;
}

bool CJNStartSettingWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Also makes the cast below valid, since these four objects are known to be widgets. A press
    // on a plain text label is ignored by the label and passed up to its row, so it arrives here
    // too.
    const bool row = watched == m_ui->widget || watched == m_ui->widget_Agreement ||
                     watched == m_ui->widget_Private || watched == m_ui->widget_Version;
    if (row) {
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::MouseButtonPress) {
            if (watched == m_ui->widget_Agreement)
                emit signalSettingArrowClick(ARROW_AGREEMENT);
            else if (watched == m_ui->widget_Private)
                emit signalSettingArrowClick(ARROW_PRIVATE);
            else if (watched == m_ui->widget)
                emit signalSettingArrowClick(ARROW_SETTINGS);
        } else if (event->type() == QEvent::Enter) {
            widget->setStyleSheet(kRowHoverStyle);
        } else if (event->type() == QEvent::Leave) {
            widget->setStyleSheet(kRowStyle);
        }
    }
    // The base class returns false, so nothing is swallowed and the row still gets its event.
    return QFrame::eventFilter(watched, event);
}
