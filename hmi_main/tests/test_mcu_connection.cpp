// The socket end of the channel: addresses, sends within the 50 ms budget,
// and the reader's pause-and-reconnect on a lost service.
#include <gtest/gtest.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <thread>

#include "fake_mcu_service.h"
#include "mcu_connection.h"
#include "mcu_reader.h"
#include "record_cutter.h"
#include "test_environment.h"
#include "waiting.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string capturedStdout()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A send may take 50 ms; this much more is left for a loaded machine.
const long long kGenerousSendMs = 2000;
// A budget far beyond any wait in these tests, for sends that must not give up.
const int kLongBudgetMs = 60000;

// A 264-byte record made of one word repeated: who sent it and its number.
Bytes taggedRecord(uint32_t sender, uint32_t seq)
{
    Bytes record(264);
    const uint32_t tag = sender << 16 | seq;
    for (size_t at = 0; at < record.size(); at += 4)
        std::memcpy(record.data() + at, &tag, 4);
    return record;
}

uint32_t tagOf(const Bytes& record)
{
    uint32_t tag;
    std::memcpy(&tag, record.data(), 4);
    return tag;
}

// 8 MiB, far more than a socket holds, in a pattern that shows lost or
// reordered bytes.
Bytes bigRecord()
{
    Bytes big(8 * 1024 * 1024);
    for (size_t at = 0; at < big.size(); ++at)
        big[at] = (unsigned char)(at * 7 + at / 4096);
    return big;
}

class Connection : public ::testing::Test {
protected:
    // Opens the connection under test and takes it at the service end.
    bool openAndAccept()
    {
        connection.open();
        return service.accept();
    }

    TestEnvironment environment;
    FakeMcuService service{environment.serviceName()};
    McuConnection connection;
};

TEST(McuConnectionAddresses, DefaultsAreTheUnitsAddresses)
{
    const QByteArray savedPath = qgetenv("HMI_MCU_LOCAL_PATH");
    const QByteArray savedName = qgetenv("HMI_MCU_SERVICE_NAME");
    qunsetenv("HMI_MCU_LOCAL_PATH");
    qunsetenv("HMI_MCU_SERVICE_NAME");
    McuConnection connection;  // never opened: nothing is created
    EXPECT_STREQ(connection.localAddress().sun_path, "/tmp/_zcxjm");
    EXPECT_EQ(connection.serviceAddressLength(), 13u);
    EXPECT_EQ(connection.serviceAddress().sun_path[0], '\0');
    EXPECT_EQ(std::memcmp(connection.serviceAddress().sun_path + 1, "amberfinch", 10), 0);
    qputenv("HMI_MCU_LOCAL_PATH", savedPath);
    qputenv("HMI_MCU_SERVICE_NAME", savedName);
}

TEST_F(Connection, SendBeforeOpenFails)
{
    const Bytes record = normalRecord(12, 17, 2);
    EXPECT_EQ(connection.send(record.data(), int(record.size())), -1);
}

TEST_F(Connection, OpenBindsTheLocalPathAndConnectsToTheService)
{
    ASSERT_TRUE(openAndAccept());
    EXPECT_EQ(::access((environment.path() + "/mcu_client").toLocal8Bit().constData(), F_OK), 0);
    const Bytes record = normalRecord(12, 17, 2);
    EXPECT_EQ(connection.send(record.data(), int(record.size())), 0);
    EXPECT_EQ(service.read(16), record);
}

TEST_F(Connection, SendToAServiceThatHasGoneFailsWithoutEndingTheProcess)
{
    ASSERT_TRUE(openAndAccept());
    service.closeClient();
    const Bytes record = normalRecord(12, 190, 0);
    EXPECT_EQ(connection.send(record.data(), int(record.size())), -1);
}

TEST_F(Connection, SendThatCannotGetTheLockWithinItsBudgetIsDropped)
{
    ASSERT_TRUE(openAndAccept());
    // A send far larger than the socket holds, with a budget far longer than
    // the channel's, holds the lock while the service does not read.
    const Bytes big = bigRecord();
    std::atomic<int> bigResult{1};
    std::thread holding([&] { bigResult = connection.send(big.data(), int(big.size()), kLongBudgetMs); });
    // Its first bytes are here: it has the lock, and keeps it until the
    // service reads the rest.
    if (service.bytesArrive()) {
        testing::internal::CaptureStdout();
        const Bytes record = normalRecord(12, 190, 0);
        EXPECT_EQ(connection.send(record.data(), int(record.size())), -1);
        EXPECT_NE(capturedStdout().find("===============>repeat call SendData\n"), std::string::npos);
    } else {
        ADD_FAILURE() << "the large send put nothing on the socket";
    }

    EXPECT_EQ(service.read(big.size(), 10000), big);
    holding.join();
    EXPECT_EQ(bigResult, 0);
    EXPECT_TRUE(service.quiet()) << "the refused record was not sent";
}

// A service that stops reading fills the socket; a send then gives up
// within its budget instead of waiting for good, and the records that were
// reported sent are all there, whole, when the service reads again.
TEST_F(Connection, SendToAServiceThatStopsReadingGivesUpWithinTheBudget)
{
    ASSERT_TRUE(openAndAccept());
    uint32_t sent = 0;
    int lastResult = 0;
    long long lastSendMs = 0;
    testing::internal::CaptureStdout();
    const bool returned = returnsWithin(30000, [&] {
        for (; sent < 60000; ++sent) {
            const Bytes record = taggedRecord(1, sent);
            lastSendMs = millisecondsTaken([&] { lastResult = connection.send(record.data(), int(record.size())); });
            if (lastResult != 0)
                return;
        }
    });
    const std::string printed = capturedStdout();
    ASSERT_TRUE(returned) << "a send to a full socket is still waiting";
    EXPECT_EQ(lastResult, -1);
    EXPECT_LT(lastSendMs, kGenerousSendMs);
    EXPECT_NE(printed.find("Main App dropped a record of 264 bytes: the MCU service did not take it within 50 ms\n"),
              std::string::npos)
        << printed;

    for (uint32_t seq = 0; seq < sent; ++seq)
        ASSERT_EQ(service.read(264), taggedRecord(1, seq)) << "record " << seq;
    const Bytes after = taggedRecord(2, 0);
    EXPECT_EQ(connection.send(after.data(), int(after.size())), 0);
    EXPECT_EQ(service.read(264), after);
}

// Once part of a record is out, dropping the rest would leave the service
// reading the next record's bytes as this one's: the connection is ended,
// so that both ends start afresh on a new one.
TEST_F(Connection, ARecordCutShortByTheBudgetEndsTheConnection)
{
    ASSERT_TRUE(openAndAccept());
    const Bytes big = bigRecord();
    int result = 1;
    testing::internal::CaptureStdout();
    const bool returned = returnsWithin(30000, [&] { result = connection.send(big.data(), int(big.size())); });
    const std::string printed = capturedStdout();
    ASSERT_TRUE(returned) << "a send to a full socket is still waiting";
    EXPECT_EQ(result, -1);
    EXPECT_NE(printed.find("Main App dropped a record after "), std::string::npos) << printed;

    const Bytes got = service.read(big.size());
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), big.size());
    EXPECT_TRUE(Bytes(big.begin(), big.begin() + long(got.size())) == got) << "the part that went out is intact";
    EXPECT_TRUE(service.endedByClient());
}

std::atomic<int> g_signalsTaken{0};

// A signal handled without SA_RESTART (e.g. for SIGCHLD) while a send waits
// for room does not cut the record: the send carries on within its budget.
TEST_F(Connection, AnInterruptedSendCarriesOn)
{
    ASSERT_TRUE(openAndAccept());
    struct sigaction interrupt {};
    struct sigaction previous {};
    interrupt.sa_handler = [](int) { ++g_signalsTaken; };
    sigemptyset(&interrupt.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previous), 0);

    const Bytes big = bigRecord();
    std::atomic<int> result{1};
    std::thread sending([&] { result = connection.send(big.data(), int(big.size()), kLongBudgetMs); });
    // Bytes are here and the socket holds far less than the record: the send
    // is under way and waits for room. Each signal is taken before the next.
    EXPECT_TRUE(service.bytesArrive());
    for (int signal = 0; signal < 3 && result == 1; ++signal) {
        const int before = g_signalsTaken;
        pthread_kill(sending.native_handle(), SIGUSR1);
        becomesTrueWithin(10000, [&] { return g_signalsTaken != before || result != 1; });
    }
    EXPECT_EQ(result, 1) << "the send ended while the service was not reading";

    EXPECT_EQ(service.read(big.size(), 10000), big);
    sending.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result, 0);
}

TEST_F(Connection, ConcurrentSendersNeverInterleaveRecords)
{
    ASSERT_TRUE(openAndAccept());
    const uint32_t senders = 4;
    const uint32_t perSender = 500;
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (uint32_t id = 0; id < senders; ++id) {
        threads.emplace_back([&, id] {
            for (uint32_t seq = 0; seq < perSender; ++seq) {
                const Bytes record = taggedRecord(id, seq);
                if (connection.send(record.data(), int(record.size())) == 0)
                    ++delivered;
            }
        });
    }
    // Once every sender is done, one more record marks the end of the stream.
    const Bytes endMarker = taggedRecord(senders, 0);
    std::atomic<int> endResult{1};
    std::thread closing([&] {
        for (std::thread& thread : threads)
            thread.join();
        endResult = connection.send(endMarker.data(), int(endMarker.size()), kLongBudgetMs);
    });

    std::vector<int> lastSeq(senders, -1);
    int received = 0;
    for (;;) {
        const Bytes record = service.read(264, 30000);
        if (record.size() != 264u) {
            ADD_FAILURE() << "the stream stopped before its end marker, after " << received << " records";
            break;
        }
        if (record == endMarker)
            break;
        const uint32_t tag = tagOf(record);
        const uint32_t id = tag >> 16;
        if (id >= senders || record != taggedRecord(id, tag & 0xFFFF)) {
            ADD_FAILURE() << "record " << received << " is mixed";
            break;
        }
        EXPECT_GT(int(tag & 0xFFFF), lastSeq[id]) << "records of one sender keep their order";
        lastSeq[id] = int(tag & 0xFFFF);
        ++received;
    }
    service.closeClient();  // a sender left waiting after a failure gives up at once
    closing.join();
    EXPECT_EQ(endResult, 0);
    EXPECT_EQ(received, delivered.load());
    EXPECT_GT(received, 0);
}

// A reader on its own connection that keeps the normal messages it cuts;
// it pauses 10 ms after a failed read.
class Reader : public Connection {
protected:
    static void keep(void* records, unsigned char* record)
    {
        static_cast<std::vector<Bytes>*>(records)->emplace_back(record, record + 16);
    }

    std::vector<Bytes> records;
    RecordCutter cutter{&Reader::keep, &records};
    McuReader reader{connection, cutter, 10};
};

TEST_F(Reader, ReportsALostServiceOncePerEpisodeAndReconnects)
{
    testing::internal::CaptureStdout();
    ASSERT_TRUE(openAndAccept());
    service.write(normalRecord(13078, 1, 2));
    EXPECT_TRUE(reader.readOnce());
    // The service goes away twice in a row: one episode, one report.
    service.closeClient();
    EXPECT_FALSE(reader.readOnce());
    ASSERT_TRUE(service.accept());
    service.closeClient();
    EXPECT_FALSE(reader.readOnce());
    // It comes back; the reader is on the new connection.
    ASSERT_TRUE(service.accept());
    service.write(normalRecord(13078, 3, 4));
    EXPECT_TRUE(reader.readOnce());
    // A second episode is reported again.
    service.closeClient();
    EXPECT_FALSE(reader.readOnce());
    const std::string printed = capturedStdout();

    EXPECT_EQ(occurrences(printed, "Main App invaild datalen:0\n"), 2u) << printed;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], normalRecord(13078, 3, 4));
}

// A signal that interrupts the blocked read (a handler without SA_RESTART,
// e.g. for SIGCHLD) is no lost connection: nothing is reported, the
// connection and the half-received record stay.
TEST_F(Reader, AnInterruptedReadKeepsTheConnection)
{
    ASSERT_TRUE(openAndAccept());
    const Bytes record = normalRecord(13078, 5, 6);
    service.write(Bytes(record.begin(), record.begin() + 10));
    ASSERT_TRUE(reader.readOnce());

    struct sigaction interrupt {};
    struct sigaction previous {};
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previous), 0);
    testing::internal::CaptureStdout();
    std::atomic<bool> returned{false};
    std::thread reading([&] {
        reader.readOnce();
        returned = true;
    });
    // Signal until the blocked read gives up: the first may come before it blocks.
    while (!returned) {
        pthread_kill(reading.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reading.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(capturedStdout(), "");

    ASSERT_FALSE(service.clientWaiting()) << "the reader reconnected";
    service.write(Bytes(record.begin() + 10, record.end()));
    EXPECT_TRUE(reader.readOnce());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], record);
}

// A record cut in half by a lost connection is forgotten: the first record
// on the next connection is taken whole, not glued onto the half.
TEST_F(Reader, AHalfRecordIsDroppedWhenTheConnectionIsLost)
{
    ASSERT_TRUE(openAndAccept());
    const Bytes lost = normalRecord(13078, 5, 6);
    service.write(Bytes(lost.begin(), lost.begin() + 10));
    ASSERT_TRUE(reader.readOnce());

    testing::internal::CaptureStdout();
    service.closeClient();
    EXPECT_FALSE(reader.readOnce());
    ASSERT_TRUE(service.accept());
    const Bytes whole = normalRecord(13078, 7, 8);
    service.write(whole);
    EXPECT_TRUE(reader.readOnce());
    const std::string printed = capturedStdout();

    EXPECT_EQ(records, std::vector<Bytes>{whole});
    EXPECT_EQ(occurrences(printed, "Main App connection to the MCU service is working again\n"), 1u) << printed;
}

TEST_F(Reader, ReportsFailedReadsOnceWhileNoServiceListens)
{
    service.closeListener();
    connection.open();

    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(reader.readOnce());
    const std::string printed = capturedStdout();
    EXPECT_EQ(occurrences(printed, "-main app socket read failed with error: "), 1u) << printed;
}

}  // namespace
