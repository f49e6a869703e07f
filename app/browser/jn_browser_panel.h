#pragma once
// CJNBrowserPanel: the material browser beside the player. This build has its local-media and audio
// pages (the project's imported files, kept with the draft); the material centre's pages come with
// the material service, which is unavailable here. The main edit window connects its signals and
// calls the operations below; nothing else reaches into it.

#include "app/model/jn_asset_item_info.h"

#include <QPointer>
#include <QSet>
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

    // Opens the file picker of the local-media page and shows that page.
    void importAsset();
    // The progress of a material previewed in the player: position and length in µs.
    void updatePreviewProgress(int64_t position, int64_t length);
    int64_t previewPosition() const { return m_previewPosition; }
    int64_t previewLength() const { return m_previewLength; }
    void clearItemSelection();
    // The materials the timeline uses (marked on their tiles).
    QSet<QString> usedAssetPaths() const { return m_usedPaths; }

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
    void on_AssetRefCountChanged(QStringList paths, bool used);
    void on_ClearAssetRef();

private:
    QTabWidget* m_tabs = nullptr;
    CJNPageAsset* m_pageAsset = nullptr;
    CJNPageAudio* m_pageAudio = nullptr;
    QPointer<QWidget> m_timeline;
    QSet<QString> m_usedPaths;
    int64_t m_previewPosition = 0;
    int64_t m_previewLength = 0;
};
