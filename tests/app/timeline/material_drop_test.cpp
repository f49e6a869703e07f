// Files dropped on the track rows from the desktop, and drops the rows refuse. A drop here is the
// drag events the toolkit delivers (enter, move, drop) with real mime data; such events have no
// drag source, so a registered payload in them is a foreign one (the real drags of this process are
// in the X-server tests). Refused drops are ignored, logged, leave no carried block and record no
// step; accepted files become one "createClip" step.

#include "tests/app/timeline/material_fixture.h"

#include "app/model/jn_app_utils.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"

#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/widgets/lists/jn_drag_payload.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

using namespace materialtest;
using vantrel::test::RequiredMediaFixture;

namespace {

QString ShortVideo()
{
    return RequiredMediaFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=320x240:rate=30:duration=2"), QStringLiteral("-c:v"),
                                 QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
                                QStringLiteral("material_drop_320x240.mp4"));
}

QMimeData* FileMime(const QString& path)
{
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(path)});
    return mime;
}

// Enter, move to each point, drop at the last: the toolkit's events on the row, in row coordinates.
// Answers whether the drop was accepted.
bool DropOn(QWidget* row, QMimeData* mime, const QList<QPoint>& path)
{
    QDragEnterEvent enter(path.first(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &enter);
    if (!enter.isAccepted())
        return false;
    for (const QPoint& p : path) {
        QDragMoveEvent move(p, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &move);
    }
    QDropEvent drop(path.last(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &drop);
    return drop.isAccepted();
}

int VideoClipsOf(CJNTimeline* timeline, const QString& path)
{
    int n = 0;
    for (int64_t i = 1; i < timeline->videoTrackCount(); ++i) {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(i));
        for (int k = 0; track && k < track->clipCount(); ++k)
            n += track->getClipByIndex(k)->getPath() == path ? 1 : 0;
    }
    return n;
}

int RowX(int64_t ms)
{
    return Model()->timeToRowX(ms);
}

} // namespace

class MaterialDropTest : public MaterialTest
{
protected:
    // No carried block is left behind and the list is not adding any more.
    void ExpectNoCarriedBlock()
    {
        EXPECT_NE(List()->clipAddState(), ClipAddState_Adding);
        for (CJNClipWidget* block : CJNClipWidget::allClipWidgets())
            EXPECT_FALSE(block->isDragging()) << "a carried block stayed";
    }
};

// Whatever a drop names that is not a live drag of this process or a local regular media file is
// refused with a log line: no block, no step, the model as it was, and nothing it names is read.
TEST_F(MaterialDropTest, RefusedPayloadsAndFiles)
{
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    Load();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("pipe.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString broken = dir.filePath(QStringLiteral("broken.mp4"));
    ASSERT_TRUE(vantrel::test::WriteFileBytes(broken, QByteArray(8192, '\x11')));
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(vantrel::test::WriteFileBytes(text, QByteArray("not media\n")));

    SJNAssetItemInfo record = Item(JNItemType_Video, ShortVideo(), 2 * kSecond, QStringLiteral("clip"));
    QWidget source;
    auto lease = std::make_unique<CJNDragRecordLease>(record, &source);
    const int64_t liveToken = lease->token();
    const int64_t staleToken = [&] {
        CJNDragRecordLease gone(record, &source);
        return gone.token();
    }();

    const QString truncated = dir.filePath(QStringLiteral("truncated.mp4"));
    const QByteArray whole = vantrel::test::ReadFileBytes(ShortVideo());
    ASSERT_TRUE(vantrel::test::WriteFileBytes(truncated, whole.left(whole.size() / 2)));

    struct Case
    {
        const char* name;
        std::function<QMimeData*()> mime;
        const char* log;
        // The toast naming a file from the desktop; none for what names no local file.
        QString toast;
    };
    const QString format = QString::fromLatin1(kClipVideoMimeFormat);
    const std::vector<Case> cases{
        {"foreign: a live token with no drag source",
         [&] { return makeClipVideoMimeData(liveToken); }, "timeline drop refused", QString()},
        {"stale token", [&] { return makeClipVideoMimeData(staleToken); }, "timeline drop refused", QString()},
        {"raw address of a record",
         [&] {
             auto* m = new QMimeData;
             m->setData(format, QByteArray::number(qulonglong(reinterpret_cast<quintptr>(&record))));
             return m;
         },
         "timeline drop refused", QString()},
        {"payload that does not resolve, with a file URL beside it",
         [&] {
             QMimeData* m = makeClipVideoMimeData(staleToken);
             m->setUrls({QUrl::fromLocalFile(record.filePath)});
             return m;
         },
         "timeline drop refused", QString()},
        {"web URL",
         [] {
             auto* m = new QMimeData;
             m->setUrls({QUrl(QStringLiteral("https://example.invalid/clip.mp4"))});
             return m;
         },
         "not a local file", QString()},
        {"no URL at all", [] { return new QMimeData; }, "neither clip data nor a file", QString()},
        {"FIFO", [&] { return FileMime(fifo); }, "not a regular file", "This file cannot be read: pipe.mp4"},
        {"folder", [&] { return FileMime(dir.path()); }, "not a regular file",
         "This file cannot be read: " + QFileInfo(dir.path()).fileName()},
        {"missing file", [&] { return FileMime(dir.filePath(QStringLiteral("gone.mp4"))); }, "not a regular file",
         "This file cannot be read: gone.mp4"},
        {"broken media file", [&] { return FileMime(broken); }, "file is not supported",
         "This file cannot be read: broken.mp4"},
        {"truncated MP4", [&] { return FileMime(truncated); }, "file is not supported",
         "This file cannot be read: truncated.mp4"},
        {"text file", [&] { return FileMime(text); }, "file is not supported", "This file cannot be read: notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMimeData> mime(c.mime());
        LogCapture log;
        bool accepted = true;
        const QStringList toastsBefore = ToastTexts(widget.get());
        Gesture(c.name, false, [&] {
            accepted = DropOn(MainRow(), mime.get(), {QPoint(RowX(500), 30), QPoint(RowX(1000), 30)});
        });
        EXPECT_FALSE(accepted);
        EXPECT_TRUE(log.contains(QLatin1String(c.log))) << log.lines.join(QLatin1Char('\n')).toStdString();
        QStringList toasts = ToastTexts(widget.get());
        for (const QString& old : toastsBefore)
            toasts.removeOne(old);
        EXPECT_EQ(toasts, c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
        ExpectNoCarriedBlock();
        // The drop event itself is refused too, also without a drag enter before it.
        QDropEvent drop(QPoint(RowX(500), 30), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(MainRow(), &drop);
        EXPECT_FALSE(drop.isAccepted());
    }
    EXPECT_EQ(main->clipCount(), 1);
}

// A file dragged from the desktop across the rows is read once, not once for every row it enters;
// a file changed since is read again.
TEST_F(MaterialDropTest, ADraggedFileIsProbedOnceAcrossTheRows)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("probed.mp4"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'x'));
    }
    std::unique_ptr<QMimeData> mime(FileMime(broken));
    const int before = CJNTrackWidget::fileProbeCount();
    for (CJNTrackWidget* row : {MainRow(), List()->bottomNullTrackRow(), MainRow()}) {
        Gesture("unreadable file across the rows", false,
                [&] { EXPECT_FALSE(DropOn(row, mime.get(), {QPoint(RowX(300), 20), QPoint(RowX(400), 20)})); });
    }
    EXPECT_EQ(CJNTrackWidget::fileProbeCount(), before + 1);
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2064, 'x'));
    }
    Gesture("the file changed", false,
            [&] { EXPECT_FALSE(DropOn(MainRow(), mime.get(), {QPoint(RowX(300), 20), QPoint(RowX(400), 20)})); });
    EXPECT_EQ(CJNTrackWidget::fileProbeCount(), before + 2);
}

// A file from the desktop on an empty timeline becomes the main track's first clip and sets the
// video size; one "createClip" step.
TEST_F(MaterialDropTest, FileOnAnEmptyTimeline)
{
    const QString video = ShortVideo();
    LoadWithoutMainTrack();
    std::unique_ptr<QMimeData> mime(FileMime(video));
    bool accepted = false;
    Gesture("file on the empty main row", true,
            [&] { accepted = DropOn(MainRow(), mime.get(), {QPoint(RowX(300), 30), QPoint(RowX(600), 30)}); });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(stepName, QStringLiteral("createClip"));
    CJNVideoTrack* track = timeline->getVideoTrackByIndex(1);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->clipCount(), 1);
    EXPECT_EQ(track->getClipByIndex(0)->getPath(), video);
    EXPECT_EQ(qobject_cast<CJNVideoClip*>(track->getClipByIndex(0))->getRawFxCount(), 6);
    EXPECT_EQ(timeline->getVideoResolution().width, 320);
    EXPECT_EQ(timeline->getVideoResolution().height, 240);
    ExpectNoCarriedBlock();
}

// An audio file on an empty timeline is not taken: the main track starts with a picture, which the
// user is told when the sound is dropped (on any row). Nothing changes.
TEST_F(MaterialDropTest, AudioFileOnAnEmptyTimelineAsksForAVideoFirst)
{
    LoadWithoutMainTrack();
    for (CJNTrackWidget* row : {MainRow(), List()->bottomNullTrackRow()}) {
        std::unique_ptr<QMimeData> mime(FileMime(audio));
        bool accepted = true;
        Gesture("audio on an empty timeline", false,
                [&] { accepted = DropOn(row, mime.get(), {QPoint(RowX(300), 20), QPoint(RowX(400), 20)}); });
        EXPECT_FALSE(accepted);
        ExpectNoCarriedBlock();
        QStringList titles;
        for (CJNMsgDialog* dialog : widget->findChildren<CJNMsgDialog*>()) {
            if (!dialog->isVisible())
                continue;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    titles << label->text();
            dialog->close();
        }
        EXPECT_EQ(titles, QStringList{QStringLiteral("Add a video clip first")});
        EXPECT_EQ(timeline->videoTrackCount(), 1);
        EXPECT_EQ(timeline->audioTrackCount(), 0);
    }
}

// Files on rows that hold clips: inserted in the main row where dropped, placed on a video row at
// the drop time, and an audio file on the bottom null row gets a new audio row.
TEST_F(MaterialDropTest, FilesOnRowsWithClips)
{
    const QString video = ShortVideo();
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(AddVideo(upper, 0, kSecond), nullptr);
    Load();

    {
        std::unique_ptr<QMimeData> mime(FileMime(video));
        Gesture("file at the start of the main row", true,
                [&] { DropOn(MainRow(), mime.get(), {QPoint(RowX(100), 30), QPoint(RowX(0) - 20, 30)}); });
        EXPECT_EQ(stepName, QStringLiteral("createClip"));
        ASSERT_EQ(main->clipCount(), 3);
        EXPECT_EQ(main->getClipByIndex(0)->getPath(), video);
        ExpectNoCarriedBlock();
    }
    {
        CJNTrackWidget* videoRow = List()->trackRowAt(List()->rowIndexOf(MainRow()) - 1);
        ASSERT_NE(videoRow, nullptr);
        ASSERT_EQ(videoRow->rowKind(), VideoRow);
        std::unique_ptr<QMimeData> mime(FileMime(video));
        Gesture("file on free space of a video row", true,
                [&] { DropOn(videoRow, mime.get(), {QPoint(RowX(3000), 30), QPoint(RowX(3000), 30)}); });
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(2);
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->clipCount(), 2);
        EXPECT_EQ(track->getClipByIndex(1)->getPath(), video);
        // Magnet on: it may snap to the end of the clip before it.
        EXPECT_GE(track->getClipByIndex(1)->getInPoint(), track->getClipByIndex(0)->getOutPoint());
        ExpectNoCarriedBlock();
    }
    {
        std::unique_ptr<QMimeData> mime(FileMime(audio));
        CJNTrackWidget* bottom = List()->bottomNullTrackRow();
        Gesture("audio file on the bottom null row", true,
                [&] { DropOn(bottom, mime.get(), {QPoint(RowX(500), 10), QPoint(RowX(500), 10)}); });
        ASSERT_EQ(timeline->audioTrackCount(), 1);
        EXPECT_EQ(timeline->getAudioTrackByIndex(0)->clipCount(), 1);
        ExpectNoCarriedBlock();
    }
    {
        // A video has no place on the bottom null row: the insert line over the main row hands it
        // to the video rows there.
        std::unique_ptr<QMimeData> mime(FileMime(video));
        CJNTrackWidget* bottom = List()->bottomNullTrackRow();
        const int before = VideoClipsOf(timeline, video);
        Gesture("video file on the bottom null row", true,
                [&] { DropOn(bottom, mime.get(), {QPoint(RowX(500), 10), QPoint(RowX(500), 10)}); });
        EXPECT_EQ(VideoClipsOf(timeline, video), before + 1);
        EXPECT_EQ(timeline->audioTrackCount(), 1);
        ExpectNoCarriedBlock();
    }
}

// A file manager proposing a move (Shift held) would delete its file once the move is taken: the
// rows take a file from outside as a copy.
TEST_F(MaterialDropTest, AFileFromOutsideIsTakenAsACopy)
{
    const QString video = ShortVideo();
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    Load();
    std::unique_ptr<QMimeData> mime(FileMime(video));
    const QPoint at(RowX(500), 30);
    Gesture("file proposed as a move", true, [&] {
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::ShiftModifier);
        ASSERT_EQ(enter.proposedAction(), Qt::MoveAction);
        QApplication::sendEvent(MainRow(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(MainRow(), &move);
        EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(MainRow(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    });
    EXPECT_EQ(main->clipCount(), 2);
}

// A video file dropped on an audio row needs a video track: the insert line shown over the drop
// makes one.
TEST_F(MaterialDropTest, FileOnARowOfAnotherKindGoesToANewRow)
{
    const QString video = ShortVideo();
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    ASSERT_NE(sound->addClipAt(audio, 0), nullptr);
    Load();
    CJNTrackWidget* audioRow = List()->trackRowAt(List()->rowIndexOf(MainRow()) + 1);
    ASSERT_NE(audioRow, nullptr);
    ASSERT_EQ(audioRow->rowKind(), AudioRow);
    std::unique_ptr<QMimeData> mime(FileMime(video));
    const int64_t videoTracks = timeline->videoTrackCount();
    Gesture("video file on an audio row", true,
            [&] { DropOn(audioRow, mime.get(), {QPoint(RowX(4000), 10), QPoint(RowX(4000), 10)}); });
    EXPECT_EQ(timeline->videoTrackCount(), videoTracks + 1);
    ExpectNoCarriedBlock();
}

// Items made from files: type, name, length cut to whole 30 fps frames, and only regular files.
TEST_F(MaterialDropTest, ItemFromAFile)
{
    SJNAssetItemInfo item;
    ASSERT_TRUE(CJNTrackWidget::fillAssetInfoFromFile(ShortVideo(), &item));
    EXPECT_EQ(item.type, JNItemType_Video);
    EXPECT_EQ(item.name, QFileInfo(ShortVideo()).fileName());
    SNvAVFileInfo probed{};
    ASSERT_TRUE(CNvStreamingContext::GetInstance()->GetAVFileInfo(ShortVideo(), &probed, 0, nullptr));
    EXPECT_EQ(item.duration, mediaDurationInWholeFrames(probed.duration)) << "the editor's one rule";
    EXPECT_GT(item.duration, 1900000);
    EXPECT_LE(item.duration, 2000000);
    ASSERT_TRUE(CJNTrackWidget::fillAssetInfoFromFile(image, &item));
    EXPECT_EQ(item.type, JNItemType_Image);
    EXPECT_EQ(item.duration, 4000000);
    ASSERT_TRUE(CJNTrackWidget::fillAssetInfoFromFile(audio, &item));
    EXPECT_EQ(item.type, JNItemType_Audio);
    EXPECT_EQ(item.cover.width(), 50) << "a sound gets the music picture as its cover";

    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    SJNAssetItemInfo untouched;
    untouched.name = QStringLiteral("kept");
    EXPECT_FALSE(CJNTrackWidget::fillAssetInfoFromFile(fifo, &untouched));
    EXPECT_FALSE(CJNTrackWidget::fillAssetInfoFromFile(dir.path(), &untouched));
    EXPECT_FALSE(CJNTrackWidget::fillAssetInfoFromFile(QString(), &untouched));
    EXPECT_EQ(untouched.name, QStringLiteral("kept"));
}
