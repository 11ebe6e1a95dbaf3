// The stand-in reports the first frame as soon as the event loop runs.
#include "FirstFrameMonitor.h"

#include <QTimer>

#include "framework_standin.h"

namespace {
FirstFrameMonitor* g_monitor = nullptr;
int g_users = 0;
}  // namespace

FirstFrameMonitor::FirstFrameMonitor()
{
    QTimer::singleShot(0, this, &FirstFrameMonitor::procFlushDone);
}

FirstFrameMonitor* FirstFrameMonitor::getInstance()
{
    if (g_monitor == nullptr)
        g_monitor = new FirstFrameMonitor;
    ++g_users;
    return g_monitor;
}

void FirstFrameMonitor::releaseInstance()
{
    framework_standin::record(QStringLiteral("FirstFrameMonitor::releaseInstance"));
    if (g_users > 0 && --g_users == 0) {
        delete g_monitor;
        g_monitor = nullptr;
    }
}
