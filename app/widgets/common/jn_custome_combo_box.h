#pragma once
// CJNCustomeComboBox: a combo box that shows item icons only while its pop-up is open (the
// player's aspect-ratio box). While open it shows item 0; when it closes it returns to the restore
// index, which its owner sets after reacting to the user's choice.

#include <QComboBox>
#include <QStringList>

class CJNCustomeComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit CJNCustomeComboBox(QWidget* parent = nullptr);

    // Icon file names; entry i belongs to combo item i + 1.
    void addItems(const QStringList& iconFiles);
    // Sets the restore index only; the current item changes when the pop-up closes.
    void setCurrentIndex(int index);
    int restoreIndex() const { return m_restoreIndex; }

    void showPopup() override;
    void hidePopup() override;

private:
    QStringList m_iconFiles;
    int m_restoreIndex = -1;
};
