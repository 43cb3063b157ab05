# Tests of the device area: support list, command transport and commands,
# firmware write, all against the simulated hidapi backend.
tq_add_test(NAME device_support_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_support_config_test.cpp
  LIBS tq_hid tq_sim_hid)
target_compile_definitions(device_support_config_test PRIVATE TQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

tq_add_test(NAME device_transport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_transport_test.cpp ${CMAKE_CURRENT_LIST_DIR}/device_commands_test.cpp
  LIBS tq_hid tq_sim_hid)

tq_add_test(NAME device_firmware_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_firmware_test.cpp
  LIBS tq_hid tq_sim_hid)
target_compile_definitions(device_firmware_test PRIVATE TQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
