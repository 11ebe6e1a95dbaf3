#include "startup_routine.h"

#include "ActivityManager.h"
#include "DataDefault.h"
#include "DataSaveControl.h"
#include "ImplicitRuleManager.h"
#include "ModuleManager.h"
#include "mainappprotocolcomm.h"
#include "startup_settings.h"
#include "systemstartup.h"

void runStartupRoutine()
{
    DataSaveControl::initQSettingPath();
    DataDefault::initDataDefault();

    applyLanguageSetting();
    applyDrivingSideSetting();

    // Bring the managers into being before anything else uses them.
    kxappframework::ImplicitRuleManager::self();
    kxappframework::ModuleManager::self();
    kxappframework::ActivityManager::self();

    kxappframework::MainAppProtocolComm* channel = kxappframework::MainAppProtocolComm::GetInstance();
    channel->Init();
    channel->AppReady();

    // Deletes itself once the services have started.
    auto* startup = new SystemStartup(nullptr);
    startup->start();
}
