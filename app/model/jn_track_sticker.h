#pragma once
// CJNTrackSticker: the edit model's handle on one animated sticker of a video track. It holds one
// counted reference to the engine sticker, forwards every change to it and keeps the values it set
// or read, so that a detached sticker (none attached yet, or its engine object gone) still answers.

#include "engine/foundation/nv_types.h"

#include <QObject>
#include <QPointF>
#include <QVector>

class CNvProjTrackAnimatedSticker;

class CJNTrackSticker : public QObject
{
    Q_OBJECT

public:
    CJNTrackSticker(int64_t inPoint, int64_t duration, const QString& packageId);
    ~CJNTrackSticker() override;

    // Takes a reference on the new engine sticker, lets the old one go and, when attached, fills
    // every cache from the engine.
    void setEngineObject(CNvProjTrackAnimatedSticker* sticker);
    // Hands out the engine sticker with one added reference; leaves *sticker untouched when detached.
    void getEngineObject(CNvProjTrackAnimatedSticker** sticker) const;

    // Timing (µs). The change operations return −1 and do nothing when detached.
    int64_t getInPoint() const;
    int64_t getDuration() const;
    int64_t changeInPoint(int64_t inPoint);
    int64_t changeOutPoint(int64_t outPoint);
    void movePosition(int64_t offset);

    QString getPackageId() const;
    // The custom sticker's image ("Ext Image1"), empty for a package sticker.
    QString getCustomImage() const;

    // Animation packages; false when detached or refused.
    bool applyStickerInAnimation(const QString& packageId);
    bool applyStickerOutAnimation(const QString& packageId);
    bool applyStickerPeriodAnimation(const QString& packageId);
    QString getInAnimationId() const;
    QString getOutAnimationId() const;
    QString getPeriodAnimationId() const;
    // Milliseconds; the engine bounds them by the sticker's duration.
    void setAnimationPeriod(int32_t periodMs);
    void setInAnimationDuration(int32_t durationMs);
    void setOutAnimationDuration(int32_t durationMs);
    int32_t getAnimationPeriod() const;
    int32_t getInAnimationDuration() const;
    int32_t getOutAnimationDuration() const;

    // Transform and look.
    void setScale(float scale);
    float getScale() const;
    void setRotation(float degrees);
    float getRotation() const;
    void setTranslation(const QPointF& translation);
    QPointF getTranslation() const;
    void translate(const QPointF& offset);
    void setHorizontalFlip(bool flip);
    bool isHorizontalFlip() const;
    void setVerticalFlip(bool flip);
    bool isVerticalFlip() const;
    void setOpacity(float opacity);
    float getOpacity() const;
    void setZValue(float z);
    float getZValue() const;
    void setClipAffinity(bool enabled);
    bool getClipAffinity() const;
    // Remembered also while detached.
    void setVolume(float volume);
    float getVolume() const;
    bool hasAudio() const;

    // Appends the four corners of the sticker's bounding quad (timeline coordinates); nothing when
    // detached.
    void getBoundingVertices(QVector<QPointF>& vertices) const;

private:
    CNvProjTrackAnimatedSticker* m_engineSticker = nullptr;
    int64_t m_inPoint = 0;
    int64_t m_duration = 0;
    float m_scale = 0.0f;
    float m_rotation = 0.0f;
    QPointF m_translation;
    int32_t m_zValue = 0;
    bool m_horizontalFlip = false;
    bool m_verticalFlip = false;
    CNvString m_packageId;
    CNvString m_customImage;
    float m_volume = 0.0f;
    float m_opacity = 0.0f;
    bool m_clipAffinity = false;
    CNvString m_periodAnimationId;
    CNvString m_inAnimationId;
    CNvString m_outAnimationId;
    int32_t m_animationPeriod = 0;
    int32_t m_inAnimationDuration = 0;
    int32_t m_outAnimationDuration = 0;
};
