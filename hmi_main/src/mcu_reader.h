// One step of the channel's reader: read a chunk from the connection and cut
// it into records. A failed read starts a failure episode: it is reported
// once, and the reader pauses and reconnects until a read succeeds again.
// A read interrupted by a signal is no failure; nor is the end of a
// connection that was closed for good, which only ends the step.
#pragma once

#include "mcu_connection.h"
#include "record_cutter.h"

class McuReader {
public:
    // Called on the reader's thread each time a reconnect has connected.
    using ReconnectHook = void (*)(void* context);

    McuReader(McuConnection& connection, RecordCutter& cutter, int pauseMs = 200);

    void onReconnect(ReconnectHook hook, void* context);
    // Reads once; true when bytes arrived.
    bool readOnce();

private:
    void recoverFrom(ssize_t result, int error);

    McuConnection& m_connection;
    RecordCutter& m_cutter;
    int m_pauseMs;
    bool m_failing = false;
    ReconnectHook m_reconnectHook = nullptr;
    void* m_reconnectContext = nullptr;
};
