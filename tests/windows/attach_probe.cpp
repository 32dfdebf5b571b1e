// A helper DLL for the test host, loaded after KESTRAVOL.dll. The loader
// notifies the DLLs of a new thread in the order they were loaded, so this
// DLL's thread-attach handler sees the x87 control word exactly as
// KESTRAVOL.dll's handler left it on that thread, whatever the loader does
// to the thread's floating-point state before the thread's own code runs.
#include <windows.h>

#include <cstdint>

namespace {

DWORD g_slot = TLS_OUT_OF_INDEXES;

}  // namespace

// The control word seen at this thread's attach, with bit 16 set; 0 when the
// thread had no attach (it existed before this DLL was loaded).
extern "C" __declspec(dllexport) unsigned ControlWordAtThreadAttach() {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(TlsGetValue(g_slot)));
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_slot = TlsAlloc();
  } else if (reason == DLL_THREAD_ATTACH) {
    std::uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    TlsSetValue(g_slot, reinterpret_cast<void*>(static_cast<std::uintptr_t>(cw) | 0x10000u));
  } else if (reason == DLL_PROCESS_DETACH) {
    TlsFree(g_slot);
  }
  return TRUE;
}
