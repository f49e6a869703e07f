#pragma once
// The engine's names for Qt Core's strings and containers, and the result-code type.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

using CNvString = QString;
using CNvByteArray = QByteArray;
using CNvStringList = QStringList;
template <typename T> using CNvList = QList<T>;
template <typename T> using CNvVector = QVector<T>;
template <typename K, typename V> using CNvMap = QMap<K, V>;
template <typename K, typename V> using CNvHash = QHash<K, V>;

// Engine operations that can fail return a signed 32-bit result code: 0 is success, failures are negative.
using NvResult = int32_t;
