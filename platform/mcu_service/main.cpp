// Stand-in for the unit's MCU service: listens on an abstract Unix stream
// socket, prints every record the main application sends, and sends the
// records it is given to each client that connects.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "record_text.h"

namespace {

const char kUsage[] =
    "usage: mcu_service [--name NAME] [--send RECORD]... [--file FILE] [--stdin]\n"
    "                   [--flood normal|long --count N] [--once]\n"
    "  --name NAME    abstract socket name (default $HMI_MCU_SERVICE_NAME or amberfinch)\n"
    "  --send RECORD  send RECORD to each client on connect (repeatable)\n"
    "  --file FILE    send the records in FILE, one a line, # starts a comment\n"
    "  --stdin        also send records typed on standard input\n"
    "  --flood KIND   send N records of KIND as fast as possible on connect\n"
    "  --once         exit when the first client disconnects\n"
    "RECORD: normal:MSG:P1:P2 | long:TYPE:MSG:HEX[:LEN] | raw:HEX\n";

struct Options {
    std::string name;
    std::vector<std::vector<unsigned char>> records;
    bool readStdin = false;
    std::string floodKind;
    long floodCount = 0;
    bool once = false;
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "mcu_service: %s\n", message.c_str());
    std::exit(2);
}

void addRecord(Options& options, const std::string& text)
{
    std::vector<unsigned char> bytes;
    std::string error;
    if (!parseRecordText(text, bytes, error))
        fail(error);
    options.records.push_back(bytes);
}

void addRecordFile(Options& options, const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        fail("cannot open record file " + path + ": " + std::strerror(errno));
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty())
            addRecord(options, line);
    }
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    const char* envName = std::getenv("HMI_MCU_SERVICE_NAME");
    options.name = envName && *envName ? envName : "amberfinch";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(arg + " needs a value\n" + kUsage);
            return argv[++i];
        };
        if (arg == "--name")
            options.name = value();
        else if (arg == "--send")
            addRecord(options, value());
        else if (arg == "--file")
            addRecordFile(options, value());
        else if (arg == "--stdin")
            options.readStdin = true;
        else if (arg == "--flood")
            options.floodKind = value();
        else if (arg == "--count")
            options.floodCount = std::strtol(value().c_str(), nullptr, 10);
        else if (arg == "--once")
            options.once = true;
        else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else
            fail("unknown option " + arg + "\n" + kUsage);
    }
    if (!options.floodKind.empty() && options.floodKind != "normal" && options.floodKind != "long")
        fail("--flood takes normal or long");
    if (options.name.empty() || options.name.size() > sizeof(sockaddr_un::sun_path) - 1)
        fail("the socket name must have 1 to 106 characters");
    return options;
}

int listenAbstract(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0)
        fail("cannot listen on @" + name + ": " + std::strerror(errno));
    return fd;
}

bool sendAll(int fd, const unsigned char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

std::vector<unsigned char> floodRecord(const std::string& kind)
{
    std::string error;
    std::vector<unsigned char> bytes;
    // Ids the application accepts and otherwise ignores.
    parseRecordText(kind == "normal" ? "normal:28929:1:2" : "long:2:999:" + std::string(512, 'a'), bytes, error);
    return bytes;
}

void flood(int fd, const std::string& kind, long count)
{
    const std::vector<unsigned char> record = floodRecord(kind);
    const long perBatch = long(65536 / record.size());
    std::vector<unsigned char> batch;
    for (long i = 0; i < perBatch; ++i)
        batch.insert(batch.end(), record.begin(), record.end());
    long sent = 0;
    while (sent < count) {
        const long now = std::min(perBatch, count - sent);
        if (!sendAll(fd, batch.data(), size_t(now) * record.size()))
            break;
        sent += now;
    }
    std::printf("flooded %ld %s records\n", sent, kind.c_str());
}

// Cuts what the application sent into its 16- and 264-byte records.
class AppRecordPrinter {
public:
    void feed(const unsigned char* bytes, size_t size)
    {
        m_pending.insert(m_pending.end(), bytes, bytes + size);
        for (;;) {
            if (m_pending.size() < 4)
                return;
            uint32_t type;
            std::memcpy(&type, m_pending.data(), sizeof type);
            const size_t recordSize = type == 1 ? 16 : 264;
            if (m_pending.size() < recordSize)
                return;
            std::printf("%s\n", describeAppRecord(m_pending.data(), recordSize).c_str());
            m_pending.erase(m_pending.begin(), m_pending.begin() + long(recordSize));
        }
    }

private:
    std::vector<unsigned char> m_pending;
};

void sendTypedRecord(int client, const std::string& line)
{
    if (line.empty())
        return;
    std::vector<unsigned char> bytes;
    std::string error;
    if (!parseRecordText(line, bytes, error))
        std::printf("%s\n", error.c_str());
    else if (sendAll(client, bytes.data(), bytes.size()))
        std::printf("sent %s\n", line.c_str());
}

// Records typed on standard input. Lines are cut here from what the
// descriptor delivers: a stream buffer would hold lines back that poll()
// no longer reports.
class TypedRecords {
public:
    // Sends every whole line that has arrived; false once the input has ended.
    bool sendArrived(int client)
    {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            return true;
        if (n > 0)
            m_pending.append(chunk, size_t(n));
        else
            m_pending += '\n';  // the last line may lack its end
        size_t end;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            sendTypedRecord(client, m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        return n > 0;
    }

private:
    std::string m_pending;
};

void serve(int client, const Options& options)
{
    for (const auto& record : options.records) {
        if (!sendAll(client, record.data(), record.size()))
            return;
    }
    if (!options.records.empty())
        std::printf("sent %zu records\n", options.records.size());
    if (!options.floodKind.empty())
        flood(client, options.floodKind, options.floodCount);

    AppRecordPrinter printer;
    TypedRecords typed;
    pollfd watched[2] = {{client, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t count = options.readStdin ? 2 : 1;
    for (;;) {
        if (::poll(watched, count, -1) < 0 && errno != EINTR)
            return;
        if (count == 2 && (watched[1].revents & (POLLIN | POLLHUP)) && !typed.sendArrived(client))
            count = 1;
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char chunk[4096];
            const ssize_t n = ::read(client, chunk, sizeof chunk);
            if (n <= 0)
                return;
            printer.feed(chunk, size_t(n));
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options options = parseOptions(argc, argv);
    const int listener = listenAbstract(options.name);
    std::printf("mcu_service: listening on @%s\n", options.name.c_str());
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            fail(std::string("accept failed: ") + std::strerror(errno));
        }
        std::printf("client connected\n");
        serve(client, options);
        ::close(client);
        std::printf("client closed\n");
        if (options.once)
            return 0;
    }
}
