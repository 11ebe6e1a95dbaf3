#include "framework_standin.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace framework_standin {

namespace {

Facts defaultFacts()
{
    Facts facts;
    for (int source = 1; source <= 10; ++source)
        facts.audioSources << source;
    facts.directSwitchSources = {1, 2};
    return facts;
}

struct State {
    QMutex mutex;
    std::deque<Call> calls;
    // Uses the same function as resetFacts, so a fresh start and a reset give equal facts.
    Facts facts = defaultFacts();
};

State& state()
{
    static State instance;
    return instance;
}

QString describe(const QVariant& value)
{
    // Raw records are shown in hex, since their bytes need not be text: 01 FF prints as "01ff".
    if (value.type() == QVariant::ByteArray)
        return QString::fromLatin1(value.toByteArray().toHex());
    return value.toString();
}

void trace(const QString& name, const QVariantList& args)
{
    // Read once, at the first recorded call; changing the variable later has no effect.
    static const bool enabled = std::getenv("HMI_FRAMEWORK_TRACE") != nullptr;
    if (!enabled)
        return;
    QStringList shown;
    for (const QVariant& arg : args)
        shown << describe(arg);
    std::printf("framework: %s(%s)\n", qPrintable(name), qPrintable(shown.join(QStringLiteral(", "))));
    std::fflush(stdout);
}

}  // namespace

void record(const QString& name, const QVariantList& args)
{
    {
        QMutexLocker lock(&state().mutex);
        // Only the latest calls: an application that runs for long against a
        // chatty MCU must not grow without bound.
        state().calls.push_back(Call{name, args});
        // The 4097th call pushes out the first.
        if (state().calls.size() > size_t(kKeptCalls))
            state().calls.pop_front();
    }
    // Printed after the lock is released, so slow output doesn't hold up other threads; their
    // lines may therefore appear in another order than in the record.
    trace(name, args);
}

QVector<Call> calls()
{
    QMutexLocker lock(&state().mutex);
    return QVector<Call>(state().calls.begin(), state().calls.end());
}

QStringList callNames()
{
    QStringList names;
    // calls() returns a copy, so the mutex is free during the loop.
    for (const Call& call : calls())
        names << call.name;
    return names;
}

void clearCalls()
{
    QMutexLocker lock(&state().mutex);
    state().calls.clear();
}

Facts facts()
{
    QMutexLocker lock(&state().mutex);
    return state().facts;
}

void updateFacts(const std::function<void(Facts&)>& change)
{
    QMutexLocker lock(&state().mutex);
    // Runs under the mutex, which isn't recursive: a change that calls facts(), record() or
    // another function here that locks would deadlock.
    change(state().facts);
}

void resetFacts()
{
    QMutexLocker lock(&state().mutex);
    state().facts = defaultFacts();
}

}  // namespace framework_standin
