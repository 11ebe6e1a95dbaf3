// Drives the unit's services through start-up stages 0 and 1 once the first
// frame is on screen, then removes itself.
#pragma once

#include <QObject>

#include "SvcControl.h"

class SystemStartupPrivate;

class SystemStartup : public QObject {
    Q_OBJECT
public:
    explicit SystemStartup(QObject* parent);
    ~SystemStartup() override;

    // Wires the service controller, first-frame monitor and linger timer.
    void start();

private slots:
    void _startupSvcThread();
    void _exeSvcFinished();
    void _stageReady(SvcControl::ExeStage stage);

private:
    SystemStartupPrivate* d;
};
