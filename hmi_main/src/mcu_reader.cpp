/*
 * Feeds bytes from the socket to the record cutter and turns a failed read into a paced reconnect.
 * Each call of readOnce() is one step: it either passes bytes on or goes through recoverFrom(),
 * and m_failing carries the failure episode from one call to the next.
 */
#include "mcu_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

McuReader::McuReader(McuConnection& connection, RecordCutter& cutter, int pauseMs)
    : m_connection(connection), m_cutter(cutter), m_pauseMs(pauseMs)
{
}

void McuReader::onReconnect(ReconnectHook hook, void* context)
{
    m_reconnectHook = hook;
    m_reconnectContext = context;
}

bool McuReader::readOnce()
{
    unsigned char chunk[MCU_INCOMING_LONG_MAX];
    std::memset(chunk, 0, sizeof chunk);
    const ssize_t count = m_connection.read(chunk, sizeof chunk);
    if (count > 0) {
        if (m_failing)
            std::printf("Main App connection to the MCU service is working again\n");
        m_failing = false;
        m_cutter.append(chunk, int(count));
        return true;
    }
    // A signal broke into the wait: the connection is fine, read again.
    if (count < 0 && errno == EINTR)
        return false;
    if (m_connection.closed())
        return false;
    recoverFrom(count, errno);
    return false;
}

void McuReader::recoverFrom(ssize_t result, int error)
{
    if (!m_failing) {
        if (result < 0)
            std::printf("-main app socket read failed with error: %d\n", error);
        else
            std::printf("Main App invaild datalen:%d\n", 0);
        std::printf("Main App will keep reconnecting to the MCU service every %d ms\n", m_pauseMs);
        std::fflush(stdout);
        m_failing = true;
    }
    if (!m_connection.pauseUnlessClosed(m_pauseMs))
        return;
    // One attempt per call, with no loop: when it is refused the old socket stays, so the next
    // readOnce() fails again and comes back here after another pause.
    const bool connected = m_connection.reconnect();
    // A record cut in half by the lost connection must not glue onto the next.
    m_cutter.clear();
    if (connected && m_reconnectHook != nullptr)
        m_reconnectHook(m_reconnectContext);
}
