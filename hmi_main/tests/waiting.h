// Bounded waits for tests whose code under test might wait for good.
#pragma once

#include <functional>

// Runs `work` on a thread of its own and waits up to `ms` for it to return.
// A thread that has not returned by then is left behind, blocked.
bool returnsWithin(int ms, std::function<void()> work);

// Milliseconds that `work` took.
long long millisecondsTaken(const std::function<void()>& work);

// Checks `condition` every few milliseconds until it holds or `ms` have
// passed; true when it held.
bool becomesTrueWithin(int ms, const std::function<bool()>& condition);
