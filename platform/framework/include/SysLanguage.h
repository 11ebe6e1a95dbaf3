// Switches the user interface language.
#pragma once

#include <QString>

class SysLanguage {
public:
    static void exeLanguage(QString code);
};
