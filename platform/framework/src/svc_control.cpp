// The stand-in runs each request on a worker thread of its own and reports
// from there, as the real service controller may.
#include "SvcControl.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "framework_standin.h"

// Runs posted jobs one at a time, in posting order, on a single thread that lives as long as the
// object.
class SvcControl::Worker {
public:
    Worker() : m_thread([this] { run(); }) {}

    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the lock so run() cannot miss it between testing its condition and going
            // to sleep.
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                // Tested before the queue is touched, so jobs still waiting at destruction are
                // dropped, not run.
                if (m_stopping)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs with the lock released, so a slot called directly from the job can post again
            // without deadlock.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    // Must stay the last member: the thread enters run() at once and uses the members above.
    std::thread m_thread;
};

SvcControl::SvcControl(QObject* parent)
    : QObject(parent)
{
    // Reports cross threads, so the stage type must be known to queued connections.
    qRegisterMetaType<SvcControl::ExeStage>("SvcControl::ExeStage");
    m_worker = new Worker;
}

SvcControl::~SvcControl()
{
    // Joins the thread, so a job already running finishes while this object can still emit.
    delete m_worker;
}

void SvcControl::exeStage(SvcControl::ExeStage stage, bool wait)
{
    framework_standin::record(QStringLiteral("SvcControl::exeStage"), {int(stage), wait});
    m_worker->post([this, stage] { emit stageReady(stage); });
}

void SvcControl::stop(bool wait)
{
    framework_standin::record(QStringLiteral("SvcControl::stop"), {wait});
    m_worker->post([this] { emit finished(); });
}
