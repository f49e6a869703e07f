#pragma once
// CJNBrowserPanel: the material browser beside the player: a column of eight tab buttons beside a
// stack of pages (the user's media, captions, stickers, effects, transitions, filters, the
// adjustment and audio). Pages are built on the first click of their tab and live as long as the
// panel. The panel re-emits its pages' signals as its own; the main edit window connects them and
// calls the operations below; nothing else reaches into it.

#include "app/model/jn_asset_item_info.h"
#include "app/widgets/common/jn_base_panel.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <cstdint>

class CJNClipWidget;
class CJNListWidget;
class CJNPageAdjust;
class CJNPageAsset;
class CJNPageAudio;
class CJNPageCaption;
class CJNPageEffect;
class QAbstractButton;
class QButtonGroup;
class QScrollArea;
class QStackedWidget;
class QToolButton;

// The browser's music preview (the audio page's player).
class CJNMusicPreviewPanel;

class CJNBrowserPanel : public CJNBasePanel
{
    Q_OBJECT
public:
    // The tabs, in the order they are made.
    enum Tab
    {
        TabAsset,
        TabCaption,
        TabSticker,
        TabEffect,
        TabTransition,
        TabFilter,
        TabAdjust,
        TabAudio,
        TabCount
    };

    explicit CJNBrowserPanel(QWidget* parent = nullptr);

    CJNPageAsset* pageAsset() const { return m_pageAsset; }
    CJNPageAudio* pageAudio() const { return m_pageAudio; }
    CJNPageCaption* pageCaption() const { return m_pageCaption; }
    CJNPageAdjust* pageAdjust() const { return m_pageAdjust; }
    // The sticker, effect, transition or filter page; null until its tab was first clicked.
    CJNPageEffect* pageEffect(Tab tab) const;
    // The audio page's music preview panel.
    CJNMusicPreviewPanel* musicPreviewPanel() const;
    QToolButton* tabButton(Tab tab) const { return m_tabButtons.value(tab); }
    QStackedWidget* pageStack() const { return m_stack; }
    QScrollArea* tabColumn() const { return m_scrollArea; }

    // The timeline editor, which receives the pages' drag cancellations and speech-caption starts.
    void setTimelineWidget(QWidget* timeline) { m_timeline = timeline; }
    QWidget* timelineWidget() const { return m_timeline; }

    // Runs the local-media page's import (its file picker), then shows that page.
    void importAsset();
    // The progress of a material previewed in the player: position and length in µs; the current
    // page marks it on its selected tile (the adjust and audio pages have none).
    void updatePreviewProgress(int64_t position, int64_t length);
    int64_t previewPosition() const { return m_previewPosition; }
    int64_t previewLength() const { return m_previewLength; }
    // Deselects the tiles of the current page's lists.
    void clearItemSelection();
    // The width of the local media page's navigation row when it was built.
    int controlWidth() const { return m_controlWidth; }

signals:
    void assetPreview(const SJNAssetItemInfo* item);
    void signalAddItem(const SJNAssetItemInfo* item);
    void signalPreview(SJNAssetItemInfo* item);
    void reloadAsset(const SJNAssetItemInfo* item, QString path);
    void browserTabChanged();
    void noItemSelected();

public slots:
    void on_btnClicked(QAbstractButton* button);
    // A block was clicked on the timeline: a transition block (track kind 3) opens the Transition
    // tab. The main edit window, which knows the blocks, hands over the kind.
    void on_ClipClickedbyTimeline(int trackKind);
    void onClearItemSelect(CJNClipWidget* block);
    // The files the timeline uses (one entry per use): marked on the local media page's tiles.
    void on_AssetRefCountChanged(QStringList paths, bool used);
    void on_ClearAssetRef();
    void onCurrentTabChanged(int index);
    void soltListWidgetAddConect(CJNListWidget* list);

protected:
    // The tab column: its scroll bar while the tabs do not fit.
    void fitTabColumn();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUi();
    void buildTabs();
    QToolButton* makeTabButton(const QString& label, const QString& offIcon, const QString& onIcon);
    CJNPageEffect* buildEffectPage(const QList<int>& values, int kind);
    void showPage(QWidget* page);

    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_tabColumn = nullptr;
    // The spacing the style gives between the tabs, kept for when the column fits again.
    int m_tabSpacing = 0;
    QButtonGroup* m_tabGroup = nullptr;
    QList<QToolButton*> m_tabButtons;
    CJNPageAsset* m_pageAsset = nullptr;
    CJNPageCaption* m_pageCaption = nullptr;
    CJNPageEffect* m_pageSticker = nullptr;
    CJNPageEffect* m_pageEffect = nullptr;
    CJNPageEffect* m_pageTransition = nullptr;
    CJNPageEffect* m_pageFilter = nullptr;
    CJNPageAdjust* m_pageAdjust = nullptr;
    CJNPageAudio* m_pageAudio = nullptr;
    QPointer<QWidget> m_timeline;
    int m_controlWidth = 0;
    int64_t m_previewPosition = 0;
    int64_t m_previewLength = 0;
};
