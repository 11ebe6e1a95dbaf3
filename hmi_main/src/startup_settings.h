// The two settings applied when the application starts.
#pragma once

#include <QString>

// Language code for a stored language number: 1 is Spanish, anything else English.
QString languageCodeFor(int languageNumber);

void applyLanguageSetting();
void applyDrivingSideSetting();
