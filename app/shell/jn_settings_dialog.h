#pragma once
// CJNSettingsDialog: what the editor reads from its settings store, shown and changed in one place:
// the drafts folder, the export folder, the material cache (its folder, its size and a Clear
// button), the service address, and the program's version.
//
// Only sound values are stored: folders must be absolute paths, and the service address an http or
// https address with a host; anything else is refused with a line saying why, and nothing is
// written. Clearing the cache removes what lies inside its folder, never what a link in it points
// to. GUI thread only.

#include <QDialog>
#include <QString>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

class CJNSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CJNSettingsDialog(QWidget* parent = nullptr);

    // The material cache folder (the downloaded covers and packages).
    static QString cacheFolder();
    // Bytes of the regular files under folder, links not followed.
    static int64_t folderBytes(const QString& folder);
    // Removes everything inside folder, links themselves but never their targets; the folder stays.
    // False when something could not be removed (logged).
    static bool clearFolder(const QString& folder);
    // Whether text is an http or https address with a host.
    static bool isServiceAddress(const QString& text);

public slots:
    // Stores the values and closes; with a refused value, says why and stays open.
    void accept() override;
    void clearCache();

private:
    QLineEdit* folderRow(const QString& label, const QString& name, const QString& value, class QGridLayout* grid,
                         int row);
    void showCacheSize();

    QLineEdit* m_drafts = nullptr;
    QLineEdit* m_exports = nullptr;
    QLineEdit* m_service = nullptr;
    QLabel* m_cacheSize = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_clear = nullptr;
};
