# Detection: device-change notification (windows_bind) and the device
# watcher (detect_hid). The notification source is linked separately:
#   app:   tq_detect + tq_notify_udev (Windows: tq_notify_windows) + tq_hid_real
#   tests: tq_detect + tests/hid's simulated source (+ the simulated hidapi)
add_library(tq_windows_bind STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_bind.cpp)
target_include_directories(tq_windows_bind PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tq_windows_bind PUBLIC tq_runtime)

# The platform's source, an object library so that its register_and_run is
# always part of the link whatever the library order.
if(WIN32)
  # The hidden notification window.
  add_library(tq_notify_windows OBJECT ${CMAKE_CURRENT_LIST_DIR}/../platform/notify_source_windows.cpp)
  target_include_directories(tq_notify_windows PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tq_notify_windows PUBLIC tq_runtime user32)
else()
  # A libudev monitor.
  pkg_check_modules(TQ_UDEV REQUIRED IMPORTED_TARGET libudev)
  add_library(tq_notify_udev OBJECT ${CMAKE_CURRENT_LIST_DIR}/../platform/notify_source_linux.cpp)
  target_include_directories(tq_notify_udev PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tq_notify_udev PUBLIC tq_runtime PkgConfig::TQ_UDEV)
endif()

if(TARGET tq_hid)
  add_library(tq_detect STATIC ${CMAKE_CURRENT_LIST_DIR}/detect_hid.cpp)
  target_link_libraries(tq_detect PUBLIC tq_windows_bind tq_hid tq_runtime)
endif()
