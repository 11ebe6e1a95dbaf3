// Settings kept with QSettings in an INI file "settings.ini" inside the
// folder named by HMI_SETTINGS_DIR (default: ~/.hmi_main).
#include "DataDefault.h"
#include "DataSaveControl.h"
#include "SetupStrIdConst.h"
#include "SysLanguage.h"

#include <QDir>
#include <QSettings>

#include "framework_standin.h"

using framework_standin::record;

const QString SetupStrIdConst::setupSysLang = QStringLiteral("setup/sysLang");
// A value stored under setupSysLang, not a key like its neighbours.
const QString SetupStrIdConst::setupLangEnglish = QStringLiteral("0");
const QString SetupStrIdConst::setupRightDrive = QStringLiteral("setup/rightDrive");
const QString SetupStrIdConst::setupSysBeep = QStringLiteral("setup/sysBeep");

namespace {

// Worked out anew on each call, so a test can switch folders between two settings calls. An empty
// variable counts as unset.
QString settingsFile()
{
    QString folder = qEnvironmentVariable("HMI_SETTINGS_DIR");
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.hmi_main");
    return folder + QStringLiteral("/settings.ini");
}

// Reading and writing both build keys here, so they meet at the same entry: group "audio" and key
// "volume" give "audio/volume", while an empty group leaves "setup/sysBeep" as it is.
QString groupedKey(const QString& group, const QString& key)
{
    return group.isEmpty() ? key : group + QLatin1Char('/') + key;
}

}  // namespace

void DataSaveControl::initQSettingPath()
{
    // Only records the path; the reads and writes work it out for themselves, so they don't depend
    // on this call.
    record(QStringLiteral("DataSaveControl::initQSettingPath"), {settingsFile()});
}

QVariant DataSaveControl::readSettingData(const QString& key, const QVariant& defaultValue, const QString& group)
{
    record(QStringLiteral("DataSaveControl::readSettingData"), {key, defaultValue, group});
    QSettings settings(settingsFile(), QSettings::IniFormat);
    // The default is returned when the key is absent and isn't stored. An INI file keeps values as
    // text, so a stored bool may come back as the string "true": convert the result rather than
    // test its type.
    return settings.value(groupedKey(group, key), defaultValue);
}

void framework_standin::writeSetting(const QString& key, const QVariant& value, const QString& group)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    if (value.isValid())
        settings.setValue(groupedKey(group, key), value);
    else
        settings.remove(groupedKey(group, key));
}

void DataDefault::initDataDefault()
{
    record(QStringLiteral("DataDefault::initDataDefault"));
}

// Gives the built-in default, whatever is stored. Other keys give an invalid QVariant, which
// callers can tell apart from a real false with isValid().
QVariant DataDefault::getDefault(QString key)
{
    if (key == SetupStrIdConst::setupSysBeep)
        return QVariant(true);
    if (key == SetupStrIdConst::setupSysLang)
        return QVariant(SetupStrIdConst::setupLangEnglish);
    if (key == SetupStrIdConst::setupRightDrive)
        return QVariant(false);
    return QVariant();
}

void SysLanguage::exeLanguage(QString code)
{
    record(QStringLiteral("SysLanguage::exeLanguage"), {code});
}
