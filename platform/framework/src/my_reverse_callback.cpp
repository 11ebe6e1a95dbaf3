/*
 * Records registering, unregistering and destruction, so a test can check their order. Destruction
 * doesn't unregister by itself: an unregister record means the application made the call.
 */
#include "MyReverseCallback.h"

#include "framework_standin.h"

MyReverseCallback::MyReverseCallback() = default;

MyReverseCallback::~MyReverseCallback()
{
    framework_standin::record(QStringLiteral("MyReverseCallback::~MyReverseCallback"));
}

void MyReverseCallback::registerReverseCallback()
{
    framework_standin::record(QStringLiteral("MyReverseCallback::registerReverseCallback"));
}

void MyReverseCallback::unRegisterReverseCallback()
{
    framework_standin::record(QStringLiteral("MyReverseCallback::unRegisterReverseCallback"));
}
