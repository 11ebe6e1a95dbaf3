// One channel per test process: Init() is made once, against a fake MCU
// service, by the test program's main(); tests reach the service end here.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <vector>

#include "fake_mcu_service.h"
#include "framework_calls.h"
#include "framework_standin.h"
#include "mainappprotocolcomm.h"

using Bytes = std::vector<unsigned char>;

FakeMcuService& mcuService();
kxappframework::MainAppProtocolComm& channel();


class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        framework_standin::resetFacts();
        framework_standin::clearCalls();
    }
    // Nothing was sent: the next record on the socket is a marker sent now.
    void expectNothingSent()
    {
        channel().AppReady();
        EXPECT_EQ(mcuService().read(16), normalRecord(12, 17, 2));
    }
};
