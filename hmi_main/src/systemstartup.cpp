/*
 * Runs the start-up stages as a chain of signals: the monitor's procFlushDone() starts stage 0,
 * each stageReady() for stage 0 or 1 opens a module level and takes the next step, and finished()
 * starts the linger timer, whose timeout deletes the object. start() makes the connections, so it
 * must be called before the first-frame signal is emitted, or that signal is missed. The object
 * must live on the heap, as it ends through deleteLater().
 */
#include "systemstartup.h"

#include <QTimer>

#include "ActivityManager.h"
#include "BaseControl.h"
#include "FirstFrameMonitor.h"
#include "ModuleManager.h"

namespace {
// How long the object stays after the services have finished starting.
const int kLingerMs = 5000;
}  // namespace

class SystemStartupPrivate {
public:
    explicit SystemStartupPrivate(SystemStartup* owner) : q(owner) {}

    SystemStartup* q;
    SvcControl* svcControl = nullptr;
    FirstFrameMonitor* firstFrameMonitor = nullptr;
    QTimer* lingerTimer = nullptr;
};

SystemStartup::SystemStartup(QObject* parent)
    : QObject(parent), d(new SystemStartupPrivate(this))
{
    d->firstFrameMonitor = FirstFrameMonitor::getInstance();
    d->svcControl = new SvcControl(this);
    kxappframework::ActivityManager::self()->setBaseControl(BaseControl::getInstance());
}

SystemStartup::~SystemStartup()
{
    // The monitor is a shared instance fetched in the constructor, so it is released through its
    // class and not deleted directly.
    if (d->firstFrameMonitor != nullptr) {
        FirstFrameMonitor::releaseInstance();
        d->firstFrameMonitor = nullptr;
    }
    delete d;
}

void SystemStartup::start()
{
    // Connected first so that the module hears of it before we disconnect.
    QSharedPointer<kxappframework::Module> info = kxappframework::ModuleManager::self()->getModule(QStringLiteral("info"));
    if (info)
        connect(d->svcControl, SIGNAL(finished()), info->object(), SLOT(allServiceReady()));
    connect(d->svcControl, SIGNAL(stageReady(SvcControl::ExeStage)), this, SLOT(_stageReady(SvcControl::ExeStage)));
    connect(d->svcControl, SIGNAL(finished()), this, SLOT(_exeSvcFinished()));
    connect(d->firstFrameMonitor, SIGNAL(procFlushDone()), this, SLOT(_startupSvcThread()));

    d->lingerTimer = new QTimer(this);
    connect(d->lingerTimer, SIGNAL(timeout()), this, SLOT(deleteLater()));
}

void SystemStartup::_startupSvcThread()
{
    d->svcControl->exeStage(SvcControl::Stage0, false);
}

void SystemStartup::_stageReady(SvcControl::ExeStage stage)
{
    if (stage != SvcControl::Stage0 && stage != SvcControl::Stage1)
        return;
    // Stage 0 opens module level 1 and stage 1 level 2.
    QSharedPointer<kxappframework::ModuleManager> modules = kxappframework::ModuleManager::self();
    modules->startLevel(stage == SvcControl::Stage0 ? 1 : 2);
    modules->setLevelFlag(true);
    // Stage 1 is asked for only after level 1 has been started; after level 2 the controller is
    // stopped.
    if (stage == SvcControl::Stage0)
        d->svcControl->exeStage(SvcControl::Stage1, false);
    else
        d->svcControl->stop(false);
}

void SystemStartup::_exeSvcFinished()
{
    // Cuts every connection from the controller, the info module's included, so a late signal can
    // neither open a level again nor restart the linger time.
    QObject::disconnect(d->svcControl, nullptr, nullptr, nullptr);
    d->lingerTimer->setSingleShot(true);
    d->lingerTimer->start(kLingerMs);
}
