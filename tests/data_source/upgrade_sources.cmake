# Firmware-upgrade entries, folder, versions and hand-over. The simulated
# HID layer stands in for hidapi; the service is a local HTTP peer.
if(TARGET tq_upgrade_sources AND TARGET tq_notify_sim)
  tq_add_test(NAME upgrade_sources_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_folder_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/upgrade_versions_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/upgrade_device_test.cpp
    LIBS tq_upgrade_sources tq_notify_sim tq_sim_hid tq_api_test_support)
  target_include_directories(upgrade_sources_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/hid)
endif()
