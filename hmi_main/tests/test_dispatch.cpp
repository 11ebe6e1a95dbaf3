// Every row of the dispatch tables reaches the right framework call with
// the right values, and the replies go out as the MCU expects them.
#include <QDate>
#include <QDateTime>
#include <QMutex>
#include <QThread>
#include <QtGlobal>
#include <cstring>

#include "channel_fixture.h"
#include "system_clock_recorded.h"

namespace {

// A record as the cutter hands it to the dispatcher: 268 zero-filled bytes.
Bytes asCut(Bytes record)
{
    // The dispatcher gets a bare pointer without a size, so the buffer must have the full length
    // even for a 16-byte record.
    record.resize(MCU_INCOMING_LONG_MAX, 0);
    return record;
}

// The length word counts the 12-byte header as well: three data bytes give 15.
Bytes longWithData(unsigned int type, unsigned int msg, const Bytes& data)
{
    return asCut(longRecord(type, msg, unsigned(12 + data.size()), data));
}

// Calls the dispatcher directly on the test's thread, without socket or reader. The record is
// taken by value because resolvePacket() wants a pointer to bytes it may change.
void dispatch(Bytes record)
{
    channel().resolvePacket(record.data());
}

// Builds the expected line for a call that receives a whole record. Callers pass the record
// without its zero padding, so the comparison also checks the size handed on: 16 bytes for a
// normal record, 12 plus the data for a long one.
QString recordCall(const char* name, const Bytes& record)
{
    return callLine(QString::fromLatin1(name), {QByteArray(reinterpret_cast<const char*>(record.data()), int(record.size()))});
}

struct DebugLine {
    QString file;
    QString function;
    QString category;
    QString message;
    QThread* thread;   // the thread that wrote the line
};

// Guards the list below, since the reader thread writes debug lines as well as the test's thread.
QMutex g_debugMutex;
QList<DebugLine> g_debugLines;

void keepDebugLine(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    QMutexLocker lock(&g_debugMutex);
    g_debugLines << DebugLine{context.file, context.function, context.category, message, QThread::currentThread()};
}

// Adds the capture of debug lines to the channel fixture. The handler is global to the process, so
// TearDown() has to put the previous one back, or later tests would go on filling the list.
class Dispatch : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        g_debugLines.clear();
        m_previousHandler = qInstallMessageHandler(keepDebugLine);
    }
    void TearDown() override { qInstallMessageHandler(m_previousHandler); }

    QtMessageHandler m_previousHandler = nullptr;
};

// The calls are compared as a complete list in order, so an extra call fails a case just as a
// missing one does.
struct DispatchCase {
    const char* name;
    Bytes record;
    QStringList calls;
    Bytes reply;   // what goes back to the MCU, if anything
};

TEST_F(Dispatch, RecordsReachTheirFrameworkCalls)
{
    const Bytes control57 = longWithData(2, 57, {1, 2, 3});
    const Bytes control64 = longWithData(2, 64, {4});
    const Bytes control76 = longWithData(2, 76, {5});
    const Bytes sim = longWithData(2, 83, {6, 7});
    const Bytes mcm = longWithData(2, 84, {8, 9});
    const Bytes can = longWithData(3, 4242, {0xAA, 0xBB});
    // The same id 12 carries the time in a type 2 record. Under type 3 the record must go on
    // whole, without touching the clock.
    const Bytes canKnownId = longWithData(3, 12, {0x00, 0x00, 0x00, 0x00, 0x01});
    // The expected call gets the second data byte, 0x22 (shown as 34), and then the entire
    // 256-byte data field from its first byte on, zeros included.
    Bytes autoTestPayload(256, 0);
    autoTestPayload[0] = 0x11;
    autoTestPayload[1] = 0x22;
    autoTestPayload[2] = 0x33;

    // Some rows in numbers. 13144 keeps the low 16 bits of each word, the first one signed:
    // 0x1234FFFE gives -2 and 0x00410042 gives 66. Long 47 has six single bytes, then six pairs
    // with the high byte first: 00 10 is 16 and 12 34 is 4660. Long 25 skips its first byte and
    // stops at the zero, so the x is left out. Long 212 puts up to two letters before a number of
    // 14 digits; a zero in the first letter's place drops the second letter too.
    const std::vector<DispatchCase> cases = {
        {"529 with p1 13", asCut(normalRecord(529, 13, 7)), {"ActivityManager::receiveMcuValue(7)"},
         normalRecord(12, 186, 0)},
        {"529 with another p1", asCut(normalRecord(529, 12, 7)), {}, {}},
        {"13078 key", asCut(normalRecord(13078, 0x21, 1)), {"BaseControl::sendMcuKeyPressedSignal(33,1)"}, {}},
        {"13144 MCU type", asCut(normalRecord(13144, 0x1234FFFE, 0x00410042)),
         {"AppData::setMcuType(-2)", "AppData::setTunerType(66)"}, {}},
        {"28929 ignored", asCut(normalRecord(28929, 1, 2)), {}, {}},
        {"other normal", asCut(normalRecord(4242, 5, 6)),
         {recordCall("ActivityManager::receiveMcuNormalMsg", normalRecord(4242, 5, 6))}, {}},
        {"long 57", control57, {recordCall("BaseControl::RecevieMsgFromMcu", control57)}, {}},
        {"long 64", control64, {recordCall("BaseControl::RecevieMsgFromMcu", control64)}, {}},
        {"long 76", control76, {recordCall("BaseControl::RecevieMsgFromMcu", control76)}, {}},
        {"long 63", longWithData(2, 63, {1}), {}, {}},
        {"long 77", longWithData(2, 77, {1}), {}, {}},
        {"long 83", sim, {recordCall("BaseControl::RecevieSIMMsgFromMcu", sim)}, {}},
        {"long 84", mcm, {recordCall("BaseControl::RecevieMCMMsgFromMcu", mcm)}, {}},
        {"long 112", longWithData(2, 112, {0x11, 0x22, 0x33}),
         {callLine("BaseControl::RecevieAutoTestFromMcu",
                   {0x22, QByteArray(reinterpret_cast<const char*>(autoTestPayload.data()), 256)})}, {}},
        {"long 47 key study", longWithData(2, 47, {1, 2, 3, 4, 5, 6, 0x00, 0x10, 0xFF, 0xFF, 0x12, 0x34, 0, 0, 0x80, 0x00, 0x00, 0x01}),
         {"BaseControl::ReceiveKeyStudyMsgFromMcu(1,2,3,4,5,6,16,65535,4660,0,32768,1)"}, {}},
        {"long 25 MCU version", longWithData(2, 25, {9, 'M', 'C', 'U', '-', '7', 0, 'x'}),
         {"PlatformControl::setMcuVersion(MCU-7)"}, {}},
        {"long 128 trace", longWithData(2, 128, {0, 1, 2}), {}, {}},
        {"long 212 unit id", longWithData(2, 212, {0, 'A', 'B', 0, 0, 0, 0, 0, 42}),
         {"AppData::setUUID(AB00000000000042)"}, {}},
        {"long 212 without letters", longWithData(2, 212, {0, 0, 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         {"AppData::setUUID(00004294967295)"}, {}},
        {"long 212 with one letter", longWithData(2, 212, {0, 'Z', 0, 0, 0, 0, 0, 0, 1}),
         {"AppData::setUUID(Z00000000000001)"}, {}},
        {"unlisted long", longWithData(2, 999, {1, 2}), {}, {}},
        {"type 3", can, {recordCall("ActivityManager::receiveMcuLongMsg", can)}, {}},
        {"type 3 with a listed id", canKnownId, {recordCall("ActivityManager::receiveMcuLongMsg", canKnownId)}, {}},
        {"type 4", longWithData(4, 12, {1}), {}, {}},
    };
    for (const DispatchCase& dispatchCase : cases) {
        SCOPED_TRACE(dispatchCase.name);
        framework_standin::clearCalls();
        // Taken before the dispatch to show that no row of this table asks for a new system time.
        const int clockRequests = recordedSystemClockRequests();
        dispatch(dispatchCase.record);
        EXPECT_EQ(frameworkCalls(), dispatchCase.calls);
        EXPECT_EQ(recordedSystemClockRequests(), clockRequests);
        if (dispatchCase.reply.empty())
            expectNothingSent();
        else
            EXPECT_EQ(mcuService().read(dispatchCase.reply.size()), dispatchCase.reply);
    }
}

TEST_F(Dispatch, McuVersionWithoutNulRunsToTheEndOfTheRecord)
{
    // The data field is full and has no zero byte. The first byte is skipped, so 255 characters
    // are expected, and reading must stop at the end of the 268-byte record.
    Bytes data(256, 'v');
    dispatch(longWithData(2, 25, data));
    EXPECT_EQ(frameworkCalls(), QStringList{"PlatformControl::setMcuVersion(" + QString(255, 'v') + ")"});
}

TEST_F(Dispatch, McuVersionIsDroppedWithoutPlatformControl)
{
    // The next test has the control again, because SetUp() resets the facts.
    framework_standin::updateFacts([](framework_standin::Facts& facts) { facts.platformControlAvailable = false; });
    dispatch(longWithData(2, 25, {0, 'V', '1'}));
    EXPECT_TRUE(frameworkCalls().isEmpty());
}

// The records are dispatched on this thread, so their lines are in the list as soon as dispatch()
// returns.
TEST_F(Dispatch, DebugLinesCarryTheDispatcherContext)
{
    dispatch(asCut(normalRecord(13144, 'A', 'T')));
    dispatch(longWithData(2, 128, {0, 5, 6}));
    dispatch(longWithData(2, 212, {0, 'A', 'B', 0, 0, 0, 0, 0, 42}));
    // A fatal check, because the lines below index the list.
    ASSERT_EQ(g_debugLines.size(), 3);
    for (const DebugLine& line : g_debugLines) {
        EXPECT_EQ(line.file, "mainappprotocolcomm");
        EXPECT_EQ(line.function, "void kxappframework::MainAppProtocolComm::resolvePacket(unsigned char*)");
        EXPECT_EQ(line.category, "default");
    }
    EXPECT_EQ(g_debugLines[0].message, "==========>MSG_M2A_MCU_TYPE: A tuner type:  T");
    // In this text 128 is the message id, 15 the length word (12 plus three data bytes), and 5 and
    // 6 the second and third data bytes.
    EXPECT_EQ(g_debugLines[1].message, "resolvePacket 531 128 15 5 6");
    EXPECT_EQ(g_debugLines[2].message, "==========>uuid: \"AB00000000000042\" len= 16");
}

// Times travel with the high byte first, unlike the header words, which keep the machine's order.
Bytes be32(unsigned int value)
{
    return {(unsigned char)(value >> 24), (unsigned char)(value >> 16), (unsigned char)(value >> 8), (unsigned char)value};
}

Bytes timeRecord(unsigned int mcuTime)
{
    Bytes data = {4};
    const Bytes time = be32(mcuTime);
    data.insert(data.end(), time.begin(), time.end());
    return longWithData(2, 12, data);
}

const QStringList kAfterTime = {"BaseControl::killTimeResumeTimer()", "AppData::setDimmerTimeState(1)",
                                "BaseControl::adjustBrightnessByTime()"};

// The MCU's time is unsigned: past 2038-01-19 03:14:07 it is still a real
// time. One that this system's time_t cannot hold (a 32-bit time_t holds
// 0x7FFFFFFF at most) leaves the clock as it is; nothing goes back.
TEST_F(Dispatch, McuTimeFrom180DaysOnIsTakenAsItIs)
{
    // 15552000 is 180 days of 86400 seconds, the first value taken as it is. 0x7FFFFFFF and
    // 0x80000000 lie on either side of the signed 32-bit limit.
    for (unsigned int mcuTime : {15552000u, 1700000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mcuTime);
        const bool held = sizeof(time_t) >= 8 || mcuTime <= 0x7FFFFFFFu;
        framework_standin::clearCalls();
        const int requests = recordedSystemClockRequests();
        const long long clockBefore = recordedSystemClock();
        dispatch(timeRecord(mcuTime));
        EXPECT_EQ(recordedSystemClockRequests(), held ? requests + 1 : requests);
        // Compared as long long, so that 0x80000000 stays positive. When time_t cannot hold the
        // value, the recorded clock must be the one from before, while the framework calls still
        // follow.
        EXPECT_EQ((long long)recordedSystemClock(), held ? (long long)mcuTime : clockBefore);
        EXPECT_EQ(frameworkCalls(), kAfterTime);
        expectNothingSent();
    }
}

TEST_F(Dispatch, McuTimeBefore180DaysFallsBackTo2022AndIsSentBack)
{
    // 15551999 is one second short of 180 days; 0 is the lowest value an MCU can send.
    for (unsigned int mcuTime : {15551999u, 1u, 0u}) {
        SCOPED_TRACE(mcuTime);
        framework_standin::clearCalls();
        // The fallback replaces the date but keeps the current time of day, so that time is noted
        // before the dispatch and compared with two seconds of tolerance.
        const QTime before = QTime::currentTime();
        dispatch(timeRecord(mcuTime));
        const QDateTime requested = QDateTime::fromSecsSinceEpoch(recordedSystemClock());
        EXPECT_EQ(requested.date(), QDate(2022, 1, 1));
        // Across midnight secsTo() turns negative: from 23:59:59 to 00:00:00 it is -86399.
        if (before.secsTo(QTime::currentTime()) >= 0) {  // not across midnight
            EXPECT_LE(qAbs(requested.time().secsTo(before)), 2);
        }
        // The expected bytes come from the recorded clock rather than from the time noted above,
        // so they match to the second.
        EXPECT_EQ(mcuService().read(264), appLongRecord(2, 195, [&] {
                      Bytes data = {4};
                      const Bytes time = be32(unsigned(recordedSystemClock()));
                      data.insert(data.end(), time.begin(), time.end());
                      return data;
                  }()));
        EXPECT_EQ(frameworkCalls(), kAfterTime);
    }
}

// The first byte counts everything after itself. The 16 stands for three length bytes and the 13
// bytes of the date: "AB" and "1234" give 2 + 4 + 16 = 22. The date passed in must be exactly 13
// bytes long, as its length byte is fixed.
Bytes versionReply(const QByteArray& customer, const QByteArray& sdk, const QByteArray& date13)
{
    Bytes data = {(unsigned char)(customer.size() + sdk.size() + 16), (unsigned char)customer.size()};
    data.insert(data.end(), customer.begin(), customer.end());
    data.push_back((unsigned char)sdk.size());
    data.insert(data.end(), sdk.begin(), sdk.end());
    data.push_back(13);
    data.insert(data.end(), date13.begin(), date13.end());
    return appLongRecord(2, 205, data);
}

TEST_F(Dispatch, VersionRequestIsAnsweredWithTheThreeVersions)
{
    struct VersionCase {
        const char* name;
        bool platform;
        QString customer, sdk, date;
        Bytes reply;
    };
    const QString longText(50, 'c');
    // A short date is filled up with zeros to 13 bytes; the explicit size keeps QByteArray from
    // stopping at the first of them. Long customer and SDK versions are cut to 39 characters, the
    // date to 13. Without platform control the first two are empty but the date is still sent,
    // which makes the first byte 16.
    const std::vector<VersionCase> cases = {
        {"short versions", true, "AB", "1234", "20250101", versionReply("AB", "1234", QByteArray("20250101\0\0\0\0\0", 13))},
        {"long versions are cut", true, longText, QString(40, 's'), "2025-01-01T12:34:56",
         versionReply(QByteArray(39, 'c'), QByteArray(39, 's'), "2025-01-01T12")},
        {"no platform control", false, "AB", "1234", "20250101",
         versionReply("", "", QByteArray("20250101\0\0\0\0\0", 13))},
    };
    for (const VersionCase& versionCase : cases) {
        SCOPED_TRACE(versionCase.name);
        framework_standin::updateFacts([&](framework_standin::Facts& facts) {
            facts.platformControlAvailable = versionCase.platform;
            facts.customerVersion = versionCase.customer;
            facts.sdkVersion = versionCase.sdk;
            facts.dateVersion = versionCase.date;
        });
        dispatch(asCut(normalRecord(13080, 0, 0)));
        EXPECT_EQ(mcuService().read(264), versionCase.reply);
    }
}

// An MCU that talks for long does not make the framework stand-in grow: it
// keeps the latest calls only.
TEST_F(Dispatch, TheFrameworkStandInKeepsOnlyTheLatestCalls)
{
    const unsigned int records = framework_standin::kKeptCalls + 1000;
    // Each record has its number as message id, so the first and the last call can be told apart.
    // Type 3 passes every id on, even ones that have a meaning in type 2.
    auto canRecord = [](unsigned int msg) { return longWithData(3, msg, {0x5A}); };
    for (unsigned int msg = 0; msg < records; ++msg)
        dispatch(canRecord(msg));
    EXPECT_EQ(framework_standin::calls().size(), framework_standin::kKeptCalls);
    const QStringList calls = frameworkCalls();
    // last() must not be called on an empty list, hence the fatal check.
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last(), recordCall("ActivityManager::receiveMcuLongMsg", canRecord(records - 1)));
    EXPECT_FALSE(calls.contains(recordCall("ActivityManager::receiveMcuLongMsg", canRecord(0))))
        << "the oldest calls are forgotten";
}

TEST_F(Dispatch, RecordsFromTheSocketAreDispatchedOnTheReaderThread)
{
    mcuService().write(normalRecord(529, 13, 99));
    // Waiting for this reply shows that the reader has taken the first record, and leaves the
    // socket empty for later tests.
    EXPECT_EQ(mcuService().read(16), normalRecord(12, 186, 0));
    // The MCU type writes a debug line, which tells the thread it ran on.
    mcuService().write(normalRecord(13144, 'A', 'T'));
    // The second record has no reply to wait for, so the calls are polled for up to 100 times 20
    // ms, two seconds. Three are due: one from the first record and two from the second.
    for (int wait = 0; wait < 100 && frameworkCalls().size() < 3; ++wait)
        QThread::msleep(20);
    EXPECT_EQ(frameworkCalls(), QStringList({"ActivityManager::receiveMcuValue(99)", "AppData::setMcuType(65)",
                                             "AppData::setTunerType(84)"}));
    // The reader thread is still running here and may write to the list, so it is read under the
    // lock.
    QMutexLocker lock(&g_debugMutex);
    ASSERT_EQ(g_debugLines.size(), 1);
    EXPECT_NE(g_debugLines[0].thread, QThread::currentThread()) << "dispatched on the test's main thread";
}

}  // namespace
