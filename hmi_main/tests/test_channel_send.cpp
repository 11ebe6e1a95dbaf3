// Every send operation puts the exact bytes on the socket.
#include <functional>

#include "channel_fixture.h"

namespace {

struct SendCase {
    const char* name;
    std::function<int()> send;   // returns the operation's result, or 0
    Bytes expected;              // empty: nothing may be sent
};

// The stored calls use this array after sendCases() has returned, so it must outlive that
// function. Its 300 bytes also cover the cases that pass a count of 256.
unsigned char g_payload[300];

Bytes payload(size_t count)
{
    return Bytes(g_payload, g_payload + count);
}

std::vector<SendCase> sendCases()
{
    // The array is filled before the table is built, because payload() copies the expected bytes
    // at that point. The values run 1, 8, 15 and wrap at 256 (index 37 gives 260, stored as 4);
    // the first 256 all differ, so a shifted copy would show.
    for (int i = 0; i < 300; ++i)
        g_payload[i] = (unsigned char)(i * 7 + 1);
    auto& c = channel();
    // Gives operations without a result a 0, so that the test can expect 0 from every case.
    auto voidCall = [](std::function<void()> call) {
        return [call] { call(); return 0; };
    };
    // Multi-byte values inside the data are expected with the high byte first: 0x61CFEFE4 follows
    // the leading 4 as 61 CF EF E4. Colours keep their low byte, so 0x345 arrives as 45. For
    // payloads the table pins both sides of the limit: 1 and 255 bytes go out, while 0, 256, -1
    // and a null pointer send nothing.
    return {
        {"AppReady", [&c] { return c.AppReady(); }, normalRecord(12, 17, 2)},
        {"SendHeartbeattoMCU", [&c] { return c.SendHeartbeattoMCU(); }, normalRecord(12, 190, 0)},
        {"SendDataToMcu", [&c] { return c.SendDataToMcu(13080, 0xFFFFFFFFu, 5); }, normalRecord(13080, 0xFFFFFFFFu, 5)},
        {"SendTimeClockToMcu ignores its id", [&c] { return c.SendTimeClockToMcu(7, 0x61CFEFE4u); },
         appLongRecord(2, 195, {4, 0x61, 0xCF, 0xEF, 0xE4})},
        {"SendKeyColorToMcu keeps low bytes", [&c] { return c.SendKeyColorToMcu(0x1FF, 0x02, 0x345); },
         appLongRecord(2, 19, {4, 1, 0xFF, 0x02, 0x45})},
        {"SendKeyStudyCmdToMcu 0", voidCall([&c] { c.SendKeyStudyCmdToMcu(STEER_KEY_STUDY_CMD_NORMAL, 9); }),
         normalRecord(12, 189, 9)},
        {"SendKeyStudyCmdToMcu 1", voidCall([&c] { c.SendKeyStudyCmdToMcu(STEER_KEY_STUDY_CMD_LONG, 9); }),
         appLongRecord(2, 201, {1, 9})},
        {"SendKeyStudyCmdToMcu 2", voidCall([&c] { c.SendKeyStudyCmdToMcu(STEER_KEY_STUDY_CMD_TYPE(2), 9); }), {}},
        {"SendMediaPlayInfoToMcu 255", voidCall([&c] { c.SendMediaPlayInfoToMcu(g_payload, 255); }),
         appLongRecord(2, 196, payload(255))},
        {"SendMediaPlayInfoToMcu 1", voidCall([&c] { c.SendMediaPlayInfoToMcu(g_payload, 1); }),
         appLongRecord(2, 196, payload(1))},
        {"SendMediaPlayInfoToMcu 0", voidCall([&c] { c.SendMediaPlayInfoToMcu(g_payload, 0); }), {}},
        {"SendMediaPlayInfoToMcu 256", voidCall([&c] { c.SendMediaPlayInfoToMcu(g_payload, 256); }), {}},
        {"SendMediaPlayInfoToMcu null", voidCall([&c] { c.SendMediaPlayInfoToMcu(nullptr, 4); }), {}},
        {"SendLongDataToMcu", voidCall([&c] { c.SendLongDataToMcu(77, g_payload, 3); }), appLongRecord(2, 77, payload(3))},
        {"SendLongDataToMcu -1", voidCall([&c] { c.SendLongDataToMcu(77, g_payload, -1); }), {}},
        {"SendLongDataToCAN", voidCall([&c] { c.SendLongDataToCAN(78, g_payload, 255); }), appLongRecord(3, 78, payload(255))},
        {"SendLongDataToCAN 256", voidCall([&c] { c.SendLongDataToCAN(78, g_payload, 256); }), {}},
        {"SendLongDataToCAN null", voidCall([&c] { c.SendLongDataToCAN(78, nullptr, 3); }), {}},
    };
}

class SendOperations : public ChannelTest {};

// All cases share one connection, so each must consume exactly what it caused; a leftover byte
// would shift the comparison of the next case. A record sent by mistake shows up in front of the
// marker that expectNothingSent() reads.
TEST_F(SendOperations, ProduceTheExactRecords)
{
    for (const SendCase& sendCase : sendCases()) {
        SCOPED_TRACE(sendCase.name);
        EXPECT_EQ(sendCase.send(), 0);
        if (sendCase.expected.empty()) {
            expectNothingSent();
        } else {
            // A record that is too short makes read() return fewer bytes after its time limit, so
            // the comparison fails rather than hangs.
            EXPECT_EQ(mcuService().read(sendCase.expected.size()), sendCase.expected);
        }
    }
}

// p2 is compared only when sent is true.
struct SourceCase {
    int srcId;
    int param;
    bool sent;
    unsigned int p2;
    QStringList calls;
};

// Current source 4, current audio source 3; sources 1 to 10 are audio
// sources, of which 1 and 2 switch directly.
TEST_F(SendOperations, SendCurSrcToMcuUpdatesTheApplicationDataAndReports)
{
    const QStringList noCalls;
    // The expected p2 carries the parameter in its upper 16 bits and the low 16 bits of the source
    // below: source 7 with parameter 2 gives 0x00020007, and -1 with 3 gives 0x0003FFFF. Sources
    // 11 and 63 change the application data but are not reported; 65535 does neither, although -1
    // has the same low 16 bits.
    const std::vector<SourceCase> cases = {
        {7, 2, true, 0x00020007u,
         {"AppData::setLastSource(4)", "AppData::setCurSource(7)", "AppData::setIsFirstRun(true)"}},
        {1, 0, true, 1u,
         {"AppData::setLastSource(4)", "AppData::setCurSource(1)", "AppData::setIsFirstRun(true)",
          "BaseControl::changeMediaSrcSlot(3,1)", "AppData::setCurAudioSource(1)"}},
        {20, 1, true, 0x00010014u, {"AppData::setLastSource(4)", "AppData::setCurSource(20)"}},
        {11, 0, false, 0, {"AppData::setLastSource(4)", "AppData::setCurSource(11)"}},
        {63, 0, false, 0, {"AppData::setLastSource(4)", "AppData::setCurSource(63)"}},
        {65534, 0, true, 0xFFFEu, {"AppData::setLastSource(4)", "AppData::setCurSource(65534)"}},
        {65535, 0, false, 0, noCalls},
        {-1, 3, true, 0x0003FFFFu, {"AppData::setLastSource(4)", "AppData::setCurSource(-1)"}},
    };
    for (const SourceCase& sourceCase : cases) {
        SCOPED_TRACE("source " + std::to_string(sourceCase.srcId));
        // Set anew for each case, so that the expected setLastSource(4) and
        // changeMediaSrcSlot(3,1) do not depend on what the case before left behind.
        framework_standin::updateFacts([](framework_standin::Facts& facts) {
            facts.currentSource = 4;
            facts.currentAudioSource = 3;
        });
        framework_standin::clearCalls();
        channel().SendCurSrcToMcu(sourceCase.srcId, sourceCase.param);
        EXPECT_EQ(frameworkCalls(), sourceCase.calls);
        if (sourceCase.sent)
            EXPECT_EQ(mcuService().read(16), normalRecord(12, 5, sourceCase.p2));
        else
            expectNothingSent();
    }
}

}  // namespace
