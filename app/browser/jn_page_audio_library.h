#pragma once
// CJNPageAudioLibrary: the music library or the sound library inside the audio page: the
// categories of one audio query in a strip of buttons above one paged list of tracks per category.
// Tracks to add and audio previews are handed on.

#include "app/browser/jn_effect_list_widget.h"

#include <QFrame>

class CJNCategoryLists;
class QStackedWidget;

class CJNPageAudioLibrary : public QFrame
{
    Q_OBJECT
public:
    // {200, 2, -1} for music, {200, 1, -1} for sounds.
    CJNPageAudioLibrary(const SJNMaterialQuery& query, QWidget* parent = nullptr);

    const SJNMaterialQuery& query() const { return m_query; }
    CJNCategoryLists* categories() const { return m_categories; }
    QWidget* navigationStrip() const { return m_navigationStrip; }

signals:
    void signalAssetAdd(const SJNAssetItemInfo* item);
    void signalAudioPreview(const SJNAssetItemInfo* item);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SJNMaterialQuery m_query;
    QWidget* m_navigationStrip = nullptr;
    QStackedWidget* m_listStack = nullptr;
    CJNCategoryLists* m_categories = nullptr;
};
