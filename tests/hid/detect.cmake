# Tests of the detection area: windows_bind_* and detect_*.

# Debounce rule on the test's own channels (no notification source runs).
tq_add_test(NAME windows_bind_debounce_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_bind_debounce_test.cpp
  LIBS tq_windows_bind)

# The Linux source's pure parts, and a scan through the program's own link
# set: tq_detect + tq_notify_udev + the real hidapi.
if(TARGET tq_detect AND TARGET tq_hid_real AND TARGET tq_notify_udev)
  tq_add_test(NAME windows_bind_udev_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_bind_udev_test.cpp
    LIBS tq_detect tq_notify_udev tq_hid_real)
endif()

# The Windows source, type-checked on every run.
tq_add_mingw_compile_test(NAME windows_bind_mingw_compile
  SOURCE ${PROJECT_SOURCE_DIR}/src/platform/notify_source_windows.cpp REQUIRED)

if(TARGET tq_detect AND TARGET tq_sim_hid)
  # The simulated notification source: the simulated HID layer's plug and
  # unplug call device_change_callback.
  add_library(tq_notify_sim OBJECT ${CMAKE_CURRENT_LIST_DIR}/notify_source_sim.cpp)
  target_link_libraries(tq_notify_sim PUBLIC tq_windows_bind tq_sim_hid)
endif()

if(TARGET tq_notify_sim)
  tq_add_test(NAME detect_flow_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/detect_flow_test.cpp
    LIBS tq_detect tq_notify_sim tq_sim_hid)
endif()

if(TARGET tq_notify_sim)
  tq_add_test(NAME detect_startup_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/detect_startup_test.cpp
    LIBS tq_detect tq_notify_sim tq_sim_hid)
  tq_add_test(NAME detect_failure_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/detect_failure_test.cpp
    LIBS tq_detect tq_notify_sim tq_sim_hid)
  # Its calls to hid_open_path go through the test's own wrapper.
  target_link_options(detect_failure_test PRIVATE -Wl,--wrap=hid_open_path)
endif()
