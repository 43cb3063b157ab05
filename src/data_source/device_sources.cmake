# The device-list source (tq_device_list: the generic source every device
# page uses) and the sources of the command test and the receiver test
# (tq_device_sources). Both use hidapi's header only: the program links the
# real library, the tests the simulated one.
add_library(tq_device_list STATIC ${CMAKE_CURRENT_LIST_DIR}/device_list.cpp)
target_include_directories(tq_device_list PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tq_device_list PUBLIC tq_detect tq_hid tq_runtime)

# The command test's entries and tasks, the receiver test's configuration and
# per-device operation.
add_library(tq_device_sources STATIC
  ${CMAKE_CURRENT_LIST_DIR}/test24.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rec24test_mode.cpp)
target_link_libraries(tq_device_sources PUBLIC tq_device_list tq_hid)
