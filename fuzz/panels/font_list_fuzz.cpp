// The font list file lies beside the program, where an installer or a user may leave any bytes.
// Feeds arbitrary bytes to the font-list reader as a file and checks what it gives: "System" with
// an empty path always, and every other entry exactly a "packageName"/"packagePath" string pair of
// an object element of a top-level JSON array, the last of each name winning.

#include "app/panels/jn_caption_fonts.h"
#include "fuzz/qt_json_leak_unwind.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The entries the reader should have added, computed independently from the parsed document.
QMap<QString, QString> Expected(const QByteArray& bytes)
{
    QMap<QString, QString> expected{{QStringLiteral("System"), QString()}};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return expected;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        if (!value.isObject() || !object.value(QStringLiteral("packageName")).isString() ||
            !object.value(QStringLiteral("packagePath")).isString())
            continue;
        expected.insert(object.value(QStringLiteral("packageName")).toString(),
                        object.value(QStringLiteral("packagePath")).toString());
    }
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (qInstallMessageHandler(&Quiet), true);
    static QTemporaryDir folder;
    Q_UNUSED(quiet)
    Check(folder.isValid());
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString path = folder.filePath(QStringLiteral("Fontinfo.json"));
    QFile file(path);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    Check(file.write(bytes) == bytes.size());
    file.close();
    captionFontMap().clear();
    loadFontInfoFile(path);
    Check(captionFontMap() == Expected(bytes));
    return 0;
}
