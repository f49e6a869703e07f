// Binary LUT files come from projects and downloaded packages: well-formed ones load with their
// values, and every malformed one is refused with one logged line, leaving nothing loaded.

#include "engine/effects/nv_lut_data.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/fifo_probe.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

using namespace vantrel::test;

namespace {

// Builds LUT files byte by byte, writes them into a temporary directory and checks what CNvLutData
// makes of them. The spec's defaults describe a well-formed 1D file of 62 bytes: 48 of header, two
// 4-byte levels and 6 bytes of data. Tests change the fields they care about, BuildLut turns the
// spec into bytes and WriteFile puts them on disk. CNvLutData loads in its constructor, so stderr
// capture has to start before the object is made.
struct SLutSpec
{
    uint32_t version = 1;
    uint32_t levelCount = 2;
    uint32_t reserved = 0;
    uint32_t is3D = 0;
    uint64_t levelOffset = 48;
    int64_t dataBytesDelta = 0; // added to the bytes of data the header promises
    int64_t truncateTo = -1;    // whole file cut to this many bytes
    const char* signature = ".KV-LUT ";
};

// Fields go little-endian to fixed offsets in 48 zeroed bytes; bytes 24 to 31 and 40 to 47 are not
// set and stay zero.
QByteArray BuildLut(const SLutSpec& spec)
{
    QByteArray bytes(48, '\0');
    // Copies exactly eight bytes without looking for an end, so a signature in a spec must have at
    // least eight characters.
    std::memcpy(bytes.data(), spec.signature, 8);
    auto* h = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<quint32>(spec.version, h + 8);
    qToLittleEndian<quint32>(spec.levelCount, h + 12);
    qToLittleEndian<quint32>(spec.reserved, h + 16);
    qToLittleEndian<quint32>(spec.is3D, h + 20);
    qToLittleEndian<quint64>(spec.levelOffset, h + 32);
    const uint32_t n = spec.levelCount;
    // Levels and data are added only when they belong right behind the header and the count is
    // small. Without the limit, the 2^32-1 case would try to build billions of levels; it gets a
    // bare header instead.
    if (spec.levelOffset == 48 && n <= 100) {
        for (uint32_t i = 0; i < n; ++i) {
            uchar le[4];
            // Levels run evenly from 0 to 1: with n = 65, level 32 is 32/64 = 0.5. A single level
            // is 0, which avoids dividing by n - 1 = 0.
            qToLittleEndian<float>(n > 1 ? float(i) / float(n - 1) : 0.f, le);
            bytes.append(reinterpret_cast<const char*>(le), 4);
        }
        const int64_t dataBytes =
            int64_t(CNvLutData::DataSizeFor(int(n), spec.is3D != 0)) + spec.dataBytesDelta;
        // The pattern repeats only every 251 bytes, so data read from a slightly wrong offset does
        // not compare equal.
        for (int64_t i = 0; i < dataBytes; ++i)
            bytes.append(char(i * 7 % 251));
    }
    if (spec.truncateTo >= 0)
        bytes.truncate(int(spec.truncateTo));
    return bytes;
}

// Writing to an existing name replaces its content, which lets the loops reuse one name. The file
// is closed, and so flushed, when the function returns, before the caller loads it.
QString WriteFile(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

class LutData : public ::testing::Test
{
protected:
    QString dir = MakeTempDir("lut");
};

TEST_F(LutData, WellFormedFilesLoadWithTheirLevelsAndData)
{
    // Sizes are three bytes per entry: 65 * 3 = 195 for 1D, 33 * 33 * 33 * 3 = 107811 for 3D.
    struct SCase
    {
        uint32_t n;
        bool is3D;
        size_t dataBytes;
    } const cases[] = {{65, false, 195}, {33, true, 107811}, {1, true, 3}, {65, true, 823875}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " 3D=" << c.is3D);
        SLutSpec spec;
        spec.levelCount = c.n;
        spec.is3D = c.is3D ? 5 : 0; // any non-zero flag means 3D
        const QByteArray bytes = BuildLut(spec);
        CapturedStderr captured;
        CNvLutData lut(WriteFile(dir, "good.kvlut", bytes));
        EXPECT_EQ(captured.Take(), QByteArray());
        ASSERT_TRUE(lut.HasLevelValues());
        EXPECT_EQ(lut.LevelCount(), int(c.n));
        EXPECT_EQ(lut.Is3D(), c.is3D);
        EXPECT_EQ(lut.Version(), 1);
        ASSERT_EQ(lut.DataSize(), c.dataBytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(lut.Data()) % 64, 0u);
        EXPECT_FLOAT_EQ(lut.LevelValues()[0], 0.f);
        // With one level the first is also the last and holds 0, not 1.
        if (c.n > 1) {
            EXPECT_FLOAT_EQ(lut.LevelValues()[c.n - 1], 1.f);
        }
        // The data starts after the header and the level table: for n = 65 at 48 + 4 * 65 = 308.
        EXPECT_EQ(std::memcmp(lut.Data(), bytes.constData() + 48 + 4 * c.n, c.dataBytes), 0);
    }
}

TEST_F(LutData, LevelTableAnywhereInTheFileIsFollowedByItsData)
{
    QByteArray bytes = BuildLut(SLutSpec{});
    // Move the level table and data 16 bytes further on.
    const QByteArray tail = bytes.mid(48);
    // The gap is filled with 'x', so a loader that assumed the table at byte 48 would read wrong
    // levels. The header's offset, at byte 32, becomes 48 + 16 = 64.
    bytes.truncate(48);
    bytes.append(QByteArray(16, 'x')).append(tail);
    uchar offset[8];
    qToLittleEndian<quint64>(64, offset);
    bytes.replace(32, 8, reinterpret_cast<const char*>(offset), 8);
    CNvLutData lut(WriteFile(dir, "moved.kvlut", bytes));
    ASSERT_TRUE(lut.HasLevelValues());
    EXPECT_FLOAT_EQ(lut.LevelValues()[1], 1.f);
    // The tail begins with two 4-byte levels, so the 6 data bytes start at its byte 8.
    EXPECT_EQ(std::memcmp(lut.Data(), tail.constData() + 8, 6), 0);
}

struct SBadCase
{
    const char* name;
    SLutSpec spec;
    const char* expected; // the whole logged line; "%1" stands for the file's path
};

TEST_F(LutData, MalformedFilesAreRefusedWithOneLoggedLine)
{
    // Applies one change to a default spec, so each case differs from a well-formed file only in
    // what it sets.
    auto spec = [](auto change) {
        SLutSpec s;
        change(s);
        return s;
    };
    // The cuts at 7, 10 and 47 bytes end inside the signature, the version and the rest of the
    // header, and each expects its own message. Specs with a huge count or a moved offset produce
    // a header with nothing behind it, so the count message for 2^32-1 shows that the count is
    // judged before the levels are read.
    const SBadCase cases[] = {
        {"signature", spec([](SLutSpec& s) { s.signature = ".KV-LUX "; }), "Invalid lut file signature!"},
        {"seven bytes", spec([](SLutSpec& s) { s.truncateTo = 7; }), "Invalid lut file signature!"},
        {"no version", spec([](SLutSpec& s) { s.truncateTo = 10; }), "Failed to read lut file version of %1"},
        {"version 2", spec([](SLutSpec& s) { s.version = 2; }), "Unsupported lut file version 2 of %1"},
        {"47 bytes", spec([](SLutSpec& s) { s.truncateTo = 47; }), "Failed to read lut file header!"},
        {"reserved", spec([](SLutSpec& s) { s.reserved = 1; }),
         "Invalid reserved lut file header field of %1"},
        {"n = 0", spec([](SLutSpec& s) { s.levelCount = 0; }), "Invalid lut level count 0 of %1"},
        {"n = 66", spec([](SLutSpec& s) { s.levelCount = 66; }), "Invalid lut level count 66 of %1"},
        {"n = 2^32-1", spec([](SLutSpec& s) { s.levelCount = 0xFFFFFFFFu; }),
         "Invalid lut level count 4294967295 of %1"},
        {"offset past end", spec([](SLutSpec& s) { s.levelOffset = 4096; }),
         "Failed to read lut level values!"},
        {"offset 2^63", spec([](SLutSpec& s) { s.levelOffset = uint64_t(1) << 63; }),
         "Failed to read lut level values!"},
        {"offset 2^64-1", spec([](SLutSpec& s) { s.levelOffset = ~uint64_t(0); }),
         "Failed to read lut level values!"},
        {"levels cut", spec([](SLutSpec& s) { s.truncateTo = 48 + 6; }), "Failed to read lut level values!"},
        {"3D n=33 one byte short", spec([](SLutSpec& s) {
             s.levelCount = 33;
             s.is3D = 1;
             s.dataBytesDelta = -1;
         }),
         "Failed to read lut data!"},
        {"3D n=65 data of a 1D file", spec([](SLutSpec& s) {
             s.levelCount = 65;
             s.is3D = 1;
             // Leaves 823875 - 823680 = 195 bytes, the data of a 1D file with 65 levels, under a
             // header that promises 3D.
             s.dataBytesDelta = -int64_t(65 * 65 * 65 * 3 - 195);
         }),
         "Failed to read lut data!"},
    };
    for (const SBadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteFile(dir, "bad.kvlut", BuildLut(c.spec));
        CapturedStderr captured;
        CNvLutData lut(path);
        // Compares the whole output, so a second logged line fails the case too.
        EXPECT_EQ(captured.Take(), QString(c.expected).replace("%1", path).toUtf8() + "\n");
        EXPECT_FALSE(lut.HasLevelValues());
        EXPECT_EQ(lut.LevelCount(), 0);
        EXPECT_EQ(lut.LevelValues(), nullptr);
        EXPECT_EQ(lut.Data(), nullptr);
        EXPECT_EQ(lut.Version(), 0);
        // Holds even for the specs with is3D = 0, so Is3D() says nothing about a file until
        // HasLevelValues() is true.
        EXPECT_TRUE(lut.Is3D()) << "the constructed state stays";
    }
}

TEST_F(LutData, MissingFileIsNamedInTheLog)
{
    const QString path = dir + "/none.kvlut";
    CapturedStderr captured;
    CNvLutData lut(path);
    EXPECT_EQ(captured.Take(), ("Failed to open lut file " + path + "\n").toUtf8());
    EXPECT_FALSE(lut.HasLevelValues());
}

// A draft may name a FIFO (whose open blocks for good) or a device: refused before any read.
TEST_F(LutData, OnlyRegularFilesAreRead)
{
    CFifoProbe fifo(QStringLiteral("a.kvlut"));
    // A FIFO, a character device and a directory all have to give the same message.
    for (const QString& path : {fifo.Path(), QStringLiteral("/dev/zero"), dir}) {
        CapturedStderr captured;
        CNvLutData lut(path);
        EXPECT_EQ(captured.Take(), ("Refused lut file " + path + ": not a regular file\n").toUtf8());
        EXPECT_FALSE(lut.HasLevelValues());
    }
    EXPECT_FALSE(fifo.WasOpened());
}

TEST_F(LutData, FreeDropsEverything)
{
    CNvLutData lut(WriteFile(dir, "free.kvlut", BuildLut(SLutSpec{})));
    ASSERT_TRUE(lut.HasLevelValues());
    lut.Free();
    EXPECT_FALSE(lut.HasLevelValues());
    EXPECT_EQ(lut.Data(), nullptr);
    EXPECT_TRUE(lut.Path().isEmpty());
}

} // namespace
