/*
 * Records each request the application sends to the base control, without acting on it. Whole MCU
 * messages are stored as raw bytes, so a test compares them with the bytes of the struct it sent;
 * the date version is the one answer, taken from the facts.
 */
#include "BaseControl.h"

#include "framework_standin.h"

using framework_standin::bytesOf;
using framework_standin::record;

// One instance, made on first use and owned here: callers must not delete it.
// ActivityManager::setBaseControl compares its argument with this pointer.
BaseControl* BaseControl::getInstance()
{
    static BaseControl instance;
    return &instance;
}

void BaseControl::changeMediaSrcSlot(int from, int to)
{
    record(QStringLiteral("BaseControl::changeMediaSrcSlot"), {from, to});
}

void BaseControl::sendMcuKeyPressedSignal(unsigned int key, unsigned int state)
{
    record(QStringLiteral("BaseControl::sendMcuKeyPressedSignal"), {key, state});
}

void BaseControl::RecevieMsgFromMcu(tag_MCUSRV_TO_MAIN_APP_T msg)
{
    // The bytes are the struct's memory as it stands, including padding if it has any.
    record(QStringLiteral("BaseControl::RecevieMsgFromMcu"), {bytesOf(msg)});
}

void BaseControl::RecevieSIMMsgFromMcu(tag_MCUSRV_TO_MAIN_APP_T msg)
{
    record(QStringLiteral("BaseControl::RecevieSIMMsgFromMcu"), {bytesOf(msg)});
}

void BaseControl::RecevieMCMMsgFromMcu(tag_MCUSRV_TO_MAIN_APP_T msg)
{
    record(QStringLiteral("BaseControl::RecevieMCMMsgFromMcu"), {bytesOf(msg)});
}

void BaseControl::ReceiveKeyStudyMsgFromMcu(MCU_STEER_KEY_STUDY_DATA data)
{
    // Stored as twelve separate arguments, byte1 to byte6 at indexes 0 to 5 and value1 to value6
    // at 6 to 11; tests that index them depend on this order.
    record(QStringLiteral("BaseControl::ReceiveKeyStudyMsgFromMcu"),
           {data.byte1, data.byte2, data.byte3, data.byte4, data.byte5, data.byte6, data.value1, data.value2,
            data.value3, data.value4, data.value5, data.value6});
}

// The data must have MCU_PAYLOAD_SIZE readable bytes whatever the item is, since the full payload
// is copied each time.
void BaseControl::RecevieAutoTestFromMcu(int item, unsigned char* data)
{
    // The bytes are valid only during the call: keep a copy of the payload.
    record(QStringLiteral("BaseControl::RecevieAutoTestFromMcu"),
           {item, QByteArray(reinterpret_cast<const char*>(data), MCU_PAYLOAD_SIZE)});
}

QString BaseControl::getDateVersion() const
{
    return framework_standin::facts().dateVersion;
}

void BaseControl::killTimeResumeTimer()
{
    record(QStringLiteral("BaseControl::killTimeResumeTimer"));
}

void BaseControl::adjustBrightnessByTime()
{
    record(QStringLiteral("BaseControl::adjustBrightnessByTime"));
}
