#pragma once
// CJNPageEffect: the browser's sticker, effect, transition and filter pages: the categories of one
// material query in a strip of buttons, one paged material list per category. Materials to add and
// previews are handed on; each category list's grid is announced so that the browser can connect it.

#include "app/browser/jn_base_page_panel.h"
#include "app/browser/jn_effect_list_widget.h"

#include <QList>

class CJNCategoryLists;
class CJNListWidget;
class QStackedWidget;

class CJNPageEffect : public CJNBasePagePanel
{
    Q_OBJECT
public:
    // Page kinds: 2 filters, 4 stickers, 5 transitions, 100 effects. `tabValues` is the browser's
    // list of its tabs (kept for the browser; the page does not read it).
    CJNPageEffect(const QList<int>& tabValues, int widthHint, int pageKind, QWidget* parent = nullptr);

    // The material query of a page kind.
    static SJNMaterialQuery queryForPageKind(int pageKind);

    int pageKind() const override { return m_pageKind; }
    void updatePreviewProgress(int64_t position, int64_t duration) override;
    CJNListWidget* currentListWidget() const override;
    QList<CJNListWidget*> listWidgets() const override;

    const SJNMaterialQuery& query() const { return m_query; }
    const QList<int>& tabValues() const { return m_tabValues; }
    CJNCategoryLists* categories() const { return m_categories; }

signals:
    void signalAssetAdd(const SJNAssetItemInfo* item);
    void signalPreview(SJNAssetItemInfo* item);
    void signalListWidgetAddConect(CJNListWidget* list);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QList<int> m_tabValues;
    int m_pageKind = 0;
    SJNMaterialQuery m_query;
    QStackedWidget* m_listStack = nullptr;
    CJNCategoryLists* m_categories = nullptr;
};
