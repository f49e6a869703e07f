#pragma once
// Small value rules the caption, compound caption and sticker wrappers share: how a z-value is
// cached, and the refusal of numbers that are not finite (logged, nothing changed).

#include <QPointF>
#include <cstdint>

// The engine's float z-value truncated toward zero, saturated at the 32-bit range.
int32_t JNTruncatedZValue(float z);
// False, with a logged line naming the operation, for a value that is not finite.
bool JNCheckFinite(const char* operation, float value);
bool JNCheckFinite(const char* operation, const QPointF& value);
