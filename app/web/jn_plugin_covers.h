#pragma once
// CJNPluginCovers: covers for the effects of the plug-ins the engine loaded. Nothing can draw them
// before the program runs, so each is drawn the first time its tile asks: the plug-in's effect
// rendered by the engine on the built-in catalogue's sample scene (the landscape its effect covers
// show), at the catalogue covers' size. A drawn cover is kept in the image cache under a name that
// carries the plug-in file's size and time, so a rebuilt plug-in gets a new one.
//
// When the effect cannot be rendered (no engine, the plug-in refuses, no frame), the failure is
// logged and a plain card with the effect's name stands in. The card is marked in its file: the next
// run of the program tries the render again rather than keeping the card.
//
// The material client hands it the cover requests of plug-in records (their cover address is
// "builtin:plugin-cover:<identifier>"); requests are drawn one per turn of the event loop, on the
// GUI thread the engine's grabs need, and answered with `finished`. A grab stops the streaming
// engine, so nothing is drawn while it plays or exports: the request waits until it is idle.
// GUI thread only.

#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

struct SJNPluginEffect;

class CJNPluginCovers : public QObject
{
    Q_OBJECT
public:
    static CJNPluginCovers* instance();

    // The size covers are drawn at, that of the built-in catalogue's covers.
    static QSize coverSize();
    // Where the cover of a loaded plug-in effect is kept.
    static QString coverFileOf(const SJNPluginEffect& effect);
    // The cover address a plug-in record carries, and whether an address is one.
    static QString coverUrlOf(const QString& identifier);
    static bool isPluginCoverUrl(const QString& url);
    static QString identifierOfCoverUrl(const QString& url);
    // The stand-in card with the effect's name, and whether a file holds one.
    static QImage placeholder(const QString& name, const QSize& size);
    static bool isPlaceholder(const QString& file);
    // A card left by an earlier run is removed, so that the cover is asked for (and drawn) again.
    void forgetEarlierPlaceholder(const QString& file);

    // Draws the cover of the plug-in `identifier` (shown as `name`) into `file` now: the render, or
    // the card when the render fails (then false, with the reason).
    static bool draw(const QString& identifier, const QString& name, const QString& file, QString* error);

    // Asks for a cover to be drawn; `finished(recordId, ok)` follows from the event loop (ok when a
    // file, render or card, was written). A request for a file already asked for is answered once
    // that one is drawn.
    bool request(const QString& recordId, const QString& identifier, const QString& name, const QString& file);

signals:
    void finished(QString recordId, bool ok);

private:
    struct SRequest
    {
        QString recordId;
        QString identifier;
        QString name;
        QString file;
    };
    CJNPluginCovers() = default;
    static bool engineBusy();
    void drawNext();

    QList<SRequest> m_queue;
    bool m_scheduled = false;
    // Cards drawn by this run: kept until the program ends.
    QSet<QString> m_placeholdersOfThisRun;
};
