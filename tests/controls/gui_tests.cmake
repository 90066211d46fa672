# The windowed tests of the controls (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# What the windowed tests share: the offscreen application, resources, GDI+.
add_library(controls_gui_support STATIC gui_env.cpp)
zorcam_target_defaults(controls_gui_support)
target_link_libraries(controls_gui_support PUBLIC controls zorcam_res_ui zorcam_test_support Qt6::Widgets)
target_compile_definitions(controls_gui_support PRIVATE
  ZORCAM_SCREENSHOT_DEFAULT_DIR="${CMAKE_BINARY_DIR}/screenshots")

# The loader's item states under clearing and deleting; also built and run
# under the asan and tsan presets.
zorcam_test(controls_loader_test LABEL gui
  SOURCES thumbnail_loader_test.cpp
  DEPS controls_gui_support)
zorcam_test(controls_gui_test LABEL gui
  SOURCES controls_gui_test.cpp
  DEPS controls_gui_support)
# Writes build/screenshots/*.png (scripts/screenshots runs it).
zorcam_test(controls_screenshots_test LABEL gui
  SOURCES screenshots_test.cpp
  DEPS controls_gui_support)
target_compile_definitions(controls_screenshots_test PRIVATE
  ZORCAM_LANGUAGE_FILE_PATH="${ZORCAM_PROGRAM_DIR}/Zorcam.ini")
add_dependencies(controls_screenshots_test zorcam_language_file)
