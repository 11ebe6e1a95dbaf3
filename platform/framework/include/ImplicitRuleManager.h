#pragma once

#include <QSharedPointer>

namespace kxappframework {

class ImplicitRuleManager {
public:
    static QSharedPointer<ImplicitRuleManager> self();
    virtual ~ImplicitRuleManager();
};

}  // namespace kxappframework
