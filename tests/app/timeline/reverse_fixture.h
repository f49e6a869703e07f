#pragma once
// The reverse tests: the rows fixture with the real draft store, a fresh draft id, generated 30 fps
// clips whose pictures show their index (with a sound track, as the reverse asks for), and helpers
// that drive the modal progress dialog from the event loop and read the reversed file back.

#include "tests/app/timeline/rows_fixture.h"

#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/widgets/dialogs/jn_reverse_dialog.h"
#include "engine/foundation/nv_path.h"
#include "engine/output/nv_file_convert_engine.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <vector>

namespace reversetest {

using namespace rowstest;

constexpr int kFps = 30;
constexpr int64_t kFrame = 1000000 / kFps; // 33333 µs

// Index-marked pictures at 30 fps (320x240) over a shorter tone in AAC, in MP4: the video decides
// the file's duration.
inline QString IndexedClip30(int frames)
{
    const double seconds = double(frames) / kFps;
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", vantrel::test::IndexedSource(frames, "320x240", kFps), "-f", "lavfi", "-i",
         QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds - 0.1), "-c:v", "libx264", "-g",
         "30", "-bf", "2", "-crf", "18", "-preset", "veryfast", "-c:a", "aac", "-ac", "2", "-movflags",
         "+faststart"},
        QString("reverse_indexed_%1.mp4").arg(frames));
}

inline CJNReverseDialog* ActiveReverseDialog()
{
    return qobject_cast<CJNReverseDialog*>(QApplication::activeModalWidget());
}

inline QString ProgressText(CJNReverseDialog* dialog)
{
    if (!dialog)
        return QString();
    QLabel* label = dialog->findChild<QLabel*>(QStringLiteral("label_reverseProgress"));
    return label ? label->text() : QString();
}

// The percentage the dialog shows, or -1.
inline int ShownPercent(CJNReverseDialog* dialog)
{
    static const QRegularExpression number(QStringLiteral("(\\d+)%$"));
    const QRegularExpressionMatch match = number.match(ProgressText(dialog));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

inline void ClickCancel(CJNReverseDialog* dialog)
{
    if (QPushButton* button = dialog->findChild<QPushButton*>(QStringLiteral("btn_reverseCancel")))
        button->click();
}

// Runs `step` with the reverse dialog once it is the active modal widget (from the modal loop).
inline void WhenDialogShows(std::function<void(CJNReverseDialog*)> step)
{
    QTimer::singleShot(0, [step] {
        WaitFor([] { return ActiveReverseDialog() != nullptr; }, 20000);
        step(ActiveReverseDialog());
    });
}

// Closes a reverse dialog left open for too long, so a fault shows as a failed expectation rather
// than a hung test; `fired` tells whether it had to.
class CDialogWatchdog
{
public:
    explicit CDialogWatchdog(int ms)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (CJNReverseDialog* dialog = ActiveReverseDialog()) {
                fired = true;
                dialog->reject();
            }
        });
        m_timer.start(ms);
    }
    bool fired = false;

private:
    QTimer m_timer;
};

inline QStringList FilesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Where every convertor of this process keeps its spill and audio cache files.
inline QString ConvertCacheRoot()
{
    return CNvFileConvertEngine::CacheRoot(NvGetWritableLocation(NV_LOCATION_CACHE));
}

// The index shown by every picture of a file, in order (read back with the ffmpeg tool).
inline std::vector<int> PictureIndexes(const QString& path)
{
    std::vector<int> indexes;
    const QJsonObject video = vantrel::test::ProbedStreamOf(vantrel::test::ProbeStreamsAndFormat(path, 60000), "video");
    const int width = video.value("width").toInt();
    const int height = video.value("height").toInt();
    const QByteArray luma = vantrel::test::DecodeFileLuma(path, 120000);
    if (width <= 0 || height <= 0)
        return indexes;
    const int frameBytes = width * height;
    const int block = width / 8;
    for (int at = 0; at + frameBytes <= luma.size(); at += frameBytes) {
        const auto* row = reinterpret_cast<const uint8_t*>(luma.constData()) + at + int64_t(width) * (height / 2);
        int index = 0;
        for (int bit = 0; bit < 8 && index >= 0; ++bit) {
            const int value = row[bit * block + block / 2];
            if (value > 160)
                index |= 1 << bit;
            else if (value > 90)
                index = -1;
        }
        indexes.push_back(index);
    }
    return indexes;
}

class ReverseTest : public RowsTest
{
public:
    static void SetUpTestSuite()
    {
        RowsTest::SetUpTestSuite();
        JNRegisterDraftStore();
    }

    void SetUp() override
    {
        RowsTest::SetUp();
        if (HasFatalFailure())
            return;
        undotest::Manager().projectId = JNNewDraftId();
    }

    QString DraftFolder() const { return draftRootPath() + QLatin1Char('/') + undotest::Manager().projectId; }

    // A main-track clip of `path` trimmed to pictures [first, end), selected.
    CJNClip* AddSelectedClip(const QString& path, int first, int end)
    {
        if (!main->appendClipWithTrim(path, int64_t(first) * 1000000 / kFps, int64_t(end) * 1000000 / kFps))
            return nullptr;
        RebuildAll();
        Select(MainRow()->clipWidgets().value(0));
        return main->getClipByIndex(0);
    }

    void Select(CJNClipWidget* block)
    {
        if (block)
            block->setSelected(true);
        model->setSelectedClipWidget(block);
        model->takeSelectionChanged();
    }

    // The clip's place as the rows show it: path and trims.
    static QString State(CJNClip* clip)
    {
        return QStringLiteral("%1 [%2, %3) forward %4 reversed %5")
            .arg(clip->getPath())
            .arg(clip->getTrimIn())
            .arg(clip->getTrimOut())
            .arg(clip->getOriginalPath())
            .arg(clip->getReversedPath());
    }
};

} // namespace reversetest
