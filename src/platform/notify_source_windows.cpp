// Windows notification source: a hidden window registered for the USB-device
// and HID interface classes, with its message loop.
#include <windows.h>

#include <dbt.h>

#include <exception>
#include <string>

#include "platform/notify_source.hpp"
#include "runtime/log.hpp"

namespace tq::platform {

namespace {

constexpr const char* kClassName = "Sample Window Class";
constexpr UINT kStopMessage = 0x0401;

// A5DCBF10-6530-11D2-901F-00C04FB951ED
constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// 4D1E55B2-F16F-11CF-88CB-001111000030
constexpr GUID GUID_DEVINTERFACE_HID = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) == 32);

}  // namespace

DeviceChangeCallback g_callback = nullptr;
HWND g_hwnd = nullptr;

LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_DEVICECHANGE) {
    if (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE) {
      const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
      if (hdr != nullptr && hdr->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && g_callback != nullptr) {
        // No exception may cross the system's dispatch: a failed callback
        // ends the loop and with it the notification thread.
        try {
          g_callback(wparam == DBT_DEVICEARRIVAL ? 1 : 0);
        } catch (const std::exception& e) {
          rt::err_line(std::string("notification thread failed: ") + e.what());
          PostQuitMessage(0);
        }
      }
    }
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

std::int32_t register_and_run(DeviceChangeCallback callback) {
  g_callback = callback;

  WNDCLASSA wc{};
  wc.lpfnWndProc = wnd_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClassName;
  if (RegisterClassA(&wc) == 0) return -1;

  HWND hwnd = CreateWindowExA(0, kClassName, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (hwnd == nullptr) return -1;
  g_hwnd = hwnd;

  for (const GUID& cls : {GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVINTERFACE_HID}) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = cls;
    filter.dbcc_name[0] = '\0';
    // The handle is not kept: the registrations last as long as the process.
    (void)RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }

  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) != 0 && msg.message != kStopMessage) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

}  // namespace tq::platform
