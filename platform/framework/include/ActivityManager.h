#pragma once

#include <QSharedPointer>

#include "mcu_records.h"

class BaseControl;

namespace kxappframework {

class ActivityManager {
public:
    static QSharedPointer<ActivityManager> self();
    virtual ~ActivityManager();

    virtual void setBaseControl(BaseControl* control);
    virtual void receiveMcuValue(int value);
    virtual void receiveMcuNormalMsg(tag_MCUSRV_NORMAL_MSG_T msg);
    virtual void receiveMcuLongMsg(tag_MCUSRV_TO_MAIN_APP_T msg);
};

}  // namespace kxappframework
