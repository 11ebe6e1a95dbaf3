// The record cutter fed through a real socket pair, read in chunks of at
// most 268 bytes as the channel's reader does.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "fake_mcu_service.h"
#include "record_cutter.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes slice(const Bytes& bytes, size_t from, size_t count)
{
    return Bytes(bytes.begin() + long(from), bytes.begin() + long(from + count));
}

// Values count up from `first` and wrap at 256, so filler(28) runs from 0x10 to 0x2B and
// filler(256) holds each byte value once.
Bytes filler(size_t count, unsigned char first = 0x10)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = (unsigned char)(first + i);
    return bytes;
}

// The record as the cutter hands it on: zero-filled to 268 bytes.
Bytes padded(Bytes record)
{
    record.resize(MCU_INCOMING_LONG_MAX, 0);
    return record;
}

// Joins the two ends of a socket pair to one cutter and keeps a copy of each record it hands on,
// so a test controls exactly how the stream is split.
class CutterThroughSocket : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends), 0); }
    void TearDown() override
    {
        close(m_ends[0]);
        close(m_ends[1]);
    }

    // Writes the bytes, then reads them back as the channel does.
    void deliver(const Bytes& bytes)
    {
        // Written in full before the first read on the same thread, so a delivery has to fit the
        // socket's own buffer or the write would block.
        ASSERT_EQ(write(m_ends[0], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        size_t left = bytes.size();
        while (left > 0) {
            // A delivery of up to 268 bytes comes back in one read and so makes one append(). The
            // tests about splits rely on that.
            unsigned char chunk[MCU_INCOMING_LONG_MAX] = {};
            const ssize_t n = read(m_ends[1], chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            m_cutter.append(chunk, int(n));
            left -= size_t(n);
        }
    }

    void expectBufferClean() const
    {
        // Bytes behind the buffered part must be zero, also after a rest has moved to the front.
        for (int i = m_cutter.buffered(); i < RecordCutter::BufferSize; ++i)
            ASSERT_EQ(m_cutter.buffer()[i], 0) << "stale byte at " << i;
    }

    static void collect(void* self, unsigned char* record)
    {
        // Copies 268 bytes whatever length the record states, so the cutter must pass a pointer
        // with that many readable bytes.
        static_cast<CutterThroughSocket*>(self)->records.emplace_back(record, record + MCU_INCOMING_LONG_MAX);
    }

    int m_ends[2] = {-1, -1};
    std::vector<Bytes> records;
    RecordCutter m_cutter{&CutterThroughSocket::collect, this};
};

TEST_F(CutterThroughSocket, NormalMessageSplitOverThreeReads)
{
    const Bytes msg = normalRecord(13144, 7, 8);
    deliver(slice(msg, 0, 5));
    // 5 + 7 = 12 bytes are buffered now, as many as a long header has, yet a normal message needs
    // 16.
    deliver(slice(msg, 5, 7));
    EXPECT_TRUE(records.empty());
    deliver(slice(msg, 12, 4));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], padded(msg));
    EXPECT_EQ(m_cutter.buffered(), 0);
}

TEST_F(CutterThroughSocket, TwoNormalMessagesAndPartOfALongRecordInOneRead)
{
    const Bytes first = normalRecord(1, 2, 3);
    const Bytes second = normalRecord(4, 5, 6);
    // The length field counts the 12 header bytes too: 12 + 28 = 40.
    const Bytes longMsg = longRecord(2, 25, 40, filler(28));
    // 16 + 16 + 20 = 52 bytes in one append: two records are cut and the 20 left over wait for
    // their other half.
    deliver(concat({first, second, slice(longMsg, 0, 20)}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], padded(first));
    EXPECT_EQ(records[1], padded(second));
    EXPECT_EQ(m_cutter.buffered(), 20);
    expectBufferClean();

    deliver(slice(longMsg, 20, 20));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2], padded(longMsg));
}

TEST_F(CutterThroughSocket, LongHeaderArrivingInEightThenFourBytesWaits)
{
    const Bytes longMsg = longRecord(2, 212, 30, filler(18));
    // The length field starts at offset 8, so it has not arrived yet. Taking the zeros there for a
    // length would empty the buffer, as LengthZeroEmptiesTheBuffer shows.
    deliver(slice(longMsg, 0, 8));
    deliver(slice(longMsg, 8, 4));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(m_cutter.buffered(), 12);
    deliver(slice(longMsg, 12, 18));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], padded(longMsg));
}

TEST_F(CutterThroughSocket, LengthZeroEmptiesTheBuffer)
{
    testing::internal::CaptureStdout();
    // A length of zero gives no step to the next record, so the complete normal message behind it
    // is dropped as well.
    deliver(concat({longRecord(2, 12, 0, filler(4)), normalRecord(9, 9, 9)}));
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(m_cutter.buffered(), 0);
    expectBufferClean();
    // The text says 2048 although only 32 bytes were delivered, so the number is not the amount
    // buffered.
    EXPECT_NE(printed.find("=================>>>MainAppProtocolComm over size: 2048\n"), std::string::npos) << printed;

    const Bytes next = normalRecord(1, 1, 1);
    deliver(next);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], padded(next));
}

TEST_F(CutterThroughSocket, LengthAbove268IsCutAt268AndTheRestStartsTheNextRecord)
{
    const Bytes next = normalRecord(13078, 1, 2);
    const Bytes afterNext = normalRecord(13078, 3, 4);
    // 12 + 256 = 268 bytes reach exactly to the cut, so the remaining 32 are two whole normal
    // messages.
    const Bytes oversized = longRecord(2, 57, 300, concat({filler(256), next, afterNext}));
    ASSERT_EQ(oversized.size(), 300u);

    deliver(slice(oversized, 0, 268));
    EXPECT_TRUE(records.empty()) << "waits for all 300 bytes";
    deliver(slice(oversized, 268, 32));
    ASSERT_EQ(records.size(), 3u);
    Bytes expected = slice(oversized, 0, 268);
    // The record handed on has its length field rewritten from 300 to 268, so it agrees with the
    // bytes that come with it.
    const unsigned int cut = 268;
    std::memcpy(expected.data() + 8, &cut, 4);
    EXPECT_EQ(records[0], expected);
    EXPECT_EQ(records[1], padded(next));
    EXPECT_EQ(records[2], padded(afterNext));
}

TEST_F(CutterThroughSocket, StreamOverflowingTheBufferDropsWhatWasBuffered)
{
    // A length the buffer can never hold: the bytes pile up to 2048.
    Bytes stream = longRecord(2, 57, 5000, filler(2048 - 12));
    // Eight deliveries: seven of 268 bytes make 1876, the last brings 172.
    for (size_t at = 0; at < stream.size(); at += 268)
        deliver(slice(stream, at, std::min<size_t>(268, stream.size() - at)));
    EXPECT_TRUE(records.empty());
    // Exactly full is still allowed; only the 16 bytes delivered next are too many. They survive
    // the drop and are cut as a record.
    EXPECT_EQ(m_cutter.buffered(), 2048);

    const Bytes next = normalRecord(529, 13, 1);
    deliver(next);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], padded(next));
    EXPECT_EQ(m_cutter.buffered(), 0);
    expectBufferClean();
}

// Arbitrary streams, with plausible and absurd headers mixed in, never take
// the cutter outside its buffer or leave stale bytes behind it.
TEST_F(CutterThroughSocket, ArbitraryStreamsStayInsideTheBuffer)
{
    // The fixed seed repeats the stream from run to run. Another compiler may evaluate the
    // arguments of longRecord() in another order and so get a different one.
    std::mt19937 random(20240611);
    const unsigned int types[] = {1, 2, 3, 0, 0xFFFFFFFFu};
    for (int round = 0; round < 3000; ++round) {
        Bytes chunk;
        if (random() % 2) {
            // The stated length, 0 to 399, is drawn apart from the payload's 0 to 255 bytes, so
            // headers claim too little, too much or nothing.
            chunk = longRecord(types[random() % 5], random(), random() % 400, filler(random() % 256));
        } else {
            chunk = filler(1 + random() % 268, (unsigned char)random());
        }
        chunk.resize(std::min<size_t>(chunk.size(), 268));
        deliver(chunk);
        ASSERT_GE(m_cutter.buffered(), 0);
        ASSERT_LE(m_cutter.buffered(), RecordCutter::BufferSize);
        expectBufferClean();
    }
    // Without this, a cutter that never handed on a record would pass.
    EXPECT_FALSE(records.empty());
}

}  // namespace
