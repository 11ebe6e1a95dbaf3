// The service end of the MCU socket, for tests: listens on an abstract name,
// accepts the application, and reads or writes raw bytes with time limits.
#pragma once

#include <string>
#include <vector>

class FakeMcuService {
public:
    explicit FakeMcuService(const std::string& name);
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

private:
    int m_listener = -1;
    int m_client = -1;
};

// Record builders in the wire format.
std::vector<unsigned char> normalRecord(unsigned int msg, unsigned int p1, unsigned int p2, unsigned int type = 1);
// A long record with `len` as given and the data bytes after the 12-byte header.
std::vector<unsigned char> longRecord(unsigned int type, unsigned int msg, unsigned int len,
                                      const std::vector<unsigned char>& data);
// A 264-byte record as the application sends it.
std::vector<unsigned char> appLongRecord(unsigned int type, unsigned int msg, const std::vector<unsigned char>& data);
