// The one drop decoder of the rows, the player and the canvas: only a live drag started by a widget of
// this process resolves, to a copy of its record; foreign, stale, forged and address payloads are
// refused with a log line and never followed.

#include "app/timeline/jn_timeline_drag_payload.h"

#include "app/widgets/common/jn_item_type.h"
#include "app/widgets/lists/jn_drag_payload.h"

#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A Qt message handler gathers log text into the fixture's list while a test runs, so a refusal is
// proved twice, by the false return and by its log line. Each test takes out a lease on the
// fixture's record for a source widget, writes the lease's token into mime data and hands that to
// the decoder with the source it claims. The handler is a plain function without a context
// argument, so it reaches the running fixture through this pointer.
QStringList* g_messages = nullptr;

void Collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (g_messages)
        g_messages->append(message);
}

class DropDecoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_messages = &messages;
        // Installed only after the pointer is set, so the first message already has a list to go
        // to.
        m_previous = qInstallMessageHandler(&Collect);
        record.type = JNItemType_Video;
        record.name = QStringLiteral("clip.mp4");
        record.filePath = QStringLiteral("/media/clip.mp4");
        record.duration = 4000000;
    }
    void TearDown() override
    {
        // Undone in reverse order: the old handler returns first, then the pointer is cleared,
        // before the list itself dies with the fixture.
        qInstallMessageHandler(m_previous);
        g_messages = nullptr;
    }
    // Searches everything gathered since the list was last cleared, so a test that checks several
    // refusals must clear it before each one.
    bool Refused()
    {
        for (const QString& m : messages)
            if (m.contains(QStringLiteral("timeline drop refused")))
                return true;
        return false;
    }

    QStringList messages;
    SJNAssetItemInfo record;
    QWidget source;
    QWidget otherWidget;
    QObject m_plain;

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_F(DropDecoderTest, ALiveDragFromItsOwnSourceResolvesToACopy)
{
    // The token resolves only while its lease lives, so the lease is kept in scope for the whole
    // test.
    const CJNDragRecordLease lease(record, &source);
    std::unique_ptr<QMimeData> mime(makeClipVideoMimeData(lease.token()));
    EXPECT_TRUE(JNHasTimelineDragPayload(mime.get()));
    SJNAssetItemInfo item;
    ASSERT_TRUE(JNDecodeTimelineDragPayload(mime.get(), &source, &item));
    EXPECT_EQ(item.filePath, record.filePath);
    EXPECT_EQ(item.type, JNItemType_Video);
    EXPECT_EQ(item.duration, 4000000);
    EXPECT_FALSE(Refused());

    // Through a drop event, as the rows and the player receive it.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    SJNAssetItemInfo fromEvent;
    // A synthetic event has no drag source: refused like a drag from another process.
    EXPECT_FALSE(JNDecodeTimelineDrop(&drop, &fromEvent));
    EXPECT_TRUE(fromEvent.filePath.isEmpty());
}

TEST_F(DropDecoderTest, ForeignStaleForgedAndAddressPayloadsAreRefusedAndLogged)
{
    // Held by pointer so that the drag can be ended in the middle of the test.
    std::unique_ptr<CJNDragRecordLease> lease(new CJNDragRecordLease(record, &source));
    const int64_t token = lease->token();
    struct SCase
    {
        const char* what;
        QByteArray data;
        const QObject* source;
        bool format;
    };
    const QByteArray live = QByteArray::number(qlonglong(token));
    // The address of a real record, written in decimal just as a token is, so nothing in its form
    // gives it away.
    const QByteArray address = QByteArray::number(qlonglong(reinterpret_cast<quintptr>(&record)));
    // Each row spoils one thing. The first three keep the live token and change the source, the
    // next six keep the source and change the bytes, and the last puts good bytes under another
    // format. The 24-digit number does not fit in 64 bits.
    const SCase cases[] = {
        {"another process (no source)", live, nullptr, true},
        {"another widget of this process", live, &otherWidget, true},
        {"a plain object", live, static_cast<QObject*>(&m_plain), true},
        {"an in-process address", address, &source, true},
        {"a token off by one", QByteArray::number(qlonglong(token + 1)), &source, true},
        {"trailing bytes", live + "x", &source, true},
        {"empty data", QByteArray(), &source, true},
        {"negative", QByteArray("-1"), &source, true},
        {"huge", QByteArray("999999999999999999999999"), &source, true},
        {"no such format", live, &source, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the log line of the previous case would satisfy the check for this one.
        messages.clear();
        QMimeData mime;
        if (c.format)
            mime.setData(QString::fromLatin1(kClipVideoMimeFormat), c.data);
        else
            mime.setData(QStringLiteral("text/plain"), c.data);
        SJNAssetItemInfo item;
        // A marker value: a refusal must leave the caller's item as it was.
        item.name = QStringLiteral("untouched");
        EXPECT_FALSE(JNDecodeTimelineDragPayload(&mime, c.source, &item));
        EXPECT_EQ(item.name, QStringLiteral("untouched"));
        EXPECT_TRUE(Refused()) << messages.join('\n').toStdString();
    }
    // A drag that ended: its token is stale.
    lease.reset();
    messages.clear();
    // The same token and source as a live drag; only the end of the lease makes the difference.
    std::unique_ptr<QMimeData> stale(makeClipVideoMimeData(token));
    SJNAssetItemInfo item;
    EXPECT_FALSE(JNDecodeTimelineDragPayload(stale.get(), &source, &item));
    EXPECT_TRUE(Refused());
    EXPECT_FALSE(JNDecodeTimelineDragPayload(nullptr, &source, &item));
    EXPECT_FALSE(JNDecodeTimelineDrop(nullptr, &item));
}

} // namespace
