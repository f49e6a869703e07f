#pragma once
// CJNBrowserPanel: the material browser beside the player. This build has its local-media and audio
// pages (the project's imported files, kept with the draft); the material centre's pages come with
// the material service, which is unavailable here. The panel re-emits its pages' signals as its own;
// the main edit window connects them and calls the operations below; nothing else reaches into it.

#include "app/model/jn_asset_item_info.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>

class CJNClipWidget;
class CJNPageAsset;
class CJNPageAudio;
class QTabWidget;

// The browser's music preview (the audio page's player): not part of this build.
class CJNMusicPreviewPanel;

class CJNBrowserPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CJNBrowserPanel(QWidget* parent = nullptr);

    CJNPageAsset* pageAsset() const { return m_pageAsset; }
    CJNPageAudio* pageAudio() const { return m_pageAudio; }
    // Null: the music preview panel comes with the audio materials of the material centre.
    CJNMusicPreviewPanel* musicPreviewPanel() const { return nullptr; }

    // The timeline editor, which the browser's pages hand materials to.
    void setTimelineWidget(QWidget* timeline) { m_timeline = timeline; }
    QWidget* timelineWidget() const { return m_timeline; }

    // Runs the local-media page's import (its file picker), then shows that page.
    void importAsset();
    // The progress of a material previewed in the player: position and length in µs; the local
    // media page marks it on its selected tile while it is the current page.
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
    void on_ClipClickedbyTimeline(CJNClipWidget* block);
    void onClearItemSelect(CJNClipWidget* block);
    // The files the timeline uses (one entry per use): marked on the local media page's tiles.
    void on_AssetRefCountChanged(QStringList paths, bool used);
    void on_ClearAssetRef();
    void onCurrentTabChanged(int index);

private:
    QTabWidget* m_tabs = nullptr;
    CJNPageAsset* m_pageAsset = nullptr;
    CJNPageAudio* m_pageAudio = nullptr;
    QPointer<QWidget> m_timeline;
    int m_controlWidth = 0;
    int64_t m_previewPosition = 0;
    int64_t m_previewLength = 0;
};
