/*
 * Runs the application's link to the MCU service: a thread reads records while sends build
 * fixed-size records and pass them to the same connection. Init() opens the connection and starts
 * the thread, which loops on the reader; the reader feeds the cutter, whose callback leads to
 * resolvePacket(). Normal messages are built in SendDataToMcu() and long ones in sendLong(), and
 * both leave through SendData(). Close() clears the running flag, closes the connection and joins
 * the thread, in that order.
 */
#include "mainappprotocolcomm.h"

#include <cstdio>
#include <cstring>

#include "AppData.h"
#include "BaseControl.h"
#include "mcu_connection.h"
#include "mcu_message_ids.h"
#include "mcu_reader.h"
#include "record_cutter.h"

namespace kxappframework {

using namespace mcu_ids;

namespace {

MainAppProtocolComm* g_instance = nullptr;

const int kHighestSourceId = 65534;
// Sources the MCU is not told about.
const int kSilentSources[] = {63, 11};

}  // namespace

MainAppProtocolComm* MainAppProtocolComm::GetInstance()
{
    if (g_instance == nullptr)
        g_instance = new MainAppProtocolComm;
    return g_instance;
}

// Members are initialised in the order the class declares them, so the connection and the cutter
// exist before the reader takes references to them.
MainAppProtocolComm::MainAppProtocolComm()
    : m_connection(new McuConnection),
      m_cutter(new RecordCutter(&MainAppProtocolComm::dispatchRecord, this)),
      m_reader(new McuReader(*m_connection, *m_cutter))
{
    m_reader->onReconnect(&MainAppProtocolComm::announceAfterReconnect, this);
}

// The singleton is never deleted; Close() is what ends the channel.
MainAppProtocolComm::~MainAppProtocolComm() = default;

void MainAppProtocolComm::Init()
{
    // Set before the thread starts, or readLoop() could see 0 and end at once.
    m_running = 1;
    m_connection->open();
    pthread_create(&m_thread, nullptr, &MainAppProtocolComm::_thread, this);
}

void MainAppProtocolComm::Close()
{
    // The exchange lets one caller through, since a thread may be joined only once.
    if (m_running.exchange(0) == 0)
        return;  // never opened, or closed already
    // Comes before the join: it ends a read the thread may be waiting in, without which the join
    // could wait forever.
    m_connection->close();
    pthread_join(m_thread, nullptr);
}

void* MainAppProtocolComm::_thread(void* self)
{
    static_cast<MainAppProtocolComm*>(self)->readLoop();
    return nullptr;
}

void MainAppProtocolComm::readLoop()
{
    // The result of readOnce() is not used: a lost connection does not end the thread, only
    // Close() does.
    while (m_running)
        m_reader->readOnce();
}

void MainAppProtocolComm::dispatchRecord(void* self, unsigned char* record)
{
    static_cast<MainAppProtocolComm*>(self)->resolvePacket(record);
}

// A restarted MCU service has not heard that the application is ready.
void MainAppProtocolComm::announceAfterReconnect(void* self)
{
    static_cast<MainAppProtocolComm*>(self)->AppReady();
}

int MainAppProtocolComm::SendData(void* data, int len)
{
    return m_connection->send(data, len);
}

int MainAppProtocolComm::SendDataToMcu(unsigned int msg, unsigned int p1, unsigned int p2)
{
    tag_MCUSRV_NORMAL_MSG_T record;
    std::memset(&record, 0, sizeof record);
    record.type = MCU_RECORD_NORMAL;
    record.msg = msg;
    record.p1 = p1;
    record.p2 = p2;
    return SendData(&record, sizeof record);
}

int MainAppProtocolComm::AppReady()
{
    return SendDataToMcu(kAppToMcu, kAppReady, kAppReadyValue);
}

int MainAppProtocolComm::SendHeartbeattoMCU()
{
    return SendDataToMcu(kAppToMcu, kHeartbeat, 0);
}

void MainAppProtocolComm::SendCurSrcToMcu(int srcId, int param)
{
    if (srcId > kHighestSourceId)
        return;
    std::printf("current src id:%d\n", srcId);
    if (AppData* data = AppData::GetInstance()) {
        // Has to come before setCurSource(), which overwrites the value saved here.
        data->setLastSource(data->curSource());
        data->setCurSource(srcId);
        if (data->isAudioSource(srcId)) {
            data->setIsFirstRun(true);
            if (data->isDirectSwitchAudioSrc(srcId)) {
                // Needs the old audio source as well as the new one, so it runs before
                // setCurAudioSource().
                BaseControl::getInstance()->changeMediaSrcSlot(data->curAudioSource(), srcId);
                data->setCurAudioSource(srcId);
            }
        }
    }
    // Checked after the update above, so a silent source is still recorded in AppData.
    for (int silent : kSilentSources) {
        if (srcId == silent)
            return;
    }
    // The parameter takes the upper 16 bits and the source the lower: param 1 with source 5 gives
    // 0x00010005.
    const unsigned int p2 = (unsigned int)param << 16 | ((unsigned int)srcId & 0xFFFFu);
    SendDataToMcu(kAppToMcu, kCurrentSource, p2);
}

int MainAppProtocolComm::SendTimeClockToMcu(unsigned char /*id*/, unsigned int time)
{
    // The first byte is the number of bytes after it, and the time follows with its high byte
    // first: 0x01020304 goes out as 4, 1, 2, 3, 4.
    const unsigned char payload[] = {
        4, (unsigned char)(time >> 24), (unsigned char)(time >> 16), (unsigned char)(time >> 8), (unsigned char)time,
    };
    return sendLong(MCU_RECORD_LONG_MCU, kTimeClock, payload, sizeof payload);
}

void MainAppProtocolComm::SendMediaPlayInfoToMcu(unsigned char* info, int len)
{
    sendCallerPayload(MCU_RECORD_LONG_MCU, kMediaPlayInfo, info, len);
}

int MainAppProtocolComm::SendKeyColorToMcu(unsigned int a, unsigned int b, unsigned int c)
{
    // Only the low byte of each value is sent, so 0x1FF becomes 0xFF.
    const unsigned char payload[] = {4, 1, (unsigned char)a, (unsigned char)b, (unsigned char)c};
    return sendLong(MCU_RECORD_LONG_MCU, kKeyColor, payload, sizeof payload);
}

void MainAppProtocolComm::SendKeyStudyCmdToMcu(STEER_KEY_STUDY_CMD_TYPE cmd, unsigned char value)
{
    if (cmd == STEER_KEY_STUDY_CMD_NORMAL) {
        SendDataToMcu(kAppToMcu, kKeyStudyValue, value);
    } else if (cmd == STEER_KEY_STUDY_CMD_LONG) {
        const unsigned char payload[] = {1, value};
        sendLong(MCU_RECORD_LONG_MCU, kKeyStudy, payload, sizeof payload);
    }
}

void MainAppProtocolComm::SendLongDataToMcu(unsigned int msg, unsigned char* payload, int len)
{
    sendCallerPayload(MCU_RECORD_LONG_MCU, msg, payload, len);
}

void MainAppProtocolComm::SendLongDataToCAN(unsigned int msg, unsigned char* payload, int len)
{
    sendCallerPayload(MCU_RECORD_LONG_CAN, msg, payload, len);
}

int MainAppProtocolComm::sendLong(unsigned int type, unsigned int msg, const unsigned char* payload, int len)
{
    tag_MAIN_APP_TO_MCUSRV_T record;
    // The record goes out at its full 264 bytes and its header has no length, so the bytes after
    // the payload have to be zero and not leftovers from the stack.
    std::memset(&record, 0, sizeof record);
    record.type = type;
    record.msg = msg;
    // `len` has to fit the 256-byte data field; the callers pass small fixed arrays or a length
    // that sendCallerPayload() has checked.
    std::memcpy(record.data, payload, size_t(len));
    return SendData(&record, sizeof record);
}

void MainAppProtocolComm::sendCallerPayload(unsigned int type, unsigned int msg, const unsigned char* payload, int len)
{
    // Payloads from callers are sent only with 1 to 255 bytes.
    if (payload == nullptr || len < 1 || len > 255)
        return;
    // A payload outside the limits is dropped whole, not cut, and the caller is not told.
    sendLong(type, msg, payload, len);
}

}  // namespace kxappframework
