#pragma once
// Pieces of the browser page tests: media made by ffmpeg (short clips at 30 frames per second, a
// picture, a tone), broken files made from them, the pages' tiles and the messages they show.

#include "tests/app/model/model_test_support.h"
#include "tests/support/media_fixtures.h"
#include "tests/app/widgets/widgets_test_support.h"

#include "app/browser/jn_browser_pages.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace browsertest {

using vantrel::test::kSecond;
using vantrel::test::RequiredMediaFixture;

// A clip of `seconds` at 30 frames per second, H.264 in MP4 (its index at the end of the file).
inline QString Clip(const QString& size, const QString& seconds, const QString& name, bool withSound = false)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1:rate=30:duration=%2").arg(size, seconds)};
    if (withSound)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)
             << QStringLiteral("-c:a") << QStringLiteral("aac");
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
         << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    return RequiredMediaFixture(args, name);
}

inline QString Picture()
{
    return RequiredMediaFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=160x120:rate=1"), QStringLiteral("-frames:v"),
                                 QStringLiteral("1")},
                                QStringLiteral("browser_picture.png"));
}

inline QString Tone()
{
    return RequiredMediaFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=440:sample_rate=48000:duration=1.5"),
                                 QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                                 QStringLiteral("pcm_s16le")},
                                QStringLiteral("browser_tone.wav"));
}

// Files the engine cannot read, in a folder of their own.
struct BrokenFiles
{
    BrokenFiles()
    {
        corrupt = dir.filePath(QStringLiteral("corrupt.mp4"));
        vantrel::test::WriteFileBytes(corrupt, QByteArray(8192, '\x11'));
        // The first half of a good clip: its index, written last, is gone.
        const QByteArray whole = vantrel::test::ReadFileBytes(Clip(QStringLiteral("320x240"), QStringLiteral("2"),
                                                                   QStringLiteral("browser_whole.mp4")));
        truncated = dir.filePath(QStringLiteral("truncated.mp4"));
        vantrel::test::WriteFileBytes(truncated, whole.left(whole.size() / 2));
        text = dir.filePath(QStringLiteral("notes.png"));
        vantrel::test::WriteFileBytes(text, QByteArray("not a picture\n"));
    }
    QTemporaryDir dir;
    QString corrupt;
    QString truncated;
    QString text;
};

// The refusal messages a page shows (visible ones only), as title and message text.
struct Shown
{
    QString title;
    QString message;
};

inline QList<Shown> ShownMessages(QWidget* page)
{
    QList<Shown> shown;
    for (CJNMsgDialog* dialog : page->findChildren<CJNMsgDialog*>()) {
        if (!dialog->isVisible())
            continue;
        Shown s;
        if (auto* title = dialog->findChild<QLabel*>(QStringLiteral("label_16px")))
            s.title = title->text();
        if (auto* message = dialog->findChild<QLabel*>(QStringLiteral("label_12px")))
            s.message = message->text();
        shown.append(s);
    }
    return shown;
}

inline void CloseMessages(QWidget* page)
{
    for (CJNMsgDialog* dialog : page->findChildren<CJNMsgDialog*>())
        dialog->close();
    QApplication::processEvents();
}

// Answers the next modal dialog (Ok or Cancel) once it runs, and tells its texts. The watch lasts
// as long as the handle.
inline widgets_test::PendingAction AnswerNextModal(bool ok, Shown* seen)
{
    return widgets_test::whenUp([ok, seen](QWidget* up) {
        auto* dialog = qobject_cast<CJNMsgDialog*>(up);
        if (!dialog) {
            ADD_FAILURE() << "the modal window is not a message box";
            up->close();
            return;
        }
        if (auto* title = dialog->findChild<QLabel*>(QStringLiteral("label_16px")))
            seen->title = title->text();
        if (auto* message = dialog->findChild<QLabel*>(QStringLiteral("label_12px")))
            seen->message = message->text();
        if (ok)
            dialog->accept();
        else
            dialog->reject();
    });
}

// What a signal carrying a record pointer handed over, copied while it was valid.
struct Received
{
    QList<SJNAssetItemInfo> records;
    QStringList paths;
};

} // namespace browsertest
