// Tells when the first frame has been put on screen.
#pragma once

#include <QObject>

class FirstFrameMonitor : public QObject {
    Q_OBJECT
public:
    static FirstFrameMonitor* getInstance();
    static void releaseInstance();

signals:
    void procFlushDone();

private:
    FirstFrameMonitor();
};
