#pragma once
// CJNCategoryLists: what the effect pages and the audio library pages share: they ask the material
// service for the categories of one material query, show one checkable button per category in a
// row with previous and next buttons, and one paged material list per category in a stack. A click
// on a category shows its list and lets it load its first page. A failed category request is asked
// again the next time the page is shown.
//
// One request may be answered twice: the built-in catalogue's categories first, then the service's,
// which are added after them. When the service's answer is a failure, a line under the lists says
// "Online materials are unavailable" with a Retry button that asks again; the built-in categories
// stay in use meanwhile.

#include "app/browser/jn_effect_list_widget.h"
#include "app/web/jn_effect_info.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

class CJNHttpGetEffectManager;
class CLoadingForm;
class CJNOnlineUnavailableLine;
class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QWidget;

struct SJNCategoryStripLook
{
    int barHeight = 40;
    QString buttonName;
    QSize buttonSize;
    int widthPerCategory = 80;
    bool showNames = true;
    // The previous and next buttons lose their icons and go off once everything fits.
    bool resetArrowsWhenFitting = true;
};

class CJNCategoryLists : public QObject
{
    Q_OBJECT
public:
    // The strip goes into `stripHolder` (a horizontal layout of its own), the stack into
    // `stackLayoutHost`'s layout, the loading overlay over `page`.
    CJNCategoryLists(const SJNMaterialQuery& query, const SJNCategoryStripLook& look, QWidget* page,
                     QWidget* stripHolder, QStackedWidget* stack);

    // Asks for the categories (again after a failure); false when the request cannot be queued.
    bool requestCategories();
    // The page was shown: a failed category request is asked again.
    void pageShown();
    // The strip's available width changed.
    void setAvailableWidth(int width);
    int availableWidth() const { return m_available; }

    const QString& taskId() const { return m_taskId; }
    // The overlay over the page while the categories load (made when first needed).
    CLoadingForm* loadingForm() const;
    QListWidget* categoryBar() const { return m_categoryBar; }
    QButtonGroup* buttonGroup() const { return m_buttonGroup; }
    QStackedWidget* listStack() const { return m_stack; }
    const QList<QPushButton*>& categoryButtons() const { return m_categoryButtons; }
    const QStringList& categoryNames() const { return m_categoryNames; }
    QPushButton* prevButton() const { return m_prevButton; }
    QPushButton* nextButton() const { return m_nextButton; }
    QList<CJNEffectListWidget*> lists() const { return m_lists; }
    CJNEffectListWidget* currentList() const;
    bool categoriesFailed() const { return m_failed; }
    // The line saying the service failed, with its Retry button (placed under the lists when the
    // stack's parent lays out vertically; its owner may place it elsewhere).
    CJNOnlineUnavailableLine* unavailableLine() const { return m_unavailableLine; }

signals:
    // One per category list made, in order.
    void listCreated(CJNEffectListWidget* list);
    // The reply was for this page (whatever it said).
    void categoriesAnswered(bool success);

public slots:
    void on_btnClicked(QAbstractButton* button);
    void on_btnRightExtendClicked();
    void on_btnLeftExtendClicked();
    void soltGetEffectCategoryListFinish(QList<SJNEffectCategoryInfo> list, QString taskId, bool success);

private:
    void buildCategories(const QList<SJNEffectCategoryInfo>& categories);
    void updateStrip();
    void setArrow(QPushButton* button, bool on, bool previous);

    SJNMaterialQuery m_query;
    SJNCategoryStripLook m_look;
    QWidget* m_page = nullptr;
    QString m_taskId;
    CJNHttpGetEffectManager* m_client = nullptr;
    mutable CLoadingForm* m_loadingForm = nullptr;
    QStackedWidget* m_stack = nullptr;
    QButtonGroup* m_buttonGroup = nullptr;
    QListWidget* m_categoryBar = nullptr;
    QHBoxLayout* m_stripLayout = nullptr;
    QList<QPushButton*> m_categoryButtons;
    QStringList m_categoryNames;
    QList<CJNEffectListWidget*> m_lists;
    QPushButton* m_prevButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    CJNOnlineUnavailableLine* m_unavailableLine = nullptr;
    int m_available = 0;
    bool m_failed = false;
};
