#pragma once
// SJNEffectRequest: one material request to the material service client.

#include <QString>

struct SJNEffectRequest
{
    int pageIndex = 0;  // page to fetch, counted from 1
    int pageSize = 0;   // materials per page
    int type = 0;       // 2 effects, 3 caption materials, 4 stickers, 5 scenes, 200 audio
    int category = -1;  // category within the type
    int kind = -1;      // kind within the category
    int resultKind = 0; // 1 category list, 2 material list, 3 one material; other values: no answer
    QString categoryId; // the category asked for; for music details the music id
    QString taskName;   // the name the answer comes back under; empty: the request address
};
