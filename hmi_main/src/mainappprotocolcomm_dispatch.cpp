// What the application does with each record from the MCU service.
#include "mainappprotocolcomm.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QMessageLogger>
#include <QString>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>

#include "ActivityManager.h"
#include "AppData.h"
#include "BaseControl.h"
#include "PlatformControl.h"
#include "mcu_message_ids.h"
#include "system_clock.h"

namespace kxappframework {

using namespace mcu_ids;

namespace {

// An MCU time below 180 days after the epoch means the MCU has no real time.
const uint32_t kLatestUnsetMcuTime = 15551999;
const int kMaxVersionLength = 39;
const int kDateVersionLength = 13;

// Builds the logger by hand so that each message carries this fixed file and function name, with
// the line of the calling statement.
QDebug dispatchDebug(int line)
{
    return QMessageLogger("mainappprotocolcomm", line,
                          "void kxappframework::MainAppProtocolComm::resolvePacket(unsigned char*)", "default")
        .debug();
}

uint32_t be32(const unsigned char* bytes)
{
    // The bytes are widened to unsigned before the shift, since a first byte of 0x80 or more would
    // overflow an int. 00 01 51 80 gives 86400.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

int be16(const unsigned char* bytes)
{
    // The result is 0 to 65535 and never negative: FF FE gives 65534.
    return bytes[0] << 8 | bytes[1];
}

// UTF-8 text of at most `room` bytes that ends at the first NUL byte.
QString textAt(const unsigned char* bytes, size_t room)
{
    const char* text = reinterpret_cast<const char*>(bytes);
    // strnlen stops at `room`, so a field without a NUL byte is used in full and not read past its
    // end.
    return QString::fromUtf8(text, int(strnlen(text, room)));
}

MCU_STEER_KEY_STUDY_DATA keyStudyData(const unsigned char* data)
{
    MCU_STEER_KEY_STUDY_DATA study;
    std::memset(&study, 0, sizeof study);
    study.byte1 = data[0];
    study.byte2 = data[1];
    study.byte3 = data[2];
    study.byte4 = data[3];
    study.byte5 = data[4];
    study.byte6 = data[5];
    // After six single bytes come six 16-bit values, which take up bytes 6 to 17 of the payload.
    study.value1 = be16(data + 6);
    study.value2 = be16(data + 8);
    study.value3 = be16(data + 10);
    study.value4 = be16(data + 12);
    study.value5 = be16(data + 14);
    study.value6 = be16(data + 16);
    return study;
}

// Appends `text` as a count byte followed by its bytes.
int appendCounted(unsigned char* out, const QByteArray& text)
{
    // The count is one byte, so the text must not exceed 255 bytes; the callers cut it to 39 or
    // 13. The return value includes the count byte, so it moves the write position on.
    out[0] = (unsigned char)text.size();
    std::memcpy(out + 1, text.constData(), size_t(text.size()));
    return 1 + text.size();
}

}  // namespace

void MainAppProtocolComm::resolvePacket(unsigned char* record)
{
    uint32_t type;
    // Copied rather than cast, because the bytes may not be aligned for a 32-bit read.
    std::memcpy(&type, record, sizeof type);
    if (type == MCU_RECORD_NORMAL) {
        tag_MCUSRV_NORMAL_MSG_T msg;
        std::memcpy(&msg, record, sizeof msg);
        resolveNormal(msg);
        return;
    }
    if (type != MCU_RECORD_LONG_MCU && type != MCU_RECORD_LONG_CAN)
        return;
    tag_MCUSRV_TO_MAIN_APP_T longRecord;
    // Copies all 268 bytes whatever the record's own length says, so the caller's buffer has to be
    // readable that far for a long record.
    std::memcpy(&longRecord, record, sizeof longRecord);
    if (type == MCU_RECORD_LONG_CAN)
        ActivityManager::self()->receiveMcuLongMsg(longRecord);
    else
        resolveLong(longRecord);
}

void MainAppProtocolComm::resolveNormal(const tag_MCUSRV_NORMAL_MSG_T& msg)
{
    std::printf("Main app normal msg:%u, p1:%u, p2:%u.\n", msg.msg, msg.p1, msg.p2);
    switch (msg.msg) {
    case kMcuValue:
        if (msg.p1 == kMcuValueKind) {
            // The acknowledgement goes out first, so it does not wait for what the framework does
            // with the value. Another kind in p1 gets neither.
            SendDataToMcu(kAppToMcu, kMcuValueAck, 0);
            ActivityManager::self()->receiveMcuValue(int(msg.p2));
        }
        break;
    case kKeyPressed:
        BaseControl::getInstance()->sendMcuKeyPressedSignal(msg.p1, msg.p2);
        break;
    case kVersionRequest:
        sendVersionReply();
        break;
    case kMcuType:
        // The log shows the low byte as a character while 16 bits are stored: a p1 of 0x41 prints
        // A and is kept as 65.
        dispatchDebug(__LINE__) << "==========>MSG_M2A_MCU_TYPE:" << char(msg.p1 & 0xFF) << "tuner type: "
                                << char(msg.p2 & 0xFF);
        AppData::GetInstance()->setMcuType(short(msg.p1 & 0xFFFF));
        AppData::GetInstance()->setTunerType(short(msg.p2 & 0xFFFF));
        break;
    // Has a case of its own so that it does not fall to the default, which passes messages on.
    case kIgnored:
        break;
    default:
        ActivityManager::self()->receiveMcuNormalMsg(msg);
        break;
    }
}

void MainAppProtocolComm::resolveLong(tag_MCUSRV_TO_MAIN_APP_T& record)
{
    const int msg = int(record.msg);
    unsigned char* data = record.data;
    // Tested before the switch, so an id in this range goes to BaseControl as a whole record and
    // reaches none of the cases below.
    if (msg == kBaseControl || (msg >= kBaseControlFirst && msg <= kBaseControlLast)) {
        BaseControl::getInstance()->RecevieMsgFromMcu(record);
        return;
    }
    switch (msg) {
    case kSystemTime:
        applyMcuTime(record);
        break;
    case kMcuVersion:
        // Byte 0 is skipped, which leaves at most 255 bytes of text. Without a platform layer the
        // version is dropped.
        if (PlatformControl* platform = PlatformControl::getInstance())
            platform->setMcuVersion(textAt(data + 1, sizeof record.data - 1));
        break;
    case kKeyStudyData:
        BaseControl::getInstance()->ReceiveKeyStudyMsgFromMcu(keyStudyData(data));
        break;
    case kSim:
        BaseControl::getInstance()->RecevieSIMMsgFromMcu(record);
        break;
    case kMcm:
        BaseControl::getInstance()->RecevieMCMMsgFromMcu(record);
        break;
    case kAutoTest:
        // The pointer is into this call's copy of the record.
        BaseControl::getInstance()->RecevieAutoTestFromMcu(data[1], data);
        break;
    case kTrace:
        dispatchDebug(__LINE__) << "resolvePacket" << 531 << msg << record.len << int(data[1]) << int(data[2]);
        break;
    case kUnitIdentifier:
        storeUnitIdentifier(record);
        break;
    // Unknown long messages end here, unlike unknown normal ones, which go to the ActivityManager.
    default:
        break;
    }
}

void MainAppProtocolComm::applyMcuTime(const tag_MCUSRV_TO_MAIN_APP_T& record)
{
    // Unsigned: the MCU counts on past 2038-01-19 03:14:07.
    const uint32_t mcuTime = be32(record.data + 1);
    // 180 days are 15552000 seconds, which is the first value taken as a real time.
    if (mcuTime > kLatestUnsetMcuTime) {
        // A real time this system's time_t cannot hold (32 bits, from 2038
        // on) leaves the clock as it is; the MCU keeps its own.
        if (uint64_t(mcuTime) <= uint64_t(std::numeric_limits<time_t>::max()))
            setSystemClock(time_t(mcuTime));
    } else {
        QDateTime fallback = QDateTime::currentDateTime();
        // Only the date is replaced: a clock at 14:30 becomes 1 January 2022, 14:30.
        fallback.setDate(QDate(2022, 1, 1));
        const unsigned int fallbackTime = fallback.toTime_t();
        setSystemClock(time_t(fallbackTime));
        // Sends the MCU the same fallback time, so that both clocks start from one value.
        SendTimeClockToMcu((unsigned char)kTimeClock, fallbackTime);
    }
    // Done on both paths, even when the clock was left alone, and after any change to it.
    BaseControl::getInstance()->killTimeResumeTimer();
    AppData::GetInstance()->setDimmerTimeState(1);
    BaseControl::getInstance()->adjustBrightnessByTime();
}

void MainAppProtocolComm::sendVersionReply()
{
    // Both stay empty without a platform layer; the reply is still sent, with a count of 0 for
    // each.
    QByteArray customer;
    QByteArray sdk;
    if (PlatformControl* platform = PlatformControl::getInstance()) {
        // Cut after the conversion, so the limit is in bytes as sent and not in characters.
        customer = platform->getCustomerVer().toLocal8Bit().left(kMaxVersionLength);
        sdk = platform->getSDKVer().toLocal8Bit().left(kMaxVersionLength);
    }
    QByteArray date = BaseControl::getInstance()->getDateVersion().toLocal8Bit().left(kDateVersionLength);
    // Filled up with zero bytes so that the date takes 13 bytes whatever its length. The cut above
    // keeps the difference from going negative.
    date.append(QByteArray(kDateVersionLength - date.size(), '\0'));

    tag_MAIN_APP_TO_MCUSRV_T reply;
    std::memset(&reply, 0, sizeof reply);
    reply.type = MCU_RECORD_LONG_MCU;
    reply.msg = kVersionReply;
    // Counts the bytes after this one: both texts plus 16, for three count bytes and the 13-byte
    // date. Texts of 5 and 10 bytes give 31; the most is 39 + 39 + 16 = 94, which fits in one
    // byte.
    reply.data[0] = (unsigned char)(customer.size() + sdk.size() + 16);
    int at = 1;
    at += appendCounted(reply.data + at, customer);
    at += appendCounted(reply.data + at, sdk);
    appendCounted(reply.data + at, date);
    SendData(&reply, sizeof reply);
}

void MainAppProtocolComm::storeUnitIdentifier(const tag_MCUSRV_TO_MAIN_APP_T& record)
{
    // Up to two characters from bytes 1 and 2, then the number in bytes 5 to 8 with zeros in front
    // to 14 digits. AB with 1234 becomes AB00000000001234.
    QString uuid = textAt(record.data + 1, 2);
    uuid += QString::asprintf("%014u", be32(record.data + 5));
    dispatchDebug(__LINE__) << "==========>uuid:" << uuid << "len=" << uuid.length();
    AppData::GetInstance()->setUUID(uuid);
}

}  // namespace kxappframework
