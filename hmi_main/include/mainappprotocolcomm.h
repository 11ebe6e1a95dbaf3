// The main application's channel to the MCU service: one socket, a reader
// thread that cuts and dispatches incoming records, and the send operations
// that the framework's libraries call too.
#pragma once

#include <pthread.h>

#include <atomic>

#include "mcu_records.h"

class McuConnection;
class McuReader;
class RecordCutter;

namespace kxappframework {

class MainAppProtocolComm {
public:
    static MainAppProtocolComm* GetInstance();
    virtual ~MainAppProtocolComm();

    // Opens the socket and starts the reader thread. Call once. Never waits
    // for the service: if it is not there or its listen backlog is full,
    // the reader keeps trying in the background, as after a lost connection.
    void Init();
    // Shuts the socket down and waits for the reader thread to end: once it
    // returns, nothing of the channel runs and every send fails. It returns
    // at once whatever the service does (only a dispatch under way, which
    // runs framework code, is waited for). Made by the entry point when the
    // event loop has returned, before the framework's objects are destroyed.
    void Close();

    int SendData(void* data, int len);
    int AppReady();
    int SendHeartbeattoMCU();
    int SendDataToMcu(unsigned int msg, unsigned int p1, unsigned int p2);
    void SendCurSrcToMcu(int srcId, int param);
    int SendTimeClockToMcu(unsigned char id, unsigned int time);
    void SendMediaPlayInfoToMcu(unsigned char* info, int len);
    int SendKeyColorToMcu(unsigned int a, unsigned int b, unsigned int c);
    void SendKeyStudyCmdToMcu(STEER_KEY_STUDY_CMD_TYPE cmd, unsigned char value);
    void SendLongDataToMcu(unsigned int msg, unsigned char* payload, int len);
    void SendLongDataToCAN(unsigned int msg, unsigned char* payload, int len);

    static void* _thread(void* self);
    // Handles one record cut from the socket (runs on the reader thread).
    void resolvePacket(unsigned char* record);

private:
    MainAppProtocolComm();
    MainAppProtocolComm(const MainAppProtocolComm&) = delete;
    MainAppProtocolComm& operator=(const MainAppProtocolComm&) = delete;

    void readLoop();
    static void dispatchRecord(void* self, unsigned char* record);
    static void announceAfterReconnect(void* self);
    int sendLong(unsigned int type, unsigned int msg, const unsigned char* payload, int len);
    void sendCallerPayload(unsigned int type, unsigned int msg, const unsigned char* payload, int len);

    void resolveNormal(const tag_MCUSRV_NORMAL_MSG_T& msg);
    void resolveLong(tag_MCUSRV_TO_MAIN_APP_T& record);
    void applyMcuTime(const tag_MCUSRV_TO_MAIN_APP_T& record);
    void sendVersionReply();
    void storeUnitIdentifier(const tag_MCUSRV_TO_MAIN_APP_T& record);

    pthread_t m_thread{};
    std::atomic<int> m_running{0};
    McuConnection* m_connection;
    RecordCutter* m_cutter;
    McuReader* m_reader;
};

}  // namespace kxappframework
