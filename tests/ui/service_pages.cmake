# The service pages against local HTTP and game services.
tq_add_test(NAME service_pages_test
  SOURCES fw_upload_test.cpp mirth_loot_page_test.cpp ${PROJECT_SOURCE_DIR}/tests/proto/game_servers.cpp
  LIBS tq_service_pages tq_api_test_support)
target_include_directories(service_pages_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/proto)

# The Windows file dialog cannot run here; type-check it against the MinGW
# headers.
find_program(TQ_MINGW_CXX x86_64-w64-mingw32-g++)
if(TQ_MINGW_CXX)
  add_test(NAME file_dialog_windows_mingw_compile
    COMMAND ${TQ_MINGW_CXX} -std=c++20 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}/src
            -c ${PROJECT_SOURCE_DIR}/src/platform/file_dialog_windows.cpp
            -o ${CMAKE_CURRENT_BINARY_DIR}/file_dialog_windows.obj)
endif()
