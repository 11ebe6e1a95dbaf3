// The real hmi_main (offscreen) against the MCU service stand-in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "mcu_connection.h"
#include "test_environment.h"

namespace {

// A child program whose output is gathered line by line.
class Program {
public:
    Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }

    bool started() { return m_process.waitForStarted(5000); }

    // Writes to the program's standard input, which stays open.
    void type(const QByteArray& text)
    {
        m_process.write(text);
        m_process.waitForBytesWritten(3000);
    }

    // Waits up to `timeoutMs` for a line that contains `text`.
    bool waitForLine(const QString& text, int timeoutMs = 10000) { return waitForLines(text, 1, timeoutMs); }

    // Waits up to `timeoutMs` for `count` lines that contain `text`.
    bool waitForLines(const QString& text, int count, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            collect();
            if (linesWith(text).size() >= count)
                return true;
            const int left = timeoutMs - int(timer.elapsed());
            if (left <= 0)
                return false;
            m_process.waitForReadyRead(std::min(left, 200));
        }
    }

    int lineIndex(const QString& text) const
    {
        for (int i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].contains(text))
                return i;
        }
        return -1;
    }

    QStringList linesWith(const QString& text) const { return m_lines.filter(text); }

    QString output() const { return m_lines.join('\n'); }

private:
    void collect()
    {
        m_pending += QString::fromLocal8Bit(m_process.readAll());
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines << m_pending.left(end);
            m_pending.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QString m_pending;
    QStringList m_lines;
};

TEST(EndToEnd, HmiMainTalksToTheMcuService)
{
    TestEnvironment environment;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HMI_FRAMEWORK_TRACE", "1");

    // 1000000000 is a real time; 0 makes the application fall back to 2022
    // and tell the MCU which time it took.
    Program service(HMI_MCU_SERVICE_PATH,
                    {"--send", "normal:13080:0:0", "--send", "long:2:12:043b9aca00", "--send", "long:2:12:0400000000"},
                    env);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitForLine("listening on @")) << service.output().toStdString();

    Program app(HMI_MAIN_PATH, {}, env);
    ASSERT_TRUE(app.started());

    EXPECT_TRUE(service.waitForLine("recv normal msg=12 p1=17 p2=2")) << service.output().toStdString();
    // Version reply: customer "HU-C1.0", SDK "SDK2", date "20260101" from the stand-in.
    EXPECT_TRUE(service.waitForLine("recv long type=2 msg=205 data=1b0748552d43312e300453444b320d3230323630313031"))
        << service.output().toStdString();
    EXPECT_TRUE(app.waitForLine("system clock: set to 1000000000 requested (recorded only, host clock unchanged)"))
        << app.output().toStdString();
    // The time 0 made it take 1 January 2022 at the time of day, and send
    // the MCU exactly that time (the service shows data up to its last
    // nonzero byte).
    ASSERT_TRUE(app.waitForLines("system clock: set to ", 2)) << app.output().toStdString();
    const uint fallback = app.linesWith("system clock: set to ").at(1).section(' ', 4, 4).toUInt();
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(fallback).date(), QDate(2022, 1, 1)) << fallback;
    QString sentBack = QStringLiteral("04%1").arg(fallback, 8, 16, QLatin1Char('0'));
    while (sentBack.endsWith(QLatin1String("00")))
        sentBack.chop(2);
    EXPECT_TRUE(service.waitForLine("recv long type=2 msg=195 data=" + sentBack)) << service.output().toStdString();
    EXPECT_TRUE(app.waitForLines("framework: AppData::setDimmerTimeState(1)", 2)) << app.output().toStdString();

    // Start-up order as the framework saw it, ending with the heartbeat that
    // the info module sends through the exported channel.
    EXPECT_TRUE(service.waitForLine("recv normal msg=12 p1=190 p2=0")) << service.output().toStdString();
    const QStringList order = {"registerReverseCallback", "initQSettingPath", "SysLanguage::exeLanguage(en)",
                               "setRightDrive(false, true)", "unRegisterReverseCallback",
                               "SvcControl::exeStage(0, false)", "SvcControl::stop(false)",
                               "InfoModule::allServiceReady"};
    int previous = -1;
    for (const QString& step : order) {
        ASSERT_TRUE(app.waitForLine(step)) << step.toStdString() << "\n" << app.output().toStdString();
        EXPECT_GT(app.lineIndex(step), previous) << step.toStdString() << " out of order";
        previous = app.lineIndex(step);
    }
}

// Records typed in one go (a script feeding the service through a pipe)
// all go out at once, not one per later input.
TEST(McuServiceStandIn, SendsEveryRecordTypedInOneGo)
{
    TestEnvironment environment;
    Program service(HMI_MCU_SERVICE_PATH, {"--stdin"}, QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitForLine("listening on @")) << service.output().toStdString();
    McuConnection client;
    client.open();
    ASSERT_TRUE(service.waitForLine("client connected")) << service.output().toStdString();

    const QStringList records = {"normal:13080:0:0", "long:2:12:0400000000", "normal:1:2:3"};
    service.type((records.join('\n') + '\n').toLatin1());
    int previous = -1;
    for (const QString& record : records) {
        ASSERT_TRUE(service.waitForLine("sent " + record, 3000)) << service.output().toStdString();
        EXPECT_GT(service.lineIndex("sent " + record), previous);
        previous = service.lineIndex("sent " + record);
    }
}

// A service that floods the application still reads what the application
// sends, even while the application takes none of the flood.
TEST(McuServiceStandIn, ReadsWhileItsFloodWaits)
{
    TestEnvironment environment;
    Program service(HMI_MCU_SERVICE_PATH, {"--flood", "normal", "--count", "100000000"},
                    QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitForLine("listening on @")) << service.output().toStdString();
    McuConnection client;
    client.open();
    ASSERT_TRUE(service.waitForLine("client connected")) << service.output().toStdString();

    const unsigned int ready[4] = {1, 12, 17, 2};
    EXPECT_EQ(client.send(ready, int(sizeof ready)), 0);
    EXPECT_TRUE(service.waitForLine("recv normal msg=12 p1=17 p2=2")) << service.output().toStdString();
}

// The service started with --ready-fd on a pipe: what it wrote there
// before it closed the pipe (or 10 s passed), and its exit status once it
// has ended.
class ReadyPipeRun {
public:
    explicit ReadyPipeRun(std::vector<std::string> arguments)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        arguments.insert(arguments.begin(), HMI_MCU_SERVICE_PATH);
        arguments.push_back("--ready-fd");
        arguments.push_back(std::to_string(ends[1]));
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        ::close(ends[1]);
        m_readEnd = ends[0];
    }

    ~ReadyPipeRun()
    {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_readEnd >= 0)
            ::close(m_readEnd);
    }

    bool started() const { return m_pid > 0; }

    std::string readUntilClosed()
    {
        std::string text;
        pollfd watched{m_readEnd, POLLIN, 0};
        char buffer[64];
        while (::poll(&watched, 1, 10000) == 1) {
            const ssize_t n = ::read(m_readEnd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
        }
        return text;
    }

    int exitStatus()
    {
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid || !WIFEXITED(status))
            return -1;
        m_pid = -1;
        return WEXITSTATUS(status);
    }

private:
    pid_t m_pid = -1;
    int m_readEnd = -1;
};

int connectAbstract(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::close(fd);
    return result;
}

// The start-up waits for "ready" instead of sleeping: a client that
// connects right after the line gets through on its first try.
TEST(McuServiceStandIn, SaysReadyOnItsPipeOnceItListens)
{
    TestEnvironment environment;
    ReadyPipeRun service({"--once"});
    ASSERT_TRUE(service.started());
    ASSERT_EQ(service.readUntilClosed(), "ready\n");
    EXPECT_EQ(connectAbstract(environment.serviceName()), 0) << std::strerror(errno);
    EXPECT_EQ(service.exitStatus(), 0);
}

// A service that cannot listen (its name taken) closes the pipe without
// the line, so that the start-up's wait ends at once and reports it.
TEST(McuServiceStandIn, ClosesItsPipeWithoutReadyWhenItCannotListen)
{
    TestEnvironment environment;
    ReadyPipeRun first({});
    ASSERT_EQ(first.readUntilClosed(), "ready\n");
    ReadyPipeRun second({});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.readUntilClosed(), "");
    EXPECT_EQ(second.exitStatus(), 2);
}

// A --ready-fd the service can't use ends it with status 2 and says why:
// text that is no descriptor number before it listens, a descriptor that
// is not open once it does, and a pipe whose reader has gone (a starter
// that stopped waiting), which must not kill it by SIGPIPE.
TEST(McuServiceStandIn, RefusesAReadyFdItCannotUse)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const std::string unread = std::to_string(ends[1]);
    const struct {
        std::string fd;
        std::string message;
    } cases[] = {
        {"x", "mcu_service: --ready-fd takes a file descriptor number, not x"},
        {"3x", "mcu_service: --ready-fd takes a file descriptor number, not 3x"},
        {"1024", "mcu_service: --ready-fd takes a file descriptor number, not 1024"},
        {"1000", "mcu_service: cannot signal readiness on --ready-fd 1000: Bad file descriptor"},
        {unread, "mcu_service: cannot signal readiness on --ready-fd " + unread + ": Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fd);
        TestEnvironment environment;
        QProcess service;
        service.start(HMI_MCU_SERVICE_PATH, {"--ready-fd", QString::fromStdString(c.fd)});
        ASSERT_TRUE(service.waitForFinished(10000));
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(service.exitCode(), 2);
        EXPECT_EQ(QString::fromLocal8Bit(service.readAllStandardError()).trimmed().toStdString(),
                  c.message);
    }
    ::close(ends[1]);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
