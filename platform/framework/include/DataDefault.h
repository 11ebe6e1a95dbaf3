// Factory defaults of the settings.
#pragma once

#include <QString>
#include <QVariant>

class DataDefault {
public:
    static void initDataDefault();
    static QVariant getDefault(QString key);
};
