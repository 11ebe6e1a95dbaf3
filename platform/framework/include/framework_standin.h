// What the framework stand-in offers tests and people trying the
// application: a record of the latest calls the application made into it,
// and the few facts it answers with.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>
#include <functional>

namespace framework_standin {

struct Call {
    QString name;        // "Class::operation"
    QVariantList args;   // records are kept as QByteArray of their bytes
};

// How many of the latest calls the record keeps; older ones are forgotten.
const int kKeptCalls = 4096;

// Records one call; with HMI_FRAMEWORK_TRACE set it is also printed as
// "framework: Class::operation(args)".
void record(const QString& name, const QVariantList& args = {});
// The latest calls (at most kKeptCalls), oldest first.
QVector<Call> calls();
QStringList callNames();
void clearCalls();

// Stores a setting where DataSaveControl::readSettingData() finds it; an
// invalid value removes it.
void writeSetting(const QString& key, const QVariant& value, const QString& group = QString());

template <typename Record>
QByteArray bytesOf(const Record& record)
{
    return QByteArray(reinterpret_cast<const char*>(&record), int(sizeof record));
}

// Facts the stand-in answers with. Defaults: sources 1 to 10 are audio
// sources, 1 and 2 of them switch directly; audio is initialised; the
// platform control exists with the versions below; the module "info" exists.
struct Facts {
    QList<int> audioSources;
    QList<int> directSwitchSources;
    int currentSource = 0;
    int currentAudioSource = 0;
    bool audioInitOk = true;
    bool platformControlAvailable = true;
    QString customerVersion = QStringLiteral("HU-C1.0");
    QString sdkVersion = QStringLiteral("SDK2");
    QString dateVersion = QStringLiteral("20260101");
    bool infoModuleAvailable = true;
};

Facts facts();
void updateFacts(const std::function<void(Facts&)>& change);
void resetFacts();

}  // namespace framework_standin
