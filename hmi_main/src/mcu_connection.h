// The client end of the Unix stream socket to the MCU service: opening,
// reconnecting, whole-record sends under one lock within a time budget, and
// closing for good.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <ctime>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

class McuConnection {
public:
    // How long a send may take, from the call until its last byte is out:
    // waiting for the lock and waiting for room in the socket together.
    enum { SendBudgetMs = 50 };

    // Addresses come from HMI_MCU_LOCAL_PATH (default "/tmp/_zcxjm") and
    // HMI_MCU_SERVICE_NAME (default "amberfinch", an abstract name).
    McuConnection();
    ~McuConnection();
    McuConnection(const McuConnection&) = delete;
    McuConnection& operator=(const McuConnection&) = delete;

    // Removes the local path, creates the socket, binds and connects it.
    // Never waits for the service: one that is not there or whose listen
    // backlog is full leaves the socket unconnected. Failures are not
    // reported here: later reads and writes fail instead, and the reader
    // reconnects.
    void open();
    // Connects a fresh socket, again without waiting, and only when it is
    // connected puts it in place of the current one (under the send lock,
    // which nothing holds across a connect). True when it did; after
    // close(), or when the service refuses, the current socket stays.
    bool reconnect();
    // Shuts the socket down for good, before it takes any lock, and returns
    // at once: a blocked read returns, a send under way fails, later reads
    // and sends fail at once, reconnect() and the reader's pause end.
    void close();
    bool closed() const { return m_closed; }
    // Waits `ms` before the next reconnect; false when close() ended it.
    bool pauseUnlessClosed(int ms);

    // Writes all `len` bytes as one unit within `budgetMs` from the call.
    // 0 on success; -1 before open(), after close(), when the lock or the
    // room for the record cannot be had in time, or on a failed write (0 if
    // the write returned 0). A send never waits for a reconnect: while the
    // connection is lost, until the reader has connected again, it fails at
    // once with -1 and the record is dropped. A record cut short by the
    // budget leaves the stream out of step, so the connection is then shut
    // down and reopened by the reader.
    int send(const void* data, int len, int budgetMs = SendBudgetMs);
    ssize_t read(void* buffer, size_t size);

    const sockaddr_un& localAddress() const { return m_local; }
    const sockaddr_un& serviceAddress() const { return m_service; }
    socklen_t serviceAddressLength() const { return m_serviceLength; }

private:
    // A socket bound to the local path, connected if the service took it
    // at once; -1 if no socket could be made.
    int newSocket(bool& connected);
    // Puts `fd` in place of the current socket, keeping its number.
    void install(int fd);
    int writeLocked(const char* bytes, int len, const timespec& deadline, int budgetMs);

    std::atomic<int> m_socket{-1};
    std::atomic<bool> m_closed{false};
    sockaddr_un m_local{};
    sockaddr_un m_service{};
    socklen_t m_serviceLength = 0;
    pthread_mutex_t m_sendMutex = PTHREAD_MUTEX_INITIALIZER;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseEnd;
};
