#pragma once
// Media made with the ffmpeg tool for the benchmark programs.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs `ffmpeg -nostdin -y -loglevel error <arguments> <target>` and waits for it, ten minutes at the
// most; false when ffmpeg ends with an error code.
inline bool BenchRunFfmpeg(const QStringList& arguments, const QString& target)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error"} + arguments + QStringList{target});
    ffmpeg.waitForFinished(600000);
    return ffmpeg.exitCode() == 0;
}

// The file `fileName` made by BenchRunFfmpeg in a folder of this run that goes away when the program
// ends; empty when ffmpeg failed.
inline QString BenchMediaFile(const QString& fileName, const QStringList& arguments)
{
    static QTemporaryDir dir;
    const QString target = dir.path() + "/" + fileName;
    return BenchRunFfmpeg(arguments, target) ? target : QString();
}

// The moving test pattern of the playback-side benchmarks in H.264 as a camera would give it: three
// B-frames, a key frame every 60 pictures, 4:2:0.
inline QStringList BenchTestPatternClipArguments(int width, int height, int fps, int seconds)
{
    return {"-f",
            "lavfi",
            "-i",
            QString("testsrc2=s=%1x%2:r=%3:d=%4").arg(width).arg(height).arg(fps).arg(seconds),
            "-c:v",
            "libx264",
            "-preset",
            "veryfast",
            "-bf",
            "3",
            "-g",
            "60",
            "-keyint_min",
            "60",
            "-sc_threshold",
            "0",
            "-pix_fmt",
            "yuv420p"};
}
