// The channel and a service that misbehaves: one that stops reading, one
// that goes away and comes back.
#include "channel_fixture.h"
#include "waiting.h"

namespace {

std::string capturedStdout()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

bool frameworkCallArrives(const QString& line)
{
    return becomesTrueWithin(10000, [&] { return frameworkCalls().contains(line); });
}

class ChannelAndService : public ChannelTest {};

// A service that writes and never reads fills the socket. Sends then give
// up within their budget, the replies the reader thread makes while
// dispatching among them, so the reader goes on reading; once the service
// reads again, everything reported sent is there and the channel works.
TEST_F(ChannelAndService, AServiceThatStopsReadingDoesNotStopTheChannel)
{
    testing::internal::CaptureStdout();
    unsigned int sent = 0;
    int lastResult = 0;
    long long lastSendMs = 0;
    const bool returned = returnsWithin(30000, [&] {
        for (; sent < 100000; ++sent) {
            lastSendMs = millisecondsTaken([&] { lastResult = channel().SendDataToMcu(4242, sent, 0); });
            if (lastResult != 0)
                return;
        }
    });
    if (!returned) {
        capturedStdout();
        FAIL() << "a send to a full socket is still waiting";
    }
    EXPECT_EQ(lastResult, -1);
    EXPECT_LT(lastSendMs, 2000) << "a send may take 50 ms; the rest is room for a loaded machine";

    // A version request, whose reply cannot go out, then a key press.
    mcuService().write(normalRecord(13080, 0, 0));
    mcuService().write(normalRecord(13078, 1, 2));
    const bool keyArrived = frameworkCallArrives("BaseControl::sendMcuKeyPressedSignal(1,2)");
    const std::string printed = capturedStdout();
    EXPECT_TRUE(keyArrived) << "the reader stopped at the reply it could not send";
    EXPECT_NE(printed.find("Main App dropped a record of 16 bytes: the MCU service did not take it within 50 ms\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Main App dropped a record of 264 bytes: the MCU service did not take it within 50 ms\n"),
              std::string::npos)
        << printed;

    for (unsigned int seq = 0; seq < sent; ++seq)
        ASSERT_EQ(mcuService().read(16), normalRecord(4242, seq, 0)) << "record " << seq;
    EXPECT_EQ(channel().AppReady(), 0);
    EXPECT_EQ(mcuService().read(16), normalRecord(12, 17, 2));
}

// A restarted service has not heard that the application is ready: the
// channel tells it again on every new connection, as at start.
TEST_F(ChannelAndService, AfterAReconnectTheApplicationAnnouncesItselfAgain)
{
    mcuService().closeClient();
    ASSERT_TRUE(mcuService().accept());
    EXPECT_EQ(mcuService().read(16), normalRecord(12, 17, 2));
    mcuService().write(normalRecord(13078, 3, 4));
    EXPECT_TRUE(frameworkCallArrives("BaseControl::sendMcuKeyPressedSignal(3,4)"));
}

}  // namespace
