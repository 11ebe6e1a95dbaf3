// Start-up: the settings applied, the order of the start-up routine, and the
// staged service start-up of SystemStartup down to its own deletion.
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "SetupStrIdConst.h"
#include "SvcControl.h"
#include "fake_mcu_service.h"
#include "framework_calls.h"
#include "framework_standin.h"
#include "mainappprotocolcomm.h"
#include "meta_object_text.h"
#include "startup_routine.h"
#include "startup_settings.h"
#include "systemstartup.h"
#include "test_environment.h"
#include "waiting.h"

namespace {

// Set by main() before the tests run, since test slots take no arguments. Both tests that use the
// MCU channel take the service name from it.
TestEnvironment* g_environment = nullptr;

// Calls in order, without the monitor's release.
QStringList stageCalls()
{
    QStringList lines = frameworkCalls();
    // Lists are compared whole, even with an empty one, so a release at an unrelated moment would
    // upset them.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString& line) { return line.startsWith("FirstFrameMonitor"); }),
                lines.end());
    return lines;
}

bool isStageCall(const QString& name)
{
    return name.startsWith("SvcControl::") || name.startsWith("ModuleManager::") || name.startsWith("InfoModule::");
}

SvcControl* serviceControllerOf(SystemStartup* startup)
{
    // Found through the object tree: the controller has to stay a descendant of the SystemStartup,
    // or this gives null.
    return startup->findChild<SvcControl*>();
}

QTimer* lingerTimerOf(SystemStartup* startup)
{
    // Takes the first QTimer found below the object, so a second timer there could be mistaken for
    // the one that delays the deletion.
    return startup->findChild<QTimer*>();
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and the last two depend on it: one opens
// the process-wide MCU channel, the next uses and closes it. A new test belongs above them.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before each test and each data row, so facts changed or calls recorded by one do
        // not reach the next. The MCU channel is not reset here.
        framework_standin::resetFacts();
        framework_standin::clearCalls();
    }

    void languageSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("code");
        // Only the number 1 and the text "1" select "es"; other numbers, unreadable text and a
        // missing value all fall back to "en".
        QTest::newRow("1") << QVariant(1) << "es";
        QTest::newRow("text 1") << QVariant("1") << "es";
        QTest::newRow("0") << QVariant(0) << "en";
        QTest::newRow("2") << QVariant(2) << "en";
        QTest::newRow("-1") << QVariant(-1) << "en";
        QTest::newRow("not a number") << QVariant("spanish") << "en";
        QTest::newRow("empty") << QVariant("") << "en";
        QTest::newRow("absent") << QVariant() << "en";
    }

    void languageSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, code);
        framework_standin::writeSetting(SetupStrIdConst::setupSysLang, stored);
        applyLanguageSetting();
        QCOMPARE(lastCallOf("SysLanguage::exeLanguage"), "SysLanguage::exeLanguage(" + code + ")");
        // The default passed with the read is the English one. The text ends in a comma because
        // the third argument prints as nothing.
        QCOMPARE(lastCallOf("DataSaveControl::readSettingData"),
                 "DataSaveControl::readSettingData(" + SetupStrIdConst::setupSysLang + "," +
                     SetupStrIdConst::setupLangEnglish + ",)");
    }

    void drivingSideSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("call");
        // A missing setting must give the same call as a stored false.
        QTest::newRow("absent") << QVariant() << "UIManager::setRightDrive(false,true)";
        QTest::newRow("right") << QVariant(true) << "UIManager::setRightDrive(true,true)";
        QTest::newRow("left") << QVariant(false) << "UIManager::setRightDrive(false,true)";
    }

    void drivingSideSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, call);
        framework_standin::writeSetting(SetupStrIdConst::setupRightDrive, stored);
        applyDrivingSideSetting();
        QCOMPARE(lastCallOf("UIManager::setRightDrive"), call);
    }

    void stagesRunOnceTheFirstFrameIsShownThenTheObjectGoes()
    {
        // Created without a parent, so nothing but the object itself deletes it here; the QPointer
        // then turns null.
        QPointer<SystemStartup> startup = new SystemStartup(nullptr);
        startup->start();
        // The event loop has not run since start(), so a stage recorded by now would have been run
        // by start() itself.
        QVERIFY2(lastCallOf("SvcControl::exeStage").isEmpty(), "no stage before the first frame");
        // Waits for the last call of the chain, so that the list is complete when it is compared
        // below.
        QTRY_VERIFY(stageCalls().contains("InfoModule::allServiceReady()"));
        QStringList stages;
        for (const QString& line : stageCalls()) {
            if (isStageCall(line))
                stages << line;
        }
        // Each stage is followed by its module level, stage 0 by level 1 and stage 1 by level 2.
        // The controller is stopped before the info module hears that the services are ready.
        QCOMPARE(stages, QStringList({"SvcControl::exeStage(0,false)", "ModuleManager::startLevel(1)",
                                      "ModuleManager::setLevelFlag(true)", "SvcControl::exeStage(1,false)",
                                      "ModuleManager::startLevel(2)", "ModuleManager::setLevelFlag(true)",
                                      "SvcControl::stop(false)", "InfoModule::allServiceReady()"}));
        QVERIFY(stageCalls().contains("ActivityManager::setBaseControl(true)"));

        QTRY_VERIFY(startup && lingerTimerOf(startup)->isActive());
        QVERIFY(lingerTimerOf(startup)->isSingleShot());
        QCOMPARE(lingerTimerOf(startup)->interval(), 5000);

        // The service controller is cut off once it has finished.
        framework_standin::clearCalls();
        SvcControl* svc = serviceControllerOf(startup);
        // Invoking a signal by name emits it, and the direct connection does so before the call
        // returns. With the controller cut off, neither emission may cause a call.
        QMetaObject::invokeMethod(svc, "finished", Qt::DirectConnection);
        QMetaObject::invokeMethod(svc, "stageReady", Qt::DirectConnection, Q_ARG(SvcControl::ExeStage, SvcControl::Stage0));
        // Delivers anything a queued connection might still hold, which the comparison would
        // otherwise miss.
        QCoreApplication::processEvents();
        QCOMPARE(stageCalls(), QStringList());

        QSignalSpy destroyed(startup.data(), SIGNAL(destroyed()));
        QTRY_VERIFY_WITH_TIMEOUT(startup.isNull(), 30000);
        QCOMPARE(destroyed.count(), 1);
        QVERIFY(framework_standin::callNames().contains("FirstFrameMonitor::releaseInstance"));
    }

    // The object lingers 5000 ms after the services have finished: it is
    // still there at 4 s (a timer may fire up to 5 % early), then it goes.
    void theObjectGoes5000msAfterTheServicesHaveFinished()
    {
        QPointer<SystemStartup> startup = new SystemStartup(nullptr);
        startup->start();
        QElapsedTimer sinceFinished;
        // Emitted by hand right after start(), so the 5000 ms begin at a known moment and not
        // whenever the stages are through.
        QMetaObject::invokeMethod(serviceControllerOf(startup), "finished", Qt::DirectConnection);
        sinceFinished.start();
        // qWait() keeps the event loop running, so a deletion that came too soon would really
        // happen. At 5 % early the timer fires at 4750 ms, which leaves 750 ms of margin.
        QTest::qWait(4000);
        QVERIFY2(startup, qPrintable(QStringLiteral("deleted within %1 ms").arg(sinceFinished.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(startup.isNull(), 30000);
    }

    void stagesOtherThanZeroAndOneChangeNothing()
    {
        auto* startup = new SystemStartup(nullptr);
        startup->start();
        // Forgets what start() itself called, so only the effect of Stage2 is compared.
        framework_standin::clearCalls();
        QMetaObject::invokeMethod(serviceControllerOf(startup), "stageReady", Qt::DirectConnection,
                                  Q_ARG(SvcControl::ExeStage, SvcControl::Stage2));
        QCOMPARE(stageCalls(), QStringList());
        QVERIFY(!lingerTimerOf(startup)->isActive());
        // The finish never came, so no timer will delete the object and the test has to.
        delete startup;
    }

    void withoutAnInfoModuleTheStagesStillRun()
    {
        framework_standin::updateFacts([](framework_standin::Facts& facts) { facts.infoModuleAvailable = false; });
        QPointer<SystemStartup> startup = new SystemStartup(nullptr);
        startup->start();
        // The timer marks the end of the chain here, since the usual last call, allServiceReady(),
        // is the one that must not come.
        QTRY_VERIFY(lingerTimerOf(startup)->isActive());
        QVERIFY(stageCalls().contains("SvcControl::stop(false)"));
        QVERIFY(!stageCalls().contains("InfoModule::allServiceReady()"));
        delete startup;
    }

    // The framework and the logs know the object by this layout.
    void metaObjectHasTheThreePrivateSlotsInOrder()
    {
        // moc lists slots in the order of their declaration, so moving, renaming or adding one in
        // the class changes this text.
        QCOMPARE(ownMetaObjectText(SystemStartup::staticMetaObject),
                 QStringList({"SystemStartup", "slot private _startupSvcThread()", "slot private _exeSvcFinished()",
                              "slot private _stageReady(SvcControl::ExeStage)",
                              "class infos 0, properties 0, enums 0"}));
    }

    // Runs last: it opens the process's one MCU channel.
    void startupRoutineTellsTheMcuBeforeAnyStage()
    {
        // Set up before the routine runs, so that the channel has a service to connect to.
        FakeMcuService service(g_environment->serviceName());
        runStartupRoutine();
        // Taken before the event loop turns again, so it shows what the routine did by itself; the
        // check for exeStage below depends on that.
        const QStringList atReturn = framework_standin::callNames();
        QVERIFY(service.accept());
        QCOMPARE(service.read(16), normalRecord(12, 17, 2));

        const QStringList order = {"DataSaveControl::initQSettingPath", "DataDefault::initDataDefault",
                                   "SysLanguage::exeLanguage",          "UIManager::setRightDrive",
                                   "ImplicitRuleManager::self",         "ModuleManager::self",
                                   "ActivityManager::self"};
        // indexOf() gives -1 for a name that was not called, and -1 > -1 is false, so a missing
        // call fails like a misplaced one, even in first place.
        int previous = -1;
        for (const QString& name : order) {
            const int at = atReturn.indexOf(name);
            QVERIFY2(at > previous, qPrintable(name + " out of order"));
            previous = at;
        }
        QVERIFY(!atReturn.contains("SvcControl::exeStage"));

        // Stages follow in the event loop; the info module then starts the
        // heartbeat through the channel.
        QTRY_VERIFY(framework_standin::callNames().contains("InfoModule::allServiceReady"));
        // These are the next 16 bytes on the connection, so nothing else was sent between the
        // start-up message and this one.
        QCOMPARE(service.read(16), normalRecord(12, 190, 0));
    }

    // Runs after the start-up routine, on its channel. When the event loop
    // has returned, the entry point closes the channel: from then on no
    // record is dispatched, however many the service sends, and the service
    // finds the application's end shut.
    void closingTheChannelStopsItsReaderBeforeItReturns()
    {
        FakeMcuService service(g_environment->serviceName());
        QVERIFY(service.accept(10000));  // the reader has reconnected
        // Both flags cross threads: `stop` tells the flooding thread to end, `shutOut` reports
        // that a write failed.
        std::atomic<bool> stop{false};
        std::atomic<bool> shutOut{false};
        std::thread flooding([&] {
            // Records for the activity manager that print nothing.
            std::vector<unsigned char> batch;
            // 64 records of 12 + 1 bytes, told apart by their payload byte, make 832 bytes per
            // write.
            for (unsigned char i = 0; i < 64; ++i) {
                const std::vector<unsigned char> record = longRecord(3, 4242, 13, {i});
                batch.insert(batch.end(), record.begin(), record.end());
            }
            // The failing write is the expected end of the flood. An exception leaving the thread
            // function would terminate the process.
            try {
                while (!stop)
                    service.write(batch);
            } catch (const std::exception&) {
                shutOut = true;
            }
        });
        // Makes sure records are being dispatched when Close() is called, so that it meets a busy
        // reader.
        QTRY_VERIFY_WITH_TIMEOUT(framework_standin::callNames().contains("ActivityManager::receiveMcuLongMsg"), 10000);

        kxappframework::MainAppProtocolComm::GetInstance()->Close();
        // Cleared only after Close() has returned: calls made until then are allowed, a later one
        // stays in the list and fails the test.
        framework_standin::clearCalls();
        // The flood goes on during this wait, which gives a reader that was still alive the chance
        // to show itself.
        const bool floodEnded = becomesTrueWithin(10000, [&] { return shutOut.load(); });
        stop = true;
        // Joined before the checks, because a failing one returns at once and destroying a
        // joinable std::thread terminates the process.
        flooding.join();
        QCOMPARE(framework_standin::callNames(), QStringList());
        QVERIFY2(floodEnded, "the service could still write after the channel was closed");
        QCOMPARE(kxappframework::MainAppProtocolComm::GetInstance()->AppReady(), -1);
    }
};

int main(int argc, char** argv)
{
    // Built before the QApplication and, as locals go in reverse order, destroyed after it and the
    // test object.
    TestEnvironment environment;
    g_environment = &environment;
    QApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
