// Versions of the unit's software; may be absent.
#pragma once

#include <QString>

class PlatformControl {
public:
    // Null when the platform layer is not available.
    static PlatformControl* getInstance();

    QString getCustomerVer() const;
    QString getSDKVer() const;
    void setMcuVersion(const QString& version);

private:
    PlatformControl() = default;
};
