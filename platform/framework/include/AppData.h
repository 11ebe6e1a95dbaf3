// Application data held by the framework (sources, MCU facts, unit id).
#pragma once

#include <QString>

class AppData {
public:
    static AppData* GetInstance();

    int curSource() const;
    void setLastSource(int source);
    void setCurSource(int source);
    int curAudioSource() const;
    void setCurAudioSource(int source);
    bool isAudioSource(int source) const;
    bool isDirectSwitchAudioSrc(int source) const;
    void setIsFirstRun(bool firstRun);
    void setMcuType(short type);
    void setTunerType(short type);
    void setUUID(const QString& uuid);
    void setDimmerTimeState(int state);
    bool AudioInitOK() const;

private:
    AppData() = default;
};
