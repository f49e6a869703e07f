#pragma once
// CJNUpdateDialog: the notice that a newer version is required. Ok opens the download address in
// the desktop's browser and leaves the notice up; Cancel closes it.

#include "app/widgets/dialogs/jn_base_dialog.h"

class CJNUpdateDialog : public CJNBaseDialog
{
    Q_OBJECT
public:
    CJNUpdateDialog(const QString& address, const QString& message, QWidget* parent = nullptr);

public slots:
    void onClickOk();
    void onClickCancel();

private:
    QPushButton* m_updateOkButton = nullptr;
    QString m_address;
};
