/*
 * Reduces the system's language list to one of two interface languages, judging by its first entry
 * alone and keeping the answer for the process.
 */
#include "engine/foundation/nv_ui_language.h"

#include "engine/foundation/nv_log.h"

#include <QLocale>

CNvString NvUiLanguageOfLocaleList(const CNvStringList& uiLanguages)
{
    if (uiLanguages.isEmpty() || uiLanguages.first().isEmpty()) {
        NvWarning() << "Failed to detect any UI languages!";
        return QStringLiteral("en_US");
    }
    const QStringList parts = uiLanguages.first().split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts[0] == QLatin1String("zh")) {
        if (parts.size() == 1)
            return QStringLiteral("zh_CN");
        // Just the second subtag is compared: "zh-Hans-SG" matches through "Hans", while "zh-SG"
        // falls through to "en_US".
        static const char* const kChinese[] = {"CN", "TW", "HK", "Hans", "Hant"};
        for (const char* tag : kChinese)
            if (parts[1] == QLatin1String(tag))
                return QStringLiteral("zh_CN");
    }
    return QStringLiteral("en_US");
}

CNvString NvDetectUiLanguageOnce()
{
    // Initialised on the first call, so a later change of system language is not seen.
    static const CNvString language = NvUiLanguageOfLocaleList(QLocale::system().uiLanguages());
    return language;
}
