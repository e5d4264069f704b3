#pragma once
// Operating a real window from outside, as a person would: find it, click at client-area
// pixels, type, press keys, close it, and take screenshots. Uses xdotool, wmctrl and
// ImageMagick on the X server named by DISPLAY.
//
//   waitForWindow  the id of a visible window of process `pid` whose title is exactly `title`;
//                  always by process (_NET_WM_PID, which Wine sets too), so a window another test
//                  left behind is never taken for this one
//   windowGone     whether process `pid` shows no such window any more
//   clickAt        a left click at client-area pixels of the window
//   typeText       replace the focused entry's text
//   pressKey       a key (xdotool's names: Return, space, Tab, ...)
//   requestClose   ask the window manager to close the window (the close box)
//   screenshot     the whole screen as a PNG
//   waitUntil      poll a condition

#include <functional>
#include <string>

std::string waitForWindow(int pid, const std::string& title, int timeoutSeconds = 60);
bool windowGone(int pid, const std::string& title);
void clickAt(const std::string& window, int x, int y);
void typeText(const std::string& window, const std::string& text);
void pressKey(const std::string& window, const std::string& key);
void requestClose(const std::string& window);
void screenshot(const std::string& path);
bool waitUntil(const std::function<bool()>& condition, int timeoutSeconds = 20);
