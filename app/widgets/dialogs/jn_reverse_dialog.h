#pragma once
// CJNReverseDialog: the progress of a clip being reversed. Its caller owns and deletes it; after
// Cancel the text no longer follows the converter's progress.

#include "app/widgets/dialogs/jn_base_dialog.h"

#include <QPointer>

class CJNReverseDialog : public CJNBaseDialog
{
    Q_OBJECT
public:
    explicit CJNReverseDialog(QWidget* parent = nullptr);

    void setProgress(int percent);
    bool isCancelled() const { return m_cancelled; }

public slots:
    void on_cancelClicked();

private:
    QPointer<QLabel> m_progressLabel;
    bool m_cancelled = false;
};
