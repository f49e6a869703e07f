#pragma once
// CJNTrackCaption: the edit model's handle on one caption (styled or modular) of a video track. It
// holds one counted reference to the engine caption, forwards every change to it and then refreshes
// its cache (mostly by reading the value back, as the engine scales sizes and keys transforms at its
// cursor time), so that a detached caption still answers from what it last knew.

#include "app/model/jn_caption_style_info.h"
#include "engine/foundation/nv_color.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_types.h"

#include <QObject>
#include <QPointF>
#include <QVector>

class CNvProjCaption;
class CNvProjTrackCaption;

class CJNTrackCaption : public QObject
{
    Q_OBJECT

public:
    CJNTrackCaption(const QString& text, int64_t inPoint, int64_t duration);
    ~CJNTrackCaption() override;

    // Takes a reference on the new engine caption, lets the old one go and, when attached, fills
    // every engine cache; the voice-identified and related flags and the last style record stay.
    void setEngineObject(CNvProjTrackCaption* caption);
    // Hands out the engine caption with one added reference; leaves *caption untouched when detached.
    void getEngineObject(CNvProjTrackCaption** caption) const;

    // Packages; false when detached or refused. On success the engine's new id is cached.
    bool applyCaptionStyle(const QString& packageId);
    bool applyCaptionRenderer(const QString& packageId);
    bool applyCaptionContext(const QString& packageId);
    bool applyCaptionAnimation(const QString& packageId);
    bool applyCaptionInAnimation(const QString& packageId);
    bool applyCaptionOutAnimation(const QString& packageId);
    // A caption style package for this caption, whatever its kind. A styled caption takes it as its
    // new look. A modular caption cannot take a style: it gives way, in the engine, to a styled
    // caption with its text, time, place, opacity and word art, made with the style, which this
    // handle then holds (so the block and panels bound to it keep it). A modular caption dressed
    // with a bubble or an animation is refused (those would be lost). False when refused, detached
    // or the style is not usable; the caption is then unchanged.
    bool applyStylePackage(const QString& packageId);
    QString getStyleId() const;
    QString getRendererId() const;
    QString getContextId() const;
    QString getAnimationId() const;
    QString getInAnimationId() const;
    QString getOutAnimationId() const;
    bool isModular() const;

    // Timing (µs); the change operations return −1 when detached.
    int64_t getInPoint() const;
    int64_t getDuration() const;
    int64_t changeInPoint(int64_t inPoint);
    int64_t changeOutPoint(int64_t outPoint);
    void movePosition(int64_t offset);
    // Milliseconds, bounded by the engine within the caption's duration.
    void setAnimationPeriod(int32_t periodMs);
    void setInAnimationDuration(int32_t durationMs);
    void setOutAnimationDuration(int32_t durationMs);
    int32_t getAnimationPeriod() const;
    int32_t getInAnimationDuration() const;
    int32_t getOutAnimationDuration() const;

    // Properties: setters act only when attached; getters answer the engine, else the cache.
    QString getText() const;
    void setText(const QString& text);
    QString getFontFilePath() const;
    void setFontByFilePath(const QString& path);
    SNvColor getTextColor() const;
    void setTextColor(const SNvColor& color);
    bool isBold() const;
    void setBold(bool bold);
    bool isItalic() const;
    void setItalic(bool italic);
    bool isUnderline() const;
    void setUnderline(bool underline);
    bool isVerticalLayout() const;
    void setVerticalLayout(bool vertical);
    int32_t getTextAlignment() const;
    void setTextAlignment(int32_t alignment);
    int32_t getLetterSpacingType() const;
    void setLetterSpacingType(int32_t type);
    float getLetterSpacing() const;
    void setLetterSpacing(float spacing);
    float getLineSpacing() const;
    void setLineSpacing(float spacing);
    bool isDrawOutline() const;
    void setDrawOutline(bool draw);
    SNvColor getOutlineColor() const;
    void setOutlineColor(const SNvColor& color);
    float getOutlineWidth() const;
    void setOutlineWidth(float width);
    void setDrawShadow(bool draw);
    void setShadowColor(const SNvColor& color);
    void setShadowOffset(const QPointF& offset);
    void setShadowFeather(float feather);
    SNvColor getBackgroundColor() const;
    void setBackgroundColor(const SNvColor& color);
    float getBackgroundRadius() const;
    void setBackgroundRadius(float radius);
    float getOpacity() const;
    void setOpacity(float opacity);
    QPointF getAnchor() const;
    void setAnchor(const QPointF& anchor);
    float getScaleX() const;
    void setScaleX(float scale);
    float getScaleY() const;
    void setScaleY(float scale);
    float getRotation() const;
    void setRotation(float degrees);
    QPointF getTranslation() const;
    void setTranslation(const QPointF& translation);
    void setZValue(float z);
    void setClipAffinity(bool enabled);

    // Relative transforms (attached only).
    void translate(const QPointF& offset);
    void rotate(float degrees, const QPointF& centre);
    void scale(float factor, const QPointF& centre);

    // Geometry: the four corners of the bounding quad are appended (nothing when detached); the
    // text rectangle is all zero when detached.
    void getBoundingVertices(QVector<QPointF>& vertices) const;
    CNvRectF getTextBoundingRect() const;

    // A string attachment on the engine caption; nothing when detached.
    void setAttachment(const QString& key, const QString& value);

    bool isVoiceIdentified() const;
    void setVoiceIdentified(bool identified);

    void applyStyleInfo(SJNCaptionStyleInfo info);
    SJNCaptionStyleInfo getLastStyleInfo() const;

    // The caption takes part in the caption panel's apply-to-all of recognised captions; set by that
    // panel and by the draft opener, written to the project as "related".
    bool related = false;

private:
    // The engine caption's caption part; null while detached.
    CNvProjCaption* part() const;

    CNvProjTrackCaption* m_engineCaption = nullptr;
    bool m_modular = false;
    bool m_voiceIdentified = false;
    CNvString m_text;
    int64_t m_inPoint = 0;
    int64_t m_duration = 0;
    QPointF m_anchor;
    float m_scaleX = 0.0f;
    float m_scaleY = 0.0f;
    float m_rotation = 0.0f;
    QPointF m_translation;
    int32_t m_zValue = 0;
    CNvString m_fontFilePath;
    float m_fontSize = 0.0f;
    SNvColor m_textColor;
    bool m_bold = false;
    bool m_italic = false;
    bool m_underline = false;
    bool m_verticalLayout = false;
    int32_t m_textAlignment = 0;
    int32_t m_verticalAlignment = 0;
    bool m_drawShadow = false;
    SNvColor m_shadowColor;
    QPointF m_shadowOffset;
    float m_shadowFeather = 0.0f;
    bool m_drawOutline = false;
    SNvColor m_outlineColor;
    float m_outlineWidth = 0.0f;
    int32_t m_letterSpacingType = 0;
    float m_letterSpacing = 0.0f;
    float m_lineSpacing = 0.0f;
    CNvString m_styleId;
    CNvString m_contextId;
    CNvString m_rendererId;
    CNvString m_animationId;
    CNvString m_inAnimationId;
    CNvString m_outAnimationId;
    int32_t m_animationPeriod = 0;
    int32_t m_inAnimationDuration = 0;
    int32_t m_outAnimationDuration = 0;
    float m_opacity = 0.0f;
    SNvColor m_backgroundColor;
    float m_backgroundRadius = 0.0f;
    bool m_clipAffinity = false;
    SJNCaptionStyleInfo m_lastStyleInfo;
};
