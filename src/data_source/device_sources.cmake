# The device-list source (tq_device_list: the generic source every device
# page uses) and the sources of the command test and the receiver test
# (tq_device_sources). Both use hidapi's header only: the program links the
# real library, the tests the simulated one.
add_library(tq_device_list STATIC ${CMAKE_CURRENT_LIST_DIR}/device_list.cpp)
target_include_directories(tq_device_list PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tq_device_list PUBLIC tq_detect tq_hid tq_runtime)
