// The main thread's loop until the window's own message loop takes over: it waits for a quit
// request and ends. A quit requested before the loop starts ends it at once.
#pragma once

#include <functional>

namespace app {

// Runs until RequestQuit; returns 0.
int RunMessageLoop();
// Asks the program to end: wakes RunMessageLoop and calls the quit handler. Any thread, any time.
void RequestQuit();
bool QuitRequested();
// A loop of its own (the window's) registers how to end it; nullptr removes it. A handler set after
// a request was made is called at once.
void SetQuitHandler(std::function<void()> handler);
// Forgets an earlier request (tests that run the loop more than once).
void ResetQuit();

}  // namespace app
