#pragma once
// Small value rules and edits the caption, compound caption and sticker wrappers share: how a z-value
// is cached, the refusal of numbers that are not finite (logged, nothing changed), and the timing
// changes and relative transforms that keep a wrapper's cache in step with its engine item.

#include <QPointF>
#include <cstdint>

// The engine's float z-value truncated toward zero, saturated at the 32-bit range.
int32_t JNTruncatedZValue(float z);
// False, with a logged line naming the operation, for a value that is not finite.
bool JNCheckFinite(const char* operation, float value);
bool JNCheckFinite(const char* operation, const QPointF& value);

// ---- Edits every track item wrapper makes the same way ----
// `item` is the engine caption, compound caption or sticker (null while the wrapper is detached:
// then nothing changes); the wrapper's cached values are refreshed from the engine afterwards.

// The in-point the engine applied, or -1 when detached.
template <typename Item>
int64_t JNChangeItemInPoint(Item* item, int64_t inPoint, int64_t* cachedInPoint, int64_t* cachedDuration)
{
    if (!item)
        return -1;
    const int64_t applied = item->ChangeInPoint(inPoint);
    *cachedInPoint = item->GetInPoint();
    *cachedDuration = item->GetOutPoint() - *cachedInPoint;
    return applied;
}

// The out-point the engine keeps, or -1 when detached.
template <typename Item>
int64_t JNChangeItemOutPoint(Item* item, int64_t outPoint, int64_t* cachedInPoint, int64_t* cachedDuration)
{
    if (!item)
        return -1;
    item->ChangeOutPoint(outPoint);
    *cachedInPoint = item->GetInPoint();
    *cachedDuration = item->GetOutPoint() - *cachedInPoint;
    return item->GetOutPoint();
}

template <typename Item> void JNMoveItem(Item* item, int64_t offset, int64_t* cachedInPoint)
{
    if (!item)
        return;
    item->MovePosition(offset);
    *cachedInPoint = item->GetInPoint();
}

// Relative transforms of a caption or compound caption; `operation` names the wrapper's operation
// in the log line that refuses a value that is not finite.
template <typename Caption>
void JNTranslateCaption(Caption* caption, const char* operation, const QPointF& offset,
                        QPointF* cachedTranslation)
{
    if (caption && JNCheckFinite(operation, offset)) {
        caption->TranslateCaption(offset);
        *cachedTranslation = caption->GetCaptionTranslation();
    }
}

template <typename Caption>
void JNRotateCaption(Caption* caption, const char* operation, float degrees, const QPointF& centre,
                     float* cachedRotation, QPointF* cachedTranslation)
{
    if (caption && JNCheckFinite(operation, degrees) && JNCheckFinite(operation, centre)) {
        caption->RotateCaption(degrees, centre);
        *cachedRotation = caption->GetRotationZ();
        *cachedTranslation = caption->GetCaptionTranslation();
    }
}

template <typename Caption>
void JNScaleCaption(Caption* caption, const char* operation, float factor, const QPointF& centre,
                    float* cachedScaleX, float* cachedScaleY, QPointF* cachedTranslation)
{
    if (caption && JNCheckFinite(operation, factor) && JNCheckFinite(operation, centre)) {
        caption->ScaleCaption(factor, centre);
        *cachedScaleX = caption->GetScaleX();
        *cachedScaleY = caption->GetScaleY();
        *cachedTranslation = caption->GetCaptionTranslation();
    }
}
