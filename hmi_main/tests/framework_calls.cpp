#include "framework_calls.h"

QString callLine(const QString& name, const QVariantList& args)
{
    QStringList shown;
    // Hexadecimal keeps zero bytes visible: AA 00 shows as aa00.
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

QString lastCallOf(const QString& name)
{
    QString line;
    for (const framework_standin::Call& call : framework_standin::calls()) {
        if (call.name == name)
            line = callLine(call.name, call.args);
    }
    return line;
}
