# Tests of the device-list source and of the command and receiver test
# sources, against the simulated HID layer.
if(TARGET tq_device_list AND TARGET tq_notify_sim)
  tq_add_test(NAME device_list_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_list_test.cpp
    LIBS tq_device_list tq_notify_sim tq_sim_hid)
  target_include_directories(device_list_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/hid)
endif()

if(TARGET tq_device_sources AND TARGET tq_notify_sim)
  tq_add_test(NAME device_sources_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_sources_test.cpp
    LIBS tq_device_sources tq_notify_sim tq_sim_hid)
  target_include_directories(device_sources_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/hid)
endif()
