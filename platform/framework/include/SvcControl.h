// Runs the unit's services through their start-up stages.
#pragma once

#include <QObject>

class SvcControl : public QObject {
    Q_OBJECT
public:
    enum ExeStage { Stage0 = 0, Stage1 = 1, Stage2 = 2 };

    explicit SvcControl(QObject* parent = nullptr);
    ~SvcControl() override;

    void exeStage(SvcControl::ExeStage stage, bool wait);
    void stop(bool wait);

signals:
    void stageReady(SvcControl::ExeStage stage);
    void finished();

private:
    class Worker;
    Worker* m_worker;
};

Q_DECLARE_METATYPE(SvcControl::ExeStage)
