#pragma once
// CJNReplyInflater: inflates a gzip or deflate reply body as it arrives, in 64 KiB steps, so that a
// small reply can never grow into an unbounded buffer or file. The output stops at a count (the
// exchange's byte cap for that kind of reply) and at the rule the zip reader applies to archives
// (NvZipUnpackedSizeLimit of the bytes read so far): deflate can squeeze repetitive data a
// thousandfold, so a 1 MiB reply could otherwise become a gigabyte.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class CJNReplyInflater
{
public:
    enum class EResult
    {
        Ok,
        Corrupt,     // not a gzip or zlib stream, or damaged
        OverCount,   // more output than the count allows
        OverRatio,   // far more output than the input read so far
        SinkRefused, // the receiver of the output failed (a file that cannot be written)
    };
    // Receives each step's output; false stops the inflation.
    using Sink = std::function<bool(const char* data, qint64 size)>;

    // maxOutputBytes: the count the output may reach.
    explicit CJNReplyInflater(qint64 maxOutputBytes);
    ~CJNReplyInflater();
    CJNReplyInflater(const CJNReplyInflater&) = delete;
    CJNReplyInflater& operator=(const CJNReplyInflater&) = delete;

    // Whether a reply of that Content-Encoding is inflated here ("gzip", "x-gzip", "deflate").
    static bool handles(const QByteArray& contentEncoding);

    // Inflates the next piece of the body. Once a call has failed, every later one fails the same.
    EResult feed(const char* data, qint64 size, const Sink& sink);
    EResult feed(const QByteArray& data, const Sink& sink)
    {
        return feed(data.constData(), data.size(), sink);
    }
    // The body has ended: Ok only when the last stream ended in full.
    EResult finish();

    // The compressed bytes read, and the inflated bytes handed to the sink (never a step that a
    // limit refused).
    qint64 inputBytes() const { return m_input; }
    qint64 outputBytes() const { return m_output; }
    // One sentence saying why the last call failed.
    static QString describe(EResult result);

private:
    struct SStream;
    std::unique_ptr<SStream> m_stream;
    qint64 m_maxOutput;
    qint64 m_input = 0;
    qint64 m_output = 0;
    bool m_ended = false; // the last stream ended; more input starts another (gzip members)
    EResult m_failure = EResult::Ok;
};
