# Firmware-upgrade entries, the firmware folder and its watcher, the
# service's versions and the hand-over to boot mode.

# The folder watcher, a platform layer (inotify on Linux).
if(NOT WIN32)
  add_library(tq_dir_watcher STATIC ${CMAKE_CURRENT_LIST_DIR}/../platform/dir_watcher_linux.cpp)
  target_include_directories(tq_dir_watcher PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tq_dir_watcher PUBLIC Threads::Threads)
endif()

if(TARGET tq_device_list AND TARGET tq_api AND TARGET tq_dir_watcher)
  add_library(tq_upgrade_sources STATIC ${CMAKE_CURRENT_LIST_DIR}/vkt_upgrade.cpp)
  target_include_directories(tq_upgrade_sources PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tq_upgrade_sources PUBLIC tq_device_list tq_detect tq_hid tq_api tq_runtime tq_dir_watcher)
endif()
