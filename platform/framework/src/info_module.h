// The stand-in's module "info": learns that all services are ready.
#pragma once

#include <QObject>

#include "Module.h"

class InfoModuleObject : public QObject {
    Q_OBJECT
public slots:
    // Records the news and starts the heartbeat towards the MCU.
    void allServiceReady();
};

class InfoModule : public kxappframework::Module {
public:
    QObject* object() override { return &m_object; }

private:
    InfoModuleObject m_object;
};
