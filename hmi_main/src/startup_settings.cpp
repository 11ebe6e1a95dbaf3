/*
 * Reads the stored language and driving side and applies each through its own subsystem.
 */
#include "startup_settings.h"

#include <QStringList>
#include <QVariant>

#include "DataSaveControl.h"
#include "SetupStrIdConst.h"
#include "SysLanguage.h"
#include "UIManager.h"

QString languageCodeFor(int languageNumber)
{
    static const QStringList languages = {QStringLiteral("en"), QStringLiteral("es")};
    // A number outside the list, such as -1 or 2, falls back to "en" instead of indexing past the
    // ends.
    if (languageNumber < 0 || languageNumber >= languages.size())
        return languages.first();
    return languages.at(languageNumber);
}

void applyLanguageSetting()
{
    const QVariant stored = DataSaveControl::readSettingData(
        SetupStrIdConst::setupSysLang, QVariant(SetupStrIdConst::setupLangEnglish), QString());
    // A text that is not a number gives 0, English.
    const int number = stored.toString().toInt(nullptr, 10);
    // Stored text "1" becomes 1 and gives "es"; "7" is out of range and gives "en".
    SysLanguage::exeLanguage(languageCodeFor(number));
}

void applyDrivingSideSetting()
{
    const bool rightDrive =
        DataSaveControl::readSettingData(SetupStrIdConst::setupRightDrive, QVariant(false), QString()).toBool();
    kxappframework::UIManager::setRightDrive(rightDrive, true);
}
