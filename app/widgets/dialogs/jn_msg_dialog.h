#pragma once
// CJNMsgDialog: the application's message box. exec() answers 1 for Ok, 0 for Cancel or Escape.

#include "app/widgets/dialogs/jn_base_dialog.h"

class CJNMsgDialog : public CJNBaseDialog
{
    Q_OBJECT
public:
    CJNMsgDialog(const QString& title, const QString& message, QWidget* parent = nullptr,
                 bool showCancel = false);

    void setMessage(const QString& text);

private:
    QPushButton* m_msgOkButton = nullptr;
    QLabel* m_msgTitleLabel = nullptr;
    QLabel* m_messageLabel = nullptr;
};
