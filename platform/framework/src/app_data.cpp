#include "AppData.h"

#include "framework_standin.h"

using framework_standin::record;

AppData* AppData::GetInstance()
{
    static AppData instance;
    return &instance;
}

int AppData::curSource() const
{
    return framework_standin::facts().currentSource;
}

void AppData::setLastSource(int source)
{
    record(QStringLiteral("AppData::setLastSource"), {source});
}

void AppData::setCurSource(int source)
{
    // The record and the fact are separate steps: clearCalls leaves the current source alone, and
    // resetFacts returns it to 0 without touching the record.
    record(QStringLiteral("AppData::setCurSource"), {source});
    framework_standin::updateFacts([source](framework_standin::Facts& f) { f.currentSource = source; });
}

int AppData::curAudioSource() const
{
    return framework_standin::facts().currentAudioSource;
}

void AppData::setCurAudioSource(int source)
{
    record(QStringLiteral("AppData::setCurAudioSource"), {source});
    // Independent of the current source: setCurSource(3) doesn't change what curAudioSource
    // returns.
    framework_standin::updateFacts([source](framework_standin::Facts& f) { f.currentAudioSource = source; });
}

bool AppData::isAudioSource(int source) const
{
    // With the default facts, 1 to 10 give true and 0 or 11 give false.
    return framework_standin::facts().audioSources.contains(source);
}

bool AppData::isDirectSwitchAudioSrc(int source) const
{
    return framework_standin::facts().directSwitchSources.contains(source);
}

void AppData::setIsFirstRun(bool firstRun)
{
    record(QStringLiteral("AppData::setIsFirstRun"), {firstRun});
}

void AppData::setMcuType(short type)
{
    record(QStringLiteral("AppData::setMcuType"), {int(type)});
}

void AppData::setTunerType(short type)
{
    record(QStringLiteral("AppData::setTunerType"), {int(type)});
}

void AppData::setUUID(const QString& uuid)
{
    record(QStringLiteral("AppData::setUUID"), {uuid});
}

void AppData::setDimmerTimeState(int state)
{
    record(QStringLiteral("AppData::setDimmerTimeState"), {state});
}

bool AppData::AudioInitOK() const
{
    return framework_standin::facts().audioInitOk;
}
