/*
 * Records the readiness before asking for the heartbeat, so whatever the heartbeat records comes
 * after it.
 */
#include "info_module.h"

#include "framework_standin.h"
#include "mainappprotocolcomm.h"

void InfoModuleObject::allServiceReady()
{
    framework_standin::record(QStringLiteral("InfoModule::allServiceReady"));
    kxappframework::MainAppProtocolComm::GetInstance()->SendHeartbeattoMCU();
}
