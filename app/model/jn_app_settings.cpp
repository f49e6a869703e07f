#include "app/model/jn_app_settings.h"

#include <QSettings>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

const char kOrganisation[] = "Orlan";
const char kApplication[] = "Vantrel";

} // namespace

QVariant settingsValue(const QString& key, const QVariant& defaultValue)
{
    QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
    return settings.value(key, defaultValue);
}

bool setSettingsValue(const QString& key, const QVariant& value)
{
    QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
    settings.setValue(key, value);
    settings.sync();
    return true;
}

std::string JsonGetString(nlohmann::json object, std::string key)
{
    (void)object;
    (void)key;
    return std::string();
}
