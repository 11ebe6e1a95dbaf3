// The channel and a busy MCU service: one whose listen backlog is full of
// other clients it has not accepted, at start and after a restart. Nothing
// of the channel may then block the GUI thread or Close(); the reader keeps
// trying in the background, and records flow once the service accepts.
//
// The functions run in order on the process's one channel. Run with only
// initReturnsAtOnceWhileTheBacklogIsFull and closeReturnsWhileTheReaderMeetsAFullBacklog,
// Close() meets the backlog that has been full since start.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <memory>

#include "fake_mcu_service.h"
#include "mainappprotocolcomm.h"
#include "test_environment.h"
#include "waiting.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A call that blocks is freed after this long, so that it fails the test.
const int kRescueMs = 10000;
// Far beyond anything a call that does not wait takes, even under qemu.
const qint64 kLongestStallMs = 1000;
const qint64 kCloseLimitMs = 3000;
// The reader retries every 200 ms: by then it has met the busy service.
const int kReaderTriesMs = 1000;
// A small backlog, as the service's own.
const int kBacklog = 2;

kxappframework::MainAppProtocolComm& channel()
{
    return *kxappframework::MainAppProtocolComm::GetInstance();
}

unsigned int wordAt(const Bytes& record, size_t offset)
{
    unsigned int word = 0;
    std::memcpy(&word, record.data() + offset, sizeof word);
    return word;
}

// The longest time the event loop of this thread went without turning.
class StallMeter {
public:
    StallMeter()
    {
        m_sinceTick.start();
        m_ticks.setInterval(10);
        QObject::connect(&m_ticks, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_sinceTick.restart()); });
        m_ticks.start();
    }
    qint64 longestMs() const { return std::max(m_longest, m_sinceTick.elapsed()); }

private:
    QTimer m_ticks;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

}  // namespace

class BusyServiceTest : public QObject {
    Q_OBJECT

public:
    explicit BusyServiceTest(const std::string& serviceName) : m_serviceName(serviceName) {}

private slots:
    void initTestCase() { m_service.reset(new FakeMcuService(m_serviceName, kBacklog)); }
    void cleanupTestCase() { m_service.reset(); }

    // The start-up routine opens the channel and announces the application
    // on the GUI thread: neither may wait for room in the backlog.
    void initReturnsAtOnceWhileTheBacklogIsFull()
    {
        QVERIFY(m_service->fillBacklog());
        StallMeter meter;
        bool returned = false;
        int announced = 0;
        QTimer::singleShot(0, [&] {
            returned = returnsHereWithin(
                kRescueMs,
                [&] {
                    channel().Init();
                    announced = channel().AppReady();
                },
                [&] { m_service->drainBacklog(); });
        });
        QTest::qWait(kReaderTriesMs);
        QVERIFY2(returned, "Init() and AppReady() blocked the GUI thread until the backlog was drained");
        QVERIFY2(meter.longestMs() < kLongestStallMs,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(meter.longestMs())));
        QCOMPARE(announced, -1);
    }

    void recordsFlowOnceTheServiceAccepts()
    {
        m_service->drainBacklog();
        expectTheChannelConnectsAndAnswers();
    }

    // The service restarts and its backlog is full before the application's
    // old connection ends: the reader meets it when it reconnects. Meanwhile
    // a send fails at once, and once the service accepts, records flow again.
    void recordsFlowAgainAfterABusyRestart()
    {
        restartBusy();
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(kReaderTriesMs);
        QElapsedTimer sending;
        sending.start();
        QCOMPARE(channel().AppReady(), -1);
        QVERIFY2(sending.elapsed() < kLongestStallMs,
                 qPrintable(QStringLiteral("a send took %1 ms").arg(sending.elapsed())));

        m_service->drainBacklog();
        expectTheChannelConnectsAndAnswers();
    }

    // The entry point closes the channel when the event loop has returned:
    // it must return, whatever the service does.
    void closeReturnsWhileTheReaderMeetsAFullBacklog()
    {
        if (m_service->hasClient()) {
            restartBusy();
            if (QTest::currentTestFailed())
                return;
        }
        QTest::qWait(kReaderTriesMs);
        QElapsedTimer closing;
        closing.start();
        const bool returned = returnsHereWithin(kRescueMs, [] { channel().Close(); }, [&] { m_service->drainBacklog(); });
        QVERIFY2(returned, "Close() waited until the backlog was drained");
        QVERIFY2(closing.elapsed() < kCloseLimitMs, qPrintable(QStringLiteral("Close() took %1 ms").arg(closing.elapsed())));

        QCOMPARE(channel().AppReady(), -1);
        m_service->drainBacklog();
        QVERIFY2(!m_service->clientWaiting(kReaderTriesMs), "the channel connected after Close()");
    }

private:
    void restartBusy()
    {
        m_service->restart();
        QVERIFY(m_service->fillBacklog());
        m_service->closeClient();
    }

    // The channel connects: it announces the application, and answers the
    // service's version request.
    void expectTheChannelConnectsAndAnswers()
    {
        QVERIFY2(m_service->accept(kRescueMs), "the channel did not connect once the service had room");
        QCOMPARE(m_service->read(16), normalRecord(12, 17, 2));
        m_service->write(normalRecord(13080, 0, 0));
        const Bytes reply = m_service->read(264);
        QCOMPARE(int(reply.size()), 264);
        QCOMPARE(wordAt(reply, 0), 2u);
        QCOMPARE(wordAt(reply, 4), 205u);
    }

    std::string m_serviceName;
    std::unique_ptr<FakeMcuService> m_service;
};

int main(int argc, char** argv)
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    BusyServiceTest test(environment.serviceName());
    return QTest::qExec(&test, argc, argv);
}

#include "test_busy_service.moc"
