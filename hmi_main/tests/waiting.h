// Bounded waits for tests whose code under test might wait for good.
#pragma once

#include <functional>

// Runs `work` on a thread of its own and waits up to `ms` for it to return.
// A thread that has not returned by then is left behind, blocked.
bool returnsWithin(int ms, std::function<void()> work);

// Runs `work` on the calling thread, for calls that must not block this very
// thread (the GUI thread). If it has not returned within `ms`, a watchdog
// thread runs `rescue` once to free it, so that a hang fails the test instead
// of stalling it. True when `work` returned in time, without the rescue.
bool returnsHereWithin(int ms, const std::function<void()>& work, const std::function<void()>& rescue);

// Milliseconds that `work` took.
long long millisecondsTaken(const std::function<void()>& work);

// Checks `condition` every few milliseconds until it holds or `ms` have
// passed; true when it held.
bool becomesTrueWithin(int ms, const std::function<bool()>& condition);
