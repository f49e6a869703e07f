#include "app/web/jn_reply_inflater.h"

#include "engine/foundation/nv_zip.h"

#include <algorithm>
#include <vector>
#include <zlib.h>

namespace {

constexpr qint64 kStep = 64 * 1024;
// Window bits that take a gzip or a zlib header alike.
constexpr int kGzipOrZlib = MAX_WBITS + 32;

} // namespace

struct CJNReplyInflater::SStream
{
    z_stream z{};
    bool ready = false;
    std::vector<char> output = std::vector<char>(size_t(kStep));

    SStream() { ready = inflateInit2(&z, kGzipOrZlib) == Z_OK; }
    ~SStream()
    {
        if (ready)
            inflateEnd(&z);
    }
};

CJNReplyInflater::CJNReplyInflater(qint64 maxOutputBytes)
    : m_stream(std::make_unique<SStream>()), m_maxOutput(std::max<qint64>(0, maxOutputBytes))
{
    if (!m_stream->ready)
        m_failure = EResult::Corrupt;
}

CJNReplyInflater::~CJNReplyInflater() = default;

bool CJNReplyInflater::handles(const QByteArray& contentEncoding)
{
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    return encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate";
}

CJNReplyInflater::EResult CJNReplyInflater::feed(const char* data, qint64 size, const Sink& sink)
{
    if (m_failure != EResult::Ok)
        return m_failure;
    z_stream& z = m_stream->z;
    const char* next = data;
    qint64 left = std::max<qint64>(0, size);
    while (left > 0 || z.avail_in > 0) {
        if (m_ended) {
            // Another gzip member follows the one that ended.
            if (inflateReset(&z) != Z_OK)
                return m_failure = EResult::Corrupt;
            m_ended = false;
        }
        if (z.avail_in == 0) {
            // At most one step of input at a time, so the ratio is checked at least every step.
            const qint64 take = std::min(left, kStep);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
            z.avail_in = uInt(take);
            next += take;
            left -= take;
        }
        const uInt before = z.avail_in;
        z.next_out = reinterpret_cast<Bytef*>(m_stream->output.data());
        z.avail_out = uInt(kStep);
        const int ret = inflate(&z, Z_NO_FLUSH);
        m_input += qint64(before - z.avail_in);
        const qint64 made = kStep - qint64(z.avail_out);
        if (ret != Z_OK && ret != Z_STREAM_END && !(ret == Z_BUF_ERROR && made == 0 && before == z.avail_in))
            return m_failure = EResult::Corrupt;
        if (made > 0) {
            // A step over a limit is refused whole and is not counted: the count says what the
            // receiver was handed.
            if (m_output + made > m_maxOutput)
                return m_failure = EResult::OverCount;
            if (m_output + made > NvZipUnpackedSizeLimit(m_input))
                return m_failure = EResult::OverRatio;
            m_output += made;
            if (!sink(m_stream->output.data(), made))
                return m_failure = EResult::SinkRefused;
        }
        if (ret == Z_STREAM_END)
            m_ended = true;
        else if (made == 0 && before == z.avail_in && z.avail_in > 0)
            return m_failure = EResult::Corrupt; // no progress with input at hand
    }
    return EResult::Ok;
}

CJNReplyInflater::EResult CJNReplyInflater::finish()
{
    if (m_failure != EResult::Ok)
        return m_failure;
    // A body cut short leaves a stream that never ended: its tail, and its check, are missing. An
    // empty body (a reply without content that still names its encoding) holds no stream at all.
    if (!m_ended && m_input > 0)
        return m_failure = EResult::Corrupt;
    return EResult::Ok;
}

QString CJNReplyInflater::describe(EResult result)
{
    switch (result) {
    case EResult::Ok:
        return QString();
    case EResult::Corrupt:
        return QStringLiteral("The compressed reply is damaged");
    case EResult::OverCount:
        return QStringLiteral("The reply is larger than allowed");
    case EResult::OverRatio:
        return QStringLiteral("The compressed reply unpacks to far more than its size");
    case EResult::SinkRefused:
        return QStringLiteral("The download file cannot be written");
    }
    return QString();
}
