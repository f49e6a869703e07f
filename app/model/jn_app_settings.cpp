#include "app/model/jn_app_settings.h"

#include <QSettings>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>

namespace {

const char kOrganisation[] = "Orlan";
const char kApplication[] = "Vantrel";

// Settings are read from several threads (the HTTP workers read their limits for every request).
// QSettings objects on different threads share Qt's cache of configuration files under a lock of
// Qt's own, which the thread checker cannot see; this one orders every use of the store made here
// for it as well. Uses are few and short: a request reads its limits once.
std::mutex g_settingsMutex;

} // namespace

QVariant settingsValue(const QString& key, const QVariant& defaultValue)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
    return settings.value(key, defaultValue);
}

QVariantList settingsValues(const QStringList& keys, const QVariantList& defaults)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
    QVariantList values;
    values.reserve(keys.size());
    for (int i = 0; i < keys.size(); ++i)
        values.append(settings.value(keys[i], defaults.value(i)));
    return values;
}

bool setSettingsValue(const QString& key, const QVariant& value)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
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
