/*
 * Stands in for the managers and modules of the framework. Each self() hands out one shared object
 * per manager type and records the request; the other operations mostly just record their
 * arguments. Two do more: getModule supplies the "info" module while the facts allow it, and
 * setBaseControl wires up the key beep.
 */
#include "ActivityManager.h"
#include "ImplicitRuleManager.h"
#include "Module.h"
#include "ModuleManager.h"
#include "UIManager.h"

#include "BaseControl.h"
#include "framework_standin.h"
#include "info_module.h"
#include "meventfilter.h"

using framework_standin::bytesOf;
using framework_standin::record;

namespace kxappframework {

namespace {

// One shared instance per manager, created on first use.
template <typename Manager>
QSharedPointer<Manager> sharedManager(const char* name)
{
    // Each Manager type gets its own static, so the managers don't share an object. The static
    // keeps a reference, so the manager outlives callers that drop theirs.
    static QSharedPointer<Manager> instance(new Manager);
    record(QString::fromLatin1(name));
    return instance;
}

}  // namespace

void UIManager::setRightDrive(bool right, bool apply)
{
    record(QStringLiteral("UIManager::setRightDrive"), {right, apply});
}

QSharedPointer<ImplicitRuleManager> ImplicitRuleManager::self()
{
    return sharedManager<ImplicitRuleManager>("ImplicitRuleManager::self");
}

ImplicitRuleManager::~ImplicitRuleManager() = default;

Module::~Module() = default;

QSharedPointer<ModuleManager> ModuleManager::self()
{
    return sharedManager<ModuleManager>("ModuleManager::self");
}

ModuleManager::~ModuleManager() = default;

QSharedPointer<Module> ModuleManager::getModule(const QString& name)
{
    // Made on the first call, whatever name is asked for, and kept when infoModuleAvailable is
    // switched off: switching it on again gives the same module.
    static QSharedPointer<Module> info(new InfoModule);
    if (name == QLatin1String("info") && framework_standin::facts().infoModuleAvailable)
        return info;
    // An unknown name or an unavailable module gives a null pointer, which callers must check.
    // Neither outcome is recorded.
    return {};
}

void ModuleManager::startLevel(int level)
{
    record(QStringLiteral("ModuleManager::startLevel"), {level});
}

void ModuleManager::setLevelFlag(bool flag)
{
    record(QStringLiteral("ModuleManager::setLevelFlag"), {flag});
}

QSharedPointer<ActivityManager> ActivityManager::self()
{
    return sharedManager<ActivityManager>("ActivityManager::self");
}

ActivityManager::~ActivityManager() = default;

void ActivityManager::setBaseControl(BaseControl* control)
{
    // Records whether the application passed the shared BaseControl, as true or false, because a
    // raw pointer would tell a test little.
    record(QStringLiteral("ActivityManager::setBaseControl"), {control == BaseControl::getInstance()});
    // The MCU's beep request plays the key beep.
    MEventFilter* filter = MEventFilter::GetInstance();
    // UniqueConnection keeps a repeated setBaseControl from adding a second connection, which
    // would play the beep twice per request. The names are matched at run time, so renaming the
    // signal or slot still compiles but breaks the beep.
    QObject::connect(filter, SIGNAL(mcuPlayBeepSig()), filter, SLOT(playSound()), Qt::UniqueConnection);
}

void ActivityManager::receiveMcuValue(int value)
{
    record(QStringLiteral("ActivityManager::receiveMcuValue"), {value});
}

void ActivityManager::receiveMcuNormalMsg(tag_MCUSRV_NORMAL_MSG_T msg)
{
    record(QStringLiteral("ActivityManager::receiveMcuNormalMsg"), {bytesOf(msg)});
}

void ActivityManager::receiveMcuLongMsg(tag_MCUSRV_TO_MAIN_APP_T msg)
{
    record(QStringLiteral("ActivityManager::receiveMcuLongMsg"), {bytesOf(msg)});
}

}  // namespace kxappframework
