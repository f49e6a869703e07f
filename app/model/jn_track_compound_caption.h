#pragma once
// CJNTrackCompoundCaption: the edit model's handle on one compound caption of a video track: the
// text items of one package under a common transform. It holds one counted reference to the engine
// object, forwards every change to it and caches the transform and the text items by index, so that
// a detached compound caption still answers from what it last knew.

#include "engine/foundation/nv_color.h"
#include "engine/foundation/nv_types.h"

#include <QMap>
#include <QObject>
#include <QPointF>
#include <QVector>

class CNvProjTrackCompoundCaption;
class CNvTransform;

class CJNTrackCompoundCaption : public QObject
{
    Q_OBJECT

public:
    CJNTrackCompoundCaption(int64_t inPoint, int64_t duration, const QString& packageId);
    ~CJNTrackCompoundCaption() override;

    // Takes a reference on the new engine object and lets the old one go; when attached, caches the
    // engine's items under their indices (an index already cached keeps its item) and the transform.
    void setEngineObject(CNvProjTrackCompoundCaption* compoundCaption);
    // Hands out the engine object with one added reference; leaves *compoundCaption untouched when
    // detached.
    void getEngineObject(CNvProjTrackCompoundCaption** compoundCaption) const;

    // The material's name, written to the project as "displayName".
    QString getDisplayName() const;
    void setDisplayName(const QString& name);
    QString getPackageId() const;

    // Text items (index from 0). Setters return false when detached or refused.
    int32_t getCaptionItemCount() const;
    QString getText(int32_t index) const;
    bool setText(int32_t index, const QString& text);
    QString getFontFamily(int32_t index) const;
    bool setFontFamily(int32_t index, const QString& family);
    SNvColor getTextColor(int32_t index) const;
    bool setTextColor(int32_t index, const SNvColor& color);

    // Transform and look: setters act only when attached; getters answer the engine, else the cache.
    QPointF getAnchor() const;
    void setAnchor(const QPointF& anchor);
    QPointF getTranslation() const;
    void setTranslation(const QPointF& translation);
    float getRotation() const;
    void setRotation(float degrees);
    float getScaleX() const;
    void setScaleX(float scale);
    float getScaleY() const;
    void setScaleY(float scale);
    float getZValue() const;
    void setZValue(float z);
    float getOpacity() const;
    void setOpacity(float opacity);
    bool getClipAffinity() const;
    void setClipAffinity(bool enabled);
    QString getStyleId() const;

    // Relative transforms (attached only).
    void translate(const QPointF& offset);
    void rotate(float degrees, const QPointF& centre);
    void scale(float factor, const QPointF& centre);

    // Timing (µs); the change operations return −1 when detached.
    int64_t getInPoint() const;
    int64_t getDuration() const;
    int64_t changeInPoint(int64_t inPoint);
    int64_t changeOutPoint(int64_t outPoint);
    void movePosition(int64_t offset);

    // Geometry (attached only; nothing is appended when detached). A null transform means the
    // current one.
    void getBoundingVertices(int32_t boundingType, const CNvTransform* transform,
                             QVector<QPointF>& vertices) const;
    void getItemBoundingVertices(int32_t index, int32_t boundingType, const CNvTransform* transform,
                                 QVector<QPointF>& vertices) const;

private:
    struct SItem
    {
        CNvString text;
        CNvString fontFamily;
        SNvColor textColor;
    };

    CNvProjTrackCompoundCaption* m_engineCaption = nullptr;
    QString m_displayName;
    int64_t m_inPoint = 0;
    int64_t m_duration = 0;
    CNvString m_packageId;
    QPointF m_anchor;
    float m_scaleX = 0.0f;
    float m_scaleY = 0.0f;
    float m_rotation = 0.0f;
    QPointF m_translation;
    int32_t m_zValue = 0;
    CNvString m_styleId;
    float m_opacity = 0.0f;
    bool m_clipAffinity = false;
    QMap<int32_t, SItem> m_items;
};
