# The firmware-upgrade page: its texts, and the page in headless frames with
# the simulated HID layer, the real folder watcher and a local HTTP service.
if(TARGET tq_upgrade_page AND TARGET tq_notify_sim)
  tq_add_test(NAME upgrade_page_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_page_text_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/upgrade_page_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_driver.cpp
    LIBS tq_upgrade_page tq_notify_sim tq_sim_hid tq_api_test_support)
  target_include_directories(upgrade_page_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                             ${PROJECT_SOURCE_DIR}/tests/data_source)
endif()

# Screenshots of the page at scales 1.0, 1.5 and 2.0, drawn by the real
# runner under Xvfb, kept in build/screenshots/ for a look.
if(TARGET tq_upgrade_page AND TARGET tq_runner AND TARGET tq_notify_sim)
  find_program(TQ_IMPORT import)
  add_executable(upgrade_page_shot ${CMAKE_CURRENT_LIST_DIR}/upgrade_page_shot.cpp)
  target_include_directories(upgrade_page_shot PRIVATE ${PROJECT_SOURCE_DIR}/tests/data_source ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(upgrade_page_shot PRIVATE tq_upgrade_page tq_runner tq_notify_sim tq_sim_hid)
  if(TQ_IMPORT)
    foreach(scale 1.0 1.5 2.0)
      add_test(NAME upgrade_page_screenshot_${scale}
               COMMAND bash ${PROJECT_SOURCE_DIR}/tests/platform/with_xvfb.sh $<TARGET_FILE:upgrade_page_shot>
                       ${scale} ${PROJECT_BINARY_DIR}/screenshots/upgrade_page_${scale}.png)
      set_tests_properties(upgrade_page_screenshot_${scale} PROPERTIES TIMEOUT 120)
    endforeach()
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/screenshots)
  endif()
endif()

# The page in the running program (the simulated-HID build of it) under a
# virtual X server of its own.
if(TARGET tavrel-toolbox-sim AND TARGET tq_upgrade_page)
  tq_add_program_test(NAME upgrade_program_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_program_e2e_test.cpp
    LIBS tq_api_test_support PROGRAM tavrel-toolbox-sim PROGRAM_MACRO TQ_SIM_BINARY)
endif()

# An upgrade whose file or config fails the checks: one process per case
# (the upgrade config is loaded once per process).
if(TARGET tq_upgrade_page AND TARGET tq_notify_sim)
  tq_add_test(NAME upgrade_checks_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_checks_test.cpp
    LIBS tq_upgrade_page tq_notify_sim tq_sim_hid tq_api_test_support)
  target_include_directories(upgrade_checks_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                             ${PROJECT_SOURCE_DIR}/tests/data_source ${PROJECT_SOURCE_DIR}/tests/hid)
endif()

# Closing the running program during a firmware write.
if(TARGET tavrel-toolbox-sim AND TARGET tq_upgrade_page)
  tq_add_program_test(NAME upgrade_close_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_close_e2e_test.cpp
    LIBS tq_api_test_support PROGRAM tavrel-toolbox-sim PROGRAM_MACRO TQ_SIM_BINARY)
endif()
