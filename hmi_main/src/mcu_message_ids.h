// Message ids and values exchanged with the MCU service.
#pragma once

namespace mcu_ids {

// Sent by the application. Normal message 12 carries a request in p1.
const unsigned int kAppToMcu = 12;
const unsigned int kAppReady = 17;
const unsigned int kAppReadyValue = 2;
const unsigned int kCurrentSource = 5;
const unsigned int kMcuValueAck = 186;
const unsigned int kKeyStudyValue = 189;
const unsigned int kHeartbeat = 190;
// Long messages sent by the application.
const unsigned int kKeyColor = 19;
const unsigned int kTimeClock = 195;
const unsigned int kMediaPlayInfo = 196;
const unsigned int kKeyStudy = 201;
const unsigned int kVersionReply = 205;

// Normal messages from the MCU.
const unsigned int kMcuValue = 529;
const unsigned int kMcuValueKind = 13;
const unsigned int kKeyPressed = 13078;
const unsigned int kVersionRequest = 13080;
const unsigned int kMcuType = 13144;
const unsigned int kIgnored = 28929;

// Long messages from the MCU, compared as signed numbers.
const int kSystemTime = 12;
const int kMcuVersion = 25;
const int kKeyStudyData = 47;
const int kBaseControl = 57;
const int kBaseControlFirst = 64;
const int kBaseControlLast = 76;
const int kSim = 83;
const int kMcm = 84;
const int kAutoTest = 112;
const int kTrace = 128;
const int kUnitIdentifier = 212;

}  // namespace mcu_ids
