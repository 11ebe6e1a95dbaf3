// The touch-beep filter: its 121 ms windows on an injected clock, the beep
// key, and the conditions under which playSound() plays.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include "ActivityManager.h"
#include "BaseControl.h"
#include "SetupStrIdConst.h"
#include "beep_sound.h"
#include "framework_standin.h"
#include "meta_object_text.h"
#include "meventfilter.h"
#include "test_environment.h"

namespace {

// Milliseconds as the filter sees them. Nothing moves this value but the cases themselves, so a
// gap of 120 or 121 ms is exact and needs no waiting.
qint64 g_now = 0;
qint64 fakeClock()
{
    return g_now;
}

// Counts plays in an int that the case owns, so the count can be read without holding on to the
// beep object. That int must stay alive for as long as the filter may still play the beep.
class FakeBeep : public BeepSound {
public:
    explicit FakeBeep(int* plays, bool finished = true) : m_plays(plays), m_finished(finished) {}
    bool isFinished() const override { return m_finished; }
    void play() override { ++*m_plays; }

private:
    int* m_plays;
    bool m_finished;
};

QKeyEvent keyPress(int key, const QString& text = QString())
{
    return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text);
}

QMouseEvent mouse(QEvent::Type type)
{
    return QMouseEvent(type, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
}

}  // namespace

// QtTest runs the private slots as cases, and runs a case once per row when a slot of the same
// name ending in _data exists. All cases share one filter, so its remembered press times carry
// over from one case to the next.
class EventFilterTest : public QObject {
    Q_OBJECT

private:
    MEventFilter* filter = nullptr;
    QObject target;

    // Each case starts far from anything before it.
    void freshTime() { g_now += 1000000; }
    // Delivery through the application object makes the installed filter run before the target. It
    // is synchronous, so signal counts can be checked on the next line.
    void send(QEvent& event) { QCoreApplication::sendEvent(&target, &event); }

private slots:
    void initTestCase()
    {
        MEventFilter::setClock(&fakeClock);
        g_now = 1700000000000;
        filter = MEventFilter::GetInstance();
        QCOMPARE(MEventFilter::GetInstance(), filter);
        qApp->installEventFilter(filter);
    }

    // Runs before every case and every data row. The jump of 1000000 ms puts the last press of the
    // previous row far outside the 121 ms window, so it cannot swallow the first press of this
    // one.
    void init()
    {
        freshTime();
        framework_standin::resetFacts();
    }

    void pressesWithinTheWindowCountOnce_data()
    {
        QTest::addColumn<int>("firstType");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("touches");
        QTest::newRow("mouse 100 ms") << int(QEvent::MouseButtonPress) << 100 << 1;
        // 120 ms is the last gap that still belongs to the first press; at 121 ms the next press
        // counts again.
        QTest::newRow("mouse 120 ms") << int(QEvent::MouseButtonPress) << 120 << 1;
        QTest::newRow("mouse 121 ms") << int(QEvent::MouseButtonPress) << 121 << 2;
        // An ordinary key press counts as a touch too and shares the window with the mouse: 100 ms
        // apart they give one signal, 121 ms apart two.
        QTest::newRow("key then mouse 100 ms") << int(QEvent::KeyPress) << 100 << 1;
        QTest::newRow("key then mouse 121 ms") << int(QEvent::KeyPress) << 121 << 2;
    }

    void pressesWithinTheWindowCountOnce()
    {
        QFETCH(int, firstType);
        QFETCH(int, gapMs);
        QFETCH(int, touches);
        QSignalSpy touched(filter, SIGNAL(screenTouchSig()));
        QKeyEvent key = keyPress(Qt::Key_A, "a");
        QMouseEvent press = mouse(QEvent::MouseButtonPress);
        if (firstType == QEvent::KeyPress)
            send(key);
        else
            send(press);
        g_now += gapMs;
        QMouseEvent second = mouse(QEvent::MouseButtonPress);
        send(second);
        QCOMPARE(touched.count(), touches);
    }

    void releasesAndMovesEmitNothing()
    {
        QSignalSpy touched(filter, SIGNAL(screenTouchSig()));
        QSignalSpy beeped(filter, SIGNAL(mcuPlayBeepSig()));
        QMouseEvent release = mouse(QEvent::MouseButtonRelease);
        QMouseEvent move = mouse(QEvent::MouseMove);
        // Same key and text as the beep key, so only the event type can be what keeps the filter
        // silent.
        QKeyEvent keyRelease(QEvent::KeyRelease, Qt::Key_Meta, Qt::NoModifier, "beep");
        send(release);
        send(move);
        send(keyRelease);
        QCOMPARE(touched.count(), 0);
        QCOMPARE(beeped.count(), 0);
    }

    void beepKeyEmitsBothSignalsAndStaysAccepted()
    {
        QSignalSpy touched(filter, SIGNAL(screenTouchSig()));
        QSignalSpy beeped(filter, SIGNAL(mcuPlayBeepSig()));
        QKeyEvent beep = keyPress(Qt::Key_Meta, "beep");
        // A new key event starts out accepted. Clearing the flag first means the check below
        // passes only if the filter itself accepts the event.
        beep.ignore();
        QCOMPARE(filter->eventFilter(&target, &beep), false);
        QVERIFY(beep.isAccepted());
        QCOMPARE(touched.count(), 1);
        QCOMPARE(beeped.count(), 1);
    }

    void otherKeysRestartTheKeyWindow_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("beeps");
        // The text must match in case as well. The first press at t is no beep but starts the key
        // window, so the real beep at t + 50 falls inside it and the total is 0.
        QTest::newRow("Beep text, then beep 50 ms later") << int(Qt::Key_Meta) << "Beep" << 50 << 0;
        QTest::newRow("other key, then beep 50 ms later") << int(Qt::Key_A) << "beep" << 50 << 0;
        QTest::newRow("other key, then beep 120 ms later") << int(Qt::Key_A) << "a" << 120 << 0;
        QTest::newRow("other key, then beep 121 ms later") << int(Qt::Key_A) << "a" << 121 << 1;
        // Here the first press beeps and the second is swallowed, which gives 1 rather than 2.
        QTest::newRow("beep, then beep 50 ms later") << int(Qt::Key_Meta) << "beep" << 50 << 1;
    }

    void otherKeysRestartTheKeyWindow()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, gapMs);
        QFETCH(int, beeps);
        QSignalSpy beeped(filter, SIGNAL(mcuPlayBeepSig()));
        QKeyEvent first = keyPress(key, text);
        send(first);
        g_now += gapMs;
        QKeyEvent beep = keyPress(Qt::Key_Meta, "beep");
        send(beep);
        QCOMPARE(beeped.count(), beeps);
    }

    void aClockSetBackCountsThePressAtOnce()
    {
        QSignalSpy touched(filter, SIGNAL(screenTouchSig()));
        QMouseEvent press = mouse(QEvent::MouseButtonPress);
        send(press);
        // The second press comes 3600000 ms before the first. If a negative gap were taken as
        // inside the window, touches would go uncounted for an hour until the clock caught up.
        g_now -= 3600 * 1000;
        send(press);
        QCOMPARE(touched.count(), 2);
    }

    void eventsStillReachTheirTarget()
    {
        QKeyEvent beep = keyPress(Qt::Key_Meta, "beep");
        QMouseEvent press = mouse(QEvent::MouseButtonPress);
        QCOMPARE(filter->eventFilter(&target, &beep), false);
        // The clock has not moved since the beep key, so this press lies inside the touch window;
        // even then the filter returns false, which lets Qt pass the event on.
        QCOMPARE(filter->eventFilter(&target, &press), false);
    }

    void playSoundPlaysOnlyWhenAllowed_data()
    {
        QTest::addColumn<bool>("haveSound");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QVariant>("stored");   // invalid: no setting stored
        QTest::addColumn<bool>("audioOk");
        QTest::addColumn<int>("plays");
        // In this row and the next three exactly one condition fails, so each zero can be traced
        // to a single cause.
        QTest::newRow("no sound") << false << true << QVariant(true) << true << 0;
        QTest::newRow("still playing") << true << false << QVariant(true) << true << 0;
        QTest::newRow("beep setting off") << true << true << QVariant(false) << true << 0;
        QTest::newRow("audio not ready") << true << true << QVariant(true) << false << 0;
        QTest::newRow("beep setting on") << true << true << QVariant(true) << true << 1;
        QTest::newRow("no setting: default on") << true << true << QVariant() << true << 1;
    }

    void playSoundPlaysOnlyWhenAllowed()
    {
        QFETCH(bool, haveSound);
        QFETCH(bool, finished);
        QFETCH(QVariant, stored);
        QFETCH(bool, audioOk);
        QFETCH(int, plays);
        int played = 0;
        filter->setBeepSound(haveSound ? new FakeBeep(&played, finished) : nullptr);
        framework_standin::writeSetting(SetupStrIdConst::setupSysBeep, stored);
        framework_standin::updateFacts([audioOk](framework_standin::Facts& facts) { facts.audioInitOk = audioOk; });
        filter->playSound();
        QCOMPARE(played, plays);
        // The filter outlives this case while the fake beep points at the local counter, so the
        // beep is taken away before the counter goes out of scope.
        filter->setBeepSound(nullptr);
    }

    // The framework connects the MCU's beep request to the beep itself.
    void beepKeyPlaysTheBeepThroughTheFramework()
    {
        int played = 0;
        filter->setBeepSound(new FakeBeep(&played));
        framework_standin::writeSetting(SetupStrIdConst::setupSysBeep, true);
        // The case never calls playSound() itself, so the play counted below can only come through
        // the framework's connection. A second connection would show as 2, because this fake
        // always reports itself finished.
        kxappframework::ActivityManager::self()->setBaseControl(BaseControl::getInstance());
        QKeyEvent beep = keyPress(Qt::Key_Meta, "beep");
        send(beep);
        QCOMPARE(played, 1);
        filter->setBeepSound(nullptr);
    }

    void metaObjectHasTheTwoSignalsThenTheSlot()
    {
        // Order is compared as well as signatures, so adding, renaming or moving a signal or slot
        // in the class means changing this list.
        QCOMPARE(ownMetaObjectText(MEventFilter::staticMetaObject),
                 QStringList({"MEventFilter", "signal public mcuPlayBeepSig()", "signal public screenTouchSig()",
                              "slot public playSound()", "class infos 0, properties 0, enums 0"}));
    }

    void cleanupTestCase()
    {
        MEventFilter::ReleaseInstance();
        MEventFilter::setClock(nullptr);
    }
};

int main(int argc, char** argv)
{
    // Must come before QApplication, which reads the offscreen platform setting when it is
    // constructed. Being declared first, it is also destroyed last, so the temporary folder
    // outlasts the application.
    TestEnvironment environment;
    QApplication app(argc, argv);
    EventFilterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_event_filter.moc"
