#pragma once
// SJNEffectInfo and SJNEffectCategoryInfo: one downloadable material and one material category as
// the material service reports them, with the local cover and package files of a material.

#include "app/model/jn_caption_style_info.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>

struct SJNEffectInfo
{
    QString id;
    QString musicId;
    QString rcode;
    int32_t version = -1;
    QString minAppVersion;
    QString displayName;
    QString displayNameZhCn;
    QString customDisplayName;
    QString description;
    QString coverUrl;
    QString previewVideoUrl;
    QString artistName;
    SJNCaptionStyleInfo captionStyle;
    int32_t type = -1;
    int32_t category = -1;
    int32_t kind = -1;
    int32_t rate = -1;
    int32_t supportedAspectRatio = -1;
    int32_t ratioFlag = -1;
    int32_t costQuota = -1;
    QString packageUrl;
    int64_t packageSize = -1;
    bool authed = false;
    bool privateState = false;
    int32_t sizeLevel = -1;
    int32_t defaultAspectRatio = -1;
    int32_t shotsNumber = -1;
    uint64_t duration = ~uint64_t(0);
    QString coverPath; // local file of the downloaded cover
    QString bagPath;   // local file of the downloaded package
};

struct SJNEffectCategoryInfo
{
    QString categoryId;
    QString categoryName;
    QString categoryCode;
    QList<SJNEffectInfo> effectList;
};

Q_DECLARE_METATYPE(SJNEffectInfo)
Q_DECLARE_METATYPE(SJNEffectCategoryInfo)

// A file name for the caches made of text the service sends (ids, address segments): the text
// itself when it has only [A-Za-z0-9._-], does not start with a dot and is not empty; otherwise
// a hash of it, so that "../" or "/" can never leave the cache folder.
QString JNSafeCacheName(const QString& text);
