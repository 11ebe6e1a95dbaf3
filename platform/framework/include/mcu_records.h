// Records exchanged with the MCU service over the Unix socket. The header
// words are in host byte order; multi-byte values inside `data` are
// big-endian.
#pragma once

#include <cstdint>

enum : unsigned int {
    MCU_RECORD_NORMAL = 1,      // tag_MCUSRV_NORMAL_MSG_T
    MCU_RECORD_LONG_MCU = 2,    // long message for / from the MCU
    MCU_RECORD_LONG_CAN = 3,    // long message for / from the CAN side
};

enum : int {
    MCU_NORMAL_MSG_SIZE = 16,
    MCU_OUTGOING_LONG_SIZE = 264,
    MCU_INCOMING_LONG_MAX = 268,
    MCU_PAYLOAD_SIZE = 256,
};

struct tag_MCUSRV_NORMAL_MSG_T {
    uint32_t type;
    uint32_t msg;
    uint32_t p1;
    uint32_t p2;
};

struct tag_MAIN_APP_TO_MCUSRV_T {
    uint32_t type;
    uint32_t msg;
    unsigned char data[MCU_PAYLOAD_SIZE];
};

struct tag_MCUSRV_TO_MAIN_APP_T {
    uint32_t type;
    uint32_t msg;
    uint32_t len;   // whole record, header included
    unsigned char data[MCU_PAYLOAD_SIZE];
};

// Steering-wheel key learning data the MCU reports (long message 47).
struct MCU_STEER_KEY_STUDY_DATA {
    unsigned char byte1;
    unsigned char byte2;
    unsigned char byte3;
    unsigned char byte4;
    unsigned char byte5;
    unsigned char byte6;
    int value1;
    int value2;
    int value3;
    int value4;
    int value5;
    int value6;
};

enum STEER_KEY_STUDY_CMD_TYPE : int {
    STEER_KEY_STUDY_CMD_NORMAL = 0,   // goes out as a normal message
    STEER_KEY_STUDY_CMD_LONG = 1,     // goes out as long message 201
};

static_assert(sizeof(tag_MCUSRV_NORMAL_MSG_T) == MCU_NORMAL_MSG_SIZE, "normal message is 16 bytes");
static_assert(sizeof(tag_MAIN_APP_TO_MCUSRV_T) == MCU_OUTGOING_LONG_SIZE, "outgoing long message is 264 bytes");
static_assert(sizeof(tag_MCUSRV_TO_MAIN_APP_T) == MCU_INCOMING_LONG_MAX, "incoming long record is at most 268 bytes");
