#pragma once
// Persistent user settings (the platform's native store of organisation "Orlan", application
// "Vantrel") and the string accessor of the web services' JSON replies.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json_fwd.hpp>

#include <string>

// One value of the settings store; defaultValue when the key was never written. Each call opens
// the store afresh, so values written by another window or process are seen at once.
QVariant settingsValue(const QString& key, const QVariant& defaultValue = QVariant());
// Several values of the store, read through one opening of it (an opening reads the file's state
// from disk): values[i] for keys[i], defaults[i] when never written (or no default given).
QVariantList settingsValues(const QStringList& keys, const QVariantList& defaults);
// Writes one value into the same store and flushes it; always true.
bool setSettingsValue(const QString& key, const QVariant& value);

// The string member `key` of a JSON object. A missing member, a member that is not a string, or
// a value that is not an object gives the empty string and the line "JsonGetString failed, key: "
// followed by the key on the standard output; nothing is thrown.
std::string JsonGetString(nlohmann::json object, std::string key);
