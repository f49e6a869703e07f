#pragma once
// Emoji in laid-out text. A text's font may hold a monochrome picture for some emoji (DejaVu's
// smiling face), and font fallback then draws those as outlines while others come in colour; the
// joiners and variation selectors inside a sequence may fall to yet another font, which takes the
// sequence apart. The text layout therefore lays every emoji sequence out whole in the colour
// emoji font.

#include <QPair>
#include <QString>
#include <QVector>

class QTextDocument;

// The emoji sequences of a text as (start, length) in UTF-16 units: a picture with its variation
// selector, skin tone, tags or keycap mark, and the pictures joined to it by zero-width joiners.
void NvMarkEmojiRanges(const QString& text, QVector<QPair<int, int>>* ranges);
// Gives each emoji sequence of the document (laid out from text as plain text) the colour emoji
// font.
void DrawEmojiFromTheColourFont(QTextDocument* document, const QString& text);
