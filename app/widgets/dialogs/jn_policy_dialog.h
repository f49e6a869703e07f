#pragma once
// CJNPolicyDialog: shows one HTML page (the service agreement, the privacy policy) read-only.

#include "app/widgets/dialogs/jn_base_dialog.h"

class QTextEdit;

class CJNPolicyDialog : public CJNBaseDialog
{
    Q_OBJECT
public:
    CJNPolicyDialog(const QString& title, const QString& filePath, QWidget* parent = nullptr);

    QTextEdit* textView() const { return m_view; }

public slots:
    void onLoadFinished();

private:
    QTextEdit* m_view = nullptr;
};
