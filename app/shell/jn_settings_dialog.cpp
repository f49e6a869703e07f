/*
 * Shows the stored settings in a form, writes them back on Save, and measures or empties the cache
 * folder on disk. The constructor fills the fields from the current values; accept() checks them
 * all before it stores the first, so a refusal leaves the store as it was. The cache works apart
 * from that: Clear acts at once, and Cancel does not bring anything back. Both folderBytes and
 * clearFolder run on Walk, which goes through the folder tree and leaves it to a visitor to add up
 * or remove.
 */
#include "app/shell/jn_settings_dialog.h"

#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/persistence/jn_draft_index.h"
#include "app/shell/jn_export_checks.h"
#include "app/shell/jn_main_edit_window.h"

#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Switches to MB at 1,048,576 bytes: 1536 gives "1.5 KB", 1,048,576 gives "1.0 MB", and one byte
// less still rounds to "1024.0 KB".
QString SizeText(int64_t bytes)
{
    if (bytes < 1024 * 1024)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

// The entries of a folder by their own kind, links not followed. Visits every entry below folder;
// for a real folder, visit(path, true) comes after its contents.
template <typename Visit> bool Walk(const QByteArray& folder, const Visit& visit)
{
    // False for a folder that is missing or cannot be read. opendir follows a link passed as the
    // folder itself, so a caller that must not do so checks first, as clearFolder does.
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Without this the walk would enter the same folder again and climb into its parent.
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat info = {};
        // lstat describes a link itself and not its target, so a link to a folder is visited as a
        // plain entry and never entered. An entry that cannot be examined is skipped and makes the
        // result false, but the walk goes on.
        if (::lstat(path.constData(), &info) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // The call stands left of && so that it runs even after an earlier failure; the other
            // way round, the first failure would end the work on all later entries. Contents go
            // before their folder because rmdir only removes an empty one.
            ok = Walk(path, visit) && ok;
            ok = visit(path, info, true) && ok;
        } else {
            ok = visit(path, info, false) && ok;
        }
    }
    ::closedir(dir);
    return ok;
}

} // namespace

CJNSettingsDialog::CJNSettingsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(tr("Settings"));
    // Created without a parent; layout->addLayout further down hands it to the dialog's main
    // layout.
    auto* grid = new QGridLayout;
    m_drafts = folderRow(tr("Drafts folder"), QStringLiteral("draftsFolderEdit"), draftRootPath(), grid, 0);
    m_exports = folderRow(tr("Export folder"), QStringLiteral("exportFolderEdit"), JNExportFolder(), grid, 1);

    grid->addWidget(new QLabel(tr("Cache folder"), this), 2, 0);
    auto* cachePath = new QLabel(QDir::toNativeSeparators(cacheFolder()), this);
    cachePath->setObjectName(QStringLiteral("cacheFolderLabel"));
    cachePath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(cachePath, 2, 1);
    auto* cacheRow = new QHBoxLayout;
    m_cacheSize = new QLabel(this);
    m_cacheSize->setObjectName(QStringLiteral("cacheSizeLabel"));
    m_clear = new QPushButton(tr("Clear"), this);
    m_clear->setObjectName(QStringLiteral("btnClearCache"));
    cacheRow->addWidget(m_cacheSize);
    cacheRow->addWidget(m_clear);
    grid->addLayout(cacheRow, 2, 2);
    // Packages in the cache may be in use by the open draft: the cache is cleared only with no
    // draft open.
    if (CJNMainEditWindow::current()) {
        m_clear->setEnabled(false);
        m_clear->setToolTip(tr("Close the draft to clear the cache."));
    }
    connect(m_clear, &QPushButton::clicked, this, &CJNSettingsDialog::clearCache);

    grid->addWidget(new QLabel(tr("Service address"), this), 3, 0);
    m_service = new QLineEdit(settingsValue(QStringLiteral("Web/ServiceUrl"),
                                            QStringLiteral("https://api.vantrel.app/"))
                                  .toString(),
                              this);
    m_service->setObjectName(QStringLiteral("serviceAddressEdit"));
    grid->addWidget(m_service, 3, 1, 1, 2);

    grid->addWidget(new QLabel(tr("Version"), this), 4, 0);
    auto* version = new QLabel(appVersionString(), this);
    version->setObjectName(QStringLiteral("versionLabel"));
    grid->addWidget(version, 4, 1);

    // Stays hidden until accept() has a refusal to show.
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("settingsErrorLabel"));
    m_error->setStyleSheet(QStringLiteral("color: #ff6060;"));
    m_error->setWordWrap(true);
    m_error->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("btnSaveSettings"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancelSettings"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CJNSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CJNSettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_error);
    layout->addWidget(buttons);
    grid->setColumnStretch(1, 1);
    setMinimumWidth(560);
    // Comes last because it needs m_cacheSize. The walk is done here and now, so a large cache
    // delays the opening of the dialog.
    showCacheSize();
}

QLineEdit* CJNSettingsDialog::folderRow(const QString& label, const QString& name, const QString& value,
                                        QGridLayout* grid, int row)
{
    grid->addWidget(new QLabel(label, this), row, 0);
    auto* edit = new QLineEdit(QDir::toNativeSeparators(value), this);
    edit->setObjectName(name);
    grid->addWidget(edit, row, 1);
    auto* browse = new QPushButton(tr("Browse..."), this);
    browse->setObjectName(name + QStringLiteral("Browse"));
    grid->addWidget(browse, row, 2);
    connect(browse, &QPushButton::clicked, this, [this, edit, label] {
        // The result is empty when the user cancels the folder dialog, and the field then keeps
        // its text. The choice only changes the field; storing it is left to accept().
        const QString chosen = QFileDialog::getExistingDirectory(this, label, edit->text());
        if (!chosen.isEmpty())
            edit->setText(QDir::toNativeSeparators(chosen));
    });
    return edit;
}

QString CJNSettingsDialog::cacheFolder()
{
    // The spelling "Catch" is part of the path on disk; another spelling would measure and clear a
    // different folder.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Catch");
}

int64_t CJNSettingsDialog::folderBytes(const QString& folder)
{
    int64_t bytes = 0;
    // Walk's result is dropped on purpose of the sum: a missing folder gives 0, and a partly
    // readable one gives the total of what could be read.
    Walk(QFile::encodeName(folder), [&bytes](const QByteArray&, const struct stat& info, bool) {
        if (S_ISREG(info.st_mode))
            bytes += int64_t(info.st_size);
        return true;
    });
    return bytes;
}

bool CJNSettingsDialog::clearFolder(const QString& folder)
{
    struct stat root = {};
    // The cache folder itself must be a real folder: a link there is not followed either.
    if (::lstat(QFile::encodeName(folder).constData(), &root) != 0)
        return true;
    if (!S_ISDIR(root.st_mode)) {
        qWarning().noquote() << "settings: the cache" << folder << "is not a folder; nothing was cleared";
        return false;
    }
    // unlink removes a link and leaves its target alone. Each failure is logged and the rest is
    // still tried. If a file f in a/b cannot be removed, then b and a are not empty and fail too,
    // which gives three warnings, while their other contents are gone.
    const bool ok = Walk(QFile::encodeName(folder), [](const QByteArray& path, const struct stat&, bool isFolder) {
        const bool removed = isFolder ? ::rmdir(path.constData()) == 0 : ::unlink(path.constData()) == 0;
        if (!removed)
            qWarning().noquote() << "settings: could not remove" << QFile::decodeName(path);
        return removed;
    });
    qInfo().noquote() << "settings: the cache" << folder << (ok ? "was cleared" : "was partly cleared");
    return ok;
}

bool CJNSettingsDialog::isServiceAddress(const QString& text)
{
    // An address with a user name or password before the host is refused as well, so no login ends
    // up in the stored value.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && url.userInfo().isEmpty();
}

void CJNSettingsDialog::showCacheSize()
{
    m_cacheSize->setText(SizeText(folderBytes(cacheFolder())));
}

void CJNSettingsDialog::clearCache()
{
    // The result is not needed here: measuring again shows what is left, if anything.
    clearFolder(cacheFolder());
    showCacheSize();
}

void CJNSettingsDialog::accept()
{
    const QString drafts = QDir::fromNativeSeparators(m_drafts->text().trimmed());
    const QString exports = QDir::fromNativeSeparators(m_exports->text().trimmed());
    QString address = m_service->text().trimmed();
    // Holds the first reason found, so one problem is reported at a time. An empty folder field is
    // refused too, since it is not an absolute path.
    QString refusal;
    if (!QDir::isAbsolutePath(drafts))
        refusal = tr("The drafts folder must be a full path, starting with \"/\".");
    else if (!QDir::isAbsolutePath(exports))
        refusal = tr("The export folder must be a full path, starting with \"/\".");
    else if (!isServiceAddress(address))
        refusal = tr("The service address must be an http:// or https:// address.");
    if (!refusal.isEmpty()) {
        m_error->setText(refusal);
        m_error->show();
        return;
    }
    // The service's paths are joined to the address: it ends in a slash.
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    // Cleaning makes different spellings of one folder compare equal: "/a//b/" becomes "/a/b". A
    // folder equal to the default is stored as an empty string and not as a fixed path; the export
    // folder below is treated the same way against the movies folder.
    const QString draftsClean = QDir::cleanPath(drafts);
    setSettingsValue(QStringLiteral("draftsFolder"),
                     draftsClean == QDir::cleanPath(defaultDraftRootPath()) ? QString() : draftsClean);
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString exportsClean = QDir::cleanPath(exports);
    setSettingsValue(QStringLiteral("exportFolder"), exportsClean == QDir::cleanPath(movies) ? QString() : exportsClean);
    setSettingsValue(QStringLiteral("Web/ServiceUrl"), address);
    // The qualified name calls the base class, which closes the dialog as accepted; a bare
    // accept() would call this function again without end.
    QDialog::accept();
}
