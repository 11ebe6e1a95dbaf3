/*
 * Plays the MCU side of a Unix stream socket for one accepted client at a time; a descriptor of -1
 * means there is none. Accepting and reading poll before they touch the socket, which bounds each
 * wait. accept() has to succeed before read() and write() have a peer. The fillers are further
 * client sockets that occupy the backlog until drainBacklog(). The functions at the end build the
 * byte records that tests write or compare.
 */
#include "fake_mcu_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace {

// The word keeps the machine's own byte order: on a little-endian one, 12 becomes 0C 00 00 00.
void appendWord(std::vector<unsigned char>& bytes, unsigned int word)
{
    unsigned char raw[4];
    std::memcpy(raw, &word, sizeof raw);
    bytes.insert(bytes.end(), raw, raw + 4);
}

// A closed connection counts as readable too, so callers must tell data from the end themselves.
// poll() ignores a descriptor of -1: without a client this waits out the time and returns false.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) == 1;
}

// The abstract address `name`: a NUL byte, then the name without a closing NUL.
socklen_t abstractAddress(const std::string& name, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length ends with the name, because in an abstract address each byte within the length
    // belongs to the name, zeros included.
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Far more clients than any backlog of these tests holds.
const size_t kMostFillers = 64;

}  // namespace

FakeMcuService::FakeMcuService(const std::string& name, int backlog) : m_name(name), m_backlog(backlog)
{
    listen();
}

FakeMcuService::~FakeMcuService()
{
    drainBacklog();
    closeClient();
    closeListener();
}

void FakeMcuService::listen()
{
    sockaddr_un address;
    const socklen_t length = abstractAddress(m_name, address);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, m_backlog) != 0)
        throw std::runtime_error("fake MCU service cannot listen on @" + m_name);
}

void FakeMcuService::restart()
{
    // The order matters: draining needs the old listener, and bind() fails while that listener
    // still holds the name.
    drainBacklog();
    closeListener();
    listen();
}

bool FakeMcuService::fillBacklog()
{
    sockaddr_un address;
    const socklen_t length = abstractAddress(m_name, address);
    while (m_fillers.size() < kMostFillers) {
        const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(filler, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            // A non-blocking connect() to a full Unix backlog fails with EAGAIN; another error
            // means the service is not there. errno is read before close(), which may change it.
            const bool full = errno == EAGAIN;
            ::close(filler);
            return full;
        }
        m_fillers.push_back(filler);
    }
    return false;
}

// Accepts no more clients than there are fillers, so one that queued behind them stays for
// accept(). With no fillers it does nothing.
void FakeMcuService::drainBacklog()
{
    // Queued clients are accepted in the order they came: the fillers first.
    for (size_t queued = m_fillers.size(); queued > 0 && m_listener >= 0 && waitReadable(m_listener, 3000); --queued) {
        const int accepted = ::accept(m_listener, nullptr, nullptr);
        if (accepted >= 0)
            ::close(accepted);
    }
    for (int filler : m_fillers)
        ::close(filler);
    m_fillers.clear();
}

bool FakeMcuService::accept(int timeoutMs)
{
    // The previous client goes first, so after a false result there is no client at all.
    closeClient();
    if (!waitReadable(m_listener, timeoutMs))
        return false;
    m_client = ::accept(m_listener, nullptr, nullptr);
    return m_client >= 0;
}

bool FakeMcuService::clientWaiting(int timeoutMs)
{
    return waitReadable(m_listener, timeoutMs);
}

std::vector<unsigned char> FakeMcuService::read(size_t count, int timeoutMs)
{
    std::vector<unsigned char> bytes(count);
    size_t got = 0;
    // The time limit applies to each wait for more bytes, not to the whole read.
    while (got < count && waitReadable(m_client, timeoutMs)) {
        const ssize_t n = ::read(m_client, bytes.data() + got, count - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    bytes.resize(got);
    return bytes;
}

bool FakeMcuService::bytesArrive(int timeoutMs)
{
    return waitReadable(m_client, timeoutMs);
}

bool FakeMcuService::quiet(int timeoutMs)
{
    return !waitReadable(m_client, timeoutMs);
}

bool FakeMcuService::endedByClient(int timeoutMs)
{
    char byte;
    // MSG_PEEK leaves a pending byte in place. A result of 0 is the end of the stream; unread
    // bytes give 1 and so false.
    return waitReadable(m_client, timeoutMs) && ::recv(m_client, &byte, 1, MSG_PEEK) == 0;
}

void FakeMcuService::write(const std::vector<unsigned char>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE and end the
        // test process instead of throwing.
        const ssize_t n = ::send(m_client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("fake MCU service cannot write");
        sent += size_t(n);
    }
}

void FakeMcuService::closeClient()
{
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
}

void FakeMcuService::closeListener()
{
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

// The type goes first although it is the last parameter: normalRecord(12, 17, 2) is the words 1,
// 12, 17, 2, 16 bytes in all.
std::vector<unsigned char> normalRecord(unsigned int msg, unsigned int p1, unsigned int p2, unsigned int type)
{
    std::vector<unsigned char> bytes;
    appendWord(bytes, type);
    appendWord(bytes, msg);
    appendWord(bytes, p1);
    appendWord(bytes, p2);
    return bytes;
}

std::vector<unsigned char> longRecord(unsigned int type, unsigned int msg, unsigned int len,
                                      const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> bytes;
    appendWord(bytes, type);
    appendWord(bytes, msg);
    appendWord(bytes, len);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::vector<unsigned char> appLongRecord(unsigned int type, unsigned int msg, const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> bytes;
    appendWord(bytes, type);
    appendWord(bytes, msg);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // This form has no length word: 8 header bytes and 256 data bytes, padded with zeros.
    bytes.resize(264, 0);
    return bytes;
}
