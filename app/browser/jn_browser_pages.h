#pragma once
// The browser's local-media and audio pages: the files the user imported into the project, each a
// tile of the page's media list. The draft keeps their paths (saved and restored with the project).

#include <QStringList>
#include <QWidget>

class CJNListWidget;

class CJNPageAsset : public QWidget
{
    Q_OBJECT
public:
    explicit CJNPageAsset(QWidget* parent = nullptr);

    // Adds the files not listed yet; paths that are no regular file are left out (logged).
    void importFiles(const QStringList& paths);
    QStringList assetPaths() const { return m_paths; }
    CJNListWidget* listWidget() const { return m_list; }

protected:
    // The audio page shows a different kind of file; the list is the same.
    virtual QString kindName() const { return QStringLiteral("media"); }

private:
    CJNListWidget* m_list = nullptr;
    QStringList m_paths;
};

class CJNPageAudio : public CJNPageAsset
{
    Q_OBJECT
public:
    using CJNPageAsset::CJNPageAsset;

protected:
    QString kindName() const override { return QStringLiteral("audio"); }
};
