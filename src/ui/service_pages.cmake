# The service pages: "⬆ FW Upload" and "🏆 Mirth Loot User".
add_library(tq_service_pages STATIC fw_upload.cpp mirth_loot.cpp)
target_include_directories(tq_service_pages PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tq_service_pages PUBLIC tq_ui tq_service_sources tq_file_dialog)
