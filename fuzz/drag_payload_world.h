#pragma once
// What the drag-payload fuzz targets share: an application with a drag's own widget, another
// widget, a plain object and a widget already destroyed as the drop sources an offer may name, a
// record to lease, and the rule for an offer that names the live token.

#include "app/widgets/lists/jn_drag_payload.h"

#include <QApplication>
#include <QByteArray>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace dragfuzz {

struct SWorld
{
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<QWidget> other;
    std::unique_ptr<QObject> plain;
    const QObject* destroyed = nullptr;
    // Made after the application: the record holds a pixmap.
    std::unique_ptr<SJNAssetItemInfo> record;

    // The five drop sources a choice byte picks from.
    const QObject* source(uint8_t choice) const
    {
        const QObject* sources[] = {nullptr, owner.get(), other.get(), plain.get(), destroyed};
        return sources[choice % 5];
    }
};

inline void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The process's one world, made on first use (offscreen, logging silenced).
inline SWorld* World(int itemType, const char* filePath)
{
    static SWorld* world = [&] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(&Quiet);
        static int argc = 1;
        static char name[] = "drag_payload_fuzz";
        static char* argv[] = {name, nullptr};
        auto* w = new SWorld;
        w->app = std::make_unique<QApplication>(argc, argv);
        w->owner = std::make_unique<QWidget>();
        w->other = std::make_unique<QWidget>();
        w->plain = std::make_unique<QObject>();
        auto gone = std::make_unique<QWidget>();
        w->destroyed = gone.get();
        w->record = std::make_unique<SJNAssetItemInfo>();
        w->record->type = JNItemType(itemType);
        w->record->filePath = QString::fromUtf8(filePath);
        w->record->duration = 4000000;
        return w;
    }();
    return world;
}

// Whether offered bytes name the live token: any plain decimal spelling of it, leading zeros
// included (what the resolver reads as a number).
inline bool NamesToken(const QByteArray& offered, int64_t token)
{
    bool plainDecimal = !offered.isEmpty() && offered.size() <= 19;
    for (char c : offered)
        plainDecimal = plainDecimal && c >= '0' && c <= '9';
    bool ok = false;
    return plainDecimal && offered.toLongLong(&ok, 10) == token && ok;
}

} // namespace dragfuzz
