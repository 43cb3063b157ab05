# The command test page and the receiver test page, and the program built
# with the simulated HID layer that drives them end to end.
if(TARGET tq_device_pages AND TARGET tq_notify_sim)
  add_library(tq_sim_control STATIC ${PROJECT_SOURCE_DIR}/tests/sim/sim_control.cpp)
  target_include_directories(tq_sim_control PUBLIC ${PROJECT_SOURCE_DIR}/tests/sim)
  target_link_libraries(tq_sim_control PUBLIC tq_sim_hid tq_runtime)

  tq_add_test(NAME device_pages_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_pages_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_driver.cpp
    LIBS tq_device_pages tq_sim_control tq_notify_sim tq_sim_hid)
  target_include_directories(device_pages_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/data_source)

  # The program with the simulated HID layer and notification source (a test
  # program only; see tests/sim/toolbox_sim_main.cpp for how to drive it).
  if(TARGET tq_app AND TARGET tq_runner)
    add_executable(tavrel-toolbox-sim ${PROJECT_SOURCE_DIR}/tests/sim/toolbox_sim_main.cpp
                   ${PROJECT_SOURCE_DIR}/tests/sim/sim_layout.cpp)
    target_include_directories(tavrel-toolbox-sim PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(tavrel-toolbox-sim PRIVATE
      tq_app tq_ui tq_runner tq_imgui_backends tq_runtime tq_detect tq_notify_sim tq_sim_control tq_sim_hid)
  endif()
endif()

# The test program end to end under a virtual X server of its own.
if(TARGET tavrel-toolbox-sim)
  tq_add_program_test(NAME device_pages_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_pages_e2e_test.cpp
    PROGRAM tavrel-toolbox-sim PROGRAM_MACRO TQ_SIM_BINARY)
  tq_add_program_test(NAME placement_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/placement_e2e_test.cpp
    PROGRAM tavrel-toolbox-sim PROGRAM_MACRO TQ_SIM_BINARY)
endif()
