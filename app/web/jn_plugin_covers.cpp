/*
 * Turns queued cover requests into PNG files, one per turn of the event loop, and reports each
 * through a signal. A request joins a queue that a single-shot timer works off; when the engine is
 * idle and the file is missing, the catalogue renderer supplies the picture, or a marked card is
 * painted instead. An existing file counts as done, so a card from an earlier run has to be
 * forgotten before its cover is requested, or it is kept. The queue, the timer flag and the set of
 * this run's cards are shared without a lock.
 */
#include "app/web/jn_plugin_covers.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_plugin_effects.h"
#include "app/web/jn_catalogue_render.h"
#include "app/web/jn_local_catalogue.h"
#include "engine/components/nv_streaming_engine_host.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {

const char* const kCoverUrlPrefix = "builtin:plugin-cover:";
// How long a cover waits before looking again while the engine plays or exports.
constexpr int kBusyRetryMs = 400;
// The text key that marks a stand-in card in its PNG file.
const char* const kPlaceholderKey = "vantrel-placeholder";

QString CoverFolder()
{
    // Beside the material client's image cache.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/Catch/image/plugin-covers/");
}

// Identifiers are their authors': only letters, digits, dots, dashes and underscores reach a name.
QString SafeName(const QString& identifier)
{
    // Replacing separators keeps the name inside the cover folder: "my.fx/blur 2" becomes
    // "my.fx_blur_2". The cut to 120 characters bounds the file name before the stamp is added.
    QString name;
    for (const QChar c : identifier)
        name.append(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') ? c : QLatin1Char('_'));
    return name.left(120);
}

bool SaveAtomically(const QImage& image, const QString& file)
{
    // QSaveFile writes to a temporary file and puts it in place on commit. If encoding fails,
    // commit is skipped and a file already there stays as it was, so a half-written PNG is not
    // taken for a finished cover.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    return out.open(QIODevice::WriteOnly) && image.save(&out, "PNG") && out.commit();
}

} // namespace

CJNPluginCovers* CJNPluginCovers::instance()
{
    static CJNPluginCovers* covers = new CJNPluginCovers();
    return covers;
}

QSize CJNPluginCovers::coverSize()
{
    return QSize(160, 90);
}

QString CJNPluginCovers::coverFileOf(const SJNPluginEffect& effect)
{
    return CoverFolder() + SafeName(effect.identifier) + QLatin1Char('-') + effect.fileStamp + QStringLiteral(".png");
}

QString CJNPluginCovers::coverUrlOf(const QString& identifier)
{
    return QLatin1String(kCoverUrlPrefix) + identifier;
}

bool CJNPluginCovers::isPluginCoverUrl(const QString& url)
{
    return url.startsWith(QLatin1String(kCoverUrlPrefix));
}

QString CJNPluginCovers::identifierOfCoverUrl(const QString& url)
{
    // The prefix has 21 characters, so "builtin:plugin-cover:blur" gives "blur". Another address
    // gives an empty identifier, which request() refuses.
    return isPluginCoverUrl(url) ? url.mid(int(qstrlen(kCoverUrlPrefix))) : QString();
}

QImage CJNPluginCovers::placeholder(const QString& name, const QSize& size)
{
    QImage card(size, QImage::Format_RGB32);
    card.fill(QColor(0x30, 0x30, 0x30));
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 2));
    painter.drawRoundedRect(QRectF(card.rect()).adjusted(3, 3, -3, -3), 6, 6);
    QFont font = painter.font();
    // A sixth of the height, 15 pixels on a 90-pixel card, but at least 8 so that small cards stay
    // legible.
    font.setPixelSize(std::max(size.height() / 6, 8));
    painter.setFont(font);
    painter.setPen(QColor(0xE0, 0xE0, 0xE0));
    const QRect room = card.rect().adjusted(8, 8, -8, -8);
    // The name may wrap, so it is shortened to about two lines: 2 x 144 pixels on a 160-pixel
    // card.
    const QString text = QFontMetrics(font).elidedText(name, Qt::ElideRight, room.width() * 2);
    painter.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, text);
    painter.end();
    // The mark is set after painting has ended, and is saved with the PNG as text for
    // isPlaceholder() to find.
    card.setText(QLatin1String(kPlaceholderKey), QStringLiteral("1"));
    return card;
}

bool CJNPluginCovers::isPlaceholder(const QString& file)
{
    QImageReader reader(file);
    return reader.text(QLatin1String(kPlaceholderKey)) == QLatin1String("1");
}

void CJNPluginCovers::forgetEarlierPlaceholder(const QString& file)
{
    // Cards of this run stay, since removing them would render a failing effect again and again.
    if (m_placeholdersOfThisRun.contains(file) || !QFileInfo::exists(file) || !isPlaceholder(file))
        return;
    QFile::remove(file);
}

// The error pointer must be valid, as it is written without a check on failure. False does not
// mean that no file exists: the card may have been saved.
bool CJNPluginCovers::draw(const QString& identifier, const QString& name, const QString& file, QString* error)
{
    SJNCatalogueEntry entry;
    entry.kind = QStringLiteral("effect");
    entry.id = QStringLiteral("plugin.") + identifier;
    entry.name = name;
    entry.category = CJNLocalCatalogue::pluginCategoryName();
    entry.source = QStringLiteral("builtin:plugin:") + identifier;
    const QString folder = QFileInfo(file).absolutePath();
    QDir().mkpath(folder);
    const SJNCatalogueRender render = JNRenderCatalogueEntry(entry, coverSize(), folder);
    if (render.error.isEmpty() && !render.withMaterial.isNull()) {
        if (SaveAtomically(render.withMaterial, file))
            return true;
        *error = QStringLiteral("the cover could not be written to ") + file;
    } else {
        *error = render.error.isEmpty() ? QStringLiteral("no frame was grabbed") : render.error;
    }
    SaveAtomically(placeholder(name, coverSize()), file);
    return false;
}

bool CJNPluginCovers::request(const QString& recordId, const QString& identifier, const QString& name,
                              const QString& file)
{
    // After false no finished signal follows, so the caller must not wait for one.
    if (identifier.isEmpty() || file.isEmpty())
        return false;
    m_queue.append({recordId, identifier, name, file});
    // The flag keeps at most one timer pending, however many requests arrive. The timer also lets
    // this call return before the answer is sent.
    if (!m_scheduled) {
        m_scheduled = true;
        QTimer::singleShot(0, this, &CJNPluginCovers::drawNext);
    }
    return true;
}

bool CJNPluginCovers::engineBusy()
{
    // A grab borrows the streaming engine and stops it: never while it plays (a preview, the user's
    // playback) or exports.
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // The engine is asked for its state only when a streaming context exists; the mask keeps the
    // low 16 bits for the comparisons.
    const int32_t state = manager && manager->streamingContext() ? manager->getStreamingEngineState() & 0xFFFF : 0;
    return state == NV_STREAMING_STATE_PLAYING || state == NV_STREAMING_STATE_COMPILING ||
           state == NV_STREAMING_STATE_CAPTURE_RECORDING;
}

void CJNPluginCovers::drawNext()
{
    // Cleared before any work, so that a request arriving during the drawing or from a finished
    // slot can schedule the next turn itself.
    m_scheduled = false;
    if (m_queue.isEmpty())
        return;
    // The request stays at the head of the queue while the engine is busy, so the order is kept
    // and nothing is lost.
    if (engineBusy()) {
        m_scheduled = true;
        QTimer::singleShot(kBusyRetryMs, this, &CJNPluginCovers::drawNext);
        return;
    }
    const SRequest next = m_queue.takeFirst();
    bool ok = true;
    // Drawn once: a second request for the same file (another list, a page opened again) finds it.
    if (!QFileInfo::exists(next.file)) {
        QString error;
        if (!draw(next.identifier, next.name, next.file, &error)) {
            qWarning().noquote() << "plug-in cover not drawn for" << next.identifier << "(" + error + ");"
                                 << "a card with its name stands in";
            m_placeholdersOfThisRun.insert(next.file);
            // A card counts as success here; ok is false only when no file could be written at
            // all.
            ok = QFileInfo::exists(next.file);
        }
    }
    emit finished(next.recordId, ok);
    // Checked again after the signal, because a receiver may have called request() and started the
    // timer already.
    if (!m_queue.isEmpty() && !m_scheduled) {
        m_scheduled = true;
        QTimer::singleShot(0, this, &CJNPluginCovers::drawNext);
    }
}
