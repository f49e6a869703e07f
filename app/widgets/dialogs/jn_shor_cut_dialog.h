#pragma once
// CJNShorCutDialog: lists the actions of a widget (the main window's shortcut menu) with their key
// caps, the first half in the left column and the rest in the right one.

#include "app/widgets/dialogs/jn_base_dialog.h"

#include <QList>

class QAction;
class QLayout;

class CJNShorCutDialog : public CJNBaseDialog
{
    Q_OBJECT
public:
    explicit CJNShorCutDialog(QWidget* actionSource, QWidget* parent = nullptr);

    // The key caps of a shortcut in portable text form: "+" alone is one cap, anything else is
    // split at every "+".
    static QStringList keysOf(const QString& portableText);

private:
    QLayout* buildColumn(QWidget* owner, const QList<QAction*>& actions, int from, int to);
};
