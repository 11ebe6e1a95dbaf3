#pragma once

namespace kxappframework {

class UIManager {
public:
    static void setRightDrive(bool right, bool apply);
};

}  // namespace kxappframework
