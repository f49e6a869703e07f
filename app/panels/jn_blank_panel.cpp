/*
 * Builds, once in the constructor, an empty strip 40 pixels high above a container with a centred
 * label; Qt's parent chain owns the widgets, so the page has no state to update and nothing to
 * free itself.
 */
#include "app/panels/jn_blank_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CJNBlankPanel::CJNBlankPanel(QWidget* parent)
    : QFrame(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* title = new QWidget(this);
    title->setObjectName(QStringLiteral("widgetTitleBlank"));
    title->setFixedHeight(40);
    layout->addWidget(title);

    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("widget_container"));
    auto* containerLayout = new QHBoxLayout(container);
    auto* notice = new QLabel(tr("No clip selected"), container);
    notice->setAlignment(Qt::AlignCenter);
    containerLayout->addWidget(notice);
    layout->addWidget(container);
}
