#pragma once
// CJNListWidgetItemDraft: the tile of one draft in the start window's drafts list: its cover, its
// name (renamable in place), the size of its project file and its duration, a "more" menu (Rename,
// Copy, Delete) and, in manage mode, a select button. It reports what the user does through signals;
// the start window does the file work.
//
// The cover is read at the tile's size, and only when asked (loadCover): the start window loads the
// visible tiles' covers first.

#include "app/widgets/common/jn_base_item.h"

#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QGridLayout;
class QHBoxLayout;
class QMenu;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QRadioButton;
class QToolButton;

class CJNListWidgetItemDraft : public CJNBaseItem
{
    Q_OBJECT
public:
    // What the tile shows beside its cover: a listed draft, one completed from its folder, or one
    // whose project is not whole (it never opens).
    enum DraftMark
    {
        MarkNone = 0,
        MarkRecovered = 1,
        MarkDamaged = 2
    };

    CJNListWidgetItemDraft(QListWidgetItem* item, QWidget* parent = nullptr);

    void setName(const QString& name);
    void setFileSize(quint64 bytes);
    void setDuration(quint64 microseconds);
    // Remembers the cover file; it is read by loadCover.
    void setCoverPath(const QString& path);
    void setDraftMark(DraftMark mark);

    // Reads the cover at the size the tile shows it (once); a missing, unreadable or empty picture
    // leaves the preview black. True when a picture was read.
    bool loadCover();
    bool coverLoaded() const { return m_coverRead; }

    void setSelected(bool selected) override;
    SJNAssetItemInfo assetItemInfo() override;

    QString name() const { return m_name; }
    QString coverPath() const { return m_coverPath; }
    DraftMark draftMark() const { return m_mark; }
    bool selectMode() const { return m_selectMode; }
    bool isHovered() const { return m_hovered; }
    QListWidgetItem* listItem() const { return m_item; }

    // The widgets the tests and the style sheet reach.
    QWidget* previewWidget() const { return widgetPreview; }
    QLabel* coverLabel() const { return labelPreview; }
    QLineEdit* nameEdit() const { return m_itemName; }
    QLabel* fileSizeLabel() const { return lbFilesize; }
    QLabel* durationLabel() const { return lbFiletime; }
    QToolButton* moreButton() const { return btnMore; }
    // The "more" menu (Rename, Copy, Delete), made on first use.
    QMenu* moreMenu();
    QRadioButton* selectButton() const { return btnSelect; }

    // The clock of the shared release debounce (milliseconds); tests replace it. Null restores it.
    static void setReleaseClock(std::function<qint64()> clock);

signals:
    void itemClicked(QListWidgetItem* item, int index);
    void itemCopyClicked(QListWidgetItem* item, int index);
    void itemDeleteClicked(QListWidgetItem* item, int index);
    void itemNameChanged(QListWidgetItem* item, const QString& name);

public slots:
    void onbtnSelectclicked(bool checked);
    void onactionTriggered();
    void onitemNameEditFinished();
    void onBackHome();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void initUi();
    void placeCover();
    void setTileStyle(bool hovered);

    QWidget* widgetPreview = nullptr;
    QLineEdit* m_itemName = nullptr;
    QLabel* lbFilesize = nullptr;
    QLabel* lbFiletime = nullptr;
    QString m_name;
    QListWidgetItem* m_item = nullptr;
    QToolButton* btnMore = nullptr;
    QRadioButton* btnSelect = nullptr;
    QLabel* labelPreview = nullptr;
    QGridLayout* m_previewGrid = nullptr;
    QLabel* m_markLabel = nullptr; // made for marked drafts only
    QHBoxLayout* m_bottomRow = nullptr;
    QPixmap m_cover;
    QSize m_coverSize; // the picture's own size (its aspect places the label)
    QString m_coverPath;
    bool m_coverRead = false;
    int m_index = 0;
    bool m_selectMode = false;
    bool m_menuChosen = false;
    bool m_opened = false;
    DraftMark m_mark = MarkNone;
    bool m_hovered = false;
};

// "HH:MM:SS" with hours, else "MM:SS"; "0.00s" under a second. Whole days are dropped.
QString formatDuration(qint64 milliseconds);
// Bytes in the largest unit below 1024 of it (B, KB, MB, GB, TB, PB), with up to two decimals:
// "500B", "1.5KB", "2MB".
QString formatFileSize(quint64 bytes);
