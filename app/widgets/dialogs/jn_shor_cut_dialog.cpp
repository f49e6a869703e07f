/*
 * Takes the actions of a given widget once, at construction, and lays them out as two columns with
 * a thin divider between. Each action becomes a row: its text on the left, then one cap for each
 * key that keysOf finds in its shortcut. Later changes to the actions do not show in an open
 * dialog.
 */
#include "app/widgets/dialogs/jn_shor_cut_dialog.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QVBoxLayout>

CJNShorCutDialog::CJNShorCutDialog(QWidget* actionSource, QWidget* parent) : CJNBaseDialog(parent)
{
    setupTitleAndButtons(false);
    setTitle(tr("Keyboard shortcuts"));
    setButtonsVisible(false);

    // A null source gives an empty list and so two empty columns.
    const QList<QAction*> actions = actionSource ? actionSource->actions() : QList<QAction*>();
    const int n = actions.size();

    auto* content = new QWidget(this);
    auto* row = new QHBoxLayout(content);
    // Both bounds are inclusive. Five actions split into 0..1 and 2..4; a single one gives the
    // left column 0..-1, which is empty, and goes to the right.
    row->addLayout(buildColumn(content, actions, 0, n / 2 - 1));
    auto* divider = new QLabel(content);
    divider->setFixedWidth(1);
    divider->setObjectName("label_line");
    row->addWidget(divider);
    row->addLayout(buildColumn(content, actions, n / 2, n - 1));
    row->setSpacing(40);
    row->setContentsMargins(30, 40, 30, 40);
    addContentWidget(content, 10);
    resize(832, 380);
}

QStringList CJNShorCutDialog::keysOf(const QString& portableText)
{
    // Splitting "+" at itself would give two empty strings instead of one cap.
    if (portableText == "+")
        return {"+"};
    return portableText.split('+');
}

// The returned layout has no parent yet, so the caller must add it to a layout of owner, the
// widget that already owns the rows.
QLayout* CJNShorCutDialog::buildColumn(QWidget* owner, const QList<QAction*>& actions, int from, int to)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(20);
    column->setContentsMargins(0, 0, 0, 0);
    for (int i = from; i <= to && i < actions.size(); ++i) {
        QAction* action = actions.at(i);
        auto* container = new QWidget(owner);
        container->setObjectName("action_container");
        auto* line = new QHBoxLayout(container);
        line->setSpacing(26);
        auto* name = new QLabel(action->text(), container);
        name->setObjectName("label_white");
        line->addWidget(name);
        line->addStretch();

        // Portable text is the same on every platform and in every language, so the key names can
        // be compared with the fixed English ones below.
        const QStringList keys = keysOf(action->shortcut().toString(QKeySequence::PortableText));
        for (const QString& key : keys) {
            auto* cap = new QLabel(container);
            cap->setObjectName("label_white");
            cap->setAlignment(Qt::AlignCenter);
            static const struct
            {
                const char* key;
                const char* image;
            } kImageKeys[] = {{"Command", "key_command"},
                              {"Right", "key_right"},
                              {"Left", "key_left"},
                              {"Up", "key_up"},
                              {"Down", "key_down"}};
            bool drawn = false;
            // A key found in the table is drawn as an image through the style sheet and gets no
            // text: "Left" shows key_left.png at 15 by 15.
            for (const auto& imageKey : kImageKeys) {
                if (key == QLatin1String(imageKey.key)) {
                    cap->setFixedSize(15, 15);
                    cap->setStyleSheet(
                        QString("border-image:url(:/res/images/common/%1.png)").arg(imageKey.image));
                    drawn = true;
                    break;
                }
            }
            if (!drawn && key == "Space") {
                cap->setText(tr("Space"));
                cap->setFixedSize(56, 22);
            } else if (!drawn) {
                cap->setText(key);
            }
            line->addWidget(cap);
        }
        column->addWidget(container);
    }
    return column;
}
