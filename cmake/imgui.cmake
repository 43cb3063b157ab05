# Dear ImGui compiled by the project from Debian's source package (fetched by
# scripts/setup.d/imgui.sh into .cache/, never committed), with 32-bit
# characters and the FreeType rasteriser (see src/platform/imconfig_tq.h).
#   tq_imgui           core, demo/tool windows, misc/freetype
#   tq_imgui_backends  GLFW platform and OpenGL 3 renderer backends
if(TARGET tq_imgui)
  return()
endif()

set(TQ_IMGUI_DIR ${PROJECT_SOURCE_DIR}/.cache/imgui-1.86)
if(NOT EXISTS ${TQ_IMGUI_DIR}/imgui.h)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/setup.d/imgui.sh RESULT_VARIABLE tq_imgui_rc)
  if(NOT EXISTS ${TQ_IMGUI_DIR}/imgui.h)
    message(FATAL_ERROR "Dear ImGui source missing in ${TQ_IMGUI_DIR}: run scripts/setup.sh")
  endif()
endif()

pkg_check_modules(TQ_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(TQ_GLFW REQUIRED IMPORTED_TARGET glfw3)
find_package(OpenGL REQUIRED)

add_library(tq_imgui STATIC
  ${TQ_IMGUI_DIR}/imgui.cpp
  ${TQ_IMGUI_DIR}/imgui_draw.cpp
  ${TQ_IMGUI_DIR}/imgui_tables.cpp
  ${TQ_IMGUI_DIR}/imgui_widgets.cpp
  ${TQ_IMGUI_DIR}/imgui_demo.cpp
  ${TQ_IMGUI_DIR}/misc/freetype/imgui_freetype.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/imgui_checks.cpp)
target_include_directories(tq_imgui SYSTEM PUBLIC
  ${TQ_IMGUI_DIR} ${TQ_IMGUI_DIR}/misc/freetype ${PROJECT_SOURCE_DIR}/src/platform)
target_compile_definitions(tq_imgui PUBLIC "IMGUI_USER_CONFIG=\"imconfig_tq.h\"")
target_link_libraries(tq_imgui PUBLIC PkgConfig::TQ_FREETYPE)
# Third-party code: its warnings are not ours to fix.
target_compile_options(tq_imgui PRIVATE -w)

add_library(tq_imgui_backends STATIC
  ${TQ_IMGUI_DIR}/backends/imgui_impl_glfw.cpp
  ${TQ_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
target_include_directories(tq_imgui_backends SYSTEM PUBLIC ${TQ_IMGUI_DIR}/backends)
target_link_libraries(tq_imgui_backends PUBLIC tq_imgui PkgConfig::TQ_GLFW OpenGL::GL ${CMAKE_DL_LIBS})
target_compile_options(tq_imgui_backends PRIVATE -w)
# The system's GL declarations instead of the backend's own loader (see the header).
target_compile_definitions(tq_imgui_backends PUBLIC IMGUI_IMPL_OPENGL_LOADER_CUSTOM)
set_source_files_properties(${TQ_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp PROPERTIES
  COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/src/platform/imgui_gl_tq.h")
