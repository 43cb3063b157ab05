# The firmware-upgrade page: its texts, and the page in headless frames with
# the simulated HID layer, the real folder watcher and a local HTTP service.
if(TARGET tq_upgrade_page AND TARGET tq_notify_sim)
  tq_add_test(NAME upgrade_page_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_page_text_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/upgrade_page_test.cpp
    LIBS tq_upgrade_page tq_notify_sim tq_sim_hid tq_api_test_support)
  target_include_directories(upgrade_page_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                             ${PROJECT_SOURCE_DIR}/tests/data_source)
endif()
