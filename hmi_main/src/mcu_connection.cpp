#include "mcu_connection.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

const char kDefaultLocalPath[] = "/tmp/_zcxjm";
const char kDefaultServiceName[] = "amberfinch";

// Value of an environment variable, or the fallback when it is unset, empty
// or too long for a socket address.
const char* addressSetting(const char* variable, const char* fallback, size_t maxLength)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        return fallback;
    if (std::strlen(value) > maxLength) {
        std::printf("%s is longer than %zu characters; using \"%s\"\n", variable, maxLength, fallback);
        return fallback;
    }
    return value;
}

timespec deadlineAfter(int milliseconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    return deadline;
}

// Whole milliseconds left until `deadline`, rounded up; 0 once it has passed.
int millisecondsUntil(const timespec& deadline)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (long long)(deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    return left <= 0 ? 0 : int((left + 999999) / 1000000);
}

}  // namespace

McuConnection::McuConnection()
{
    const size_t pathRoom = sizeof(m_local.sun_path) - 1;
    m_local.sun_family = AF_UNIX;
    std::strcpy(m_local.sun_path, addressSetting("HMI_MCU_LOCAL_PATH", kDefaultLocalPath, pathRoom));

    // Abstract address: a NUL byte, then the name without a closing NUL.
    const char* name = addressSetting("HMI_MCU_SERVICE_NAME", kDefaultServiceName, pathRoom - 1);
    m_service.sun_family = AF_UNIX;
    std::memcpy(m_service.sun_path + 1, name, std::strlen(name));
    m_serviceLength = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
}

McuConnection::~McuConnection()
{
    const int fd = m_socket.exchange(-1);
    if (fd != -1)
        ::close(fd);
}

void McuConnection::open()
{
    bool connected = false;
    const int fd = newSocket(connected);
    pthread_mutex_lock(&m_sendMutex);
    install(fd);
    pthread_mutex_unlock(&m_sendMutex);
}

bool McuConnection::reconnect()
{
    if (m_closed)
        return false;
    bool connected = false;
    const int fresh = newSocket(connected);
    if (!connected) {
        if (fresh != -1)
            ::close(fresh);
        return false;
    }
    pthread_mutex_lock(&m_sendMutex);
    install(fresh);
    pthread_mutex_unlock(&m_sendMutex);
    // close() may have shut the previous socket down just before the swap;
    // it set the flag first, so the flag is seen here and this one goes too.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_closed) {
        ::shutdown(m_socket, SHUT_RDWR);
        return false;
    }
    return true;
}

int McuConnection::newSocket(bool& connected)
{
    ::unlink(m_local.sun_path);
    // Never waits: a service whose backlog is full refuses at once (EAGAIN)
    // instead of holding the caller until it accepts someone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd == -1)
        return -1;
    ::bind(fd, reinterpret_cast<const sockaddr*>(&m_local), sizeof(m_local));
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&m_service), m_serviceLength) == 0;
    // The reader's reads block; sends choose for themselves.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void McuConnection::install(int fd)
{
    if (fd == -1)
        return;
    if (m_socket == -1) {
        m_socket = fd;
        return;
    }
    // The new socket takes the old one's number, so the number never
    // changes once open: close() may shut it down without a lock, and a
    // closed number can't have been handed out again to something else.
    ::dup2(fd, m_socket);
    ::close(fd);
}

void McuConnection::close()
{
    // No lock before the shutdown: whoever holds one, the flag and the
    // shutdown end every wait of the channel (a blocked read, a send waiting
    // for room). The descriptor stays open so that a reader between its
    // check and its read() cannot meet a number that was handed out again.
    m_closed = true;
    const int fd = m_socket;
    if (fd != -1)
        ::shutdown(fd, SHUT_RDWR);
    // A pause between its check of the flag and its wait holds this lock.
    { std::lock_guard<std::mutex> lock(m_pauseMutex); }
    m_pauseEnd.notify_all();
}

bool McuConnection::pauseUnlessClosed(int ms)
{
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_pauseEnd.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_closed.load(); });
    return !m_closed;
}

int McuConnection::send(const void* data, int len, int budgetMs)
{
    if (m_socket == -1 || m_closed)
        return -1;
    // A monotonic deadline: the MCU may set the wall clock at any moment.
    const timespec deadline = deadlineAfter(budgetMs);
    if (pthread_mutex_clocklock(&m_sendMutex, CLOCK_MONOTONIC, &deadline) != 0) {
        std::printf("===============>repeat call SendData\n");
        return -1;
    }
    const int result = m_closed ? -1 : writeLocked(static_cast<const char*>(data), len, deadline, budgetMs);
    pthread_mutex_unlock(&m_sendMutex);
    return result;
}

int McuConnection::writeLocked(const char* bytes, int len, const timespec& deadline, int budgetMs)
{
    const int fd = m_socket;
    int sent = 0;
    while (sent < len) {
        // Never blocks: a service that stops reading must not stop the
        // caller (the reader thread answers from inside dispatch).
        // MSG_NOSIGNAL: a service that has gone away must not kill the process.
        const ssize_t n = ::send(fd, bytes + sent, size_t(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // No room: wait for it within what is left of the budget. A signal
        // that ends the wait early leaves the record to the next round.
        const int left = millisecondsUntil(deadline);
        pollfd writable{fd, POLLOUT, 0};
        if (left > 0 && ::poll(&writable, 1, left) != 0)
            continue;
        break;
    }
    if (sent == len)
        return 0;
    if (sent == 0) {
        std::printf("Main App dropped a record of %d bytes: the MCU service did not take it within %d ms\n", len,
                    budgetMs);
        return -1;
    }
    std::printf("Main App dropped a record after %d of its %d bytes: the MCU service stopped reading; "
                "the connection is shut down to start afresh\n", sent, len);
    ::shutdown(fd, SHUT_RDWR);
    return -1;
}

ssize_t McuConnection::read(void* buffer, size_t size)
{
    if (m_closed)
        return 0;
    return ::read(m_socket, buffer, size);
}
