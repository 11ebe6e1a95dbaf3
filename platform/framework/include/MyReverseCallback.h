// Callbacks from the platform into the application during start-up.
#pragma once

class MyReverseCallback {
public:
    MyReverseCallback();
    virtual ~MyReverseCallback();

    void registerReverseCallback();
    void unRegisterReverseCallback();
};
