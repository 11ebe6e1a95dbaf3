/*
 * Watches events on their way to other objects and turns presses into signals, one for mouse or
 * key activity and one for a Meta key carrying the text "beep", each limited to one per time
 * window. The last press times and the clock are file-level, so they do not belong to a single
 * instance. playSound() is separate and obeys the stored beep setting.
 */
#include "meventfilter.h"

#include <QDateTime>
#include <QEvent>
#include <QKeyEvent>

#include "AppData.h"
#include "DataDefault.h"
#include "DataSaveControl.h"
#include "SetupStrIdConst.h"
#include "beep_sound.h"

namespace {

MEventFilter* g_instance = nullptr;
qint64 g_lastTouchTime = 0;
qint64 g_lastKeyTime = 0;
// Presses closer together than this count once.
const quint64 kPressWindowMs = 121;

qint64 wallClockMs()
{
    return QDateTime::currentDateTime().toMSecsSinceEpoch();
}

MEventFilter::Clock g_clock = &wallClockMs;

}  // namespace

MEventFilter::MEventFilter(QObject* parent)
    : QObject(parent)
{
}

MEventFilter::~MEventFilter()
{
    delete m_beepSound;
}

MEventFilter* MEventFilter::GetInstance()
{
    if (g_instance == nullptr)
        g_instance = new MEventFilter;
    return g_instance;
}

void MEventFilter::ReleaseInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

void MEventFilter::setClock(Clock clock)
{
    g_clock = clock ? clock : &wallClockMs;
}

// Takes ownership: the sound held before is deleted here, the last one by the destructor.
void MEventFilter::setBeepSound(BeepSound* sound)
{
    delete m_beepSound;
    m_beepSound = sound;
}

// An unsigned difference: after the clock has been set back the next press
// counts at once.
bool MEventFilter::windowPassed(qint64 now, qint64 last)
{
    return quint64(now) - quint64(last) >= kPressWindowMs;
}

bool MEventFilter::eventFilter(QObject* /*watched*/, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress) {
        const qint64 now = g_clock();
        // With a press counted at 1000, one at 1120 is dropped and one at 1121 counts. Dropped
        // presses leave the stored time alone, so they do not stretch the window.
        if (windowPassed(now, g_lastTouchTime)) {
            emit screenTouchSig();
            g_lastTouchTime = now;
        }
    }
    if (type == QEvent::KeyPress) {
        const qint64 now = g_clock();
        if (windowPassed(now, g_lastKeyTime)) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Meta && key->text() == QLatin1String("beep")) {
                event->accept();
                emit mcuPlayBeepSig();
            }
            // A key press that passes the window restarts it whatever the key, so an ordinary key
            // holds back a beep key arriving within the next 120 ms.
            g_lastKeyTime = now;
        }
    }
    return false;
}

void MEventFilter::playSound()
{
    if (m_beepSound == nullptr || !m_beepSound->isFinished())
        return;
    const bool beepDefault = DataDefault::getDefault(SetupStrIdConst::setupSysBeep).toBool();
    const bool beepOn =
        DataSaveControl::readSettingData(SetupStrIdConst::setupSysBeep, QVariant(beepDefault), QString()).toBool();
    if (!beepOn)
        return;
    if (AppData::GetInstance()->AudioInitOK())
        m_beepSound->play();
}
