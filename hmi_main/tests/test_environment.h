// Keeps a test inside a temporary folder: the client socket path, settings,
// Qt's runtime folder and a service name of its own for the MCU socket.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <unistd.h>
#include <string>

class TestEnvironment {
public:
    TestEnvironment()
    {
        const QByteArray folder = m_folder.path().toLocal8Bit();
        m_serviceName = "hmi-test-" + std::to_string(::getpid());
        qputenv("HMI_MCU_LOCAL_PATH", folder + "/mcu_client");
        qputenv("HMI_MCU_SERVICE_NAME", QByteArray::fromStdString(m_serviceName));
        qputenv("HMI_SETTINGS_DIR", folder);
        qputenv("XDG_RUNTIME_DIR", folder);
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QString path() const { return m_folder.path(); }
    const std::string& serviceName() const { return m_serviceName; }

private:
    QTemporaryDir m_folder;
    std::string m_serviceName;
};
