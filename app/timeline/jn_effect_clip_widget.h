#pragma once
// CJNEffectClipWidget: the block of an item without media (captions, speech captions, compound
// captions, stickers, timeline effects, filters, adjustments): the clip block plus the kind's icon,
// the item's name and a guarded link to its edit-model object.

#include "app/timeline/jn_clip_widget.h"

class CJNEffectClipWidget : public CJNClipWidget
{
    Q_OBJECT
public:
    CJNEffectClipWidget(const int& trackType, const int& clipType, QWidget* parent = nullptr);

    // Icon resource of a kind.
    static QString iconPathForKind(int clipType);

    void setBoundObject(QObject* object) override;
    QObject* boundObject() const override { return m_boundRef.data(); }
    void refresh() override;
    int refreshedWidth() const override { return 2 * HandleWidth + std::max(innerWidthInView(), 0); }
    int innerWidth() const { return m_innerWidth; }
    const QImage& icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintContent(QPaintDevice* device);

    QImage m_icon;
    int m_innerWidth = 0;
    QPointer<QObject> m_boundRef;
};
