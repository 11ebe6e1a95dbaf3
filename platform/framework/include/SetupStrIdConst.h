// Keys and values of the settings.
#pragma once

#include <QString>

class SetupStrIdConst {
public:
    static const QString setupSysLang;
    static const QString setupLangEnglish;
    static const QString setupRightDrive;
    static const QString setupSysBeep;
};
