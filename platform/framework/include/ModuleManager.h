#pragma once

#include <QSharedPointer>
#include <QString>

#include "Module.h"

namespace kxappframework {

class ModuleManager {
public:
    static QSharedPointer<ModuleManager> self();
    virtual ~ModuleManager();

    // Empty when no module of that name exists.
    virtual QSharedPointer<Module> getModule(const QString& name);
    virtual void startLevel(int level);
    virtual void setLevelFlag(bool flag);
};

}  // namespace kxappframework
