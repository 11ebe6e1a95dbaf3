// Stand-in for the unit's MCU service: listens on an abstract Unix stream
// socket, prints every record the main application sends, and sends the
// records it is given to each client that connects.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "record_text.h"

namespace {

const char kUsage[] =
    "usage: mcu_service [--name NAME] [--send RECORD]... [--file FILE] [--stdin]\n"
    "                   [--flood normal|long --count N] [--once] [--ready-fd FD]\n"
    "  --name NAME    abstract socket name (default $HMI_MCU_SERVICE_NAME or amberfinch)\n"
    "  --send RECORD  send RECORD to each client on connect (repeatable)\n"
    "  --file FILE    send the records in FILE, one a line, # starts a comment\n"
    "  --stdin        also send records typed on standard input\n"
    "  --flood KIND   send N records of KIND as fast as possible on connect\n"
    "  --once         exit when the first client disconnects\n"
    "  --ready-fd FD  once the socket listens, write the line \"ready\" to FD and close it\n"
    "RECORD: normal:MSG:P1:P2 | long:TYPE:MSG:HEX[:LEN] | raw:HEX\n";

struct Options {
    std::string name;
    std::vector<std::vector<unsigned char>> records;
    bool readStdin = false;
    std::string floodKind;
    long floodCount = 0;
    bool once = false;
    int readyFd = -1;
};

// For errors that end the program, with exit status 2. noreturn lets callers go on without an else
// branch.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "mcu_service: %s\n", message.c_str());
    std::exit(2);
}

// Parses while the options are read, so a malformed record stops the program before the socket is
// opened.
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
        // Without a '#', find() gives npos and substr() keeps the whole line. With the two trims
        // below, "  raw:0102  # x" becomes "raw:0102", and a blank or comment-only line becomes
        // empty and is skipped.
        line = line.substr(0, line.find('#'));
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty())
            addRecord(options, line);
    }
}

int readyFd(const std::string& text)
{
    char* end = nullptr;
    const long fd = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || fd < 0 || fd > 1023)
        fail("--ready-fd takes a file descriptor number, not " + text);
    return int(fd);
}

// Tells whoever started the service that clients can connect now: a
// start-up script waits on a pipe for this line instead of sleeping. A
// service that fails before it listens closes the pipe without it. A
// starter that has stopped waiting (the pipe has no reader) gets the
// reason on standard error, not a service killed by SIGPIPE: the signal is
// blocked for the write, and the one the write raised is taken back.
void signalReady(int fd)
{
    static const char line[] = "ready\n";
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(fd, line, sizeof line - 1);
    const int writeError = errno;
    if (written < 0 && writeError == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (written != ssize_t(sizeof line - 1))
        fail("cannot signal readiness on --ready-fd " + std::to_string(fd) + ": " + std::strerror(writeError));
    ::close(fd);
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
        else if (arg == "--ready-fd")
            options.readyFd = readyFd(value());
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

// The name must already have been checked for length, as parseOptions does, because the copy into
// sun_path has no check of its own.
int listenAbstract(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name starts with a zero byte, left by the zeroed struct, and ends where the
    // length says. Passing sizeof address instead would make the trailing zeros part of the name,
    // and clients using the short form would not find it.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0)
        fail("cannot listen on @" + name + ": " + std::strerror(errno));
    return fd;
}

// KIND must already be checked: whatever is not "normal" gives the long record. That one has 512
// hex digits, so 256 data bytes, the most parseRecordText takes, and 268 bytes in all.
std::vector<unsigned char> floodRecord(const std::string& kind)
{
    std::string error;
    std::vector<unsigned char> bytes;
    // Ids the application accepts and otherwise ignores.
    parseRecordText(kind == "normal" ? "normal:28929:1:2" : "long:2:999:" + std::string(512, 'a'), bytes, error);
    return bytes;
}

// What is still to be written to the client. The client's socket does not
// block: bytes go out as the application takes them, and what the
// application sends is read in between, as a fair peer does. Each piece's
// line is printed once its last byte is out.
class Outbox {
public:
    explicit Outbox(const Options& options) : m_floodKind(options.floodKind), m_floodLeft(options.floodCount)
    {
        // All the configured records go out as one piece, so they share a single "sent" line.
        std::vector<unsigned char> all;
        for (const auto& record : options.records)
            all.insert(all.end(), record.begin(), record.end());
        if (!options.records.empty())
            add(all, "sent " + std::to_string(options.records.size()) + " records");
        if (!m_floodKind.empty())
            m_floodRecord = floodRecord(m_floodKind);
    }

    // Bytes must not be empty: sending nothing returns 0, which writeSome() takes for a client
    // that has gone. parseRecordText never succeeds with an empty record.
    void add(const std::vector<unsigned char>& bytes, const std::string& line)
    {
        m_pieces.push_back(Piece{bytes, line, 0});
    }

    // Not a plain query: it first makes the next flood batch when the queue has run dry, so true
    // means that nothing is left to send at all.
    bool empty()
    {
        refill();
        return m_pieces.empty();
    }

    // Writes what the socket takes now; false when the client has gone.
    bool writeSome(int client)
    {
        while (!empty()) {
            Piece& piece = m_pieces.front();
            // MSG_DONTWAIT keeps just this call from blocking, as the descriptor itself is a
            // blocking one. MSG_NOSIGNAL turns a closed peer into an error return; otherwise
            // SIGPIPE would end the process.
            const ssize_t n = ::send(client, piece.bytes.data() + piece.written, piece.bytes.size() - piece.written,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            // The socket is full or the call was interrupted. The piece stays at the front with
            // its count of written bytes, and serve() comes back to it after poll().
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return true;
            if (n <= 0)
                return false;
            piece.written += size_t(n);
            if (piece.written == piece.bytes.size()) {
                if (!piece.line.empty())
                    std::printf("%s\n", piece.line.c_str());
                m_pieces.pop_front();
            }
        }
        return true;
    }

private:
    struct Piece {
        std::vector<unsigned char> bytes;
        std::string line;
        size_t written;
    };

    // The flood is made a batch at a time, as the client takes it.
    void refill()
    {
        // A batch is made only when the queue is empty, so a record typed during a flood goes out
        // after the current batch and not after the whole flood.
        if (!m_pieces.empty() || m_floodLeft <= 0 || m_floodRecord.empty())
            return;
        // About 64 KiB at a time bounds the memory used whatever the count. A normal record has 16
        // bytes, so a batch holds 4096 of them, and --count 10000 goes out as 4096, 4096 and 1808.
        const long perBatch = long(65536 / m_floodRecord.size());
        const long now = std::min(perBatch, m_floodLeft);
        std::vector<unsigned char> batch;
        for (long i = 0; i < now; ++i)
            batch.insert(batch.end(), m_floodRecord.begin(), m_floodRecord.end());
        m_flooded += now;
        m_floodLeft -= now;
        // Only the last batch carries a line, with the total; writeSome() prints nothing for an
        // empty one.
        add(batch, m_floodLeft == 0 ? "flooded " + std::to_string(m_flooded) + " " + m_floodKind + " records" : "");
    }

    std::deque<Piece> m_pieces;
    std::string m_floodKind;
    std::vector<unsigned char> m_floodRecord;
    long m_floodLeft;
    long m_flooded = 0;
};

// Cuts what the application sent into its 16- and 264-byte records.
class AppRecordPrinter {
public:
    // Reads from a stream socket need not match records, so bytes gather here until a record is
    // whole. With 20 bytes starting with type 1, the first 16 are printed and the last 4 wait as
    // the start of the next record.
    void feed(const unsigned char* bytes, size_t size)
    {
        m_pending.insert(m_pending.end(), bytes, bytes + size);
        for (;;) {
            if (m_pending.size() < 4)
                return;
            uint32_t type;
            std::memcpy(&type, m_pending.data(), sizeof type);
            // The type word alone decides the length, so one lost or extra byte would shift every
            // later record.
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

void queueTypedRecord(Outbox& outbox, const std::string& line)
{
    if (line.empty())
        return;
    std::vector<unsigned char> bytes;
    std::string error;
    // Unlike a bad record on the command line, a typing mistake is only reported and the session
    // goes on.
    if (!parseRecordText(line, bytes, error))
        std::printf("%s\n", error.c_str());
    else
        outbox.add(bytes, "sent " + line);
}

// Records typed on standard input. Lines are cut here from what the
// descriptor delivers: a stream buffer would hold lines back that poll()
// no longer reports.
class TypedRecords {
public:
    // Queues every whole line that has arrived; false once the input has ended.
    bool queueArrived(Outbox& outbox)
    {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            return true;
        // End of input and a read error are handled alike. If no partial line is pending, the
        // added newline yields an empty line, which queueTypedRecord() skips.
        if (n > 0)
            m_pending.append(chunk, size_t(n));
        else
            m_pending += '\n';  // the last line may lack its end
        size_t end;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            queueTypedRecord(outbox, m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        return n > 0;
    }

private:
    std::string m_pending;
};

// Handles one client until it goes. The outbox is built anew for each, so every client gets the
// configured records and the full flood.
void serve(int client, const Options& options)
{
    Outbox outbox(options);
    AppRecordPrinter printer;
    TypedRecords typed;
    bool typing = options.readStdin;
    for (;;) {
        // Done before each poll(), so records queued in the last round are tried at once.
        if (!outbox.writeSome(client))
            return;
        // POLLOUT is asked for only while something waits: an idle socket is nearly always
        // writable, and poll() would then return at once, over and over.
        pollfd watched[2] = {{client, short(POLLIN | (outbox.empty() ? 0 : POLLOUT)), 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(watched, typing ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Once standard input has ended it stays readable, so it is left out of later polls to
        // keep the loop from spinning.
        if (typing && (watched[1].revents & (POLLIN | POLLHUP)) && !typed.queueArrived(outbox))
            typing = false;
        // Hang-up and error also lead to read(), which first delivers what the client sent before
        // leaving and then returns 0 or an error to end the session.
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char chunk[4096];
            const ssize_t n = ::read(client, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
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
    if (options.readyFd >= 0)
        signalReady(options.readyFd);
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
