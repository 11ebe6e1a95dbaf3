// The service end of the MCU socket, for tests: listens on an abstract name,
// accepts the application, and reads or writes raw bytes with time limits.
// It can also be busy: other clients fill its listen backlog, unaccepted.
#pragma once

#include <string>
#include <vector>

class FakeMcuService {
public:
    // `backlog` is listen()'s: how many clients may wait to be accepted.
    explicit FakeMcuService(const std::string& name, int backlog = 4);
    ~FakeMcuService();

    // Waits up to `timeoutMs` for a client; false if none came.
    bool accept(int timeoutMs = 3000);
    // True when a client waits to be accepted within `timeoutMs`.
    bool clientWaiting(int timeoutMs = 100);
    // Reads exactly `count` bytes; fewer if the time runs out or the client
    // ends the connection first.
    std::vector<unsigned char> read(size_t count, int timeoutMs = 3000);
    // True when bytes arrive within `timeoutMs`; they stay to be read.
    bool bytesArrive(int timeoutMs = 3000);
    // True when nothing arrives within `timeoutMs`.
    bool quiet(int timeoutMs = 100);
    // True when, within `timeoutMs`, everything sent has been read and the
    // client has shut its end.
    bool endedByClient(int timeoutMs = 3000);
    void write(const std::vector<unsigned char>& bytes);
    void closeClient();
    void closeListener();
    bool hasClient() const { return m_client >= 0; }
    // Listens anew on the same name, as a restarted service; the accepted
    // client, if any, stays connected until closeClient().
    void restart();

    // Connects other clients, never accepted, until the backlog takes no
    // more: true when it is full. A client that connects now is refused (or,
    // connecting blocking, waits for room).
    bool fillBacklog();
    // Accepts the clients that fillBacklog() queued and closes both ends of
    // each: room again. Safe from another thread while no other call runs.
    void drainBacklog();

private:
    void listen();

    std::string m_name;
    int m_backlog;
    int m_listener = -1;
    int m_client = -1;
    std::vector<int> m_fillers;
};

// Record builders in the wire format.
std::vector<unsigned char> normalRecord(unsigned int msg, unsigned int p1, unsigned int p2, unsigned int type = 1);
// A long record with `len` as given and the data bytes after the 12-byte header.
std::vector<unsigned char> longRecord(unsigned int type, unsigned int msg, unsigned int len,
                                      const std::vector<unsigned char>& data);
// A 264-byte record as the application sends it.
std::vector<unsigned char> appLongRecord(unsigned int type, unsigned int msg, const std::vector<unsigned char>& data);
