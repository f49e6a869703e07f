#pragma once
// SJNClipboardItem: one item of the clip clipboard, made by copying a timeline block or from a
// browser material. The timeline editor fills the descriptive fields and reads them back when it
// pastes; the engine manager fills the clip project (the copied clip as one "video" or "audio"
// element of project XML) and owns the list. Copied by value.

#include "app/model/jn_caption_style_info.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>

struct SJNClipboardItem
{
    int32_t origin = 0;  // 0 copied from a timeline block, 1 made from a browser material
    int32_t kind = 0;    // the block's track type, numbered as the timeline editor numbers block kinds
    int32_t subKind = 0; // the block's clip type; kind 2 with 6, 7, 8: effect blocks, no clip
    QString mediaPath;   // the block's media (the transparent image for caption-like blocks)
    QString secondText;  // sticker material file of a sticker made from a browser material
    int64_t trimIn = 0;  // milliseconds, as the timeline editor counts
    int64_t trimOut = 0;
    int64_t length = 0;
    QByteArray clipProject; // the copied clip as project XML; empty for effect blocks
    QString packageId;      // style, renderer, sticker or effect package
    QString text;           // caption text
    QString extraText;      // a filter's display name, "adjust", a compound caption's display name
    QStringList pathList;   // further names (the built-in effects of a copied adjustment)
    SJNCaptionStyleInfo captionStyle;
    SJNCaptionStyleInfo secondCaptionStyle; // never filled by copy or add: keeps its defaults
    QPointer<QObject> sourceObject;         // the copied caption, sticker or compound caption, while it lives

    // Effect blocks carry no clip: copying them needs no track.
    bool isEffectBlock() const { return kind == 2 && (subKind == 6 || subKind == 7 || subKind == 8); }
};
