/*
 * Swaps the contents of a combo box around its pop-up: showPopup() stores the current index and
 * loads the icons, hidePopup() goes back to the stored index. A setCurrentIndex() call made while
 * the pop-up is open replaces that index and so decides which item shows afterwards.
 */
#include "app/widgets/common/jn_custome_combo_box.h"

#include <QIcon>
#include <QSignalBlocker>

CJNCustomeComboBox::CJNCustomeComboBox(QWidget* parent) : QComboBox(parent) {}

void CJNCustomeComboBox::addItems(const QStringList& iconFiles)
{
    m_iconFiles = iconFiles;
}

void CJNCustomeComboBox::setCurrentIndex(int index)
{
    m_restoreIndex = index;
}

void CJNCustomeComboBox::showPopup()
{
    if (!m_iconFiles.isEmpty()) {
        m_restoreIndex = currentIndex();
        {
            // Without the blocker, this passing move to item 0 would emit currentIndexChanged as
            // if the user had chosen it.
            const QSignalBlocker blocker(this);
            QComboBox::setCurrentIndex(0);
        }
        // Item 0 gets no icon, and surplus file names are dropped: three names on a three-item box
        // fill items 1 and 2 only.
        for (int i = 0; i < m_iconFiles.size() && i + 1 < count(); ++i) {
            if (!m_iconFiles.at(i).isEmpty())
                setItemIcon(i + 1, QIcon(m_iconFiles.at(i)));
        }
    }
    QComboBox::showPopup();
}

void CJNCustomeComboBox::hidePopup()
{
    if (m_restoreIndex >= 0 && m_restoreIndex < count()) {
        // Only the item about to be shown in the closed box loses its icon; the next showPopup()
        // loads it again.
        setItemIcon(m_restoreIndex, QIcon());
        const QSignalBlocker blocker(this);
        QComboBox::setCurrentIndex(m_restoreIndex);
    }
    QComboBox::hidePopup();
}
