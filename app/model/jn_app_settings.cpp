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

QVariantList settingsValues(const QStringList& keys, const QVariantList& defaults)
{
    QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
    QVariantList values;
    values.reserve(keys.size());
    for (int i = 0; i < keys.size(); ++i)
        values.append(settings.value(keys[i], defaults.value(i)));
    return values;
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
    // A reply may lack the member or carry another type (or not be an object at all): the library
    // throws for each, and a web reply must never end the program.
    try {
        return object.at(key).get<std::string>();
    } catch (const nlohmann::json::exception&) {
        std::printf("JsonGetString failed, key: %s\n", key.c_str());
        std::fflush(stdout);
        return std::string();
    }
}
