// The framework's central controller: MCU input, media source, brightness.
#pragma once

#include <QString>

#include "mcu_records.h"

class BaseControl {
public:
    static BaseControl* getInstance();

    void changeMediaSrcSlot(int from, int to);
    void sendMcuKeyPressedSignal(unsigned int key, unsigned int state);
    void RecevieMsgFromMcu(tag_MCUSRV_TO_MAIN_APP_T record);
    void RecevieSIMMsgFromMcu(tag_MCUSRV_TO_MAIN_APP_T record);
    void RecevieMCMMsgFromMcu(tag_MCUSRV_TO_MAIN_APP_T record);
    void ReceiveKeyStudyMsgFromMcu(MCU_STEER_KEY_STUDY_DATA data);
    void RecevieAutoTestFromMcu(int item, unsigned char* data);
    QString getDateVersion() const;
    void killTimeResumeTimer();
    void adjustBrightnessByTime();

private:
    BaseControl() = default;
};
