// Benchmark of the MCU channel's receive side (run by hand).
//
// The MCU service stand-in floods each client with normal (16-byte) or long
// (268-byte) records. For each kind the same service first feeds a plain
// reader, which only reads the bytes, then the channel's reader, which reads
// in 268-byte chunks, cuts records and dispatches each through
// resolvePacket. Both rates come from the same run; the allocations made
// while the channel works are counted to confirm none is made per record.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mainappprotocolcomm.h"
#include "mcu_connection.h"
#include "mcu_reader.h"
#include "record_cutter.h"

// Every allocation of the process goes through these while counting is on.
extern "C" void* __libc_malloc(size_t size);
// These are glibc's own entry points, called directly because the replacements below would
// otherwise call themselves.
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);

namespace {
// Switched on and off by the dispatch callback and the self-check, and read on each allocation
// from whatever thread makes it, hence atomic.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void countAllocation()
{
    // Relaxed order is enough: the number is a plain tally and no other data is published through
    // it.
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// Defined in the executable, this takes the place of the library's malloc for shared libraries
// too. The memory still comes from glibc's heap, so free() needs no counterpart here.
extern "C" void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}

// Counts as one allocation even when the block is resized in place.
extern "C" void* realloc(void* pointer, size_t size)
{
    countAllocation();
    return __libc_realloc(pointer, size);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Kind {
    const char* name;
    size_t recordSize;
};

// The caller owns the returned process and has to stop it and wait for it.
pid_t startService(const char* servicePath, const std::string& name, const Kind& kind, long count)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        const std::string countText = std::to_string(count);
        // Returns only when the program could not be started, so the lines after it are the
        // failure path.
        execl(servicePath, servicePath, "--name", name.c_str(), "--flood", kind.name, "--count", countText.c_str(),
              static_cast<char*>(nullptr));
        std::perror("cannot start the MCU service stand-in");
        // _exit skips the exit handlers and stdio buffers that the child copied from its parent.
        _exit(127);
    }
    usleep(200000);  // let it listen
    return pid;
}

int connectTo(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which on Linux puts the name in the abstract
    // namespace, with no file behind it.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // The length covers just the zero byte and the name, because each byte within it is part of an
    // abstract name. A 15-character name gives 2 + 1 + 15 = 18.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address),
                socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0) {
        std::perror("cannot connect to the MCU service stand-in");
        std::exit(1);
    }
    return fd;
}

double plainReaderSeconds(const std::string& name, size_t totalBytes)
{
    const int fd = connectTo(name);
    std::vector<char> buffer(65536);
    size_t got = 0;
    const auto start = Clock::now();
    // A read returns whatever has arrived, so short reads are added up. End of stream or an error
    // leaves the loop, and the check below then ends the run rather than report a rate on missing
    // bytes.
    while (got < totalBytes) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        got += size_t(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    if (got < totalBytes) {
        std::fprintf(stderr, "the plain reader got %zu of %zu bytes\n", got, totalBytes);
        std::exit(1);
    }
    return seconds;
}

// Shared with the cutter's callback through its context pointer: counting starts at warmUp records
// and stops at target.
struct ChannelCount {
    long records = 0;
    long target = 0;
    long warmUp = 0;
};

void countAndDispatch(void* context, unsigned char* record)
{
    auto* count = static_cast<ChannelCount*>(context);
    kxappframework::MainAppProtocolComm::GetInstance()->resolvePacket(record);
    // Tested after the dispatch, so the allocations of the last warm-up record are still left out.
    if (++count->records == count->warmUp)
        g_counting = true;
    if (count->records == count->target)
        g_counting = false;
}

double channelSeconds(long records, long& allocations)
{
    ChannelCount count;
    count.target = records;
    // A tenth of the run, at most 1000: 5000 records give 500, 200000 give 1000.
    count.warmUp = std::min(1000L, records / 10);
    McuConnection connection;
    // The cutter keeps the address of count, which is declared first and so outlives it.
    RecordCutter cutter(&countAndDispatch, &count);
    McuReader reader(connection, cutter);
    g_allocations = 0;
    connection.open();
    const auto start = Clock::now();
    // One read can complete several records, as 16 normal ones fit in 268 bytes, so the loop goes
    // by the count of records and not of reads.
    while (count.records < records) {
        if (!reader.readOnce())
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    allocations = g_allocations;
    if (count.records < records) {
        std::fprintf(stderr, "the channel dispatched %ld of %ld records\n", count.records, records);
        std::exit(1);
    }
    return seconds;
}

// The counter must see allocations made elsewhere, e.g. by Qt.
bool allocationCounterWorks()
{
    g_allocations = 0;
    g_counting = true;
    // 200 characters do not fit in the string's internal buffer, so this has to reach the heap.
    const std::string probe(std::string(200, 'x') + std::to_string(getpid()));
    g_counting = false;
    return probe.size() > 200 && g_allocations > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MCU_SERVICE_PROGRAM [RECORDS]\n", argv[0]);
        return 2;
    }
    if (!allocationCounterWorks()) {
        std::fprintf(stderr, "allocations cannot be counted in this build\n");
        return 1;
    }
    const char* servicePath = argv[1];
    const long records = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200000;
    char folder[] = "/tmp/mcu_channel_bench.XXXXXX";
    // mkdtemp writes the final name over the X characters, so folder has to be a writable array.
    if (mkdtemp(folder) == nullptr) {
        std::perror("cannot make a temporary folder");
        return 1;
    }
    const std::string socketPath = std::string(folder) + "/client";
    const std::string name = "mcu-bench-" + std::to_string(getpid());
    // Set before the first fork, so the service process inherits the same values.
    setenv("HMI_MCU_LOCAL_PATH", socketPath.c_str(), 1);
    setenv("HMI_MCU_SERVICE_NAME", name.c_str(), 1);
    // The dispatcher prints a line for each normal message: keep it off the terminal.
    const int terminal = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);

    std::fprintf(stderr, "%-7s %9s %16s %16s %7s %12s\n", "kind", "count", "plain rec/s", "channel rec/s",
                 "ratio", "allocations");
    for (const Kind& kind : {Kind{"normal", 16}, Kind{"long", 268}}) {
        const pid_t service = startService(servicePath, name, kind, records);
        // The plain reader goes first and needs the exact byte total: 200000 normal records are
        // 3200000 bytes.
        const double plain = plainReaderSeconds(name, size_t(records) * kind.recordSize);
        long allocations = 0;
        dup2(devNull, STDOUT_FILENO);
        const double channel = channelSeconds(records, allocations);
        // Lines still buffered have to go to /dev/null before stdout is pointed back at the
        // terminal.
        std::fflush(stdout);
        dup2(terminal, STDOUT_FILENO);
        kill(service, SIGTERM);
        // Waiting makes sure the old service is gone before the next one starts under the same
        // name.
        waitpid(service, nullptr, 0);
        // Dividing the times gives the channel's rate as a share of the plain one: 0.1 s against
        // 0.2 s prints 0.50.
        std::fprintf(stderr, "%-7s %9ld %16.0f %16.0f %7.2f %12ld\n", kind.name, records, records / plain,
                     records / channel, plain / channel, allocations);
    }
    // rmdir removes only an empty folder, so the socket file goes first.
    unlink(socketPath.c_str());
    rmdir(folder);
    return 0;
}
