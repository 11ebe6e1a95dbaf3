#include "channel_fixture.h"

#include <QCoreApplication>
#include <memory>

#include "test_environment.h"

namespace {
FakeMcuService* g_service = nullptr;
}  // namespace

FakeMcuService& mcuService()
{
    return *g_service;
}

kxappframework::MainAppProtocolComm& channel()
{
    return *kxappframework::MainAppProtocolComm::GetInstance();
}

QString hex(const Bytes& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex());
}

QString callLine(const QString& name, const QVariantList& args)
{
    QStringList shown;
    for (const QVariant& arg : args)
        shown << (arg.type() == QVariant::ByteArray ? QString::fromLatin1(arg.toByteArray().toHex()) : arg.toString());
    return name + QLatin1Char('(') + shown.join(QLatin1Char(',')) + QLatin1Char(')');
}

QStringList frameworkCalls()
{
    QStringList lines;
    for (const framework_standin::Call& call : framework_standin::calls()) {
        if (!call.name.endsWith(QLatin1String("::self")))
            lines << callLine(call.name, call.args);
    }
    return lines;
}

int main(int argc, char** argv)
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    FakeMcuService service(environment.serviceName());
    g_service = &service;
    channel().Init();
    if (!service.accept()) {
        std::fprintf(stderr, "the channel did not connect to the fake MCU service\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
