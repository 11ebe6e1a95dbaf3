// The socket end of the channel: addresses, sends under the 50 ms lock, and
// the reader's pause-and-reconnect on a lost service.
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

class Connection : public ::testing::Test {
protected:
    TestEnvironment environment;
    FakeMcuService service{environment.serviceName()};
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
    McuConnection connection;
    const Bytes record = normalRecord(12, 17, 2);
    EXPECT_EQ(connection.send(record.data(), int(record.size())), -1);
}

TEST_F(Connection, OpenBindsTheLocalPathAndConnectsToTheService)
{
    McuConnection connection;
    connection.open();
    ASSERT_TRUE(service.accept());
    EXPECT_EQ(::access((environment.path() + "/mcu_client").toLocal8Bit().constData(), F_OK), 0);
    const Bytes record = normalRecord(12, 17, 2);
    EXPECT_EQ(connection.send(record.data(), int(record.size())), 0);
    EXPECT_EQ(service.read(16), record);
}

TEST_F(Connection, SendToAServiceThatHasGoneFailsWithoutEndingTheProcess)
{
    McuConnection connection;
    connection.open();
    ASSERT_TRUE(service.accept());
    service.closeClient();
    const Bytes record = normalRecord(12, 190, 0);
    EXPECT_EQ(connection.send(record.data(), int(record.size())), -1);
}

TEST_F(Connection, SendThatCannotGetTheLockWithin50msFails)
{
    McuConnection connection;
    connection.open();
    ASSERT_TRUE(service.accept());
    // A send far larger than the socket buffer holds the lock while the
    // service does not read.
    const Bytes big(8 * 1024 * 1024, 0xAB);
    std::atomic<int> bigResult{1};
    std::thread blocked([&] { bigResult = connection.send(big.data(), int(big.size())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    testing::internal::CaptureStdout();
    const Bytes record = normalRecord(12, 190, 0);
    EXPECT_EQ(connection.send(record.data(), int(record.size())), -1);
    EXPECT_NE(capturedStdout().find("===============>repeat call SendData\n"), std::string::npos);

    EXPECT_EQ(service.read(big.size(), 10000).size(), big.size());
    blocked.join();
    EXPECT_EQ(bigResult, 0);
    EXPECT_TRUE(service.quiet()) << "the refused record was not sent";
}

// A 264-byte record made of one word repeated: who sent it and its number.
Bytes taggedRecord(uint32_t sender, uint32_t seq)
{
    Bytes record(264);
    const uint32_t tag = sender << 16 | seq;
    for (size_t at = 0; at < record.size(); at += 4)
        std::memcpy(record.data() + at, &tag, 4);
    return record;
}

TEST_F(Connection, ConcurrentSendersNeverInterleaveRecords)
{
    McuConnection connection;
    connection.open();
    ASSERT_TRUE(service.accept());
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
    std::vector<int> lastSeq(senders, -1);
    int received = 0;
    for (;;) {
        const Bytes record = service.read(264, 1000);
        if (record.empty())
            break;
        ASSERT_EQ(record.size(), 264u);
        uint32_t tag;
        std::memcpy(&tag, record.data(), 4);
        ASSERT_EQ(record, taggedRecord(tag >> 16, tag & 0xFFFF)) << "record " << received << " is mixed";
        const uint32_t id = tag >> 16;
        ASSERT_LT(id, senders);
        EXPECT_GT(int(tag & 0xFFFF), lastSeq[id]) << "records of one sender keep their order";
        lastSeq[id] = int(tag & 0xFFFF);
        ++received;
    }
    for (std::thread& thread : threads)
        thread.join();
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

    McuConnection connection;
    std::vector<Bytes> records;
    RecordCutter cutter{&Reader::keep, &records};
    McuReader reader{connection, cutter, 10};
};

TEST_F(Reader, ReportsALostServiceOncePerEpisodeAndReconnects)
{
    connection.open();

    testing::internal::CaptureStdout();
    ASSERT_TRUE(service.accept());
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
    connection.open();
    ASSERT_TRUE(service.accept());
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
