#pragma once

class QObject;

namespace kxappframework {

class Module {
public:
    virtual ~Module();
    // The object that carries the module's slots, among them allServiceReady().
    virtual QObject* object() = 0;
};

}  // namespace kxappframework
