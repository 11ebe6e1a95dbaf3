/*
 * Answers version questions from the facts and records the MCU version it is given.
 */
#include "PlatformControl.h"

#include "framework_standin.h"

PlatformControl* PlatformControl::getInstance()
{
    static PlatformControl instance;
    // Null models a platform without this control. The instance itself stays, so pointers fetched
    // earlier remain valid.
    return framework_standin::facts().platformControlAvailable ? &instance : nullptr;
}

QString PlatformControl::getCustomerVer() const
{
    return framework_standin::facts().customerVersion;
}

QString PlatformControl::getSDKVer() const
{
    return framework_standin::facts().sdkVersion;
}

void PlatformControl::setMcuVersion(const QString& version)
{
    framework_standin::record(QStringLiteral("PlatformControl::setMcuVersion"), {version});
}
