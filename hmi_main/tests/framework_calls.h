// The framework stand-in's record of calls as text lines, for comparisons:
// "Class::operation(arg,arg)", records in hexadecimal.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include "framework_standin.h"

QString callLine(const QString& name, const QVariantList& args = {});
// The calls since the last clear, without the managers' self().
QStringList frameworkCalls();
// The last call of that name, or an empty text.
QString lastCallOf(const QString& name);
