// What a class's own meta-object declares, as text lines for comparisons:
// the class name, "signal public name(args)" per method in index order, then
// the counts of class infos, properties and enums.
#pragma once

#include <QMetaMethod>
#include <QMetaObject>
#include <QStringList>

inline QStringList ownMetaObjectText(const QMetaObject& meta)
{
    static const char* const kinds[] = {"method", "signal", "slot", "constructor"};
    static const char* const accesses[] = {"private", "protected", "public"};
    QStringList lines{QString::fromLatin1(meta.className())};
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        lines << QStringLiteral("%1 %2 %3")
                     .arg(QLatin1String(kinds[method.methodType()]), QLatin1String(accesses[method.access()]),
                          QString::fromLatin1(method.methodSignature()));
    }
    lines << QStringLiteral("class infos %1, properties %2, enums %3")
                 .arg(meta.classInfoCount() - meta.classInfoOffset())
                 .arg(meta.propertyCount() - meta.propertyOffset())
                 .arg(meta.enumeratorCount() - meta.enumeratorOffset());
    return lines;
}
