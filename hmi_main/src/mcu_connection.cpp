#include "mcu_connection.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

const char kDefaultLocalPath[] = "/tmp/_zcxjm";
const char kDefaultServiceName[] = "amberfinch";
const long kSendLockWaitNs = 50L * 1000 * 1000;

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

timespec deadlineAfter(long nanoseconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += nanoseconds;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    return deadline;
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
    pthread_mutex_lock(&m_sendMutex);
    openLocked();
    pthread_mutex_unlock(&m_sendMutex);
}

void McuConnection::reconnect()
{
    pthread_mutex_lock(&m_sendMutex);
    const int old = m_socket.exchange(-1);
    if (old != -1)
        ::close(old);
    openLocked();
    pthread_mutex_unlock(&m_sendMutex);
}

void McuConnection::openLocked()
{
    ::unlink(m_local.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&m_local), sizeof(m_local));
    ::connect(fd, reinterpret_cast<const sockaddr*>(&m_service), m_serviceLength);
    m_socket = fd;
}

int McuConnection::send(const void* data, int len)
{
    if (m_socket == -1)
        return -1;
    // A monotonic deadline: the MCU may set the wall clock at any moment.
    const timespec deadline = deadlineAfter(kSendLockWaitNs);
    if (pthread_mutex_clocklock(&m_sendMutex, CLOCK_MONOTONIC, &deadline) != 0) {
        std::printf("===============>repeat call SendData\n");
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    int result = 0;
    int sent = 0;
    while (sent < len) {
        // MSG_NOSIGNAL: a service that has gone away must not kill the process.
        const ssize_t n = ::send(m_socket, bytes + sent, size_t(len - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            result = int(n);
            break;
        }
        sent += int(n);
    }
    pthread_mutex_unlock(&m_sendMutex);
    return result;
}

ssize_t McuConnection::read(void* buffer, size_t size)
{
    return ::read(m_socket, buffer, size);
}
