#pragma once
// CJNPageCaption: the browser's "Caption" page. Its "NewCaption" tab offers a plain default caption
// tile followed by the built-in caption styles and those of the material service (a line says when
// the service did not answer); its "CaptionIdent" tab starts speech captions through the timeline
// editor, saying whether the existing captions go first; its "Templates" tab lists the built-in
// compound caption templates (a title with its subtitle and the like), added at the needle as the
// caption styles are.

#include "app/browser/jn_base_page_panel.h"
#include "app/browser/jn_effect_list_widget.h"
#include "app/widgets/common/jn_item_type.h"

#include <QList>
#include <QPoint>

class CJNIconItem;
class CJNOnlineUnavailableLine;
class QAbstractButton;
class QCheckBox;
class QPushButton;
class QStackedWidget;

class CJNPageCaption : public CJNBasePagePanel
{
    Q_OBJECT
public:
    explicit CJNPageCaption(QWidget* parent = nullptr);

    // Makes sure the default tile exists and the first page of styles was asked for.
    void ensureLoaded();
    void deselectDefaultCaption();

    void updatePreviewProgress(int64_t position, int64_t duration) override;
    int pageKind() const override { return int(m_tabButtons.size()); }
    CJNListWidget* currentListWidget() const override;

    CJNEffectListWidget* captionList() const { return m_captionList; }
    CJNEffectListWidget* templateList() const { return m_templateList; }
    CJNIconItem* defaultTile() const { return m_defaultTile; }
    QCheckBox* clearExistingBox() const { return m_clearExisting; }
    QPushButton* identifyButton() const { return m_identifyButton; }
    const QList<QAbstractButton*>& tabButtons() const { return m_tabButtons; }
    QStackedWidget* stack() const { return m_stack; }
    bool isLoaded() const { return m_loaded; }
    CJNOnlineUnavailableLine* unavailableLine() const { return m_unavailableLine; }

signals:
    void clipAddCancel(JNItemType type);
    void signalIdentifyCaption(bool clearExisting);
    void signalAssetAdd(const SJNAssetItemInfo* item);
    void signalPreview(SJNAssetItemInfo* item);

public slots:
    void onTargetChanged(QObject* target);
    void defaultCaptionAdd();
    void on_btnClicked(QAbstractButton* button);
    void onIdentifybtnClicked();
    void on_captionPreview(SJNAssetItemInfo* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildIdentifyPanel();

    CJNEffectListWidget* m_captionList = nullptr;
    CJNEffectListWidget* m_templateList = nullptr;
    SJNMaterialQuery m_templateQuery{3, 2, kCompoundCaptionQueryKind};
    CJNIconItem* m_defaultTile = nullptr;
    bool m_loaded = false;
    SJNMaterialQuery m_query{3, 2, 1};
    QPoint m_dragStart;
    QStackedWidget* m_stack = nullptr;
    QList<QAbstractButton*> m_tabButtons;
    QCheckBox* m_clearExisting = nullptr;
    QPushButton* m_identifyButton = nullptr;
    CJNOnlineUnavailableLine* m_unavailableLine = nullptr;
    // The service's caption style list failed and no retry was asked since.
    bool m_serviceFailed = false;
};
