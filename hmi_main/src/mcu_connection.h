// The client end of the Unix stream socket to the MCU service: opening,
// reconnecting and whole-record sends under one lock.
#pragma once

#include <atomic>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

class McuConnection {
public:
    // Addresses come from HMI_MCU_LOCAL_PATH (default "/tmp/_zcxjm") and
    // HMI_MCU_SERVICE_NAME (default "amberfinch", an abstract name).
    McuConnection();
    ~McuConnection();
    McuConnection(const McuConnection&) = delete;
    McuConnection& operator=(const McuConnection&) = delete;

    // Removes the local path, creates the socket, binds and connects it.
    // Failures are not reported here: later reads and writes fail instead.
    void open();
    // Drops the current socket and opens a new one; senders wait meanwhile.
    void reconnect();

    // Writes all `len` bytes as one unit. -1 before open() or when the lock
    // cannot be had within 50 ms; 0 or -1 from a failed write; 0 on success.
    int send(const void* data, int len);
    ssize_t read(void* buffer, size_t size);

    const sockaddr_un& localAddress() const { return m_local; }
    const sockaddr_un& serviceAddress() const { return m_service; }
    socklen_t serviceAddressLength() const { return m_serviceLength; }

private:
    void openLocked();

    std::atomic<int> m_socket{-1};
    sockaddr_un m_local{};
    sockaddr_un m_service{};
    socklen_t m_serviceLength = 0;
    pthread_mutex_t m_sendMutex = PTHREAD_MUTEX_INITIALIZER;
};
