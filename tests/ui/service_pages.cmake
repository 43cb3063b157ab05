# The service pages against local HTTP and game services.
tq_add_test(NAME service_pages_test
  SOURCES fw_upload_test.cpp mirth_loot_page_test.cpp ui_driver.cpp ${PROJECT_SOURCE_DIR}/tests/proto/game_servers.cpp
  LIBS tq_service_pages tq_api_test_support)
target_include_directories(service_pages_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/proto)

# The Windows file dialog, type-checked only.
tq_add_mingw_compile_test(NAME file_dialog_windows_mingw_compile
  SOURCE ${PROJECT_SOURCE_DIR}/src/platform/file_dialog_windows.cpp)
