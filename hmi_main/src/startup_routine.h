// The synchronous start-up that runs before the event loop.
#pragma once

// Settings, language, driving side, the framework's managers, the MCU
// channel (Init, AppReady), then the staged service start-up.
void runStartupRoutine();
