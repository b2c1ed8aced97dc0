// Ctrl-C and Ctrl-Break arrive on a thread of the console's; the handler
// only signals an event, which the main loop asks between driver calls. A
// second Ctrl-C ends the program at once.
#include <windows.h>

#include "platform.h"

namespace oxak7::cli {
namespace {

HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    if (type == CTRL_C_EVENT && WaitForSingleObject(g_stopEvent, 0) == WAIT_OBJECT_0) {
      static constexpr char kNote[] = "\noxak7: second Ctrl-C: ended at once\n";
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), kNote, sizeof kNote - 1, &written, nullptr);
      ExitProcess(130);
    }
    SetEvent(g_stopEvent);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void InstallStopRequest() {
  g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() { return g_stopEvent != nullptr && WaitForSingleObject(g_stopEvent, 0) == WAIT_OBJECT_0; }

bool WaitForStop(unsigned ms) {
  if (g_stopEvent == nullptr) {
    Sleep(ms);
    return false;
  }
  return WaitForSingleObject(g_stopEvent, ms) == WAIT_OBJECT_0;
}

void RemoveStopRequest() {
  if (g_stopEvent == nullptr) return;
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  CloseHandle(g_stopEvent);
  g_stopEvent = nullptr;
}

}  // namespace oxak7::cli
