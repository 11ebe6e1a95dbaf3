// Persistent settings of the unit.
#pragma once

#include <QString>
#include <QVariant>

class DataSaveControl {
public:
    static void initQSettingPath();
    static QVariant readSettingData(const QString& key, const QVariant& defaultValue, const QString& group);
};
